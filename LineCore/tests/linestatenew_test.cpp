/*
 * Tests how a line's state object accepts or refuses changes, tells observers about them, and
 * saves, holds and restores a state for its device. States are written as integer tags, and a
 * table of allowed paths brings a new object to the tag a test needs. Saves run on a queue, so a
 * test drains that queue before it plants its own records or reads the stored list; otherwise a
 * late save could change what it sees. Restoring goes the other way: a record is planted, the
 * object loads it, and the saved name becomes its resurrection value, separate from its current
 * value.
 */
#include <lines/core/hfxlinestatenew.h>
#include <lines/core/hfxlinestatepersistent.h>
#include <lines/core/hfxlinestateui.h>

#include <platform/clock.h>
#include <platform/hfxsystemlog.h>
#include <platform/notificationnames.h>
#include <platform/paths.h>
#include <platform/serialqueue.h>
#include <tracker/usertracker.h>

#include <hfxtest/jsonlines.h>

#include <QDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <hfxtest/linestatesupport.h>
#include <hfxtest/qtlogcapture.h>
#include <hfxtest/qtprint.h>

namespace {

using S = HFXLineState;
using linestatetest::kPeerAddress;
using linestatetest::record;
using linestatetest::StateChangeRecorder;
using linestatetest::TestLine;

// The cast checks nothing, so a tag with no enumerator gives a meaningless state. Tag 17 is
// NoState, the resurrection value of an object with nothing to bring back.
S st(int tag) { return static_cast<S>(tag); }
QString nm(int tag) { return hfxLineStateName(st(tag)); }

// A path of allowed changes from a new object to each state that setValue can reach.
const std::map<int, std::vector<int>> kPaths = {
    {0, {0}},          {1, {0, 1}},       {2, {0, 2}},       {4, {0, 1, 4}},        {5, {0, 1, 5}},
    {6, {0, 1, 5, 6}}, {7, {0, 1, 5, 7}}, {8, {0, 1, 5, 6, 8}}, {9, {0, 1, 5, 9}},   {10, {0, 1, 5, 10}},
    {11, {0, 1, 5, 9, 11}}, {12, {0, 1, 5, 12}}, {13, {0, 1, 5, 13}}, {14, {0, 1, 5, 9, 14}},
    {15, {0, 1, 5, 12, 15}},
};

// Static helpers shared by the tests. They take the line as an argument because the state object
// is handed its line with each call, and one line may serve several state objects in turn.
class LineStateNewTest : public linestatetest::HomeFixture {
protected:
    // Returns void because ASSERT_TRUE needs that. A refused step ends this function and marks the
    // test failed, but the caller goes on with the line in whatever state it had reached.
    static void walk(HFXLineStateNew& state, TestLine& line, const std::vector<int>& path)
    {
        for (int tag : path)
            ASSERT_TRUE(state.setValue(st(tag), line)) << "to " << nm(tag).toStdString();
    }
    static std::shared_ptr<HFXLineStateNew> reach(TestLine& line, int tag)
    {
        // Tag 11, for instance, walks 0, 1, 5, 9, 11. A tag without a path, such as 3, makes at()
        // throw. The drain at the end finishes the saves of the walk, so a record the test plants
        // afterwards is not overwritten by them.
        auto state = HFXLineStateNew::create();
        walk(*state, line, kPaths.at(tag));
        state->drainPersistentQueue();
        return state;
    }
    // Gives the object the resurrection value through a saved state of its device.
    static void resurrectAs(HFXLineStateNew& state, TestLine& line, const QString& name)
    {
        // Saves still queued from earlier changes have to finish first, or they could replace the
        // record planted next.
        state.drainPersistentQueue();
        HFXLineStatePersistent::saveResurrectionArray({record(line.id, name, line.currentVolume, hfx::Clock::wallNow())});
        // The address is set before the load. Without a known address the saved state would be
        // held back and the resurrection value would stay NoState.
        state.setPeerAddress(kPeerAddress);
        state.initLastPersistantState(line.id, line);
        ASSERT_EQ(state.resurrectionValue(), name);
    }
    // Looks up the one record of a device, or nothing if there is none. A second record for the
    // same id is reported as a failure without stopping the test, and the later one is returned.
    static std::optional<HFXLineStatePersistentModel> saved(const QString& id)
    {
        std::optional<HFXLineStatePersistentModel> found;
        for (const auto& r : HFXLineStatePersistent::loadResurrectionArray()) {
            if (r.deviceId == id) {
                EXPECT_FALSE(found) << "two records for " << id.toStdString();
                found = r;
            }
        }
        return found;
    }
};

TEST_F(LineStateNewTest, NewObject)
{
    const auto state = HFXLineStateNew::create();
    EXPECT_EQ(state->value(), "HFXLineStateInitialized");
    EXPECT_EQ(state->valuePrevious(), "HFXLineStateInitialized");
    EXPECT_EQ(state->resurrectionValue(), "HFXLineStateNoState");
    EXPECT_FALSE(state->isDisabled());
    EXPECT_FALSE(state->isMuted());
    EXPECT_FALSE(state->hasStateToResurrect());
    EXPECT_EQ(HFXLineStateNew::persistentQueueLabel(), hfx::notification::kPersistentStateQueueLabel);
    EXPECT_TRUE(state->description().startsWith("<HARPFOX.HFXLineStateNew: 0x"));
}

TEST_F(LineStateNewTest, TheSavesOfManyLinesShareOneThread)
{
    // Linux lists each thread of the process as a directory in /proc/self/task, so the number of
    // entries is the number of threads.
    auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    // A peer among hundreds holds a line for each: a thread per line would run out of threads.
    std::vector<std::unique_ptr<TestLine>> lines;
    std::vector<std::shared_ptr<HFXLineStateNew>> states;
    // The first line is brought to its state before counting, so a thread started by the first
    // save is already part of the count. The 40 lines after it may add none.
    states.push_back(reach(*lines.emplace_back(std::make_unique<TestLine>()), 1));
    const auto before = threads();
    for (int i = 0; i < 40; ++i)
        states.push_back(reach(*lines.emplace_back(std::make_unique<TestLine>()), 1));
    EXPECT_EQ(threads(), before);
}

TEST_F(LineStateNewTest, AcceptedRefusedAndSameStateChanges)
{
    TestLine line;
    const auto state = HFXLineStateNew::create();
    StateChangeRecorder recorder;
    hfx::test::QtLogCapture log;
    // The description contains the object's address, so the expected log text has to be built from
    // this very object.
    const QString own = "[" + state->description() + "] New State: ";

    // Same state: nothing at all.
    EXPECT_FALSE(state->setValue(S::Initialized, line));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(recorder.changes.empty());

    // Accepted: one log line, one notification with the snapshot and the object itself.
    EXPECT_TRUE(state->setValue(S::Available, line));
    EXPECT_EQ(log.lines(), QStringList{own + "HFXLineStateAvailable || Old State: HFXLineStateInitialized"});
    EXPECT_EQ(state->value(), "HFXLineStateAvailable");
    EXPECT_EQ(state->valuePrevious(), "HFXLineStateInitialized");
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].object, line.notificationObject());
    // The object posts itself as the new state and a separate copy as the old one. An observer
    // that keeps the new one will see later changes in it, while the old one still reads
    // Initialized.
    EXPECT_EQ(recorder.changes[0].now, state);
    ASSERT_NE(recorder.changes[0].old, nullptr);
    EXPECT_NE(recorder.changes[0].old, state);
    EXPECT_EQ(recorder.changes[0].old->value(), "HFXLineStateInitialized");

    // Refused: its own line and the inspector's, nothing changed or posted.
    log.clear();
    // The "New State" line is logged before the inspector decides, so that line alone does not
    // prove a change. The return value and the absence of a notification do.
    EXPECT_FALSE(state->setValue(S::Standby, line));
    EXPECT_EQ(log.lines(), (QStringList{own + "HFXLineStateStandby || Old State: HFXLineStateAvailable",
                                        "[HARPFOX.HFXLineStateInspector] State change not allowed from: "
                                        "HFXLineStateAvailable to: HFXLineStateStandby"}));
    EXPECT_EQ(state->value(), "HFXLineStateAvailable");
    EXPECT_EQ(state->valuePrevious(), "HFXLineStateInitialized");
    EXPECT_EQ(recorder.changes.size(), 1u);
}

// Lines come and go as often as peers connect (and a new one may lie where a freed one lay): the
// same change of many lines is written once and then counted, and takes one place in the log's
// table of repeated lines, not one per line, so that other lines of the log are still written.
TEST_F(LineStateNewTest, TheSameChangeOfManyLinesIsWrittenOnceAndCounted)
{
    // With the test clock the summary interval passes by a call to advance, without waiting.
    hfx::TestClock clock;
    hfx::test::QtLogCapture log;
    // Twice as many changes as the table has places. If each object's text took a place of its
    // own, the table would be full before "another line" came, and that line would be missing
    // below.
    constexpr int kLines = 2 * HFXLog::kMaxRepeatKinds;
    std::vector<std::unique_ptr<TestLine>> lines;
    std::vector<std::shared_ptr<HFXLineStateNew>> states;
    for (int i = 0; i < kLines; ++i) {
        states.push_back(HFXLineStateNew::create());
        ASSERT_TRUE(states.back()->setValue(S::Available, *lines.emplace_back(std::make_unique<TestLine>())));
    }
    HFXLog::systemRepeated(QStringLiteral("test.another"), QStringLiteral("another line"));
    clock.advance(HFXLog::kRepeatSummaryInterval);
    const QString change = "] New State: HFXLineStateAvailable || Old State: HFXLineStateInitialized";
    const QStringList written = log.lines();
    // Three lines in this order: the first change in full, the unrelated line, then the summary
    // that the clock's advance brings out.
    ASSERT_EQ(written.size(), 3) << written.mid(0, 4).join('\n').toStdString();
    EXPECT_EQ(written[0], "[" + states.front()->description() + change);
    EXPECT_EQ(written[1], "another line");
    // The count is kLines - 1 because the first change was written in full, and the summary
    // carries the text of the last object. The two-argument arg() fills %1 and %2 in one pass,
    // which leaves %3 for the number.
    EXPECT_EQ(written[2], QStringLiteral("[%1%2 (%3 more like it in the last 5 s)").arg(states.back()->description(), change).arg(kLines - 1));
    for (const auto& state : states)
        state->drainPersistentQueue();
}

// What each state does to the device's saved state: written (name and volume), removed, or left.
TEST_F(LineStateNewTest, SavedStateFollowsEachState)
{
    enum Effect { Written, Removed, Unchanged };
    const std::map<int, Effect> effects = {
        {0, Removed},   {1, Written},   {2, Removed},   {4, Removed},   {5, Written},
        {6, Unchanged}, {7, Unchanged}, {8, Unchanged}, {9, Written},   {10, Unchanged},
        {11, Written},  {12, Written},  {13, Unchanged}, {14, Written}, {15, Written},
    };
    // A minute back and cut to whole seconds, so a new save is surely later than the marker, while
    // the marker is still far from the expiry of 12 hours.
    const QDateTime markerTime = QDateTime::fromSecsSinceEpoch(hfx::Clock::wallNow().toSecsSinceEpoch() - 60);
    for (const auto& [tag, effect] : effects) {
        SCOPED_TRACE(nm(tag).toStdString());
        m_defaults.again();
        TestLine line;
        const auto state = HFXLineStateNew::create();
        const std::vector<int>& path = kPaths.at(tag);
        // Stops one step short of the state under test, so only that last change can act on the
        // marker. For tag 0 the path is empty and the object is still in Initialized.
        walk(*state, line, std::vector<int>(path.begin(), path.end() - 1));
        state->drainPersistentQueue();
        // Name, volume and time differ from anything the change would save. An untouched record
        // can so be told from a rewritten one: the marker has 0.125, a new save has 0.75.
        HFXLineStatePersistent::saveResurrectionArray({record(line.id, "marker", 0.125f, markerTime)});
        line.currentVolume = 0.75f;
        ASSERT_TRUE(state->setValue(st(tag), line));
        line.currentVolume = 0.25f; // the save carries the volume of the moment it was requested
        state->drainPersistentQueue();
        const auto now = saved(line.id);
        switch (effect) {
        case Written:
            ASSERT_TRUE(now);
            EXPECT_EQ(now->value, nm(tag));
            EXPECT_EQ(now->volume, 0.75f);
            EXPECT_GT(now->dateTimeSaved, markerTime);
            break;
        case Removed:
            EXPECT_FALSE(now);
            break;
        case Unchanged:
            ASSERT_TRUE(now);
            EXPECT_EQ(now->value, "marker");
            EXPECT_EQ(now->volume, 0.125f);
            break;
        }
    }
    // A line still in Initialized removes its saved state.
    TestLine line;
    // Here the save is asked for directly on an object that has had no change at all, since
    // setValue to Initialized is refused as the same state and would save nothing.
    HFXLineStatePersistent::saveResurrectionArray({record(line.id, "marker", 0.125f, markerTime)});
    const auto fresh = HFXLineStateNew::create();
    fresh->saveStateForResurrecting(line.id, line);
    fresh->drainPersistentQueue();
    EXPECT_FALSE(saved(line.id));
}

// The resurrection value after each step: kept, reached (cleared) or cancelled (cleared).
TEST_F(LineStateNewTest, ResurrectionValueIsClearedWhenReachedOrCancelled)
{
    struct Case {
        const char* what;
        int from;
        int resurrection;
        std::vector<int> steps;
        std::vector<int> after; // resurrection value after each step
    };
    // What clears the value is the state being left as well as the one reached. With 11 waiting,
    // going 9 to 5 gives 17, because the request for it ended, but going 6 to 5 keeps 11, because
    // push-to-talk has nothing to do with it.
    const Case cases[] = {
        {"permanent reached", 5, 11, {9, 11}, {11, 17}},
        {"permanent request denied", 5, 11, {9, 5}, {11, 17}},
        {"listen-only request ended", 5, 11, {12, 5}, {11, 17}},
        {"authorization denied", 0, 5, {1, 4}, {5, 17}},
        {"authorization reached", 0, 5, {1, 5}, {5, 17}},
        {"push-to-talk keeps it", 5, 11, {6, 5, 7}, {11, 11, 11}},
        {"back to available keeps it", 1, 5, {0}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestLine line;
        // The line is put in its starting state before it gets a resurrection value, so the steps
        // of that walk cannot reach or cancel the value.
        const auto state = reach(line, c.from);
        resurrectAs(*state, line, nm(c.resurrection));
        EXPECT_TRUE(state->hasStateToResurrect());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            ASSERT_TRUE(state->setValue(st(c.steps[i]), line));
            EXPECT_EQ(state->resurrectionValue(), nm(c.after[i])) << "after step " << i;
        }
        state->drainPersistentQueue();
    }
}

// A saved state comes back only to a peer at the address it was saved with, once that address is
// known. From another or an unknown address the line stays where it is and the saved state is
// left as it was, whatever the line goes through, until the user acts on the line.
TEST_F(LineStateNewTest, ASavedStateComesBackOnlyFromItsOwnAddress)
{
    struct Case {
        const char* what;
        QString savedWith;
        QString peer;
        bool peerKnownFirst;
        bool comesBack;
    };
    // The peer's address may arrive before or after the device id, and both orders must give the
    // same answer. The mapped form "::ffff:" plus an IPv4 address counts as that same IPv4
    // address.
    const Case cases[] = {
        {"same address", kPeerAddress, kPeerAddress, false, true},
        {"same address, known before the id", kPeerAddress, kPeerAddress, true, true},
        {"same address, IPv4-mapped", kPeerAddress, "::ffff:" + kPeerAddress, false, true},
        {"another address", kPeerAddress, "10.0.0.66", false, false},
        {"another address, known before the id", kPeerAddress, "10.0.0.66", true, false},
        {"saved without address", QString(), kPeerAddress, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestLine line;
        const auto state = reach(line, 0);
        // Planted after reach() has drained its queue, because the change to Available removes the
        // device's record.
        HFXLineStatePersistent::saveResurrectionArray(
            {record(line.id, "HFXLineStatePermanent", 0.8f, hfx::Clock::wallNow(), c.savedWith)});
        if (c.peerKnownFirst)
            state->setPeerAddress(c.peer);
        testing::internal::CaptureStdout();
        state->initLastPersistantState(line.id, line);
        // Nothing comes back before the peer's address is known, and nothing is written.
        if (!c.peerKnownFirst) {
            // Both changes that follow, to ReceivedAuthorizationRequest and to Available, normally
            // remove the saved record. While the object waits for the address they must leave it,
            // or nothing would be left to restore when the address comes.
            EXPECT_FALSE(state->hasStateToResurrect());
            ASSERT_TRUE(state->setValue(S::ReceivedAuthorizationRequest, line));
            ASSERT_TRUE(state->setValue(S::Available, line));
            state->setPeerAddress(c.peer);
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(state->hasStateToResurrect(), c.comesBack);
        // Once the address is known, a saved state is either brought back or held. Holding means
        // that the line's own changes do not touch the record.
        EXPECT_EQ(state->isHoldingSavedState(), !c.comesBack);
        if (c.comesBack) {
            EXPECT_EQ(state->resurrectionValue(), "HFXLineStatePermanent");
            state->drainPersistentQueue();
            continue;
        }
        EXPECT_EQ(state->resurrectionValueState(), S::NoState);
        // What a stranger's packets do to the line leaves the saved state alone.
        walk(*state, line, {2, 5, 10, 11, 5, 0});
        // The walk goes through states that normally write a record (5 and 11) and states that
        // normally remove it (2 and 0), so an unchanged record shows that both are held back.
        state->drainPersistentQueue();
        std::optional<HFXLineStatePersistentModel> kept = saved(line.id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->value, "HFXLineStatePermanent");
        EXPECT_EQ(kept->address, c.savedWith);

        // The user's own decision is saved, with the address it was made for.
        state->userActed();
        EXPECT_FALSE(state->isHoldingSavedState());
        ASSERT_TRUE(state->setValue(S::RequestingAuthorization, line));
        state->drainPersistentQueue();
        kept = saved(line.id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->value, "HFXLineStateRequestingAuthorization");
        // The new record carries the current peer's address in place of the old one, so from now
        // on the state belongs to that peer.
        EXPECT_EQ(kept->address, c.peer);
    }
}

// The user acting on a line whose saved state waits for the peer's address ends the wait: the
// saved state does not come back when the address is known after that.
TEST_F(LineStateNewTest, ASavedStateWaitingForItsAddressStaysAwayOnceTheUserActed)
{
    TestLine line;
    const auto state = reach(line, 0);
    HFXLineStatePersistent::saveResurrectionArray({record(line.id, "HFXLineStatePermanent", 0.8f, hfx::Clock::wallNow(), kPeerAddress)});
    testing::internal::CaptureStdout();
    state->initLastPersistantState(line.id, line);
    testing::internal::GetCapturedStdout();
    // Makes sure the object is really waiting. Without this the checks below would also pass if no
    // record had been found.
    ASSERT_TRUE(state->isHoldingSavedState());
    state->userActed();
    // This is the very address of the record, so only the user's action can be the reason that
    // nothing comes back.
    state->setPeerAddress(kPeerAddress);
    EXPECT_FALSE(state->hasStateToResurrect());
    EXPECT_EQ(state->resurrectionValueState(), S::NoState);
    state->drainPersistentQueue();
}

// Disabling a line in RequestingPermanent stores that state as the resurrection value, but
// hasStateToResurrect stays false until the line is enabled again.
TEST_F(LineStateNewTest, DisabledLineKeepsItsResurrectionValue)
{
    TestLine line;
    const auto state = reach(line, 9);
    state->setDisabled(true, line);
    EXPECT_EQ(state->resurrectionValue(), "HFXLineStateRequestingPermanent");
    EXPECT_FALSE(state->hasStateToResurrect());
    // The change is accepted, which shows that disabling had moved the line out of this state.
    // Reaching the resurrection value normally clears it, but on a disabled line it has to stay
    // for the time the line is enabled.
    ASSERT_TRUE(state->setValue(S::RequestingPermanent, line));
    EXPECT_EQ(state->resurrectionValue(), "HFXLineStateRequestingPermanent");
    state->setDisabled(false, line);
    EXPECT_TRUE(state->hasStateToResurrect());
    state->drainPersistentQueue();
}

TEST_F(LineStateNewTest, DisablingMovesToStandbyOrAvailable)
{
    struct Case {
        int from;
        int value;
        int resurrection;
    };
    // The state at the time of disabling becomes the resurrection value, except for the two
    // requests received from the peer, which give 17. The line falls back to Standby from 10, 11
    // and 15, and to Available from 1 and 2, where authorization is not yet done.
    const Case cases[] = {
        {11, 5, 11},  // Permanent
        {10, 5, 17},  // ReceivedPermanentRequest: no resurrection state
        {1, 0, 1},    // RequestingAuthorization
        {2, 0, 17},   // ReceivedAuthorizationRequest
        {15, 5, 15},  // PermanentListenOnlyListener
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nm(c.from).toStdString());
        TestLine line;
        const auto state = reach(line, c.from);
        const QString previous = state->valuePrevious();
        const auto before = HFXLineStatePersistent::loadResurrectionArray();
        StateChangeRecorder recorder;
        hfx::test::QtLogCapture log;

        state->setDisabled(true, line);
        EXPECT_TRUE(state->isDisabled());
        EXPECT_EQ(state->value(), nm(c.value));
        // Disabling changes the value but not the previous value, unlike what one might expect
        // from a change made through setValue.
        EXPECT_EQ(state->valuePrevious(), previous);
        EXPECT_EQ(state->resurrectionValue(), nm(c.resurrection));
        EXPECT_EQ(line.stopTransmitCalls, 1);
        ASSERT_EQ(recorder.changes.size(), 1u);
        // Old and new are the same object here, with no copy taken, so an observer cannot read the
        // former value from the old one as it can after setValue.
        EXPECT_EQ(recorder.changes[0].old, state);
        EXPECT_EQ(recorder.changes[0].now, state);
        EXPECT_EQ(recorder.changes[0].object, line.notificationObject());

        // Disabling a disabled line does nothing: no second notification, and the count of stopped
        // transmissions checked further down is still 1.
        state->setDisabled(true, line);
        EXPECT_EQ(recorder.changes.size(), 1u);

        // Enabling does not by itself bring the old state back. A line disabled in Permanent stays
        // in Standby with 11 as its resurrection value, ready to be asked for again.
        state->setDisabled(false, line);
        EXPECT_FALSE(state->isDisabled());
        EXPECT_EQ(state->value(), nm(c.value));
        EXPECT_EQ(state->resurrectionValue(), nm(c.resurrection));
        EXPECT_EQ(line.stopTransmitCalls, 1);
        EXPECT_EQ(recorder.changes.size(), 2u);
        EXPECT_TRUE(log.lines().isEmpty());

        state->drainPersistentQueue();
        // Disabling neither adds nor removes records. From tag 1 the line falls back to Available,
        // which through setValue would have removed its record.
        EXPECT_EQ(HFXLineStatePersistent::loadResurrectionArray().size(), before.size());
    }
}

// Disabling ends the line's push-to-talk measurement, then its permanent-line measurement.
TEST_F(LineStateNewTest, DisablingEndsTheLineMeasurements)
{
    TestLine line;
    const auto state = reach(line, 11);
    UserTracker& tracker = UserTracker::sharedTracker();
    tracker.identify();
    tracker.startTimerLinePTTDuration(line.id);
    tracker.startTimerLinePermanentDuration(line.id, false);
    // Both timers must have started before the line is disabled, and the tracker works on its own
    // queue.
    tracker.workerQueue().drain();
    state->setDisabled(true, line);
    // The end of the measurements passes through the worker queue first, then through the flush,
    // then through the clients' threads. The file is read only after all three have been waited
    // for.
    tracker.workerQueue().drain();
    tracker.flush();
    tracker.waitUntilRecorded(); // the clients write on their own threads
    QStringList events;
    const auto records = hfx::test::readJsonLines(QDir(hfx::Paths::dataDir()).filePath("analytics.jsonl"));
    for (const auto& r : hfx::test::recordsOfKind(records, {"track"}))
        events << r.value("event").toString();
    EXPECT_EQ(events, (QStringList{"PTT Used", "Permanent Used"}));
}

TEST_F(LineStateNewTest, MutingPostsOnceAndChangesThePresentation)
{
    TestLine line;
    const auto state = reach(line, 5);
    StateChangeRecorder recorder;
    state->setMuted(true, line);
    state->setMuted(true, line);
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].old, state);
    EXPECT_EQ(recorder.changes[0].now, state);
    EXPECT_TRUE(state->isMuted());
    EXPECT_EQ(state->getBackgroundColor(), QColor(128, 128, 128));
    EXPECT_EQ(state->getFontColor(), QColor(Qt::white));
    EXPECT_EQ(state->getStateIndicatorImage(), hfxImageNamed("IndicatorInterruption"));
    // A line both muted and disabled shows the disabled indicator, so being disabled takes
    // precedence over being muted.
    state->setDisabled(true, line);
    EXPECT_EQ(state->getStateIndicatorImage(), hfxImageNamed("IndicatorDisabled"));
    state->setDisabled(false, line);
    state->setMuted(false, line);
    // One notification each for muting, disabling, enabling and unmuting. The repeated
    // setMuted(true) added none.
    EXPECT_EQ(recorder.changes.size(), 4u);
    EXPECT_EQ(state->getBackgroundColor(), QColor(56, 145, 180));
    EXPECT_EQ(state->getStateIndicatorImage(), hfxImageNamed("IndicatorStandby"));
}

// Muting a line in Standby forbids permanent requests but still allows asking for authorization;
// disabling forbids that too. A listener in state 15 may not request or deny a permanent line even
// without either flag.
TEST_F(LineStateNewTest, PredicatesThatDependOnFlags)
{
    TestLine line;
    const auto listener = reach(line, 15);
    EXPECT_FALSE(listener->isRequestOrDenyPermanentAllowed());
    const auto standby = reach(line, 5);
    EXPECT_TRUE(standby->isRequestOrDenyPermanentAllowed());
    EXPECT_TRUE(standby->isRequestAuthorizationAllowed());
    standby->setMuted(true, line);
    EXPECT_FALSE(standby->isRequestOrDenyPermanentAllowed());
    EXPECT_TRUE(standby->isRequestAuthorizationAllowed());
    standby->setDisabled(true, line);
    EXPECT_FALSE(standby->isRequestAuthorizationAllowed());
    EXPECT_FALSE(reach(line, 1)->isRequestAuthorizationAllowed());
    EXPECT_TRUE(reach(line, 0)->isRequestAuthorizationAllowed());
}

TEST_F(LineStateNewTest, CategoryChanges)
{
    TestLine line;
    struct Case {
        int now;
        int before; // -1: a new object (Initialized)
        bool changed;
    };
    // Standby and Permanent (5 and 11) share a category, while Available differs from Standby and
    // even from a new object in Initialized. A change of state is therefore not always a change of
    // category.
    const Case cases[] = {{5, 11, false}, {0, 2, true}, {0, -1, true}, {5, 0, true}, {1, 4, false}, {6, 10, false}};
    for (const Case& c : cases) {
        const auto a = reach(line, c.now);
        // Initialized has no entry in the path table, so -1 takes a new object instead of calling
        // reach().
        const auto b = c.before < 0 ? HFXLineStateNew::create() : reach(line, c.before);
        EXPECT_EQ(a->hasChangedCategory(*b), c.changed) << nm(c.now).toStdString() << " vs " << c.before;
    }
}

TEST_F(LineStateNewTest, CopyIsSeparate)
{
    TestLine line;
    const auto state = reach(line, 11);
    // A resurrection value other than the current state shows that the copy takes both values,
    // each from its own place.
    resurrectAs(*state, line, "HFXLineStateStandby");
    state->setMuted(true, line);
    const auto snapshot = state->copy();
    EXPECT_NE(snapshot, state);
    EXPECT_EQ(snapshot->value(), "HFXLineStatePermanent");
    EXPECT_EQ(snapshot->valuePrevious(), "HFXLineStateInitialized");
    EXPECT_EQ(snapshot->resurrectionValue(), "HFXLineStateStandby");
    EXPECT_TRUE(snapshot->isMuted());
    EXPECT_FALSE(snapshot->isDisabled());
    // Changes the original only. The copy must still read Permanent, as notifications rely on such
    // a copy for the old state.
    ASSERT_TRUE(state->setValue(S::Standby, line));
    EXPECT_EQ(snapshot->value(), "HFXLineStatePermanent");
    state->drainPersistentQueue();
}

TEST_F(LineStateNewTest, RestoresEverySavedStateOfTheDevice)
{
    TestLine line;
    const QDateTime now = hfx::Clock::wallNow();
    const auto state = reach(line, 0);
    // Two records for one device with another device's between them. Both are applied in stored
    // order, so the last one decides: volume 0.3 and then 0.8, and Permanent in the end.
    HFXLineStatePersistent::saveResurrectionArray({record(line.id, "HFXLineStateStandby", 0.3f, now),
                                                   record("OTHER", "HFXLineStateStandby", 0.1f, now),
                                                   record(line.id, "HFXLineStatePermanent", 0.8f, now)});
    hfx::test::QtLogCapture log;
    testing::internal::CaptureStdout();
    state->initLastPersistantState(line.id, line);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[HFXLineState] Resurrection: Restoring " + line.id.toStdString() +
                       " to State(HFXLineStateStandby)\n[HFXLineState] Resurrection: Restoring " +
                       line.id.toStdString() + " to State(HFXLineStatePermanent)\n");
    EXPECT_EQ(log.lines(), (QStringList{"Reset Volume to 0.300000", "Reset Volume to 0.800000"}));
    EXPECT_EQ(state->resurrectionValue(), "HFXLineStatePermanent");
    EXPECT_EQ(line.currentVolume, 0.8f);
    // Loading sets the resurrection value and the volume but makes no change of state, so the line
    // is still in Available.
    EXPECT_EQ(state->value(), "HFXLineStateAvailable");
    EXPECT_TRUE(state->isResurrectionStatePermanent());

    // A saved name that is no state is taken as stored and reads as Initialized.
    HFXLineStatePersistent::saveResurrectionArray({record(line.id, "HFXLineStateBogus", 0.5f, now)});
    testing::internal::CaptureStdout();
    state->initLastPersistantState(line.id, line);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(state->resurrectionValue(), "HFXLineStateBogus");
    EXPECT_EQ(state->resurrectionValueState(), S::Initialized);
    state->drainPersistentQueue();
}

// Saved states older than the expiry are not brought back while the app runs, and are dropped.
TEST_F(LineStateNewTest, StaleSavedStatesExpireWhileRunning)
{
    TestLine line;
    const double expiry = HFXLineStatePersistent::kExpiryInterval;
    EXPECT_EQ(expiry, 43200.0);
    const QDateTime now = hfx::Clock::wallNow();
    // 43,200,000 ms plus 1000 ms back, which is one second past the limit of 12 hours.
    const QDateTime stale = now.addMSecs(-static_cast<qint64>(expiry * 1000) - 1000);
    const QDateTime fresh = now.addSecs(-60);
    HFXLineStatePersistent::saveResurrectionArray({record(line.id, "HFXLineStatePermanent", 0.9f, stale),
                                                   record("OTHER-OLD", "HFXLineStateStandby", 0.1f, stale),
                                                   record("OTHER-NEW", "HFXLineStateStandby", 0.2f, fresh)});
    const auto state = HFXLineStateNew::create();
    state->initLastPersistantState(line.id, line);
    EXPECT_EQ(state->resurrectionValue(), "HFXLineStateNoState");
    // The volume of the stale record, 0.9, must not reach the line either.
    EXPECT_EQ(line.currentVolume, 0.5f);
    state->drainPersistentQueue();
    // Loading for one device also drops the expired record of another device and keeps that
    // device's neighbour, which is only a minute old.
    const auto left = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].deviceId, "OTHER-NEW");

    // A record that ages past the expiry while the app runs is no longer restored.
    HFXLineStatePersistent::saveResurrectionArray({record(line.id, "HFXLineStatePermanent", 0.9f, now)});
    // The record is saved with the present time first and the clock is moved afterwards, by 43,201
    // seconds, so it ages in place.
    hfx::TestClock clock;
    clock.advance(expiry + 1);
    const auto later = HFXLineStateNew::create();
    later->initLastPersistantState(line.id, line);
    EXPECT_EQ(later->resurrectionValue(), "HFXLineStateNoState");
    later->drainPersistentQueue();
    EXPECT_TRUE(HFXLineStatePersistent::loadResurrectionArray().isEmpty());
}

// A line without a device id changes state and posts, but writes no record and reads none.
TEST_F(LineStateNewTest, LineWithoutDeviceId)
{
    // Braces are needed: with round brackets the compiler would read this as the declaration of a
    // function.
    TestLine line{QString()};
    // A record with an empty id is what a careless comparison would match with a line that has no
    // id.
    HFXLineStatePersistent::saveResurrectionArray({record("", "HFXLineStatePermanent", 0.9f, hfx::Clock::wallNow())});
    StateChangeRecorder recorder;
    const auto state = HFXLineStateNew::create();
    state->initLastPersistantState(line.id, line);
    EXPECT_EQ(state->resurrectionValue(), "HFXLineStateNoState");
    walk(*state, line, kPaths.at(11));
    state->setDisabled(true, line);
    state->drainPersistentQueue();
    // Five steps to reach Permanent and one for disabling give six notifications.
    EXPECT_EQ(recorder.changes.size(), kPaths.at(11).size() + 1);
    EXPECT_EQ(state->value(), "HFXLineStateStandby");
    const auto left = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(left.size(), 1);
    // The walk passes through states that would remove a record (0) and write one (1, 5, 9 and
    // 11), yet the planted record is as it was.
    EXPECT_EQ(left[0].value, "HFXLineStatePermanent");
}

// Sixteen lines change state at once; their queues save in parallel and no record is lost.
TEST_F(LineStateNewTest, ParallelSavesLoseNoRecord)
{
    constexpr int kLines = 16;
    constexpr int kRounds = 8;
    std::vector<std::unique_ptr<TestLine>> lines;
    std::vector<std::shared_ptr<HFXLineStateNew>> states;
    for (int i = 0; i < kLines; ++i) {
        lines.push_back(std::make_unique<TestLine>());
        states.push_back(HFXLineStateNew::create());
    }
    // Standby is the state from which RequestingPermanent is allowed. The queue is not drained
    // here, so these saves may still be waiting when the rounds begin.
    for (int i = 0; i < kLines; ++i)
        walk(*states[i], *lines[i], kPaths.at(5));
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kLines; ++i) {
            // Each round and line has its own volume, from 0 to 0.127, so a save that is old or
            // belongs to another line can be recognised.
            lines[i]->currentVolume = static_cast<float>(round * kLines + i) / 1000.0f;
            // Rounds 0 to 7 alternate between the two states, and the last, being odd, ends in
            // Standby. An odd kRounds would end in RequestingPermanent and break the check below.
            ASSERT_TRUE(states[i]->setValue(round % 2 == 0 ? S::RequestingPermanent : S::Standby, *lines[i]));
        }
    }
    for (auto& state : states)
        state->drainPersistentQueue();
    hfx::UserDefaults::standard().reload();
    const auto list = HFXLineStatePersistent::loadResurrectionArray();
    ASSERT_EQ(list.size(), kLines);
    for (int i = 0; i < kLines; ++i) {
        const auto r = saved(lines[i]->id);
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->value, "HFXLineStateStandby");
        EXPECT_EQ(r->volume, static_cast<float>((kRounds - 1) * kLines + i) / 1000.0f);
    }
}

} // namespace
