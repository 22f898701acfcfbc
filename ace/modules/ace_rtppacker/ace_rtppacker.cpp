/*
 * Packs encoded audio units into RTP packets, one access unit per packet, each with its
 * AudioSpecificConfig in front so that a receiver can start at any packet. pushEncoded() checks a
 * unit and queues it; popPacket() checks it again, builds the header and payload and returns the
 * unit with the packet attached. Sequence number and SSRC are applied when a packet is popped, not
 * when its unit is pushed. The packet object built last is kept and reused once its other holders
 * have let go of it.
 */
#include "ace_rtppacker.h"

#include <cstring>
#include <deque>

#include <mmtniti/log.h>
#include <mmtniti/utils.h>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_recyclingallocator.h>
#include <flui/rtppacket.h>

namespace mmt::ace {

using mmt::niti::CByteBuffer;

namespace {

constexpr const char* kTag = "ACE RTP Packer";

// The value stored under key, without copying it; null when absent, empty or of another type.
template <typename T>
T* peek(CDataMap* map, const CId& key)
{
    if (map == nullptr || !map->contains(key))
        return nullptr;
    return map->valuePtr<T>(key);
}

// The unit's AudioSpecificConfig when it can be packed; null (logged) otherwise.
const CByteBuffer* packableAsc(const CEncodedDataUnit& unit)
{
    // The returned pointer refers into the unit's own media configuration, so it is usable only
    // while the unit is held and that entry is not replaced.
    CSharedDataMap* mediaConfig = peek<CSharedDataMap>(unit.get(), s_mediaConfig);
    if (mediaConfig == nullptr || mediaConfig->isNull()) {
        MMT_DLOG(kTag, 1) << "media config missing from data unit to pack!";
        return nullptr;
    }
    const CByteBuffer* asc = peek<CByteBuffer>(mediaConfig->get(), s_mpeg4AudioSpecificConfig);
    if (asc == nullptr) {
        MMT_DLOG(kTag, 1) << "ASC missing from media config in data unit to pack!";
        return nullptr;
    }
    if (asc->isEmpty()) {
        MMT_DLOG(kTag, 1) << "ASC buffer empty!";
        return nullptr;
    }
    // The ASC length travels in a single byte of the payload, so a longer ASC could not be
    // described to the receiver.
    if (asc->size() > CAceRtpPacker::kMaxAscSize) {
        MMT_DLOG(kTag, 1) << "ASC buffer too big: size=" << asc->size();
        return nullptr;
    }
    return asc;
}

// The unit's access unit (an empty buffer when it has none); null (logged) when too long for
// the 16-bit length field.
const CByteBuffer* packableAccessUnit(const CEncodedDataUnit& unit)
{
    // A shared empty buffer lets callers tell a unit without an access unit, which is packed with
    // length 0, from one that is too long, which yields null.
    static const CByteBuffer s_empty;
    const CByteBuffer* au = peek<CByteBuffer>(unit.get(), s_accessUnitBuffer);
    if (au == nullptr)
        return &s_empty;
    if (au->size() > CAceRtpPacker::kMaxAccessUnitSize) {
        MMT_DLOG(kTag, 1) << "access unit too big: size=" << au->size();
        return nullptr;
    }
    return au;
}

} // namespace

class CAceRtpPacker::CPrivate {
public:
    CPrivate()
    {
        // Stored as uint8_t because setConfig() reads the entry into that type; the default config
        // can therefore be fetched, edited and set again.
        config.set(s_payloadTypeId, uint8_t(CAceRtpPacker::kPayloadTypeId));
        config.set(s_rtpClockRate, uint32_t(0));
        config.set(s_channels, uint32_t(0));
    }

    CDataMap config;
    CBlockCache blocks; // before the queue: it gives its blocks back when destroyed
    std::deque<CSharedDataUnit, CRecyclingAllocator<CSharedDataUnit>> queue {
        CRecyclingAllocator<CSharedDataUnit>(&blocks)};
    flui::CSmartRtpPacket lastPacket; // built last; taken again once nothing else holds it
    // A random SSRC serves until setStreamId() provides one.
    uint32_t ssrc = mmt::niti::randomNumber(0xFFFFFFFFu);
    // Starts at a random value, as is usual for RTP, and wraps from 65535 to 0 through its 16-bit
    // type.
    uint16_t sequenceNumber = uint16_t(mmt::niti::randomNumber(0xFFFFFFFFu));
    uint8_t configId = 0;
};

CAceRtpPacker::CAceRtpPacker() : d(new CPrivate) {}

CAceRtpPacker::~CAceRtpPacker()
{
    delete d;
}

bool CAceRtpPacker::getModuleInfo(SModuleInfo& info) const
{
    info.id = "orvane.ace.acertppacker";
    info.description = "ACE RTP Packer";
    info.version = "0.1";
    info.apiVersion = 1;
    return true;
}

IModule* CAceRtpPacker::newInstance() const
{
    return new CAceRtpPacker;
}

void CAceRtpPacker::getConfig(CDataMap& config) const
{
    config = d->config;
}

bool CAceRtpPacker::setConfig(CDataMap& config)
{
    uint8_t payloadType = 0;
    // A missing or different payload type is refused before anything is written, so both the
    // caller's map and the current config stay as they were.
    if (!config.value(s_payloadTypeId, payloadType) || payloadType != kPayloadTypeId) {
        MMT_DLOG(kTag, 2) << "s_payloadTypeId must equal " << uint32_t(kPayloadTypeId)
                          << " for backwards compatibility!";
        return false;
    }
    // Written into the caller's map first, so the caller sees the entry as well as the stored
    // copy.
    config.set(s_uiConfigStr, std::string(kMediaSubtype));
    d->config = config;
    return true;
}

void CAceRtpPacker::setStreamId(const CSharedStreamId& streamId)
{
    IRtpPacker::setStreamId(streamId);
    // A null stream id keeps the current SSRC. Units already queued go out with the new one, since
    // popPacket() reads it when it builds the packet.
    if (streamId)
        d->ssrc = streamId->ssrc();
}

bool CAceRtpPacker::createConfigFromPayloadType(const SPayloadType& payloadType, CDataMap& config) const
{
    // setConfig() will accept the resulting config only if this id equals kPayloadTypeId.
    config.set(s_payloadTypeId, payloadType.payloadTypeId);
    config.set(s_rtpClockRate, payloadType.rtpClockRate);
    config.set(s_channels, payloadType.channels);
    config.set(s_uiConfigStr, std::string(kMediaSubtype));
    return true;
}

bool CAceRtpPacker::getPayloadType(const CDataMap& config, SPayloadType& payloadType) const
{
    config.value(s_payloadTypeId, payloadType.payloadTypeId);
    payloadType.mediaSubtype = kMediaSubtype;
    config.value(s_rtpClockRate, payloadType.rtpClockRate);
    return config.value(s_channels, payloadType.channels);
}

bool CAceRtpPacker::pushEncoded(const CEncodedDataUnit& unit)
{
    // Checking here tells the caller at once that a unit cannot be packed, instead of dropping it
    // silently from the queue later.
    if (packableAsc(unit) == nullptr || packableAccessUnit(unit) == nullptr)
        return false;
    d->queue.push_back(unit.dataUnit());
    return true;
}

bool CAceRtpPacker::popPacket(CRtpPacketDataUnit& out)
{
    // Units that can no longer be packed are skipped, so false means that the queue has run empty,
    // not that one unit failed.
    while (!d->queue.empty()) {
        CEncodedDataUnit unit(d->queue.front());
        d->queue.pop_front();

        // The unit's maps are shared: check again what may have changed since the push. The
        // unit (held here) keeps its media configuration and buffers alive.
        const CByteBuffer* asc = packableAsc(unit);
        const CByteBuffer* au = asc ? packableAccessUnit(unit) : nullptr;
        if (au == nullptr)
            continue;
        const uint32_t ascSize = asc->size();
        const uint32_t auSize = au->size();

        // A use count of 1 means that only lastPacket refers to the object. With any other holder,
        // such as a unit returned earlier, reuse would overwrite a packet still being read, so a
        // new one is made.
        if (d->lastPacket.isNull() || d->lastPacket.useCount() != 1)
            d->lastPacket = flui::CSmartRtpPacket(new flui::CRtpPacket);
        flui::CSmartRtpPacket packet = d->lastPacket; // every field set below
        packet->setVersion(2);
        packet->setPadding(0);
        packet->setExtension(0);
        packet->setMarker(1);
        packet->setPayloadType(kPayloadTypeId);
        packet->setSequenceNumber(d->sequenceNumber);
        // A unit without a time stamp of this type is sent with time stamp 0.
        const uint32_t* timeStamp = peek<uint32_t>(unit.get(), s_rtpTimeStamp);
        packet->setTimestamp(timeStamp ? *timeStamp : 0);
        packet->setSsrc(d->ssrc);

        CByteBuffer& payload = packet->payload();
        // On failure the unit is dropped, but the sequence number has not advanced yet, so the
        // receiver sees no gap.
        if (!payload.resize(ascSize + auSize + 4)) {
            MMT_DLOG(kTag, 1) << "failed to allocate a payload of " << (ascSize + auSize + 4) << " bytes";
            continue;
        }
        uint8_t* p = payload.data();
        // Layout: config id, ASC length, ASC, access unit length with the high byte first, access
        // unit. A 2-byte ASC and a 300-byte access unit make 306 bytes: p[1] = 2, the ASC at 2 and
        // 3, p[4] = 1, p[5] = 44, and the access unit from p[6].
        p[0] = d->configId;
        p[1] = uint8_t(ascSize);
        std::memcpy(p + 2, asc->constData(), ascSize);
        p[2 + ascSize] = uint8_t(auSize >> 8);
        p[3 + ascSize] = uint8_t(auSize);
        // An empty buffer may have no data pointer, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (auSize != 0)
            std::memcpy(p + 4 + ascSize, au->constData(), auSize);

        // The unit is set before the packet, so that the packet is attached to this unit and not
        // to one that out held before.
        out.setDataUnit(unit);
        out.setRtpPacket(packet);
        ++d->sequenceNumber;
        return true;
    }
    return false;
}

} // namespace mmt::ace

ACE_REGISTER_STATIC_MODULE(mmt::ace::CAceRtpPacker, mmt::ace::kOrderAceRtpPacker)
