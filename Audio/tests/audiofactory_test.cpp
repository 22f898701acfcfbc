// The app's audio controller and its factory: record flag, notifications, ducking, clean-up.
#include <gtest/gtest.h>
#include <platform/notificationnames.h>

#include <QStringList>

#include <hfxtest/bridgetest.h>

using bridgetest::CBridgeTest;
using hfx::audio::NullBackend;

namespace {

// Records the names of audio notifications in the order they are posted, so a test can compare the
// whole list, repeats included.
class AudioFactory : public CBridgeTest {
protected:
    void SetUp() override
    {
        CBridgeTest::SetUp();
        // Must be set before a test asks the factory for a controller, since the backend is needed
        // when one is made.
        HFXAudioControllerFactory::setBackendMaker([] { return std::make_unique<NullBackend>(NullBackend::Pace::Stepped); });
        m_token = hfx::ObserverToken(hfx::NotificationCenter::defaultCenter().addObserver(
            QString(), nullptr, [this](const hfx::Notification& n) {
                // Other notifications are left out, or they would break the exact comparisons of
                // the list.
                if (n.name.startsWith(hfx::notification::kAudioPrefix))
                    posted << n.name;
            }));
    }
    QStringList posted;
    // Declared after posted and so destroyed before it, as the callback writes to that list.
    hfx::ObserverToken m_token;
};

} // namespace

TEST_F(AudioFactory, RecordFlagIsPostedOnEveryCallAndHeldByLaterControllers)
{
    EXPECT_TRUE(HFXAudioControllerFactory::getGlobalRecordState()) << "no controller yet: the stored flag";
    HFXAudioControllerFactory::setGlobalRecordState(false);
    HFXAudioControllerFactory::setGlobalRecordState(false);
    // Two equal calls give two posts: an unchanged flag is not filtered out.
    EXPECT_EQ(posted, QStringList({hfx::notification::kAudioStopRecord, hfx::notification::kAudioStopRecord}));
    EXPECT_FALSE(HFXAudioControllerFactory::getGlobalRecordState()) << "no controller yet: the stored flag";

    // Muted before the controller existed: the new controller starts muted.
    auto wifi = HFXAudioControllerFactory::audioControllerForWifi();
    ASSERT_TRUE(wifi);
    EXPECT_TRUE(wifi->running());
    EXPECT_FALSE(wifi->record());
    EXPECT_FALSE(HFXAudioControllerFactory::getGlobalRecordState());
    // A second request hands out the existing controller instead of making another.
    EXPECT_EQ(HFXAudioControllerFactory::audioControllerForWifi(), wifi);

    posted.clear();
    HFXAudioControllerFactory::setGlobalRecordState(true);
    EXPECT_TRUE(wifi->record());
    EXPECT_TRUE(HFXAudioControllerFactory::getGlobalRecordState());
    EXPECT_EQ(posted, QStringList({hfx::notification::kAudioStartRecord}));

    // With both controllers the state is on only when both record.
    auto second = HFXAudioControllerFactory::secondAudioController();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->audioDescription(), (hfx::audio::StreamFormat {44100, 1, false}));
    EXPECT_TRUE(HFXAudioControllerFactory::getGlobalRecordState());
    second->setRecord(false);
    // The first controller still records here, so one muted controller is enough to turn the
    // global state off.
    EXPECT_FALSE(HFXAudioControllerFactory::getGlobalRecordState());
}

TEST_F(AudioFactory, WifiControllerIsConfiguredForVoice)
{
    auto wifi = HFXAudioControllerFactory::audioControllerForWifi();
    EXPECT_EQ(wifi->audioDescription(), hfx::audio::interleavedStereo16(44100));
    EXPECT_TRUE(wifi->inputEnabled());
    EXPECT_TRUE(wifi->voiceProcessingEnabled());
    EXPECT_FALSE(wifi->allowMixingWithOtherApps);
    EXPECT_TRUE(wifi->enableBluetoothInput);
    EXPECT_TRUE(wifi->useMeasurementMode);
    // 512 frames at 44100 Hz, about 11.6 ms.
    EXPECT_DOUBLE_EQ(wifi->preferredBufferDuration, 512.0 / 44100.0);
    EXPECT_FLOAT_EQ(wifi->inputGain(), 1.0f);
    EXPECT_FLOAT_EQ(wifi->duckVolume(), 0.3f);
}

TEST_F(AudioFactory, CleanupDropsTheControllerAndTheNextRequestMakesANewOne)
{
    std::vector<HFXAudioController*> seen;
    const int token = HFXAudioControllerFactory::addWifiControllerObserver(
        [&](const std::shared_ptr<HFXAudioController>& c) { seen.push_back(c.get()); });
    // Held weakly so that the test does not keep the controller alive: expired() below then shows
    // that cleanup let go of the last reference.
    std::weak_ptr<HFXAudioController> first = HFXAudioControllerFactory::audioControllerForWifi();
    HFXAudioControllerFactory::setGlobalRecordState(false);
    HFXAudioControllerFactory::cleanup();
    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(HFXAudioControllerFactory::currentWifiController());
    HFXAudioControllerFactory::cleanup(); // nothing to do

    auto next = HFXAudioControllerFactory::audioControllerForWifi();
    EXPECT_TRUE(next->running());
    EXPECT_FALSE(next->record()) << "the user's mute outlives going offline";
    // The three calls are the first controller, null from the cleanup and the new controller. The
    // second cleanup found no controller and told the observer nothing.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], nullptr);
    EXPECT_EQ(seen[2], next.get());
    // The callback refers to the local vector, so it has to go before the test returns.
    HFXAudioControllerFactory::removeWifiControllerObserver(token);
}

// Ducking sets the volume to 0.3 outright; scaling 0.8 by it would give 0.24. It does not nest
// either: a second duck neither needs a second unduck nor overwrites the remembered 0.8 with the
// ducked 0.3.
TEST_F(AudioFactory, DuckingFollowsTheSpokenFeedback)
{
    struct SCase {
        const char* name;
        std::vector<const char*> posts;
        float expected;
    } cases[] = {
        {"duck", {"willSpeak"}, 0.3f},
        {"duck, unduck", {"willSpeak", "finishedUtterance"}, 0.8f},
        {"unduck before any duck", {"finishedUtterance"}, 0.8f},
        {"two ducks, one unduck", {"willSpeak", "willSpeak", "finishedUtterance"}, 0.8f},
        {"duck again after unduck", {"willSpeak", "finishedUtterance", "willSpeak"}, 0.3f},
    };
    for (const auto& c : cases) {
        // A new controller for each case, so no ducked state carries over from the case before. It
        // is built without the factory and therefore gets its backend here.
        auto controller = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(), true, true,
                                                               std::make_unique<NullBackend>(NullBackend::Pace::Stepped));
        // Set before the posts, as this is the volume an unduck has to bring back. It differs from
        // the duck volume, so the two outcomes can't be confused.
        controller->setMasterOutputVolume(0.8f);
        for (const char* p : c.posts)
            hfx::NotificationCenter::defaultCenter().post(hfx::notification::kFeedbackPrefix + p);
        EXPECT_FLOAT_EQ(controller->masterOutputVolume(), c.expected) << c.name;
    }
}
