#pragma once
// HFXAudioController: the app's audio controller. It adds the record flag (the voice sender drops
// the microphone while it is off) and ducks the master output while the spoken feedback speaks.
// HFXAudioControllerFactory makes, starts and drops the shared Wi-Fi controller and switches the
// global record flag, which it announces by notification.
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include <platform/audio/audiocontroller.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <voice/HFXVoiceReadySet.h>

class HFXAudioController : public hfx::audio::AudioController {
public:
    HFXAudioController(const hfx::audio::StreamFormat& format, bool inputEnabled, bool useVoiceProcessing,
                       std::unique_ptr<hfx::audio::AudioBackend> backend = nullptr);
    ~HFXAudioController() override;

    // Read on the audio thread for every microphone buffer. On again: a sender with destinations
    // wants the microphone again.
    bool record() const { return m_record.load(std::memory_order_relaxed); }
    void setRecord(bool on)
    {
        m_record.store(on, std::memory_order_relaxed);
        if (on)
            wake();
    }
    float duckVolume() const { return m_duckVolume; }
    void setDuckVolume(float volume) { m_duckVolume = volume; }
    float preDuckVolume() const { return m_preDuckVolume; }
    void setPreDuckVolume(float volume) { m_preDuckVolume = volume; }
    bool isDucked() const { return m_ducked; }

    // Not nested: a second duck keeps the volume saved by the first, and unduck without a duck
    // leaves the output as it is.
    void duck();
    void unduck();

    // The voice sockets of the receivers that play on this controller; their datagrams wake it
    // from rest.
    HFXVoiceReadySet& voiceReadySet() { return m_voiceReadySet; }

private:
    HFXVoiceReadySet m_voiceReadySet;
    std::atomic<bool> m_record {true};
    float m_duckVolume = 0.3f;
    float m_preDuckVolume = 0.0f;
    bool m_ducked = false;
    hfx::ObserverToken m_willSpeak;
    hfx::ObserverToken m_finished;
};

class HFXAudioControllerFactory {
public:
    static inline const QString kStartRecordNotification = hfx::notification::kAudioStartRecord;
    static inline const QString kStopRecordNotification = hfx::notification::kAudioStopRecord;
    static inline const QString kWillSpeakNotification = hfx::notification::kFeedbackWillSpeak;
    static inline const QString kFinishedUtteranceNotification =
        hfx::notification::kFeedbackFinishedUtterance;
    // A controller's sound device went away (the null device stands in, the device is tried again)
    // and is back: posted on the main thread.
    static inline const QString kDeviceLostNotification = hfx::notification::kAudioDeviceLost;
    static inline const QString kDeviceBackNotification = hfx::notification::kAudioDeviceBack;
    // The controllers made here rest once nothing needed them for this long (seconds).
    static constexpr double kRestAfterSeconds = 2.0;

    HFXAudioControllerFactory() = delete;

    // All on the main thread.
    static std::shared_ptr<HFXAudioController> audioControllerForWifi();
    static std::shared_ptr<HFXAudioController> secondAudioController();
    // The Wi-Fi controller when one exists (never creates one).
    static std::shared_ptr<HFXAudioController> currentWifiController();
    // Where speech plays: the Wi-Fi controller when one exists, else an output-only controller of
    // its own, made on the first call and shared while someone holds it (speech is heard before
    // any peer, and the Wi-Fi controller is still made only for lines).
    static std::shared_ptr<HFXAudioController> speechAudioController();
    // Sets the flag of every existing controller and of controllers made later; posts the start or
    // stop notification on every call.
    static void setGlobalRecordState(bool on);
    // The controllers' flag (both must record); without a controller, the stored flag.
    static bool getGlobalRecordState();
    static void cleanup();
    static void printASBD(const hfx::audio::StreamFormat&) {}

    // Voice objects follow the Wi-Fi controller: called with each newly made one, and with null
    // when cleanup drops it (or the speech controller). Returns a token for removeWifiControllerObserver.
    using ControllerObserver = std::function<void(const std::shared_ptr<HFXAudioController>&)>;
    static int addWifiControllerObserver(ControllerObserver observer);
    static void removeWifiControllerObserver(int token);

    // Tests and tools: the backend the next controllers are made with (null: the default choice).
    using BackendMaker = std::function<std::unique_ptr<hfx::audio::AudioBackend>()>;
    static void setBackendMaker(BackendMaker maker);
};
