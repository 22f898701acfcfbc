/*
 * Turns received RTP packets back into encoded audio units. pushPacket() checks the header and the
 * length fields, points the unit's access unit into the packet, stamps timing and media
 * configuration on the unit and queues it; popDataUnit() hands units out in arrival order. The
 * last parsed AudioSpecificConfig is remembered between packets, so parsing happens again only
 * when the config id or the ASC bytes differ. setConfig() may supply a media configuration
 * beforehand, which then serves as the base for the ones built here.
 */
#include "ace_rtpdepacker.h"

#include <cstring>
#include <deque>

#include <mmtniti/log.h>

#include <ace/ace_asc.h>
#include <ace/ace_icodecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_recyclingallocator.h>
#include <flui/rtppacket.h>

namespace mmt::ace {

using mmt::niti::CByteBuffer;

namespace {

constexpr const char* kTag = "ACE RTP Depacker";

} // namespace

class CAceRtpDepacker::CPrivate {
public:
    CDataMap config;
    CSharedDataMap mediaConfig;
    CBlockCache blocks; // before the queue: it gives its blocks back when destroyed
    std::deque<CSharedDataUnit, CRecyclingAllocator<CSharedDataUnit>> queue {
        CRecyclingAllocator<CSharedDataUnit>(&blocks)};
    uint8_t configId = 0;
    CByteBuffer asc;
    uint32_t frameSize = 0;
    // Zero means that no ASC has been parsed yet, which makes pushPacket() treat the next packet
    // as a change.
    uint32_t sampleRate = 0;
};

CAceRtpDepacker::CAceRtpDepacker() : d(new CPrivate) {}

CAceRtpDepacker::~CAceRtpDepacker()
{
    delete d;
}

bool CAceRtpDepacker::getModuleInfo(SModuleInfo& info) const
{
    info.id = "orvane.ace.acertpdepacker";
    info.description = "ACE RTP Depacker";
    info.version = "0.1";
    info.apiVersion = 1;
    return true;
}

IModule* CAceRtpDepacker::newInstance() const
{
    return new CAceRtpDepacker;
}

void CAceRtpDepacker::getConfig(CDataMap& config) const
{
    config = d->config;
}

bool CAceRtpDepacker::setConfig(CDataMap& config)
{
    d->config = config;
    CSharedDataMap mediaConfig;
    // Without a media configuration in the new config, the one already held stays in use.
    if (config.value(s_mediaConfig, mediaConfig))
        d->mediaConfig = mediaConfig;
    return true;
}

bool CAceRtpDepacker::createConfigFromPayloadType(const SPayloadType& payloadType, CDataMap& config) const
{
    config.set(s_payloadTypeId, payloadType.payloadTypeId);
    CSharedDataMap mediaConfig(new CDataMap);
    // The payload type id is written at both levels, while the subtype goes into the nested map,
    // the part that setConfig() takes up as media configuration.
    mediaConfig->set(s_payloadTypeId, payloadType.payloadTypeId);
    mediaConfig->set(s_mediaSubtype, payloadType.mediaSubtype);
    config.set(s_mediaConfig, mediaConfig);
    return true;
}

bool CAceRtpDepacker::s_isPacketValid(const flui::CRtpPacket& packet)
{
    if (packet.version() != 2) {
        MMT_DLOG(kTag, 1) << "invalid RTP packet: version=" << uint32_t(packet.version());
        return false;
    }
    if (packet.extension()) {
        MMT_DLOG(kTag, 1) << "invalid RTP packet: extension bit is set";
        return false;
    }
    // Each packet carries one whole access unit, so the marker is expected on every one.
    if (!packet.marker()) {
        MMT_DLOG(kTag, 1) << "invalid RTP packet: marker bit is not set";
        return false;
    }
    // Four bytes are the fixed part of the layout: config id, ASC length and the two-byte access
    // unit length. Passing this test is what lets pushPacket() read the first two bytes.
    if (packet.payload().size() <= 3) {
        MMT_DLOG(kTag, 1) << "invalid RTP packet: payloadSize=" << packet.payload().size();
        return false;
    }
    return true;
}

bool CAceRtpDepacker::pushPacket(const CRtpPacketDataUnit& unit)
{
    flui::CSmartRtpPacket* held = nullptr;
    if (unit.get() && unit->contains(s_rtpPacket))
        held = unit->valuePtr<flui::CSmartRtpPacket>(s_rtpPacket);
    if (held == nullptr || held->isNull()) {
        MMT_DLOG(kTag, 1) << "packet data unit doesn't contains a packet!";
        return false;
    }
    // A reference of our own: the unit's entry may be replaced while we work.
    const flui::CSmartRtpPacket packet = *held;
    if (!s_isPacketValid(*packet)) {
        MMT_DLOG(kTag, 1) << "packet in invalid!";
        return false;
    }

    CEncodedDataUnit encoded(unit);
    CByteBuffer& accessUnit = encoded.accessUnitBuffer();
    // Drops whatever access unit the unit carried, so a packet refused by the length checks below
    // leaves no earlier data behind.
    accessUnit = CByteBuffer();

    CByteBuffer& payload = packet->payload();
    uint8_t* p = payload.data();
    const uint32_t size = payload.size();
    const uint32_t ascSize = p[1];
    // Ensures that the ASC and both length bytes after it lie inside the payload before they are
    // read.
    if (ascSize == 0 || size < ascSize + 4) {
        MMT_DLOG(kTag, 1) << "ASC not found!";
        return false;
    }
    const uint8_t configId = p[0];
    const uint8_t* asc = p + 2;
    // High byte first. With a 2-byte ASC, p[4] = 1 and p[5] = 44 give 1 * 256 + 44 = 300, so the
    // payload must be 2 + 4 + 300 = 306 bytes long.
    const uint32_t auSize = uint32_t(p[ascSize + 2]) * 256 + p[ascSize + 3];
    // The access unit must end exactly at the end of the payload.
    if (size != ascSize + 4 + auSize)
        return false;
    accessUnit.setExternalBuffer(p + ascSize + 4, auSize);

    // The sizes are compared before the bytes, so memcmp never reads past the end of the stored
    // ASC.
    const bool changed = d->sampleRate == 0 || configId != d->configId || d->asc.size() != ascSize ||
                         std::memcmp(d->asc.constData(), asc, ascSize) != 0;
    if (changed) {
        CAudioSpecificConfig parsed;
        // A failed parse returns before any stored state is touched, so later packets are still
        // compared with the last good configuration.
        if (!parsed.parse(asc, ascSize))
            return false;
        d->frameSize = uint32_t(parsed.frameSize);
        d->sampleRate = uint32_t(parsed.sampleRate);
        d->configId = configId;
        d->asc = CByteBuffer(asc, asc + ascSize);
        // Works on a copy because queued and delivered units refer to the old object; writing the
        // new ASC into that one would change their configuration too.
        CSharedDataMap mediaConfig(d->mediaConfig ? new CDataMap(*d->mediaConfig) : new CDataMap);
        d->mediaConfig = mediaConfig;
        d->config.set(s_mediaConfig, mediaConfig);
        mediaConfig->set(s_mpeg4AudioSpecificConfig, d->asc);
    }

    // The RTP clock runs at the sample rate, so the duration in ticks equals the frame size: 1024
    // samples at 48000 Hz last 1024 ticks, about 21 ms.
    encoded.setRtpClockRate(d->sampleRate);
    encoded.setRtpTimeStamp(packet->timestamp());
    encoded.setRtpDuration(d->frameSize);
    encoded.setRtpSeqNo(packet->sequenceNumber());
    encoded.setMediaConfig(d->mediaConfig);
    d->queue.push_back(unit.dataUnit());
    return true;
}

bool CAceRtpDepacker::popDataUnit(CEncodedDataUnit& unit)
{
    // An empty queue leaves the caller's unit untouched.
    if (d->queue.empty())
        return false;
    unit.setDataUnit(d->queue.front());
    d->queue.pop_front();
    return true;
}

} // namespace mmt::ace

ACE_REGISTER_STATIC_MODULE(mmt::ace::CAceRtpDepacker, mmt::ace::kOrderAceRtpDepacker)
