#include <mmtniti/bytebuffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using mmt::niti::CByteBuffer;

namespace {
CByteBuffer bytes(const std::string& s)
{
    return CByteBuffer(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<const uint8_t*>(s.data()) + s.size());
}
} // namespace

TEST(ByteBufferTest, Construction)
{
    CByteBuffer empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.capacity(), 0u);
    EXPECT_EQ(empty.errorState(), 0);

    CByteBuffer sized(16);
    EXPECT_EQ(sized.size(), 16u);
    EXPECT_EQ(sized.capacity(), 16u);
    EXPECT_FALSE(sized.isExternal());

    const uint8_t raw[] = {1, 2, 3};
    CByteBuffer range(raw, raw + 3);
    EXPECT_EQ(range.size(), 3u);
    EXPECT_NE(range.data(), raw);
    EXPECT_EQ(range[2], 3);

    CByteBuffer badRange(raw, raw);
    EXPECT_EQ(badRange.size(), 0u);
    EXPECT_EQ(badRange.errorState(), 3);
    CByteBuffer reversed(raw + 2, raw);
    EXPECT_EQ(reversed.errorState(), 3);

    CByteBuffer text(std::string("hello"));
    EXPECT_EQ(text.toString(), "hello");
    EXPECT_GE(text.capacity(), 5u);
}

TEST(ByteBufferTest, SubRangeIsCutAtTheSourceEnd)
{
    const CByteBuffer src = bytes("abcde");
    struct Case {
        int64_t offset;
        int64_t length;
        std::string expected;
    } cases[] = {
        {4, 100, "e"}, // one byte before the end copies exactly one byte
        {1, 2, "bc"},
        {0, 5, "abcde"},
        {5, 1, ""},  // start at the end: outside the valid bytes
        {-1, 2, ""}, // before the start
        {1, 0, ""},
        {1, -4, ""},
    };
    for (const Case& c : cases) {
        CByteBuffer sub(src, src.data() + c.offset, c.length);
        EXPECT_EQ(sub.toString(), c.expected) << c.offset << "/" << c.length;
        EXPECT_EQ(sub.errorState(), 0);
        EXPECT_FALSE(sub.isExternal());
    }
}

TEST(ByteBufferTest, ResizeShrinksWithoutLosingBytes)
{
    CByteBuffer b = bytes("abcdef");
    const uint8_t* storage = b.data();
    ASSERT_TRUE(b.resize(2));
    EXPECT_EQ(b.capacity(), 6u);
    ASSERT_TRUE(b.resize(6));
    EXPECT_EQ(b.data(), storage); // no reallocation
    EXPECT_EQ(b.toString(), "abcdef");
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), 6u);
    ASSERT_TRUE(b.reserve(3)); // never shrinks
    EXPECT_EQ(b.capacity(), 6u);

    // A copy takes the whole storage: growing it back shows the same bytes.
    ASSERT_TRUE(b.resize(2));
    CByteBuffer copy(b);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.capacity(), 6u);
    ASSERT_TRUE(copy.resize(6));
    EXPECT_EQ(copy.toString(), "abcdef");
}

TEST(ByteBufferTest, GrowthIsExact)
{
    CByteBuffer b(1000);
    ASSERT_TRUE(b.appendByte(7));
    EXPECT_EQ(b.capacity(), 1001u);
    EXPECT_EQ(b[1000], 7);
    ASSERT_TRUE(b.reserve(1500));
    EXPECT_EQ(b.capacity(), 1500u);
    EXPECT_EQ(b.size(), 1001u);
    EXPECT_EQ(b[1000], 7);
}

TEST(ByteBufferTest, AppendPrependAndPushBack)
{
    CByteBuffer b = bytes("cd");
    ASSERT_TRUE(b.append(bytes("ef")));
    ASSERT_TRUE(b.prepend(bytes("ab")));
    uint8_t g = 'g';
    ASSERT_TRUE(b.push_back(g));
    EXPECT_EQ(b.toString(), "abcdefg");
    // Prepending into spare capacity moves the bytes in place.
    b.reserve(20);
    ASSERT_TRUE(b.prepend(bytes("01")));
    EXPECT_EQ(b.toString(), "01abcdefg");
    // A buffer appended to itself doubles.
    CByteBuffer self = bytes("xy");
    ASSERT_TRUE(self.append(self));
    ASSERT_TRUE(self.prepend(self));
    EXPECT_EQ(self.toString(), "xyxyxyxy");
    // Empty operands change nothing.
    ASSERT_TRUE(self.append(CByteBuffer()));
    EXPECT_EQ(self.size(), 8u);
}

TEST(ByteBufferTest, JoiningAViewOfItsOwnBytes)
{
    // A view over part of the buffer's own storage, joined at either end, with the storage
    // growing (the view's bytes are freed) or with spare capacity (the bytes move under it).
    struct SCase {
        const char* name;
        bool atFront;
        uint32_t spare;
        uint32_t from, length;
        const char* expected;
    };
    const SCase cases[] = {
        {"append, growing", false, 0, 2, 3, "abcdefcde"},
        {"append, in place", false, 10, 2, 3, "abcdefcde"},
        {"prepend, growing", true, 0, 2, 3, "cdeabcdef"},
        {"prepend, in place", true, 10, 2, 3, "cdeabcdef"},
        {"prepend the tail, in place", true, 10, 4, 2, "efabcdef"},
        {"prepend all, growing", true, 0, 0, 6, "abcdefabcdef"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CByteBuffer b = bytes("abcdef");
        if (c.spare) {
            ASSERT_TRUE(b.reserve(b.size() + c.spare));
        }
        CByteBuffer view(b.data(c.from), c.length);
        ASSERT_TRUE(c.atFront ? b.prepend(view) : b.append(view));
        EXPECT_EQ(b.toString(), c.expected);
    }
}

TEST(ByteBufferTest, ExternalBufferNeverGrows)
{
    uint8_t memory[4] = {1, 2, 3, 4};
    CByteBuffer ext(memory, 4);
    EXPECT_TRUE(ext.isExternal());
    EXPECT_EQ(ext.data(), memory);
    EXPECT_FALSE(ext.append(bytes("z")));
    EXPECT_EQ(ext.errorState(), 2);
    EXPECT_EQ(ext.size(), 4u);
    EXPECT_EQ(ext[3], 4);
    EXPECT_FALSE(ext.resize(5));
    EXPECT_FALSE(ext.appendByte(9));
    EXPECT_EQ(ext.size(), 4u);
    ASSERT_TRUE(ext.resize(2)); // shrinking is allowed
    ext = bytes("ab");        // fits: copied into the external memory
    EXPECT_EQ(memory[0], 'a');
    ext = bytes("abcdefgh"); // too large: refused, unchanged
    EXPECT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext.errorState(), 2);

    // setExternalBuffer frees owned storage and resets the error state.
    CByteBuffer owned(10);
    owned.setExternalBuffer(memory, 3);
    EXPECT_TRUE(owned.isExternal());
    EXPECT_EQ(owned.size(), 3u);
    EXPECT_EQ(owned.errorState(), 0);

    // A copy is always owned.
    CByteBuffer copy(ext);
    EXPECT_FALSE(copy.isExternal());
    EXPECT_NE(copy.data(), memory);
    EXPECT_EQ(copy.toString(), "ab");
}

TEST(ByteBufferTest, AssignmentIntoErrorStateCopiesTheNewBytes)
{
    uint8_t memory[16];
    std::memset(memory, 'o', sizeof(memory));
    CByteBuffer b(memory, 16);
    EXPECT_FALSE(b.append(bytes("x"))); // error 2, capacity 16
    ASSERT_EQ(b.errorState(), 2);
    b = bytes("0123456789");
    EXPECT_EQ(b.size(), 10u);
    EXPECT_EQ(b.toString(), "0123456789"); // never the old bytes under the new size
    EXPECT_EQ(b.errorState(), 2);           // the error stays sticky
}

TEST(ByteBufferTest, AssignmentAndComparison)
{
    CByteBuffer a = bytes("abc");
    CByteBuffer b;
    b = a;
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a == b);
    b[1] = 'X';
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(bytes("ab") != a);
    CByteBuffer& alias = a;
    a = alias;
    EXPECT_EQ(a.toString(), "abc");
    // From a view into its own storage (overlapping bytes).
    CByteBuffer own = bytes("abcdef");
    own = CByteBuffer(own.data(2), 3);
    EXPECT_EQ(own.toString(), "cde");
    CByteBuffer large = bytes("a much longer text");
    a = large;
    EXPECT_EQ(a.toString(), "a much longer text");
    CByteBuffer moved(std::move(a));
    EXPECT_EQ(moved.toString(), "a much longer text");
    EXPECT_EQ(a.size(), 0u);
}

TEST(ByteBufferTest, EraseRanges)
{
    struct Case {
        uint32_t first, last;
        std::string expected;
        int32_t error;
    } cases[] = {
        {2, 100, "ab", 0}, {7, 9, "abcde", 3}, {1, 3, "ade", 0}, {0, 5, "", 0}, {5, 5, "abcde", 0}, {3, 3, "abcde", 0},
    };
    for (const Case& c : cases) {
        CByteBuffer b = bytes("abcde");
        b.erase(c.first, c.last);
        EXPECT_EQ(b.toString(), c.expected) << c.first << ".." << c.last;
        EXPECT_EQ(b.errorState(), c.error) << c.first << ".." << c.last;
    }
}
