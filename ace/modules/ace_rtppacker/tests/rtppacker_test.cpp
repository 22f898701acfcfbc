/*
 * Checks the packer from encoded unit to RTP packet. Small units are built with an ASC, an access
 * unit and a time stamp, pushed, and popped as packets whose header and payload bytes are
 * compared. The packer queues the pushed unit itself and attaches the packet to it, so several
 * tests depend on shared objects and on what happens when one is changed in between. Sequence
 * number and SSRC start out random, which is why they are compared between packets and not with
 * fixed values.
 */
#include "ace_rtppacker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mmtniti/bytebuffer.h>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_streamid.h>
#include <flui/rtppacket.h>
#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using hfx::test::CLogCapture;
using mmt::flui::CSmartRtpPacket;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kEld512 = {0xF8, 0xE8, 0x20, 0x00}; // AAC-ELD, 44.1 kHz, mono, 512 samples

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

// Each call makes its own media map, so a test can damage the configuration of one unit without
// touching another.
CEncodedDataUnit encodedUnit(const Bytes& asc, const Bytes& au, uint32_t timeStamp)
{
    CEncodedDataUnit unit;
    unit.createDataUnit();
    CSharedDataMap media(new CDataMap);
    media->set(s_mpeg4AudioSpecificConfig, fromBytes(asc));
    unit.setMediaConfig(media);
    unit.setAccessUnitBuffer(fromBytes(au));
    unit.setRtpTimeStamp(timeStamp);
    return unit;
}

// Returns a null packet when nothing can be popped, and then leaves outUnit as it was; tests use
// the null result to show that the queue is empty.
CSmartRtpPacket popOne(CAceRtpPacker& packer, CRtpPacketDataUnit* outUnit = nullptr)
{
    CRtpPacketDataUnit out;
    if (!packer.popPacket(out))
        return CSmartRtpPacket();
    if (outUnit)
        *outUnit = out;
    CSmartRtpPacket packet;
    out.rtpPacket(packet);
    return packet;
}

TEST(AceRtpPacker, IsRegisteredAndDescribesItself)
{
    CSharedPtr<IRtpPacker> packer =
        CModuleManager::instance().createModule<IRtpPacker>("orvane.ace.acertppacker");
    ASSERT_TRUE(packer);
    SModuleInfo info;
    ASSERT_TRUE(packer->getModuleInfo(info));
    EXPECT_EQ(info.id, "orvane.ace.acertppacker");
    EXPECT_EQ(info.description, "ACE RTP Packer");
    EXPECT_EQ(info.version, "0.1");
    EXPECT_EQ(info.apiVersion, 1u);
    // The id must lead to this very class, not just to some IRtpPacker.
    EXPECT_NE(dynamic_cast<CAceRtpPacker*>(packer.get()), nullptr);
}

TEST(AceRtpPacker, ConfigurationAcceptsOnlyPayloadType122)
{
    CAceRtpPacker packer;
    CDataMap config;
    packer.getConfig(config);
    uint8_t pt = 0;
    // Starts at 1 so that the 0 read below must have come from the map.
    uint32_t number = 1;
    EXPECT_TRUE(config.value(s_payloadTypeId, pt));
    EXPECT_EQ(pt, 122);
    EXPECT_TRUE(config.value(s_rtpClockRate, number));
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(config.value(s_channels, number));
    EXPECT_EQ(number, 0u);
    EXPECT_FALSE(config.contains(s_uiConfigStr));

    struct SCase {
        std::string name;
        std::function<void(CDataMap&)> fill;
        bool ok;
    };
    const std::vector<SCase> cases = {
        {"payload type 96", [](CDataMap& m) { m.set(s_payloadTypeId, uint8_t(96)); }, false},
        {"no payload type", [](CDataMap&) {}, false},
        {"payload type 122", [](CDataMap& m) { m.set(s_payloadTypeId, uint8_t(122)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAceRtpPacker fresh;
        CDataMap given;
        // Differs from the default of 0 channels, so getConfig shows whether the map was taken
        // over or refused.
        given.set(s_channels, uint32_t(1));
        c.fill(given);
        CLogCapture log;
        EXPECT_EQ(fresh.setConfig(given), c.ok);
        EXPECT_EQ(log.has("s_payloadTypeId must equal 122 for backwards compatibility!"), !c.ok);
        std::string text;
        // The map is also an output: the text appears in it only when the configuration is
        // accepted.
        EXPECT_EQ(given.value(s_uiConfigStr, text), c.ok);
        CDataMap now;
        fresh.getConfig(now);
        EXPECT_TRUE(now.value(s_payloadTypeId, pt));
        EXPECT_EQ(pt, 122);
        if (c.ok) {
            EXPECT_EQ(text, "X-QWB-ACE");
            // Equal including "uiConfigStr", so the packer's copy must be taken after that key is
            // written.
            EXPECT_EQ(now, given);
        } else {
            // A refused map leaves the defaults in place, with no partial takeover of the
            // channels.
            EXPECT_EQ(now, config);
        }
    }
}

TEST(AceRtpPacker, PayloadTypeConfigurationBothWays)
{
    CAceRtpPacker packer;
    SPayloadType in;
    in.payloadTypeId = 122;
    // The text written to the configuration is the packer's own subtype, whatever is given here.
    in.mediaSubtype = "ignored";
    in.rtpClockRate = 0;
    in.channels = 1;
    CDataMap config;
    ASSERT_TRUE(packer.createConfigFromPayloadType(in, config));
    std::string text;
    EXPECT_TRUE(config.value(s_uiConfigStr, text));
    EXPECT_EQ(text, "X-QWB-ACE");

    SPayloadType out;
    // A value the configuration doesn't hold, so the 0 expected below must have been copied from
    // it.
    out.rtpClockRate = 7;
    ASSERT_TRUE(packer.getPayloadType(config, out));
    EXPECT_EQ(out.payloadTypeId, 122);
    EXPECT_EQ(out.mediaSubtype, "X-QWB-ACE");
    EXPECT_EQ(out.rtpClockRate, 0u);
    EXPECT_EQ(out.channels, 1u);

    // Absent keys leave the fields alone; without "channels" the answer is false.
    CDataMap partial;
    // getPayloadType reports the id it finds; the restriction to 122 belongs to setConfig.
    partial.set(s_payloadTypeId, uint8_t(99));
    SPayloadType kept;
    kept.rtpClockRate = 44100;
    kept.channels = 2;
    // False does not mean untouched: the id and the subtype have been filled in all the same. The
    // subtype is set even though the map has no key for it.
    EXPECT_FALSE(packer.getPayloadType(partial, kept));
    EXPECT_EQ(kept.payloadTypeId, 99);
    EXPECT_EQ(kept.mediaSubtype, "X-QWB-ACE");
    EXPECT_EQ(kept.rtpClockRate, 44100u);
    EXPECT_EQ(kept.channels, 2u);
}

TEST(AceRtpPacker, RefusesUnitsItCannotPack)
{
    struct SCase {
        std::string name;
        std::function<CEncodedDataUnit()> make;
        std::string log; // empty: accepted
    };
    // The size limits are tested on both sides, 255 against 256 and 65535 against 65536, as these
    // are the largest values that one and two length bytes can hold.
    const std::vector<SCase> cases = {
        {"empty view", [] { return CEncodedDataUnit(); }, "media config missing from data unit to pack!"},
        {"no media config",
         [] {
             CEncodedDataUnit u;
             u.createDataUnit();
             u.setAccessUnitBuffer(fromBytes({1}));
             return u;
         },
         "media config missing from data unit to pack!"},
        {"null media config",
         [] {
             CEncodedDataUnit u = encodedUnit(kEld512, {1}, 0);
             u.setMediaConfig(CSharedDataMap());
             return u;
         },
         "media config missing from data unit to pack!"},
        {"no ASC",
         [] {
             CEncodedDataUnit u = encodedUnit(kEld512, {1}, 0);
             // Works because mediaConfig() returns the shared map, so the removal reaches the
             // unit.
             u.mediaConfig()->remove(s_mpeg4AudioSpecificConfig);
             return u;
         },
         "ASC missing from media config in data unit to pack!"},
        {"empty ASC", [] { return encodedUnit({}, {1}, 0); }, "ASC buffer empty!"},
        {"256-byte ASC", [] { return encodedUnit(Bytes(256, 0x11), {1}, 0); }, "ASC buffer too big: size=256"},
        {"access unit over 65535 bytes", [] { return encodedUnit(kEld512, Bytes(65536, 1), 0); },
         "access unit too big: size=65536"},
        {"255-byte ASC", [] { return encodedUnit(Bytes(255, 0x11), {1}, 0); }, ""},
        {"65535-byte access unit", [] { return encodedUnit(kEld512, Bytes(65535, 1), 0); }, ""},
        {"no access unit",
         [] {
             CEncodedDataUnit u = encodedUnit(kEld512, {}, 0);
             // Unlike a missing ASC, a missing access unit is no reason to refuse.
             u->remove(s_accessUnitBuffer);
             return u;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAceRtpPacker packer;
        CLogCapture log;
        const bool accepted = c.log.empty();
        EXPECT_EQ(packer.pushEncoded(c.make()), accepted);
        if (!accepted) {
            EXPECT_TRUE(log.has(c.log)) << log.debug();
        }
        CRtpPacketDataUnit out;
        // A refused unit must not reach the queue, and an accepted one must come out exactly once.
        EXPECT_EQ(packer.popPacket(out), accepted);
        EXPECT_FALSE(packer.popPacket(out));
    }
}

TEST(AceRtpPacker, PacksOneUnitIntoTheVoicePayload)
{
    CAceRtpPacker packer;
    const Bytes au = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    CEncodedDataUnit unit = encodedUnit(kEld512, au, 0x01020304);
    unit.setRtpDuration(512);
    ASSERT_TRUE(packer.pushEncoded(unit));

    CRtpPacketDataUnit out;
    CSmartRtpPacket packet = popOne(packer, &out);
    ASSERT_TRUE(packet);
    EXPECT_EQ(out.get(), unit.get()); // the same unit, not a copy
    EXPECT_EQ(unit.rtpDuration(), 512u);
    EXPECT_EQ(packet->version(), 2);
    EXPECT_EQ(packet->marker(), 1);
    EXPECT_EQ(packet->extension(), 0);
    EXPECT_EQ(packet->payloadType(), 122);
    EXPECT_EQ(packet->timestamp(), 0x01020304u);
    // Config id 0, ASC length 4, the four ASC bytes, the unit length 0x0005, then the unit: 13
    // bytes.
    EXPECT_EQ(toBytes(packet->payload()), (Bytes{0, 4, 0xF8, 0xE8, 0x20, 0x00, 0, 5, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));

    // The datagram: header, then the payload.
    CByteBuffer wire;
    packet->serialize(wire);
    // 12 bytes of fixed RTP header plus the 13 of payload.
    ASSERT_EQ(wire.size(), 25u);
    // Version 2 in the top two bits; padding, extension and CSRC count are zero.
    EXPECT_EQ(wire[0], 0x80);
    // The marker bit 0x80 together with payload type 122, which is 0x7A.
    EXPECT_EQ(wire[1], 0xFA);
}

TEST(AceRtpPacker, PayloadLengthsAtTheirLimits)
{
    struct SCase {
        size_t ascSize, auSize;
    };
    // The filler bytes are no real ASC; only lengths matter here. The last case gives 3 + 65535 +
    // 4 = 65542 bytes, so the total must not be computed in 16 bits.
    for (const SCase c : {SCase{255, 0}, SCase{1, 0}, SCase{1, 300}, SCase{3, 65535}}) {
        SCOPED_TRACE(c.ascSize);
        SCOPED_TRACE(c.auSize);
        CAceRtpPacker packer;
        ASSERT_TRUE(packer.pushEncoded(encodedUnit(Bytes(c.ascSize, 0x33), Bytes(c.auSize, 0x44), 0)));
        CSmartRtpPacket packet = popOne(packer);
        ASSERT_TRUE(packet);
        const CByteBuffer& p = packet->payload();
        ASSERT_EQ(p.size(), c.ascSize + c.auSize + 4);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], c.ascSize);
        // Reads the length back high byte first: 300 is stored as 1 and 44, and 1 * 256 + 44 is
        // 300.
        EXPECT_EQ(p[2 + c.ascSize] * 256u + p[3 + c.ascSize], c.auSize);
    }
}

TEST(AceRtpPacker, PacketsFollowPushOrderWithConsecutiveNumbers)
{
    CAceRtpPacker packer;
    CEncodedDataUnit first = encodedUnit(kEld512, {1}, 100);
    CEncodedDataUnit second = encodedUnit(kEld512, {2}, 612);
    CEncodedDataUnit noTimeStamp = encodedUnit(kEld512, {3}, 0);
    // Removes the key altogether, as opposed to a time stamp of 0; the packet must still go out,
    // with time stamp 0.
    noTimeStamp->remove(s_rtpTimeStamp);
    ASSERT_TRUE(packer.pushEncoded(first));
    ASSERT_TRUE(packer.pushEncoded(second));
    ASSERT_TRUE(packer.pushEncoded(noTimeStamp));

    // Declarators are evaluated from left to right, so a, b and c are in pop order.
    CSmartRtpPacket a = popOne(packer), b = popOne(packer), c = popOne(packer);
    ASSERT_TRUE(a && b && c);
    EXPECT_FALSE(popOne(packer));
    // Offset 8 is the first byte of the access unit: 2 bytes, the 4-byte ASC, then 2 bytes of
    // length.
    EXPECT_EQ(a->payload()[8], 1);
    EXPECT_EQ(b->payload()[8], 2);
    EXPECT_EQ(a->timestamp(), 100u);
    EXPECT_EQ(b->timestamp(), 612u);
    EXPECT_EQ(c->timestamp(), 0u);
    // The cast is needed because the sum is an int: after 65535 it would be 65536 and never equal
    // the wrapped 0.
    EXPECT_EQ(uint16_t(a->sequenceNumber() + 1), b->sequenceNumber());
    EXPECT_EQ(uint16_t(b->sequenceNumber() + 1), c->sequenceNumber());
    EXPECT_EQ(a->ssrc(), b->ssrc());

    // The sequence number wraps from 65535 to 0.
    uint16_t last = c->sequenceNumber();
    // The random start decides how many rounds this takes, up to 65535. Each round pops before the
    // next push, so the one unit can be used again and again.
    while (last != 65535) {
        ASSERT_TRUE(packer.pushEncoded(first));
        last = popOne(packer)->sequenceNumber();
    }
    ASSERT_TRUE(packer.pushEncoded(first));
    EXPECT_EQ(popOne(packer)->sequenceNumber(), 0);
}

TEST(AceRtpPacker, SsrcComesFromTheStreamId)
{
    CAceRtpPacker packer;
    ASSERT_TRUE(packer.pushEncoded(encodedUnit(kEld512, {1}, 0)));
    const uint32_t random = popOne(packer)->ssrc();

    // A null id must leave the SSRC in use alone and not reset it.
    packer.setStreamId(CSharedStreamId());
    ASSERT_TRUE(packer.pushEncoded(encodedUnit(kEld512, {1}, 0)));
    EXPECT_EQ(popOne(packer)->ssrc(), random);

    packer.setStreamId(CStreamId::createOutbound("cname", 5, "", ""));
    // Two rounds show that the SSRC stays in force and isn't used up by the first packet.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(packer.pushEncoded(encodedUnit(kEld512, {1}, 0)));
        EXPECT_EQ(popOne(packer)->ssrc(), 5u);
    }

    // A new instance starts over with its own numbers and configuration.
    std::unique_ptr<IModule> fresh(packer.newInstance());
    auto* freshPacker = dynamic_cast<CAceRtpPacker*>(fresh.get());
    ASSERT_NE(freshPacker, nullptr);
    ASSERT_TRUE(freshPacker->pushEncoded(encodedUnit(kEld512, {1}, 0)));
    EXPECT_NE(popOne(*freshPacker)->ssrc(), 5u);
}

TEST(AceRtpPacker, UnitChangedAfterThePushIsDroppedNotMisPacked)
{
    CAceRtpPacker packer;
    CEncodedDataUnit spoiled = encodedUnit(kEld512, {1}, 0);
    CEncodedDataUnit good = encodedUnit(kEld512, {2}, 0);
    ASSERT_TRUE(packer.pushEncoded(spoiled));
    ASSERT_TRUE(packer.pushEncoded(good));
    // The queue holds the same unit and map, so this change reaches the packer after its check at
    // push time. popPacket therefore has to check the ASC again.
    spoiled.mediaConfig()->set(s_mpeg4AudioSpecificConfig, CByteBuffer());
    CLogCapture log;
    // One call must skip the spoiled unit and go on to the good one; reporting failure would hide
    // a packet that is ready.
    CSmartRtpPacket packet = popOne(packer);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->payload()[8], 2);
    EXPECT_TRUE(log.has("ASC buffer empty!"));
    // The spoiled unit is gone for good and not kept for another try.
    EXPECT_FALSE(popOne(packer));
}

} // namespace
