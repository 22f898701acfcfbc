// The PortAudio backend on a private sound server: the server's sine plays into the microphone
// sink, the controller loops the microphone to its output, and the speaker sink's monitor is
// recorded. Skips when the sound server is not installed.
#include <gtest/gtest.h>

#include <platform/audio/audiocontroller.h>

#include <platform/audio/wavfile.h>

#include <hfxtest/soundsanitizer.h>
#include <hfxtest/soundserver.h>
#include <hfxtest/threadcpu.h>
#include <hfxtest/tone.h>
#include <hfxtest/wait.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

using hfx::audio::AudioBufferList;
using hfx::audio::AudioController;
using hfx::audio::PortAudioOptions;
using hfx::audio::TimeStamp;
using hfx::test::SoundServer;

namespace {

constexpr double kToneHz = 1000.0;

// Plays what the microphone gave (left channel), one period behind, and notes each callback's size.
class CLoop : public hfx::audio::InputReceiver, public hfx::audio::PlayableChannel {
public:
    void receiveAudio(AudioController&, const TimeStamp&, uint32_t frames, const AudioBufferList& b) override
    {
        std::unique_lock lock(m_mutex);
        if (m_stallMs > 0) {
            // The audio thread held up this long: no condition ends it earlier.
            const int ms = m_stallMs;
            m_stallMs = 0;
            m_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
            m_stalled = true;
        }
        m_frameCounts.insert(frames);
        ++m_inputCalls;
        const auto* s = static_cast<const int16_t*>(b.buffers[0].data);
        const uint32_t n = std::min(frames, b.buffers[0].dataByteSize / 4);
        for (uint32_t i = 0; i < n; ++i)
            m_pending.push_back(s[2 * i]);
        if (m_pending.size() > 44100)
            m_pending.erase(m_pending.begin(), m_pending.end() - 44100);
    }
    void render(AudioController&, const TimeStamp&, uint32_t frames, AudioBufferList& b) override
    {
        std::lock_guard lock(m_mutex);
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

    std::set<uint32_t> frameCounts()
    {
        std::lock_guard lock(m_mutex);
        return m_frameCounts;
    }
    uint64_t inputCalls()
    {
        std::lock_guard lock(m_mutex);
        return m_inputCalls;
    }
    // The next microphone period holds the audio thread this long.
    void stallNext(int ms)
    {
        std::lock_guard lock(m_mutex);
        m_stalled = false;
        m_stallMs = ms;
    }
    bool stalled()
    {
        std::lock_guard lock(m_mutex);
        return m_stalled;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_stallMs = 0;
    bool m_stalled = false;
    std::set<uint32_t> m_frameCounts;
    uint64_t m_inputCalls = 0;
    std::vector<int16_t> m_pending;
};

class PortAudioOnSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        bool skip = false;
        const std::string why = m_server.startWithTone(kToneHz, &skip);
        if (skip)
            GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
    }

    // Starts the controller with the loop as its receiver and channel; true once callbacks run.
    static bool startLoop(AudioController& controller, CLoop& loop)
    {
        controller.addInputReceiver(&loop);
        controller.addChannels({&loop});
        std::string error;
        EXPECT_TRUE(controller.start(&error)) << error;
        return hfx::test::waitFor([&] { return loop.inputCalls() > 20; }, 20000);
    }

    // A 48 kHz client plays on the speaker sink (the server then runs it at 48 kHz).
    bool play48kHz()
    {
        hfx::audio::WavData wav{48000, 2, {}};
        for (int i = 0; i < 48000 / 2; ++i) {
            const auto v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * i / 48000));
            wav.samples.push_back(v);
            wav.samples.push_back(v);
        }
        const std::string file = m_server.dir() + "/48k.wav";
        std::string error;
        return hfx::audio::writeWav(file, wav, &error) && m_server.run({"paplay", "-d", "spk", file}) == 0;
    }

    // The busiest thread's CPU ticks while `periods` more microphone periods (of 128 frames) run:
    // a count over a stretch of audio, not a time.
    static long busiestOver(CLoop& loop, uint64_t periods, std::string* name)
    {
        const auto before = hfx::test::threadTicks();
        const uint64_t from = loop.inputCalls();
        EXPECT_TRUE(hfx::test::waitFor([&] { return loop.inputCalls() >= from + periods; }, 60000));
        return hfx::test::busiestThread(before, hfx::test::threadTicks(), name);
    }

    SoundServer m_server;
};

// About 3 s of audio in 128-frame periods; a thread spinning through it takes ~300 ticks, the
// audio thread of a loop a few.
constexpr uint64_t kThreeSeconds = 3 * 44100 / 128;
constexpr long kQuietTicks = 60;

} // namespace

// The tone is read from steady sound only (a stream that failed at its start and was opened again
// leaves a burst and a gap), as the frequency of its median cycle (after an underflow the sound
// server's path can spoil a cycle in every period for a while).
TEST_F(PortAudioOnSoundServer, CallbacksOfEveryFrameCountCarryTheMicrophoneToTheSpeaker)
{
    struct SCase {
        const char* name;
        PortAudioOptions options;
        uint32_t expectFrames; // 0: whatever the host hands
    };
    const SCase cases[] = {
        {"512 frames", {512, false, 0, true, 2500}, 512},
        {"256 frames", {256, false, 0, true, 2500}, 256},
        {"441 frames", {441, false, 0, true, 2500}, 441},
        {"1024 frames", {1024, false, 0, true, 2500}, 1024},
        {"host's choice", {0, true, 0.040, true, 2500}, 0},
        {"two streams, 256 frames", {256, false, 0, false, 2500}, 256},
    };
    for (const SCase& c : cases) {
        CLoop loop;
        AudioController controller(hfx::audio::interleavedStereo16(), true, false,
                                   hfx::audio::createPortAudioBackend(c.options));
        controller.addInputReceiver(&loop);
        controller.addChannels({&loop});
        std::string error;
        ASSERT_TRUE(controller.start(&error)) << c.name << ": " << error;
        ASSERT_EQ(controller.backendName(), "portaudio") << c.name;
        const std::string raw = m_server.dir() + "/spk.raw";
        const pid_t recorder = m_server.record("spk.monitor", raw);
        ASSERT_GT(recorder, 0);

        const std::vector<int16_t> played = SoundServer::soundIn(raw, 2048, 22050);
        SoundServer::finish(recorder);
        const hfx::audio::StreamCounters counters = controller.backend()->counters();
        controller.stop();
        controller.removeChannels({&loop});
        controller.removeInputReceiver(&loop);

        ASSERT_FALSE(played.empty()) << c.name << ": the tone never reached the speaker";
        EXPECT_NEAR(hfx::test::medianCycleFrequency(played, 44100.0, 0, played.size()), kToneHz, 20.0) << c.name;
        EXPECT_GT(counters.callbacks, 0u) << c.name;
        EXPECT_GT(counters.outputLatency, 0.0) << c.name;
        const std::set<uint32_t> counts = loop.frameCounts();
        ASSERT_FALSE(counts.empty()) << c.name;
        if (c.expectFrames) {
            EXPECT_EQ(counts, std::set<uint32_t>{c.expectFrames}) << c.name;
        }
    }
}

// Killed mid-stream: the null device takes over, and nothing spins.
TEST_F(PortAudioOnSoundServer, ServerStoppedMidStreamTheNullDeviceTakesOver)
{
    CLoop loop;
    AudioController controller(hfx::audio::interleavedStereo16(), true, false, hfx::audio::createPortAudioBackend());
    ASSERT_TRUE(startLoop(controller, loop)) << "no audio callbacks";
    ASSERT_EQ(controller.backendName(), "portaudio");

    testing::internal::CaptureStderr();
    m_server.kill();
    const bool tookOver = hfx::test::waitFor([&] { return controller.backendName() == "null"; }, 30000);
    // The callbacks go on, now from the null device.
    const uint64_t calls = loop.inputCalls();
    const bool goesOn = tookOver && hfx::test::waitFor([&] { return loop.inputCalls() > calls + 20; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tookOver) << "still on the stream whose server went away";
    EXPECT_TRUE(goesOn);
    EXPECT_TRUE(controller.running());
    // The streams left behind (never closed) do not spin either. In the sanitized build PortAudio's
    // own thread of an input or output stream loops on the dead server's descriptors (its ALSA
    // layer reports neither side ready, again and again) and cannot be aborted; the plain build's
    // thread ends. So there the spin is not measured.
#if !defined(__SANITIZE_ADDRESS__)
    std::string busiest;
    const long ticks = busiestOver(loop, kThreeSeconds, &busiest);
    EXPECT_LT(ticks, kQuietTicks) << busiest << " spins with the server gone";
#endif
    EXPECT_NE(log.find("Audio: the sound device stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("the null device takes over"), std::string::npos) << log;

    // Stopping returns (nothing waits on the stream left behind), and no callback runs after it.
    controller.stop();
    EXPECT_FALSE(controller.running());
    const uint64_t after = loop.inputCalls();
    controller.removeChannels({&loop});
    controller.removeInputReceiver(&loop);
    EXPECT_EQ(loop.inputCalls(), after);
}

// The server drops our record stream while it runs on (as it does with a client it finds broken):
// PortAudio's input thread gives up (or stalls), the backend opens the streams again, also when the
// new ones fail as well at first, and the loop goes on through PortAudio. On two streams: there the
// output goes on while the input is gone, so only the ended stream tells.
TEST_F(PortAudioOnSoundServer, StreamDroppedByTheServerIsOpenedAgain)
{
    CLoop loop;
    PortAudioOptions twoStreams;
    twoStreams.duplex = false;
    AudioController controller(hfx::audio::interleavedStereo16(), true, false,
                               hfx::audio::createPortAudioBackend(twoStreams));
    ASSERT_TRUE(startLoop(controller, loop)) << "no audio callbacks";

    // Our record stream on the server.
    const auto ours = [&] {
        const std::string inputs = m_server.dir() + "/source-outputs.txt";
        m_server.run({"pactl", "list", "short", "source-outputs"}, inputs);
        std::ifstream f(inputs);
        std::string l;
        while (std::getline(f, l))
            if (l.find("protocol-native") != std::string::npos)
                return l.substr(0, l.find_first_of(" \t"));
        return std::string();
    };
    const std::string index = ours();
    ASSERT_FALSE(index.empty()) << "our stream is not on the server";
    ASSERT_EQ(m_server.run({"pactl", "load-module", "module-cli-protocol-unix"}), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(m_server.run({"pacmd", "kill-source-output", index}), 0);
    const bool again = hfx::test::waitFor(
        [&] {
            const std::string now = ours();
            return !now.empty() && now != index;
        },
        30000);
    const uint64_t calls = loop.inputCalls();
    const bool goesOn = again && hfx::test::waitFor([&] { return loop.inputCalls() > calls + 200; }, 30000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(again) << "not opened again\n" << log;
    EXPECT_TRUE(goesOn) << log;
    EXPECT_EQ(controller.backendName(), "portaudio") << log;
    controller.stop();
    controller.removeChannels({&loop});
    controller.removeInputReceiver(&loop);
}

// The libraries under PortAudio (its host APIs, ALSA's plugins) keep their complaints to
// themselves: starting, running and stopping prints nothing of theirs on the console.
TEST_F(PortAudioOnSoundServer, TheLibrariesUnderItPrintNothing)
{
    testing::internal::CaptureStderr();
    {
        CLoop loop;
        AudioController controller(hfx::audio::interleavedStereo16(), true, false,
                                   hfx::audio::createPortAudioBackend());
        EXPECT_TRUE(startLoop(controller, loop));
        controller.stop();
        controller.removeChannels({&loop});
        controller.removeInputReceiver(&loop);
    }
    // Only our own lines may come (a stream that failed on a busy machine and was opened again),
    // with PortAudio's own report of that failure.
    std::istringstream log(testing::internal::GetCapturedStderr());
    std::string others;
    for (std::string l; std::getline(log, l);)
        if (l.rfind("Audio: ", 0) != 0 && l.rfind("Expression '", 0) != 0)
            others += l + "\n";
    EXPECT_EQ(others, "");
}

// The stream as the app opens it never spins: not after another client used the speaker at 48 kHz
// (so the server resamples ours), not after the audio thread was held up (underruns), each time it
// starts.
TEST_F(PortAudioOnSoundServer, NoThreadSpinsAfterAnotherClientsRateOrUnderruns)
{
    struct SCase {
        const char* name;
        bool client48kHz;
        int stalls;
    };
    const SCase cases[] = {
        {"after underruns", false, 3},
        {"after a 48 kHz client", true, 0},
        {"after a 48 kHz client, again", true, 0},
    };
    for (const SCase& c : cases) {
        if (c.client48kHz) {
            ASSERT_TRUE(play48kHz()) << c.name;
        }
        CLoop loop;
        AudioController controller(hfx::audio::interleavedStereo16(), true, false,
                                   hfx::audio::createPortAudioBackend());
        ASSERT_TRUE(startLoop(controller, loop)) << c.name << ": no audio callbacks";
        for (int i = 0; i < c.stalls; ++i) {
            loop.stallNext(300);
            ASSERT_TRUE(hfx::test::waitFor([&] { return loop.stalled(); })) << c.name;
        }
        std::string busiest;
        const long ticks = busiestOver(loop, kThreeSeconds, &busiest);
        EXPECT_LT(ticks, kQuietTicks) << c.name << ": " << busiest << " spins";
        EXPECT_EQ(controller.backendName(), "portaudio") << c.name;
        controller.stop();
        controller.removeChannels({&loop});
        controller.removeInputReceiver(&loop);
    }
}
