// Drives a running receiver core with datagrams a peer could send: real voice packets changed
// byte by byte (sequence numbers, time stamps, SSRC, payload type, the payload's configuration and
// lengths), cut short, or raw bytes, interleaved with pulls, time steps and resets. Every pull
// must hand out exactly the block asked for.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/timevalue.h>

#include <hfxtest/voicecores.h>

using namespace mmt::ace;
using mmt::niti::CByteBuffer;
using mmt::niti::CTime;

namespace {

struct SReader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint32_t take(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v <<= 8;
            if (n) {
                v |= *p++;
                --n;
            }
        }
        return v;
    }
};

const std::vector<CByteBuffer>& realPackets()
{
    static const std::vector<CByteBuffer> packets = hfx::test::encodedTone(16);
    return packets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& packets = realPackets();
    CAceReceiverCore core;
    core.setInboundStreamId(CStreamId::createInbound("peer", "d", "c"));
    core.setCodecFactory(hfx::test::voiceCodecFactory());
    if (!core.start(2, 44100, 16))
        abort();

    SReader in {data, size};
    uint64_t nowUs = 1000000000ull;
    for (int step = 0; step < 400 && !in.empty(); ++step) {
        const uint32_t op = in.take(1) % 6;
        CByteBuffer datagram;
        if (op <= 2 && !packets.empty()) { // a real packet, changed
            datagram = packets[in.take(1) % packets.size()];
            const uint32_t edits = in.take(1) % 8;
            for (uint32_t e = 0; e < edits && datagram.size(); ++e) {
                const uint32_t at = in.take(2) % datagram.size();
                datagram[at] = uint8_t(in.take(1));
            }
            if (op == 2)
                datagram.resize(in.take(2) % (datagram.size() + 1));
        } else if (op == 3) { // raw bytes
            const uint32_t length = in.take(2) % 3001;
            for (uint32_t i = 0; i < length && !in.empty(); ++i)
                datagram.appendByte(uint8_t(in.take(1)));
        }
        if (op <= 3) {
            CByteBufferDataUnit unit;
            unit.setByteBuffer(datagram);
            (void)core.pushPacket(CTime::fromMicroseconds(nowUs), unit); // any answer will do: the target looks for crashes
        } else if (op == 4) {
            nowUs += in.take(2) * 10ull;
            mmt::niti::CAudioBuffer out;
            const uint32_t frames = 1 + in.take(1) % 1024;
            if (!core.popAudioDataUnit(CTime::fromMicroseconds(nowUs), frames, out) || out.nofSamples() != frames
                || out.channels() != 2)
                abort();
        } else {
            (void)core.reset(); // any answer will do: the target looks for crashes
        }
    }
    CAceReceiverCore::SInfo info;
    core.info(info);
    return 0;
}
