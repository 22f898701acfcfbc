// CRingByteBuffer: whole buffers in, the same buffers out, the oldest dropped on overflow.
#include <ace/ace_ringbytebuffer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hfxtest/logcapture.h>

using hfx::test::CLogCapture;
using mmt::ace::CRingByteBuffer;
using mmt::niti::CByteBuffer;

namespace {

// The i-th pushed buffer: `size` bytes of one letter per buffer, so a mixed-up boundary shows.
CByteBuffer bufferNo(size_t i, uint32_t size)
{
    // The letters repeat after 26 pushes, so index 26 would look like index 0. The cases here push
    // four buffers at most.
    return CByteBuffer(std::string(size, char('a' + i % 26)));
}

// The search resumes one character past the start of each match, so overlapping matches would
// count too. An empty `what` would match at each position.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

struct SPushCase {
    // Becomes the test's name suffix through the generator lambda, so it must be unique and hold
    // only characters that googletest accepts there.
    const char* name;
    uint32_t capacity;
    std::vector<uint32_t> pushes;    // sizes, in order
    // May be shorter than pushes, and the missing entries count as 0: {1} pops one buffer after
    // push 0 and none later.
    std::vector<uint32_t> pops;      // pops between pushes: pops[i] entries popped after push i
    // Read at each push index without a bounds check, so it needs one entry per push.
    std::vector<bool> accepted;      // push results
    std::vector<size_t> remaining;   // indexes of the pushes left, oldest first
    size_t drops;                    // level-2 drop messages
    size_t refusals;                 // level-1 refusals
};

class RingByteBufferPush : public testing::TestWithParam<SPushCase> {};

TEST_P(RingByteBufferPush, KeepsWholeBuffersInOrder)
{
    const SPushCase& c = GetParam();
    CLogCapture log({"ringbytebuffer"}, 6);
    CRingByteBuffer ring(c.capacity);
    for (size_t i = 0; i < c.pushes.size(); ++i) {
        EXPECT_EQ(ring.push_back(bufferNo(i, c.pushes[i])), bool(c.accepted[i])) << "push " << i;
        const uint32_t n = i < c.pops.size() ? c.pops[i] : 0;
        for (uint32_t k = 0; k < n; ++k) {
            CByteBuffer out;
            ASSERT_TRUE(ring.pop_front(out));
        }
    }
    for (size_t index : c.remaining) {
        // Filled beforehand so that a pop which appended to the destination, or left it alone for
        // a zero-length entry, would fail the comparison.
        CByteBuffer out(std::string("stale"));
        ASSERT_TRUE(ring.pop_front(out)) << "entry of push " << index;
        EXPECT_EQ(out, bufferNo(index, c.pushes[index])) << "entry of push " << index;
    }
    // With the ring empty here, `remaining` has to name each surviving push, not just some of
    // them.
    EXPECT_TRUE(ring.isEmpty());
    CByteBuffer untouched(std::string("xyz"));
    EXPECT_FALSE(ring.pop_front(untouched));
    EXPECT_EQ(untouched.toString(), "xyz");
    EXPECT_EQ(countOf(log.debug(), "ring buffer overflow, dropped buffer: "), c.drops);
    EXPECT_EQ(countOf(log.debug(), "data buffer size > ring buffer size, data buffer ignored!"), c.refusals);
}

// Worked example, WrapThenOverflow with capacity 10: push 0 (6 bytes) is popped at once, pushes 1
// and 2 bring the fill to 8, and 4 more would make 12. Dropping push 1 (3 bytes) leaves 5 + 4 = 9,
// so pushes 2 and 3 remain after one drop. In OneByteTooLongRefused the 1001 bytes are refused
// before anything is dropped, so push 0 survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingByteBufferPush,
    testing::Values(
        SPushCase{"OverflowDropsOldest", 1000, {400, 400, 300}, {}, {true, true, true}, {1, 2}, 1, 0},
        SPushCase{"ExactCapacityDropsAll", 1000, {10, 20, 1000}, {}, {true, true, true}, {2}, 2, 0},
        SPushCase{"ExactCapacityIntoEmpty", 1000, {1000}, {}, {true}, {0}, 0, 0},
        SPushCase{"OneByteTooLongRefused", 1000, {100, 1001}, {}, {true, false}, {0}, 0, 1},
        SPushCase{"ZeroLengthIsAnEntry", 1000, {0, 5, 0}, {}, {true, true, true}, {0, 1, 2}, 0, 0},
        SPushCase{"ZeroLengthTakesNoSpace", 10, {0, 10}, {}, {true, true}, {0, 1}, 0, 0},
        // 6 bytes popped, then 7 bytes written across the ring's end.
        SPushCase{"AcrossTheWrap", 10, {6, 7, 3}, {1}, {true, true, true}, {1, 2}, 0, 0},
        SPushCase{"WrapThenOverflow", 10, {6, 3, 5, 4}, {1}, {true, true, true, true}, {2, 3}, 1, 0}),
    [](const testing::TestParamInfo<SPushCase>& info) { return std::string(info.param.name); });

TEST(RingByteBuffer, ClearEmptiesTheStore)
{
    CRingByteBuffer ring(1000);
    ASSERT_TRUE(ring.push_back(bufferNo(0, 300)));
    // A zero-length entry holds no bytes, so clear() has to discard the entries as well as the
    // data.
    ASSERT_TRUE(ring.push_back(bufferNo(1, 0)));
    EXPECT_FALSE(ring.isEmpty());
    ring.clear();
    EXPECT_TRUE(ring.isEmpty());
    CByteBuffer out;
    EXPECT_FALSE(ring.pop_front(out));
    // The whole capacity is free again.
    ASSERT_TRUE(ring.push_back(bufferNo(2, 1000)));
    ASSERT_TRUE(ring.pop_front(out));
    EXPECT_EQ(out, bufferNo(2, 1000));
}

TEST(RingByteBuffer, ZeroLengthEntryPopsAsEmptyBuffer)
{
    CRingByteBuffer ring(1000);
    EXPECT_TRUE(ring.isEmpty());
    ASSERT_TRUE(ring.push_back(CByteBuffer()));
    // Emptiness goes by entries, not by stored bytes.
    EXPECT_FALSE(ring.isEmpty());
    CByteBuffer out(std::string("old"));
    ASSERT_TRUE(ring.pop_front(out));
    EXPECT_EQ(out.size(), 0u);
    EXPECT_TRUE(ring.isEmpty());
}

TEST(RingByteBuffer, DestinationThatCannotGrowKeepsTheEntry)
{
    CRingByteBuffer ring(100);
    ASSERT_TRUE(ring.push_back(bufferNo(0, 50)));
    uint8_t small[10] = {};
    // The view sits on a fixed 10-byte array, too small for the 50-byte entry. The failed pop must
    // not consume that entry, which the second pop then gets whole.
    CByteBuffer view(small, sizeof small);
    EXPECT_FALSE(ring.pop_front(view));
    CByteBuffer out;
    ASSERT_TRUE(ring.pop_front(out));
    EXPECT_EQ(out, bufferNo(0, 50));
}

} // namespace
