// The engine-side voice receiver: refused datagrams, other hosts, lines without voice, a reset of
// its statistics, a peer's new stream and when a stream has ended.
#include <gtest/gtest.h>

#include <hfxtest/voicecores.h>

#include <platform/clock.h>

#include <voice/AceReceiver.h>

using mmt::ace::CAceReceiverCore;
using mmt::ace::CByteBufferDataUnit;
using mmt::niti::CByteBuffer;
using mmt::niti::CSocketAddress;
using mmt::niti::CTime;

namespace {

struct SReceiver {
    AceReceiver receiver;
    const CSocketAddress peer {"127.0.0.1", 40000};
    SReceiver()
    {
        AceReceiverConfig config;
        config.localAddress = CSocketAddress("127.0.0.1", 0);
        config.nOutChannels = 2;
        EXPECT_TRUE(receiver.init(config));
        EXPECT_TRUE(receiver.start());
        EXPECT_NE(receiver.localPort(), 0);
    }
    bool handle(const CByteBuffer& bytes) { return handle(bytes, CTime::s_systemTime(), peer); }
    bool handle(const CByteBuffer& bytes, const CTime& arrived, const CSocketAddress& from)
    {
        CByteBufferDataUnit unit;
        unit.setByteBuffer(bytes);
        return receiver.handle(arrived, unit, from);
    }
    CAceReceiverCore::SInfo info()
    {
        CAceReceiverCore::SInfo i;
        EXPECT_TRUE(receiver.getStats(i));
        return i;
    }
};

} // namespace

TEST(AceReceiver, ANewStreamFromThePeerIsTakenOnlyAfterASignOfANewSession)
{
    const auto first = hfx::test::encodedTone(60, 1000.0, 10000.0, 0x1111);
    const auto second = hfx::test::encodedTone(60, 1000.0, 10000.0, 0x2222);
    ASSERT_GE(first.size(), 40u);
    ASSERT_GE(second.size(), 40u);
    SReceiver r;
    r.receiver.setPeerAddress(r.peer);
    EXPECT_FALSE(r.receiver.firstReceived());
    // A refused datagram is no stream to play.
    r.handle(CByteBuffer(std::string(1, 'x')));
    EXPECT_TRUE(r.receiver.firstReceived());
    EXPECT_FALSE(r.receiver.hasStream());
    for (size_t i = 0; i < 10; ++i)
        r.handle(first[i]);
    EXPECT_TRUE(r.receiver.hasStream());
    EXPECT_EQ(r.info().streamSsrc, 0x1111u);
    EXPECT_EQ(r.info().rtpReceived, 10u);

    // Another stream or junk from the peer's address, however long, without a sign: the stream stays.
    const CByteBuffer junk(std::string(1, 'x'));
    for (size_t i = 0; i < 30; ++i)
        r.handle(second[i]);
    for (int i = 0; i < 30; ++i)
        r.handle(junk);
    EXPECT_EQ(r.info().streamSsrc, 0x1111u);
    EXPECT_EQ(r.info().rtpReceived, 10u);
    r.handle(first[10]);
    EXPECT_EQ(r.info().rtpReceived, 11u);

    // A sign that the playing stream answers is used up: later refusals change nothing.
    r.receiver.allowNewStream();
    r.handle(first[11]);
    for (size_t i = 0; i < 30; ++i)
        r.handle(second[i]);
    EXPECT_EQ(r.info().streamSsrc, 0x1111u);
    EXPECT_EQ(r.info().rtpReceived, 12u);

    // After a sign, a stream that keeps coming in sequence for the time it takes is the new one.
    r.receiver.allowNewStream();
    const CTime t0 = CTime::s_systemTime();
    for (uint32_t i = 0; i < 40 && r.info().streamSsrc == 0x1111u; ++i)
        r.handle(second[i], t0 + CTime::fromMilliseconds(i * 12), r.peer);
    EXPECT_EQ(r.info().streamSsrc, 0x2222u);
    EXPECT_EQ(r.info().rtpReceived, 1u);
    EXPECT_FALSE(r.receiver.refusedSenders());
}

// A stream plays until 3 s after the last datagram the core took; a refused one does not keep it
// playing. Times are the test clock's.
TEST(AceReceiver, AStreamEndsThreeSecondsAfterItsLastTakenDatagram)
{
    hfx::TestClock clock;
    const auto stream = hfx::test::encodedTone(10, 1000.0, 10000.0, 0x4444);
    ASSERT_GE(stream.size(), 3u);
    SReceiver r;
    r.receiver.setPeerAddress(r.peer);
    EXPECT_FALSE(r.receiver.streamPlaying());
    r.handle(stream[0]);
    ASSERT_EQ(r.info().rtpReceived, 1u);
    EXPECT_TRUE(r.receiver.streamPlaying());
    clock.advance(2.9);
    EXPECT_TRUE(r.receiver.streamPlaying()) << "ended before 3 s";
    r.handle(stream[1]);
    clock.advance(2.9);
    EXPECT_TRUE(r.receiver.streamPlaying()) << "the second datagram did not start the 3 s again";
    r.handle(CByteBuffer(std::string(1, 'x')));
    clock.advance(0.2);
    EXPECT_FALSE(r.receiver.streamPlaying()) << "still playing 3.1 s after the last datagram taken";
    r.handle(stream[2]);
    EXPECT_TRUE(r.receiver.streamPlaying()) << "the stream's return";
}

// After the playing stream was chosen, only a sign and then a stream of the peer that keeps
// coming, in sequence and without the playing stream answering, replaces it.
TEST(AceReceiver, AfterASignOnlyAStreamThatKeepsComingTakesOver)
{
    const auto first = hfx::test::encodedTone(20, 1000.0, 10000.0, 0x1111);
    const auto second = hfx::test::encodedTone(240, 1000.0, 10000.0, 0x2222);
    ASSERT_GE(second.size(), 200u);
    const CSocketAddress otherPort("127.0.0.1", 40002);
    struct {
        const char* what;
        bool sign;
        uint32_t count;   // datagrams of the other stream
        uint32_t everyMs; // between them
        int copies;
        int answerAt;     // the playing stream's next datagram before this one (-1: none)
        int gapAt;        // this one left out (-1: none)
        bool replaced;
    } cases[] = {
        {"in sequence long enough", true, 40, 12, 1, -1, -1, true},
        {"each twice", true, 40, 12, 2, -1, -1, true},
        {"no sign", false, 120, 12, 1, -1, -1, false},
        {"too short a time", true, 30, 12, 1, -1, -1, false},
        {"a fast burst", true, 200, 1, 1, -1, -1, false},
        {"the playing stream answers the sign", true, 120, 12, 1, 3, -1, false},
        {"a gap starts the run again", true, 50, 12, 1, -1, 20, false},
    };
    for (const auto& c : cases) {
        SReceiver r;
        r.receiver.setPeerAddress(r.peer);
        for (size_t i = 0; i < 10; ++i)
            r.handle(first[i]);
        ASSERT_EQ(r.info().streamSsrc, 0x1111u) << c.what;
        if (c.sign)
            r.receiver.allowNewStream();
        const CTime t0 = CTime::s_systemTime();
        for (uint32_t i = 0; i < c.count; ++i) {
            if (int(i) == c.answerAt)
                r.handle(first[10]);
            if (int(i) == c.gapAt)
                continue;
            for (int k = 0; k < c.copies; ++k)
                r.handle(second[i], t0 + CTime::fromMilliseconds(uint64_t(i) * c.everyMs), otherPort);
        }
        EXPECT_EQ(r.info().streamSsrc, c.replaced ? 0x2222u : 0x1111u) << c.what;
        if (!c.replaced) {
            // The playing stream goes on.
            const uint32_t before = r.info().rtpReceived;
            r.handle(first[11]);
            EXPECT_EQ(r.info().rtpReceived, before + 1) << c.what;
        }
    }
}

// A reset of the core's statistics (a permanent line asked for or accepted, an interruption
// ended) empties its buffers but chooses no stream anew: the stream that raced it stays out.
TEST(AceReceiver, AResetOfTheStatisticsKeepsThePlayingStream)
{
    const auto first = hfx::test::encodedTone(30, 1000.0, 10000.0, 0x1111);
    const auto second = hfx::test::encodedTone(60, 1000.0, 10000.0, 0x2222);
    SReceiver r;
    r.receiver.setPeerAddress(r.peer);
    for (size_t i = 0; i < 10; ++i)
        r.handle(first[i]);
    for (bool signFirst : {false, true}) {
        if (signFirst)
            r.receiver.allowNewStream();
        ASSERT_TRUE(r.receiver.resetNetworkBuffer());
        EXPECT_EQ(r.info().rtpReceived, 0u);
        const uint32_t refused = r.receiver.refusedStreams();
        for (size_t i = 0; i < 5; ++i)
            r.handle(second[i], CTime::s_systemTime(), CSocketAddress("127.0.0.1", 40002));
        EXPECT_EQ(r.info().rtpReceived, 0u) << signFirst;
        EXPECT_EQ(r.receiver.refusedStreams(), refused + 5) << signFirst;
        r.handle(first[10 + signFirst]);
        EXPECT_EQ(r.info().rtpReceived, 1u) << signFirst;
        EXPECT_EQ(r.info().streamSsrc, 0x1111u) << signFirst;
    }
}

TEST(AceReceiver, DatagramsOfOtherHostsAndOfLinesWithoutVoiceNeverReachTheCore)
{
    const auto stream = hfx::test::encodedTone(20, 1000.0, 10000.0, 0x3333);
    SReceiver r;
    r.receiver.setPeerAddress(CSocketAddress("127.0.0.2", 0));
    for (size_t i = 0; i < 5; ++i)
        r.handle(stream[i]);
    EXPECT_EQ(r.receiver.refusedSenders(), 5u);
    EXPECT_EQ(r.info().rtpReceived, 0u);

    r.receiver.setPeerAddress(r.peer);
    r.receiver.setVoiceAllowed(false);
    for (size_t i = 5; i < 10; ++i)
        r.handle(stream[i]);
    EXPECT_EQ(r.receiver.droppedNotAllowed(), 5u);
    EXPECT_EQ(r.info().rtpReceived, 0u);
    EXPECT_FALSE(r.receiver.firstReceived());

    r.receiver.setVoiceAllowed(true);
    r.handle(stream[10]);
    EXPECT_EQ(r.info().rtpReceived, 1u);
}

TEST(AceReceiver, PullStaysSilentUntilADatagramAndBindFailureIsReported)
{
    SReceiver r;
    mmt::niti::CAudioBuffer block(512, 2, 44100, 0, 16);
    EXPECT_FALSE(r.receiver.pull(block)) << "before the first datagram the core is not asked";

    AceReceiver second;
    AceReceiverConfig taken;
    taken.localAddress = CSocketAddress("127.0.0.1", r.receiver.localPort());
    EXPECT_FALSE(second.init(taken)) << "the port is in use";
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.localPort(), 0);
}
