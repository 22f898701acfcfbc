// The engine-side voice receiver: refused datagrams, other hosts, lines without voice, a reset of
// its statistics, which stream plays (the choice alone, on its own times, and with the real core)
// and when a stream has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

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
    // `count` datagrams of `stream` from `first` on, `everyMs` apart from `from` (ms on the clock
    // the receiver stamps its signs with).
    void stream(const std::vector<CByteBuffer>& datagrams, size_t first, size_t count, uint64_t fromMs,
                uint64_t everyMs = 12, const CSocketAddress* sender = nullptr)
    {
        for (size_t i = 0; i < count; ++i)
            handle(datagrams[first + i], CTime::fromMilliseconds(fromMs + i * everyMs), sender ? *sender : peer);
    }
    // The peer's stream chosen: a sign, then 40 datagrams of it over 468 ms around the sign, so
    // that it answered the sign as the chosen one. The time of the sign.
    uint64_t choose(const std::vector<CByteBuffer>& datagrams)
    {
        receiver.allowNewStream();
        const uint64_t signMs = nowMs();
        stream(datagrams, 0, 40, signMs - 300);
        return signMs;
    }
    static uint64_t nowMs() { return CTime::s_systemTime().toMilliseconds(); }
};

// One scripted stretch of a stream for the stream choice alone: `count` datagrams from `fromMs`,
// `everyMs` apart, their sequence going on from the stream's last one.
struct SStretch {
    uint32_t ssrc;
    uint64_t fromMs;
    uint32_t count;
    uint32_t everyMs = 12;
};

constexpr uint32_t kPeer = 0x1111, kForged = 0x2222, kOther = 0x3333;

// What the choice made of each stream's datagrams, fed in the order of their times (signs first
// at the same time).
struct STally {
    std::map<uint32_t, int> taken, held;
    int withdrawn = 0;
    uint32_t playing = 0;
    bool onTrial = false;
};

STally runChoice(const std::vector<uint64_t>& signs, const std::vector<SStretch>& stretches)
{
    struct SEvent {
        uint64_t at;
        bool sign;
        uint32_t ssrc;
        uint16_t seq;
    };
    std::vector<SEvent> events;
    std::map<uint32_t, uint16_t> seq;
    for (uint64_t at : signs)
        events.push_back({at, true, 0, 0});
    for (const SStretch& s : stretches) {
        for (uint32_t i = 0; i < s.count; ++i)
            events.push_back({s.fromMs + uint64_t(i) * s.everyMs, false, s.ssrc, uint16_t(1000 + seq[s.ssrc]++)});
    }
    std::stable_sort(events.begin(), events.end(), [](const SEvent& a, const SEvent& b) {
        return a.at < b.at || (a.at == b.at && a.sign && !b.sign);
    });
    CReceiverStreamChoice choice;
    STally t;
    for (const SEvent& e : events) {
        if (e.sign) {
            choice.allow(e.at);
            continue;
        }
        switch (choice.check(true, e.ssrc, e.seq, 40000, e.at)) {
        case CReceiverStreamChoice::eTake:
        case CReceiverStreamChoice::eBegin:
        case CReceiverStreamChoice::eSwitch:
            ++t.taken[e.ssrc];
            break;
        case CReceiverStreamChoice::eHold:
            ++t.held[e.ssrc];
            break;
        case CReceiverStreamChoice::eWithdraw:
            ++t.withdrawn;
            break;
        case CReceiverStreamChoice::eRefuse:
            break;
        }
    }
    t.playing = choice.ssrc();
    t.onTrial = choice.onTrial();
    return t;
}

} // namespace

// The choice alone, on its own clock (ms): a sign at 10000 unless a row says otherwise. The peer's
// stream is P, a forged one F, a third G; all come from one port, as a forger can make them.
TEST(ReceiverStreamChoice, AStreamPlaysOnlyWhenItBeganWithASignAndKeepsComing)
{
    // The peer's stream chosen before the row: signed at 10000, 60 datagrams to 10713.
    const SStretch chosen {kPeer, 10005, 60};
    struct {
        const char* what;
        std::vector<uint64_t> signs;
        std::vector<SStretch> stretches;
        uint32_t playing; // at the end (0: none)
        int takenP, takenF, takenG, heldP, withdrawn;
    } rows[] = {
        // Held for kLeadMs (84 datagrams): a sign might still come.
        {"no sign: nothing plays, however long", {}, {{kPeer, 10005, 120}}, 0, 0, 0, 0, 84, 0},
        {"after the sign the peer's stream plays from its first datagram", {10000}, {{kPeer, 10005, 60}}, kPeer, 60, 0, 0, 0, 0},
        // Its first five datagrams outran the sign: held (the receiver gives them to the core when it begins).
        {"datagrams a few ms before the sign are held, then it plays", {10000}, {{kPeer, 9950, 60}}, kPeer, 55, 0, 0, 5, 0},
        {"a stream that came long before the sign stays out; the peer's plays", {10000},
         {{kForged, 7000, 400}, {kPeer, 10005, 60}}, kPeer, 60, 0, 0, 0, 0},
        {"until a stream is chosen, the peer's may begin late (its sound device starting)", {10000}, {{kPeer, 12100, 60}}, kPeer, 60, 0, 0, 0, 0},
        // F, begun with the sign too, plays on trial until P comes (9 datagrams), then neither; F
        // stops at 10470 and P, uncontested from 10880, plays.
        {"two streams began with the sign: the one that keeps coming alone plays", {10000},
         {{kForged, 10002, 40}, {kPeer, 10100, 100}}, kPeer, 35, 9, 0, 0, 1},
        {"both keep coming: neither plays", {10000}, {{kForged, 10002, 100}, {kPeer, 10100, 100}}, 0, 0, 9, 0, 0, 1},
        // A stream that pauses for kPauseMs begins again: coming back with the sign, it is its answer.
        {"a stream that paused and comes back with the sign", {10000}, {{kForged, 7000, 100}, {kForged, 10005, 60}}, kForged, 0, 60, 0, 0, 0},
        // The chosen P stops; G began with the second sign and keeps coming: after 400 ms alone it
        // takes over (at 11409, P's answer at 11003 counted it again).
        {"the chosen stream stops after answering: it gives way to the one that keeps coming", {10000, 11000},
         {chosen, {kPeer, 11003, 1}, {kOther, 11001, 60}}, kOther, 61, 0, 26, 0, 0},
        {"the chosen stream keeps coming: nothing takes over", {10000, 11000},
         {chosen, {kPeer, 11003, 60}, {kOther, 11001, 60}}, kPeer, 120, 0, 0, 0, 0},
        {"a stream that begins after the chosen one answered the sign is no answer to it", {10000, 11000},
         {chosen, {kPeer, 11003, 1}, {kOther, 11010, 80}}, kPeer, 61, 0, 0, 0, 0},
        {"once a stream is chosen, one that begins more than kAfterMs after the sign is no answer to it", {10000, 11000},
         {chosen, {kOther, 13100, 60}}, kPeer, 60, 0, 0, 0, 0},
        {"no second sign: nothing takes over the chosen stream", {10000}, {chosen, {kOther, 13000, 120}}, kPeer, 60, 0, 0, 0, 0},
        // G began after P's last datagram and before the sign (within kLeadMs, at 10800): held
        // until the sign, it takes over 400 ms after it began (at 11208).
        {"a stream begun shortly before the sign answers it", {10000, 11000}, {chosen, {kOther, 10800, 60}}, kOther, 60, 0, 26, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        STally t = runChoice(row.signs, row.stretches);
        EXPECT_EQ(t.playing, row.playing);
        EXPECT_EQ(t.taken[kPeer], row.takenP);
        EXPECT_EQ(t.taken[kForged], row.takenF);
        EXPECT_EQ(t.taken[kOther], row.takenG);
        EXPECT_EQ(t.held[kPeer], row.heldP);
        EXPECT_EQ(t.withdrawn, row.withdrawn);
    }
}

// A stream on trial is chosen once it came in sequence alone for kMinRun datagrams over kSwitchMs.
TEST(ReceiverStreamChoice, AStreamOnTrialIsChosenAfterItsRun)
{
    for (uint32_t count : {20u, 40u}) {
        const STally t = runChoice({10000}, {{kPeer, 10005, count}});
        EXPECT_EQ(t.playing, kPeer);
        EXPECT_EQ(t.onTrial, count * 12 < CReceiverStreamChoice::kSwitchMs) << count;
    }
}

// With the real core: a stream that came before the sign never plays, the peer's plays from its
// first datagram (also those that outran the sign), and another takes over only after a sign.
TEST(AceReceiver, ANewStreamFromThePeerIsTakenOnlyAfterASignOfANewSession)
{
    const auto forged = hfx::test::encodedTone(320, 2500.0, 10000.0, 0x2222);
    const auto peer = hfx::test::encodedTone(100, 1000.0, 10000.0, 0x1111);
    const auto third = hfx::test::encodedTone(60, 1000.0, 10000.0, 0x3333);
    ASSERT_GE(forged.size(), 300u);
    ASSERT_GE(peer.size(), 90u);
    ASSERT_GE(third.size(), 50u);
    SReceiver r;
    r.receiver.setPeerAddress(r.peer);
    EXPECT_FALSE(r.receiver.firstReceived());
    // A refused datagram is no stream to play.
    r.handle(CByteBuffer(std::string(1, 'x')));
    EXPECT_TRUE(r.receiver.firstReceived());
    EXPECT_FALSE(r.receiver.hasStream());

    // A stream that kept coming for 3 s before any sign: nothing plays.
    const uint64_t t0 = SReceiver::nowMs();
    r.stream(forged, 0, 250, t0 - 3000);
    EXPECT_EQ(r.info().rtpReceived, 0u);
    EXPECT_FALSE(r.receiver.hasStream());

    // The peer's first datagrams outrun the sign; with the sign it plays from the first one, and
    // the stream that was coming before stays out.
    r.stream(peer, 0, 4, t0 - 40);
    r.receiver.allowNewStream();
    const uint64_t t1 = std::max(SReceiver::nowMs(), t0 + 10);
    for (size_t i = 0; i < 40; ++i) {
        r.handle(forged[250 + i], CTime::fromMilliseconds(t1 + i * 12 + 6), r.peer);
        r.handle(peer[4 + i], CTime::fromMilliseconds(t1 + i * 12), r.peer);
    }
    EXPECT_EQ(r.info().streamSsrc, 0x1111u);
    EXPECT_EQ(r.info().rtpReceived, 44u);
    EXPECT_TRUE(r.receiver.hasStream());

    // Without a new sign another stream, however long, changes nothing.
    r.stream(third, 0, 50, t1 + 500);
    EXPECT_EQ(r.info().streamSsrc, 0x1111u);
    EXPECT_EQ(r.info().rtpReceived, 44u);

    // After a sign, a stream that begins with it and keeps coming alone while the peer's does not
    // takes over (reset, then its first datagram).
    r.receiver.allowNewStream();
    const uint64_t t2 = std::max(SReceiver::nowMs(), t1 + 1200);
    for (uint32_t i = 0; i < 60 && r.info().streamSsrc == 0x1111u; ++i)
        r.handle(forged[260 + i], CTime::fromMilliseconds(t2 + i * 12), CSocketAddress("127.0.0.1", 40002));
    EXPECT_EQ(r.info().streamSsrc, 0x2222u);
    EXPECT_EQ(r.info().rtpReceived, 1u);
    EXPECT_FALSE(r.receiver.refusedSenders());
}

// With the real core: a stream on trial that another stream begun with the sign contests is
// withdrawn (the core reset, nothing plays), and the one that then keeps coming alone plays.
TEST(AceReceiver, AContestedStreamOnTrialIsWithdrawn)
{
    const auto forged = hfx::test::encodedTone(40, 2500.0, 10000.0, 0x2222);
    const auto peer = hfx::test::encodedTone(100, 1000.0, 10000.0, 0x1111);
    SReceiver r;
    r.receiver.setPeerAddress(r.peer);
    r.receiver.allowNewStream();
    const uint64_t t = SReceiver::nowMs();
    const CSocketAddress forger("127.0.0.1", 40002);
    r.stream(forged, 0, 8, t, 12, &forger);
    EXPECT_EQ(r.info().rtpReceived, 8u) << "on trial";
    r.handle(peer[0], CTime::fromMilliseconds(t + 100), r.peer);
    EXPECT_EQ(r.info().rtpReceived, 0u) << "withdrawn";
    EXPECT_FALSE(r.receiver.hasStream());
    // Both come: neither plays. The forged one stops; 400 ms later the peer's plays.
    for (size_t i = 0; i < 20; ++i) {
        r.handle(forged[8 + i], CTime::fromMilliseconds(t + 106 + i * 12), forger);
        r.handle(peer[1 + i], CTime::fromMilliseconds(t + 112 + i * 12), r.peer);
    }
    EXPECT_EQ(r.info().rtpReceived, 0u);
    r.stream(peer, 21, 60, t + 112 + 20 * 12);
    EXPECT_EQ(r.info().streamSsrc, 0x1111u);
    EXPECT_GT(r.info().rtpReceived, 20u);
    EXPECT_TRUE(r.receiver.hasStream());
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
    r.receiver.allowNewStream();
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

// After the playing stream was chosen, only a sign and then a stream of the peer that began with
// it and keeps coming, in sequence and alone, replaces it: copies and late datagrams of it do not
// count it again, and the playing stream gives way once it no longer comes.
TEST(AceReceiver, AfterASignOnlyAStreamThatKeepsComingTakesOver)
{
    const auto first = hfx::test::encodedTone(200, 1000.0, 10000.0, 0x1111);
    const auto second = hfx::test::encodedTone(240, 1000.0, 10000.0, 0x2222);
    ASSERT_GE(first.size(), 180u);
    ASSERT_GE(second.size(), 200u);
    const CSocketAddress otherPort("127.0.0.1", 40002);
    enum EOrder { eInOrder, eEachTwice, eEachCopyAfterTheNext, eSecondPairSwapped };
    struct {
        const char* what;
        bool sign;
        uint32_t count;   // datagrams of the other stream
        uint32_t everyMs; // between them
        EOrder order;
        int answerFrom, answerTo; // the playing stream's datagram before each of these, every answerEvery-th
        int answerEvery;
        int gapAt;        // this one left out (-1: none)
        int fromMs;       // when the other stream begins, from 200 ms after the sign
        int replacedBy;   // the other stream's datagram with which it takes over (-1: never)
    } cases[] = {
        {"in sequence long enough", true, 40, 12, eInOrder, -1, -1, 1, -1, 0, 34},
        {"each twice", true, 40, 12, eEachTwice, -1, -1, 1, -1, 0, 34},
        {"each copy after the next one", true, 40, 12, eEachCopyAfterTheNext, -1, -1, 1, -1, 0, 34},
        // The early one begins the count again (at 24 ms), the late one does not.
        {"a pair swapped", true, 40, 12, eSecondPairSwapped, -1, -1, 1, -1, 0, 36},
        {"no sign", false, 120, 12, eInOrder, -1, -1, 1, -1, 0, -1},
        {"too short a time", true, 30, 12, eInOrder, -1, -1, 1, -1, 0, -1},
        {"a fast burst", true, 200, 1, eInOrder, -1, -1, 1, -1, 0, -1},
        {"the playing stream keeps answering the sign", true, 120, 12, eInOrder, 1, 120, 4, -1, 0, -1},
        // Its last datagram at 107 ms: 400 ms later the other takes over.
        {"the playing stream answers, then stops: it gives way", true, 60, 12, eInOrder, 1, 10, 1, -1, 0, 43},
        {"a gap starts the count again", true, 50, 12, eInOrder, -1, -1, 1, 20, 0, -1},
        {"a stream that was coming long before the sign", true, 150, 12, eInOrder, -1, -1, 1, -1, -1700, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SReceiver r;
        r.receiver.setPeerAddress(r.peer);
        const uint64_t signMs = r.choose(first);
        ASSERT_EQ(r.info().streamSsrc, 0x1111u);
        if (c.sign)
            r.receiver.allowNewStream();
        const uint64_t t0 = uint64_t(int64_t(signMs) + 200 + c.fromMs);
        size_t answers = 40;
        int replacedBy = -1;
        auto send = [&](uint32_t i, uint32_t at) {
            r.handle(second[i], CTime::fromMilliseconds(t0 + uint64_t(at) * c.everyMs), otherPort);
        };
        for (uint32_t i = 0; i < c.count && replacedBy < 0; ++i) {
            const uint64_t at = t0 + uint64_t(i) * c.everyMs;
            if (int(i) >= c.answerFrom && int(i) < c.answerTo && (int(i) - c.answerFrom) % c.answerEvery == 0)
                r.handle(first[answers++], CTime::fromMilliseconds(at - 1), r.peer);
            if (int(i) == c.gapAt)
                continue;
            switch (c.order) {
            case eInOrder:
                send(i, i);
                break;
            case eEachTwice:
                send(i, i);
                send(i, i);
                break;
            case eEachCopyAfterTheNext:
                send(i, i);
                if (i > 0)
                    send(i - 1, i);
                break;
            case eSecondPairSwapped:
                send(i == 2 ? 3 : i == 3 ? 2 : i, i);
                break;
            }
            if (r.info().streamSsrc == 0x2222u)
                replacedBy = int(i);
        }
        EXPECT_EQ(replacedBy, c.replacedBy);
        if (replacedBy < 0) {
            // The playing stream goes on.
            const uint32_t before = r.info().rtpReceived;
            r.handle(first[answers], CTime::fromMilliseconds(t0 + uint64_t(c.count) * c.everyMs), r.peer);
            EXPECT_EQ(r.info().rtpReceived, before + 1);
        }
    }
}

// A reset of the core's statistics (a permanent line asked for or accepted, an interruption
// ended) empties its buffers but chooses no stream anew: the stream that raced it stays out.
TEST(AceReceiver, AResetOfTheStatisticsKeepsThePlayingStream)
{
    const auto first = hfx::test::encodedTone(50, 1000.0, 10000.0, 0x1111);
    const auto second = hfx::test::encodedTone(60, 1000.0, 10000.0, 0x2222);
    SReceiver r;
    r.receiver.setPeerAddress(r.peer);
    const uint64_t signMs = r.choose(first);
    const CSocketAddress otherPort("127.0.0.1", 40002);
    for (bool signFirst : {false, true}) {
        if (signFirst)
            r.receiver.allowNewStream();
        ASSERT_TRUE(r.receiver.resetNetworkBuffer());
        EXPECT_EQ(r.info().rtpReceived, 0u);
        const uint32_t refused = r.receiver.refusedStreams();
        r.stream(second, 5 * signFirst, 5, signMs + 200 + 100 * signFirst, 12, &otherPort);
        EXPECT_EQ(r.info().rtpReceived, 0u) << signFirst;
        EXPECT_EQ(r.receiver.refusedStreams(), refused + 5) << signFirst;
        r.handle(first[40 + signFirst], CTime::fromMilliseconds(signMs + 300 + 100 * signFirst), r.peer);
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
    r.receiver.allowNewStream();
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
