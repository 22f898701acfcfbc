#pragma once
// Spoken feedback: speaks line events (through a short aggregation queue), Wi-Fi changes, a low
// battery and the headset's line choice, and answers the headset's play/pause, next and previous.
// Main thread only.
#include <ui/feedback/talklines.h>

#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/speechsynthesizer.h>

#include <QDateTime>
#include <QString>

#include <functional>

#include <memory>
#include <optional>
#include <vector>

namespace hfx {
class Timer;
}
class HFXBatteryMonitor;

// One kind of pending line event.
class HFXAudioFeedbackModel {
public:
    HFXAudioFeedbackModel(const QString& type, const std::optional<QString>& name, double repeatEvery);

    // Nothing for an empty kind, or for a single event without a name.
    std::optional<QString> getAudioFeedbackText() const;

    QString feedbackType;
    std::optional<QString> lastName;
    int messageCount = 1;
    double lastUpdate = 0;               // clock seconds
    std::optional<double> sentDateTime;  // clock seconds of the last time spoken
    double repeatEvery = 0;
};

class HFXAudioFeedback : public hfx::SpeechSynthesizerDelegate {
public:
    static inline const QString kRequestAuthorization = hfx::notification::kFeedbackRequestAuthorization;
    static inline const QString kPermanentRequest = hfx::notification::kFeedbackPermanentRequest;
    static inline const QString kRemovePermanent = hfx::notification::kFeedbackRemovePermanent;
    static inline const QString kWillSpeak = hfx::notification::kFeedbackWillSpeak;
    static inline const QString kFinishedUtterance = hfx::notification::kFeedbackFinishedUtterance;
    static inline const QString kActiveLineChanged = hfx::notification::kRemoteActiveLineChanged;
    static inline const QString kPlayPause = hfx::notification::kRemotePlayPause;
    static inline const QString kNext = hfx::notification::kRemoteNext;
    static inline const QString kPrevious = hfx::notification::kRemotePrevious;
    static inline const QString kTest = hfx::notification::kFeedbackTest;

    // lines: the line manager (or a test source), kept by reference and read at every event.
    // battery: optional; without one no battery notice. output: where speech plays (nullptr: the
    // synthesizer's own default).
    explicit HFXAudioFeedback(const HFXTalkLineSource& lines, HFXBatteryMonitor* battery = nullptr,
                              std::shared_ptr<hfx::SpeechOutput> output = nullptr);
    ~HFXAudioFeedback() override;
    HFXAudioFeedback(const HFXAudioFeedback&) = delete;
    HFXAudioFeedback& operator=(const HFXAudioFeedback&) = delete;

    void say(const std::optional<QString>& text);
    void sayOnlyWhenResigned(const std::optional<QString>& text);
    void processAudioFeedback(const std::shared_ptr<HFXLine>& line, const std::optional<QString>& type, double repeat);
    HFXAudioFeedbackModel* getAudioFeedbackModelForType(const QString& type);

    // The voice chosen for a language code, and the text as the voice speaks it.
    static QString voiceForLanguage(const QString& languageCode);
    static QString textForLanguage(const QString& text, const QString& languageCode);
    // Replaces the platform's language code (tests); empty: the platform's again.
    static void setLanguageCodeOverride(const QString& code);

    bool appResigned() const { return m_appResigned; }
    int connectedLinesRemoteControlIndex() const { return m_remoteIndex; }
    const std::vector<HFXAudioFeedbackModel>& multipleFeedbackStore() const { return m_store; }
    bool isTimerRunning() const;
    hfx::SpeechSynthesizer& synth() { return *m_synth; }
    // Told of every utterance handed to the synthesizer (tests, logs).
    void setSpeakObserver(std::function<void(const hfx::SpeechUtterance&)> observer) { m_speakObserver = std::move(observer); }
    // Utterances handed over and not yet finished or cancelled.
    int pendingUtterances() const { return int(m_pending.size()); }

    // Handlers (the observers call them; public for the shell's wiring).
    void remoteControlPlayPausePressed();
    void remoteControlNextPressed();
    void remoteControlPreviousPressed();
    void batteryWarn();

    // Delegate of the synthesizer.
    void speechDidFinish(hfx::SpeechSynthesizer& synth, hfx::UtteranceId id) override;
    void speechDidCancel(hfx::SpeechSynthesizer& synth, hfx::UtteranceId id) override;

private:
    void handleLineChange(const hfx::Notification& n);
    void onMultipleAudioFeedback();
    void utteranceEnded(hfx::UtteranceId id);
    void stepRemote(int direction);
    std::shared_ptr<HFXLine> lineForObject(const void* object) const;

    const HFXTalkLineSource& m_lines;
    HFXBatteryMonitor* m_battery;
    bool m_appResigned = false;
    bool m_duckOthers = true;
    std::shared_ptr<hfx::Timer> m_multipleFeedbackTimer;
    std::vector<HFXAudioFeedbackModel> m_store;
    int m_remoteIndex = 0;
    std::optional<double> m_lastRemoteControlUsed;
    std::weak_ptr<HFXLine> m_remotePushToTalkLine;
    std::unique_ptr<hfx::SpeechSynthesizer> m_synth;
    std::vector<hfx::UtteranceId> m_pending;
    std::function<void(const hfx::SpeechUtterance&)> m_speakObserver;
    std::vector<hfx::ObserverToken> m_observers;
    std::vector<QMetaObject::Connection> m_connections;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
