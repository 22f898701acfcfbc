/*
 * Checks how an RTP packet object is written to and read from bytes, by comparing hand-written
 * datagrams with what CRtpPacket produces or reports. One direction fills a fresh packet through
 * its setters and serializes it; the other parses a reference-counted buffer, reads the fields
 * back and serializes again to see what survived. Small helpers convert between plain byte vectors
 * and the library's buffers. The later tests turn to ownership: a payload that was set is a copy,
 * whereas a parsed one is a view into the received datagram, which the packet has to keep
 * referenced.
 */
#include <flui/rtppacket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using mmt::flui::CRtpPacket;
using mmt::niti::CByteBuffer;
using mmt::niti::CSmartPtr;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes toBytes(const CByteBuffer& b)
{
    // For an empty buffer both pointers are equal, so the result is an empty vector.
    return Bytes(b.constData(), b.constData() + b.size());
}

CByteBuffer fromBytes(const Bytes& bytes)
{
    CByteBuffer b(uint32_t(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i)
        b[uint32_t(i)] = bytes[i];
    return b;
}

CSmartPtr<CByteBuffer> datagram(const Bytes& bytes)
{
    // The returned pointer is the only owner, so a test that passes the result straight to parse()
    // leaves the packet as the sole holder.
    return CSmartPtr<CByteBuffer>(new CByteBuffer(fromBytes(bytes)));
}

Bytes serialized(const CRtpPacket& packet)
{
    CByteBuffer out;
    packet.serialize(out);
    return toBytes(out);
}

// Bytes that rise by one from first, so that a shifted or truncated payload shows up in a
// comparison; the cast wraps from 255 to 0.
Bytes counting(uint8_t first, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// build changes a default-constructed packet, and expected is the complete datagram with its
// header.
struct SSerializeCase {
    std::string name;
    std::function<void(CRtpPacket&)> build;
    Bytes expected;
};

TEST(RtpPacket, SerializesHeaderFieldsAndPayload)
{
    // 0x80 is version 2 in the top two bits with no flag set; 0xFA is the marker bit 0x80 plus
    // payload type 122 (0x7A).
    const Bytes header122 = {0x80, 0xFA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<SSerializeCase> cases = {
        {"default fields, marker, type 122, 10-byte payload",
         [](CRtpPacket& p) {
             p.setPayloadType(122);
             p.setMarker(1);
             p.setPayload(fromBytes(counting(1, 10)));
         },
         concat({header122, counting(1, 10)})},
        {"padding 4 after a 6-byte payload",
         [](CRtpPacket& p) {
             p.setPayload(fromBytes(counting(1, 6)));
             // Padding sets bit 0x20, so the first byte becomes 0xA0, and the added bytes end with
             // their own count: 12 + 6 + 4 = 22 bytes.
             p.setPadding(4);
         },
         concat({{0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, counting(1, 6), {0, 0, 0, 4}})},
        {"extension flag is never written",
         [](CRtpPacket& p) {
             p.setPayloadType(122);
             p.setMarker(1);
             // With the flag written the first byte would be 0x90, and a receiver would take the
             // start of the payload for an extension header.
             p.setExtension(1);
             p.setPayload(fromBytes(counting(1, 10)));
         },
         concat({header122, counting(1, 10)})},
        {"payload type keeps only its low 7 bits, any marker value counts",
         [](CRtpPacket& p) {
             // 250 is 0xFA, whose low 7 bits are 0x7A = 122; marker 7 still sets a single bit, so
             // the second byte is 0xFA again.
             p.setPayloadType(250);
             p.setMarker(7);
         },
         header122},
        {"sequence number, time stamp and SSRC are big-endian",
         [](CRtpPacket& p) {
             p.setPayloadType(96);
             p.setSequenceNumber(0x1234);
             p.setTimestamp(0x89ABCDEF);
             p.setSsrc(0x01020304);
         },
         {0x80, 96, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04}},
        {"version goes into the top two bits",
         [](CRtpPacket& p) { p.setVersion(1); },
         {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpPacket packet;
        c.build(packet);
        EXPECT_EQ(serialized(packet), c.expected);
    }

    // The masking happens on output only: the packet keeps 250 and hands it back, although the
    // wire shows 122.
    CRtpPacket typed;
    typed.setPayloadType(250);
    EXPECT_EQ(typed.payloadType(), 250);
}

TEST(RtpPacket, SerializeReplacesOutputAndCopiesPayload)
{
    CRtpPacket packet;
    CByteBuffer source = fromBytes({1, 2, 3});
    packet.setPayload(source);
    source[0] = 9; // the packet holds its own copy
    // The 40 old bytes exceed the 15 that are written, so leftovers or an appended packet would
    // show.
    CByteBuffer out = fromBytes(counting(0, 40));
    packet.serialize(out);
    EXPECT_EQ(toBytes(out), concat({{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3}}));
}

TEST(RtpPacket, SerializeIntoTooSmallExternalMemoryWritesNothing)
{
    CRtpPacket packet;
    packet.setPayload(fromBytes(counting(1, 10)));
    // The packet needs 12 + 10 = 22 bytes and gets 8; the sevens would reveal even a partly
    // written header.
    uint8_t memory[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    CByteBuffer out(memory, sizeof memory);
    packet.serialize(out);
    EXPECT_EQ(out.errorState(), CByteBuffer::ExternalGrowth);
    EXPECT_EQ(out.size(), 8u);
    for (uint8_t b : memory)
        EXPECT_EQ(b, 7);
}

// For a refused datagram payload and wireSize are not looked at, because the loop moves on once
// the verdict is checked.
struct SParseCase {
    std::string name;
    Bytes datagram;
    bool ok;
    Bytes payload;     // expected payload when ok
    uint32_t wireSize; // serialized size after a successful parse (CSRCs kept, no extension)
};

TEST(RtpPacket, ParsesOrRefusesDatagrams)
{
    // Marker with type 122, sequence number 0x1234, time stamp 5, SSRC 9. Rows swap the first byte
    // to change version, flags or CSRC count, and the loop expects the other fields unchanged.
    const Bytes h = {0x80, 0xFA, 0x12, 0x34, 0, 0, 0, 5, 0, 0, 0, 9};
    // Two rows show how wireSize arises. One CSRC, a one-word extension and 0xCC give 12 + 4 + 1 =
    // 17, since the extension is dropped. Padding of 3 after {1, 2} gives 12 + 2 + 3 = 17, since
    // padding is written again. In the bare-header rows the padding count is the last SSRC byte: 0
    // passes, while 1 exceeds the zero bytes after the header.
    const std::vector<SParseCase> cases = {
        {"11 bytes are too short", Bytes(h.begin(), h.end() - 1), false, {}, 0},
        {"bare header gives an empty payload", h, true, {}, 12},
        {"payload after the header", concat({h, {1, 2, 3}}), true, {1, 2, 3}, 15},
        {"two CSRCs that do not fit", concat({{0x82}, Bytes(h.begin() + 1, h.end()), {1, 2, 3}}), false, {}, 0},
        {"two CSRCs and no payload", concat({{0x82}, Bytes(h.begin() + 1, h.end()), counting(1, 8)}), true, {}, 20},
        {"extension of 2 words is skipped",
         concat({{0x90}, Bytes(h.begin() + 1, h.end()), {0xBE, 0xDE, 0, 2}, counting(1, 8), {0xAA, 0xBB}}), true,
         {0xAA, 0xBB}, 14},
        {"extension after a CSRC",
         concat({{0x91}, Bytes(h.begin() + 1, h.end()), {1, 1, 1, 1}, {0, 0, 0, 1}, {9, 9, 9, 9}, {0xCC}}), true,
         {0xCC}, 17},
        {"extension header cut short", concat({{0x90}, Bytes(h.begin() + 1, h.end()), {0, 0, 0}}), false, {}, 0},
        {"extension words beyond the end", concat({{0x90}, Bytes(h.begin() + 1, h.end()), {0, 0, 0, 2}, counting(1, 7)}),
         false, {}, 0},
        {"padding of 3 is dropped", concat({{0xA0}, Bytes(h.begin() + 1, h.end()), {1, 2, 0, 0, 3}}), true, {1, 2}, 17},
        {"padding that covers the whole payload", concat({{0xA0}, Bytes(h.begin() + 1, h.end()), {0, 0, 3}}), true, {}, 15},
        {"padding larger than what follows the header", concat({{0xA0}, Bytes(h.begin() + 1, h.end()), {0, 0, 4}}),
         false, {}, 0},
        {"padding bit with count 0 in a bare header", concat({{0xA0}, Bytes(h.begin() + 1, h.end() - 1), {0}}), true, {},
         12},
        {"padding bit with count 1 in a bare header", concat({{0xA0}, Bytes(h.begin() + 1, h.end() - 1), {1}}), false,
         {}, 0},
        {"version 1", concat({{0x40}, Bytes(h.begin() + 1, h.end())}), false, {}, 0},
        {"version 3", concat({{0xC0}, Bytes(h.begin() + 1, h.end())}), false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRtpPacket packet;
        ASSERT_EQ(packet.parse(datagram(c.datagram)), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(packet.version(), 2);
        EXPECT_EQ(packet.marker(), 1);
        EXPECT_EQ(packet.payloadType(), 122);
        EXPECT_EQ(packet.sequenceNumber(), 0x1234);
        EXPECT_EQ(packet.timestamp(), 5u);
        // The last SSRC byte is masked out because one accepted row overwrites the 9 with padding
        // count 0.
        EXPECT_EQ(packet.ssrc() & 0xFFFFFF00u, 0u);
        EXPECT_EQ(toBytes(packet.payload()), c.payload);
        EXPECT_EQ(packet.payload().isExternal(), true);
        CByteBuffer out;
        packet.serialize(out);
        EXPECT_EQ(out.size(), c.wireSize);
    }
}

// A refusal does not roll the fields back, so a caller has to go by the return value and not by
// what the packet reports.
TEST(RtpPacket, ParseKeepsFieldsReadBeforeTheFailure)
{
    CRtpPacket versionOne;
    EXPECT_FALSE(versionOne.parse(datagram({0x40, 0xFA, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})));
    EXPECT_EQ(versionOne.version(), 1);

    CRtpPacket shortCsrc;
    // 0x93 is version 2, the extension bit and three CSRCs. Those need 12 bytes but two follow, so
    // parsing stops after the fixed header has been read.
    EXPECT_FALSE(shortCsrc.parse(datagram({0x93, 0x85, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 1, 2})));
    EXPECT_EQ(shortCsrc.extension(), 1);
    EXPECT_EQ(shortCsrc.marker(), 1);
    EXPECT_EQ(shortCsrc.payloadType(), 5);
    EXPECT_EQ(shortCsrc.sequenceNumber(), 7);
    EXPECT_EQ(shortCsrc.ssrc(), 9u);

    CRtpPacket empty;
    EXPECT_FALSE(empty.parse(CSmartPtr<CByteBuffer>()));
}

TEST(RtpPacket, ParsedPayloadIsAViewKeptAliveByThePacket)
{
    const Bytes bytes = concat({{0x80, 0xFA, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, {10, 20, 30}});
    CSmartPtr<CByteBuffer> received = datagram(bytes);
    CRtpPacket packet;
    ASSERT_TRUE(packet.parse(received));
    (*received)[13] = 99;
    EXPECT_EQ(toBytes(packet.payload()), (Bytes{10, 99, 30}));
    // One reference is the local pointer and the other is the packet's; the payload view adds none
    // of its own.
    EXPECT_EQ(received.useCount(), 2u);

    received.dispose(); // the packet's reference keeps the bytes
    EXPECT_EQ(toBytes(packet.payload()), (Bytes{10, 99, 30}));

    // A view cannot grow.
    EXPECT_FALSE(packet.payload().appendByte(1));
    EXPECT_EQ(packet.payload().errorState(), CByteBuffer::ExternalGrowth);
}

TEST(RtpPacket, SerializingAParsedPacketReproducesTheDatagram)
{
    // 12 + 8 + 33 = 53 bytes with two CSRCs. An extension would break the round trip, since it is
    // not written back.
    const Bytes bytes = concat({{0x82, 0xFA, 0xFF, 0xFE, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4},
                                {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},
                                counting(40, 33)});
    CRtpPacket packet;
    ASSERT_TRUE(packet.parse(datagram(bytes)));
    EXPECT_EQ(serialized(packet), bytes);
}

TEST(RtpPacket, FailedReparseLeavesNoViewOfAReleasedDatagram)
{
    CRtpPacket packet;
    {
        // The local pointer goes away with this block, leaving the packet as sole owner, so the
        // next parse really releases these bytes.
        CSmartPtr<CByteBuffer> first = datagram(concat({{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, counting(1, 64)}));
        ASSERT_TRUE(packet.parse(first));
    }
    // The second datagram replaces (and frees) the first; its payload must not dangle.
    EXPECT_FALSE(packet.parse(datagram({0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(packet.payload().size(), 0u);
    CByteBuffer out;
    packet.serialize(out);
    // Just the header: none of the 64 earlier payload bytes may reappear.
    EXPECT_EQ(out.size(), 12u);
}

} // namespace
