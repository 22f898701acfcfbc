// Drives the jitter buffer with pushes, pops, resets and configurations read from the input:
// every number a peer could choose (sequence numbers, timestamps, clock rates, durations, sizes)
// and arrival and request times. Checks that the buffer stays within its limits and hands out
// units in serial order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_datamap.h>
#include <ace/ace_dataunit.h>
#include <ace/ace_keys.h>
#include <ace/ace_types.h>

#include "ace_playoutdelaybasedjb.h"

using namespace mmt::ace;
using mmt::niti::CRationalTime;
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

class CCountingObserver : public IJitterBuffer::IObserver {
public:
    void onLateDataUnit(const CEncodedDataUnit&, const CTime&, bool) override { ++calls; }
    void onDroppedDataUnit(const CEncodedDataUnit&, const CTime&) override { ++calls; }
    void onPoppedDataUnit(const CEncodedDataUnit&, const CTime&) override { ++calls; }
    uint64_t calls = 0;
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SReader in{data, size};
    CPlayoutDelayBasedJB jb;
    CCountingObserver observer;
    if (in.take(1) & 1)
        jb.setObserver(&observer);
    uint32_t maxBytes = 5242880;
    uint64_t now = 1700000000ull * 1000000ull;
    int32_t lastPopped = -1;
    int ops = 0;
    while (!in.empty() && ops++ < 4096) {
        const uint32_t op = in.take(1);
        const uint32_t bytesBefore = jb.bufferedByteCount();
        const uint32_t droppedBefore = jb.droppedCount();
        const uint32_t resyncsBefore = jb.resyncCount();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: { // push
            CEncodedDataUnit u;
            u.createDataUnit();
            u.setRtpSeqNo(in.take(2));
            u.setRtpTimeStamp(in.take(4));
            const uint32_t rateChoice = in.take(1);
            const uint32_t rates[] = {48000, 44100, 8000, 0, 1, 1000000, 1000001, 0xFFFFFFFFu};
            u.setRtpClockRate(rateChoice < 8 ? rates[rateChoice] : in.take(4));
            u.setRtpDuration(in.take(2));
            if (op & 0x80)
                u.setAccessUnitBuffer(mmt::niti::CByteBuffer(std::string(in.take(2) % 4000, 'x')));
            now += in.take(2) * 10;
            (void)jb.pushDataUnit(u, CTime::fromMicroseconds(now - (op & 0x40 ? in.take(2) * 10 : 0))); // any answer will do: the target looks for crashes
            break;
        }
        case 3:
        case 4:
        case 5: { // pop
            now += in.take(2) * 10;
            CEncodedDataUnit out;
            uint32_t scale = 0;
            check(jb.popDataUnit(CTime::fromMicroseconds(now), CRationalTime(), CRationalTime(), out, &scale));
            check(scale == 100);
            if (!out.isEmpty()) {
                const int32_t s = int32_t(out.rtpSeqNo() & 0xFFFF);
                if (lastPopped >= 0 && jb.droppedCount() == droppedBefore && jb.resyncCount() == resyncsBefore)
                    check(CPlayoutDelayBasedJB::seqNoBefore(uint32_t(lastPopped), uint32_t(s)));
                lastPopped = s;
            }
            break;
        }
        case 6: // reset
            jb.reset();
            lastPopped = -1;
            break;
        case 7: { // configure
            CDataMap map;
            map.set(s_audioContentType, CAny(CAudioContentType(int32_t(in.take(1) % 6))));
            const CId* keys[] = {&s_jbTargetDelayMin, &s_jbTargetDelayMax, &s_jbMaxTimeToBuffer,
                                 &s_jbMaxBytesToBuffer, &s_jbPreBufferTime, &s_jbJitterWindowSize,
                                 &s_jbAcceptedLateLossRate, &s_jbDropGapMin, &s_jbStretchRateMaxY};
            const uint32_t which = in.take(1);
            for (unsigned k = 0; k < 9; ++k)
                if (which & (1u << (k % 8)))
                    map.set(*keys[k], CAny(in.take(2)));
            if (jb.setConfig(map)) {
                uint32_t v = 0;
                map.value(s_jbMaxBytesToBuffer, v);
                maxBytes = v;
            }
            break;
        }
        }
        // Drops move the playout position on (possibly past half the sequence space): order is
        // checked between units handed out with no drop in between.
        // A resynchronisation starts playout over on the new numbers.
        if (jb.droppedCount() != droppedBefore || jb.resyncCount() != resyncsBefore)
            lastPopped = -1;
        check(jb.bufferedUnitCount() <= 32768);
        // A push never takes the buffer above its byte limit (a lowered limit applies from the
        // next stored unit on).
        if (maxBytes != 0 && op % 8 < 3)
            check(jb.bufferedByteCount() <= std::max(maxBytes, bytesBefore));
        jb.bufferedTime();
        CRationalTime r;
        jb.allowedBufferedTime(r);
        jb.networkJitter(r);
        jb.playoutJitter(r);
    }
    return 0;
}
