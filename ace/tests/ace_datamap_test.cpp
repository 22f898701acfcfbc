/*
 * Checks CDataMap, which stores CAny values under CId keys that each name the type they accept.
 * The tests cover typed writes and reads, merging, copying, equality, key order and printing. A
 * refused access must leave the stored value alone and write one debug line, which is why many
 * tests count the captured lines. The accessors differ on a missing key: the read-only value and
 * updateValue just return false, while the mutable value and valueAny insert an entry.
 */
#include <ace/ace_datamap.h>
#include <ace/ace_keys.h>
#include <ace/ace_types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include <hfxtest/logcapture.h>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/bytebuffer.h>
#include <mmtniti/log.h>
#include <mmtniti/timevalue.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CTime;

namespace {

using hfx::test::CLogCapture;

// Debug lines written to a capture.
int lineCount(const std::string& text)
{
    // A log line ends with one newline, so counting newlines counts messages.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST(DataMap, SetChecksTheKeysType)
{
    CDataMap map;
    map.set(s_sampleRate, uint32_t(44100));
    uint32_t rate = 0;
    EXPECT_TRUE(map.value(s_sampleRate, rate));
    EXPECT_EQ(rate, 44100u);
    // Setting a key again replaces its value, so the size below stays 1.
    map.set(s_sampleRate, uint32_t(48000));
    EXPECT_TRUE(map.value(s_sampleRate, rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(map.size(), 1u);

    // Capture starts after the good writes, so the three lines counted below come from the three
    // refused ones.
    CLogCapture log({"datamap"});
    map.set(s_sampleRate, int32_t(8000));
    // An empty value counts as type void, so set cannot be used to blank an entry.
    map.set(s_sampleRate, CAny());
    map.set(s_channels, std::string("2"));
    EXPECT_TRUE(map.value(s_sampleRate, rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_FALSE(map.contains(s_channels));
    EXPECT_EQ(lineCount(log.debug()), 3);
    EXPECT_NE(log.debug().find("datamap:: 1:: value for key sampleRate had wrong type: actual=int "
                               "expected=unsigned int\n"),
              std::string::npos)
        << log.debug();
    EXPECT_NE(log.debug().find("value for key sampleRate had wrong type: actual=void expected=unsigned int"),
              std::string::npos);
}

TEST(DataMap, UpdateValueChecksTheStoredType)
{
    CDataMap map;
    CLogCapture log({"datamap"});
    // A missing key is an ordinary false: nothing is logged and nothing is inserted.
    EXPECT_FALSE(map.updateValue(s_frameSize, uint32_t(512)));
    EXPECT_EQ(lineCount(log.debug()), 0);
    EXPECT_FALSE(map.contains(s_frameSize));

    map.set(s_frameSize, uint32_t(480));
    EXPECT_TRUE(map.updateValue(s_frameSize, uint32_t(512)));
    EXPECT_EQ(map.value<uint32_t>(s_frameSize), 512u);

    // Here the key exists, so the mismatch is logged and 512 stays.
    EXPECT_FALSE(map.updateValue(s_frameSize, true));
    EXPECT_EQ(map.value<uint32_t>(s_frameSize), 512u);
    EXPECT_EQ(lineCount(log.debug()), 1);
    EXPECT_NE(log.debug().find("value for key frameSize had wrong type: actual=bool expected=unsigned int"),
              std::string::npos);

    // The check is against the stored value: an empty entry takes only an empty value.
    map.valueAny(s_channels);
    EXPECT_TRUE(map.updateValue(s_channels, CAny()));
    EXPECT_FALSE(map.updateValue(s_channels, uint32_t(1)));
}

TEST(DataMap, MergeTakesSharedKeysOfTheSameType)
{
    CDataMap mine;
    mine.set(s_sampleRate, uint32_t(8000));
    mine.set(s_channels, uint32_t(1));
    mine.valueAny(s_frameSize) = CAny(true); // wrong type sneaked in through valueAny

    CDataMap other;
    other.set(s_sampleRate, uint32_t(44100));
    other.set(s_frameSize, uint32_t(512));
    other.set(s_codecName, std::string("AAC-ELD"));
    // A snapshot taken before the merge, to show below that the source is not changed.
    const CDataMap otherBefore(other);

    CLogCapture log({"datamap"});
    // Only keys already present in the target are considered: sampleRate is taken, codecName is
    // not added. The type check goes by the stored value, so the bool under frameSize refuses even
    // the uint32_t that its key asks for.
    mine.merge(other);
    EXPECT_EQ(mine.value<uint32_t>(s_sampleRate), 44100u);
    EXPECT_EQ(mine.value<uint32_t>(s_channels), 1u);
    EXPECT_FALSE(mine.contains(s_codecName));
    bool flag = false;
    EXPECT_TRUE(mine.value(s_frameSize, flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(lineCount(log.debug()), 1);
    EXPECT_NE(log.debug().find("value for key frameSize had wrong type: actual=unsigned int expected=bool"),
              std::string::npos);
    EXPECT_TRUE(other == otherBefore);

    // Merging a map into itself must neither lose nor double entries while it is being walked.
    mine.merge(mine);
    EXPECT_EQ(mine.size(), 3u);
}

TEST(DataMap, RemoveContainsAndCopies)
{
    CDataMap map;
    // Removing a missing key is harmless and reports false.
    EXPECT_FALSE(map.remove(s_ssrc));
    map.set(s_ssrc, uint32_t(5));
    map.valueAny(s_channels);
    EXPECT_TRUE(map.contains(s_ssrc));
    EXPECT_TRUE(map.contains(s_channels)); // empty entries count
    CAny out(uint32_t(1));
    // Found is not the same as filled: the call returns true and overwrites out with the empty
    // value.
    EXPECT_TRUE(map.findAny(s_channels, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(map.findAny(s_sampleRate, out));

    CDataMap copy(map);
    EXPECT_TRUE(copy == map);
    // Writes through the returned reference into the copy; the original must still hold 5.
    copy.value<uint32_t>(s_ssrc) = 6;
    EXPECT_EQ(map.value<uint32_t>(s_ssrc), 5u);
    EXPECT_TRUE(copy != map);

    copy = copy;
    EXPECT_EQ(copy.size(), 2u);
    copy = map;
    EXPECT_TRUE(copy == map);

    EXPECT_TRUE(map.remove(s_ssrc));
    EXPECT_FALSE(map.contains(s_ssrc));
    map.clear();
    EXPECT_TRUE(map.isEmpty());
}

// Many entries (more than the map holds inside itself): references to values stay valid while
// other keys come and go, iteration stays in key-table order whatever the insertion order, and
// keepOnly keeps exactly the listed entries, in place.
TEST(DataMap, EntriesStayInPlaceAndInTableOrder)
{
    // Collected in table order, so this list doubles as the expected result of keys(); one common
    // type lets the loops below store plain counters.
    std::vector<const CId*> keys;
    for (const CId& key : g_keyTable)
        if (key.type() == typeid(uint32_t))
            keys.push_back(&key);
    ASSERT_GE(keys.size(), 20u);

    CDataMap map;
    CDataMap reversed;
    // Both maps get the same key and value pairs in opposite order. With 20 keys, the first turn
    // stores 0 under keys[0] in map and 19 under keys[19] in reversed.
    for (size_t i = 0; i < keys.size(); ++i) {
        map.set(*keys[i], uint32_t(i));
        reversed.set(*keys[keys.size() - 1 - i], uint32_t(keys.size() - 1 - i));
    }
    // Taken before any entry is removed, so that the address checks below can detect a moved
    // value.
    uint32_t& first = map.value<uint32_t>(*keys[0]);
    uint32_t& last = map.value<uint32_t>(*keys.back());
    EXPECT_EQ(map.keys(), keys);
    EXPECT_EQ(reversed.keys(), keys);
    EXPECT_TRUE(map == reversed);
    EXPECT_EQ(CDataMap(reversed).keys(), keys);

    // Removes the odd positions but leaves out the first and last keys, whose references must stay
    // valid.
    for (size_t i = 1; i + 1 < keys.size(); i += 2)
        EXPECT_TRUE(map.remove(*keys[i]));
    // The same keys return with other values, for example 101 instead of 1 at position 1, so the
    // key lists match while the maps differ.
    for (size_t i = 1; i + 1 < keys.size(); i += 2)
        map.set(*keys[i], uint32_t(100 + i));
    // Compares addresses, since equal values alone would not show that the entries stayed in
    // place.
    EXPECT_EQ(&map.value<uint32_t>(*keys[0]), &first);
    EXPECT_EQ(&map.value<uint32_t>(*keys.back()), &last);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, uint32_t(keys.size() - 1));
    EXPECT_EQ(map.keys(), keys);
    EXPECT_EQ(map.size(), keys.size());
    EXPECT_FALSE(map == reversed);

    // The list may name a key the map does not hold; s_audioBuffer is not inserted, so two entries
    // are left.
    map.keepOnly({keys[0], keys.back(), &s_audioBuffer});
    EXPECT_EQ(map.keys(), (std::vector<const CId*> {keys[0], keys.back()}));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(&map.value<uint32_t>(*keys[0]), &first);
    EXPECT_EQ(&map.value<uint32_t>(*keys.back()), &last);
    EXPECT_EQ(last, uint32_t(keys.size() - 1));
    map.set(*keys[3], uint32_t(7)); // a removed key comes back
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.value<uint32_t>(*keys[3]), 7u);
}

TEST(DataMap, ReadOnlyValue)
{
    CDataMap map;
    // Through a const reference the read-only overload is chosen, which copies the value out and
    // never inserts.
    const CDataMap& ro = map;
    uint32_t out = 77;
    CLogCapture log({"datamap"});
    EXPECT_FALSE(ro.value(s_frameSize, out));
    map.valueAny(s_frameSize);
    // An empty entry is treated like a missing one: false, out still 77, and no log line.
    EXPECT_FALSE(ro.value(s_frameSize, out));
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(lineCount(log.debug()), 0);

    map.set(s_frameSize, uint32_t(512));
    bool wrong = true;
    // Only a filled entry of another type is logged; the output keeps its old value here as well.
    EXPECT_FALSE(ro.value(s_frameSize, wrong));
    EXPECT_TRUE(wrong);
    EXPECT_EQ(lineCount(log.debug()), 1);
    EXPECT_NE(log.debug().find("value for key frameSize had wrong type: actual=unsigned int requested=bool"),
              std::string::npos);
    EXPECT_TRUE(ro.value(s_frameSize, out));
    EXPECT_EQ(out, 512u);
}

// The typed accessors are templates in the header: their lines name it, the others the source.
TEST(DataMap, WrongTypeLinesNameTheirOperation)
{
    CDataMap map;
    map.set(s_frameSize, uint32_t(512));
    const CDataMap& ro = map;
    CLogCapture log({"datamap"}, 1, true);
    bool wrong = false;
    EXPECT_FALSE(ro.value(s_frameSize, wrong));
    EXPECT_NE(log.debug().find("ace_datamap.h:"), std::string::npos) << log.debug();
    EXPECT_NE(log.debug().find(" value: value for key frameSize"), std::string::npos) << log.debug();
    // Drops the first message, so that the checks below see only the one from set.
    log.clear();
    map.set(s_frameSize, true);
    EXPECT_NE(log.debug().find("ace_datamap.cpp:"), std::string::npos) << log.debug();
    EXPECT_NE(log.debug().find(" set: value for key frameSize"), std::string::npos) << log.debug();
}

TEST(DataMap, MutableValueInsertsTypeDefaults)
{
    CDataMap map;
    // Reading through the mutable accessor is itself an insertion: each first access adds an entry
    // with the default of the requested type.
    EXPECT_EQ(map.value<uint32_t>(s_frameSize), 0u);
    EXPECT_EQ(map.value<bool>(s_testing), false);
    EXPECT_TRUE(map.value<CTime>(s_receivedTime).isZero());
    EXPECT_EQ(map.value<CByteBuffer>(s_byteBuffer).size(), 0u);
    EXPECT_TRUE(map.value<CSharedDataMap>(s_mediaConfig).isNull());
    EXPECT_EQ(map.value<CAudioBuffer>(s_audioBuffer).nofSamples(), 0u);
    // The text follows the key table, not the order of access. A null map prints NULL, an empty
    // buffer prints nothing after the colon, and types without a writer print three question
    // marks.
    EXPECT_EQ(map.serializeJsonSimplified(false),
              "{mediaConfig:NULL, frameSize:0, audioBuffer:???, byteBuffer:, receivedTime:???, testing:0}");

    // A reference into the map: writes go straight in, no copy.
    map.value<uint32_t>(s_frameSize) = 512;
    map.value<CByteBuffer>(s_byteBuffer).appendByte(0xAB);
    EXPECT_EQ(map.value<uint32_t>(s_frameSize), 512u);
    EXPECT_EQ(map.value<CByteBuffer>(s_byteBuffer).size(), 1u);

    // An empty entry is filled with the default of the requested type.
    map.valueAny(s_channels);
    EXPECT_EQ(map.value<uint32_t>(s_channels), 0u);
    uint32_t channels = 9;
    EXPECT_TRUE(map.value(s_channels, channels));
    EXPECT_EQ(channels, 0u);
}

// A wrong type through the mutable accessor is reported and leaves the stored value alone.
TEST(DataMap, MutableValueWithWrongTypeFailsWithoutLosingTheValue)
{
    CDataMap map;
    map.set(s_frameSize, uint32_t(512));

    CLogCapture log({"datamap"});
    // valuePtr can report a wrong type as null, while value must return some reference and so
    // hands out a scratch default.
    EXPECT_EQ(map.valuePtr<bool>(s_frameSize), nullptr);
    bool& scratch = map.value<bool>(s_frameSize);
    EXPECT_FALSE(scratch);
    scratch = true; // goes nowhere
    EXPECT_EQ(map.value<uint32_t>(s_frameSize), 512u);
    uint32_t out = 0;
    EXPECT_TRUE(map.value(s_frameSize, out));
    EXPECT_EQ(out, 512u);
    // One line from valuePtr and one from value; the correctly typed reads in between add none.
    EXPECT_EQ(lineCount(log.debug()), 2);
    EXPECT_NE(log.debug().find("value for key frameSize had wrong type: actual=unsigned int requested=bool"),
              std::string::npos);
    EXPECT_NE(log.error().find("The value specified as parameter in CDataMap::value() has a wrong type!"),
              std::string::npos)
        << log.error();
    EXPECT_NE(log.error().find("key=frameSize"), std::string::npos);

    // A second failing access hands out a fresh default again.
    EXPECT_FALSE(map.value<bool>(s_frameSize));

    // Asking for a type the key does not take does not insert a wrongly typed entry.
    EXPECT_EQ(map.valuePtr<int32_t>(s_channels), nullptr);
    EXPECT_FALSE(map.contains(s_channels));
    // The reference again leads to a default outside the map, so sampleRate must still be missing
    // afterwards.
    EXPECT_EQ(map.value<CByteBuffer>(s_sampleRate).size(), 0u);
    EXPECT_FALSE(map.contains(s_sampleRate));
    EXPECT_NE(log.debug().find("value for key channels had wrong type: actual=unsigned int requested=int"),
              std::string::npos);
}

TEST(DataMap, Equality)
{
    CDataMap a;
    CDataMap b;
    EXPECT_TRUE(a == b);
    a.set(s_sampleRate, uint32_t(44100));
    EXPECT_TRUE(a != b);
    b.set(s_sampleRate, uint32_t(44100));
    EXPECT_TRUE(a == b);
    b.set(s_sampleRate, uint32_t(48000));
    EXPECT_TRUE(a != b);
    b.set(s_sampleRate, uint32_t(44100));

    // Same count, different keys.
    a.set(s_channels, uint32_t(1));
    // Both maps now hold two entries, so comparing sizes alone would call them equal.
    b.set(s_frameSize, uint32_t(1));
    EXPECT_TRUE(a != b);
    b.remove(s_frameSize);
    b.set(s_channels, uint32_t(1));
    EXPECT_TRUE(a == b);

    // Empty against filled entry.
    a.valueAny(s_codecName);
    // An empty string is still a filled entry and so differs from an entry with no value.
    b.set(s_codecName, std::string());
    EXPECT_TRUE(a != b);
    b.valueAny(s_codecName) = CAny();
    EXPECT_TRUE(a == b);

    // Nested maps compare by identity.
    CDataMap inner;
    inner.set(s_rtpClockRate, uint32_t(44100));
    // Two separate maps with the same content, so only the pointers can tell them apart.
    CSharedDataMap m1(new CDataMap(inner));
    CSharedDataMap m2(new CDataMap(inner));
    a.set(s_mediaConfig, m1);
    b.set(s_mediaConfig, m2);
    EXPECT_TRUE(a != b);
    b.set(s_mediaConfig, m1);
    EXPECT_TRUE(a == b);

    // A map that holds all of another and more equals it neither way round.
    CDataMap larger(a);
    larger.set(s_ssrc, uint32_t(7));
    // a and b are equal here, and larger is a plus one key. Trying both operand orders catches a
    // comparison that only looks up the keys of one side.
    for (const CDataMap* smaller : {&a, &b}) {
        EXPECT_FALSE(*smaller == larger);
        EXPECT_FALSE(larger == *smaller);
        EXPECT_TRUE(*smaller != larger);
        EXPECT_TRUE(larger != *smaller);
    }
    EXPECT_FALSE(CDataMap() == a);
    EXPECT_FALSE(a == CDataMap());
}

TEST(DataMap, PrintsInKeyTableOrder)
{
    CDataMap map;
    // Filled in reverse table order.
    map.set(s_testing, true);
    map.valueAny(s_codecName);
    map.set(s_payloadTypeId, uint8_t(96));
    map.set(s_rtpClockRate, uint32_t(44100));
    // The flag chooses whether types are added. An entry without a value prints its bare name with
    // no colon, or with void as its type.
    EXPECT_EQ(map.serializeJsonSimplified(false),
              "{rtpClockRate:44100, payloadTypeId:96, codecName, testing:1}");
    EXPECT_EQ(map.serializeJsonSimplified(true),
              "{rtpClockRate:44100(unsigned int), payloadTypeId:96(unsigned char), codecName(void), "
              "testing:1(bool)}");
    std::ostringstream os;
    os << map;
    // The stream operator gives the form with types.
    EXPECT_EQ(os.str(), map.serializeJsonSimplified(true));

    const std::vector<const CId*> keys = map.keys();
    ASSERT_EQ(keys.size(), 4u);
    // keys() returns pointers to the key objects themselves, so comparing addresses is enough.
    EXPECT_EQ(keys.front(), &s_rtpClockRate);
    EXPECT_EQ(keys.back(), &s_testing);

    EXPECT_EQ(CDataMap().serializeJsonSimplified(true), "{}");
}

TEST(DataMap, PrintsNestedMapsWithoutTypesAndMissingWriters)
{
    CSharedDataMap media(new CDataMap);
    media->set(s_rtpClockRate, uint32_t(44100));
    media->set(s_mpeg4AudioObjectType, CAudioObjectType(39));
    // The explicit length fixes the number of bytes taken from the literal at two.
    media->set(s_mpeg4AudioSpecificConfig, CByteBuffer(std::string("\xF8\xF0", 2)));

    CDataMap map;
    map.set(s_mediaConfig, media);
    map.set(s_audioContentType, CAudioContentType(4));
    // The type suffix belongs to the outer entries only; the nested map prints plainly even when
    // types are asked for.
    EXPECT_EQ(map.serializeJsonSimplified(true),
              "{mediaConfig:{rtpClockRate:44100, mpeg4AudioObjectType:AAC-ELD, "
              "mpeg4AudioSpecificConfig:F8F0}(mmt::niti::CSharedPtr<mmt::ace::CDataMap>), "
              "audioContentType:lowDelaySpeech(mmt::ace::CAudioContentType)}");

    CDataMap noWriter;
    noWriter.set(s_audioBuffer, CAudioBuffer(4, 1, 8000));
    CLogCapture log({"datamap"});
    // The literal is split so that two question marks followed by a bracket cannot be read as a
    // trigraph. A missing writer costs only the text of the value; its type still prints.
    EXPECT_EQ(noWriter.serializeJsonSimplified(true), "{audioBuffer:???" "(mmt::niti::CAudioBuffer)}");
    EXPECT_NE(log.debug().find("Failed to convert value of audioBuffer to string: conversion function is no set"),
              std::string::npos);
}

TEST(DataMap, SharedMapCopiesShareThePointee)
{
    CSharedDataMap media(new CDataMap);
    {
        CDataMap map;
        map.set(s_mediaConfig, media);
        EXPECT_EQ(media.useCount(), 2u);
        // Copying a map copies the pointer, not the map behind it, which adds one owner to the
        // local handle and the first entry.
        CDataMap copy(map);
        EXPECT_EQ(media.useCount(), 3u);
        CSharedDataMap out;
        EXPECT_TRUE(copy.value(s_mediaConfig, out));
        EXPECT_EQ(out.get(), media.get());
    }
    // Both maps and the handle out have ended, so only the local owner is left.
    EXPECT_EQ(media.useCount(), 1u);
}
