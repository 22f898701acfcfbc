// Cost per voice packet of the RTP path: the packer (push + pop of one encoded unit), RTP
// serialisation, RTP parsing of a received datagram, the depacker (push + pop), and all of them
// in a row as a packet travels from the encoder's output to the jitter buffer's input.
// Access units of 186 bytes: 64 kbit/s at 512 samples per frame and 44.1 kHz.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/sharedptr.h>

#include <ace/ace_dataunit.h>
#include <ace/ace_keys.h>
#include <flui/rtppacket.h>

#include "ace_rtpdepacker.h"
#include "ace_rtppacker.h"

using namespace mmt::ace;
using mmt::flui::CRtpPacket;
using mmt::flui::CSmartRtpPacket;
using mmt::niti::CByteBuffer;
using mmt::niti::CSmartPtr;

namespace {

constexpr uint32_t kAccessUnitBytes = 186;
constexpr uint32_t kFrame = 512;

CEncodedDataUnit encodedUnit(uint32_t timeStamp)
{
    static const uint8_t asc[] = {0xF8, 0xE8, 0x20, 0x00};
    CSharedDataMap media(new CDataMap);
    CByteBuffer ascBuffer;
    ascBuffer.append(asc, sizeof asc);
    media->set(s_mpeg4AudioSpecificConfig, ascBuffer);
    CEncodedDataUnit unit;
    unit.createDataUnit();
    unit.setMediaConfig(media);
    unit.setAccessUnitBuffer(CByteBuffer(std::string(kAccessUnitBytes, 'a')));
    unit.setRtpTimeStamp(timeStamp);
    unit.setRtpDuration(kFrame);
    return unit;
}

CSmartRtpPacket packedPacket()
{
    CAceRtpPacker packer;
    (void)packer.pushEncoded(encodedUnit(0)); // measured here, checked by the tests
    CRtpPacketDataUnit out;
    (void)packer.popPacket(out); // measured here, checked by the tests
    CSmartRtpPacket packet;
    out.rtpPacket(packet);
    return packet;
}

CSmartPtr<CByteBuffer> datagramOf(const CRtpPacket& packet)
{
    CSmartPtr<CByteBuffer> datagram(new CByteBuffer);
    packet.serialize(*datagram);
    return datagram;
}

void BM_PackerPushPop(benchmark::State& state)
{
    CAceRtpPacker packer;
    CEncodedDataUnit unit = encodedUnit(0);
    uint32_t ts = 0;
    for (auto _ : state) {
        unit.setRtpTimeStamp(ts += kFrame);
        (void)packer.pushEncoded(unit); // measured here, checked by the tests
        CRtpPacketDataUnit out;
        benchmark::DoNotOptimize(packer.popPacket(out));
    }
}
BENCHMARK(BM_PackerPushPop);

void BM_RtpSerialize(benchmark::State& state)
{
    CSmartRtpPacket packet = packedPacket();
    CByteBuffer out;
    uint16_t seq = 0;
    for (auto _ : state) {
        packet->setSequenceNumber(++seq);
        packet->serialize(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RtpSerialize);

void BM_RtpParse(benchmark::State& state)
{
    const CSmartPtr<CByteBuffer> datagram = datagramOf(*packedPacket());
    for (auto _ : state) {
        CSmartRtpPacket packet(new CRtpPacket);
        benchmark::DoNotOptimize(packet->parse(datagram));
    }
}
BENCHMARK(BM_RtpParse);

void BM_DepackerPushPop(benchmark::State& state)
{
    CAceRtpDepacker depacker;
    const CSmartPtr<CByteBuffer> datagram = datagramOf(*packedPacket());
    CSmartRtpPacket packet(new CRtpPacket);
    (void)packet->parse(datagram); // measured here, checked by the tests
    for (auto _ : state) {
        CRtpPacketDataUnit unit;
        unit.createDataUnit();
        unit.setRtpPacket(packet);
        (void)depacker.pushPacket(unit); // measured here, checked by the tests
        CEncodedDataUnit out;
        benchmark::DoNotOptimize(depacker.popDataUnit(out));
    }
}
BENCHMARK(BM_DepackerPushPop);

// Encoder output to jitter buffer input: pack, serialise, copy as the receiver does, parse,
// depack. A fresh encoded unit per packet, as the encoder makes one.
void BM_PackSerializeParseDepack(benchmark::State& state)
{
    CAceRtpPacker packer;
    CAceRtpDepacker depacker;
    CEncodedDataUnit prototype = encodedUnit(0);
    const CSharedDataMap media = prototype.mediaConfig();
    CByteBuffer wire;
    uint32_t ts = 0;
    for (auto _ : state) {
        CEncodedDataUnit unit;
        unit.createDataUnit();
        unit.setMediaConfig(media);
        unit.setAccessUnitBuffer(prototype.accessUnitBuffer());
        unit.setRtpTimeStamp(ts += kFrame);
        (void)packer.pushEncoded(unit); // measured here, checked by the tests
        CRtpPacketDataUnit sent;
        (void)packer.popPacket(sent); // measured here, checked by the tests
        sent.rtpPacket()->serialize(wire);

        CSmartPtr<CByteBuffer> datagram(new CByteBuffer(wire));
        CSmartRtpPacket received(new CRtpPacket);
        (void)received->parse(datagram); // measured here, checked by the tests
        CRtpPacketDataUnit arrived;
        arrived.createDataUnit();
        arrived.setRtpPacket(received);
        (void)depacker.pushPacket(arrived); // measured here, checked by the tests
        CEncodedDataUnit out;
        benchmark::DoNotOptimize(depacker.popDataUnit(out));
    }
}
BENCHMARK(BM_PackSerializeParseDepack);

} // namespace

BENCHMARK_MAIN();
