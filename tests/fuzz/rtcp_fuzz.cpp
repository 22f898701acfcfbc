// Feeds arbitrary bytes as a received datagram to the RTCP compound parser and to every packet
// class. What unpacks and packs again must unpack again to packets of the same types.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <mmtniti/bytebuffer.h>

#include <flui/rtcppacket.h>

using namespace mmt::flui;
using mmt::niti::CByteBuffer;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::vector<CRtcpPacket::EPacketType> types(const CRtcpCompoundPacket& compound)
{
    std::vector<CRtcpPacket::EPacketType> out;
    for (const CSmartRtcpPacket& p : compound.packetList())
        out.push_back(p->packetType());
    return out;
}

template <typename T>
void parseAs(const CByteBuffer& bytes)
{
    T packet;
    if (!packet.parse(bytes))
        return;
    CByteBuffer out;
    if (packet.serialize(out)) {
        T again;
        check(again.parse(out));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    CByteBuffer bytes;
    if (size > 0)
        bytes.append(data, uint32_t(size));

    CRtcpCompoundPacket compound;
    const bool ok = compound.unpack(bytes);
    check(ok == !compound.packetList().empty());
    if (ok) {
        CByteBuffer packed;
        if (compound.pack(packed)) {
            CRtcpCompoundPacket again;
            check(again.unpack(packed) || packed.size() < 8);
            if (packed.size() >= 8)
                check(types(again) == types(compound));
        }
    }

    parseAs<CRtcpPacketSR>(bytes);
    parseAs<CRtcpPacketRR>(bytes);
    parseAs<CRtcpPacketSDES>(bytes);
    parseAs<CRtcpPacketBYE>(bytes);
    parseAs<CRtcpPacketAPP>(bytes);

    CRtcpReportBlock block;
    if (size > 0)
        (void)block.parse(data, uint32_t(size)); // any answer will do: the target looks for crashes
    return 0;
}
