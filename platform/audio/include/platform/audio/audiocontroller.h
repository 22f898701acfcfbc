#pragma once
// The audio controller: one full-duplex stream shared by the app's voice objects. Input receivers get
// every microphone buffer; playable channels render into their own buffers, which the controller mixes
// with each channel's volume, pan, mute and playing flags and the master output volume. All callbacks
// run on the backend's audio thread. Removing a receiver or channel waits until no callback for it
// runs, so its owner may be deleted right afterwards. A controller given a rest time stops its device
// while no client needs it and starts it again when one does (see setRestAfter).
#include <platform/audio/audiobackend.h>
#include <platform/audio/audiotypes.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hfx::audio {

class AudioController;

class InputReceiver {
public:
    virtual ~InputReceiver() = default;
    // One microphone buffer in the controller's format. `frames` is what the buffers hold.
    virtual void receiveAudio(AudioController& controller, const TimeStamp& time, uint32_t frames,
                              const AudioBufferList& buffers) = 0;
    // Any thread: false while the receiver has no use for the controller's microphone (nothing to
    // send), so a resting controller need not run for it. One whose need begins calls wake().
    virtual bool wantsInput(const AudioController& controller) const
    {
        (void)controller;
        return true;
    }
};

class PlayableChannel {
public:
    virtual ~PlayableChannel() = default;
    // Fills `buffers` (the controller's format, `frames` frames; dataByteSize says how much room each
    // buffer has and is set by the channel to what it wrote). Unwritten bytes play as silence.
    virtual void render(AudioController& controller, const TimeStamp& time, uint32_t frames,
                        AudioBufferList& buffers) = 0;
    // Read on the audio thread for every period; plain stored values of the channel.
    virtual float volume() const = 0;          // 0..1
    virtual float pan() const = 0;             // -1 left .. 0 centre .. 1 right
    virtual bool channelIsMuted() const = 0;
    virtual bool channelIsPlaying() const = 0;
    // Channels that must stay audible while the output is ducked (speech) say true.
    virtual bool bypassesMasterVolume() const { return false; }
    // False while the channel has nothing to play: it is then not rendered nor mixed (costs nothing),
    // and a resting controller need not run for it. Any thread.
    virtual bool hasAudioToPlay() const { return true; }
    // Audio thread, once per period before the channel would be rendered, also while it is muted,
    // not playing or has nothing to play: a channel takes in what arrived for it here. `time` is
    // the period's (the same for every channel of one period).
    virtual void beforeMix(const TimeStamp& time) { (void)time; }
};

class AudioController {
public:
    static constexpr uint32_t kMaxFramesPerPeriod = 4096;

    // `backend` null: createDefaultBackend() decides (and backendNote() says why when it is the null
    // device standing in for hardware).
    AudioController(const StreamFormat& format, bool inputEnabled, bool useVoiceProcessing,
                    std::unique_ptr<AudioBackend> backend = nullptr);
    virtual ~AudioController();
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    const StreamFormat& audioDescription() const { return m_format; }
    bool inputEnabled() const { return m_inputEnabled; }

    bool start(std::string* error = nullptr);
    void stop();
    // Started and not stopped, also while resting.
    bool running() const;

    // Resting: with a rest time (set before start; 0, the default, never rests) the device is
    // stopped once no client has needed it for that long, and started again as soon as one does.
    // A client needs it while an input receiver wants input or a channel has audio to play; a
    // client whose need begins calls wake(). A wake descriptor that becomes readable while the
    // device rests (datagrams for a channel) starts it too; what waits there is left for the first
    // period to read. The device is paused (or, when it cannot pause, stopped) and started on a
    // thread of the controller, never on the caller's; a device that cannot rest (AudioBackend::canRest) keeps running. The device's
    // loss is told once however often it rests, and its return also when a start finds it back.
    void setRestAfter(double seconds);
    double restAfter() const { return m_restAfter; }
    // Any thread but the audio thread: a client's need may have begun. Starts a resting device when
    // a client needs it; keeps a running one from resting for another rest time.
    void wake();
    // A readable descriptor wakes the resting device; remove it before closing it.
    void addWakeDescriptor(int fd);
    void removeWakeDescriptor(int fd);
    // The device is stopped to rest (and not yet starting again).
    bool resting() const { return m_rested.load(); }
    // Times the device was stopped to rest.
    uint64_t rests() const { return m_rests.load(); }

    void addInputReceiver(InputReceiver* receiver);
    void removeInputReceiver(InputReceiver* receiver);
    void addChannels(const std::vector<PlayableChannel*>& channels);
    void removeChannels(const std::vector<PlayableChannel*>& channels);
    size_t channelCount() const;
    size_t inputReceiverCount() const;

    float masterOutputVolume() const { return m_masterVolume.load(); }
    void setMasterOutputVolume(float volume);

    // Input level of the last microphone buffer, in dB full scale (-inf for silence).
    float inputAveragePowerLevel() const { return m_avgPowerDb.load(); }
    float inputPeakHoldLevel() const { return m_peakHoldDb.load(); }

    // Session settings the app makes; the desktop stream keeps them for those who read them back.
    bool voiceProcessingEnabled() const { return m_voiceProcessing; }
    bool voiceProcessingOnlyForSpeakerAndMicrophone = true;
    bool allowMixingWithOtherApps = true;
    bool enableBluetoothInput = false;
    bool useMeasurementMode = false;
    double preferredBufferDuration = 512.0 / 44100.0;
    bool inputGainAvailable() const { return true; }
    float inputGain() const { return m_inputGain.load(); }
    void setInputGain(float gain);

    std::string backendName() const;
    // Told on the audio side when the sound device goes away and when it is back (see
    // AudioBackend::setStatusCallback). Set before start.
    void setDeviceStatusCallback(StatusCallback callback);
    const std::string& backendNote() const { return m_backendNote; }
    AudioBackend* backend() const { return m_backend.get(); }
    uint32_t framesPerPeriod() const;

private:
    void io(const int16_t* in, uint32_t inChannels, int16_t* out, uint32_t outChannels, uint32_t frames);
    void deliverInput(const int16_t* in, uint32_t inChannels, uint32_t frames, const TimeStamp& ts);
    // True when a channel had audio to play.
    bool mixOutput(int16_t* out, uint32_t outChannels, uint32_t frames, const TimeStamp& ts);
    // m_startMutex held.
    bool startDevice(std::string* error);
    void deviceStatus(bool up, const std::string& why);
    bool clientsNeedDevice() const;
    void keeperMain();
    void restDevice();
    void wakeDevice();
    void stopKeeper();

    StreamFormat m_format;
    bool m_inputEnabled;
    bool m_voiceProcessing;
    std::unique_ptr<AudioBackend> m_backend;
    std::string m_backendNote;

    mutable std::mutex m_startMutex; // the device's start and stop, m_backend
    std::atomic<bool> m_started{false};
    // Held by the audio thread for a whole period and by add/remove: removal waits for the callback.
    mutable std::mutex m_clientMutex;
    std::vector<InputReceiver*> m_receivers;
    std::vector<PlayableChannel*> m_channels;

    std::atomic<float> m_masterVolume{1.0f};
    std::atomic<float> m_inputGain{1.0f};
    std::atomic<float> m_avgPowerDb;
    std::atomic<float> m_peakHoldDb;
    float m_peakHold = 0;
    double m_sampleTime = 0;

    // Audio-thread scratch, sized once for kMaxFramesPerPeriod.
    std::vector<int16_t> m_inScratch;
    std::vector<int16_t> m_renderScratch;
    std::vector<int32_t> m_mix;
    std::vector<int32_t> m_mixBypass;

    // Resting: the keeper thread stops and starts the device; m_restMutex guards its state (taken
    // after m_startMutex, before m_clientMutex).
    double m_restAfter = 0;
    std::thread m_keeper;
    int m_keeperEvent = -1; // wakes the keeper
    mutable std::mutex m_restMutex;
    std::atomic<bool> m_resting{false}; // decided to rest: wakes go to the keeper
    std::atomic<bool> m_rested{false};  // and the device is stopped (or paused)
    bool m_paused = false;              // rested by AudioBackend::pause (m_startMutex)
    bool m_wakeAsked = false;
    bool m_keeperQuit = false;
    std::vector<int> m_wakeDescriptors;
    std::atomic<uint64_t> m_lastNeededNs{0}; // steady clock
    std::atomic<uint64_t> m_rests{0};

    std::mutex m_statusMutex;
    StatusCallback m_status;
    bool m_deviceLost = false;
};

} // namespace hfx::audio
