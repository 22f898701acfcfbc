/*
 * Plays a scripted tutorial as if a remote line were answering. User actions change the line state
 * at once; most then start a timer, and its answer speaks a text and sets an odd step. The
 * synthesizer calls back into the line: while a text is spoken the line shows as receiving push to
 * talk, and when it ends speechDidFinish moves to the next even step. After the greeting the usual
 * path is 5, 6, 7, 9, 10, 11, 12, 13, 14, 15. The end of step 15 asks the installed manager to
 * delete the line and resets the step to 0. The last part keeps at most one such line in the
 * manager's table.
 */
#include <lines/core/echoline.h>

#include <lines/core/hfxlineme.h>
#include <lines/core/linenotificationconstants.h>

#include <platform/hfxpreferences.h>
#include <platform/mainqueue.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>
#include <platform/timer.h>
#include <platform/uuid.h>

#include <tracker/usertracker.h>
#include <tracker/usertrackerevent.h>

#include <QPainter>

using S = HFXLineState;

std::optional<EchoLineState> echoLineStateFromRaw(int raw)
{
    // Steps run from 0 to 15, so 15 converts while -1 and 16 give nothing. The check has to
    // precede the cast, which would accept a number that is no step.
    if (raw < 0 || raw > 15)
        return std::nullopt;
    return static_cast<EchoLineState>(raw);
}

const EchoLineTexts& EchoLineTexts::forLanguage(const QString& languageCode)
{
    static const EchoLineTexts english{
        QStringLiteral("Well done! You added me successfully. Next, tap and hold on my tile while talking to me!"),
        QStringLiteral("Hello "),
        QStringLiteral("! I am Tessaly. I will guide you through the main functions! Lets start! Tap and hold on "
                       "my tile while talking to me!"),
        QStringLiteral("Tap and hold on my tile while talking to me."),
        QStringLiteral("Good job! This was the push to talk function."),
        QStringLiteral("Double tap on my tile to request a permanent connection."),
        QStringLiteral("Well done! We are now connected permanently. Tap once to close the connection."),
        QStringLiteral("Well done! You can now listen to me permanently. Tap once to close the connection."),
        QStringLiteral("Very good! You learned the main functions. You can always activate me from the Settings. - "
                       "Have a nice day!"),
    };
    static const EchoLineTexts german{
        QStringLiteral("Gut gemacht! Du hast mich erfolgreich hinzugef\u00fcgt. Als n\u00e4chstes, w\u00e4hrend du mit "
                       "mir sprichst!"),
        QStringLiteral("Hallo "),
        QStringLiteral("! Ich bin Tessaly. Ich werde dich durch die wesentlichen Funktionen f\u00fchren! Lass uns "
                       "beginnen! Halte meine Kachel gedr\u00fcckt, w\u00e4hrend du mit mir sprichst.!"),
        QStringLiteral("Halte meine Kachel gedr\u00fcckt, w\u00e4hrend du mit mir sprichst."),
        QStringLiteral("Sehr gut! Du hast gerade die Pusch tu tok Funktion entdeckt."),
        QStringLiteral("Tippe 2 mal auf meine Kachel um eine Standleitung anzufragen."),
        QStringLiteral("Gut gemacht! Wir sind nun permanent verbunden. Tippe einmal, um die Verbindung zu beenden."),
        QStringLiteral("Gut gemacht! Du kannst mir jetzt permanent zuh\u00f6ren. Tippe einmal, um die Verbindung zu "
                       "beenden."),
        QStringLiteral("Sehr gut! Du hast jetzt die wesentlichen Funktionen gelernt. Du kannst mich jederzeit \u00fcber "
                       "Einstellungen wieder aktivieren\u2026 Einen sch\u00f6nen Tag!"),
    };
    // The hyphen is part of the test: "de-AT" gets the German texts, a bare "de" the English ones.
    return languageCode.startsWith(QLatin1String("de-")) ? german : english;
}

// Uses the same prefix test as forLanguage. Both must change together, or a text would be read by
// a voice of the other language; "de-CH" gives the German texts and the de-DE voice.
QString EchoLineTexts::voiceForLanguage(const QString& languageCode)
{
    return languageCode.startsWith(QLatin1String("de-")) ? QStringLiteral("de-DE") : QStringLiteral("en-US");
}

namespace {

std::optional<QString>& languageOverride()
{
    static std::optional<QString> code;
    return code;
}

void setEchoLinePreference(const char* value)
{
    HFXPreferences::sharedInstance().setEnableEchoLine(QString::fromLatin1(value));
}

} // namespace

// An empty optional removes the override. The code is looked up again for each text, so a change
// counts from the next one on.
void EchoLine::setLanguageCodeForTesting(std::optional<QString> code)
{
    languageOverride() = std::move(code);
}

QString EchoLine::languageCode()
{
    if (languageOverride())
        return *languageOverride();
    return hfx::SpeechSynthesizer::currentLanguageCode();
}

QImage EchoLine::personaImage()
{
    QImage image(220, 220, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(243, 111, 0));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(70, 40, 80, 80));
    // This circle spans y 130 to 290 on an image 220 high, so the bottom edge cuts it off to
    // shoulders. Both circles are centred on x 110.
    painter.drawEllipse(QRectF(30, 130, 160, 160));
    return image;
}

EchoLine::EchoLine(std::shared_ptr<hfx::SpeechOutput> output)
    : m_echoLineId(hfx::Uuid::create()), m_synth(std::make_unique<hfx::SpeechSynthesizer>(std::move(output)))
{
}

std::shared_ptr<EchoLine> EchoLine::create(const QString& name, const QString& role,
                                           std::shared_ptr<hfx::SpeechOutput> output)
{
    std::shared_ptr<EchoLine> line(new EchoLine(std::move(output)));
    // Runs once a shared_ptr owns the line, because shared_from_this, which the timers rely on,
    // works only from then on.
    line->setup(name, role);
    return line;
}

// Leaves the line at a received authorization request, which acceptAuth or denyAuth answers. The
// HFXLine:: calls go straight to the base setters, past any override in this class.
void EchoLine::setup(const QString& name, const QString& role)
{
    setCapabilities({QStringLiteral("ptt"), QStringLiteral("permanent"), QStringLiteral("avatar")});
    HFXLine::setDisplayName(name);
    ask(S::Available);
    HFXLine::setAvatar(personaImage());
    HFXLine::setRoleName(role);
    m_synth->setDelegate(this);
    ask(S::ReceivedAuthorizationRequest);
}

EchoLine::~EchoLine()
{
    // Detached before the synthesizer goes, so that its teardown cannot call back into a line that
    // is being destroyed.
    m_synth->setDelegate(nullptr);
    m_synth.reset();
}

QString EchoLine::deviceIdText() const
{
    return hfx::Uuid::toString(m_echoLineId);
}

// The result of setValue is dropped: when a change is refused, the caller still goes on with its
// step and its speech.
void EchoLine::ask(S target)
{
    state()->setValue(target, *this);
}

// A number outside 0..15 leaves the step as it was.
void EchoLine::setStep(int raw)
{
    if (const auto step = echoLineStateFromRaw(raw))
        m_echoState = *step;
}

// Runs the operation once after the delay. The timer's closure owns the line until then, so the
// line may leave the manager's table meanwhile. The timer is not kept for cancelling; the
// operations check the step when they run.
void EchoLine::after(double seconds, void (EchoLine::*operation)())
{
    std::shared_ptr<EchoLine> self = shared_from_this();
    hfx::Timer::schedule(seconds, false, [self, operation] { ((*self).*operation)(); });
}

void EchoLine::say(const QString& text)
{
    // Without an utterance no finish callback comes, so the script would stay at its odd step.
    if (text.isEmpty())
        return;
    hfx::SpeechUtterance utterance;
    utterance.text = text;
    utterance.voice = EchoLineTexts::voiceForLanguage(languageCode());
    utterance.rate = 0.3f * hfx::SpeechSynthesizer::kDefaultRate;
    // Copied into the utterance: a volume changed during speech counts from the next text.
    utterance.volume = volume();
    m_synth->speak(utterance);
}

void EchoLine::openManagement()
{
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kMenuOpenManagement);
}

void EchoLine::closeManagement()
{
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kMenuCloseManagement);
}

// User actions.

void EchoLine::requestAuth()
{
    // Passes through the request straight to Standby, since there is no remote side to wait for.
    // The greeting follows a second later.
    ask(S::RequestingAuthorization);
    ask(S::Standby);
    after(1.0, &EchoLine::sayReceivedAuthorization);
}

void EchoLine::acceptAuth()
{
    closeManagement();
    ask(S::Standby);
    after(1.0, &EchoLine::sayReceivedAuthorization);
    UserTracker::sharedTracker().startTimerTessalyCompleted();
}

void EchoLine::denyAuth()
{
    ask(S::Available);
    setEchoLinePreference("0");
    m_echoState = EchoLineState::Step0;
    m_synth->stopSpeaking();
    UserTracker::sharedTracker().track(std::make_shared<TutorialInteractiveCancelled>(), false);
}

// Ends the tutorial like denyAuth, but also clears the progress flags and reports no cancellation
// to the tracker.
void EchoLine::removeAuth()
{
    ask(S::Available);
    m_echoState = EchoLineState::Step0;
    m_synth->stopSpeaking();
    setEchoLinePreference("0");
    m_didPushToTalk = false;
    m_didPermanent = false;
    m_didSayPermanentInfo = false;
}

// Pressing while the voice speaks makes both sides talk; pressing in Standby makes only the user
// talk. In other states the press is ignored.
void EchoLine::startPushToTalk()
{
    if (current() == S::ReceivingPushToTalk) {
        ask(S::SimultaneousPushToTalk);
        m_didPushToTalk = true;
    } else if (current() == S::Standby) {
        ask(S::SendingPushToTalk);
        m_didPushToTalk = true;
    }
}

void EchoLine::endPushToTalk()
{
    // The voice is still speaking, so only the user's half ends. The step stays, so talking over a
    // text does not count as the exercise.
    if (current() == S::SimultaneousPushToTalk) {
        ask(S::ReceivingPushToTalk);
        return;
    }
    const int s = step();
    ask(S::Standby);
    // The first finished exercise earns the praise: a release at step 6 sets 7, and a second later
    // answerPushToTalk sets 9. Other steps lead to the hint on permanent connections, also 7, so a
    // second release while the praise is pending goes there.
    if (s == 4 || s == 5 || s == 6 || s == 8) {
        setStep(7);
        after(1.0, &EchoLine::answerPushToTalk);
    } else {
        after(1.0, &EchoLine::sayPermanentInfo);
    }
}

// Ending Permanent or PermanentListenOnlyListener, the two states answerRequestPermanent sets,
// leads to the farewell. The other cancelled states just return to Standby.
void EchoLine::acceptOrCancelPermanentRequest()
{
    switch (current()) {
    case S::ReceivedPermanentRequest:
        ask(S::Permanent);
        return;
    case S::Permanent:
        ask(S::Standby);
        after(0.5, &EchoLine::answerEnd);
        return;
    case S::RequestingPermanentListenOnly:
        ask(S::Standby);
        return;
    case S::ReceivedPermanentRequestListenOnly:
        ask(S::PermanentListenOnlySender);
        return;
    case S::PermanentListenOnlySender:
        ask(S::Standby);
        return;
    case S::PermanentListenOnlyListener:
        ask(S::Standby);
        after(0.5, &EchoLine::answerEnd);
        return;
    default:
        return;
    }
}

void EchoLine::requestOrDenyPermanentWithListenOnly(bool listenOnly)
{
    const int s = step();
    // Too early: push to talk has not been praised yet, so its hint is spoken again and the script
    // goes back to 7.
    if (s <= 8) {
        setStep(7);
        say(EchoLineTexts::forLanguage(languageCode()).pushToTalkHint);
        return;
    }
    // Steps 9 to 11 cover the praise and the permanent hint. Only when that hint has been spoken
    // to its end, at step 12, does a request count.
    if (s <= 11)
        return;
    switch (current()) {
    case S::Available:
    case S::RequestingAuthorization:
    case S::ReceivedAuthorizationRequest:
    case S::AuthorizationDenied:
    case S::ReceivedAuthorizationDenied:
    case S::Standby:
    case S::SendingPushToTalk:
    case S::SimultaneousPushToTalk:
    case S::Initialized:
    case S::NoState:
        ask(listenOnly ? S::RequestingPermanentListenOnly : S::RequestingPermanent);
        m_didPermanent = true;
        after(1.0, &EchoLine::answerRequestPermanent);
        return;
    case S::ReceivedPermanentRequest:
    case S::ReceivedPermanentRequestListenOnly:
        ask(S::Standby);
        return;
    default:
        return;
    }
}

// The script.

void EchoLine::answerAcceptAuthorization()
{
    if (step() > 2)
        return;
    setStep(3);
    say(EchoLineTexts::forLanguage(languageCode()).confirmationOfAdding);
}

void EchoLine::sayReceivedAuthorization()
{
    // Comes before the step check, so the menu is closed even when the greeting has already been
    // given.
    closeManagement();
    if (step() > 4)
        return;
    setStep(5);
    const EchoLineTexts& texts = EchoLineTexts::forLanguage(languageCode());
    say(texts.greetingHello + HFXLineMe::globalMe().displayName() + texts.greetingRest);
}

void EchoLine::sayPushToTalkInfo()
{
    if (step() > 8)
        return;
    setStep(7);
    say(EchoLineTexts::forLanguage(languageCode()).pushToTalkHint);
}

void EchoLine::answerPushToTalk()
{
    if (step() > 8)
        return;
    setStep(9);
    say(EchoLineTexts::forLanguage(languageCode()).pushToTalkPraise);
}

// Only step 11 itself blocks a repeat. A push to talk released at step 12 brings the script back
// to 11, and the hint is heard again.
void EchoLine::sayPermanentInfo()
{
    if (step() == 11)
        return;
    setStep(11);
    m_didSayPermanentInfo = true;
    say(EchoLineTexts::forLanguage(languageCode()).permanentHint);
}

void EchoLine::answerRequestPermanent()
{
    if (step() == 13)
        return;
    setStep(13);
    const EchoLineTexts& texts = EchoLineTexts::forLanguage(languageCode());
    // The state set by the request picks the answer; anything but RequestingPermanent is answered
    // as listen only.
    if (current() == S::RequestingPermanent) {
        ask(S::Permanent);
        say(texts.permanentConfirmation);
    } else {
        ask(S::PermanentListenOnlyListener);
        say(texts.listenOnlyConfirmation);
    }
}

void EchoLine::answerEnd()
{
    // Called before the step check, so ending a connection during the farewell reaches the tracker
    // too.
    UserTracker::sharedTracker().trackTessalyCompleted();
    if (step() == 15)
        return;
    setStep(15);
    say(EchoLineTexts::forLanguage(languageCode()).farewell);
}

// Speech callbacks.

void EchoLine::speechWillSpeakRange(hfx::SpeechSynthesizer&, hfx::UtteranceId, int, int)
{
    // Comes for each spoken range, but only the first finds Standby or SendingPushToTalk. In a
    // permanent connection the state stays as it is.
    if (current() == S::Standby)
        ask(S::ReceivingPushToTalk);
    else if (current() == S::SendingPushToTalk)
        ask(S::SimultaneousPushToTalk);
}

void EchoLine::speechDidFinish(hfx::SpeechSynthesizer&, hfx::UtteranceId)
{
    // The farewell deletes the line through the manager: it stays alive until this callback and
    // the synthesizer's code around it have returned.
    std::shared_ptr<EchoLine> self = weak_from_this().lock();
    if (self)
        hfx::MainQueue::post([self] {});

    // The farewell is over. Otherwise the odd step of the finished text becomes the next even one,
    // as 11 becomes 12, which opens the way for a permanent request.
    if (step() == 15) {
        HFXEchoLineManaging::current().deleteEchoLine();
        setEchoLinePreference("0");
        m_echoState = EchoLineState::Step0;
    } else {
        setStep(step() + 1);
    }
    // Read after the deletion above, which may have changed the state. Permanent connections leave
    // here too: their state outlasts the text.
    const S now = current();
    if (now != S::ReceivingPushToTalk && now != S::SimultaneousPushToTalk)
        return;
    ask(now == S::ReceivingPushToTalk ? S::Standby : S::SendingPushToTalk);
    // 10 means the praise has just ended, so the next hint follows by itself.
    if (step() == 10 && self)
        after(0.5, &EchoLine::sayPermanentInfo);
    m_didSayPermanentInfo = false;
}

// What the echo line asks of the manager.

namespace {

class NoEchoLineManaging final : public HFXEchoLineManaging {
public:
    void deleteEchoLine() override {}
};

// Not owned: whoever installs a manager must install nullptr before it is destroyed. With nullptr,
// current() gives the fallback, whose deletion does nothing.
HFXEchoLineManaging*& installedEchoManaging()
{
    static HFXEchoLineManaging* manager = nullptr;
    return manager;
}

} // namespace

HFXEchoLineManaging& HFXEchoLineManaging::current()
{
    static NoEchoLineManaging fallback;
    HFXEchoLineManaging* manager = installedEchoManaging();
    return manager ? *manager : fallback;
}

void HFXEchoLineManaging::install(HFXEchoLineManaging* manager)
{
    installedEchoManaging() = manager;
}

// The manager's echo-line operations.

const QString& HFXLineManagerEchoLine::echoLineName()
{
    static const QString name = QStringLiteral("Tessaly");
    return name;
}

const QString& HFXLineManagerEchoLine::echoLineRole()
{
    static const QString role = QStringLiteral("HARPFOX Tutorial");
    return role;
}

std::shared_ptr<EchoLine> HFXLineManagerEchoLine::getEchoLine() const
{
    if (!m_table.lines)
        return nullptr;
    // Found by type, not by name, and the first match wins; createEchoLine relies on this to keep
    // a single one.
    for (const auto& line : m_table.lines())
        if (auto echo = std::dynamic_pointer_cast<EchoLine>(line))
            return echo;
    return nullptr;
}

void HFXLineManagerEchoLine::createEchoLine(std::shared_ptr<hfx::SpeechOutput> output)
{
    if (getEchoLine())
        return;
    std::shared_ptr<EchoLine> line = EchoLine::create(echoLineName(), echoLineRole(), std::move(output));
    // Inserted before the notification, so that a receiver already finds the line in the table.
    // The line must have a device id here.
    if (m_table.insert)
        m_table.insert(*line->deviceId(), line);
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kLineManagerNewLine,
                                                  line->notificationObject());
}

void HFXLineManagerEchoLine::deleteEchoLine()
{
    const std::shared_ptr<EchoLine> line = getEchoLine();
    if (!line)
        return;
    // Ends the line's state while it is still in the table, preferring Available and falling back
    // to Standby. If neither is allowed, it is removed as it stands. The local pointer keeps it
    // alive past the removal.
    if (line->state()->canChangeToState(S::Available))
        line->state()->setValue(S::Available, *line);
    else if (line->state()->canChangeToState(S::Standby))
        line->state()->setValue(S::Standby, *line);
    if (m_table.remove)
        m_table.remove(*line->deviceId());
    hfx::NotificationCenter::defaultCenter().post(hfx::notification::kLineManagerDeleteLine);
}
