// The record button and the statistics view, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <platform/clock.h>
#include <platform/notificationnames.h>

#include <voice/statview/HFXAceStatView.h>
#include <voice/widgets/HFXRecordButton.h>
#include <hfxtest/bridgetest.h>

using bridgetest::CBridgeTest;
using hfx::audio::NullBackend;

namespace {

// Fixture for the button tests. The button leaves each change of look to the main queue, so a test
// switches the flag or sends a click, calls settle(), and then checks the look; a check made
// before settle() sees the previous one.
class RecordButton : public CBridgeTest {
protected:
    void SetUp() override
    {
        CBridgeTest::SetUp();
        // Set before a test body can ask the factory for a controller, so the maker is in place by
        // the time one is created.
        HFXAudioControllerFactory::setBackendMaker([] { return std::make_unique<NullBackend>(NullBackend::Pace::Stepped); });
    }
    hfx::TestClock clock;
    // Advancing the test clock runs the look changes queued so far.
    void settle() { clock.advance(0.01); }
    // Shown at its size, its look set.
    void showButton(HFXRecordButton& b)
    {
        b.resize(240, 44);
        b.show();
        settle();
    }
};

// Title, colour, icon and recognizer are checked together, since a look is right only when all
// four fit the same state; `what` names the step that failed.
void expectLook(const HFXRecordButton& b, bool onAir, const char* what)
{
    EXPECT_EQ(b.text(), onAir ? "DOUBLE TAP TO MUTE" : "TAP TO UNMUTE MIC") << what;
    EXPECT_EQ(b.backgroundColor(), onAir ? QColor(83, 215, 105) : QColor(243, 111, 0)) << what;
    EXPECT_EQ(b.micImageName(), onAir ? "MicOnAir" : "MicOffAir") << what;
    EXPECT_EQ(b.recognizer(), onAir ? HFXRecordButton::Recognizer::DoubleTap : HFXRecordButton::Recognizer::SingleTap)
        << what;
}

} // namespace

TEST_F(RecordButton, ShowsTheFlagWhenLoaded)
{
    {
        // The constructor only queues the look, so even a new button needs settle(). The inner
        // scope destroys this button before the flag changes, so the next one must learn the new
        // value by reading it when built.
        HFXRecordButton b;
        settle();
        expectLook(b, true, "no controller: the stored flag, on");
    }
    HFXAudioControllerFactory::setGlobalRecordState(false);
    {
        HFXRecordButton b;
        settle();
        expectLook(b, false, "no controller: the stored flag, off");
    }
    HFXAudioControllerFactory::setGlobalRecordState(true);
    HFXAudioControllerFactory::audioControllerForWifi();
    HFXRecordButton b;
    EXPECT_EQ(b.micView()->objectName(), "mic");
    settle();
    expectLook(b, true, "controller recording");
}

// The microphone is drawn: a live one on air, a struck-out one off air, at the right end.
TEST_F(RecordButton, DrawsItsMicrophone)
{
    HFXRecordButton b;
    showButton(b);
    // Counts nearly opaque, nearly white pixels, so a transparent ground and faint smoothed edges
    // add nothing.
    auto whitePixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 200 && qGray(image.pixel(x, y)) > 200;
        return n;
    };
    const QImage onAir = b.micView()->pixmap().toImage();
    HFXAudioControllerFactory::setGlobalRecordState(false);
    settle();
    const QImage offAir = b.micView()->pixmap().toImage();
    EXPECT_GT(whitePixels(onAir), 40);
    EXPECT_GT(whitePixels(offAir), whitePixels(onAir)) << "the stroke across it";
    // With a 24 px wide label on the 240 px button, x is 240 - 24 - 10 = 206 and right() is 229,
    // within the bounds 120 and 239.
    EXPECT_GE(b.micView()->x(), b.width() / 2);
    EXPECT_LE(b.micView()->geometry().right(), b.width() - 1);
}

// Before any peer, no controller exists: the taps switch the stored flag, which the controller
// made later keeps.
TEST_F(RecordButton, TapsWorkBeforeAnyControllerExists)
{
    HFXRecordButton b;
    showButton(b);
    expectLook(b, true, "start");
    QTest::mouseDClick(&b, Qt::LeftButton);
    settle();
    expectLook(b, false, "muted by the double tap");
    // Switching the flag must not create a controller. The call on the next line does, and the new
    // one has to start muted, from the stored flag.
    EXPECT_FALSE(HFXAudioControllerFactory::currentWifiController());
    EXPECT_FALSE(HFXAudioControllerFactory::audioControllerForWifi()->record());
    QTest::mouseClick(&b, Qt::LeftButton);
    settle();
    expectLook(b, true, "unmuted by the tap");
    EXPECT_TRUE(HFXAudioControllerFactory::currentWifiController()->record());
}

TEST_F(RecordButton, TapsToggleTheFlagAndTheLookFollows)
{
    auto wifi = HFXAudioControllerFactory::audioControllerForWifi();
    HFXRecordButton b;
    showButton(b);
    expectLook(b, true, "start");

    // On air the recognizer is DoubleTap, so mouseReleaseEvent does not call singleFingerTap() for
    // this release.
    QTest::mouseClick(&b, Qt::LeftButton);
    settle();
    EXPECT_TRUE(wifi->record()) << "a single tap on air does nothing";

    QTest::mouseDClick(&b, Qt::LeftButton);
    // The flag switches inside the event handler, so it is checked before settle(), while the new
    // look still waits in the queue.
    EXPECT_FALSE(wifi->record());
    expectLook(b, true, "the look changes through the main queue, not at once");
    settle();
    expectLook(b, false, "after the double tap");

    QTest::mouseClick(&b, Qt::LeftButton);
    settle();
    EXPECT_TRUE(wifi->record());
    expectLook(b, true, "after the tap");

    // The look may change between the double click and its release (the event loop runs the main
    // queue): that release must not count as a tap that unmutes again.
    QTest::mousePress(&b, Qt::LeftButton);
    QTest::mouseRelease(&b, Qt::LeftButton);
    // Sent by hand so that settle() can run between the double click and its release. By then the
    // recognizer is SingleTap, and only m_inDoubleClick keeps the release from unmuting.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), b.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &dbl);
    settle();
    QTest::mouseRelease(&b, Qt::LeftButton);
    settle();
    EXPECT_FALSE(wifi->record());
    expectLook(b, false, "after a double click whose release came late");
    QTest::mouseClick(&b, Qt::LeftButton);
    settle();
    expectLook(b, true, "a later tap unmutes");

    // Switched elsewhere; a repeated start replaces the recognizer by an equal one.
    HFXAudioControllerFactory::setGlobalRecordState(false);
    settle();
    expectLook(b, false, "switched off elsewhere");
    HFXAudioControllerFactory::setGlobalRecordState(true);
    settle();
    // Read after settle(), when no earlier look is pending. The next start finds the flag already
    // on, yet it is still announced and applied, so the count grows by exactly one.
    const int generation = b.recognizerGeneration();
    HFXAudioControllerFactory::setGlobalRecordState(true);
    settle();
    expectLook(b, true, "repeated start");
    EXPECT_EQ(b.recognizerGeneration(), generation + 1);
}

TEST(AceStatView, ShowsStatisticsOfStatsNotificationsOnly)
{
    hfx::TestClock clock;
    HFXAceStatView view;
    EXPECT_TRUE(view.isReadOnly());
    // 63999 shows that the bitrate is cut to whole kilobits, not rounded: it gives 63kbps below,
    // the sender's 64000 gives 64kbps.
    const QVariantMap receiver {{"codec", "AAC-ELD"}, {"bitrate", 63999u}, {"framesize", 512u},
                                {"networkJitter", 3u}, {"audioJitter", 4u}, {"bufferedTime", 40u},
                                {"allowedBufferedTime", 80u}, {"rtpReceived", 100u}, {"decodedFrames", 90u},
                                {"concealedFrames", 5u}, {"lostFrames", 1u}, {"streamSSRC", 77u}};
    const QVariantMap sender {{"codec", "AAC-ELD 1ch 44100Hz 64kb/s"}, {"bitrate", 64000u}, {"rtpSent", 12u},
                              {"streamSSRC", 9u}};
    const QVariantMap info {{"receiver", receiver}, {"sender", sender}};
    auto& center = hfx::NotificationCenter::defaultCenter();

    // Three near misses of the accepted name, then the name itself. It comes last so that its text
    // is still in the view after the loop.
    struct SCase {
        QString name;
        bool shown;
    } cases[] = {{hfx::notification::kPrefix + "voice.statsx", false}, {"other.voice.stats", false},
                 {hfx::notification::kPrefix + "stats.more", false}, {hfx::notification::kPrefix + "voice.stats", true}};
    for (const auto& c : cases) {
        view.clear();
        center.post(c.name, nullptr, info);
        clock.advance(0.01);
        EXPECT_EQ(!view.toPlainText().isEmpty(), c.shown) << c.name.toStdString();
    }
    EXPECT_EQ(view.toPlainText(), "Receiver: AAC-ELD @ 63kbps @ Framesize: 512\n"
                                  "Network/Audio Jitter: 3ms/4ms\n"
                                  "Buffered Time: 40ms (max: 80ms)\n"
                                  "Received Packets: 100\n"
                                  "Frames: Decoded(90) Concealed(5) Lost(1)\n"
                                  "SSRC: 77\n\n"
                                  "Sender: AAC-ELD 1ch 44100Hz 64kb/s @ 64kbps\n"
                                  "Sent Packets: 12\n"
                                  "SSRC: 9");
    // With an empty map the lines still appear: codec, packet count and SSRC print as (null), the
    // bitrate as 0.
    EXPECT_EQ(HFXAceStatView::prettySenderInfo({}), "(null) @ 0kbps\nSent Packets: (null)\nSSRC: (null)");
}
