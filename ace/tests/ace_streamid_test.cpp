/*
 * Checks that a stream id keeps the values it was created with, that copies of its handle share
 * one object, and that an SSRC set later is seen through the other handles, across threads too. It
 * also checks the form of the random name given to a sending stream.
 */
#include <ace/ace_streamid.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <mmtniti/utils.h>

using mmt::ace::CSharedStreamId;
using mmt::ace::CStreamId;

TEST(StreamId, OutboundAndInbound)
{
    CSharedStreamId out = CStreamId::createOutbound("cname", 0xDEADBEEF, "duplex", "conf");
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.useCount(), 1u);
    EXPECT_EQ(out->cName(), "cname");
    EXPECT_EQ(out->ssrc(), 0xDEADBEEFu);
    EXPECT_EQ(out->duplexSessionId(), "duplex");
    EXPECT_EQ(out->conferenceSessionId(), "conf");

    CSharedStreamId in = CStreamId::createInbound("", "", "");
    EXPECT_EQ(in->ssrc(), 0u);
    EXPECT_EQ(in->cName(), "");
    EXPECT_EQ(in->duplexSessionId(), "");
    EXPECT_EQ(in->conferenceSessionId(), "");
    in->setSsrc(42);
    EXPECT_EQ(in->ssrc(), 42u);

    // Copying the handle adds an owner, not a second stream id, so the 43 set through copy
    // replaces the 42 seen through in.
    CSharedStreamId copy = in;
    EXPECT_EQ(in.useCount(), 2u);
    copy->setSsrc(43);
    EXPECT_EQ(in->ssrc(), 43u);
}

TEST(StreamId, SsrcSetOnOneThreadIsSeenOnOthers)
{
    CSharedStreamId id = CStreamId::createInbound("", "", "");
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> seen{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // Capturing id by value gives each thread its own share of the object. stop and seen are
        // captured by reference and must outlive the joins below.
        readers.emplace_back([id, &stop, &seen] {
            while (!stop.load()) {
                const uint32_t v = id->ssrc();
                if (v != 0)
                    seen.store(v);
            }
        });
    }
    std::thread writer([id] { id->setSsrc(0x12345678u); });
    writer.join();
    // Readers skip the initial 0, so a nonzero seen proves that one of them observed the write.
    // Setting stop earlier could end them all before that.
    while (seen.load() == 0)
        std::this_thread::yield();
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(seen.load(), 0x12345678u);
    EXPECT_EQ(id.useCount(), 1u);
}

// The CNAME of a sending stream is a random id, never the account's login name.
TEST(StreamId, NeutralCName)
{
    const std::string login = mmt::niti::SUserInfo().name();
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string cname = CStreamId::neutralCName();
        ASSERT_EQ(cname.size(), 16u);
        EXPECT_EQ(cname.find_first_not_of("0123456789abcdef"), std::string::npos) << cname;
        EXPECT_NE(cname, login);
        seen.insert(cname);
    }
    EXPECT_EQ(seen.size(), 50u);
    CSharedStreamId out = CStreamId::createOutbound(CStreamId::neutralCName(), 1, "", "");
    EXPECT_EQ(out->cName().size(), 16u);
}
