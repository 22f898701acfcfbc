// What recording a usage event costs its caller (the main thread in the app), and how fast the
// local clients get the records into their files.
#include <tracker/usertracker.h>

#include <platform/analyticsclient.h>
#include <platform/messagingclient.h>
#include <platform/serialqueue.h>
#include <platform/uuid.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QTemporaryDir* g_home = nullptr;

std::unique_ptr<UserTracker> makeTracker(bool identified)
{
    UserTracker::Settings settings;
    settings.clientFolder = g_home->path();
    auto tracker = std::make_unique<UserTracker>(settings);
    if (identified)
        tracker->identify();
    return tracker;
}

void waitForFiles(UserTracker& tracker)
{
    tracker.workerQueue().drain();
    tracker.analyticsClient().waitUntilWritten();
    tracker.messagingClient().waitUntilWritten();
}

// The caller's share of track(): building the properties and queueing for both clients.
void BM_TrackIdentified(benchmark::State& state)
{
    auto tracker = makeTracker(true);
    int n = 0;
    for (auto _ : state)
        tracker->track(std::make_shared<LineChangedEvent>(++n));
    waitForFiles(*tracker); // outside the timed loop
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackIdentified);

// Before identification an event is only held (the list is bounded).
void BM_TrackHeld(benchmark::State& state)
{
    auto tracker = makeTracker(false);
    for (auto _ : state)
        tracker->track(std::make_shared<GeneralAppStarted>());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackHeld);

// A push-to-talk start and end as a line calls them: two enqueues.
void BM_LineTimerCalls(benchmark::State& state)
{
    auto tracker = makeTracker(true);
    const QString id = hfx::Uuid::toString(hfx::Uuid::create());
    for (auto _ : state) {
        tracker->startTimerLinePTTDuration(id);
        tracker->trackLinePTTDuration(id);
    }
    waitForFiles(*tracker); // outside the timed loop
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineTimerCalls);

// From the call until both records are in their files, in batches of 100 events.
void BM_TrackIntoFiles(benchmark::State& state)
{
    auto tracker = makeTracker(true);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            tracker->track(std::make_shared<LinePTTDuration>(1.5));
        waitForFiles(*tracker);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_TrackIntoFiles);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    g_home = &home;
    qputenv("HARPFOX_HOME", home.path().toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
