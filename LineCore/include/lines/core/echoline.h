#pragma once
// The echo line "Tessaly": a local line without peer that answers the user's actions with
// synthesized speech and so walks the user through accepting a line, push-to-talk and a permanent
// line; when its farewell has been spoken it asks the line manager to delete it and is not offered
// again. It never sends, records or plays voice. Main thread only.
//
// Its timers and speech callbacks hold the line while they run, so it may be dropped at any time,
// also from inside its own callback (the farewell deletes it through the manager).
#include <lines/core/hfxline.h>

#include <platform/speechsynthesizer.h>

#include <QList>

#include <functional>
#include <memory>
#include <optional>

// The tutorial step, 0 to 15; from 3 on an odd step is being spoken, the even one after it has
// been spoken.
enum class EchoLineState : int {
    Step0 = 0, Step1, Step2, Step3, Step4, Step5, Step6, Step7,
    Step8, Step9, Step10, Step11, Step12, Step13, Step14, Step15,
};
std::optional<EchoLineState> echoLineStateFromRaw(int raw);

// The script's texts, English and German.
struct EchoLineTexts {
    QString confirmationOfAdding;
    QString greetingHello;
    QString greetingRest;
    QString pushToTalkHint;
    QString pushToTalkPraise;
    QString permanentHint;
    QString permanentConfirmation;
    QString listenOnlyConfirmation;
    QString farewell;

    // German for a language code that begins with "de-", English otherwise.
    static const EchoLineTexts& forLanguage(const QString& languageCode);
    static QString voiceForLanguage(const QString& languageCode);
};

class EchoLine : public HFXLine, public hfx::SpeechSynthesizerDelegate, public std::enable_shared_from_this<EchoLine> {
public:
    // In ReceivedAuthorizationRequest at step 0. output: where the speech plays (nullptr: the
    // null output).
    static std::shared_ptr<EchoLine> create(const QString& name, const QString& role,
                                            std::shared_ptr<hfx::SpeechOutput> output = nullptr);
    ~EchoLine() override;

    std::optional<QUuid> deviceId() const override { return m_echoLineId; }
    void setDeviceId(const std::optional<QUuid>&) override {}
    QString deviceIdText() const override;

    float volume() const override { return m_volume; }
    void setVolume(float volume) override { m_volume = volume; }
    float preMuteVolume() const override { return m_preMuteVolume; }
    void setPreMuteVolume(float volume) override { m_preMuteVolume = volume; }

    void _startTransmitAudio() override {}
    void _stopTransmitAudio() override {}

    void requestAuth() override;
    void acceptAuth() override;
    void denyAuth() override;
    void removeAuth() override;
    void startPushToTalk() override;
    void endPushToTalk() override;
    void acceptOrCancelPermanentRequest() override;
    void requestOrDenyPermanentWithListenOnly(bool listenOnly) override;

    EchoLineState echoState() const { return m_echoState; }
    void setEchoState(EchoLineState step) { m_echoState = step; }
    bool didPushToTalk() const { return m_didPushToTalk; }
    bool didPermanent() const { return m_didPermanent; }
    bool didSayPermanentInfo() const { return m_didSayPermanentInfo; }
    hfx::SpeechSynthesizer& synth() { return *m_synth; }

    // Speaks after what is still being spoken; an empty text is not spoken.
    void say(const QString& text);
    void answerAcceptAuthorization();
    void sayReceivedAuthorization();
    void sayPushToTalkInfo();
    void answerPushToTalk();
    void sayPermanentInfo();
    void answerRequestPermanent();
    void answerEnd();
    void openManagement();
    void closeManagement();

    // The language code the texts and voice follow; by default the speech language of the locale.
    static void setLanguageCodeForTesting(std::optional<QString> code);
    static QString languageCode();
    // The persona's picture (the image resource "MissHarpfox").
    static QImage personaImage();

    void speechWillSpeakRange(hfx::SpeechSynthesizer& synth, hfx::UtteranceId id, int location, int length) override;
    void speechDidFinish(hfx::SpeechSynthesizer& synth, hfx::UtteranceId id) override;

protected:
    QString className() const override { return QStringLiteral("EchoLine"); }

private:
    explicit EchoLine(std::shared_ptr<hfx::SpeechOutput> output);
    void setup(const QString& name, const QString& role);
    void ask(HFXLineState state);
    HFXLineState current() const { return state()->valueState(); }
    int step() const { return static_cast<int>(m_echoState); }
    void setStep(int raw);
    // A one-shot timer that calls the operation on this line, which it holds until then.
    void after(double seconds, void (EchoLine::*operation)());

    QUuid m_echoLineId;
    bool m_didPushToTalk = false;
    bool m_didPermanent = false;
    bool m_didSayPermanentInfo = false;
    std::unique_ptr<hfx::SpeechSynthesizer> m_synth;
    EchoLineState m_echoState = EchoLineState::Step0;
    float m_volume = 1.0f;
    float m_preMuteVolume = 1.0f;
};

// What the echo line asks of the line manager: deleting it once the farewell is spoken. The
// manager installs itself; until then nothing is deleted.
class HFXEchoLineManaging {
public:
    virtual ~HFXEchoLineManaging() = default;
    virtual void deleteEchoLine() = 0;

    static HFXEchoLineManaging& current();
    // nullptr restores the default. Main thread.
    static void install(HFXEchoLineManaging* manager);
};

// The manager's echo-line operations over its table of lines (linesById).
class HFXLineManagerEchoLine {
public:
    struct Table {
        const void* manager = nullptr;
        // The lines in the table's order of iteration.
        std::function<QList<std::shared_ptr<HFXLine>>()> lines;
        std::function<void(const QUuid& id, std::shared_ptr<HFXLine> line)> insert;
        std::function<void(const QUuid& id)> remove;
    };

    explicit HFXLineManagerEchoLine(Table table) : m_table(std::move(table)) {}

    std::shared_ptr<EchoLine> getEchoLine() const;
    // "Tessaly", "HARPFOX Tutorial"; posts "hfxnet.lineManagerNew.newLine" with the line as
    // object. Nothing when an echo line exists.
    void createEchoLine(std::shared_ptr<hfx::SpeechOutput> output = nullptr);
    // To Available (or Standby) where allowed, out of the table, "hfxnet.lineManagerNew.deleteLine"
    // with no object. Nothing without an echo line.
    void deleteEchoLine();

    static const QString& echoLineName();
    static const QString& echoLineRole();

private:
    Table m_table;
};
