/*
 * Checks that the ring buffer returns bytes in the order written, across the wrap at its end. A
 * transfer moves the whole CByteBuffer or nothing, and for a read the size of the buffer passed in
 * sets how many bytes are wanted. Tests compare text as well as fill and free space, so a refused
 * call that still moved a position would show.
 */
#include <mmtniti/ringbuffer.h>

#include <gtest/gtest.h>

#include <string>

using mmt::niti::CByteBuffer;
using mmt::niti::CRingBuffer;

namespace {
CByteBuffer text(const std::string& s) { return CByteBuffer(s); }
} // namespace

TEST(RingBufferTest, WrapsAroundTheEndInOrder)
{
    CRingBuffer ring(8);
    EXPECT_EQ(ring.capacity(), 8u);
    ASSERT_TRUE(ring.write(text("abcdef")));
    CByteBuffer four(4);
    ASSERT_TRUE(ring.read(four));
    // Two bytes, "ef", remain, so 8 - 2 = 6 are free and the next six fill the ring exactly.
    EXPECT_EQ(four.toString(), "abcd");
    EXPECT_EQ(ring.freeSpace(), 6u);
    ASSERT_TRUE(ring.write(text("ghijkl"))); // wraps past the end
    EXPECT_EQ(ring.freeSpace(), 0u);
    CByteBuffer eight(8);
    ASSERT_TRUE(ring.read(eight));
    EXPECT_EQ(eight.toString(), "efghijkl");
    EXPECT_EQ(ring.freeSpace(), 8u);
}

TEST(RingBufferTest, AllOrNothing)
{
    CRingBuffer ring(8);
    ASSERT_TRUE(ring.write(text("abc")));
    EXPECT_FALSE(ring.write(text("123456"))); // one byte more than the free space
    // The refused write stored nothing: 8 - 3 = 5 bytes are still free.
    EXPECT_EQ(ring.freeSpace(), 5u);
    ASSERT_TRUE(ring.write(text("12345"))); // exactly the free space
    CByteBuffer nine(9);
    EXPECT_FALSE(ring.read(nine));
    EXPECT_EQ(ring.fill(), 8u);
    CByteBuffer all(8);
    ASSERT_TRUE(ring.read(all));
    EXPECT_EQ(all.toString(), "abc12345");
    CByteBuffer empty;
    EXPECT_TRUE(ring.read(empty));
    EXPECT_TRUE(ring.write(empty));
}

TEST(RingBufferTest, ManyWrapsKeepTheStream)
{
    // Writes ask for 3 bytes on average and reads for 2.5, so the ring fills up and some writes
    // are refused. Only accepted chunks are added to the expected text.
    CRingBuffer ring(7);
    std::string written, readBack;
    for (int i = 0; i < 200; ++i) {
        const std::string chunk(size_t(1 + i % 5), char('a' + i % 26));
        if (ring.write(text(chunk)))
            written += chunk;
        CByteBuffer out(uint32_t(1 + (i * 3) % 4));
        if (ring.read(out))
            readBack += out.toString();
    }
    // Drains what is left, so that both strings cover the same bytes.
    CByteBuffer rest(ring.fill());
    ASSERT_TRUE(ring.read(rest));
    readBack += rest.toString();
    EXPECT_EQ(readBack, written);
}

TEST(RingBufferTest, ClearAndZeroCapacity)
{
    CRingBuffer ring(4);
    ASSERT_TRUE(ring.write(text("ab")));
    ring.clear();
    EXPECT_EQ(ring.freeSpace(), 4u);
    CByteBuffer one(1);
    EXPECT_FALSE(ring.read(one));

    CRingBuffer none(0);
    EXPECT_EQ(none.capacity(), 0u);
    EXPECT_FALSE(none.write(text("x")));
    EXPECT_TRUE(none.write(CByteBuffer()));
}

TEST(RingBufferTest, CopyKeepsItsOwnPositions)
{
    CRingBuffer ring(6);
    ASSERT_TRUE(ring.write(text("abcd")));
    CByteBuffer two(2);
    ASSERT_TRUE(ring.read(two));
    // Copied with "cd" unread. Both rings then take four different bytes, and shared storage or
    // positions would mix the two texts.
    CRingBuffer copy(ring);
    ASSERT_TRUE(ring.write(text("WXYZ"))); // wraps; the copy must not see it
    ASSERT_TRUE(copy.write(text("efgh")));
    CByteBuffer six(6);
    ASSERT_TRUE(copy.read(six));
    EXPECT_EQ(six.toString(), "cdefgh");
    ASSERT_TRUE(ring.read(six));
    EXPECT_EQ(six.toString(), "cdWXYZ");
}
