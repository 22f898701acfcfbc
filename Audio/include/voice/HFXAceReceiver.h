#pragma once
// HFXAceReceiver: one line's voice receiver. It listens on a UDP port chosen by the system (the
// line tells it to the peer), takes the peer's voice packets on the audio thread, once per period
// before mixing (no thread of its own), and plays them as one playable channel of the audio
// controller, whose volume the line sets. It moves to a
// new Wi-Fi controller when the old one was dropped and another made.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QVariantMap>

#include <platform/audio/audiocontroller.h>
#include <platform/notificationcenter.h>

#include <voice/AceReceiver.h>
#include <voice/HFXAudioController.h>

class HFXAceReceiver : public hfx::audio::PlayableChannel {
public:
    // Null when the socket cannot be bound or the engine receiver cannot start (reported).
    // `line` is not used. voiceAllowed: as setVoiceAllowed, from the start (off: its datagrams are
    // not read until voice is allowed).
    static std::shared_ptr<HFXAceReceiver> initWithLine(const void* line, std::shared_ptr<HFXAudioController> controller,
                                                        bool voiceAllowed = true);
    ~HFXAceReceiver() override;
    // Lets a receiver go: it is detached from the audio controller and the notifications here, and
    // freed on a background queue. Call on the main thread.
    static void release(std::shared_ptr<HFXAceReceiver> receiver);
    // Waits until the receivers let go so far are freed.
    static void drainReleased();

    uint16_t localPort() const { return m_aceReceiver.localPort(); }
    // The line's peer: only its datagrams are played.
    void setPeerHost(const std::string& host);
    // Off: arriving voice is dropped before decoding (a line in a state without the user's consent).
    void setVoiceAllowed(bool allowed);
    bool voiceAllowed() const { return m_aceReceiver.voiceAllowed(); }
    // The control link says the peer begins to send: a stream that begins with it may play.
    void allowNewStream() { m_aceReceiver.allowNewStream(); }
    void resetNetworkBufferStats();
    void stop();
    void unmute() { setVolume(preMuteVolume()); }
    QVariantMap stats();

    float volume() const override { return m_volume.load(); }
    void setVolume(float v) { m_volume.store(v); }
    float preMuteVolume() const { return m_preMuteVolume.load(); }
    void setPreMuteVolume(float v) { m_preMuteVolume.store(v); }
    float pan() const override { return m_pan.load(); }
    void setPan(float p) { m_pan.store(p); }
    bool channelIsMuted() const override { return m_muted.load(); }
    void setChannelIsMuted(bool m) { m_muted.store(m); }
    bool channelIsPlaying() const override { return m_playing.load(); }
    void setChannelIsPlaying(bool p) { m_playing.store(p); }
    // Nothing to play before the peer's first datagram nor a while after its last (a line that does
    // not receive costs no mixing).
    bool hasAudioToPlay() const override { return m_aceReceiver.isRunning() && m_aceReceiver.streamPlaying(); }
    // Reads what arrived: only when its controller's ready set says datagrams wait (every period
    // without a set).
    void beforeMix(const hfx::audio::TimeStamp& time) override;
    std::shared_ptr<HFXAudioController> audioController() const { return m_audioController; }
    AceReceiver& engine() { return m_aceReceiver; }
    // Called on the audio thread with every block this receiver plays (measuring tools); empty: none.
    using PlayedTap = std::function<void(const int16_t* samples, uint32_t frames, uint32_t channels)>;
    void setPlayedTap(PlayedTap tap);

    void render(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp& time, uint32_t frames,
                hfx::audio::AudioBufferList& buffers) override;

private:
    HFXAceReceiver() = default;
    void attach(const std::shared_ptr<HFXAudioController>& controller);
    // Off the controller: no render, then no poll raises our flag.
    void detach();
    // A listening receiver's socket joins its controller's ready set.
    void joinReadySet();

    // What the audio thread reads every period of every line comes first and together (with the
    // engine receiver's own such fields next): a period of many quiet lines touches little memory.
    std::atomic<HFXVoiceReadySet*> m_readySet {nullptr}; // the set our socket is in
    std::atomic<bool> m_datagramsWaiting {true};
    std::atomic<bool> m_muted {false};
    std::atomic<bool> m_playing {true};
    std::atomic<float> m_volume {0.5f};
    std::atomic<float> m_pan {0.0f};
    AceReceiver m_aceReceiver;
    std::atomic<float> m_preMuteVolume {0.5f};
    mmt::niti::CAudioBuffer m_speakerBuffer;
    mmt::niti::CAudioBuffer m_oddBuffer; // for periods of another size than the block
    AceReceiverConfig m_aceReceiverConfig;
    std::shared_ptr<HFXAudioController> m_audioController;
    hfx::ObserverToken m_interruptionObserver;
    int m_controllerToken = 0;
    bool m_followsWifi = false;
    std::atomic<bool> m_hasTap {false};
    std::mutex m_tapMutex;
    PlayedTap m_tap;
};
