// Spoken feedback with the real synthesizer on the null output, on the test clock: the queue of
// line events, the texts spoken at once, ducking announcements and the headset's buttons.
#include <ui/feedback/hfxaudiofeedback.h>
#include <ui/feedback/hfxbatterymonitor.h>

#include <lines/core/groupline.h>
#include <lines/core/linenotificationconstants.h>
#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <hfxtest/talklines.h>

#include <gmock/gmock.h>

using S = HFXLineState;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Joins a real HFXAudioFeedback to controllable surroundings: lines supplies the two line lists,
// battery has no bus, and spoken, sounds, activeIndexes and the two counters collect what comes
// out. Queue timing follows clock, so a test has to advance it before a queued text can appear.
class AudioFeedbackTest : public hfx::test::TalkHome {
protected:
    void SetUp() override
    {
        TalkHome::SetUp();
        HFXPreferences::sharedInstance().setAudioFeedbackOn(true);
        HFXPreferences::sharedInstance().setAudioFeedbackVolume(0.8f);
        HFXAudioFeedback::setLanguageCodeOverride(QStringLiteral("en-US"));
        // Both functions ask lines anew at each call, so a test may add, reorder or clear lines
        // after the feedback was built.
        source.connected = [this] { return lines.connectedLinesWithGroups(); };
        source.requesting = [this] { return lines.requestingLines(); };
        HFXSystemSound::setPlayer([this](int id) { sounds.push_back(id); });
        feedback = std::make_unique<HFXAudioFeedback>(source, &battery);
        feedback->setSpeakObserver([this](const hfx::SpeechUtterance& u) { spoken.push_back(u); });
        auto& center = hfx::NotificationCenter::defaultCenter();
        tokens.emplace_back(center.addObserver(HFXAudioFeedback::kActiveLineChanged, nullptr,
                                               [this](const hfx::Notification& n) {
                                                   activeIndexes.push_back(n.userInfo.value("lineIndex").toInt());
                                               }));
        tokens.emplace_back(center.addObserver(HFXAudioFeedback::kWillSpeak, nullptr, [this](const hfx::Notification&) { ++willSpeak; }));
        tokens.emplace_back(center.addObserver(HFXAudioFeedback::kFinishedUtterance, nullptr,
                                               [this](const hfx::Notification&) { ++finished; }));
    }
    void TearDown() override
    {
        // The feedback goes first, while the observers, sound player and language override it uses
        // are still in place. The static settings are reset afterwards, since they would outlive
        // the fixture and reach the next test.
        feedback.reset();
        tokens.clear();
        HFXSystemSound::setPlayer(nullptr);
        HFXAudioFeedback::setLanguageCodeOverride({});
        TalkHome::TearDown();
    }

    std::shared_ptr<HFXLine> add(const QString& name, S state)
    {
        // The line reaches its state before it joins the list. The check is an EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        auto line = hfx::test::makeLine(name);
        EXPECT_TRUE(hfx::test::driveTo(*line, state)) << name.toStdString();
        lines.lines.push_back(line);
        return line;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& u : spoken)
            out << u.text;
        return out;
    }
    void post(const QString& name) { hfx::NotificationCenter::defaultCenter().post(name); }

    // Declared first, so the clock exists before the members below are built and is destroyed
    // after them.
    hfx::TestClock clock;
    hfx::test::TalkLines lines;
    HFXTalkLineFunctions source;
    // Detached from the system bus: levels come from update(), and the battery of the machine
    // running the test cannot speak into a result.
    HFXBatteryMonitor battery{HFXBatteryMonitor::Detached{}};
    std::unique_ptr<HFXAudioFeedback> feedback;
    std::vector<hfx::SpeechUtterance> spoken;
    std::vector<int> sounds;
    std::vector<int> activeIndexes;
    int willSpeak = 0;
    int finished = 0;
    std::vector<hfx::ObserverToken> tokens;
};

TEST_F(AudioFeedbackTest, TwoPermanentRequestsAreSpokenOnceAsPluralThenRepeatedAndFollowTheAnswers)
{
    auto anna = add("Anna", S::Standby);
    auto ben = add("Ben", S::Standby);
    // One second lets anything the setup queued be spoken; clearing afterwards makes the counts
    // below start at zero.
    clock.advance(1.0);
    spoken.clear();

    ASSERT_TRUE(hfx::test::driveTo(*anna, S::ReceivedPermanentRequest));
    clock.advance(0.2);
    ASSERT_TRUE(hfx::test::driveTo(*ben, S::ReceivedPermanentRequest));
    // Only 0.21 s after the first request: both already share one store entry with a count of 2,
    // but the half-second delay is still running.
    clock.advance(0.01);
    ASSERT_EQ(feedback->multipleFeedbackStore().size(), 1u);
    EXPECT_EQ(feedback->multipleFeedbackStore()[0].messageCount, 2);
    EXPECT_THAT(texts(), IsEmpty()) << "nothing before half a second";

    // Now 0.81 s after Anna's request and 0.61 s after Ben's, so the delay is over whichever of
    // the two it is measured from.
    clock.advance(0.6);
    EXPECT_THAT(texts(), ElementsAre("Several peers ask for a permanent line."));
    // The text came somewhere in the last 0.6 s, so it is now 9.0 to 9.6 s old and not yet due
    // again. The next 1.5 s bring that to at least 10.5 s, past the 10 s interval.
    clock.advance(9.0);
    EXPECT_EQ(texts().size(), 1);
    clock.advance(1.5);
    EXPECT_EQ(texts().size(), 2) << "repeated after 10 s";

    // One answer lowers the count and keeps the entry. The next repeat must therefore turn
    // singular and name Ben, who is still waiting, although Anna's request came first.
    anna->acceptOrCancelPermanentRequest();
    clock.advance(0.01);
    ASSERT_EQ(feedback->multipleFeedbackStore().size(), 1u);
    EXPECT_EQ(feedback->multipleFeedbackStore()[0].messageCount, 1);
    clock.advance(10.5);
    EXPECT_EQ(texts().back(), "Ben asks for a permanent line.");

    ben->acceptOrCancelPermanentRequest();
    clock.advance(0.01);
    EXPECT_THAT(feedback->multipleFeedbackStore(), IsEmpty());
    // Emptying the store does not itself stop the timer; half a second leaves room for the next
    // tick, which does.
    clock.advance(0.5);
    EXPECT_FALSE(feedback->isTimerRunning()) << "the timer stops at the first empty tick";
}

TEST_F(AudioFeedbackTest, ARequestAnsweredWithinHalfASecondIsNeverSpoken)
{
    auto anna = add("Anna", S::Standby);
    clock.advance(1.0);
    spoken.clear();
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::ReceivedPermanentRequest));
    // Still inside the half-second delay, so the answer has to remove the entry before its first
    // announcement.
    clock.advance(0.3);
    anna->requestOrDenyPermanentWithListenOnly(false);
    // Three repeat intervals, long enough to expose a late announcement as well as a repeated one.
    clock.advance(30.0);
    EXPECT_THAT(texts(), IsEmpty());
    EXPECT_FALSE(feedback->isTimerRunning());
}

TEST_F(AudioFeedbackTest, AuthorizationRequestsAndEndedPermanentLinesAreAnnounced)
{
    auto anna = add("Anna", S::Available);
    clock.advance(1.0);
    spoken.clear();
    ASSERT_TRUE(hfx::test::driveTo(*anna, S::ReceivedAuthorizationRequest));
    clock.advance(0.8);
    EXPECT_THAT(texts(), ElementsAre("Anna asks for authorization."));
    anna->acceptAuth();
    // Two full repeat intervals: an entry left behind after the answer would have spoken again by
    // now.
    clock.advance(20.0);
    EXPECT_EQ(texts().size(), 1) << "an answered request is not repeated";

    spoken.clear();
    // Posted by hand with the line's notification object, from which the feedback gets the name,
    // so the line need not pass through a permanent state first.
    hfx::NotificationCenter::defaultCenter().post(LineNotificationConstants().HFXLineReceivedCancelPermanent,
                                                  anna->notificationObject());
    clock.advance(0.8);
    EXPECT_THAT(texts(), ElementsAre("Anna ended the permanent line."));
    // An ended line waits for no answer, so unlike a request its entry must not stay for a repeat.
    clock.advance(1.0);
    EXPECT_THAT(feedback->multipleFeedbackStore(), IsEmpty()) << "spoken once, then dropped";
}

TEST_F(AudioFeedbackTest, PeerNamesAreSpokenAsTheyStandAndNeverAsAFormat)
{
    // The name holds tags, two format specifiers and an ampersand. Used as a format it would lose
    // the specifiers, and treated as markup it would lose or escape the tags.
    auto odd = add("<speak>%@ %d</speak> & Co", S::Available);
    clock.advance(1.0);
    spoken.clear();
    ASSERT_TRUE(hfx::test::driveTo(*odd, S::ReceivedAuthorizationRequest));
    clock.advance(0.8);
    EXPECT_THAT(texts(), ElementsAre("<speak>%@ %d</speak> & Co asks for authorization."));
    // The observer sees just the text; waiting here makes the real synthesizer work through it
    // too.
    ASSERT_TRUE(feedback->synth().waitForRendering());
}

TEST_F(AudioFeedbackTest, NotificationsSpokenAtOnce)
{
    const struct {
        QString notification;
        const char* text;
    } cases[] = {
        {hfx::notification::kWifiDisconnected, "Wifi connection lost!"},
        {hfx::notification::kWifiConnected, "Wifi reconnected."},
        {hfx::notification::kFeedbackTest, "Test"},
    };
    for (const auto& c : cases) {
        spoken.clear();
        post(c.notification);
        // The clock is not advanced between post and check, so these texts must bypass the queue
        // and its half-second delay.
        EXPECT_THAT(texts(), ElementsAre(c.text)) << c.notification.toStdString();
        ASSERT_EQ(spoken.size(), 1u);
        // Voice and volume are the ones chosen in SetUp(); the rate is three tenths of the
        // synthesizer's default.
        EXPECT_EQ(spoken[0].voice, "en-US");
        EXPECT_FLOAT_EQ(spoken[0].volume, 0.8f);
        EXPECT_FLOAT_EQ(spoken[0].rate, hfx::SpeechSynthesizer::kDefaultRate * 0.3f);
    }
}

TEST_F(AudioFeedbackTest, BatteryNoticeBelowTenPercentWhileNotCharging)
{
    // The limit is exclusive: 0.09 speaks and 0.10 does not. The level -1 stands for no battery
    // and must stay silent, although it is numerically below the limit.
    const struct {
        float level;
        bool charging;
        bool spoken;
    } cases[] = {
        {0.09f, false, true}, {0.09f, true, false}, {-1.0f, false, false}, {0.10f, false, false}, {0.5f, false, false},
        {0.02f, false, true},
    };
    for (const auto& c : cases) {
        spoken.clear();
        // update() signals a changed level only. Without this step to full, the second row would
        // repeat 0.09 from the first, emit nothing and pass without testing the charging flag.
        battery.update(1.0f, false);
        battery.update(c.level, c.charging);
        EXPECT_EQ(!spoken.empty(), c.spoken) << c.level << " charging " << c.charging;
        if (!spoken.empty()) {
            EXPECT_EQ(spoken[0].text, "Your battery level is low.");
        }
    }
}

TEST_F(AudioFeedbackTest, LanguageChoosesVoiceAndRespellsTheEchoLine)
{
    // Both German codes with a region get the de-DE voice and the respelled name. A bare "de" has
    // no region and falls back to en-US with the text untouched, like English and French.
    const struct {
        const char* code;
        const char* voice;
        const char* text;
    } cases[] = {
        {"de-AT", "de-DE", "Hallo Miss Tessah und Miss Tessah"},
        {"de-DE", "de-DE", "Hallo Miss Tessah und Miss Tessah"},
        {"en-GB", "en-US", "Hallo Miss TESSA und Miss TESSA"},
        {"fr-FR", "en-US", "Hallo Miss TESSA und Miss TESSA"},
        {"de", "en-US", "Hallo Miss TESSA und Miss TESSA"},
    };
    for (const auto& c : cases) {
        // Changed while the feedback already exists, so the language has to be looked up for each
        // utterance and not once at construction.
        HFXAudioFeedback::setLanguageCodeOverride(QString::fromLatin1(c.code));
        spoken.clear();
        // The name occurs twice, so a replacement that stops after the first match would fail.
        feedback->say(QStringLiteral("Hallo Miss TESSA und Miss TESSA"));
        ASSERT_EQ(spoken.size(), 1u) << c.code;
        EXPECT_EQ(spoken[0].voice, c.voice) << c.code;
        EXPECT_EQ(spoken[0].text, c.text) << c.code;
    }
}

TEST_F(AudioFeedbackTest, SwitchedOffNothingIsSpokenButTheHeadsetStillChooses)
{
    // Switched off after construction, so the preference must be consulted when something is about
    // to be spoken.
    HFXPreferences::sharedInstance().setAudioFeedbackOn(false);
    add("Anna", S::Standby);
    add("Ben", S::Standby);
    feedback->remoteControlNextPressed();
    feedback->remoteControlNextPressed();
    post(hfx::notification::kFeedbackTest);
    EXPECT_THAT(texts(), IsEmpty());
    // The first press reports the current choice, 0, and the second moves on to 1; both are posted
    // although no name is spoken.
    EXPECT_THAT(activeIndexes, ElementsAre(0, 1));
    // The notice that speech is about to start must not go out for a text that is suppressed, or
    // other output would be lowered for nothing.
    EXPECT_EQ(willSpeak, 0);
}

TEST_F(AudioFeedbackTest, NextAndPreviousStepThroughUsableLinesAndWrap)
{
    add("Anna", S::Standby);
    auto ben = add("Ben", S::Standby);
    add("Cleo", S::Standby);
    // Ben stays in the list at index 1, so Cleo keeps index 2 and stepping has to skip a gap.
    ben->state()->setDisabled(true, *ben);

    feedback->remoteControlNextPressed(); // names the chosen line without moving
    clock.advance(1.0);
    feedback->remoteControlNextPressed(); // 1 is disabled: on to 2
    clock.advance(1.0);
    feedback->remoteControlNextPressed(); // wraps to 0
    clock.advance(1.0);
    feedback->remoteControlPreviousPressed(); // from 0 to the last
    // The one-second pauses before this stay within the 10 s in which a press moves the choice.
    // Eleven seconds exceed it, so the next press names Cleo, index 2, a second time.
    clock.advance(11.0);
    feedback->remoteControlPreviousPressed(); // after 10 s: the same again
    EXPECT_THAT(activeIndexes, ElementsAre(0, 2, 0, 2, 2));
    EXPECT_THAT(texts(), ElementsAre("Anna", "Cleo", "Anna", "Cleo", "Cleo"));

    lines.lines.clear();
    feedback->remoteControlNextPressed();
    // The index stood at 2 and returns to 0 when there is nothing left to choose from.
    EXPECT_EQ(feedback->connectedLinesRemoteControlIndex(), 0);
    EXPECT_EQ(activeIndexes.size(), 5u) << "no lines: nothing posted";
}

TEST_F(AudioFeedbackTest, PlayPauseKeysPushToTalkOnTheChosenLine)
{
    auto anna = add("Anna", S::ReceivingPushToTalk);
    feedback->remoteControlPlayPausePressed();
    // The peer is already talking, so the first press adds our side to make the simultaneous
    // state. The second takes only our side away and leaves the peer's talk running.
    EXPECT_EQ(anna->state()->valueState(), S::SimultaneousPushToTalk);
    feedback->remoteControlPlayPausePressed();
    EXPECT_EQ(anna->state()->valueState(), S::ReceivingPushToTalk);
    EXPECT_THAT(sounds, ElementsAre(1110, 1112));
    EXPECT_THAT(texts(), IsEmpty());

    anna->state()->setDisabled(true, *anna);
    // Read after disabling, so the comparison covers the press alone and not what setDisabled()
    // may have changed.
    const S before = anna->state()->valueState();
    feedback->remoteControlPlayPausePressed();
    EXPECT_EQ(anna->state()->valueState(), before) << "a disabled line is left alone";
    EXPECT_EQ(sounds.size(), 2u);
}

// A group that no member can hear is left out by the headset as a line without connection is:
// Next passes it by and Play does not talk on it.
TEST_F(AudioFeedbackTest, TheHeadsetLeavesAGroupNobodyCanHearAlone)
{
    auto anna = add("Anna", S::Standby);
    // add() also lists Anna, so she is taken out again; only the last case puts her back.
    lines.lines.clear();
    // The id in the second row is freshly created and matches no line, which makes it a saved
    // member who is not there.
    const struct {
        const char* what;
        QList<QUuid> saved;
        bool timedOutMember;
    } cases[] = {
        {"no members", {}, false},
        {"its saved member away", {QUuid::createUuid()}, false},
        {"its member timed out", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto group = std::make_shared<GroupLine>(QStringLiteral("Team"), QUuid::createUuid(), c.saved);
        if (c.timedOutMember) {
            group->addLines({anna});
            // Disabled after joining, so the group has to notice a change in a member it already
            // holds.
            anna->state()->setDisabled(true, *anna);
            lines.lines = {anna};
        }
        lines.groups = {group};
        sounds.clear();
        activeIndexes.clear();
        // Lifts Next over the 10 s limit, so in each round it would name the current choice if
        // there were a usable one.
        clock.advance(11.0);
        feedback->remoteControlNextPressed();
        EXPECT_THAT(activeIndexes, IsEmpty()) << "Next finds nobody to talk to";
        feedback->remoteControlPlayPausePressed();
        EXPECT_EQ(group->state()->valueState(), S::Standby);
        EXPECT_THAT(sounds, IsEmpty());
        if (c.timedOutMember) {
            // Counter-check: with Anna enabled the same group does talk, so the silence above came
            // from its member and not from the setup. Sending on the group takes Anna's own line
            // along.
            anna->state()->setDisabled(false, *anna);
            feedback->remoteControlPlayPausePressed();
            EXPECT_EQ(group->state()->valueState(), S::SendingPushToTalk) << "heard again, the group talks";
            EXPECT_EQ(anna->state()->valueState(), S::SendingPushToTalk);
            feedback->remoteControlPlayPausePressed();
            EXPECT_EQ(group->state()->valueState(), S::Standby);
        }
        group->stopObserving();
        // Empty lists keep this round's group from being a candidate in the next.
        lines.groups.clear();
        lines.lines.clear();
    }
}

TEST_F(AudioFeedbackTest, PlayPauseAfterTheListChangedEndsPushToTalkWhereItStarted)
{
    auto anna = add("Anna", S::Standby);
    feedback->remoteControlPlayPausePressed();
    ASSERT_EQ(anna->state()->valueState(), S::SendingPushToTalk);

    // A new line comes first in the list: index 0 now names it.
    auto zoe = hfx::test::makeLine("Zoe");
    ASSERT_TRUE(hfx::test::driveTo(*zoe, S::Standby));
    lines.lines.insert(lines.lines.begin(), zoe);

    // Index 0 now means Zoe while Anna is sending. Going by the index would leave Anna's line open
    // and start Zoe's, so the press has to find the line that push-to-talk began on.
    feedback->remoteControlPlayPausePressed();
    EXPECT_EQ(anna->state()->valueState(), S::Standby) << "the line that was sending stops";
    EXPECT_EQ(zoe->state()->valueState(), S::Standby) << "and no other starts";
    // With nothing sending any more, the index counts again and the press starts Zoe.
    feedback->remoteControlPlayPausePressed();
    EXPECT_EQ(zoe->state()->valueState(), S::SendingPushToTalk);
    feedback->remoteControlPlayPausePressed();
    EXPECT_EQ(zoe->state()->valueState(), S::Standby);
}

TEST_F(AudioFeedbackTest, OutputIsLoweredForAWholeRunAndRestoredOnceAfterTheLast)
{
    feedback->say(QStringLiteral("one"));
    feedback->say(QStringLiteral("two"));
    feedback->say(QStringLiteral("three"));
    // The start notice comes once per utterance, whereas the finish notice below comes once for
    // the whole run.
    EXPECT_EQ(willSpeak, 3);
    ASSERT_TRUE(feedback->synth().waitForRendering());
    // At most 200 steps of 0.1 s, 20 s of test time, so an utterance that never ends fails the
    // check below instead of hanging the test. Rendering was awaited first, so this time goes to
    // playback.
    for (int i = 0; i < 200 && feedback->pendingUtterances() > 0; ++i)
        clock.advance(0.1);
    EXPECT_EQ(feedback->pendingUtterances(), 0);
    EXPECT_EQ(finished, 1) << "restored after the last utterance only";

    // A cancelled run counts as finished.
    feedback->say(QStringLiteral("four"));
    feedback->say(QStringLiteral("five"));
    ASSERT_TRUE(feedback->synth().waitForRendering());
    // Stopped with two utterances begun and unfinished: the pending count must still fall to zero
    // and the finish notice come once, not once for each.
    feedback->synth().stopSpeaking();
    for (int i = 0; i < 50 && feedback->pendingUtterances() > 0; ++i)
        clock.advance(0.1);
    EXPECT_EQ(feedback->pendingUtterances(), 0);
    EXPECT_EQ(finished, 2);

    // Going away while speaking restores too.
    feedback->say(QStringLiteral("six"));
    // No later event could restore the output after this, so destroying the feedback with "six"
    // pending has to post the finish notice itself.
    feedback.reset();
    EXPECT_EQ(finished, 3);
}

TEST(AudioFeedbackModelTest, TextOfAnEntry)
{
    // A single message needs a name, and an empty type gives no text at all. Above one message the
    // plural ignores the name, so three without a name work and Ben goes unmentioned for two. An
    // unknown type is returned as its own text.
    const struct {
        QString type;
        std::optional<QString> name;
        int count;
        std::optional<QString> text;
    } cases[] = {
        {"", QStringLiteral("Anna"), 1, std::nullopt},
        {hfx::notification::kFeedbackPermanentRequest, std::nullopt, 1, std::nullopt},
        {hfx::notification::kFeedbackPermanentRequest, QStringLiteral("Anna"), 1, QStringLiteral("Anna asks for a permanent line.")},
        {hfx::notification::kFeedbackPermanentRequest, std::nullopt, 3, QStringLiteral("Several peers ask for a permanent line.")},
        {hfx::notification::kFeedbackRemovePermanent, QStringLiteral("Ben"), 2, QStringLiteral("Several permanent lines were ended.")},
        {"HFXUnknownKind", QStringLiteral("Anna"), 1, QStringLiteral("HFXUnknownKind")},
    };
    for (const auto& c : cases) {
        HFXAudioFeedbackModel model(c.type, c.name, 0);
        model.messageCount = c.count;
        // Both sides are optionals, so having no text is a different result from an empty one.
        EXPECT_EQ(model.getAudioFeedbackText(), c.text) << c.type.toStdString() << " " << c.count;
    }
}

} // namespace
