// The echo line with the real speech synthesizer on the null output, on the test clock, and the
// manager's echo-line operations over a table of lines.
#include <lines/core/echoline.h>
#include <lines/core/hfxlineme.h>

#include <platform/clock.h>
#include <platform/hfxpreferences.h>
#include <platform/mainqueue.h>
#include <platform/notificationcenter.h>
#include <platform/notificationnames.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <hfxtest/linestatesupport.h>

namespace {

using S = HFXLineState;

// Plays through the null output and keeps what was played.
class CapturingOutput : public hfx::SpeechOutput {
public:
    // The shared pointer is copied into the list before it is moved on to the null output, so the
    // samples stay readable after the line that spoke them is gone.
    void play(std::shared_ptr<const hfx::SpeechPcm> pcm, std::function<void()> finished) override
    {
        played.push_back(pcm);
        inner.play(std::move(pcm), std::move(finished));
    }
    void stop() override { inner.stop(); }

    std::vector<std::shared_ptr<const hfx::SpeechPcm>> played;

private:
    hfx::NullSpeechOutput inner;
};

// Gives the loudest sample as a magnitude, 0 for silence or an empty buffer. Widening to int comes
// before abs because -32768 has no positive counterpart in 16 bits.
double peak(const hfx::SpeechPcm& pcm)
{
    int top = 0;
    for (std::int16_t s : pcm.samples)
        top = std::max(top, std::abs(int(s)));
    return top;
}

// The manager's table of lines, with the echo-line operations installed for the farewell.
class TestManager : public HFXEchoLineManaging {
public:
    // The operations own no lines: they list, insert and erase through these three callbacks, so
    // the table stays the one owner on the manager's side. The callbacks capture this, which ties
    // them to the address of this object.
    TestManager()
        : ops({this,
               [this] {
                   QList<std::shared_ptr<HFXLine>> out;
                   for (const auto& [id, line] : table)
                       out.append(line);
                   return out;
               },
               [this](const QUuid& id, std::shared_ptr<HFXLine> line) { table[id] = std::move(line); },
               [this](const QUuid& id) { table.erase(id); }})
    {
        // Installed for the whole life of the object and taken out in the destructor, so that the
        // line's own farewell can reach deleteEchoLine() and no pointer to a finished manager
        // stays behind.
        install(this);
        for (const QString& name : {hfx::notification::kLineManagerNewLine, hfx::notification::kLineManagerDeleteLine,
                                    hfx::notification::kMenuCloseManagement})
            tokens.push_back(hfx::ObserverToken::observe(name, nullptr,
                                                         [this](const hfx::Notification& n) {
                                                             posted.push_back({n.name, n.object});
                                                         }));
    }
    ~TestManager() override { install(nullptr); }

    void deleteEchoLine() override { ops.deleteEchoLine(); }
    size_t count(const QString& name) const
    {
        return std::count_if(posted.begin(), posted.end(),
                             [&](const auto& p) { return p.first == name; });
    }

    // Declared before the operations that refer to it. The observer tokens come last, so they are
    // destroyed first and no notification is written into a list that is already gone.
    std::map<QUuid, std::shared_ptr<HFXLine>> table;
    HFXLineManagerEchoLine ops;
    std::vector<std::pair<QString, const void*>> posted;
    std::vector<hfx::ObserverToken> tokens;
};

// Creates one echo line per test, already offered and waiting to be accepted. The fixture keeps it
// only through a weak pointer, so the table, timers and callbacks decide how long it lives and the
// tests can see it expire.
class EchoLineTest : public linestatetest::HomeFixture {
protected:
    void SetUp() override
    {
        HomeFixture::SetUp();
        // Pins the texts and the voice, which would otherwise depend on the language of the
        // machine. TearDown lifts the override again.
        EchoLine::setLanguageCodeForTesting(QStringLiteral("en-US"));
        // Starts from "1" so that a later "0" proves that the line itself withdrew the offer.
        HFXPreferences::sharedInstance().setEnableEchoLine(QStringLiteral("1"));
        output = std::make_shared<CapturingOutput>();
        manager.ops.createEchoLine(output);
        line = manager.ops.getEchoLine();
        ASSERT_FALSE(line.expired());
        // Observes this one line's state changes, starting after its creation, so the first state
        // is not in the list. A line created later in a test has another notification object and
        // is not recorded here.
        states = std::make_unique<hfx::ObserverToken>(hfx::ObserverToken::observe(
            hfx::notification::kLineStateChange, echo()->notificationObject(),
            [this](const hfx::Notification&) {
                if (auto l = line.lock())
                    seen.push_back(l->state()->valueState());
            }));
    }
    void TearDown() override
    {
        states.reset();
        EchoLine::setLanguageCodeForTesting(std::nullopt);
        HomeFixture::TearDown();
    }

    // Plays what the line is speaking to its end, a tenth of a second at a time.
    void speakAll()
    {
        // The bound is 3000 steps of 0.1 s, 300 s on the test clock. FAIL and ASSERT leave only
        // this helper; the calling test goes on and has to check the step itself.
        for (int i = 0; i < 3000; ++i) {
            {
                // The strong reference ends with this inner block. Held across the advance, it
                // would keep the line alive while its own callbacks delete it, and the fixture
                // would be the last owner.
                auto l = line.lock();
                if (!l || !l->synth().isSpeaking())
                    return;
                // Waiting for the rendering before each step keeps the outcome independent of how
                // fast the machine produces the samples.
                ASSERT_TRUE(l->synth().waitForRendering());
            }
            clock.advance(0.1);
        }
        FAIL() << "speech did not end";
    }
    // Plays until the line shows incoming speech (the first word).
    void untilFirstWord()
    {
        // Steps of 0.05 s, at most 15 s in all, are fine enough to stop while the first utterance
        // is still running, which the interruption tests rely on.
        for (int i = 0; i < 300 && echo()->state()->valueState() != S::ReceivingPushToTalk; ++i) {
            ASSERT_TRUE(echo()->synth().waitForRendering());
            clock.advance(0.05);
        }
        ASSERT_EQ(echo()->state()->valueState(), S::ReceivingPushToTalk);
    }
    // Null once the line is deleted, so step(), now() and direct calls are valid only while
    // something else still holds the line.
    std::shared_ptr<EchoLine> echo() { return line.lock(); }
    int step() { return static_cast<int>(echo()->echoState()); }
    S now() { return echo()->state()->valueState(); }

    // Declared first and so destroyed last of these members: the manager and its lines go while
    // the test clock still exists.
    hfx::TestClock clock;
    TestManager manager;
    std::shared_ptr<CapturingOutput> output;
    std::weak_ptr<EchoLine> line;
    std::unique_ptr<hfx::ObserverToken> states;
    std::vector<S> seen;
};

// Walks the whole tutorial: 5 is the greeting, 6 the wait for push-to-talk, 9 the praise, 11 the
// permanent hint, 12 the wait for a request, 13 the confirmation, 14 the wait for its end and 15
// the farewell. The end of speech, a timer or a user action moves it from one to the next.
TEST_F(EchoLineTest, TutorialRunsToItsEndAndTheLineDeletesItself)
{
    HFXLineMe::globalMe().setDisplayName(QStringLiteral("Robin"));
    EXPECT_EQ(now(), S::ReceivedAuthorizationRequest);
    EXPECT_EQ(echo()->displayName(), QStringLiteral("Tessaly"));
    EXPECT_EQ(echo()->roleName(), QStringLiteral("HARPFOX Tutorial"));
    EXPECT_TRUE(echo()->isPermanentCapable());
    EXPECT_TRUE(echo()->avatar());
    EXPECT_EQ(manager.count(hfx::notification::kLineManagerNewLine), 1u);

    echo()->acceptAuth();
    EXPECT_EQ(now(), S::Standby);
    clock.advance(1.0);
    EXPECT_EQ(step(), 5);
    // One of the two posts belongs to the greeting, as the deletion test below shows by counting
    // across it; the other came before the greeting was due.
    EXPECT_EQ(manager.count(hfx::notification::kMenuCloseManagement), 2u);
    untilFirstWord();
    speakAll();
    EXPECT_EQ(step(), 6);
    EXPECT_EQ(now(), S::Standby);

    echo()->startPushToTalk();
    EXPECT_EQ(now(), S::SendingPushToTalk);
    // Releasing the button moves the step at once, but the answer waits a second: 7 is a pause
    // here and nothing is spoken until 9.
    echo()->endPushToTalk();
    EXPECT_EQ(now(), S::Standby);
    EXPECT_EQ(step(), 7);
    clock.advance(1.0);
    EXPECT_EQ(step(), 9);
    speakAll();
    EXPECT_EQ(step(), 10);
    // Step 10 is a pause of half a second between the praise and the permanent hint.
    clock.advance(0.5);
    EXPECT_EQ(step(), 11);
    EXPECT_TRUE(echo()->didSayPermanentInfo());
    speakAll();
    EXPECT_EQ(step(), 12);

    // The request stays pending for a second, as if a person had to answer. The change to
    // Permanent arrives together with the spoken confirmation.
    echo()->requestOrDenyPermanentWithListenOnly(false);
    EXPECT_EQ(now(), S::RequestingPermanent);
    clock.advance(1.0);
    EXPECT_EQ(step(), 13);
    EXPECT_EQ(now(), S::Permanent);
    speakAll();
    EXPECT_EQ(step(), 14);
    EXPECT_EQ(now(), S::Permanent);

    echo()->acceptOrCancelPermanentRequest();
    EXPECT_EQ(now(), S::Standby);
    clock.advance(0.5);
    EXPECT_EQ(step(), 15);
    // Starting the farewell does not yet withdraw the offer. The preference turns to "0" only when
    // the speech has ended, along with the deletion of the line.
    EXPECT_EQ(HFXPreferences::sharedInstance().enableEchoLine(), QStringLiteral("1"));
    speakAll();

    EXPECT_TRUE(manager.table.empty());
    EXPECT_EQ(manager.count(hfx::notification::kLineManagerDeleteLine), 1u);
    EXPECT_EQ(HFXPreferences::sharedInstance().enableEchoLine(), QStringLiteral("0"));
    clock.advance(0.1);
    EXPECT_TRUE(line.expired()) << "the last reference goes once the callback has returned";
    // The observer records a state only if it can lock the line, so this last change was posted
    // before the final reference went.
    EXPECT_EQ(seen.back(), S::Available);
    EXPECT_NE(std::find(seen.begin(), seen.end(), S::ReceivingPushToTalk), seen.end());
    // One utterance each for steps 5, 9, 11, 13 and 15. The peak check below tells real speech
    // from silent buffers.
    EXPECT_EQ(output->played.size(), 5u);
    for (const auto& pcm : output->played)
        EXPECT_GT(peak(*pcm), 1000);
}

// Step 8 (the push-to-talk hint has been said): a double tap says the hint again; a push-to-talk
// is praised.
TEST_F(EchoLineTest, AtStepEightADoubleTapRepeatsTheHintAndPushToTalkIsPraised)
{
    struct Case {
        const char* what;
        bool doubleTap;
    } cases[] = {{"double tap", true}, {"push-to-talk", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the first round the line from SetUp is still in the table and is kept; in the second
        // round this call makes a new one, because the first was deleted at the end of the loop.
        manager.ops.createEchoLine(output);
        line = manager.ops.getEchoLine();
        echo()->acceptAuth();
        clock.advance(1.0);
        speakAll();
        ASSERT_EQ(step(), 6);
        // A double tap while the tutorial waits for push-to-talk does not request permanent: it
        // brings the spoken hint at step 7, and the end of that speech leads to 8.
        echo()->requestOrDenyPermanentWithListenOnly(false);
        ASSERT_EQ(step(), 7);
        speakAll();
        ASSERT_EQ(step(), 8);
        const size_t said = output->played.size();
        if (c.doubleTap) {
            echo()->requestOrDenyPermanentWithListenOnly(false);
            EXPECT_EQ(step(), 7);
            EXPECT_EQ(now(), S::Standby);
            speakAll();
            EXPECT_EQ(step(), 8);
        } else {
            echo()->startPushToTalk();
            echo()->endPushToTalk();
            // Step 7 serves two situations: the hint being spoken after a double tap, and the
            // silent second before the praise. The count below confirms that only one utterance
            // was added in either case.
            EXPECT_EQ(step(), 7);
            clock.advance(1.0);
            EXPECT_EQ(step(), 9) << "the praise";
            speakAll();
            EXPECT_EQ(step(), 10);
        }
        EXPECT_EQ(output->played.size(), said + 1);
        echo()->removeAuth();
        manager.ops.deleteEchoLine();
        // Lets timers of the deleted line run out, such as the half second of step 10, before the
        // next case starts.
        clock.advance(1.0);
    }
}

// Pressing the button over the greeting only overlaps the two directions. The release returns to
// receiving, and the step changes from 5 to 6 when the speech ends, not on the release.
TEST_F(EchoLineTest, PushToTalkDuringSpeechDoesNotMoveTheTutorial)
{
    echo()->acceptAuth();
    clock.advance(1.0);
    untilFirstWord();
    echo()->startPushToTalk();
    EXPECT_EQ(now(), S::SimultaneousPushToTalk);
    echo()->endPushToTalk();
    EXPECT_EQ(now(), S::ReceivingPushToTalk);
    EXPECT_EQ(step(), 5);
    speakAll();
    EXPECT_EQ(step(), 6);
    EXPECT_EQ(now(), S::Standby);
}

TEST_F(EchoLineTest, ReleasingAtStepTwelveOrFourteenBringsThePermanentHintAgain)
{
    for (bool permanent : {false, true}) {
        SCOPED_TRACE(permanent ? "Permanent at step 14" : "Standby at step 12");
        echo()->requestAuth();
        // Jumps past the greeting that requestAuth() has just scheduled. When that timer comes due
        // it finds a later step and stays silent.
        echo()->setEchoState(permanent ? EchoLineState::Step14 : EchoLineState::Step12);
        if (permanent) {
            // Two changes are needed because the state rules do not allow Standby to Permanent
            // directly; RequestingPermanent lies between them.
            echo()->state()->setValue(S::RequestingPermanent, *echo());
            echo()->state()->setValue(S::Permanent, *echo());
            ASSERT_EQ(now(), S::Permanent);
        }
        clock.advance(1.0); // the greeting is past due: nothing is said
        EXPECT_FALSE(echo()->synth().isSpeaking());
        echo()->endPushToTalk();
        EXPECT_EQ(now(), S::Standby);
        clock.advance(1.0);
        EXPECT_EQ(step(), 11);
        speakAll();
        EXPECT_EQ(step(), 12);
    }
}

TEST_F(EchoLineTest, DenyAndRemoveStopTheSpeechAndTheOffer)
{
    for (bool deny : {true, false}) {
        SCOPED_TRACE(deny ? "deny" : "remove");
        // The previous round has switched the preference off, so it is set again to make the
        // second check mean something.
        HFXPreferences::sharedInstance().setEnableEchoLine(QStringLiteral("1"));
        echo()->requestAuth();
        clock.advance(1.0);
        untilFirstWord();
        // Both calls come in the middle of a word, while the line shows incoming speech, and both
        // must go straight to Available and step 0.
        deny ? echo()->denyAuth() : echo()->removeAuth();
        EXPECT_EQ(now(), S::Available);
        EXPECT_EQ(step(), 0);
        EXPECT_FALSE(echo()->synth().isSpeaking());
        EXPECT_EQ(HFXPreferences::sharedInstance().enableEchoLine(), QStringLiteral("0"));
        clock.advance(30);
        EXPECT_EQ(step(), 0) << "a stopped utterance moves nothing";
    }
    // Asking again greets again.
    echo()->requestAuth();
    EXPECT_EQ(now(), S::Standby);
    clock.advance(1.0);
    EXPECT_EQ(step(), 5);
}

TEST_F(EchoLineTest, TapAfterListenOnlyRequestReturnsToStandbyAndTheConfirmationStillComes)
{
    echo()->requestAuth();
    echo()->setEchoState(EchoLineState::Step12);
    clock.advance(1.0);
    echo()->requestOrDenyPermanentWithListenOnly(true);
    EXPECT_EQ(now(), S::RequestingPermanentListenOnly);
    // Cancelling changes the state but not the timer started by the request, so step 13 still
    // follows a second later.
    echo()->acceptOrCancelPermanentRequest();
    EXPECT_EQ(now(), S::Standby);
    clock.advance(1.0);
    EXPECT_EQ(step(), 13);
    speakAll();
    EXPECT_EQ(step(), 14);

    // Before the permanent hint a double tap repeats the push-to-talk hint, or is ignored.
    echo()->setEchoState(EchoLineState::Step3);
    echo()->requestOrDenyPermanentWithListenOnly(false);
    EXPECT_EQ(step(), 7);
    EXPECT_TRUE(echo()->synth().isSpeaking());
    speakAll();
    echo()->setEchoState(EchoLineState::Step10);
    const S before = now();
    echo()->requestOrDenyPermanentWithListenOnly(false);
    EXPECT_EQ(step(), 10);
    EXPECT_EQ(now(), before);
}

// The volume is taken when an utterance is queued: the first keeps its sound although the volume
// drops before it plays. The second is still played, as samples of zero, and the null text adds no
// utterance, which leaves two.
TEST_F(EchoLineTest, VolumeZeroSilencesTheFollowingUtterancesOnly)
{
    echo()->say(QStringLiteral("first"));
    echo()->setVolume(0);
    echo()->say(QStringLiteral("second"));
    echo()->say(QString());
    speakAll();
    ASSERT_EQ(output->played.size(), 2u);
    EXPECT_GT(peak(*output->played[0]), 1000);
    EXPECT_EQ(peak(*output->played[1]), 0);
}

// A second create finds the existing line and posts nothing, and a second delete finds none and
// posts nothing, so each notification is counted once.
TEST_F(EchoLineTest, ManagerHoldsOneEchoLineUnderItsFirstId)
{
    const QUuid id = *echo()->deviceId();
    echo()->setDeviceId(QUuid::createUuid());
    EXPECT_EQ(echo()->deviceId(), id);
    manager.ops.createEchoLine();
    EXPECT_EQ(manager.table.size(), 1u);
    EXPECT_EQ(manager.count(hfx::notification::kLineManagerNewLine), 1u);
    EXPECT_EQ(manager.table.count(id), 1u);

    manager.ops.deleteEchoLine();
    EXPECT_TRUE(manager.table.empty());
    manager.ops.deleteEchoLine();
    EXPECT_EQ(manager.count(hfx::notification::kLineManagerDeleteLine), 1u);
}

TEST_F(EchoLineTest, PendingTimersAndSpeechOutliveTheDeletion)
{
    echo()->acceptAuth(); // greeting due in a second
    manager.ops.deleteEchoLine();
    EXPECT_FALSE(line.expired()) << "the timer holds the line";
    const size_t closes = manager.count(hfx::notification::kMenuCloseManagement);
    clock.advance(1.0);
    EXPECT_EQ(manager.count(hfx::notification::kMenuCloseManagement), closes + 1) << "the greeting was still due";
    EXPECT_TRUE(line.expired()) << "the timer let go of it; its speech went with it";
    clock.advance(30);

    // A line dropped while it speaks: no callback reaches it.
    manager.ops.createEchoLine(output);
    std::weak_ptr<EchoLine> second = manager.ops.getEchoLine();
    second.lock()->say(QStringLiteral("a few words to be cut short"));
    ASSERT_TRUE(second.lock()->synth().waitForRendering());
    // Clears the table directly, without the operations. No timer is pending here, so the table
    // held the last reference and the line expires at once, in mid-utterance; the advance
    // afterwards would run a callback left behind.
    manager.table.clear();
    EXPECT_TRUE(second.expired());
    clock.advance(10);
}

TEST(EchoLineTexts, LanguageCodePicksTextsAndVoice)
{
    struct Case {
        const char* code;
        const char* voice;
        const char* hello;
    };
    // German of either region gets the German voice and texts; British English and French both
    // fall back to US English.
    for (const Case& c : {Case{"de-AT", "de-DE", "Hallo "}, Case{"de-DE", "de-DE", "Hallo "},
                          Case{"en-GB", "en-US", "Hello "}, Case{"fr-FR", "en-US", "Hello "}}) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(EchoLineTexts::voiceForLanguage(code), QLatin1String(c.voice));
        EXPECT_EQ(EchoLineTexts::forLanguage(code).greetingHello, QLatin1String(c.hello));
    }
    // Values just outside the steps, on either side, give no state instead of being cast to one.
    EXPECT_FALSE(echoLineStateFromRaw(16));
    EXPECT_FALSE(echoLineStateFromRaw(-1));
}

} // namespace
