/*
 * Turns line events, Wi-Fi changes and battery levels into speech, and headset buttons into
 * push-to-talk or a choice of line. Line events pass through processAudioFeedback into m_store,
 * where a repeating timer picks them up after a short wait, so that several events of one kind
 * become one sentence. Wi-Fi, battery and line-choice texts go straight to say(). The ids of
 * utterances handed over stay in m_pending until the synthesizer reports their end; the end of the
 * last one posts kFinishedUtterance. Store changes and timer work run as main-queue jobs, which
 * hold a weak reference to m_alive and do nothing once the object is gone.
 */
#include <ui/feedback/hfxaudiofeedback.h>
#include <ui/feedback/hfxbatterymonitor.h>

#include <lines/core/hfxlinestaterules.h>
#include <lines/core/linenotificationconstants.h>
#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/hfxsystemlog.h>
#include <platform/mainqueue.h>
#include <platform/notificationnames.h>
#include <platform/timer.h>
#include <ui/controls/texts.h>

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>

namespace {

using S = HFXLineState;

// Seconds. The speak delay is checked on ticks, so an event is normally spoken between 0.5 and
// about 0.75 s after it was stored.
constexpr double kTick = 0.25;
constexpr double kSpeakDelay = 0.5;
constexpr double kRemoteStepWindow = 10.0;
constexpr double kRequestRepeat = 10.0;

// A function-local static exists from its first use, so the override can be set at any time, even
// during static initialization. An empty code means that no override is active.
QString& languageOverride()
{
    static QString code;
    return code;
}

QString currentLanguage()
{
    return languageOverride().isEmpty() ? hfx::SpeechSynthesizer::currentLanguageCode() : languageOverride();
}

// English wording of the line-event texts; a translation replaces them through the text table.
QString englishFor(const QString& key)
{
    // The keys are the notification names themselves, with "_multiple" added for the plural form.
    // An unknown key gives an empty string, for which Texts::localized falls back to the key.
    static const QHash<QString, QString> table{
        {HFXAudioFeedback::kRequestAuthorization, QStringLiteral("%@ asks for authorization.")},
        {HFXAudioFeedback::kRequestAuthorization + QStringLiteral("_multiple"),
         QStringLiteral("Several peers ask for authorization.")},
        {HFXAudioFeedback::kPermanentRequest, QStringLiteral("%@ asks for a permanent line.")},
        {HFXAudioFeedback::kPermanentRequest + QStringLiteral("_multiple"),
         QStringLiteral("Several peers ask for a permanent line.")},
        {HFXAudioFeedback::kRemovePermanent, QStringLiteral("%@ ended the permanent line.")},
        {HFXAudioFeedback::kRemovePermanent + QStringLiteral("_multiple"),
         QStringLiteral("Several permanent lines were ended.")},
    };
    return table.value(key);
}

// A missing key or a value of another type yields a null pointer, so callers must test the result.
std::shared_ptr<HFXLineStateNew> stateFrom(const QVariantMap& info, const QString& key)
{
    return info.value(key).value<std::shared_ptr<HFXLineStateNew>>();
}

// Decides whether the headset may talk on or select a line. It covers a null line and a null
// state, so after a true result the state can be read.
bool usable(const std::shared_ptr<HFXLine>& line)
{
    if (!line)
        return false;
    const auto state = line->state();
    return state && state->isConnectedState() && !state->isDisabled();
}

} // namespace

// The one player shared by play() and setPlayer(). An empty function stands for the default
// behaviour, so setting an empty one brings that back.
std::function<void(int)>& systemSoundPlayer()
{
    static std::function<void(int)> player;
    return player;
}

void HFXSystemSound::play(int soundId)
{
    if (auto& player = systemSoundPlayer()) {
        player(soundId);
        return;
    }
    HFXLog::debug(HFXLog::feedback(), QStringLiteral("system sound %1").arg(soundId));
    // The attention request needs a widget application; under a plain core or GUI application the
    // log entry is all that happens.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::alert(QApplication::activeWindow());
}

void HFXSystemSound::setPlayer(std::function<void(int)> player) { systemSoundPlayer() = std::move(player); }

// lastUpdate is set here and not moved by later events of the same kind, so the speak delay counts
// from the first event and a steady stream cannot postpone the speech.
HFXAudioFeedbackModel::HFXAudioFeedbackModel(const QString& type, const std::optional<QString>& name, double repeat)
    : feedbackType(type), lastName(name), lastUpdate(hfx::Clock::now()), repeatEvery(repeat)
{
}

std::optional<QString> HFXAudioFeedbackModel::getAudioFeedbackText() const
{
    if (feedbackType.isEmpty())
        return std::nullopt;
    // The plural sentence has no marker and needs no name, so it works even when the line of the
    // first event was not found.
    if (messageCount > 1) {
        const QString key = feedbackType + QStringLiteral("_multiple");
        return hfx::ui::Texts::localized(key, englishFor(key));
    }
    if (!lastName)
        return std::nullopt;
    // The name is the argument, never part of the format.
    return hfx::ui::Texts::fill(hfx::ui::Texts::localized(feedbackType, englishFor(feedbackType)), *lastName);
}

HFXAudioFeedback::HFXAudioFeedback(const HFXTalkLineSource& lines, HFXBatteryMonitor* battery,
                                   std::shared_ptr<hfx::SpeechOutput> output)
    : m_lines(lines), m_battery(battery)
{
    // Without a GUI application there is no state to follow: m_appResigned stays false and
    // sayOnlyWhenResigned says nothing.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_connections.push_back(QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                                 [this](Qt::ApplicationState state) {
                                                     m_appResigned = state != Qt::ApplicationActive;
                                                 }));
    }
    if (m_battery)
        m_connections.push_back(QObject::connect(m_battery, &HFXBatteryMonitor::batteryLevelChanged, m_battery,
                                                 [this] { batteryWarn(); }));

    auto& center = hfx::NotificationCenter::defaultCenter();
    const LineNotificationConstants names;
    auto observe = [&](const QString& name, std::function<void(const hfx::Notification&)> fn) {
        m_observers.emplace_back(center.addObserver(name, nullptr, std::move(fn)));
    };
    observe(names.HFXLineDidChangeState, [this](const hfx::Notification& n) { handleLineChange(n); });
    observe(hfx::notification::kWifiDisconnected, [this](const hfx::Notification&) {
        say(hfx::ui::Texts::localized(QStringLiteral("HFXAudioFeedbackWifiLost"), QStringLiteral("Wifi connection lost!")));
    });
    observe(hfx::notification::kWifiConnected, [this](const hfx::Notification&) {
        say(hfx::ui::Texts::localized(QStringLiteral("HFXAudioFeedbackWifiReconnect"), QStringLiteral("Wifi reconnected.")));
    });
    observe(kPlayPause, [this](const hfx::Notification&) { remoteControlPlayPausePressed(); });
    observe(kNext, [this](const hfx::Notification&) { remoteControlNextPressed(); });
    observe(kPrevious, [this](const hfx::Notification&) { remoteControlPreviousPressed(); });
    observe(kTest, [this](const hfx::Notification&) { say(QStringLiteral("Test")); });
    // A repeat of 0 makes this a one-time announcement, unlike the two request kinds, which repeat
    // while they are pending.
    observe(names.HFXLineReceivedCancelPermanent, [this](const hfx::Notification& n) {
        processAudioFeedback(lineForObject(n.object), kRemovePermanent, 0);
    });

    m_synth = std::make_unique<hfx::SpeechSynthesizer>(std::move(output));
}

// The order matters: first the sources that could call in are cut off, then the delegate is
// cleared before the synthesizer goes, so that its shutdown cannot report back into an object
// being destroyed.
HFXAudioFeedback::~HFXAudioFeedback()
{
    *m_alive = false;
    m_observers.clear();
    for (const auto& c : m_connections)
        QObject::disconnect(c);
    if (m_multipleFeedbackTimer)
        m_multipleFeedbackTimer->invalidate();
    m_synth->setDelegate(nullptr);
    m_synth.reset();
    // Whatever was still speaking ends here: the output must not stay lowered.
    if (!m_pending.empty()) {
        m_pending.clear();
        hfx::NotificationCenter::defaultCenter().post(kFinishedUtterance);
    }
}

std::shared_ptr<HFXLine> HFXAudioFeedback::lineForObject(const void* object) const
{
    // The notification carries the line as a plain pointer; the owning reference comes from the
    // manager's lists, so a line that is gone is never touched.
    if (!object)
        return nullptr;
    const auto find = [object](const HFXTalkLineSource::Lines& lines) -> std::shared_ptr<HFXLine> {
        for (const auto& line : lines)
            if (line && line->notificationObject() == object)
                return line;
        return nullptr;
    };
    // A line that still waits for its authorization is looked up in the second list. If neither
    // list holds the object the result is null, and the event goes on without a name.
    if (auto line = find(m_lines.connectedLinesWithGroups()))
        return line;
    return find(m_lines.requestingLines());
}

// The match includes the hyphen: "de-AT" gives "de-DE", while "fr-FR" and a bare "de" give
// "en-US".
QString HFXAudioFeedback::voiceForLanguage(const QString& code)
{
    return code.startsWith(QLatin1String("de-")) ? QStringLiteral("de-DE") : QStringLiteral("en-US");
}

QString HFXAudioFeedback::textForLanguage(const QString& text, const QString& code)
{
    if (!code.startsWith(QLatin1String("de-")))
        return text;
    // Changes the spelling for the German voice alone; the caller's text stays as it is.
    QString spoken = text;
    spoken.replace(QStringLiteral("Miss TESSA"), QStringLiteral("Miss Tessah"));
    return spoken;
}

void HFXAudioFeedback::setLanguageCodeOverride(const QString& code) { languageOverride() = code; }

// Does nothing when spoken feedback is switched off or there is no text, so callers can pass the
// result of getAudioFeedbackText() on unchecked.
void HFXAudioFeedback::say(const std::optional<QString>& text)
{
    auto& prefs = HFXPreferences::sharedInstance();
    if (!prefs.audioFeedbackOn() || !text)
        return;
    const QString code = currentLanguage();
    hfx::SpeechUtterance utterance;
    utterance.voice = voiceForLanguage(code);
    utterance.text = textForLanguage(*text, code);
    utterance.rate = hfx::SpeechSynthesizer::kDefaultRate * 0.3f;
    utterance.volume = std::clamp(prefs.audioFeedbackVolume(), 0.0f, 1.0f);
    if (m_duckOthers) {
        m_synth->setDelegate(this);
        // Posted before speak(), so that listeners can react before the sound starts. It comes
        // once per utterance while the finish comes once per run: three overlapping utterances
        // give three kWillSpeak and one kFinishedUtterance, so the two must not be counted against
        // each other.
        hfx::NotificationCenter::defaultCenter().post(kWillSpeak);
    } else {
        m_synth->setDelegate(nullptr);
    }
    if (m_speakObserver)
        m_speakObserver(utterance);
    const hfx::UtteranceId id = m_synth->speak(utterance);
    if (m_duckOthers)
        m_pending.push_back(id);
}

void HFXAudioFeedback::sayOnlyWhenResigned(const std::optional<QString>& text)
{
    if (m_appResigned)
        say(text);
}

void HFXAudioFeedback::speechDidFinish(hfx::SpeechSynthesizer&, hfx::UtteranceId id) { utteranceEnded(id); }

// A cancelled utterance counts as finished.
void HFXAudioFeedback::speechDidCancel(hfx::SpeechSynthesizer&, hfx::UtteranceId id) { utteranceEnded(id); }

void HFXAudioFeedback::utteranceEnded(hfx::UtteranceId id)
{
    // An id that is not pending is ignored; otherwise a second report for the same utterance could
    // post the finish again.
    const auto it = std::find(m_pending.begin(), m_pending.end(), id);
    if (it == m_pending.end())
        return;
    m_pending.erase(it);
    // The output is restored once, after the last utterance of a run; the ones still queued
    // would otherwise play at full volume.
    if (m_pending.empty())
        hfx::NotificationCenter::defaultCenter().post(kFinishedUtterance);
}

// The pointer leads into m_store and becomes invalid when an entry is added or erased, so use it
// at once and do not keep it.
HFXAudioFeedbackModel* HFXAudioFeedback::getAudioFeedbackModelForType(const QString& type)
{
    for (auto& entry : m_store)
        if (entry.feedbackType == type)
            return &entry;
    return nullptr;
}

bool HFXAudioFeedback::isTimerRunning() const { return m_multipleFeedbackTimer && m_multipleFeedbackTimer->isValid(); }

void HFXAudioFeedback::handleLineChange(const hfx::Notification& n)
{
    const auto now = stateFrom(n.userInfo, QStringLiteral("new"));
    if (!now)
        return;
    const HFXLineState tag = HFXLineStateInspector::stateFromName(now->value());
    std::optional<QString> type;
    double repeat = 0;
    if (!now->isDisabled()) {
        // A request whose state still has another one to resurrect is not announced.
        if (tag == S::ReceivedAuthorizationRequest && !now->hasStateToResurrect()) {
            type = kRequestAuthorization;
            repeat = kRequestRepeat;
        } else if (tag == S::ReceivedPermanentRequest) {
            type = kPermanentRequest;
            repeat = kRequestRepeat;
        }
    }
    // Called even without a type: a line that leaves a request state must trigger the recount,
    // which removes the entry and so ends its repeated announcement.
    processAudioFeedback(lineForObject(n.object), type, repeat);
}

// Adds the event to the store, starts the timer if needed, then corrects the two request kinds
// from the current line lists. The work is queued, so the lists are read when the job runs and not
// when the event arrives.
void HFXAudioFeedback::processAudioFeedback(const std::shared_ptr<HFXLine>& line, const std::optional<QString>& type,
                                            double repeat)
{
    // The name is taken now; the line may be gone when the queued work runs.
    const std::optional<QString> name = line ? std::optional<QString>(line->displayName()) : std::nullopt;
    std::weak_ptr<bool> alive = m_alive;
    hfx::MainQueue::post([this, alive, type, repeat, name] {
        if (alive.expired())
            return;
        if (type) {
            // For kRemovePermanent this count is final, as it is not recounted below: two
            // cancellations before the speech give 2 and the plural sentence.
            if (auto* entry = getAudioFeedbackModelForType(*type))
                ++entry->messageCount;
            else
                m_store.emplace_back(*type, name, repeat);
            // A non-null pointer means that the timer runs, which keeps it to one timer for all
            // kinds; onMultipleAudioFeedback resets the pointer when the store is empty.
            if (!m_multipleFeedbackTimer) {
                m_multipleFeedbackTimer = hfx::Timer::schedule(kTick, true, [this, alive] {
                    if (!alive.expired())
                        onMultipleAudioFeedback();
                });
            }
        }
        // Replaces the event count by the number of requests really open. It changes or removes an
        // existing entry but never creates one. If two permanent requests are pending and one is
        // answered, the count goes from 2 to 1 and the next repeat names the remaining line; at 0
        // the entry goes.
        const auto recount = [this](const QString& kind, int count, const QString& last) {
            auto it = std::find_if(m_store.begin(), m_store.end(),
                                   [&](const HFXAudioFeedbackModel& m) { return m.feedbackType == kind; });
            if (it == m_store.end())
                return;
            if (count > 0) {
                it->lastName = last;
                it->messageCount = count;
            } else {
                m_store.erase(it);
            }
        };
        int permanent = 0;
        QString permanentName;
        for (const auto& l : m_lines.connectedLinesWithGroups()) {
            if (l && l->state() && l->state()->valueState() == S::ReceivedPermanentRequest) {
                ++permanent;
                permanentName = l->displayName();
            }
        }
        recount(kPermanentRequest, permanent, permanentName);
        const auto requesting = m_lines.requestingLines();
        QString requestName;
        for (const auto& l : requesting)
            if (l && l->state() && l->state()->valueState() == S::ReceivedAuthorizationRequest)
                requestName = l->displayName();
        recount(kRequestAuthorization, int(requesting.size()), requestName);
    });
}

// Runs on each tick and moves entries through their life: waiting, spoken, then repeated or
// removed. The work is queued again, so the timer is not invalidated from within its own callback.
void HFXAudioFeedback::onMultipleAudioFeedback()
{
    std::weak_ptr<bool> alive = m_alive;
    hfx::MainQueue::post([this, alive] {
        if (alive.expired())
            return;
        if (m_store.empty()) {
            if (m_multipleFeedbackTimer)
                m_multipleFeedbackTimer->invalidate();
            m_multipleFeedbackTimer.reset();
            return;
        }
        const double now = hfx::Clock::now();
        // Runs backwards because erasing entry i moves just the entries behind it, which have been
        // handled already.
        for (int i = int(m_store.size()) - 1; i >= 0; --i) {
            auto& entry = m_store[size_t(i)];
            if (!entry.sentDateTime) {
                if (now - entry.lastUpdate >= kSpeakDelay) {
                    entry.sentDateTime = now;
                    // The text is taken before the erase, which ends the life of entry.
                    const auto text = entry.getAudioFeedbackText();
                    // A single one-time event leaves at once, so the next one of its kind starts a
                    // fresh entry. A plural one stays for at least another 0.5 s, during which
                    // further events of its kind just raise the count.
                    const bool once = entry.messageCount == 1 && entry.repeatEvery == 0;
                    if (once)
                        m_store.erase(m_store.begin() + i);
                    say(text);
                }
            } else if (entry.repeatEvery > 0) {
                // The text is built anew for each repeat, so it follows the recounted name and
                // number. A request spoken at 100.5 s is repeated at the first tick from 110.5 s
                // on.
                if (now - *entry.sentDateTime >= entry.repeatEvery) {
                    entry.sentDateTime = now;
                    say(entry.getAudioFeedbackText());
                }
            } else if (now - *entry.sentDateTime >= kSpeakDelay) {
                m_store.erase(m_store.begin() + i);
            }
        }
    });
}

void HFXAudioFeedback::batteryWarn()
{
    if (!m_battery)
        return;
    const float level = m_battery->batteryLevel();
    // Unknown levels are negative and stay silent. The float 0.1 widens to slightly more than the
    // double 0.1, so a level of 0.10 gives no warning while 0.09 does. Each reported change below
    // that speaks again unless the battery is charging.
    if (level < 0 || double(level) > 0.1 || m_battery->isCharging())
        return;
    say(hfx::ui::Texts::localized(QStringLiteral("HFXAudioFeedbackBatteryLow"), QStringLiteral("Your battery level is low.")));
}

void HFXAudioFeedback::remoteControlPlayPausePressed()
{
    // Push-to-talk started from the headset ends on the line where it started, even when the
    // list has changed under the chosen index since.
    if (auto talking = m_remotePushToTalkLine.lock()) {
        // Forgotten before the check, so a remembered line is used for one press at most. If its
        // push-to-talk has ended by other means, the press falls through to the chosen line.
        m_remotePushToTalkLine.reset();
        const S state = talking->state()->valueState();
        if (state == S::SendingPushToTalk || state == S::SimultaneousPushToTalk) {
            HFXSystemSound::play(1112);
            talking->endPushToTalk();
            return;
        }
    }
    const auto lines = m_lines.connectedLinesWithGroups();
    // The index may be out of date, since lines can have gone since the last step; it is checked
    // against the fresh list.
    if (lines.isEmpty() || m_remoteIndex < 0 || m_remoteIndex >= lines.size())
        return;
    const auto line = lines.at(m_remoteIndex);
    if (!usable(line))
        return;
    const S state = line->state()->valueState();
    if (state == S::SendingPushToTalk || state == S::SimultaneousPushToTalk) {
        HFXSystemSound::play(1112);
        line->endPushToTalk();
    } else {
        HFXSystemSound::play(1110);
        line->startPushToTalk();
        // The state is read again because the start may not take effect; the line is remembered
        // only when it really sends.
        const S after = line->state()->valueState();
        if (after == S::SendingPushToTalk || after == S::SimultaneousPushToTalk)
            m_remotePushToTalkLine = line;
    }
}

void HFXAudioFeedback::remoteControlNextPressed() { stepRemote(+1); }
void HFXAudioFeedback::remoteControlPreviousPressed() { stepRemote(-1); }

void HFXAudioFeedback::stepRemote(int direction)
{
    const auto lines = m_lines.connectedLinesWithGroups();
    if (lines.isEmpty()) {
        m_remoteIndex = 0;
        return;
    }
    const double now = hfx::Clock::now();
    if (m_lastRemoteControlUsed && now - *m_lastRemoteControlUsed < kRemoteStepWindow)
        m_remoteIndex += direction;
    m_lastRemoteControlUsed = now;
    const int count = int(lines.size());
    // Wraps at both ends and also catches an index left over from a longer list. With three lines,
    // Next from 2 gives 3 and so 0; Previous from 0 gives -1 and so 2.
    if (m_remoteIndex < 0 || m_remoteIndex >= count)
        m_remoteIndex = direction > 0 ? 0 : count - 1;
    // Passes over lines that are not connected or are disabled, in the direction of the step and
    // without wrapping a second time. If none is found, nothing is spoken or posted.
    for (int i = m_remoteIndex; i >= 0 && i < count; i += direction) {
        if (usable(lines.at(i))) {
            m_remoteIndex = i;
            say(lines.at(i)->displayName());
            hfx::NotificationCenter::defaultCenter().post(kActiveLineChanged, nullptr,
                                                          {{QStringLiteral("lineIndex"), i}});
            return;
        }
    }
}
