/*
 * Checks CAny, a holder for one value of any type, together with the free functions that compare,
 * print and parse its content. The tests go from holding and copying to type names, equality,
 * writing and reading. One rule runs through them: the requested type must be exactly the held
 * type, and otherwise a cast gives null and a comparison gives false. The reading tests also check
 * what the holder contains after a failed parse.
 */
#include <ace/ace_any.h>
#include <ace/ace_datamap.h>
#include <ace/ace_types.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <mmtniti/bytebuffer.h>
#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using mmt::niti::CByteBuffer;

namespace {

// Runs anyToString into a string stream, so that a test can compare the text directly.
template <typename T>
std::string written(const CAny& a)
{
    std::ostringstream os;
    anyToString<T>(a, os);
    return os.str();
}

// Builds a buffer byte by byte, which keeps zero bytes that a C string would end at.
CByteBuffer bytes(std::initializer_list<uint8_t> list)
{
    CByteBuffer b;
    for (uint8_t v : list)
        b.appendByte(v);
    return b;
}

} // namespace

TEST(Any, HoldsOneValueOrNothing)
{
    CAny empty;
    EXPECT_TRUE(empty.empty());
    // An empty holder reports void as its type, which lets callers tell it from any held value.
    EXPECT_EQ(empty.type(), typeid(void));
    EXPECT_EQ(anyCast<uint32_t>(&empty), nullptr);

    CAny a(uint32_t(7));
    ASSERT_NE(anyCast<uint32_t>(&a), nullptr);
    EXPECT_EQ(*anyCast<uint32_t>(&a), 7u);
    // No conversion between types, not even between integer widths.
    EXPECT_EQ(anyCast<int32_t>(&a), nullptr);
    EXPECT_EQ(anyCast<uint64_t>(&a), nullptr);
    // A null holder is a legal argument and gives a null result instead of being dereferenced.
    EXPECT_EQ(anyCast<uint32_t>(static_cast<CAny*>(nullptr)), nullptr);

    // A C string is held as std::string.
    CAny text("abc");
    ASSERT_NE(anyCast<std::string>(&text), nullptr);
    EXPECT_EQ(*anyCast<std::string>(&text), "abc");

    // The copy has its own value: writing 9 into it must leave the 7 in a.
    CAny copy(a);
    *anyCast<uint32_t>(&copy) = 9;
    EXPECT_EQ(*anyCast<uint32_t>(&a), 7u);
    copy = empty;
    EXPECT_TRUE(copy.empty());
    copy = copy; // self-assignment keeps the content
    copy = a;
    copy = copy;
    EXPECT_EQ(*anyCast<uint32_t>(&copy), 7u);
}

TEST(Any, CopiesDuplicateBytesAndShareMaps)
{
    CSharedDataMap map(new CDataMap);
    {
        CAny a(map);
        // Holding the pointer adds one owner, so the local handle and a make two; copying the
        // holder adds a third.
        EXPECT_EQ(map.useCount(), 2u);
        CAny b(a);
        EXPECT_EQ(map.useCount(), 3u);
        EXPECT_EQ(anyCast<CSharedDataMap>(&b)->get(), map.get());
    }
    // Both holders are gone, so their two owners must have been released.
    EXPECT_EQ(map.useCount(), 1u);

    CAny a(bytes({1, 2, 3}));
    CAny b(a);
    CByteBuffer* pa = anyCast<CByteBuffer>(&a);
    CByteBuffer* pb = anyCast<CByteBuffer>(&b);
    ASSERT_TRUE(pa && pb);
    // Different storage shows a real duplicate, so the write through pb below cannot reach the
    // bytes of a.
    EXPECT_NE(pa->data(), pb->data());
    (*pb)[0] = 9;
    EXPECT_EQ((*pa)[0], 1);
}

TEST(Any, TypeNamesAreReadable)
{
    EXPECT_EQ(typeName(typeid(uint32_t)), "unsigned int");
    EXPECT_EQ(typeName(typeid(void)), "void");
    // The plain alias is expected here, not the long template name behind std::string.
    EXPECT_EQ(typeName(typeid(std::string)), "std::string");
    EXPECT_EQ(typeName(CAny(CAudioObjectType())), "mmt::ace::CAudioObjectType");
    EXPECT_EQ(typeName(CAny(CSharedDataMap())), "mmt::niti::CSharedPtr<mmt::ace::CDataMap>");
}

TEST(Any, Equality)
{
    // Two empty holders are equal, but an empty one never equals a held zero, whichever side it is
    // on.
    EXPECT_TRUE(anysAreEqual<uint32_t>(CAny(), CAny()));
    EXPECT_FALSE(anysAreEqual<uint32_t>(CAny(), CAny(uint32_t(0))));
    EXPECT_FALSE(anysAreEqual<uint32_t>(CAny(uint32_t(0)), CAny()));
    // Same bits, different types.
    EXPECT_FALSE(anysAreEqual<uint32_t>(CAny(uint32_t(1)), CAny(int32_t(1))));
    // Both sides hold the same int, yet the comparison asks for uint32_t, so neither cast succeeds
    // and the answer is false.
    EXPECT_FALSE(anysAreEqual<uint32_t>(CAny(int32_t(1)), CAny(int32_t(1))));
    EXPECT_TRUE(anysAreEqual<uint32_t>(CAny(uint32_t(5)), CAny(uint32_t(5))));
    EXPECT_TRUE(anysAreEqual<uint8_t>(CAny(uint8_t(5)), CAny(uint8_t(5))));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats compare by value, not by bits: NaN differs from itself, while 0.0 and -0.0 are equal
    // although their sign bits differ.
    EXPECT_FALSE(anysAreEqual<float>(CAny(nan), CAny(nan)));
    EXPECT_TRUE(anysAreEqual<float>(CAny(0.0f), CAny(-0.0f)));

    EXPECT_TRUE(anysAreEqual<std::string>(CAny(std::string("ab")), CAny(std::string("ab"))));
    EXPECT_FALSE(anysAreEqual<std::string>(CAny(std::string("ab")), CAny(std::string("abc"))));
    EXPECT_TRUE(anysAreEqual<CByteBuffer>(CAny(bytes({1, 2})), CAny(bytes({1, 2}))));
    EXPECT_FALSE(anysAreEqual<CByteBuffer>(CAny(bytes({1, 2})), CAny(bytes({1, 3}))));
    // A shared prefix is not enough; the lengths must match too.
    EXPECT_FALSE(anysAreEqual<CByteBuffer>(CAny(bytes({1, 2})), CAny(bytes({1}))));
    EXPECT_TRUE(anysAreEqual<CAudioObjectType>(CAny(CAudioObjectType(39)), CAny(CAudioObjectType(39))));
    EXPECT_FALSE(anysAreEqual<CAudioContentType>(CAny(CAudioContentType(1)), CAny(CAudioContentType(3))));

    int x = 0;
    int y = 0;
    // Pointers compare by address: x and y both contain 0, but their addresses differ.
    EXPECT_TRUE(anysAreEqual<void*>(CAny(static_cast<void*>(&x)), CAny(static_cast<void*>(&x))));
    EXPECT_FALSE(anysAreEqual<void*>(CAny(static_cast<void*>(&x)), CAny(static_cast<void*>(&y))));

    // Shared maps compare by identity, not content.
    CSharedDataMap m1(new CDataMap);
    CSharedDataMap m2(new CDataMap);
    EXPECT_TRUE(anysAreEqual<CSharedDataMap>(CAny(m1), CAny(m1)));
    EXPECT_FALSE(anysAreEqual<CSharedDataMap>(CAny(m1), CAny(m2)));
}

TEST(Any, Writing)
{
    // An empty holder writes nothing at all, not even a marker.
    EXPECT_EQ(written<uint32_t>(CAny()), "");
    EXPECT_EQ(written<uint32_t>(CAny(uint32_t(4294967295u))), "4294967295");
    // A uint8_t must print as a number; streamed as a character, 122 would come out as z.
    EXPECT_EQ(written<uint8_t>(CAny(uint8_t(122))), "122");
    std::ostringstream os;
    anyToStringUint8(CAny(uint8_t(7)), os);
    EXPECT_EQ(os.str(), "7");
    EXPECT_EQ(written<bool>(CAny(true)), "1");
    EXPECT_EQ(written<bool>(CAny(false)), "0");
    EXPECT_EQ(written<std::string>(CAny(std::string("a b"))), "a b");

    // The expected texts follow the default stream format with six significant digits: 1234567 is
    // rounded to 1.23457e+06, and 0.00001 switches to an exponent while 0.0001 does not.
    const struct {
        float value;
        const char* text;
    } floats[] = {{0.5f, "0.5"},          {2.0f, "2"},           {1234567.0f, "1.23457e+06"},
                  {100000.0f, "100000"},  {0.0001f, "0.0001"},   {0.00001f, "1e-05"},
                  {-3.25f, "-3.25"}};
    for (const auto& f : floats)
        EXPECT_EQ(written<float>(CAny(f.value)), f.text) << f.text;

    std::ostringstream hex;
    byteBufferToString(CAny(bytes({0x0A, 0x1B, 0x00, 0xFF})), hex);
    // Two upper-case digits per byte, with the zeros kept, so 0x0A gives 0A and 0x00 gives 00.
    EXPECT_EQ(hex.str(), "0A1B00FF");
    std::ostringstream none;
    byteBufferToString(CAny(CByteBuffer()), none);
    EXPECT_EQ(none.str(), "");

    EXPECT_EQ(written<CAudioObjectType>(CAny(CAudioObjectType(39))), "AAC-ELD");
    EXPECT_EQ(written<CAudioContentType>(CAny(CAudioContentType(4))), "lowDelaySpeech");

    std::ostringstream nullMap;
    sharedDataMapToString(CAny(CSharedDataMap()), nullMap);
    EXPECT_EQ(nullMap.str(), "NULL");
}

TEST(Any, ReadingGenericTypes)
{
    // Leading blanks are skipped and trailing text after the digits is ignored. The last entry is
    // one above the largest uint32_t and must fail.
    const struct {
        const char* text;
        bool ok;
        uint32_t value;
    } numbers[] = {{"12abc", true, 12}, {"  7", true, 7}, {"abc", false, 99}, {"", false, 99},
                   {"4294967295", true, 4294967295u}, {"4294967296", false, 99}};
    for (const auto& n : numbers) {
        // A fresh 99 for each text shows that a failed read leaves the old value in place.
        CAny a(uint32_t(99));
        EXPECT_EQ(anyFromString<uint32_t>(n.text, a), n.ok) << n.text;
        EXPECT_EQ(*anyCast<uint32_t>(&a), n.value) << n.text;
    }

    CAny s(std::string("old"));
    // Reading stops at the first blank, so a string with spaces does not survive writing and
    // reading back.
    EXPECT_TRUE(anyFromString<std::string>("first second", s));
    EXPECT_EQ(*anyCast<std::string>(&s), "first");
    EXPECT_FALSE(anyFromString<std::string>("", s));
    EXPECT_FALSE(anyFromString<std::string>("   ", s));
    EXPECT_EQ(*anyCast<std::string>(&s), "first");

    CAny b;
    // Only 0 and 1 are accepted for bool, and the failed reads must not put a value into the empty
    // holder.
    EXPECT_FALSE(anyFromString<bool>("true", b));
    EXPECT_TRUE(b.empty());
    EXPECT_FALSE(anyFromString<bool>("2", b));
    EXPECT_TRUE(anyFromString<bool>("1", b));
    EXPECT_EQ(*anyCast<bool>(&b), true);
    EXPECT_TRUE(anyFromString<bool>("0", b));
    EXPECT_EQ(*anyCast<bool>(&b), false);

    CAny f;
    EXPECT_TRUE(anyFromString<float>("2.5e3", f));
    EXPECT_FLOAT_EQ(*anyCast<float>(&f), 2500.0f);

    // Pointers round-trip through the stream's pointer format.
    int x = 0;
    std::ostringstream os;
    anyToString<void*>(CAny(static_cast<void*>(&x)), os);
    CAny p;
    EXPECT_TRUE(anyFromString<void*>(os.str(), p));
    EXPECT_EQ(*anyCast<void*>(&p), static_cast<void*>(&x));

    CAny u8;
    // The value is read as a number, matching how it is written; 256 does not fit and leaves 122
    // in place.
    EXPECT_TRUE(anyFromString<uint8_t>(written<uint8_t>(CAny(uint8_t(122))), u8));
    EXPECT_EQ(*anyCast<uint8_t>(&u8), 122);
    EXPECT_FALSE(anyFromString<uint8_t>("256", u8));
    EXPECT_EQ(*anyCast<uint8_t>(&u8), 122);
}

TEST(Any, ReadingByteBuffersAndAudioTypes)
{
    CAny a;
    // Digits of either case are read, but writing gives upper case, so 0a1B comes back as 0A1B.
    EXPECT_TRUE(byteBufferFromString("0a1B", a));
    ASSERT_NE(anyCast<CByteBuffer>(&a), nullptr);
    EXPECT_TRUE(*anyCast<CByteBuffer>(&a) == bytes({0x0A, 0x1B}));
    std::ostringstream os;
    byteBufferToString(a, os);
    EXPECT_EQ(os.str(), "0A1B");

    // Conversion ends at the first pair with a bad digit and keeps the bytes before it, still
    // returning true: only 0A is left.
    EXPECT_TRUE(byteBufferFromString("0aZf", a));
    EXPECT_TRUE(*anyCast<CByteBuffer>(&a) == bytes({0x0A}));

    {
        hfx::test::CLogCapture log({"stringutils"});
        // An odd number of digits also returns true, but replaces the old content with an empty
        // buffer; only the log line tells the caller.
        EXPECT_TRUE(byteBufferFromString("abc", a));
        EXPECT_EQ(anyCast<CByteBuffer>(&a)->size(), 0u);
        EXPECT_NE(log.debug().find("Error in hex2bin, input string not multiple of 2!!"),
                  std::string::npos);
    }

    CAny t(CAudioObjectType(2));
    EXPECT_TRUE(audioObjectTypeFromString("AAC-ELD", t));
    EXPECT_EQ(anyCast<CAudioObjectType>(&t)->m_type, 39);
    // Type 17 has a printed name but no entry for parsing. The holder must keep 39, although
    // CAudioObjectType::fromString sets its own object to 0 on failure.
    EXPECT_FALSE(audioObjectTypeFromString("er-aac-lc", t));
    EXPECT_EQ(anyCast<CAudioObjectType>(&t)->m_type, 39);

    CAny c(CAudioContentType(1));
    EXPECT_TRUE(audioContentTypeFromString("Speech", c));
    EXPECT_EQ(anyCast<CAudioContentType>(&c)->m_type, 3);
    // Case is ignored but blanks are not, so this does not match lowDelaySpeech and the 3 stays.
    EXPECT_FALSE(audioContentTypeFromString("low delay speech", c));
    EXPECT_EQ(anyCast<CAudioContentType>(&c)->m_type, 3);
}
