#pragma once
// CSimpleJitterMeasureFifo: jitter of a stream of (arrival time, media time) pairs, taken as the
// spread (largest minus smallest) of the relative delays over the last entries. No lock: the
// owner serialises the calls.
#include <cstdint>
#include <fstream>

#include <ace/ace_slidingwindow.h>

#include <mmtniti/timevalue.h>

namespace mmt::ace {

class CSimpleJitterMeasureFifo {
public:
    CSimpleJitterMeasureFifo() = default;
    CSimpleJitterMeasureFifo(const CSimpleJitterMeasureFifo&) = delete;
    CSimpleJitterMeasureFifo& operator=(const CSimpleJitterMeasureFifo&) = delete;

    // Most delays kept (0: no limit); drops the oldest beyond it.
    bool setWindowSize(uint32_t n);
    void pushPacket(const mmt::niti::CTime& arrival, const mmt::niti::CRationalTime& media);
    // Largest minus smallest held delay in microseconds; false with fewer than two delays.
    bool jitter(int32_t& out) const;

    size_t size() const { return m_delays.size(); }
    // When open, each measured push writes "arrival;media;delay;" in seconds.
    std::ofstream& dumpFile() { return m_dumpFile; }

private:
    CSlidingWindow<int32_t> m_delays;
    int64_t m_lastArrivalUs = 0;
    mmt::niti::CRationalTime m_lastMediaTime {0, 0};
    int64_t m_lastDelayUs = 0;
    std::ofstream m_dumpFile;
};

} // namespace mmt::ace
