// Feeds arbitrary bytes as a received datagram to the RTP parser and the voice depacker.
// A parsed packet must serialize and parse back to the same header and payload; an unpacked
// access unit must lie inside the datagram and be described by the payload's length fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/sharedptr.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_keys.h>
#include <ace_rtpdepacker.h>
#include <flui/rtppacket.h>

using mmt::flui::CRtpPacket;
using mmt::flui::CSmartRtpPacket;
using mmt::niti::CByteBuffer;
using mmt::niti::CSmartPtr;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void depack(mmt::ace::CAceRtpDepacker& depacker, const CSmartRtpPacket& packet, const CByteBuffer& datagram)
{
    mmt::ace::CRtpPacketDataUnit unit;
    unit.createDataUnit();
    unit.setRtpPacket(packet);
    const bool pushed = depacker.pushPacket(unit);
    mmt::ace::CEncodedDataUnit out;
    check(depacker.popDataUnit(out) == pushed);
    if (!pushed)
        return;
    check(out.get() == unit.get());
    const CByteBuffer& payload = packet->payload();
    const uint32_t ascSize = payload[1];
    CByteBuffer& au = out.accessUnitBuffer();
    check(payload.size() == ascSize + 4 + au.size());
    check(au.size() == 0 || (au.constData() >= datagram.constData() &&
                             au.constData() + au.size() <= datagram.constData() + datagram.size()));
    check(out.rtpClockRate() > 0 && out.rtpDuration() > 0);
    check(out.rtpSeqNo() == packet->sequenceNumber() && out.rtpTimeStamp() == packet->timestamp());
    check(out.mediaConfig() && out.mediaConfig()->contains(mmt::ace::s_mpeg4AudioSpecificConfig));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    CSmartPtr<CByteBuffer> datagram(new CByteBuffer);
    if (size > 0)
        datagram->append(data, uint32_t(size));

    CSmartRtpPacket packet(new CRtpPacket);
    if (!packet->parse(datagram))
        return 0;
    check(packet->version() == 2);
    check(packet->payload().size() <= size);

    // Round trip: header fields and payload survive (extension and padding are not rewritten).
    CSmartPtr<CByteBuffer> again(new CByteBuffer);
    packet->serialize(*again);
    CRtpPacket reparsed;
    check(reparsed.parse(again));
    check(reparsed.marker() == packet->marker() && reparsed.payloadType() == packet->payloadType() &&
          reparsed.sequenceNumber() == packet->sequenceNumber() && reparsed.timestamp() == packet->timestamp() &&
          reparsed.ssrc() == packet->ssrc());
    check(reparsed.payload().size() == packet->payload().size());
    check(packet->payload().size() == 0 ||
          std::memcmp(reparsed.payload().constData(), packet->payload().constData(), packet->payload().size()) == 0);

    // Twice through one depacker: the second time takes the unchanged-configuration path.
    mmt::ace::CAceRtpDepacker depacker;
    depack(depacker, packet, *datagram);
    depack(depacker, packet, *datagram);
    return 0;
}
