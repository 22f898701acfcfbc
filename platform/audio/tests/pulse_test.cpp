// The sound-server backend on a private server: the server's sine plays into the microphone sink,
// the controller loops the microphone to its output, and the speaker sink's monitor is recorded.
// The server is killed and started again, hung, its sink suspended, our streams dropped. Skips
// when the sound server is not installed.
#include <gtest/gtest.h>

#include <platform/audio/audiocontroller.h>

#include <hfxtest/soundsanitizer.h>
#include <hfxtest/soundserver.h>
#include <hfxtest/threadcpu.h>
#include <hfxtest/tone.h>
#include <hfxtest/wait.h>

#include <dirent.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>

using hfx::audio::AudioBufferList;
using hfx::audio::AudioController;
using hfx::audio::PulseOptions;
using hfx::audio::TimeStamp;
using hfx::test::SoundServer;

namespace {

constexpr double kToneHz = 1000.0;

// Plays what the microphone gave (left channel), one period behind. One period can be held up on
// request (a stalled callback).
class CLoop : public hfx::audio::InputReceiver, public hfx::audio::PlayableChannel {
public:
    void receiveAudio(AudioController&, const TimeStamp&, uint32_t frames, const AudioBufferList& b) override
    {
        std::unique_lock lock(m_mutex);
        ++m_inputCalls;
        m_inputFrames += frames;
        const auto* s = static_cast<const int16_t*>(b.buffers[0].data);
        const uint32_t n = std::min(frames, b.buffers[0].dataByteSize / 4);
        for (uint32_t i = 0; i < n; ++i)
            m_pending.push_back(s[2 * i]);
        if (m_pending.size() > 4096)
            m_pending.erase(m_pending.begin(), m_pending.end() - 4096);
        if (m_stallMs > 0) {
            const int ms = m_stallMs;
            m_stallMs = 0;
            m_stalling = true;
            m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_release; });
            m_stalling = false;
            m_stalled = true;
        }
    }
    void render(AudioController&, const TimeStamp&, uint32_t frames, AudioBufferList& b) override
    {
        std::lock_guard lock(m_mutex);
        ++m_renderCalls;
        m_renderFrames += frames;
        auto* out = static_cast<int16_t*>(b.buffers[0].data);
        const uint32_t n = std::min<uint32_t>({frames, b.buffers[0].dataByteSize / 4, uint32_t(m_pending.size())});
        for (uint32_t i = 0; i < n; ++i)
            out[2 * i] = out[2 * i + 1] = m_pending[i];
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        b.buffers[0].dataByteSize = n * 4;
    }
    float volume() const override { return 1.0f; }
    float pan() const override { return 0.0f; }
    bool channelIsMuted() const override { return false; }
    bool channelIsPlaying() const override { return true; }

    uint64_t inputCalls()
    {
        std::lock_guard lock(m_mutex);
        return m_inputCalls;
    }
    // Periods run, with microphone audio or without.
    uint64_t renderCalls()
    {
        std::lock_guard lock(m_mutex);
        return m_renderCalls;
    }
    // Frames of those periods.
    uint64_t inputFrames()
    {
        std::lock_guard lock(m_mutex);
        return m_inputFrames;
    }
    uint64_t renderFrames()
    {
        std::lock_guard lock(m_mutex);
        return m_renderFrames;
    }
    // The next microphone period holds the audio thread this long, or until release().
    void stallNext(int ms)
    {
        std::lock_guard lock(m_mutex);
        m_stalled = false;
        m_release = false;
        m_stallMs = ms;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_wake.notify_all();
    }
    bool stalling()
    {
        std::lock_guard lock(m_mutex);
        return m_stalling;
    }
    bool stalled()
    {
        std::lock_guard lock(m_mutex);
        return m_stalled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_release = false;
    int m_stallMs = 0;
    bool m_stalling = false;
    bool m_stalled = false;
    uint64_t m_inputCalls = 0;
    uint64_t m_renderCalls = 0;
    uint64_t m_inputFrames = 0;
    uint64_t m_renderFrames = 0;
    std::vector<int16_t> m_pending;
};

// Takes the microphone's frames as numbers: each frame of the ramp the test plays into the
// microphone sink holds its own index (left: the low 16 bits, right: the high 16 bits). Notes the
// index of every frame and the time of every period; one period can be held up on request.
class CRamp : public hfx::audio::InputReceiver {
public:
    void receiveAudio(AudioController&, const TimeStamp& t, uint32_t frames, const AudioBufferList& b) override
    {
        std::unique_lock lock(m_mutex);
        const auto* s = static_cast<const int16_t*>(b.buffers[0].data);
        const uint32_t n = std::min(frames, b.buffers[0].dataByteSize / 4);
        for (uint32_t i = 0; i < n; ++i)
            m_index.push_back(uint32_t(uint16_t(s[2 * i])) | uint32_t(uint16_t(s[2 * i + 1])) << 16);
        m_periodNs.push_back(t.hostTimeNs);
        m_periodFrames = frames;
        if (m_holdMs > 0) {
            const int ms = m_holdMs;
            m_holdMs = 0;
            m_heldAfter = m_index.size();
            m_periodsBeforeHold = m_periodNs.size();
            // A hold-up of the audio thread for this long: no condition ends it earlier.
            m_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
        }
    }
    void holdNext(int ms)
    {
        std::lock_guard lock(m_mutex);
        m_heldAfter = 0;
        m_holdMs = ms;
    }
    // The frames' indexes and the periods' times so far; the hold-up came after `heldAfter` frames
    // and `periodsBefore` periods (0: not yet).
    void take(std::vector<uint32_t>* index, std::vector<uint64_t>* periodNs, size_t* heldAfter, size_t* periodsBefore)
    {
        std::lock_guard lock(m_mutex);
        *index = m_index;
        *periodNs = m_periodNs;
        *heldAfter = m_heldAfter;
        *periodsBefore = m_periodsBeforeHold;
    }
    size_t frames()
    {
        std::lock_guard lock(m_mutex);
        return m_index.size();
    }
    // The frames of the last period.
    uint32_t periodFrames()
    {
        std::lock_guard lock(m_mutex);
        return m_periodFrames;
    }
    // How many of the last frames count up one by one.
    size_t steadyTail()
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        while (n + 1 < m_index.size() && m_index[m_index.size() - 1 - n] == m_index[m_index.size() - 2 - n] + 1)
            ++n;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_holdMs = 0;
    size_t m_heldAfter = 0;
    size_t m_periodsBeforeHold = 0;
    uint32_t m_periodFrames = 0;
    std::vector<uint32_t> m_index;
    std::vector<uint64_t> m_periodNs;
};

// What the backend told of its device.
struct SStatus {
    std::mutex mutex;
    int lost = 0;
    int back = 0;
    std::string why;
    int losses()
    {
        std::lock_guard lock(mutex);
        return lost;
    }
    int returns()
    {
        std::lock_guard lock(mutex);
        return back;
    }
};

class PulseOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        bool skip = false;
        const std::string why = m_server.startWithTone(kToneHz, &skip);
        if (skip)
            GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
    }

    // The controller over the backend with the loop as its receiver and channel, the status told
    // to `status`; true once callbacks run.
    std::unique_ptr<AudioController> startLoop(CLoop& loop, SStatus& status, const PulseOptions& options = {})
    {
        auto controller = std::make_unique<AudioController>(hfx::audio::interleavedStereo16(), true, false,
                                                            hfx::audio::createPulseBackend(options));
        controller->setDeviceStatusCallback([&status](bool up, const std::string& why) {
            std::lock_guard lock(status.mutex);
            (up ? status.back : status.lost) += 1;
            status.why = why;
        });
        controller->addInputReceiver(&loop);
        controller->addChannels({&loop});
        std::string error;
        EXPECT_TRUE(controller->start(&error)) << error;
        EXPECT_TRUE(hfx::test::waitFor([&] { return loop.inputCalls() > 20; }, 20000)) << "no audio callbacks";
        return controller;
    }

    static void finishLoop(AudioController& controller, CLoop& loop)
    {
        controller.stop();
        controller.removeChannels({&loop});
        controller.removeInputReceiver(&loop);
    }

    // The tone at the speaker: its median cycle's frequency in steady sound (0: none came).
    double toneAtSpeaker(const std::string& name)
    {
        const std::string raw = m_server.dir() + "/" + name + ".raw";
        const pid_t recorder = m_server.record("spk.monitor", raw);
        const std::vector<int16_t> played = SoundServer::soundIn(raw, 2048, 22050);
        SoundServer::finish(recorder);
        return played.empty() ? 0.0 : hfx::test::medianCycleFrequency(played, 44100.0, 0, played.size());
    }

    // The busiest thread's CPU ticks while `frames` more microphone frames come: a count over a
    // stretch of audio, not a time.
    static long busiestOver(CLoop& loop, uint64_t frames, std::string* name)
    {
        const auto before = hfx::test::threadTicks();
        const uint64_t from = loop.inputFrames();
        EXPECT_TRUE(hfx::test::waitFor([&] { return loop.inputFrames() >= from + frames; }, 60000));
        return hfx::test::busiestThread(before, hfx::test::threadTicks(), name);
    }

    // The index of our record stream on the server (empty: none).
    std::string ourRecordStream()
    {
        const std::string file = m_server.dir() + "/source-outputs.txt";
        m_server.run({"pactl", "list", "short", "source-outputs"}, file);
        std::ifstream f(file);
        std::string l;
        while (std::getline(f, l))
            if (l.find("protocol-native") != std::string::npos)
                return l.substr(0, l.find_first_of(" \t"));
        return {};
    }

    // The ramp into the microphone sink in place of the sine (30 s of it); its player, or -1.
    pid_t playRamp()
    {
        if (m_server.run({"pactl", "unload-module", "module-sine"}) != 0)
            return -1;
        const std::string raw = m_server.dir() + "/ramp.raw";
        {
            std::vector<int16_t> ramp(size_t(30 * 44100) * 2);
            for (uint32_t i = 0; i < ramp.size() / 2; ++i) {
                ramp[2 * i] = int16_t(uint16_t(i & 0xffff));
                ramp[2 * i + 1] = int16_t(uint16_t(i >> 16));
            }
            std::ofstream out(raw, std::ios::binary);
            out.write(reinterpret_cast<const char*>(ramp.data()), std::streamsize(ramp.size() * 2));
        }
        // With a long buffer of its own, so that a busy machine does not break the ramp.
        return m_server.spawn(
            {"pacat", "-d", "mic", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=250", raw});
    }

    // Starts the controller with the ramp's receiver on it, once 0.1 s of the ramp came through
    // unbroken.
    std::unique_ptr<AudioController> startRamp(CRamp& ramp, SStatus& status)
    {
        auto controller = std::make_unique<AudioController>(hfx::audio::interleavedStereo16(), true, false,
                                                            hfx::audio::createPulseBackend());
        controller->setDeviceStatusCallback([&status](bool up, const std::string& why) {
            std::lock_guard lock(status.mutex);
            (up ? status.back : status.lost) += 1;
            status.why = why;
        });
        controller->addInputReceiver(&ramp);
        std::string error;
        EXPECT_TRUE(controller->start(&error)) << error;
        EXPECT_TRUE(hfx::test::waitFor([&] { return ramp.steadyTail() > 4410; }, 30000)) << "the ramp did not come";
        return controller;
    }

    // The ramp through the backend for a second after the audio thread was held up for 300 ms.
    void rampThroughAHoldUp(CRamp& ramp, SStatus& status)
    {
        const pid_t player = playRamp();
        ASSERT_GT(player, 0);
        auto controller = startRamp(ramp, status);
        ramp.holdNext(300);
        const size_t from = ramp.frames();
        EXPECT_TRUE(hfx::test::waitFor([&] { return ramp.frames() > from + 44100; }, 30000));
        controller->stop();
        controller->removeInputReceiver(&ramp);
        SoundServer::finish(player);
    }

    SoundServer m_server;
};

// How often the backend's loop thread has gone to sleep (its voluntary context switches): with no
// audio flowing, once per tick of its timer.
long loopThreadSleeps()
{
    long sleeps = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "hfx-pulse")
            continue;
        std::ifstream status(task + "/status");
        for (std::string l; std::getline(status, l);)
            if (l.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps += std::atol(l.c_str() + l.find(':') + 1);
    }
    ::closedir(dir);
    return sleeps;
}

// 3 s of audio, in frames; a thread spinning through it takes ~300 ticks, the audio thread of a
// loop a few.
constexpr uint64_t kThreeSeconds = 3 * 44100;
constexpr long kQuietTicks = 60;

} // namespace

TEST_F(PulseOnSoundServer, TheMicrophoneReachesTheSpeaker)
{
    CLoop loop;
    SStatus status;
    auto controller = startLoop(loop, status);
    ASSERT_EQ(controller->backendName(), "pulse");
    EXPECT_NEAR(toneAtSpeaker("spk"), kToneHz, 20.0);
    const hfx::audio::StreamCounters counters = controller->backend()->counters();
    EXPECT_GT(counters.callbacks, 0u);
    EXPECT_GT(counters.outputLatency, 0.0);
    EXPECT_GT(counters.inputLatency, 0.0);
    EXPECT_EQ(status.losses(), 0);
    finishLoop(*controller, loop);
}

// Killed mid-call: the backend says so at once, the null device goes on with the callbacks and no
// thread spins; started again, the server is found on its own and the tone plays again.
TEST_F(PulseOnSoundServer, ServerKilledAndStartedAgainPlaysAgain)
{
    CLoop loop;
    SStatus status;
    auto controller = startLoop(loop, status);
    ASSERT_EQ(controller->backendName(), "pulse");

    testing::internal::CaptureStderr();
    m_server.kill();
    EXPECT_TRUE(hfx::test::waitFor([&] { return status.losses() == 1; })) << "the loss was not told";
    EXPECT_EQ(controller->backendName(), "null");
    std::string busiest;
    const long ticks = busiestOver(loop, kThreeSeconds, &busiest);
    EXPECT_LT(ticks, kQuietTicks) << busiest << " spins with the server gone";

    std::string error;
    ASSERT_TRUE(m_server.startAgain(&error)) << error;
    ASSERT_TRUE(m_server.playIntoMicrophone(kToneHz));
    EXPECT_TRUE(hfx::test::waitFor([&] { return status.returns() == 1; }, 20000)) << "the server was not found again";
    EXPECT_EQ(controller->backendName(), "pulse");
    EXPECT_NEAR(toneAtSpeaker("again"), kToneHz, 20.0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Audio: the sound server went away"), std::string::npos) << log;
    EXPECT_NE(log.find("Audio: the sound server is back"), std::string::npos) << log;
    EXPECT_EQ(status.losses(), 1);
    finishLoop(*controller, loop);
}

// A server that hangs (stopped, its socket still open) answers nothing: after the stall time-out
// it is taken as gone, told, and found again when it goes on.
TEST_F(PulseOnSoundServer, HungServerIsTakenAsGone)
{
    CLoop loop;
    SStatus status;
    auto controller = startLoop(loop, status);
    testing::internal::CaptureStderr();
    ASSERT_EQ(::kill(m_server.pid(), SIGSTOP), 0);
    // The null device runs the callbacks from the time-out on: within the default 2.5 s, well
    // before 20 s of audio would have passed.
    const bool told = hfx::test::waitFor([&] { return status.losses() == 1; }, 15000);
    ::kill(m_server.pid(), SIGCONT);
    EXPECT_TRUE(told) << "a hung server was not noticed";
    EXPECT_TRUE(hfx::test::waitFor([&] { return status.returns() == 1; }, 20000)) << "not found again";
    EXPECT_NEAR(toneAtSpeaker("hung"), kToneHz, 20.0);
    testing::internal::GetCapturedStderr();
    finishLoop(*controller, loop);
}

// While the microphone delivers, its audio makes the periods (the speaker's requests run none of
// their own); while it is quiet (its sink suspended) the speaker's requests run them, the server is
// not taken as gone, and once it speaks again it makes them again.
TEST_F(PulseOnSoundServer, TheMicrophoneMakesThePeriodsAndTheSpeakerWhileItIsQuiet)
{
    CLoop loop;
    SStatus status;
    auto controller = startLoop(loop, status);
    const uint64_t inputFrom = loop.inputCalls(), renderFrom = loop.renderCalls();
    const uint64_t framesFrom = loop.inputFrames();
    ASSERT_TRUE(hfx::test::waitFor([&] { return loop.inputFrames() >= framesFrom + kThreeSeconds; }, 60000));
    const uint64_t withInput = loop.inputCalls() - inputFrom;
    const uint64_t without = loop.renderCalls() - renderFrom - withInput;
    EXPECT_LT(without, withInput / 20) << "the speaker's requests ran periods while the microphone delivered";

    ASSERT_EQ(m_server.run({"pactl", "suspend-sink", "mic", "1"}), 0);
    const uint64_t quietFrom = loop.renderFrames();
    const bool goesOn = hfx::test::waitFor([&] { return loop.renderFrames() >= quietFrom + kThreeSeconds; }, 60000);
    ASSERT_EQ(m_server.run({"pactl", "suspend-sink", "mic", "0"}), 0);
    EXPECT_TRUE(goesOn) << "no periods while the microphone was quiet";
    EXPECT_EQ(status.losses(), 0) << "a quiet microphone was taken as a lost server: " << status.why;
    EXPECT_EQ(controller->backendName(), "pulse");
    const uint64_t calls = loop.inputCalls();
    EXPECT_TRUE(hfx::test::waitFor([&] { return loop.inputCalls() > calls + 100; })) << "the microphone did not come back";
    finishLoop(*controller, loop);
}

// Underruns (a stalled audio thread, a suspended sink): the streams go on, the microphone's backlog
// is dropped instead of played late, nothing spins afterwards and the tone plays on.
TEST_F(PulseOnSoundServer, UnderrunsLeaveNoSpinningThreadNorBacklog)
{
    CLoop loop;
    SStatus status;
    auto controller = startLoop(loop, status);
    for (int i = 0; i < 3; ++i) {
        loop.stallNext(300);
        ASSERT_TRUE(hfx::test::waitFor([&] { return loop.stalled(); }));
    }
    const uint64_t stalledAt = loop.inputCalls();
    ASSERT_EQ(m_server.run({"pactl", "suspend-sink", "spk", "1"}), 0);
    EXPECT_TRUE(hfx::test::waitFor([&] { return loop.inputCalls() > stalledAt + 100; }))
        << "the microphone stopped with the speaker";
    ASSERT_EQ(m_server.run({"pactl", "suspend-sink", "spk", "0"}), 0);

    const hfx::audio::StreamCounters counters = controller->backend()->counters();
    EXPECT_GT(counters.outputUnderflows, 0u);
    // 300 ms held up: more microphone than a few fragments waited, and its oldest part went.
    EXPECT_GE(counters.inputOverflows, 3u);
    std::string busiest;
    const long ticks = busiestOver(loop, kThreeSeconds, &busiest);
    EXPECT_LT(ticks, kQuietTicks) << busiest << " spins after the underruns";
    EXPECT_NEAR(toneAtSpeaker("after"), kToneHz, 20.0);
    EXPECT_EQ(controller->backendName(), "pulse");
    EXPECT_EQ(status.losses(), 0);
    finishLoop(*controller, loop);
}

// Our record stream dropped by the server (as it does with a client it finds broken) is opened again;
// the count of reopens in a row starts again once streams ran a while, so drops spread over a long
// call never hand over to the null device, while drops in a row beyond the limit do.
TEST_F(PulseOnSoundServer, DroppedStreamsAreOpenedAgainAndTheCountStartsAgain)
{
    ASSERT_EQ(m_server.run({"pactl", "load-module", "module-cli-protocol-unix"}), 0);
    struct SCase {
        const char* name;
        bool settleBetween;
        double settledSeconds;
        uint64_t expectLosses;
    };
    const SCase cases[] = {
        {"spread over the call", true, 0.5, 0},
        {"in a row", false, 600, 1},
    };
    for (const SCase& c : cases) {
        CLoop loop;
        SStatus status;
        PulseOptions options;
        options.settledSeconds = c.settledSeconds;
        options.retryMs = 60000; // no retry within the case
        auto controller = startLoop(loop, status, options);
        testing::internal::CaptureStderr();
        for (int drop = 0; drop <= options.maxReopens; ++drop) {
            const std::string index = ourRecordStream();
            ASSERT_FALSE(index.empty()) << c.name << ": our stream is not on the server";
            ASSERT_EQ(m_server.run({"pacmd", "kill-source-output", index}), 0) << c.name;
            // Opened again: a new stream on the server (or, beyond the limit, the null device).
            ASSERT_TRUE(hfx::test::waitFor([&] {
                const std::string now = ourRecordStream();
                return (!now.empty() && now != index) || status.losses() > 0;
            }))
                << c.name;
            if (c.settleBetween) {
                // A second of audio, so that the streams ran longer than settledSeconds.
                const uint64_t from = loop.inputFrames();
                ASSERT_TRUE(hfx::test::waitFor([&] { return loop.inputFrames() > from + 44100; })) << c.name;
            }
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const hfx::audio::StreamCounters counters = controller->backend()->counters();
        EXPECT_EQ(counters.deviceLosses, c.expectLosses) << c.name << "\n" << log;
        EXPECT_EQ(uint64_t(status.losses()), c.expectLosses) << c.name;
        EXPECT_EQ(counters.reopens, uint64_t(options.maxReopens) + (c.expectLosses ? 0 : 1)) << c.name;
        EXPECT_EQ(controller->backendName(), c.expectLosses ? "null" : "pulse") << c.name;
        finishLoop(*controller, loop);
    }
}

// A stream the server drops is opened again. While the new streams wait for the server (here it is
// held up for a few of the backend's ticks, well within the time the server has to answer), the
// server is not taken as gone: nothing is told, and the streams run once it goes on.
TEST_F(PulseOnSoundServer, StreamsOpenedAgainWhileTheServerIsSlowKeepTheServer)
{
    ASSERT_EQ(m_server.run({"pactl", "load-module", "module-cli-protocol-unix"}), 0);
    CLoop loop;
    SStatus status;
    auto controller = startLoop(loop, status);
    // Well past the time the server had to answer the start.
    const uint64_t from = loop.inputFrames();
    ASSERT_TRUE(hfx::test::waitFor([&] { return loop.inputFrames() > from + kThreeSeconds; }, 60000));
    const std::string index = ourRecordStream();
    ASSERT_FALSE(index.empty()) << "our stream is not on the server";

    testing::internal::CaptureStderr();
    // The audio thread is held while the server drops our stream and is stopped, so that the
    // streams are opened again on a server that does not answer yet.
    loop.stallNext(60000);
    ASSERT_TRUE(hfx::test::waitFor([&] { return loop.stalling(); }));
    const bool dropped = m_server.run({"pacmd", "kill-source-output", index}) == 0;
    const bool stopped = ::kill(m_server.pid(), SIGSTOP) == 0;
    const long sleeps = loopThreadSleeps();
    loop.release();
    const bool ticked = hfx::test::waitFor([&] { return loopThreadSleeps() >= sleeps + 4; });
    const int lostMeanwhile = status.losses();
    ::kill(m_server.pid(), SIGCONT);
    ASSERT_TRUE(dropped && stopped);
    EXPECT_TRUE(ticked) << "the backend's timer did not run";
    EXPECT_EQ(lostMeanwhile, 0) << "a server that answers was taken as gone: " << status.why;

    EXPECT_TRUE(hfx::test::waitFor([&] {
        const std::string now = ourRecordStream();
        return !now.empty() && now != index;
    })) << "the record stream was not opened again";
    const uint64_t calls = loop.inputCalls();
    EXPECT_TRUE(hfx::test::waitFor([&] { return loop.inputCalls() > calls + 100; })) << "no audio after it";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.losses(), 0) << log;
    EXPECT_EQ(controller->backendName(), "pulse") << log;
    EXPECT_EQ(controller->backend()->counters().reopens, 1u) << log;
    finishLoop(*controller, loop);
}

// The backend the setting and the server choose. HARPFOX_AUDIO names one, whether a server answers
// or not; unset, the sound server when it answers, else PortAudio when it finds an output device
// (plain ALSA; there is no sound card here, so the null device, with a note for the user).
TEST_F(PulseOnSoundServer, TheSettingAndTheServerChooseTheBackend)
{
    struct SCase {
        const char* setting; // nullptr: unset
        bool serverUp;
        std::set<std::string> expect;
    };
    const SCase cases[] = {
        {nullptr, true, {"pulse"}},         {"pulse", true, {"pulse"}},
        {"portaudio", true, {"portaudio"}}, {"null", true, {"null"}},
        {nullptr, false, {"portaudio", "null"}}, {"pulse", false, {"pulse"}},
        {"portaudio", false, {"portaudio"}},     {"null", false, {"null"}},
    };
    const char* before = std::getenv("HARPFOX_AUDIO");
    const std::string saved = before ? before : "";
    for (const SCase& c : cases) {
        if (!c.serverUp)
            m_server.kill();
        if (c.setting)
            ::setenv("HARPFOX_AUDIO", c.setting, 1);
        else
            ::unsetenv("HARPFOX_AUDIO");
        const std::string name =
            std::string(c.setting ? c.setting : "unset") + (c.serverUp ? ", server up" : ", server down");
        std::string note;
        const std::unique_ptr<hfx::audio::AudioBackend> backend = hfx::audio::createDefaultBackend(&note);
        ASSERT_TRUE(backend) << name;
        EXPECT_EQ(c.expect.count(backend->name()), 1u) << name << ": " << backend->name();
        // The null device in place of missing hardware is told; asked for, it is told as asked.
        EXPECT_EQ(note.empty(), backend->name() != "null") << name << ": " << note;
    }
    if (before)
        ::setenv("HARPFOX_AUDIO", saved.c_str(), 1);
    else
        ::unsetenv("HARPFOX_AUDIO");
}

// The audio thread held up for 300 ms: what the microphone gave meanwhile is late, and only the
// newest of it is kept (at most what the input queue holds: a fragment and two chunks). So fewer
// frames than that queue holds come after the hold-up before those from its end.
TEST_F(PulseOnSoundServer, AfterAHoldUpTheNewestMicrophoneFramesComeNotTheOldest)
{
    CRamp ramp;
    SStatus status;
    ASSERT_NO_FATAL_FAILURE(rampThroughAHoldUp(ramp, status));
    std::vector<uint32_t> index;
    std::vector<uint64_t> periodNs;
    size_t heldAfter = 0, periodsBefore = 0;
    ramp.take(&index, &periodNs, &heldAfter, &periodsBefore);
    ASSERT_GT(heldAfter, 0u) << "not held up";

    // How many frames after the hold-up come before one from its end: 300 ms after the last one
    // before it, less what the queue holds (a fragment and two periods), and some slack.
    const PulseOptions defaults;
    const size_t queue = size_t(defaults.fragmentMs * 44.1 + 0.5) + 2 * ramp.periodFrames();
    const uint32_t fresh = index[heldAfter - 1] + uint32_t(44100 * 3 / 10 - queue - 4410);
    size_t before = 0;
    while (heldAfter + before < index.size() && index[heldAfter + before] < fresh)
        ++before;
    // Silence (the player's own underrun on a busy machine) is no frame from before the hold-up.
    before -= size_t(std::count(index.begin() + long(heldAfter), index.begin() + long(heldAfter + before), 0u));
    ASSERT_LT(heldAfter + before, index.size()) << "the frames never reached the end of the hold-up";
    EXPECT_LT(before, queue) << "after the hold-up the oldest frames came, " << before << " of them";
    EXPECT_EQ(status.losses(), 0);
}

// After a hold-up of the audio thread the periods come at the microphone's pace again at once, never
// in a burst: a burst asks the voice receivers for audio faster than it comes, and a jitter buffer
// short of a unit holds one frame more for good. No period follows the one before within an eighth
// of a period's time (the backend keeps a quarter), neither around the hold-up nor in the second
// after it.
TEST_F(PulseOnSoundServer, AfterAHoldUpThePeriodsComeAtTheMicrophonesPaceNotInABurst)
{
    CRamp ramp;
    SStatus status;
    ASSERT_NO_FATAL_FAILURE(rampThroughAHoldUp(ramp, status));
    std::vector<uint32_t> index;
    std::vector<uint64_t> periodNs;
    size_t heldAfter = 0, periodsBefore = 0;
    ramp.take(&index, &periodNs, &heldAfter, &periodsBefore);
    ASSERT_GT(periodsBefore, 0u) << "not held up";
    const uint64_t eighth = ramp.periodFrames() * 1000000000ull / 44100 / 8;
    const size_t second = 44100 / std::max<uint32_t>(1, ramp.periodFrames());
    size_t bursts = 0;
    for (size_t p = periodsBefore; p < periodNs.size() && p < periodsBefore + second; ++p)
        if (periodNs[p] - periodNs[p - 1] < eighth)
            ++bursts;
    EXPECT_EQ(bursts, 0u) << "periods in a burst after the hold-up";
    EXPECT_EQ(status.losses(), 0);
}

// Paused, the streams stay on the server corked and no period runs; resumed, the tone plays again.
// A server that goes away meanwhile is told, no null device runs for the paused owner, and resume
// says it cannot go on.
TEST_F(PulseOnSoundServer, APausedBackendKeepsItsStreamsCorkedAndPlaysAgainWhenResumed)
{
    CLoop loop;
    SStatus status;
    auto controller = startLoop(loop, status);
    ASSERT_EQ(controller->backendName(), "pulse");
    hfx::audio::AudioBackend& backend = *controller->backend();

    ASSERT_TRUE(backend.pause());
    const uint64_t calls = loop.renderCalls();
    EXPECT_TRUE(hfx::test::waitFor([&] { return m_server.streamsOf("HARPFOX", true) == 2; })) << "the streams are not corked";
    EXPECT_EQ(m_server.streamsOf("HARPFOX", false), 0);
    EXPECT_EQ(loop.renderCalls(), calls) << "a period ran while paused";
    EXPECT_FALSE(backend.pause()) << "paused twice";

    ASSERT_TRUE(backend.resume());
    EXPECT_TRUE(hfx::test::waitFor([&] { return loop.inputCalls() > calls + 20; })) << "no periods after resume";
    EXPECT_EQ(m_server.streamsOf("HARPFOX", true), 0);
    EXPECT_NEAR(toneAtSpeaker("resumed"), kToneHz, 20.0);

    ASSERT_TRUE(backend.pause());
    const uint64_t pausedCalls = loop.renderCalls();
    testing::internal::CaptureStderr();
    m_server.kill();
    EXPECT_TRUE(hfx::test::waitFor([&] { return status.losses() == 1; })) << "the loss was not told";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop.renderCalls(), pausedCalls) << "the null device ran for a paused owner";
    EXPECT_FALSE(backend.resume()) << "resumed without a server";
    finishLoop(*controller, loop);
}
