// The talk screen against a real peer: this process is the app (line manager, discovery, voice
// on the null audio device sending a 1 kHz tone) in one network namespace, hfxpeer runs in
// another. Holding the peer's cell makes the peer hear the tone; releasing it stops the voice.
// Needs root for the namespaces; skipped otherwise.
#include <ui/talk/linecollectionviewcell.h>
#include <ui/talk/linecollectionviewcontroller.h>
#include <ui/talk/linemanagertalksource.h>
#include <ui/controls/texts.h>

#include <voice/HFXAudioController.h>
#include <lines/manager/hfxlinemanager.h>
#include <lines/core/hfxlineme.h>
#include <network/hfxreva.h>
#include <platform/audio/nullbackend.h>

#include <hfxtest/netns.h>

#include <hfxtest/peerprocess.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using hfx::test::spinEvents;

namespace {

constexpr int kWait = 60000; // generous: loaded machine, sanitizer builds

// All three conditions must hold: packets have arrived, the measured frequency lies within 30 Hz
// of the wanted one (970 to 1030 for 1000), and the signal is louder than near silence. A missing
// key reads as 0, so an empty reading counts as not hearing the tone.
bool hearsTone(const QJsonObject& s, double hz)
{
    return s.value("packets").toDouble() > 0 && std::abs(s.value("hz").toDouble() - hz) <= 30 && s.value("rms").toDouble() > 0.01;
}

// Sends the event straight to the indicator's wrapper, past any window system, at the centre of
// the state image. As Qt reports it, the button that changed is the left one in both cases, while
// the set of buttons still held is empty on a release.
void mouse(LineCollectionViewCell* cell, QEvent::Type type)
{
    QWidget* target = cell->viewStateIndicatorWrapper();
    const QPointF at = cell->imgStateIndicator()->geometry().center();
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(TalkPeerTest, HoldingTheCellSendsTheToneToThePeerAndReleasingStopsIt)
{
    if (!hfx::test::isRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    hfx::test::CNetnsLab lab(QStringLiteral("tk"), 2, QStringLiteral("10.231.71"));
    ASSERT_TRUE(lab.ok()) << lab.error().toStdString();
    // The usage tracker may still write when the program ends.
    static QTemporaryDir appHome;
    QTemporaryDir peerHome;
    // Set before the line manager and the app's own identity are first used below, so that they
    // find the temporary home and not the user's.
    qputenv("HARPFOX_HOME", appHome.path().toUtf8());

    // The app enters its namespace before discovery starts, because on Linux a socket belongs to
    // the namespace its thread was in when it was created.
    hfx::test::CNetnsEnter inside(lab.peer(0));
    ASSERT_TRUE(inside.ok());
    // Installed before the manager is first asked for. The tone's 1000 Hz is the frequency that
    // hearsTone looks for at the peer's end.
    HFXAudioControllerFactory::setBackendMaker([]() -> std::unique_ptr<hfx::audio::AudioBackend> {
        auto backend = std::make_unique<hfx::audio::NullBackend>(hfx::audio::NullBackend::Pace::RealTime);
        backend->setSource(hfx::audio::NullBackend::toneSource(1000, 44100.0, 0.3));
        return backend;
    });
    HFXLineMe::globalMe().setDisplayName(QStringLiteral("App"));
    HFXLineManager& manager = HFXLineManager::sharedManager();
    auto reva = HFXReva::sharedRevaOnMainQueueWithMyId(*HFXLineMe::globalMe().deviceId());
    ASSERT_TRUE(reva);
    reva->startDiscovery();

    HFXLineManagerTalkSource source(manager);
    auto screen = std::make_unique<LineCollectionViewController>(source);
    screen->show();

    hfx::test::PeerProcess bert(hfx::test::PeerProcess::Options{QStringLiteral(HFXPEER_PROGRAM), lab.peer(1), QStringLiteral("Bert"),
                                          peerHome.path(), 600, false});
    ASSERT_TRUE(bert.start());
    // The peer can only ask for authorization once it has discovered the app, so the command waits
    // for this state.
    ASSERT_TRUE(spinEvents([&] { return bert.lastState("App") == "HFXLineStateAvailable"; }, kWait));
    bert.send("authorize App");
    std::shared_ptr<HFXLine> line;
    // The request crosses the network, so the list is searched again on each round until the
    // peer's line turns up. The shared pointer then keeps that line for the rest of the test.
    ASSERT_TRUE(spinEvents([&] {
        for (const auto& l : manager.requestingLines())
            if (l->displayName() == "Bert")
                line = l;
        return line != nullptr;
    }, kWait));
    line->acceptAuth();
    ASSERT_TRUE(spinEvents([&] { return bert.lastState("App") == "HFXLineStateStandby"; }, kWait));

    LineCollectionViewCell* cell = nullptr;
    // The cell is fetched anew on each round, and it must show this very line, since the press
    // below has to reach the right peer.
    ASSERT_TRUE(spinEvents([&] {
        cell = screen->cellAt(0);
        return cell && cell->observableLine() == line;
    }, kWait));

    mouse(cell, QEvent::MouseButtonPress);
    // Both ends are checked: first the app's own line must be sending, then the peer must have
    // noticed it.
    ASSERT_TRUE(spinEvents([&] { return line->state()->valueState() == HFXLineState::SendingPushToTalk; }, kWait));
    ASSERT_TRUE(spinEvents([&] { return bert.lastState("App") == "HFXLineStateReceivingPushToTalk"; }, kWait));
    QJsonObject heard;
    // The result is dropped on purpose: the last reading stays in heard, so the expectation below
    // can print it when the tone was not recognised.
    spinEvents([&] {
        if (auto s = bert.stats("App"))
            heard = *s;
        return hearsTone(heard, 1000);
    }, kWait);
    EXPECT_TRUE(hearsTone(heard, 1000)) << QJsonDocument(heard).toJson().toStdString();

    mouse(cell, QEvent::MouseButtonRelease);
    ASSERT_TRUE(spinEvents([&] { return bert.lastState("App") == "HFXLineStateStandby"; }, kWait));
    EXPECT_EQ(line->state()->valueState(), HFXLineState::Standby);
    // The packets stop: two readings some time apart agree.
    double before = -1;
    // Compares the packet count of each round with the one before. The start value of -1 matches
    // no count, so the first round cannot settle; counts of 120, 135 and 135 settle in the third.
    const bool settled = spinEvents([&] {
        const auto s = bert.stats("App");
        const double now = s ? s->value("packets").toDouble() : -2;
        const bool same = now == before;
        before = now;
        // The condition is false throughout, so this is a plain pause that spaces the readings
        // while the app's events go on being handled.
        spinEvents([] { return false; }, 500);
        return same;
    }, kWait);
    EXPECT_TRUE(settled);

    // The screen goes before the peer is ended and while its source still exists, so no cell has
    // to react to the peer's disappearance.
    screen.reset();
    bert.kill();
}

} // namespace
