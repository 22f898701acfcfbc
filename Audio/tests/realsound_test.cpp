// The voice bridge on real sound: one controller over PortAudio on a private sound server, the
// shared voice sender sending over loopback UDP to a voice receiver that plays on the same
// controller; controllers that rest while nobody talks; speech with no line yet. The server's sine
// plays into the microphone sink; the speaker sink's monitor is recorded. Skips when the sound
// server is not installed.
#include <gtest/gtest.h>

#include <hfxtest/qtspin.h>
#include <hfxtest/soundsanitizer.h>
#include <hfxtest/soundserver.h>
#include <hfxtest/tone.h>
#include <hfxtest/wait.h>

#include <voice/HFXAceReceiver.h>
#include <voice/HFXSpeechOutput.h>
#include <hfxtest/bridgetest.h>

#include <fstream>

using hfx::audio::PortAudioOptions;
using hfx::test::SoundServer;

namespace {

constexpr double kToneHz = 1000.0;

class RealSound : public bridgetest::CBridgeTest {
protected:
    void SetUp() override
    {
        CBridgeTest::SetUp();
        bool skip = false;
        const std::string why = m_server.startWithTone(kToneHz, &skip);
        if (skip)
            GTEST_SKIP() << why;
        ASSERT_TRUE(why.empty()) << why;
    }

    // A controller over PortAudio, with the sender and a receiver of its own voice on it.
    struct SCall {
        std::shared_ptr<HFXAudioController> controller;
        std::shared_ptr<HFXAceSender> sender;
        std::shared_ptr<HFXAceReceiver> receiver;

        explicit SCall(const PortAudioOptions& options, uint32_t controllerFrames = 512)
            : SCall(hfx::audio::createPortAudioBackend(options), "portaudio", controllerFrames)
        {
        }
        SCall(std::unique_ptr<hfx::audio::AudioBackend> backend, const char* name, uint32_t controllerFrames = 512)
        {
            controller = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(), true, true,
                                                              std::move(backend));
            controller->preferredBufferDuration = controllerFrames / 44100.0;
            std::string error;
            EXPECT_TRUE(controller->start(&error)) << error;
            EXPECT_EQ(controller->backendName(), name);
            sender = HFXAceSender::create(controller, false);
            receiver = HFXAceReceiver::initWithLine(nullptr, controller);
            EXPECT_TRUE(sender && receiver);
            if (!sender || !receiver)
                return;
            receiver->setPeerHost("127.0.0.1");
            receiver->allowNewStream();
            sender->addIp("127.0.0.1", receiver->localPort());
        }
        ~SCall()
        {
            if (receiver)
                receiver->stop();
            if (sender)
                sender->stop();
            controller->stop();
        }
        uint32_t sent() const { return sender ? sender->stats().value("rtpSent").toUInt() : 0; }
    };

    SoundServer m_server;
};

} // namespace

TEST_F(RealSound, ToneGoesFromTheMicrophoneSinkThroughTheVoiceRoadToTheSpeakerSink)
{
    struct SCase {
        const char* name;
        PortAudioOptions options;
        uint32_t controllerFrames;
    } cases[] = {
        {"the default streams", {}, 512},
        {"512-frame callbacks", {512, false, 0, true, 2500}, 512},
        {"256-frame callbacks", {256, false, 0, false, 2500}, 256},
        {"441-frame callbacks", {441, false, 0, false, 2500}, 441},
        {"1024-frame callbacks", {1024, false, 0, false, 2500}, 1024},
    };
    for (const SCase& c : cases) {
        SCall call(c.options, c.controllerFrames);
        ASSERT_TRUE(call.sender && call.receiver) << c.name;
        const std::string raw = m_server.dir() + "/spk.raw";
        const pid_t recorder = m_server.record("spk.monitor", raw);
        ASSERT_GT(recorder, 0);
        const std::vector<int16_t> tone = SoundServer::soundIn(raw, 4410, 22050);
        SoundServer::finish(recorder);
        ASSERT_FALSE(tone.empty()) << c.name << ": the tone never reached the speaker sink";
        // Steady sound only, read as its median cycle: an underflow on a busy machine spoils a few cycles.
        EXPECT_NEAR(hfx::test::medianCycleFrequency(tone, 44100.0, 0, tone.size()), kToneHz, 20.0) << c.name;
        EXPECT_GT(hfx::test::rms(tone, 0, tone.size()), 1000.0) << c.name;
        EXPECT_GT(call.receiver->stats().value("rtpReceived").toUInt(), 0u) << c.name;
    }
}

TEST_F(RealSound, ServerStoppedMidCallTheVoiceRoadGoesOnOnTheNullDevice)
{
    SCall call(PortAudioOptions {});
    ASSERT_TRUE(call.sender && call.receiver);
    ASSERT_TRUE(hfx::test::waitFor([&] { return call.receiver->stats().value("rtpReceived").toUInt() > 20; }, 30000))
        << "no voice on the road before the server stopped";

    testing::internal::CaptureStderr();
    m_server.kill();
    const bool tookOver = hfx::test::waitFor([&] { return call.controller->backendName() == "null"; }, 30000);
    const uint32_t sent = call.sent();
    // The microphone is silence now, but the road runs on: blocks are still sent and received.
    const bool goesOn = tookOver && hfx::test::waitFor([&] { return call.sent() > sent + 20; });
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tookOver) << "still on the stream whose server went away";
    EXPECT_TRUE(goesOn);
    EXPECT_NE(log.find("Audio: the sound device stopped"), std::string::npos) << log;
}

// The desktop's server in its own API: the tone goes the whole road; the server killed mid-call is
// told to the app (on the main thread) while the road goes on, and once it is started again the
// app is told that too and the tone comes through again.
TEST_F(RealSound, OnTheServersOwnApiTheAppIsToldOfTheServersGoingAndComing)
{
    std::vector<QString> told;
    std::vector<hfx::ObserverToken> tokens;
    for (const QString& name : {HFXAudioControllerFactory::kDeviceLostNotification,
                                HFXAudioControllerFactory::kDeviceBackNotification})
        tokens.emplace_back(hfx::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&told](const hfx::Notification& n) { told.push_back(n.name); }));
    SCall call(hfx::audio::createPulseBackend(), "pulse");
    ASSERT_TRUE(call.sender && call.receiver);
    const auto toneAtSpeaker = [&](const char* file) {
        const std::string raw = m_server.dir() + "/" + file;
        const pid_t recorder = m_server.record("spk.monitor", raw);
        const std::vector<int16_t> tone = SoundServer::soundIn(raw, 4410, 22050);
        SoundServer::finish(recorder);
        return tone.empty() ? 0.0 : hfx::test::medianCycleFrequency(tone, 44100.0, 0, tone.size());
    };
    EXPECT_NEAR(toneAtSpeaker("first.raw"), kToneHz, 20.0);

    testing::internal::CaptureStderr();
    m_server.kill();
    EXPECT_TRUE(hfx::test::spinUntil([&] { return told.size() == 1; }, 20000));
    EXPECT_EQ(told, std::vector<QString>{HFXAudioControllerFactory::kDeviceLostNotification});
    EXPECT_EQ(call.controller->backendName(), "null");
    const uint32_t sent = call.sent();
    EXPECT_TRUE(hfx::test::waitFor([&] { return call.sent() > sent + 20; })) << "the road stopped with the server";

    std::string error;
    ASSERT_TRUE(m_server.startAgain(&error)) << error;
    ASSERT_TRUE(m_server.playIntoMicrophone(kToneHz));
    EXPECT_TRUE(hfx::test::spinUntil([&] { return told.size() == 2; }, 20000));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], HFXAudioControllerFactory::kDeviceBackNotification);
    EXPECT_EQ(call.controller->backendName(), "pulse");
    EXPECT_NEAR(toneAtSpeaker("again.raw"), kToneHz, 20.0);
    testing::internal::GetCapturedStderr();
}

namespace {


std::shared_ptr<hfx::SpeechPcm> speechTone(double hz, double seconds)
{
    auto pcm = std::make_shared<hfx::SpeechPcm>();
    pcm->sampleRate = 22050;
    pcm->samples = hfx::test::sineSamples(hz, 22050, 0, size_t(seconds * 22050), 8000);
    return pcm;
}

// A controller on the server's own API that rests as the factory's do.
std::shared_ptr<HFXAudioController> restingRoad()
{
    auto controller = std::make_shared<HFXAudioController>(hfx::audio::interleavedStereo16(), true, true,
                                                           hfx::audio::createPulseBackend());
    controller->setRestAfter(HFXAudioControllerFactory::kRestAfterSeconds);
    EXPECT_TRUE(controller->start());
    return controller;
}

// What the app is told of the sound device, in order.
struct STold {
    std::vector<QString> names;
    std::vector<hfx::ObserverToken> tokens;
    STold()
    {
        for (const QString& name : {HFXAudioControllerFactory::kDeviceLostNotification,
                                    HFXAudioControllerFactory::kDeviceBackNotification})
            tokens.emplace_back(hfx::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const hfx::Notification& n) { names.push_back(n.name); }));
    }
};

} // namespace

// No line made an audio controller yet (a LAN of one): speech is heard all the same, on a
// controller of its own that rests once it has spoken.
TEST_F(RealSound, SpeechIsHeardBeforeAnyLineMadeAnAudioController)
{
    HFXAudioControllerFactory::setBackendMaker([] { return hfx::audio::createPulseBackend(); });
    auto output = std::make_shared<HFXSpeechOutput>();
    const std::string raw = m_server.dir() + "/speech.raw";
    const pid_t recorder = m_server.record("spk.monitor", raw);
    ASSERT_GT(recorder, 0);
    // An idle null sink renders up to 2 s ahead and takes the recorder's short latency only at its
    // next block; a sound card plays a new stream at once. Half a second recorded: the sink is there.
    ASSERT_TRUE(hfx::test::waitFor([&] { return SoundServer::readRaw(raw).size() >= 22050; }, 30000));
    bool finished = false;
    output->play(speechTone(600.0, 1.5), [&finished] { finished = true; });
    const std::vector<int16_t> heard = SoundServer::soundIn(raw, 4410, 22050);
    SoundServer::finish(recorder);
    EXPECT_FALSE(HFXAudioControllerFactory::currentWifiController()) << "speech made a line's controller";
    ASSERT_FALSE(heard.empty()) << "the speech never reached the speaker sink";
    EXPECT_NEAR(hfx::test::medianCycleFrequency(heard, 44100.0, 0, heard.size()), 600.0, 20.0);
    EXPECT_TRUE(hfx::test::spinUntil([&] { return finished; }, 30000)) << "played, yet not finished";
    ASSERT_TRUE(output->audioController());
    EXPECT_TRUE(hfx::test::waitFor([&] { return output->audioController()->resting(); }, 30000));
    EXPECT_EQ(m_server.streamsOf("HARPFOX", false), 0) << "the server still serves speech that ended";
}

// Nobody talks: both roads rest and the server serves neither. A push-to-talk wakes the sender's
// road for its destination and the receiver's for the datagrams that arrive while it rests; those
// are kept, so the first packets are played, and neither rest is taken for a lost server.
TEST_F(RealSound, RestingRoadsComeBackWithTheVoiceAndKeepItsFirstPackets)
{
    STold told;
    auto mouth = restingRoad();
    auto ear = restingRoad();
    auto sender = HFXAceSender::create(mouth, false);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear);
    ASSERT_TRUE(sender && receiver);
    receiver->setPeerHost("127.0.0.1");
    ASSERT_TRUE(hfx::test::waitFor([&] { return mouth->resting() && ear->resting(); }, 30000))
        << "roads with nothing to send or play keep running";
    EXPECT_EQ(m_server.streamsOf("HARPFOX", false), 0) << "the server still serves resting roads";

    const std::string raw = m_server.dir() + "/voice.raw";
    const pid_t recorder = m_server.record("spk.monitor", raw);
    ASSERT_GT(recorder, 0);
    receiver->allowNewStream(); // the push-to-talk start on the control link
    sender->addIp("127.0.0.1", receiver->localPort());
    // The main thread runs meanwhile, as in the app: what the roads tell it comes as it would.
    EXPECT_TRUE(hfx::test::spinUntil([&] { return receiver->stats().value("rtpReceived").toUInt() > 20; }, 30000));
    const std::vector<int16_t> heard = SoundServer::soundIn(raw, 4410, 22050);
    SoundServer::finish(recorder);
    ASSERT_FALSE(heard.empty()) << "the voice never reached the speaker sink";
    EXPECT_NEAR(hfx::test::medianCycleFrequency(heard, 44100.0, 0, heard.size()), kToneHz, 20.0);

    sender->removeIp("127.0.0.1", receiver->localPort());
    const uint32_t sent = sender->stats().value("rtpSent").toUInt();
    EXPECT_TRUE(hfx::test::spinUntil([&] { return receiver->stats().value("rtpReceived").toUInt() >= sent; }, 10000))
        << "sent " << sent << ", received " << receiver->stats().value("rtpReceived").toUInt();
    EXPECT_TRUE(hfx::test::waitFor([&] { return mouth->resting() && ear->resting(); }, 30000))
        << "the voice ended, yet the roads run";
    hfx::test::spinUntil([] { return false; }, 100); // what the backends told reaches the main thread
    EXPECT_TRUE(told.names.empty()) << "a resting road was taken for a lost server";
    receiver->stop();
    sender->stop();
}

// The server goes away under a running road: told once, also when the road rests and starts
// again on the null device meanwhile; a start that finds the server again tells of its return.
TEST_F(RealSound, ALostServerIsToldOnceAcrossRestsAndItsReturnWhenAStartFindsIt)
{
    STold told;
    auto mouth = restingRoad();
    auto sender = HFXAceSender::create(mouth, false);
    ASSERT_TRUE(sender);
    bridgetest::SListener listener;
    const auto talk = [&](bool on) {
        if (on)
            sender->addIp("127.0.0.1", listener.port());
        else
            sender->removeIp("127.0.0.1", listener.port());
    };
    const auto sends = [&] {
        const uint32_t before = sender->stats().value("rtpSent").toUInt();
        return hfx::test::waitFor([&] { return sender->stats().value("rtpSent").toUInt() > before + 20; }, 30000);
    };
    talk(true);
    ASSERT_TRUE(sends());

    testing::internal::CaptureStderr();
    m_server.kill();
    EXPECT_TRUE(hfx::test::spinUntil([&] { return told.names.size() == 1; }, 20000));
    talk(false);
    ASSERT_TRUE(hfx::test::waitFor([&] { return mouth->resting(); }, 30000));

    talk(true); // the server is still away: the null device stands in again, told no second time
    EXPECT_TRUE(sends());
    EXPECT_EQ(mouth->backendName(), "null");
    talk(false);
    ASSERT_TRUE(hfx::test::waitFor([&] { return mouth->resting(); }, 30000));
    hfx::test::spinUntil([] { return false; }, 100);
    EXPECT_EQ(told.names, std::vector<QString>{HFXAudioControllerFactory::kDeviceLostNotification});

    std::string error;
    ASSERT_TRUE(m_server.startAgain(&error)) << error;
    talk(true);
    EXPECT_TRUE(sends());
    EXPECT_TRUE(hfx::test::spinUntil([&] { return told.names.size() == 2; }, 20000));
    EXPECT_EQ(told.names, (std::vector<QString>{HFXAudioControllerFactory::kDeviceLostNotification,
                                               HFXAudioControllerFactory::kDeviceBackNotification}));
    EXPECT_EQ(mouth->backendName(), "pulse");
    talk(false);
    sender->stop();
    testing::internal::GetCapturedStderr();
}
