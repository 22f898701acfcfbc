/*
 * Drives AudioController through substitute devices, so that mixing, microphone delivery, lifetime
 * and resting are tested without sound hardware. The mixing and input tests use a stepped
 * NullBackend: each step runs a 512-frame period, a source supplies the microphone, a sink keeps
 * what was played, and the checks follow directly. The lifetime and rest tests mostly let the
 * device run in real time and poll for the outcome, so the flags and counters that change
 * meanwhile are atomic. Fake channels, receivers and devices expose their state as fields: a test
 * sets a level or a need, lets periods pass and reads the counters back.
 */
#include <platform/audio/audiocontroller.h>
#include <platform/audio/nullbackend.h>

#include <gtest/gtest.h>

#include <hfxtest/wait.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace hfx::audio;

namespace {

// A channel that plays a constant sample value on both sides.
class ConstantChannel : public PlayableChannel {
public:
    explicit ConstantChannel(int16_t left, int16_t right)
        : m_left(left)
        , m_right(right)
    {
    }
    // Fills the first buffer with interleaved left and right samples at full level. Volume, pan
    // and mute are only reported through the getters, so any change of level in the output is the
    // controller's work.
    void render(AudioController&, const TimeStamp&, uint32_t frames, AudioBufferList& buffers) override
    {
        ++renders;
        auto* s = static_cast<int16_t*>(buffers.buffers[0].data);
        for (uint32_t f = 0; f < frames; ++f) {
            s[2 * f] = m_left;
            s[2 * f + 1] = m_right;
        }
        if (claimBytes >= 0)
            buffers.buffers[0].dataByteSize = uint32_t(claimBytes);
    }
    float volume() const override { return vol; }
    float pan() const override { return panValue; }
    bool channelIsMuted() const override { return muted; }
    bool channelIsPlaying() const override { return playing; }
    bool bypassesMasterVolume() const override { return bypass; }
    bool hasAudioToPlay() const override { return hasAudio; }

    float vol = 1, panValue = 0;
    bool muted = false, playing = true, bypass = false, hasAudio = true;
    // Negative leaves dataByteSize as the controller set it; zero or more replaces it after
    // rendering, whatever was really written.
    int claimBytes = -1;
    // Atomic because the real-time tests read it while the device may be rendering.
    std::atomic<int> renders{0};

private:
    int16_t m_left, m_right;
};

struct Capture {
    // Holds only the latest period, as each call of the sink replaces the contents.
    std::vector<int16_t> last;
    NullBackend::Sink sink()
    {
        // The lambda keeps a pointer to this Capture, so it has to outlive the backend. The tests
        // declare it before the controller, which is therefore destroyed first.
        return [this](const int16_t* s, uint32_t frames, uint32_t channels) { last.assign(s, s + frames * channels); };
    }
};

// Builds and starts a controller whose device advances only when stepped. The sink and source are
// set before the backend is handed over and started. The controller owns the backend, so the raw
// pointer given out through the first parameter is good only while the controller lives.
std::unique_ptr<AudioController> steppedController(NullBackend** backend, Capture* capture,
                                                   NullBackend::Source source = nullptr,
                                                   StreamFormat format = interleavedStereo16())
{
    auto b = std::make_unique<NullBackend>(NullBackend::Pace::Stepped);
    if (capture)
        b->setSink(capture->sink());
    if (source)
        b->setSource(std::move(source));
    *backend = b.get();
    auto c = std::make_unique<AudioController>(format, true, true, std::move(b));
    EXPECT_TRUE(c->start());
    return c;
}

} // namespace

TEST(AudioControllerMix, ChannelPropertiesAndMasterVolume)
{
    struct Case {
        const char* what;
        float volume, pan, master;
        bool muted, playing, bypass;
        int expectLeft, expectRight;
    };
    // Each row changes one property against a channel playing 10000 on both sides. Pan lowers only
    // the side it moves away from: 0.5 to the right leaves 10000 on the right and 10000 * (1 -
    // 0.5) = 5000 on the left. A master of 0.3 gives 3000, unless the channel bypasses it.
    const Case cases[] = {
        {"full volume centre", 1, 0, 1, false, true, false, 10000, 10000},
        {"half volume", 0.5f, 0, 1, false, true, false, 5000, 5000},
        {"pan hard left", 1, -1, 1, false, true, false, 10000, 0},
        {"pan half right", 1, 0.5f, 1, false, true, false, 5000, 10000},
        {"muted", 1, 0, 1, true, true, false, 0, 0},
        {"not playing", 1, 0, 1, false, false, false, 0, 0},
        {"master ducked", 1, 0, 0.3f, false, true, false, 3000, 3000},
        {"speech bypasses the duck", 1, 0, 0.3f, false, true, true, 10000, 10000},
        {"volume above one is one", 7, 0, 1, false, true, false, 10000, 10000},
        {"NaN pan is centre", 1, std::nanf(""), 1, false, true, false, 10000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NullBackend* backend = nullptr;
        Capture capture;
        auto controller = steppedController(&backend, &capture);
        ConstantChannel channel(10000, 10000);
        channel.vol = c.volume;
        channel.panValue = c.pan;
        channel.muted = c.muted;
        channel.playing = c.playing;
        channel.bypass = c.bypass;
        controller->setMasterOutputVolume(c.master);
        controller->addChannels({&channel});
        ASSERT_TRUE(backend->step());
        ASSERT_EQ(capture.last.size(), 512u * 2);
        // Scaling by a float may round either way, hence the tolerance of one.
        EXPECT_NEAR(capture.last[0], c.expectLeft, 1);
        EXPECT_NEAR(capture.last[1], c.expectRight, 1);
        // Index 1022 is the left sample of frame 511, the last one, which shows that the gain
        // covers the period to its end.
        EXPECT_NEAR(capture.last[1022], c.expectLeft, 1);
        // The channel is destroyed before the controller, which was given only its address, so it
        // is taken out first.
        controller->removeChannels({&channel});
    }
}

TEST(AudioControllerMix, AChannelWithNothingToPlayIsNeitherRenderedNorMixed)
{
    NullBackend* backend = nullptr;
    Capture capture;
    auto controller = steppedController(&backend, &capture);
    ConstantChannel idle(10000, 10000), talking(2000, 2000);
    idle.hasAudio = false;
    controller->addChannels({&idle, &talking});
    ASSERT_TRUE(backend->step());
    EXPECT_EQ(idle.renders, 0);
    EXPECT_EQ(talking.renders, 1);
    ASSERT_EQ(capture.last.size(), 512u * 2);
    EXPECT_EQ(capture.last[0], 2000);
    // The channel stayed registered and is asked again for the next period, so it joins without
    // being added anew: 10000 + 2000 = 12000.
    idle.hasAudio = true;
    ASSERT_TRUE(backend->step());
    EXPECT_EQ(idle.renders, 1);
    EXPECT_EQ(capture.last[0], 12000);
    controller->removeChannels({&idle, &talking});
}

TEST(AudioControllerMix, ChannelsSumAndClip)
{
    NullBackend* backend = nullptr;
    Capture capture;
    auto controller = steppedController(&backend, &capture);
    // Both sums leave the 16-bit range: 40000 must stop at 32767 and -40000 at -32768. Wrapping
    // would turn 40000 into -25536.
    ConstantChannel a(20000, -20000), b(20000, -20000);
    controller->addChannels({&a, &b});
    controller->addChannels({&a}); // added once only
    // The count is what reveals a duplicate here, since a third 20000 would clip to the same
    // output.
    EXPECT_EQ(controller->channelCount(), 2u);
    ASSERT_TRUE(backend->step());
    EXPECT_EQ(capture.last[0], 32767);
    EXPECT_EQ(capture.last[1], -32768);
}

TEST(AudioControllerMix, OnlyTheBytesAChannelClaimsArePlayed)
{
    NullBackend* backend = nullptr;
    Capture capture;
    auto controller = steppedController(&backend, &capture);
    ConstantChannel channel(1000, 1000);
    controller->addChannels({&channel});

    // 100 frames of 2 channels at 2 bytes make 400 bytes. The fake still fills all 512 frames, so
    // silence from frame 100 on shows that the controller goes by the claim and not by the
    // buffer's contents.
    channel.claimBytes = 100 * 4; // 100 frames written, the rest is silence
    ASSERT_TRUE(backend->step());
    EXPECT_EQ(capture.last[2 * 99], 1000);
    EXPECT_EQ(capture.last[2 * 100], 0);

    // The room is 512 * 4 = 2048 bytes, so frame 511 is the last to carry sound.
    channel.claimBytes = 1 << 30; // more than the room it had: only the room counts
    ASSERT_TRUE(backend->step());
    EXPECT_EQ(capture.last[2 * 511], 1000);
}

namespace {

// Copies the samples during the call, so the checks don't depend on the buffer staying valid
// afterwards. Its counters are plain fields because it serves only tests with a stepped device.
class RecordingReceiver : public InputReceiver {
public:
    void receiveAudio(AudioController&, const TimeStamp& time, uint32_t frames, const AudioBufferList& buffers) override
    {
        ++calls;
        lastFrames = frames;
        lastTime = time.sampleTime;
        numberBuffers = buffers.numberBuffers;
        bytes = buffers.buffers[0].dataByteSize;
        const auto* s = static_cast<const int16_t*>(buffers.buffers[0].data);
        first.assign(s, s + bytes / 2);
    }
    int calls = 0;
    uint32_t lastFrames = 0, numberBuffers = 0, bytes = 0;
    double lastTime = -1;
    // The samples of the first buffer, taken from the latest call.
    std::vector<int16_t> first;
};

} // namespace

TEST(AudioControllerInput, ReceiversGetTheMicrophoneInTheControllerFormat)
{
    NullBackend* backend = nullptr;
    auto controller = steppedController(&backend, nullptr, [](int16_t* out, uint32_t frames, uint32_t channels) {
        for (uint32_t f = 0; f < frames; ++f) {
            // The two sides differ so that swapped or mixed channels would show in the result.
            out[f * channels] = 1000;
            out[f * channels + 1] = 3000;
        }
    });
    RecordingReceiver receiver;
    controller->addInputReceiver(&receiver);
    ASSERT_TRUE(backend->step(2));
    EXPECT_EQ(receiver.calls, 2);
    EXPECT_EQ(receiver.lastFrames, 512u);
    // Sample time counts frames from zero, so the second period begins at 512.
    EXPECT_EQ(receiver.lastTime, 512.0);
    EXPECT_EQ(receiver.numberBuffers, 1u);
    // 512 frames * 2 channels * 2 bytes.
    EXPECT_EQ(receiver.bytes, 2048u);
    EXPECT_EQ(receiver.first[0], 1000);
    EXPECT_EQ(receiver.first[1], 3000);

    controller->setInputGain(0.5f);
    ASSERT_TRUE(backend->step());
    // 3000 * 0.5: the gain is applied before the receiver sees the samples.
    EXPECT_EQ(receiver.first[1], 1500);

    controller->removeInputReceiver(&receiver);
    ASSERT_TRUE(backend->step());
    // Two calls from step(2) and one after the gain change; the step after removal adds none.
    EXPECT_EQ(receiver.calls, 3);
}

TEST(AudioControllerInput, MonoPlanarControllerDownMixes)
{
    NullBackend* backend = nullptr;
    auto controller = steppedController(
        &backend, nullptr,
        [](int16_t* out, uint32_t frames, uint32_t channels) {
            // The index moves by whole frames. The device still has two channels here although the
            // controller's own format is mono.
            for (uint32_t f = 0; f < frames * channels; f += channels) {
                out[f] = 1000;
                out[f + 1] = 3000;
            }
        },
        StreamFormat{44100, 1, false});
    RecordingReceiver receiver;
    controller->addInputReceiver(&receiver);
    ASSERT_TRUE(backend->step());
    // One channel of 512 frames at 2 bytes. The down-mix averages the sides, (1000 + 3000) / 2 =
    // 2000, where a plain sum would give 4000.
    EXPECT_EQ(receiver.bytes, 1024u);
    EXPECT_EQ(receiver.first[0], 2000);
}

TEST(AudioControllerInput, MeteringFollowsTheLevel)
{
    NullBackend* backend = nullptr;
    // Captured by reference, so a change takes effect with the next step.
    bool loud = false;
    auto controller = steppedController(&backend, nullptr, [&loud](int16_t* out, uint32_t frames, uint32_t channels) {
        // A square wave at half of full scale, flipping sign every frame. Its mean power and its
        // peak are both at 0.5, and 20 * log10(0.5) is about -6.02 dB. Both channels of a frame
        // carry the same value, so mixing them would not cancel the signal.
        for (uint32_t f = 0; f < frames * channels; ++f)
            out[f] = loud ? ((f / channels) % 2 ? 16384 : -16384) : 0;
    });
    ASSERT_TRUE(backend->step());
    // Silence has zero power, whose logarithm is minus infinity; the next check settles the sign.
    EXPECT_TRUE(std::isinf(controller->inputAveragePowerLevel()));
    EXPECT_LT(controller->inputAveragePowerLevel(), 0);
    loud = true;
    ASSERT_TRUE(backend->step());
    EXPECT_NEAR(controller->inputAveragePowerLevel(), -6.02, 0.1);
    EXPECT_NEAR(controller->inputPeakHoldLevel(), -6.02, 0.1);
    loud = false;
    ASSERT_TRUE(backend->step());
    // The peak holds and falls slowly; the average drops at once.
    EXPECT_LT(controller->inputPeakHoldLevel(), -6.02);
    // One silent period may lower the held peak by less than 1 dB.
    EXPECT_GT(controller->inputPeakHoldLevel(), -7.0);
    EXPECT_TRUE(std::isinf(controller->inputAveragePowerLevel()));
}

namespace {

// Stretches each render by 5 ms, which makes it likely that a removal arrives while one is under
// way; the flag shows whether render is still running.
class SlowChannel : public ConstantChannel {
public:
    SlowChannel()
        : ConstantChannel(1, 1)
    {
    }
    void render(AudioController& c, const TimeStamp& t, uint32_t frames, AudioBufferList& b) override
    {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ConstantChannel::render(c, t, frames, b);
        inside = false;
    }
    std::atomic<bool> inside{false};
};

} // namespace

TEST(AudioControllerLifetime, RemovedChannelIsNeverCalledAgain)
{
    auto backend = std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
    NullBackend* raw = backend.get();
    AudioController controller(interleavedStereo16(), true, true, std::move(backend));
    ASSERT_TRUE(controller.start());
    EXPECT_TRUE(controller.running());
    // Each round has its own channel on the stack, gone when the round ends, so a late call from
    // the device would reach a dead object. Several rounds vary the moment of removal.
    for (int round = 0; round < 5; ++round) {
        SlowChannel channel;
        controller.addChannels({&channel});
        const uint64_t before = raw->periodsRun();
        // The period under way when the channel was added may have missed it, so two are awaited
        // before the channel must have rendered.
        while (raw->periodsRun() < before + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        controller.removeChannels({&channel});
        // removeChannels has to wait for a render in progress; returning earlier would leave the
        // flag set.
        EXPECT_FALSE(channel.inside);
        const int renders = channel.renders;
        EXPECT_GT(renders, 0);
        // Two more periods must pass without raising the count, which shows that the device kept
        // running without the channel.
        const uint64_t after = raw->periodsRun();
        while (raw->periodsRun() < after + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(channel.renders, renders);
    }
    controller.stop();
    EXPECT_FALSE(controller.running());
}

namespace {

// A device that never opens: start gives its reason and returns false, and zero channels are
// reported in both directions.
class RefusingBackend : public AudioBackend {
public:
    bool start(const BackendConfig&, IoCallback, std::string* error) override
    {
        *error = "device busy";
        return false;
    }
    void stop() override {}
    bool isRunning() const override { return false; }
    uint32_t inputChannels() const override { return 0; }
    uint32_t outputChannels() const override { return 0; }
    std::string name() const override { return "sounddevice"; }
};

} // namespace

TEST(AudioControllerLifetime, DeviceThatWillNotOpenFallsBackToTheNullDevice)
{
    AudioController controller(interleavedStereo16(), true, true, std::make_unique<RefusingBackend>());
    std::string error;
    // The refusal does not reach the caller as a failure: start succeeds on the substitute, and
    // the change shows in the backend's name and in the note.
    EXPECT_TRUE(controller.start(&error));
    EXPECT_EQ(controller.backendName(), "null");
    EXPECT_FALSE(controller.backendNote().empty());
}

TEST(AudioControllerLifetime, ForcedNullDeviceSaysSo)
{
    // The variable is set only around the call that reads it, so other tests in the same process
    // are not forced onto the null device.
    setenv("HARPFOX_AUDIO", "null", 1);
    std::string note;
    auto backend = createDefaultBackend(&note);
    unsetenv("HARPFOX_AUDIO");
    EXPECT_EQ(backend->name(), "null");
    EXPECT_NE(note.find("null audio device"), std::string::npos);
}

namespace {

// Its wish for input can be switched while the device runs, and calls shows whether audio was
// really delivered.
class WantingReceiver : public InputReceiver {
public:
    void receiveAudio(AudioController&, const TimeStamp&, uint32_t, const AudioBufferList&) override { ++calls; }
    bool wantsInput(const AudioController&) const override { return wants; }
    std::atomic<bool> wants{false};
    std::atomic<int> calls{0};
};

// Replaces the plain hasAudio of the base with an atomic flag, as the rest tests flip it while
// other threads may be asking.
class NeedyChannel : public ConstantChannel {
public:
    NeedyChannel()
        : ConstantChannel(500, 500)
    {
        hasAudio = false;
    }
    bool hasAudioToPlay() const override { return audio; }
    std::atomic<bool> audio{false};
};

// A UDP socket on loopback with a datagram sent to it: readable until it is read.
struct SLoopbackDatagram {
    int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    SLoopbackDatagram()
    {
        // The port stays zero, so bind picks a free one. getsockname then writes the chosen port
        // back into address, which send() uses as its target.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&address), &length), 0);
    }
    ~SLoopbackDatagram()
    {
        ::close(rx);
        ::close(tx);
    }
    void send() { EXPECT_EQ(::sendto(tx, "voice", 5, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 5); }
    // Without waiting: what waits in the socket.
    ssize_t take()
    {
        char buffer[16];
        // A waiting datagram gives its 5 bytes and is consumed; an empty socket gives -1 at once.
        return ::recv(rx, buffer, sizeof buffer, MSG_DONTWAIT);
    }
};

} // namespace

// A controller given a rest time stops its device while no client needs it, and starts it again for
// each kind of need; what woke it is still there to be read.
TEST(AudioControllerRest, RestsWhileNothingNeedsItAndStartsForWhatDoes)
{
    auto device = std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
    NullBackend* backend = device.get();
    AudioController controller(interleavedStereo16(), true, true, std::move(device));
    controller.setRestAfter(0.1);
    WantingReceiver microphone;
    NeedyChannel channel;
    SLoopbackDatagram voice;
    controller.addInputReceiver(&microphone);
    controller.addChannels({&channel});
    controller.addWakeDescriptor(voice.rx);
    ASSERT_TRUE(controller.start());
    // All three clients are registered but none has a need yet, so the rest has to come by itself.
    ASSERT_TRUE(hfx::test::waitFor([&] { return controller.resting(); })) << "nothing needs it, yet it runs";
    EXPECT_FALSE(backend->isRunning());
    EXPECT_TRUE(controller.running()) << "resting is no stop";

    // A wake only makes the controller look at the needs again; with none present it goes on
    // resting.
    controller.wake();
    EXPECT_TRUE(controller.resting()) << "woken without a need";

    // The first two needs are flags nobody watches, so their begin calls wake(). The datagram case
    // makes no such call: the socket becoming readable has to wake the controller through the
    // descriptor added above.
    struct SCase {
        const char* need;
        std::function<void()> begin; // the need begins and is told as a client tells it
        std::function<bool()> met;   // the device ran for it
        std::function<void()> end;
    } cases[] = {
        {"a receiver wants the microphone", [&] { microphone.wants = true; controller.wake(); },
         [&] { return microphone.calls > 0; }, [&] { microphone.wants = false; }},
        {"a channel has audio to play", [&] { channel.audio = true; controller.wake(); },
         [&] { return channel.renders > 0; }, [&] { channel.audio = false; }},
        {"datagrams wait for a channel", [&] { voice.send(); }, [&] { return !controller.resting(); },
         [&] { EXPECT_EQ(voice.take(), 5) << "the datagram that woke it is kept"; }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.need);
        // Cleared so that counts from an earlier case cannot satisfy this one.
        microphone.calls = 0;
        channel.renders = 0;
        // Taken before the need begins, so a higher count at the end proves a new rest and not the
        // one the case started from.
        const uint64_t rests = controller.rests();
        c.begin();
        ASSERT_TRUE(hfx::test::waitFor(c.met));
        EXPECT_TRUE(backend->isRunning());
        // For the datagram the need ends by reading it. That all 5 bytes are still there shows
        // that the controller only noticed them and left the reading to the channel.
        c.end();
        ASSERT_TRUE(hfx::test::waitFor([&] { return controller.resting(); })) << "the need ended, yet it runs";
        EXPECT_GT(controller.rests(), rests);
    }
    // Withdrawn while the socket is still open, since its destructor runs before the controller's
    // and closes the descriptor.
    controller.removeWakeDescriptor(voice.rx);
    controller.stop();
    EXPECT_FALSE(controller.running());
}

// A device slow to deliver its first period (a sound server that renders an idle sink ahead) is
// kept while a client needs it, not stopped and started again and again meanwhile.
TEST(AudioControllerRest, AClientThatNeedsTheDeviceKeepsItWhileItsFirstPeriodIsSlowToCome)
{
    // Started, but runs periods only when stepped: none comes here.
    struct SSilentDevice : NullBackend {
        SSilentDevice() : NullBackend(Pace::Stepped) {}
        // States that resting is possible, so that only the receiver's wish can hold the
        // controller back below.
        bool canRest() const override { return true; }
    };
    AudioController controller(interleavedStereo16(), true, true, std::make_unique<SSilentDevice>());
    controller.setRestAfter(0.05);
    WantingReceiver microphone;
    microphone.wants = true;
    controller.addInputReceiver(&microphone);
    ASSERT_TRUE(controller.start());
    // This wait is expected to run out: no rest may be counted in that time, although not a single
    // period has arrived.
    EXPECT_FALSE(hfx::test::waitFor([&] { return controller.rests() > 0; }, 500)) << "stopped while wanted";
    // No wake() follows, because the controller has to notice by itself that the need is over.
    microphone.wants = false;
    EXPECT_TRUE(hfx::test::waitFor([&] { return controller.resting(); }));
    controller.stop();
}

// A device that can pause is paused to rest and resumed for a need; one whose resume fails (its
// server went away meanwhile) is stopped and started instead, and plays all the same.
TEST(AudioControllerRest, ADeviceThatCanPauseIsPausedAndStartedAgainWhenItCannotResume)
{
    // Counts the calls the controller makes and builds pause and resume from the base's stop and
    // start. The configuration and callback of the last start are kept, since resume receives
    // neither.
    struct SPausingDevice : NullBackend {
        SPausingDevice() : NullBackend(Pace::RealTime) {}
        bool start(const BackendConfig& config, IoCallback callback, std::string* error) override
        {
            ++starts;
            m_config = config;
            // Copied before the callback is moved into the base below; resume needs its own copy.
            m_callback = callback;
            return NullBackend::start(config, std::move(callback), error);
        }
        void stop() override
        {
            ++stops;
            NullBackend::stop();
        }
        bool pause() override
        {
            ++pauses;
            // The qualified call goes past the counting stop() above, so a pause is not counted as
            // a stop.
            NullBackend::stop();
            return true;
        }
        bool resume() override
        {
            ++resumes;
            // With failResume set the base is not started at all, so the device stays silent until
            // the controller calls start again.
            return !failResume && NullBackend::start(m_config, m_callback, nullptr);
        }
        std::atomic<int> starts{0}, stops{0}, pauses{0}, resumes{0};
        std::atomic<bool> failResume{false};
        BackendConfig m_config;
        IoCallback m_callback;
    };
    auto owned = std::make_unique<SPausingDevice>();
    SPausingDevice* device = owned.get();
    AudioController controller(interleavedStereo16(), true, true, std::move(owned));
    controller.setRestAfter(0.1);
    NeedyChannel channel;
    controller.addChannels({&channel});
    ASSERT_TRUE(controller.start());
    // The counters run on across both rounds. After the working resume there is 1 start and 0
    // stops; the failing one adds a stop and a start, giving 2 and 1.
    for (const bool failResume : {false, true}) {
        SCOPED_TRACE(failResume ? "resume fails" : "resume works");
        ASSERT_TRUE(hfx::test::waitFor([&] { return controller.resting(); }));
        // Holds in the second round too, because that rest is again a pause and the failing resume
        // has not been tried yet.
        EXPECT_EQ(device->stops, 0) << "stopped to rest although it can pause";
        // Set while the device is paused and before the wake, so the coming resume already sees
        // it.
        device->failResume = failResume;
        channel.renders = 0;
        channel.audio = true;
        controller.wake();
        // Once the channel renders, the device is running again, so the stop and start that
        // replace a failed resume are already counted.
        ASSERT_TRUE(hfx::test::waitFor([&] { return channel.renders > 0; })) << "nothing played after the rest";
        EXPECT_EQ(device->starts, failResume ? 2 : 1);
        EXPECT_EQ(device->stops, failResume ? 1 : 0);
        channel.audio = false;
    }
    EXPECT_EQ(device->pauses, 2);
    // The failed attempt counts as well: each round tries to resume exactly once.
    EXPECT_EQ(device->resumes, 2);
    controller.removeChannels({&channel});
    controller.stop();
}

TEST(NullBackendSource, ToneAndLoopSources)
{
    std::vector<int16_t> buffer(2 * 441);
    auto tone = NullBackend::toneSource(1000, 44100, 0.5);
    tone(buffer.data(), 441, 2);
    int crossings = 0;
    // Compares the left samples of neighbouring frames. Ten full cycles change sign twice each,
    // which gives 20; the tolerance covers a crossing at either edge.
    for (size_t f = 1; f < 441; ++f)
        if ((buffer[2 * (f - 1)] < 0) != (buffer[2 * f] < 0))
            ++crossings;
    EXPECT_NEAR(crossings, 20, 1); // 10 ms of 1 kHz
    // Indexes 10 and 11 are the left and right sample of frame 5: the tone is the same on both
    // sides.
    EXPECT_EQ(buffer[10], buffer[11]);

    // A mono loop of three samples is copied to both output channels, and the fourth frame starts
    // over at 1.
    auto loop = NullBackend::loopSource({1, 2, 3}, 1);
    std::vector<int16_t> out(8);
    loop(out.data(), 4, 2);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 1, 2, 2, 3, 3, 1, 1}));
}
