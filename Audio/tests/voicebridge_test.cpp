// Two endpoints on null devices over loopback UDP: the shared voice sender and a voice receiver.
#include <gtest/gtest.h>

#include <hfxtest/tone.h>
#include <hfxtest/voicecores.h>
#include <hfxtest/wait.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <voice/HFXAceReceiver.h>
#include <hfxtest/bridgetest.h>

using bridgetest::CBridgeTest;
using bridgetest::SEndpoint;
using bridgetest::SListener;
using hfx::audio::NullBackend;

namespace {

constexpr double kToneHz = 1000.0;

// The first stretch of `length` samples that carries sound, from `from` on; npos when none.
size_t soundFrom(const std::vector<int16_t>& s, size_t from, size_t length)
{
    for (size_t i = from; i + length <= s.size(); i += 512) {
        if (hfx::test::rms(s, i, 512) > 1000.0)
            return i + length <= s.size() ? i : std::string::npos;
    }
    return std::string::npos;
}

// Waits until `speaker` has played `length` samples of sound after 0.1 s of it (the start-up),
// and checks it is the tone.
void expectToneHeard(SEndpoint& speaker, const char* what, size_t after = 0)
{
    const size_t length = 44100 / 2;
    size_t at = std::string::npos;
    const bool heard = hfx::test::waitFor([&] {
        const std::vector<int16_t> s = speaker.captured();
        const size_t first = soundFrom(s, after, 512);
        if (first == std::string::npos || first + 4410 + length > s.size())
            return false;
        at = first + 4410;
        return true;
    });
    ASSERT_TRUE(heard) << what << ": no sound arrived";
    const std::vector<int16_t> s = speaker.captured();
    EXPECT_NEAR(hfx::test::zeroCrossingFrequency(s, 44100.0, at, length), kToneHz, 10.0) << what;
    EXPECT_GT(hfx::test::rms(s, at, length), 1000.0) << what;
}

// What the shared sender put on the wire is one voice stream: RTP version 2, payload type 122, the
// sender's SSRC, consecutive sequence numbers and one 512-frame block per packet.
void expectOneVoiceStream(const std::vector<std::vector<uint8_t>>& datagrams, uint32_t ssrc, const char* what)
{
    ASSERT_GE(datagrams.size(), 2u) << what;
    auto be16 = [](const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); };
    auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const std::vector<uint8_t>& d = datagrams[i];
        ASSERT_GT(d.size(), 12u) << what << ": datagram " << i << " has no payload";
        EXPECT_EQ(d[0] >> 6, 2) << what << ": datagram " << i;
        EXPECT_EQ(d[1] & 0x7f, 122) << what << ": datagram " << i;
        EXPECT_EQ(be32(&d[8]), ssrc) << what << ": datagram " << i;
        if (i == 0)
            continue;
        const std::vector<uint8_t>& p = datagrams[i - 1];
        EXPECT_EQ(uint16_t(be16(&d[2]) - be16(&p[2])), 1u) << what << ": sequence at " << i;
        EXPECT_EQ(be32(&d[4]) - be32(&p[4]), 512u) << what << ": time stamp at " << i;
    }
}

class VoiceBridge : public CBridgeTest {};

} // namespace

TEST_F(VoiceBridge, ToneGoesFromOneMicrophoneToTheOtherSpeaker)
{
    SEndpoint mouth(NullBackend::Pace::RealTime, NullBackend::toneSource(kToneHz, 44100, 0.5));
    SEndpoint ear(NullBackend::Pace::RealTime, nullptr, true);
    auto sender = HFXAceSender::getSenderWithAudioController(mouth.controller);
    ASSERT_TRUE(sender);
    EXPECT_EQ(HFXAceSender::getSenderWithAudioController(ear.controller), sender) << "one sender per process";
    EXPECT_EQ(sender->audioController(), mouth.controller);

    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(receiver);
    EXPECT_NE(receiver->localPort(), 0);
    EXPECT_FLOAT_EQ(receiver->volume(), 0.5f);
    EXPECT_FLOAT_EQ(receiver->preMuteVolume(), 0.5f);
    EXPECT_EQ(ear.controller->channelCount(), 1u);
    receiver->setVolume(1.0f);
    receiver->setPeerHost("127.0.0.1");

    const QVariantMap before = sender->stats();
    EXPECT_EQ(before.value("rtpSent").toUInt(), 0u);
    EXPECT_EQ(before.value("codec").toString(), "AAC-ELD 1ch 44100Hz 64kb/s");
    EXPECT_EQ(before.value("streamSSRC").toUInt(), sender->engine().ssrc());

    // The peer begins to send (its line's sign), then its stream comes.
    receiver->allowNewStream();
    sender->addIp("127.0.0.1", receiver->localPort());
    expectToneHeard(ear, "loopback");

    const QVariantMap r = receiver->stats();
    EXPECT_EQ(r.value("streamSSRC").toUInt(), sender->engine().ssrc());
    EXPECT_GT(r.value("rtpReceived").toUInt(), 0u);
    EXPECT_EQ(r.value("framesize").toUInt(), 512u);
    EXPECT_TRUE(r.value("codec").toString().startsWith("AAC-ELD"));
    EXPECT_GT(sender->stats().value("rtpSent").toUInt(), 0u);
    sender->removeIp("127.0.0.1", receiver->localPort());
}

TEST_F(VoiceBridge, TheSoundDevicesReturnEmptiesTheReceiversNetworkBuffer)
{
    SEndpoint mouth(NullBackend::Pace::RealTime, NullBackend::toneSource(kToneHz, 44100, 0.5));
    SEndpoint ear(NullBackend::Pace::RealTime, nullptr, true);
    auto sender = HFXAceSender::getSenderWithAudioController(mouth.controller);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(sender && receiver);
    receiver->setPeerHost("127.0.0.1");
    receiver->allowNewStream();
    sender->addIp("127.0.0.1", receiver->localPort());
    ASSERT_TRUE(hfx::test::waitFor([&] { return receiver->stats().value("rtpReceived").toUInt() >= 40; }));
    sender->removeIp("127.0.0.1", receiver->localPort());
    // What was sent has been read (a busy machine's audio thread may lag behind the network).
    ASSERT_TRUE(hfx::test::waitFor([&] {
        int queued = -1;
        return ::ioctl(receiver->engine().descriptor(), FIONREAD, &queued) == 0 && queued == 0;
    }));
    const uint32_t before = receiver->stats().value("rtpReceived").toUInt();

    hfx::NotificationCenter::defaultCenter().post(HFXAudioControllerFactory::kDeviceLostNotification, nullptr,
                                                  QVariantMap{{QStringLiteral("reason"), QStringLiteral("test")}});
    EXPECT_GE(receiver->stats().value("rtpReceived").toUInt(), before) << "losing the device resets nothing";
    hfx::NotificationCenter::defaultCenter().post(HFXAudioControllerFactory::kDeviceBackNotification, nullptr, {});
    // Reset to none; at most a datagram still on its way arrives after it.
    EXPECT_LT(receiver->stats().value("rtpReceived").toUInt(), before / 2);
}

TEST_F(VoiceBridge, AStreamThatEndedIsNotMixedAndPlaysAgainWhenItReturns)
{
    SEndpoint mouth(NullBackend::Pace::RealTime, NullBackend::toneSource(kToneHz, 44100, 0.5));
    SEndpoint ear(NullBackend::Pace::RealTime, nullptr, true);
    auto sender = HFXAceSender::getSenderWithAudioController(mouth.controller);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(sender && receiver);
    receiver->setVolume(1.0f);
    receiver->setPeerHost("127.0.0.1");
    EXPECT_FALSE(receiver->hasAudioToPlay());
    receiver->allowNewStream();
    sender->addIp("127.0.0.1", receiver->localPort());
    expectToneHeard(ear, "first stream");
    EXPECT_TRUE(receiver->hasAudioToPlay());
    // The peer stops: a while later the line is no longer rendered nor mixed.
    sender->removeIp("127.0.0.1", receiver->localPort());
    EXPECT_TRUE(hfx::test::waitFor([&] { return !receiver->hasAudioToPlay(); }, 20000));
    // It talks again: read, rendered and heard.
    const size_t heardSoFar = ear.captured().size();
    sender->addIp("127.0.0.1", receiver->localPort());
    EXPECT_TRUE(hfx::test::waitFor([&] { return receiver->hasAudioToPlay(); }));
    expectToneHeard(ear, "the stream again", heardSoFar);
    sender->removeIp("127.0.0.1", receiver->localPort());
}

TEST_F(VoiceBridge, NothingIsSentWhileMutedOrWithoutDestination)
{
    SEndpoint mouth(NullBackend::Pace::Stepped, NullBackend::toneSource(kToneHz, 44100, 0.5));
    auto sender = HFXAceSender::create(mouth.controller, false);
    ASSERT_TRUE(sender);
    SListener listener;

    struct SCase {
        const char* name;
        bool record;
        bool destination;
        bool expectSent;
    } cases[] = {
        {"no destination", true, false, false},
        {"muted", false, true, false},
        {"recording to a destination", true, true, true},
    };
    for (const auto& c : cases) {
        mouth.controller->setRecord(c.record);
        if (c.destination)
            sender->addIp("127.0.0.1", listener.port());
        else
            sender->removeIp("127.0.0.1", listener.port());
        const uint32_t sentBefore = sender->stats().value("rtpSent").toUInt();
        ASSERT_TRUE(mouth.backend->step(40));
        if (c.expectSent) {
            EXPECT_TRUE(hfx::test::waitFor([&] { return sender->stats().value("rtpSent").toUInt() >= sentBefore + 30; }))
                << c.name;
            listener.datagrams.clear();
            EXPECT_GT(listener.drain(5000), 0u) << c.name;
            expectOneVoiceStream(listener.datagrams, sender->engine().ssrc(), c.name);
        } else {
            EXPECT_EQ(listener.drain(300), 0u) << c.name;
            EXPECT_EQ(sender->stats().value("rtpSent").toUInt(), sentBefore) << c.name;
        }
    }
}

TEST_F(VoiceBridge, DestinationsRefusePortZeroAndKeepOneEntryPerAddress)
{
    SEndpoint mouth(NullBackend::Pace::Stepped);
    auto sender = HFXAceSender::create(mouth.controller, false);
    ASSERT_TRUE(sender);
    auto* device = sender->engine().device();
    sender->addIp("127.0.0.1", 0);
    EXPECT_TRUE(device->hasNoDestinations()) << "port 0 never becomes a destination";
    sender->addIp("127.0.0.1", 5000);
    sender->addIp("127.0.0.1", 5000);
    sender->addIp("127.0.0.1", 5001);
    EXPECT_EQ(device->destinations().size(), 2u);
    sender->removeIp("127.0.0.1", 5000);
    EXPECT_EQ(device->destinations().size(), 1u);
    sender->addIp("127.0.0.1", 5000);
    sender->removeIp("127.0.0.1", 0);
    EXPECT_TRUE(device->hasNoDestinations()) << "port 0 removes every port of the host";
    sender->addIp("not an address", 5000);
    sender->stop();
    EXPECT_TRUE(device->hasNoDestinations());
    EXPECT_EQ(sender->stats().value("rtpSent").toUInt(), 0u);
    EXPECT_EQ(sender->stats().value("codec").toString(), QString());
}

TEST_F(VoiceBridge, VoiceReturnsAfterGoingOfflineAndOnline)
{
    HFXAudioControllerFactory::setBackendMaker([] {
        auto b = std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
        b->setSource(NullBackend::toneSource(kToneHz, 44100, 0.5));
        return b;
    });
    auto wifi = HFXAudioControllerFactory::audioControllerForWifi();
    auto sender = HFXAceSender::getSenderWithAudioController(wifi);
    ASSERT_TRUE(sender);
    SEndpoint ear(NullBackend::Pace::RealTime, nullptr, true);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(receiver);
    // A receiver on the Wi-Fi controller too, to see it move.
    auto local = HFXAceReceiver::initWithLine(nullptr, wifi);
    ASSERT_TRUE(local);
    receiver->allowNewStream();
    sender->addIp("127.0.0.1", receiver->localPort());
    expectToneHeard(ear, "before going offline");

    HFXAudioControllerFactory::cleanup();
    wifi.reset();
    const size_t heardSoFar = ear.captured().size();
    auto again = HFXAudioControllerFactory::audioControllerForWifi();
    EXPECT_EQ(sender->audioController(), again);
    EXPECT_EQ(local->audioController(), again);
    EXPECT_EQ(again->inputReceiverCount(), 1u);
    EXPECT_EQ(again->channelCount(), 1u);
    // The old stream's tail may still play out; the new controller's microphone must be heard.
    hfx::test::waitFor([&] {
        const auto s = ear.captured();
        return s.size() > heardSoFar + 44100 / 2;
    });
    expectToneHeard(ear, "after going online", ear.captured().size());
}

TEST_F(VoiceBridge, ReceiverPlaysOnlyItsPeersDatagrams)
{
    SEndpoint mouth(NullBackend::Pace::RealTime, NullBackend::toneSource(kToneHz, 44100, 0.5));
    SEndpoint ear(NullBackend::Pace::RealTime, nullptr, true);
    auto sender = HFXAceSender::create(mouth.controller, false);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(sender && receiver);
    receiver->setPeerHost("127.0.0.2"); // the sender sends from 127.0.0.1
    sender->addIp("127.0.0.1", receiver->localPort());
    ASSERT_TRUE(hfx::test::waitFor([&] { return sender->stats().value("rtpSent").toUInt() > 60; }));
    ASSERT_TRUE(hfx::test::waitFor([&] { return ear.captured().size() > 44100; }));
    const auto s = ear.captured();
    EXPECT_EQ(hfx::test::rms(s, 0, s.size()), 0.0);
    EXPECT_EQ(receiver->stats().value("rtpReceived").toUInt(), 0u);
}

namespace {

// The datagrams a sender sends for `periods` microphone periods of its stepped device.
std::vector<std::string> capturedStream(SEndpoint& mouth, const std::shared_ptr<HFXAceSender>& sender, uint32_t periods)
{
    SListener listener;
    sender->addIp("127.0.0.1", listener.port());
    EXPECT_TRUE(mouth.backend->step(periods));
    std::vector<std::string> out;
    for (;;) {
        uint32_t wait = out.empty() ? 5000 : 300;
        if (!listener.device.waitForData(wait))
            break;
        mmt::niti::CTime t;
        mmt::ace::CByteBufferDataUnit unit;
        mmt::niti::CSocketAddress from;
        listener.device.read(t, unit, from);
        const mmt::niti::CByteBuffer& b = unit.byteBuffer();
        out.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
    }
    sender->removeIp("127.0.0.1", listener.port());
    return out;
}

// Sends from the peer's host (loopback), as a stranger forging its address would.
struct SSpoofer {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ~SSpoofer() { ::close(fd); }
    void burst(const std::vector<std::string>& datagrams, size_t& next, size_t count, uint16_t port)
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (size_t i = 0; i < count; ++i, ++next) {
            const std::string& d = datagrams[next % datagrams.size()];
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
};

} // namespace

// Bursts of datagrams from the peer's address (junk, or another real stream) neither silence nor
// replace the peer's voice; the peer's own new stream takes over once a new session is signalled.
TEST_F(VoiceBridge, SpoofedDatagramsNeitherSilenceNorReplaceThePeersVoice)
{
    SEndpoint mouth(NullBackend::Pace::RealTime, NullBackend::toneSource(kToneHz, 44100, 0.5));
    SEndpoint ear(NullBackend::Pace::RealTime, nullptr, true);
    SEndpoint strangerMouth(NullBackend::Pace::Stepped, NullBackend::toneSource(440.0, 44100, 0.5));
    auto sender = HFXAceSender::create(mouth.controller, false);
    auto strangerSender = HFXAceSender::create(strangerMouth.controller, false);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(sender && strangerSender && receiver);
    const std::vector<std::string> strangerStream = capturedStream(strangerMouth, strangerSender, 200);
    ASSERT_GT(strangerStream.size(), 100u);
    receiver->setVolume(1.0f);
    receiver->setPeerHost("127.0.0.1");
    receiver->allowNewStream();
    sender->addIp("127.0.0.1", receiver->localPort());
    expectToneHeard(ear, "before");
    const uint32_t ssrc = sender->engine().ssrc();
    ASSERT_EQ(receiver->stats().value("streamSSRC").toUInt(), ssrc);

    struct {
        const char* what;
        std::vector<std::string> datagrams;
    } attacks[] = {
        {"junk", {std::string(40, 'x'), std::string(1, '\x80'), std::string(12, '\0')}},
        {"another stream", strangerStream},
    };
    for (const auto& attack : attacks) {
        SSpoofer spoofer;
        size_t next = 0;
        // Bursts of 30, well over the ten refusals in a row that used to reset the stream.
        for (int i = 0; i < 40; ++i) {
            spoofer.burst(attack.datagrams, next, 30, receiver->localPort());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(receiver->stats().value("streamSSRC").toUInt(), ssrc) << attack.what;
        expectToneHeard(ear, attack.what, ear.captured().size());
    }

    // A new stream from the peer's host (new SSRC) without a sign that the peer begins anew is
    // not taken.
    sender->removeIp("127.0.0.1", receiver->localPort());
    SEndpoint mouth2(NullBackend::Pace::RealTime, NullBackend::toneSource(kToneHz, 44100, 0.5));
    auto unsigned_ = HFXAceSender::create(mouth2.controller, false);
    ASSERT_TRUE(unsigned_);
    ASSERT_NE(unsigned_->engine().ssrc(), ssrc);
    unsigned_->addIp("127.0.0.1", receiver->localPort());
    ASSERT_TRUE(hfx::test::waitFor([&] { return unsigned_->stats().value("rtpSent").toUInt() > 60; }));
    EXPECT_EQ(receiver->stats().value("streamSSRC").toUInt(), ssrc);
    unsigned_->removeIp("127.0.0.1", receiver->localPort());
    // The peer starts over with a sign: its new stream takes over.
    SEndpoint mouth3(NullBackend::Pace::RealTime, NullBackend::toneSource(kToneHz, 44100, 0.5));
    auto restarted = HFXAceSender::create(mouth3.controller, false);
    ASSERT_TRUE(restarted);
    receiver->allowNewStream();
    restarted->addIp("127.0.0.1", receiver->localPort());
    EXPECT_TRUE(hfx::test::waitFor(
        [&] { return receiver->stats().value("streamSSRC").toUInt() == restarted->engine().ssrc(); }));
    expectToneHeard(ear, "the peer's new stream", ear.captured().size());
    restarted->removeIp("127.0.0.1", receiver->localPort());
}

namespace {

// Sends one byte from loopback to `port` and waits until the socket `fd` holds it.
void sendOneByte(uint16_t port, int fd)
{
    SSpoofer from;
    size_t next = 0;
    from.burst({std::string(1, 'x')}, next, 1, port);
    struct pollfd entry = {fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1) << "the datagram did not arrive";
}

// How many epoll sets of this process list the descriptor, as the kernel shows them.
int epollSetsListing(int fd)
{
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != "anon_inode:[eventpoll]" || error)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            int listed = -1;
            if (std::sscanf(line.c_str(), "tfd: %d", &listed) == 1 && listed == fd)
                ++found;
        }
    }
    return found;
}

} // namespace

// A receiver reads its socket only in a period its controller's ready set reported datagrams for
// it: one that arrives after the period's ask waits for the next period (a quiet line costs no read).
TEST_F(VoiceBridge, ReceiverReadsOnlyInPeriodsTheReadySetReportsDatagrams)
{
    SEndpoint ear(NullBackend::Pace::Stepped); // never stepped: the test plays the audio thread
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(receiver);
    // Once the peer's stream plays, each 1-byte datagram of the peer is read and refused: the count
    // of refused streams tells what was read.
    receiver->setPeerHost("127.0.0.1");
    receiver->allowNewStream();
    const int fd = receiver->engine().descriptor();
    auto read = [&] { return receiver->engine().refusedStreams(); };
    hfx::audio::TimeStamp period;
    period.sampleTime = 512;
    {
        const auto stream = hfx::test::encodedTone(3);
        ASSERT_FALSE(stream.empty());
        const mmt::niti::CByteBuffer& first = stream[0];
        SSpoofer peer;
        size_t next = 0;
        peer.burst({std::string(reinterpret_cast<const char*>(first.data()), first.size())}, next, 1, receiver->localPort());
        struct pollfd entry = {fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1) << "the peer's datagram did not arrive";
    }
    receiver->beforeMix(period); // the first period reads whatever the set says: the stream is taken
    ASSERT_EQ(read(), 0u);
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        sendOneByte(receiver->localPort(), fd);
        receiver->beforeMix(period);
        EXPECT_EQ(read(), n - 1) << "read in a period whose ask found nothing";
        period.sampleTime += 512;
        receiver->beforeMix(period);
        EXPECT_EQ(read(), n) << "not read in the period reported";
        receiver->beforeMix(period);
        EXPECT_EQ(read(), n);
    }
}

// A released receiver leaves its controller's ready set at once. Its socket may outlive it (here a
// copy of the descriptor, as a child process inherits one): the set then lists nothing of it, and the
// other lines' periods touch nothing of the freed receiver.
TEST_F(VoiceBridge, AReleasedReceiverLeavesTheReadySet)
{
    SEndpoint ear(NullBackend::Pace::Stepped);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    auto other = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(receiver && other);
    const int fd = receiver->engine().descriptor();
    const uint16_t port = receiver->localPort();
    EXPECT_EQ(epollSetsListing(fd), 1);
    const int inherited = ::dup(fd);
    ASSERT_GE(inherited, 0);
    HFXAceReceiver::release(std::move(receiver));
    HFXAceReceiver::drainReleased();
    EXPECT_EQ(epollSetsListing(fd), 0) << "the freed receiver's socket is still in the set";
    sendOneByte(port, inherited);
    EXPECT_TRUE(ear.backend->step(2)); // the other line asks the set
    EXPECT_EQ(ear.controller->channelCount(), 1u);
    ::close(inherited);
}

TEST_F(VoiceBridge, CallbacksCopyOnlyWhatTheBuffersHold)
{
    SEndpoint ear(NullBackend::Pace::Stepped);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(receiver);
    // Before any datagram: silence; other period sizes and short buffers are never overrun.
    for (uint32_t frames : {512u, 256u, 1024u}) {
        std::vector<int16_t> out(frames * 2 + 8, 0x5555);
        hfx::audio::AudioBufferList list;
        list.numberBuffers = 1;
        list.buffers[0] = {2, frames * 4 / 2, out.data()}; // room for half of the period only
        receiver->render(*ear.controller, {}, frames, list);
        EXPECT_LE(list.buffers[0].dataByteSize, frames * 2) << frames;
        EXPECT_EQ(out[frames], 0x5555) << frames << ": wrote past the buffer";
        EXPECT_EQ(out[0], 0) << frames;
    }

    SEndpoint mouth(NullBackend::Pace::Stepped);
    auto sender = HFXAceSender::create(mouth.controller, false);
    SListener listener;
    sender->addIp("127.0.0.1", listener.port());
    // 256-frame microphone buffers are gathered into 512-frame blocks; a short buffer is read only
    // as far as it goes.
    std::vector<int16_t> mic(256 * 2, 1000);
    hfx::audio::AudioBufferList in;
    in.numberBuffers = 1;
    in.buffers[0] = {2, uint32_t(mic.size() * 2), mic.data()};
    for (int i = 0; i < 80; ++i)
        sender->receiveAudio(*mouth.controller, {}, 256, in);
    in.buffers[0].dataByteSize = 100;
    sender->receiveAudio(*mouth.controller, {}, 512, in);
    EXPECT_TRUE(hfx::test::waitFor([&] { return sender->stats().value("rtpSent").toUInt() >= 35; }));
    EXPECT_GT(listener.drain(5000), 0u);
}

TEST_F(VoiceBridge, MicrophoneBuffersAreReadNoFurtherThanTheirBytes)
{
    // Each microphone buffer claims 512 frames but holds 256 of the 1 kHz tone; the memory behind
    // them carries a loud 3 kHz tone that must never be sent. Two such buffers per period of the
    // ear's device keep real time.
    struct SShortBuffers : hfx::audio::InputReceiver {
        std::shared_ptr<HFXAceSender> sender;
        std::shared_ptr<HFXAudioController> mouth;
        std::vector<int16_t> block = std::vector<int16_t>(512 * 2);
        size_t position = 0;
        void receiveAudio(hfx::audio::AudioController&, const hfx::audio::TimeStamp& t, uint32_t,
                          const hfx::audio::AudioBufferList&) override
        {
            for (int half = 0; half < 2; ++half) {
                const std::vector<int16_t> tone = hfx::test::sineSamples(kToneHz, 44100, position, 256);
                const std::vector<int16_t> behind = hfx::test::sineSamples(3000.0, 44100, position, 256, 30000);
                for (size_t i = 0; i < 256; ++i) {
                    block[2 * i] = block[2 * i + 1] = tone[i];
                    block[512 + 2 * i] = block[512 + 2 * i + 1] = behind[i];
                }
                position += 256;
                hfx::audio::AudioBufferList list;
                list.numberBuffers = 1;
                list.buffers[0] = {2, 256 * 4, block.data()};
                sender->receiveAudio(*mouth, t, 512, list);
            }
        }
    } relay;
    SEndpoint mouth(NullBackend::Pace::Stepped);
    SEndpoint ear(NullBackend::Pace::RealTime, nullptr, true);
    relay.mouth = mouth.controller;
    relay.sender = HFXAceSender::create(mouth.controller, false);
    ASSERT_TRUE(relay.sender);
    auto receiver = HFXAceReceiver::initWithLine(nullptr, ear.controller);
    ASSERT_TRUE(receiver);
    receiver->setVolume(1.0f);
    receiver->setPeerHost("127.0.0.1");
    receiver->allowNewStream();
    relay.sender->addIp("127.0.0.1", receiver->localPort());
    ear.controller->addInputReceiver(&relay);
    expectToneHeard(ear, "short buffers");
    ear.controller->removeInputReceiver(&relay);
}
