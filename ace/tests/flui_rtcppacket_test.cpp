/*
 * Checks the RTCP packet classes byte by byte against packets assembled here by hand. The helpers
 * at the top build headers, report blocks and whole packets as byte vectors, independent of the
 * serializers under test. The tests parse these bytes, compare the fields, and serialize again to
 * compare with the same or the expected bytes. Single packet types come first; the compound
 * packet, which splits a datagram into such packets and joins them again, comes last.
 */
#include <flui/rtcppacket.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace mmt::flui;
using mmt::niti::CByteBuffer;
using mmt::niti::CSmartPtr;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes toBytes(const CByteBuffer& b)
{
    return Bytes(b.constData(), b.constData() + b.size());
}

CByteBuffer fromBytes(const Bytes& bytes)
{
    CByteBuffer b;
    b.append(bytes.data(), uint32_t(bytes.size()));
    return b;
}

// Network byte order, highest byte first.
Bytes u32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Common header: version 2, count, type, length in words minus one.
Bytes header(uint8_t count, uint8_t type, uint16_t length, bool padding = false)
{
    // 0x80 is version 2 in the top two bits and 0x20 the padding bit. The count has the low five
    // bits and is not masked, so callers must keep it below 32.
    return {uint8_t(0x80 | (padding ? 0x20 : 0) | count), type, uint8_t(length >> 8), uint8_t(length)};
}

// 24 bytes in all. The cumulative loss comes as three raw bytes, so that tests can spell out
// negative 24-bit values directly.
Bytes reportBlock(uint32_t ssrc, uint8_t fraction, Bytes lost, uint32_t highest, uint32_t jitter, uint32_t lsr,
                  uint32_t dlsr)
{
    return concat({u32(ssrc), {fraction}, lost, u32(highest), u32(jitter), u32(lsr), u32(dlsr)});
}

// Without blocks the packet has 28 bytes, 7 words, so the length is 6. Each block adds 24 bytes or
// 6 words; two blocks give 18.
Bytes senderReport(uint32_t ssrc, std::vector<Bytes> blocks = {})
{
    Bytes b = concat({header(uint8_t(blocks.size()), 200, uint16_t(6 + 6 * blocks.size())), u32(ssrc), u32(0xE0000001u),
                      u32(0x80000000u), u32(1234), u32(10), u32(2000)});
    for (const Bytes& block : blocks)
        b.insert(b.end(), block.begin(), block.end());
    return b;
}

// One chunk with one item of type 1. At least one null ends the item list, and more follow up to a
// word boundary: "abcde" takes 2 + 5 + 1 = 8 bytes, which makes a packet of 16 bytes with length
// 3. The text must not exceed 255 bytes, as its size is stored in one byte.
Bytes sdesOneItem(uint32_t ssrc, const std::string& text)
{
    Bytes item = {1, uint8_t(text.size())};
    item.insert(item.end(), text.begin(), text.end());
    item.push_back(0);
    while (item.size() % 4)
        item.push_back(0);
    return concat({header(1, 202, uint16_t((8 + item.size()) / 4 - 1)), u32(ssrc), item});
}

// Header, SSRC and name are three words, hence the 2. The data has to be a multiple of 4 bytes for
// the length to be right.
Bytes app(uint32_t ssrc, const Bytes& data)
{
    return concat({header(0, 204, uint16_t(2 + data.size() / 4)), u32(ssrc), {'S', 'R', 'T', 'S'}, data});
}

// Parses the bytes and checks the outcome. The packet is returned even when parsing failed, so its
// fields mean something only to callers that expected success.
template <typename T>
CSmartPtr<T> parsed(const Bytes& bytes, bool expectOk = true)
{
    CSmartPtr<T> packet(new T);
    EXPECT_EQ(packet->parse(fromBytes(bytes)), expectOk);
    return packet;
}

// 200 to 204 are the known types; their neighbours 199 and 205 pin down both ends of the range.
TEST(RtcpPacket, TypeFromValue)
{
    const std::vector<std::pair<int, CRtcpPacket::EPacketType>> cases = {
        {0, CRtcpPacket::kTypeNone},   {199, CRtcpPacket::kTypeNone}, {200, CRtcpPacket::kTypeSR},
        {201, CRtcpPacket::kTypeRR},   {202, CRtcpPacket::kTypeSDES}, {203, CRtcpPacket::kTypeBYE},
        {204, CRtcpPacket::kTypeAPP},  {205, CRtcpPacket::kTypeNone}, {255, CRtcpPacket::kTypeNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRtcpPacket::s_typeFromValue(uint8_t(c.first)), c.second) << c.first;
}

// A new packet already reports the length of what it would write: 28 bytes for a sender report
// give 6, header and SSRC give 1, a bare header gives 0. The APP packet starts at 1 because its
// name counts once it is set.
TEST(RtcpPacket, ConstructedPacketsHaveTheirTypeAndLength)
{
    struct SCase {
        CSmartRtcpPacket packet;
        CRtcpPacket::EPacketType type;
        uint16_t length;
    };
    const std::vector<SCase> cases = {
        {CSmartRtcpPacket(new CRtcpPacketSR), CRtcpPacket::kTypeSR, 6},
        {CSmartRtcpPacket(new CRtcpPacketRR), CRtcpPacket::kTypeRR, 1},
        {CSmartRtcpPacket(new CRtcpPacketSDES), CRtcpPacket::kTypeSDES, 0},
        {CSmartRtcpPacket(new CRtcpPacketBYE), CRtcpPacket::kTypeBYE, 0},
        {CSmartRtcpPacket(new CRtcpPacketAPP), CRtcpPacket::kTypeAPP, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.packet->packetType(), c.type);
        EXPECT_EQ(c.packet->length(), c.length);
        EXPECT_EQ(c.packet->version(), 2);
        EXPECT_EQ(c.packet->count(), 0);
        EXPECT_EQ(c.packet->paddingCount(), 0);
    }
}

// The length in the header has to match the buffer exactly. Eight bytes are two words, so 1 is
// accepted while 0 and 2 are refused.
TEST(RtcpPacket, CommonHeaderChecks)
{
    struct SCase {
        std::string name;
        Bytes bytes;
        bool ok;
    };
    const std::vector<SCase> cases = {
        {"3 bytes", {0x80, 201, 0}, false},
        {"version 1", concat({{0x40, 201, 0, 1}, u32(1)}), false},
        {"length one word too long", concat({header(0, 201, 2), u32(1)}), false},
        {"length one word too short", concat({header(0, 201, 0), u32(1)}), false},
        {"exact length", concat({header(0, 201, 1), u32(1)}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parsed<CRtcpPacketRR>(c.bytes, c.ok);
    }
}

// The loss is a signed 24-bit number: FF FF FE has to be sign-extended to -2 and not read as
// 16777214. A block is accepted at exactly 24 bytes, neither one less nor one more.
TEST(RtcpPacket, ReportBlockLayoutAndCumulativeLoss)
{
    const Bytes bytes = reportBlock(0x11223344, 0x40, {0xFF, 0xFF, 0xFE}, 0x00010203, 77, 0xAABBCCDD, 65536);
    CRtcpReportBlock block;
    ASSERT_TRUE(block.parse(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(block.ssrc(), 0x11223344u);
    EXPECT_EQ(block.fractionLost(), 0x40);
    EXPECT_EQ(block.cumulativeLost(), -2);
    EXPECT_EQ(block.extendedHighestSeqNo(), 0x00010203u);
    EXPECT_EQ(block.jitter(), 77u);
    EXPECT_EQ(block.lastSr(), 0xAABBCCDDu);
    EXPECT_EQ(block.delaySinceLastSr(), 65536u);
    CByteBuffer out;
    ASSERT_TRUE(block.serialize(out));
    EXPECT_EQ(toBytes(out), bytes);

    EXPECT_FALSE(block.parse(bytes.data(), 23));
    EXPECT_FALSE(block.parse(bytes.data(), 25));

    // Values outside the 24-bit range are clamped to its ends. Merely cutting off the high bits
    // would turn 9000000 into -7777216.
    const std::vector<std::pair<int32_t, int32_t>> clamps = {
        {9000000, 8388607}, {-9000000, -8388608}, {8388607, 8388607}, {-8388608, -8388608}, {-1, -1}, {0, 0}};
    for (const auto& c : clamps) {
        block.setCumulativeLost(c.first);
        EXPECT_EQ(block.cumulativeLost(), c.second) << c.first;
    }
    block.setCumulativeLost(-8388608);
    out.clear();
    EXPECT_TRUE(block.serialize(out));
    // The loss follows the 4-byte SSRC and the fraction byte, so it fills bytes 5 to 7.
    EXPECT_EQ(Bytes(out.constData() + 5, out.constData() + 8), (Bytes{0x80, 0x00, 0x00}));
}

TEST(RtcpPacket, SenderReportRoundTrip)
{
    // The higher SSRC comes first on purpose. The map is keyed by SSRC, so begin() is source 10
    // with jitter 9, and writing the packet again swaps the blocks.
    const Bytes b1 = reportBlock(30, 1, {0, 0, 1}, 2, 3, 4, 5);
    const Bytes b2 = reportBlock(10, 6, {0, 0, 7}, 8, 9, 10, 11);
    const Bytes bytes = senderReport(0xCAFEBABE, {b1, b2});
    CSmartPtr<CRtcpPacketSR> sr = parsed<CRtcpPacketSR>(bytes);
    EXPECT_EQ(sr->ssrc(), 0xCAFEBABEu);
    EXPECT_EQ(sr->ntpTimestamp().seconds(), 0xE0000001u);
    EXPECT_EQ(sr->ntpTimestamp().fraction(), 0x80000000u);
    EXPECT_EQ(sr->rtpTimestamp(), 1234u);
    EXPECT_EQ(sr->senderPacketCount(), 10u);
    EXPECT_EQ(sr->senderOctetCount(), 2000u);
    EXPECT_EQ(sr->count(), 2);
    ASSERT_EQ(sr->reportBlocks().size(), 2u);
    EXPECT_EQ(sr->reportBlocks().begin()->second->jitter(), 9u);

    // Blocks are written in ascending SSRC order.
    CByteBuffer out;
    ASSERT_TRUE(sr->serialize(out));
    EXPECT_EQ(toBytes(out), senderReport(0xCAFEBABE, {b2, b1}));

    CRtcpPacketSR built;
    built.setSsrc(1);
    built.setNtpTimestamp(CNtpTime(2, 3));
    built.setRtpTimestamp(4);
    built.setSenderPacketCount(5);
    built.setSenderOctetCount(6);
    // The buffer still holds the previous report. The comparison below passes only because
    // serialize replaces the content instead of appending to it.
    ASSERT_TRUE(built.serialize(out));
    EXPECT_EQ(toBytes(out), concat({header(0, 200, 6), u32(1), u32(2), u32(3), u32(4), u32(5), u32(6)}));

    // Both headers state the true size, so the common header check passes and the sender report's
    // own size check has to refuse them: 28 bytes are the minimum, and anything beyond must be
    // whole blocks of 24.
    parsed<CRtcpPacketSR>(concat({header(0, 200, 5), Bytes(20)}), false); // 24 bytes: too short
    parsed<CRtcpPacketSR>(concat({header(0, 200, 7), Bytes(28)}), false); // 32: not a whole block
}

TEST(RtcpPacket, ReceiverReports)
{
    // The smallest one: header and SSRC.
    CSmartPtr<CRtcpPacketRR> empty = parsed<CRtcpPacketRR>({0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 42});
    EXPECT_EQ(empty->ssrc(), 42u);
    EXPECT_TRUE(empty->reportBlocks().empty());

    // Two blocks for one source: the first stays.
    const Bytes first = reportBlock(5, 1, {0, 0, 0}, 100, 0, 0, 0);
    const Bytes second = reportBlock(5, 2, {0, 0, 0}, 200, 0, 0, 0);
    // 8 bytes plus two blocks of 24 are 56, or 14 words, hence 13. After the duplicate is dropped,
    // 32 bytes remain and the count and length become 1 and 7.
    CSmartPtr<CRtcpPacketRR> dup = parsed<CRtcpPacketRR>(concat({header(2, 201, 13), u32(7), first, second}));
    ASSERT_EQ(dup->reportBlocks().size(), 1u);
    EXPECT_EQ(dup->reportBlocks().at(5)->extendedHighestSeqNo(), 100u);
    // Written again, its header describes the one block that is left.
    CByteBuffer rewritten;
    ASSERT_TRUE(dup->serialize(rewritten));
    EXPECT_EQ(toBytes(rewritten), concat({header(1, 201, 7), u32(7), first}));

    // The header is consistent, but the 4 bytes after the SSRC are not a whole block.
    parsed<CRtcpPacketRR>(concat({header(0, 201, 2), u32(7), Bytes(4)}), false);

    CRtcpReportBlockMap blocks;
    // Inserted out of order; the jitter of ten times the SSRC then shows the order read back. With
    // three blocks the packet has 80 bytes, 20 words, hence a length of 19.
    for (uint32_t ssrc : {9u, 3u, 6u}) {
        CSmartRtcpReportBlock block(new CRtcpReportBlock);
        block->setSsrc(ssrc);
        block->setJitter(ssrc * 10);
        blocks[ssrc] = block;
    }
    CRtcpPacketRR rr;
    rr.setSsrc(77);
    rr.setReportBlocks(blocks);
    EXPECT_EQ(rr.count(), 3);
    EXPECT_EQ(rr.length(), 19);
    CByteBuffer out;
    ASSERT_TRUE(rr.serialize(out));
    ASSERT_EQ(out.size(), 8u + 3 * 24);
    CSmartPtr<CRtcpPacketRR> back = parsed<CRtcpPacketRR>(toBytes(out));
    EXPECT_EQ(back->ssrc(), 77u);
    std::vector<uint32_t> order;
    for (const auto& e : back->reportBlocks())
        order.push_back(e.second->jitter());
    EXPECT_EQ(order, (std::vector<uint32_t>{30, 60, 90}));

    // More blocks than the 5-bit count can hold are not written.
    for (uint32_t ssrc = 100; blocks.size() < 32; ++ssrc)
        blocks[ssrc] = CSmartRtcpReportBlock(new CRtcpReportBlock);
    rr.setReportBlocks(blocks);
    EXPECT_FALSE(rr.serialize(out));
}

// Builds a chunk list with a single chunk. Item types are numbered from 1 in the order of the
// texts, which the round trip uses to check that the order is kept.
CRtcpPacketSDES::CChunkList oneChunk(uint32_t ssrc, std::vector<std::string> texts)
{
    CSmartPtr<CRtcpPacketSDES::_sChunk> chunk(new CRtcpPacketSDES::_sChunk);
    chunk->ssrc = ssrc;
    uint8_t type = 1;
    for (const std::string& text : texts) {
        CSmartPtr<CRtcpPacketSDES::_sItem> item(new CRtcpPacketSDES::_sItem);
        item->type = type++;
        item->text = CByteBuffer(text);
        chunk->items.push_back(item);
    }
    return {chunk};
}

// Header and SSRC take 8 bytes, each item 2 plus its text, and then come one to four nulls up to a
// word boundary. With "abcdef" the items already end on a boundary, and a full word of nulls is
// still needed to end the list. The longest text gives 8 + 257 + 3 = 268 bytes, 67 words, hence
// 66.
TEST(RtcpPacket, SourceDescriptionsWriteAndCountTheirChunks)
{
    struct SCase {
        std::vector<std::string> texts;
        uint32_t size;
        uint16_t length;
    };
    const std::vector<SCase> cases = {
        {{"abcde"}, 16, 3},         // 2 + 5 text bytes, 1 null
        {{"abcdef"}, 20, 4},        // 2 + 6 text bytes, 4 nulls
        {{}, 12, 2},                // no item: 4 nulls
        {{"ab", "c"}, 16, 3},       // 4 + 3 item bytes, 1 null
        {{std::string(255, 'x')}, 268, 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        CRtcpPacketSDES sdes;
        sdes.setChunks(oneChunk(0x01020304, c.texts));
        EXPECT_EQ(sdes.count(), 1);
        EXPECT_EQ(sdes.length(), c.length);
        CByteBuffer out;
        ASSERT_TRUE(sdes.serialize(out));
        ASSERT_EQ(out.size(), c.size);
        // The length written into the header must agree with the one that length() reports.
        EXPECT_EQ(out[2] * 256 + out[3], c.length);
        CSmartPtr<CRtcpPacketSDES> back = parsed<CRtcpPacketSDES>(toBytes(out));
        ASSERT_EQ(back->chunks().size(), 1u);
        const auto& chunk = *back->chunks().front();
        EXPECT_EQ(chunk.ssrc, 0x01020304u);
        ASSERT_EQ(chunk.items.size(), c.texts.size());
        size_t i = 0;
        for (const auto& item : chunk.items) {
            EXPECT_EQ(item->type, i + 1);
            EXPECT_EQ(item->text.toString(), c.texts[i]);
            ++i;
        }
    }

    EXPECT_EQ(sdesOneItem(0x01020304, "abcde").size(), 16u);

    // 256 bytes do not fit the item's one-byte size, so the packet is refused instead of being
    // written with a size of 0.
    CRtcpPacketSDES tooLong;
    tooLong.setChunks(oneChunk(1, {std::string(256, 'x')}));
    CByteBuffer out;
    EXPECT_FALSE(tooLong.serialize(out));
}

// An item list may end with a null or exactly at the end of the packet, but an item must not be
// cut. In {1, 1, 'a', 2} the first item takes three bytes and the 2 opens another with no room for
// its size. A chunk without items still needs its nulls, so an SSRC alone is refused, both as the
// first chunk and as the second.
TEST(RtcpPacket, SourceDescriptionParsing)
{
    struct SCase {
        std::string name;
        Bytes bytes;
        bool ok;
        size_t chunks;
    };
    const Bytes item5 = {1, 5, 'a', 'b', 'c', 'd', 'e', 0};
    const std::vector<SCase> cases = {
        {"one chunk", concat({header(1, 202, 3), u32(1), item5}), true, 1},
        {"two chunks", concat({header(2, 202, 6), u32(1), item5, u32(2), item5}), true, 2},
        {"no chunk", header(0, 202, 0), true, 0},
        {"items reach the end without a null", concat({header(1, 202, 2), u32(1), {1, 2, 'a', 'b'}}), true, 1},
        {"cut inside a text", concat({header(1, 202, 2), u32(1), {1, 5, 'a', 'b'}}), false, 0},
        {"type byte is the last byte", concat({header(1, 202, 2), u32(1), {1, 1, 'a', 2}}), false, 0},
        {"only an SSRC", concat({header(1, 202, 1), u32(1)}), false, 0},
        {"second chunk without items",
         concat({header(2, 202, 4), u32(1), {1, 1, 'a', 0}, u32(2), {0x0}, {0, 0, 0}}), true, 2},
        {"second chunk truncated", concat({header(2, 202, 4), u32(1), item5, u32(2)}), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSmartPtr<CRtcpPacketSDES> sdes = parsed<CRtcpPacketSDES>(c.bytes, c.ok);
        if (c.ok) {
            EXPECT_EQ(sdes->chunks().size(), c.chunks);
        }
    }
}

// The count states how many SSRCs follow, so two sources in a packet with room for one are
// refused. Bytes behind the sources, here a reason of three letters, are accepted and do not show
// up among the SSRCs.
TEST(RtcpPacket, ByePackets)
{
    parsed<CRtcpPacketBYE>(concat({header(2, 203, 1), u32(1)}), false);
    CSmartPtr<CRtcpPacketBYE> two = parsed<CRtcpPacketBYE>(concat({header(2, 203, 2), u32(1), u32(2)}));
    EXPECT_EQ(two->ssrcs(), (std::list<uint32_t>{1, 2}));
    CSmartPtr<CRtcpPacketBYE> reason =
        parsed<CRtcpPacketBYE>(concat({header(2, 203, 4), u32(3), u32(4), {3, 'b', 'y', 'e', 0, 0, 0, 0}}));
    EXPECT_EQ(reason->ssrcs(), (std::list<uint32_t>{3, 4}));
    CByteBuffer out;
    ASSERT_TRUE(two->serialize(out));
    EXPECT_EQ(toBytes(out), concat({header(2, 203, 2), u32(1), u32(2)}));
}

TEST(RtcpPacket, AppPackets)
{
    CRtcpPacketAPP packet;
    // A name has exactly 4 bytes and data a multiple of 4. A refused value changes nothing, so the
    // length is still 1.
    EXPECT_FALSE(packet.setName(CByteBuffer(std::string("SRT"))));
    EXPECT_FALSE(packet.setData(CByteBuffer(std::string("12345"))));
    EXPECT_EQ(packet.length(), 1);
    CByteBuffer out;
    EXPECT_FALSE(packet.serialize(out)); // no name yet: only header and SSRC written
    EXPECT_EQ(out.size(), 8u);

    packet.setSsrc(0x0A0B0C0D);
    ASSERT_TRUE(packet.setName(CByteBuffer(std::string("SRTS"))));
    ASSERT_TRUE(packet.setData(CByteBuffer(std::string("12345678"))));
    // One word for the SSRC, one for the name and two for the 8 data bytes; the header is the word
    // that the length leaves out.
    EXPECT_EQ(packet.length(), 4);
    // Setting a value again does not count it twice.
    ASSERT_TRUE(packet.setName(CByteBuffer(std::string("SRTS"))));
    EXPECT_EQ(packet.length(), 4);
    ASSERT_TRUE(packet.serialize(out));
    const Bytes expected = concat({header(0, 204, 4), u32(0x0A0B0C0D), {'S', 'R', 'T', 'S'},
                                   {'1', '2', '3', '4', '5', '6', '7', '8'}});
    EXPECT_EQ(toBytes(out), expected);

    CSmartPtr<CRtcpPacketAPP> back = parsed<CRtcpPacketAPP>(expected);
    EXPECT_EQ(back->ssrc(), 0x0A0B0C0Du);
    EXPECT_EQ(back->name().toString(), "SRTS");
    EXPECT_EQ(back->data().toString(), "12345678");

    // A name without data is a complete packet, while the next one, ending after the SSRC, is
    // refused.
    CSmartPtr<CRtcpPacketAPP> bare = parsed<CRtcpPacketAPP>(app(1, {}));
    EXPECT_EQ(bare->data().size(), 0u);
    parsed<CRtcpPacketAPP>(concat({header(0, 204, 1), u32(1)}), false);

    // Padding stays part of the data.
    CSmartPtr<CRtcpPacketAPP> padded =
        parsed<CRtcpPacketAPP>(concat({header(0, 204, 3, true), u32(1), {'A', 'B', 'C', 'D'}, {0, 0, 0, 4}}));
    EXPECT_EQ(padded->paddingCount(), 4);
    EXPECT_EQ(padded->data().size(), 4u);
}

// Unpacking is all or nothing: a packet with an unknown type, a wrong version, a length beyond the
// datagram or contents that fail to parse rejects the whole datagram, including the packets read
// before it. Two bytes left at the end are too few for a header and are ignored.
TEST(RtcpPacket, CompoundUnpack)
{
    const Bytes sr = senderReport(1);
    const Bytes sdes = sdesOneItem(1, "abcde");
    const Bytes appBytes = app(1, {1, 2, 3, 4});
    struct SCase {
        std::string name;
        Bytes datagram;
        bool ok;
        std::vector<CRtcpPacket::EPacketType> types;
    };
    const std::vector<SCase> cases = {
        {"7 bytes", Bytes(sr.begin(), sr.begin() + 7), false, {}},
        {"bare receiver report", {0x80, 0xC9, 0x00, 0x01, 0, 0, 0, 1}, true, {CRtcpPacket::kTypeRR}},
        {"SR, SDES, APP and 2 stray bytes", concat({sr, sdes, appBytes, {0, 0}}), true,
         {CRtcpPacket::kTypeSR, CRtcpPacket::kTypeSDES, CRtcpPacket::kTypeAPP}},
        {"fourth packet of type 205", concat({sr, sdes, appBytes, header(0, 205, 1), u32(1)}), false, {}},
        {"length 4 bytes beyond the datagram", concat({sr, header(0, 201, 2), u32(1)}), false, {}},
        {"bad version inside", concat({sr, {0x40, 201, 0, 1}, u32(1)}), false, {}},
        {"packet that fails its own parse", concat({sr, header(2, 203, 1), u32(1)}), false, {}},
        {"may start with any type", concat({appBytes, sr}), true, {CRtcpPacket::kTypeAPP, CRtcpPacket::kTypeSR}},
        {"zero-length packets", concat({header(0, 202, 0), header(0, 202, 0)}), true,
         {CRtcpPacket::kTypeSDES, CRtcpPacket::kTypeSDES}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRtcpCompoundPacket compound;
        // The list starts out filled, so that the empty lists expected on failure show that unpack
        // clears the old packets.
        ASSERT_TRUE(compound.setPacketList({CSmartRtcpPacket(new CRtcpPacketRR)}));
        EXPECT_EQ(compound.unpack(fromBytes(c.datagram)), c.ok);
        std::vector<CRtcpPacket::EPacketType> types;
        for (const auto& p : compound.packetList())
            types.push_back(p->packetType());
        EXPECT_EQ(types, c.types);
    }
}

// Setting a list is stricter than unpacking one: an empty list or a lone SDES packet is refused,
// while unpack also accepts a datagram that starts with APP or SDES. Packing the empty list
// succeeds and writes nothing.
TEST(RtcpPacket, CompoundListAndPack)
{
    CRtcpCompoundPacket compound;
    EXPECT_FALSE(compound.setPacketList({}));
    EXPECT_FALSE(compound.setPacketList({CSmartRtcpPacket(new CRtcpPacketSDES)}));
    EXPECT_TRUE(compound.packetList().empty());

    CByteBuffer out;
    EXPECT_TRUE(compound.pack(out));
    EXPECT_EQ(out.size(), 0u);

    CSmartPtr<CRtcpPacketSR> sr(new CRtcpPacketSR);
    sr->setSsrc(5);
    CSmartPtr<CRtcpPacketAPP> appPacket(new CRtcpPacketAPP);
    appPacket->setSsrc(5);
    appPacket->setName(CByteBuffer(std::string("SRTS")));
    appPacket->setData(CByteBuffer(std::string("abcdefgh")));
    ASSERT_TRUE(compound.setPacketList({sr, appPacket}));
    EXPECT_EQ(compound.packetList().front().get(), sr.get()); // references, not copies
    ASSERT_TRUE(compound.pack(out));
    CByteBuffer srBytes, appBytes;
    sr->serialize(srBytes);
    appPacket->serialize(appBytes);
    EXPECT_EQ(toBytes(out), concat({toBytes(srBytes), toBytes(appBytes)}));

    CRtcpCompoundPacket back;
    ASSERT_TRUE(back.unpack(out));
    ASSERT_EQ(back.packetList().size(), 2u);

    // A packet that cannot serialize stops packing; what came before stays.
    ASSERT_TRUE(compound.setPacketList({sr, CSmartRtcpPacket(new CRtcpPacketAPP), appPacket}));
    EXPECT_FALSE(compound.pack(out));
    EXPECT_EQ(toBytes(out), toBytes(srBytes));
}

} // namespace
