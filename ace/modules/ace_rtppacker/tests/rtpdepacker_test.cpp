/*
 * Checks the depacker from raw bytes to finished unit. Payload bytes are put together by hand,
 * wrapped in a serialised and reparsed RTP packet, pushed into the depacker and popped again as an
 * encoded unit. Push and pop work on one queue, and the depacker also remembers the last media
 * configuration between packets, so tests use a fresh instance wherever earlier packets must not
 * count. The closing test replaces the handmade bytes with output of the real packer, so both
 * sides have to agree on the layout.
 */
#include "ace_rtpdepacker.h"
#include "ace_rtppacker.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mmtniti/bytebuffer.h>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <flui/rtppacket.h>
#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using hfx::test::CLogCapture;
using mmt::flui::CRtpPacket;
using mmt::flui::CSmartRtpPacket;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CSmartPtr;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kEld512 = {0xF8, 0xE8, 0x20, 0x00}; // AAC-ELD, 44.1 kHz, mono, 512 samples
// Same length as kEld512 and one bit away from it (0x30 against 0x20 in the third byte), so a
// comparison of lengths alone would miss the change of configuration.
const Bytes kEld480 = {0xF8, 0xE8, 0x30, 0x00}; // the same with 480 samples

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

// Lays the fields out without checking them, so tests can cut or extend the result. Both lengths
// are narrowed: an ASC of 256 bytes would be announced as 0, so callers stay within 255 and 65535
// bytes. Example: kEld512 with {1, 2} gives 00 04 F8 E8 20 00 00 02 01 02.
Bytes voicePayload(const Bytes& asc, const Bytes& au, uint8_t configId = 0)
{
    Bytes p = {configId, uint8_t(asc.size())};
    p.insert(p.end(), asc.begin(), asc.end());
    // High byte first: 300 bytes is 0x012C and goes out as 0x01, 0x2C.
    p.push_back(uint8_t(au.size() >> 8));
    p.push_back(uint8_t(au.size()));
    p.insert(p.end(), au.begin(), au.end());
    return p;
}

// The defaults form a header the depacker accepts, so a test changes just the field it is about.
struct SHeader {
    uint8_t version = 2;
    uint8_t extension = 0;
    uint8_t marker = 1;
    uint8_t payloadType = 122;
    uint16_t seq = 7;
    uint32_t timeStamp = 1000;
};

// A unit holding a packet parsed from datagram bytes, as the receiver core makes it.
CRtpPacketDataUnit receivedUnit(const Bytes& payload, const SHeader& h = SHeader())
{
    CRtpPacket built;
    built.setVersion(h.version);
    built.setMarker(h.marker);
    built.setPayloadType(h.payloadType);
    built.setSequenceNumber(h.seq);
    built.setTimestamp(h.timeStamp);
    built.setSsrc(0x55);
    built.setPayload(fromBytes(payload));
    // The round trip through bytes matters: after parsing, the payload lies inside the datagram
    // buffer, which the test of the access unit view relies on.
    CSmartPtr<CByteBuffer> datagram(new CByteBuffer);
    built.serialize(*datagram);
    CSmartRtpPacket packet(new CRtpPacket);
    (void)packet->parse(datagram); // a broken header may not parse: the fields are set below anyway
    packet->setVersion(h.version);
    // Set on the parsed packet and not before serialising: the bytes hold no extension header, and
    // a parser that saw the bit could take payload bytes for one.
    packet->setExtension(h.extension);
    CRtpPacketDataUnit unit;
    unit.createDataUnit();
    unit.setRtpPacket(packet);
    return unit;
}

// Expects an empty queue on entry: the second pop must fail, which shows that one push yields
// exactly one unit. The checks don't abort the test, so after a refused push the caller gets an
// empty unit back.
CEncodedDataUnit pushAndPop(CAceRtpDepacker& depacker, const CRtpPacketDataUnit& unit)
{
    CEncodedDataUnit out;
    EXPECT_TRUE(depacker.pushPacket(unit));
    EXPECT_TRUE(depacker.popDataUnit(out));
    CEncodedDataUnit none;
    EXPECT_FALSE(depacker.popDataUnit(none));
    return out;
}

// Takes the map from the depacker's own createConfigFromPayloadType, so the tests don't keep a
// second copy of its keys.
CSharedDataMap voiceMediaConfig()
{
    CAceRtpDepacker depacker;
    SPayloadType pt;
    pt.payloadTypeId = 122;
    pt.mediaSubtype = "X-QWB-ACE";
    CDataMap config;
    EXPECT_TRUE(depacker.createConfigFromPayloadType(pt, config));
    CSharedDataMap media;
    config.value(s_mediaConfig, media);
    return media;
}

TEST(AceRtpDepacker, IsRegisteredAndDescribesItself)
{
    CSharedPtr<IRtpDepacker> depacker =
        CModuleManager::instance().createModule<IRtpDepacker>("orvane.ace.acertpdepacker");
    ASSERT_TRUE(depacker);
    SModuleInfo info;
    ASSERT_TRUE(depacker->getModuleInfo(info));
    EXPECT_EQ(info.id, "orvane.ace.acertpdepacker");
    EXPECT_EQ(info.description, "ACE RTP Depacker");
    EXPECT_EQ(info.version, "0.1");
    EXPECT_EQ(info.apiVersion, 1u);
}

TEST(AceRtpDepacker, ConfigurationCarriesTheMediaConfiguration)
{
    CAceRtpDepacker depacker;
    CDataMap initial;
    depacker.getConfig(initial);
    EXPECT_TRUE(initial.isEmpty());

    SPayloadType pt;
    pt.payloadTypeId = 122;
    pt.mediaSubtype = "X-QWB-ACE";
    CDataMap config;
    // Only fills the map passed in. The depacker takes the configuration over in the setConfig
    // call further down.
    ASSERT_TRUE(depacker.createConfigFromPayloadType(pt, config));
    uint8_t id = 0;
    EXPECT_TRUE(config.value(s_payloadTypeId, id));
    EXPECT_EQ(id, 122);
    CSharedDataMap media;
    ASSERT_TRUE(config.value(s_mediaConfig, media));
    ASSERT_TRUE(media);
    std::string subtype;
    EXPECT_TRUE(media->value(s_payloadTypeId, id));
    EXPECT_EQ(id, 122);
    EXPECT_TRUE(media->value(s_mediaSubtype, subtype));
    EXPECT_EQ(subtype, "X-QWB-ACE");

    ASSERT_TRUE(depacker.setConfig(config));
    CDataMap now;
    depacker.getConfig(now);
    EXPECT_EQ(now, config);

    // The first packet's media configuration holds the configured keys plus the ASC.
    CEncodedDataUnit unit = pushAndPop(depacker, receivedUnit(voicePayload(kEld512, {1, 2})));
    CSharedDataMap unitMedia = unit.mediaConfig();
    ASSERT_TRUE(unitMedia);
    // The ASC must go into a new map, not into the one given to setConfig, which the caller may
    // still share.
    EXPECT_NE(unitMedia.get(), media.get());
    EXPECT_TRUE(unitMedia->value(s_payloadTypeId, id));
    EXPECT_EQ(id, 122);
    EXPECT_TRUE(unitMedia->value(s_mediaSubtype, subtype));
    EXPECT_EQ(subtype, "X-QWB-ACE");
    CByteBuffer asc;
    EXPECT_TRUE(unitMedia->value(s_mpeg4AudioSpecificConfig, asc));
    EXPECT_EQ(toBytes(asc), kEld512);
    // Payload type, subtype and ASC: the count rules out any further key.
    EXPECT_EQ(unitMedia->size(), 3u);
    // ...and it is the depacker's own media configuration from then on.
    depacker.getConfig(now);
    CSharedDataMap current;
    EXPECT_TRUE(now.value(s_mediaConfig, current));
    EXPECT_EQ(current.get(), unitMedia.get());
}

TEST(AceRtpDepacker, UnpacksTheVoicePayload)
{
    struct SCase {
        std::string name;
        Bytes asc;
        Bytes au;
        uint8_t payloadType;
        // Expected RTP duration. It follows from the ASC alone, as no other input of the case
        // mentions a frame size.
        uint32_t frameSize;
    };
    const std::vector<SCase> cases = {
        {"voice configuration", kEld512, {0xA1, 0xA2, 0xA3}, 122, 512},
        {"payload type 96 is unpacked alike", kEld512, {0xA1}, 96, 512},
        {"empty access unit", kEld512, {}, 122, 512},
        {"480-sample frames", kEld480, Bytes(300, 0x5A), 122, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAceRtpDepacker depacker;
        CDataMap config;
        // No payload type id is set here, so setConfig must manage with the media configuration
        // alone.
        config.set(s_mediaConfig, voiceMediaConfig());
        EXPECT_TRUE(depacker.setConfig(config));
        SHeader h;
        h.payloadType = c.payloadType;
        // Sequence number and time stamp sit at the top of their ranges, so a signed conversion or
        // an added frame length would show: 0xFFFFFFF0 plus 512 passes 32 bits.
        h.seq = 65535;
        h.timeStamp = 0xFFFFFFF0u;
        CRtpPacketDataUnit in = receivedUnit(voicePayload(c.asc, c.au), h);
        CEncodedDataUnit out = pushAndPop(depacker, in);
        EXPECT_EQ(out.get(), in.get()); // the same unit
        EXPECT_EQ(out.rtpSeqNo(), 65535u);
        EXPECT_EQ(out.rtpTimeStamp(), 0xFFFFFFF0u);
        // The configured map carries no clock rate, so this value must have been read from the
        // ASC.
        EXPECT_EQ(out.rtpClockRate(), 44100u);
        EXPECT_EQ(out.rtpDuration(), c.frameSize);
        CByteBuffer& au = out.accessUnitBuffer();
        EXPECT_EQ(toBytes(au), c.au);
        // A view into the packet's payload, which lives inside the received datagram.
        CSmartRtpPacket packet;
        ASSERT_TRUE(in.rtpPacket(packet));
        EXPECT_TRUE(au.isExternal());
        // One byte of id, one of ASC length and two of unit length surround the ASC, so with a
        // 4-byte ASC the unit starts at offset 8. The pointer comparison proves that nothing was
        // copied.
        EXPECT_EQ(au.constData(), packet->payload().constData() + 4 + c.asc.size());
    }
}

TEST(AceRtpDepacker, RefusesBrokenPackets)
{
    struct SCase {
        std::string name;
        // Builds the packet when the case runs, so each push gets a unit of its own.
        std::function<CRtpPacketDataUnit()> make;
        std::string log; // empty: refused without a line of the depacker
        bool invalidPacket = false; // the header check fails: "packet in invalid!" follows
    };
    SHeader v1;
    v1.version = 1;
    SHeader ext;
    ext.extension = 1;
    SHeader noMarker;
    noMarker.marker = 0;
    // The length rules in numbers: a payload needs 4+L bytes with L at least 1. {0, 1, 0xF8, 0}
    // has 4 where 5 are needed, and {0, 200, 1, 2, 3, 4, 5} has 7 where 204 are needed. Beyond
    // that, the unit must fill the rest exactly.
    const std::vector<SCase> cases = {
        {"no packet",
         [] {
             CRtpPacketDataUnit u;
             u.createDataUnit();
             return u;
         },
         "packet data unit doesn't contains a packet!"},
        {"null packet",
         [] {
             CRtpPacketDataUnit u;
             u.createDataUnit();
             // Here a packet was set, but it is a null pointer; the depacker must treat this like
             // no packet at all.
             u.setRtpPacket(CSmartRtpPacket());
             return u;
         },
         "packet data unit doesn't contains a packet!"},
        {"empty view", [] { return CRtpPacketDataUnit(); }, "packet data unit doesn't contains a packet!"},
        {"version 1", [v1] { return receivedUnit(voicePayload(kEld512, {1}), v1); }, "invalid RTP packet: version=1", true},
        {"extension", [ext] { return receivedUnit(voicePayload(kEld512, {1}), ext); },
         "invalid RTP packet: extension bit is set", true},
        {"marker clear", [noMarker] { return receivedUnit(voicePayload(kEld512, {1}), noMarker); },
         "invalid RTP packet: marker bit is not set", true},
        {"3-byte payload", [] { return receivedUnit({0, 1, 0}); }, "invalid RTP packet: payloadSize=3", true},
        {"ASC length 0", [] { return receivedUnit({0, 0, 0, 0, 0}); }, "ASC not found!"},
        {"4 bytes with ASC length 1", [] { return receivedUnit({0, 1, 0xF8, 0}); }, "ASC not found!"},
        {"ASC longer than the payload", [] { return receivedUnit({0, 200, 1, 2, 3, 4, 5}); }, "ASC not found!"},
        {"access unit longer than announced",
         [] {
             Bytes p = voicePayload(kEld512, {1, 2, 3});
             // The length field still says 3 while two bytes are left.
             p.pop_back();
             return receivedUnit(p);
         },
         ""},
        {"one byte after the access unit",
         [] {
             Bytes p = voicePayload(kEld512, {1, 2, 3});
             // Now four bytes follow a length field of 3; surplus bytes are refused, not ignored.
             p.push_back(9);
             return receivedUnit(p);
         },
         ""},
        {"ASC that does not parse", [] { return receivedUnit(voicePayload({0x00, 0x00}, {1})); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAceRtpDepacker depacker;
        // A good packet first: a refused one leaves its configuration and queue alone.
        CEncodedDataUnit good = pushAndPop(depacker, receivedUnit(voicePayload(kEld512, {7})));
        CDataMap before;
        depacker.getConfig(before);
        // Starts after the good packet, so only lines logged by the refused push can match.
        CLogCapture log;
        EXPECT_FALSE(depacker.pushPacket(c.make()));
        if (c.log.empty()) {
            EXPECT_FALSE(log.has("ACE RTP Depacker")) << log.debug();
        } else {
            EXPECT_TRUE(log.has(c.log)) << log.debug();
        }
        EXPECT_EQ(log.has("packet in invalid!"), c.invalidPacket);
        CEncodedDataUnit none;
        EXPECT_FALSE(depacker.popDataUnit(none));
        CDataMap after;
        depacker.getConfig(after);
        EXPECT_EQ(after, before);
        CEncodedDataUnit next = pushAndPop(depacker, receivedUnit(voicePayload(kEld512, {8})));
        // The same map object as before the refusal. For the ASC that does not parse this means it
        // must be parsed before it replaces the current configuration.
        EXPECT_EQ(next.mediaConfig().get(), good.mediaConfig().get());
    }
}

// Follows the identity of the map from packet to packet: equal config id and ASC share one object,
// while a change in either makes a new one. Consumers can therefore detect a change by comparing
// pointers.
TEST(AceRtpDepacker, MediaConfigurationChangesWithConfigIdOrAsc)
{
    CAceRtpDepacker depacker;
    CSharedDataMap m1 = pushAndPop(depacker, receivedUnit(voicePayload(kEld512, {1}))).mediaConfig();
    CSharedDataMap m2 = pushAndPop(depacker, receivedUnit(voicePayload(kEld512, {2}))).mediaConfig();
    // Only the config id goes from 0 to 1 here; the ASC stays the same.
    CSharedDataMap m3 = pushAndPop(depacker, receivedUnit(voicePayload(kEld512, {3}, 1))).mediaConfig();
    CEncodedDataUnit u4 = pushAndPop(depacker, receivedUnit(voicePayload(kEld480, {4}, 1)));
    CSharedDataMap m5 = pushAndPop(depacker, receivedUnit(voicePayload(kEld480, {5}, 1))).mediaConfig();
    // An ASC with the same bytes but one more trailing byte is another configuration.
    Bytes longer = kEld480;
    longer.push_back(0);
    CSharedDataMap m6 = pushAndPop(depacker, receivedUnit(voicePayload(longer, {6}, 1))).mediaConfig();

    ASSERT_TRUE(m1);
    EXPECT_EQ(m1.get(), m2.get());
    EXPECT_NE(m3.get(), m1.get());
    EXPECT_EQ(*m3, *m1); // same ASC, new object
    EXPECT_NE(u4.mediaConfig().get(), m3.get());
    EXPECT_EQ(u4.rtpDuration(), 480u);
    EXPECT_EQ(u4.mediaConfig().get(), m5.get());
    EXPECT_NE(m6.get(), m5.get());

    // Units handed out keep the configuration they came with.
    CByteBuffer asc;
    // Read last on purpose: the depacker has replaced its configuration three times since m1 was
    // handed out, and m1 must still hold the first ASC.
    ASSERT_TRUE(m1->value(s_mpeg4AudioSpecificConfig, asc));
    EXPECT_EQ(toBytes(asc), kEld512);
}

TEST(AceRtpDepacker, QueueHandsOutUnitsOldestFirst)
{
    CAceRtpDepacker depacker;
    std::vector<CRtpPacketDataUnit> in;
    // All three units are queued before the first pop, so a depacker that kept only the latest one
    // would fail.
    for (uint16_t seq = 10; seq < 13; ++seq) {
        SHeader h;
        h.seq = seq;
        in.push_back(receivedUnit(voicePayload(kEld512, {uint8_t(seq)}), h));
        ASSERT_TRUE(depacker.pushPacket(in.back()));
    }
    for (uint32_t seq = 10; seq < 13; ++seq) {
        CEncodedDataUnit out;
        ASSERT_TRUE(depacker.popDataUnit(out));
        EXPECT_EQ(out.rtpSeqNo(), seq);
    }
    CEncodedDataUnit none;
    EXPECT_FALSE(depacker.popDataUnit(none));
}

TEST(AceRtpDepacker, PackerOutputSurvivesTheWire)
{
    CAceRtpPacker packer;
    CAceRtpDepacker depacker;
    const Bytes au = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    for (uint32_t i = 0; i < 3; ++i) {
        CEncodedDataUnit unit;
        unit.createDataUnit();
        CSharedDataMap media(new CDataMap);
        media->set(s_mpeg4AudioSpecificConfig, fromBytes(kEld512));
        unit.setMediaConfig(media);
        unit.setAccessUnitBuffer(fromBytes(au));
        // 512 samples per unit, so the time stamps run 0, 512, 1024.
        unit.setRtpTimeStamp(512 * i);
        ASSERT_TRUE(packer.pushEncoded(unit));
        CRtpPacketDataUnit sent;
        ASSERT_TRUE(packer.popPacket(sent));
        CSmartRtpPacket packet;
        ASSERT_TRUE(sent.rtpPacket(packet));
        CSmartPtr<CByteBuffer> datagram(new CByteBuffer);
        packet->serialize(*datagram);

        CSmartRtpPacket received(new CRtpPacket);
        ASSERT_TRUE(received->parse(datagram));
        // A new unit around the reparsed packet: whatever comes out must have travelled in the
        // bytes and can't be left over from the packer's unit.
        CRtpPacketDataUnit arrived;
        arrived.createDataUnit();
        arrived.setRtpPacket(received);
        CEncodedDataUnit out = pushAndPop(depacker, arrived);
        EXPECT_EQ(toBytes(out.accessUnitBuffer()), au);
        EXPECT_EQ(out.rtpTimeStamp(), 512 * i);
        // The packer starts at a random number, so the check is against the packet that was sent
        // and not against a constant.
        EXPECT_EQ(out.rtpSeqNo(), packet->sequenceNumber());
        EXPECT_EQ(out.rtpClockRate(), 44100u);
        EXPECT_EQ(out.rtpDuration(), 512u);
    }
}

} // namespace
