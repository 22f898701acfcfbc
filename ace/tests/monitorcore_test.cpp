/*
 * Checks how a monitoring handler gets its link to a stream's monitor buffer, and how the core
 * keeps its registry of streams, buffers and handlers. A handler needs both a stream id and a
 * core. Once it holds both, whichever came first, it joins the handler list of the buffer
 * registered for that stream, and changing either one moves or removes it. The handler tests
 * therefore compare two views of one state: the buffer the handler reports and the list the core
 * keeps. Failed lookups show up as null buffers and log text.
 */
#include <ace/ace_monitorcore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <ace/ace_monitorbuffer.h>
#include <ace/ace_monitorhandler.h>
#include <ace/ace_monitortypes.h>
#include <ace/ace_streamid.h>

#include <hfxtest/logcapture.h>

#include "monitortestutil.h"

using namespace mmt::ace;
using hfx::test::CLogCapture;
using hfxtest::SAttachedStream;

namespace {

// The overrides do nothing, so the linking behaviour seen in these tests comes from the base class
// alone.
class CTestHandler : public CMonitorHandler {
public:
    void resetSummary() override {}
    unsigned summaryEntryType() const override { return 5; }
    bool monitorSummaryPushRequest(CSharedMonitorSummaryEntry&) override { return false; }

    // Starts from a null pointer and lets copyMonitorBuffer fill it, so a null result means that
    // the handler had no buffer link at that moment.
    CSharedMonitorBuffer buffer() const
    {
        CSharedMonitorBuffer b;
        copyMonitorBuffer(b);
        return b;
    }
};

// Each call makes a new object, and the core finds streams by object and not by contents. A test
// that wants to look its stream up again has to keep the returned pointer.
CSharedStreamId makeStream(uint32_t ssrc)
{
    return CStreamId::createOutbound("peer", ssrc, "dplx", "conf");
}

CSharedMonitorBuffer makeBuffer()
{
    return CSharedMonitorBuffer(new CMonitorBuffer(CMonitorBuffer::SConfig()));
}

} // namespace

TEST(MonitorHandler, WithoutCoreOnlyTheStreamIdIsKept)
{
    CTestHandler h;
    CSharedStreamId s = makeStream(1);
    h.setStreamId(s);
    EXPECT_EQ(h.streamId(), s);
    h.setStreamId(CSharedStreamId()); // ignored
    EXPECT_EQ(h.streamId(), s);
    h.setMonitorCore(CSharedMonitorCore());
    EXPECT_TRUE(h.monitorCore().isNull());
    EXPECT_TRUE(h.buffer().isNull());

    // Starts out non-null, so the null seen afterwards proves that the call cleared it.
    CSharedMonitorBuffer out = makeBuffer();
    h.bufferForStream(s, out); // no core: emptied
    EXPECT_TRUE(out.isNull());
}

TEST(MonitorHandler, AttachMoveAndDetach)
{
    SAttachedStream a;
    CSharedStreamId other = makeStream(2);
    CSharedMonitorBuffer otherBuffer = makeBuffer();
    // Must happen before the handler moves to this stream: the buffer is looked up during
    // setStreamId, and an unregistered stream would leave the link empty.
    a.core->registerStream(other, otherBuffer);

    CTestHandler h;
    h.setStreamId(a.stream);
    h.setMonitorCore(a.core);
    EXPECT_EQ(h.buffer(), a.buffer);
    EXPECT_TRUE(a.core->hasHandler(a.buffer, &h));
    EXPECT_EQ(a.core->handlerCount(a.buffer), 1u);

    {
        CLogCapture log;
        // The handler is already on this list through setMonitorCore, so a second registration
        // only warns and the count stays at 1.
        a.core->registerMonitorHandler(&h, a.stream);
        EXPECT_TRUE(log.has("Warning: attempt to add same Monitoring Handler twice!"));
        EXPECT_EQ(a.core->handlerCount(a.buffer), 1u);
    }

    // Moving to another stream of the same core.
    h.setStreamId(other);
    EXPECT_FALSE(a.core->hasHandler(a.buffer, &h));
    EXPECT_TRUE(a.core->hasHandler(otherBuffer, &h));
    EXPECT_EQ(h.buffer(), otherBuffer);

    CSharedMonitorBuffer looked;
    // Asks the core about whichever stream is passed in, not the handler's own: h is linked to
    // otherBuffer by now and still gets a.buffer here.
    h.bufferForStream(a.stream, looked);
    EXPECT_EQ(looked, a.buffer);

    // Detaching empties the buffer link and leaves the list.
    h.setMonitorCore(CSharedMonitorCore());
    EXPECT_TRUE(h.buffer().isNull());
    EXPECT_FALSE(a.core->hasHandler(otherBuffer, &h));
}

TEST(MonitorHandler, StreamIdAfterCoreRegistersAndDestructorUnregisters)
{
    SAttachedStream a;
    {
        // The inner scope ends the handler while the core is still alive, so the count read after
        // it shows what the destructor did.
        CTestHandler h;
        h.setMonitorCore(a.core);
        EXPECT_TRUE(h.buffer().isNull()); // no stream yet
        h.setStreamId(a.stream);
        EXPECT_EQ(h.buffer(), a.buffer);
        EXPECT_TRUE(a.core->hasHandler(a.buffer, &h));
    }
    EXPECT_EQ(a.core->handlerCount(a.buffer), 0u);
}

TEST(MonitorHandler, StreamNotRegisteredLeavesBufferEmpty)
{
    SAttachedStream a;
    CTestHandler h;
    h.setStreamId(makeStream(9));
    // Opened before the core is set, because that call does the lookup and logs the failure.
    CLogCapture log;
    h.setMonitorCore(a.core);
    EXPECT_TRUE(h.buffer().isNull());
    EXPECT_TRUE(log.has("Error - buffer for the following stream not found, stream not registered?"));
}

TEST(MonitorCore, BufferLookupIsByIdentity)
{
    SAttachedStream a;
    // Same contents, another object.
    CSharedStreamId twin = CStreamId::createOutbound("cname", 0x11223344u, "duplex", "conf");
    CLogCapture log;
    EXPECT_EQ(a.core->bufferForStream(a.stream), a.buffer);
    EXPECT_TRUE(a.core->bufferForStream(twin).isNull());
    // The SSRC is logged in decimal: 0x11223344 is 287454020.
    EXPECT_TRUE(log.has("Error - buffer for the following stream not found, stream not registered?\n"
                             "SSRC: 287454020\nConfSesh: conf\nDplxSesh: duplex\nSrcCNAME: cname\n\n"))
        << log.debug();

    log.clear();
    EXPECT_TRUE(a.core->bufferForStream(CSharedStreamId()).isNull());
    EXPECT_TRUE(log.has("Error - null streamId provided to monitoring core!"));

    // Begins with a real buffer to show that a failed lookup empties the argument instead of
    // leaving the old link in it.
    CSharedMonitorBuffer inout = a.buffer;
    a.core->assignBufferForStream(twin, inout);
    EXPECT_TRUE(inout.isNull());
}

TEST(MonitorCore, UnregisterUnknownHandlerWarns)
{
    SAttachedStream a;
    CTestHandler h1, h2;
    h1.setStreamId(a.stream);
    h1.setMonitorCore(a.core);
    CLogCapture log;
    // The stream is known and its list holds h1, so it is the search for h2 that fails. That case
    // warns and leaves h1 in place.
    a.core->unregisterMonitorHandler(&h2, a.stream);
    EXPECT_TRUE(log.has("Warning: cannot remove Monitoring Handler - handler not found!"));
    EXPECT_EQ(a.core->handlerCount(a.buffer), 1u);
    // Without this the warning from the first call would still be in the log and the last check
    // would fail.
    log.clear();
    a.core->unregisterMonitorHandler(&h2, makeStream(3)); // unregistered stream: silent
    a.core->unregisterMonitorHandler(&h2, CSharedStreamId());
    EXPECT_FALSE(log.has("Warning"));
}

TEST(MonitorCore, SwitchesAndWrites)
{
    SAttachedStream a(false);
    EXPECT_FALSE(a.core->isProcessingMonitoringEnabled());
    EXPECT_FALSE(a.core->isRtcpMonitoringEnabled());
    a.core->setRtcpMonitoringEnabled(true);
    a.core->setProcessingMonitoringEnabled(true);
    EXPECT_TRUE(a.core->isRtcpMonitoringEnabled());
    EXPECT_TRUE(a.core->isProcessingMonitoringEnabled());

    EXPECT_TRUE(a.core->writeStreamIdEntry(a.stream));
    // The stream id entry is expected at index 1, so another header entry stands in front of it.
    ASSERT_EQ(a.buffer->headerEntries().size(), 2u);
    EXPECT_EQ(a.buffer->headerEntries()[1]->entryTypeId(), kMonitorStreamIdEntry);

    mmt::niti::CSharedPtr<CMonitorCodecEntry> codec(new CMonitorCodecEntry);
    codec->setCodecName("AAC-ELD");
    EXPECT_TRUE(a.core->writeSummaryEntry(a.stream, codec));
    mmt::niti::CSharedPtr<CMonitorRtcpEntry> rtcp(new CMonitorRtcpEntry);
    rtcp->setRoundTripTime(300);
    EXPECT_TRUE(a.core->writeRtcpEntry(a.stream, rtcp));
    bool sawCodec = false, sawRtcp = false;
    // Compares addresses because the list may hold other entries too. A match also shows that the
    // core stored the caller's object and not a copy.
    for (const auto& e : a.buffer->priorityEntries()) {
        sawCodec |= e.get() == codec.get();
        sawRtcp |= e.get() == rtcp.get();
    }
    EXPECT_TRUE(sawCodec);
    EXPECT_TRUE(sawRtcp);

    CSharedStreamId unknown = makeStream(5);
    EXPECT_FALSE(a.core->writeStreamIdEntry(unknown));
    EXPECT_FALSE(a.core->writeSummaryEntry(unknown, codec));
    EXPECT_FALSE(a.core->writeRtcpEntry(unknown, rtcp));
    EXPECT_FALSE(a.core->writeSummaryEntry(a.stream, mmt::niti::CSharedPtr<CMonitorEntry>()));
}

TEST(MonitorCore, RegistryRefusesEmptyAndForgetsStreams)
{
    CMonitorCore core;
    CSharedStreamId s = makeStream(1);
    EXPECT_FALSE(core.registerStream(CSharedStreamId(), makeBuffer()));
    EXPECT_FALSE(core.registerStream(s, CSharedMonitorBuffer()));
    CSharedMonitorBuffer b = makeBuffer();
    EXPECT_TRUE(core.registerStream(s, b));
    EXPECT_EQ(core.bufferForStream(s), b);
    CTestHandler h;
    // Registers straight with the core, without h.setMonitorCore, so the later drop to 0 is the
    // work of unregisterStream and not of the handler.
    core.registerMonitorHandler(&h, s);
    EXPECT_EQ(core.handlerCount(b), 1u);
    EXPECT_TRUE(core.unregisterStream(s));
    EXPECT_EQ(core.handlerCount(b), 0u);
    EXPECT_FALSE(core.unregisterStream(s));
    CLogCapture log; // the lookup below is logged
    EXPECT_TRUE(core.bufferForStream(s).isNull());
}

// Handlers attach, move and detach on several threads while others read their links.
TEST(MonitorCore, ConcurrentAttachAndDetach)
{
    SAttachedStream a;
    CSharedStreamId other = makeStream(2);
    CSharedMonitorBuffer otherBuffer = makeBuffer();
    a.core->registerStream(other, otherBuffer);

    constexpr int kThreads = 4;
    // Sized once and never resized, so the references taken by the threads stay valid.
    std::vector<CTestHandler> handlers(kThreads);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CTestHandler& h = handlers[static_cast<size_t>(t)];
            for (int i = 0; i < 300; ++i) {
                // The two remainders mix the cases. At i = 1 the handler attaches to other, at i =
                // 2 it moves to a.stream while attached, and at i = 3 it moves back and is then
                // detached.
                h.setStreamId(i % 2 ? other : a.stream);
                h.setMonitorCore(i % 3 ? a.core : CSharedMonitorCore());
                CSharedMonitorBuffer b;
                h.copyMonitorBuffer(b);
            }
            // The last pass, i = 299, leaves the handler attached to other (299 % 2 is 1, 299 % 3
            // is 2). Without this detach the final count for otherBuffer would be 4.
            h.setMonitorCore(CSharedMonitorCore());
        });
    }
    std::thread reader([&] {
        while (!stop.load()) {
            for (auto& h : handlers) {
                CSharedMonitorBuffer b;
                h.copyMonitorBuffer(b);
                (void)h.monitorCore();
            }
        }
    });
    for (auto& t : threads)
        t.join();
    // Set only after the writers are joined, so the reader overlaps their whole run, and before
    // reader.join(), which would otherwise never return. The counts are read once no thread is
    // left.
    stop = true;
    reader.join();
    EXPECT_EQ(a.core->handlerCount(a.buffer), 0u);
    EXPECT_EQ(a.core->handlerCount(otherBuffer), 0u);
}
