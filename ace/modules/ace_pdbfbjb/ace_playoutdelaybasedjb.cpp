#include "ace_playoutdelaybasedjb.h"

#include <algorithm>
#include <limits>
#include <set>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/log.h>

#include <ace/ace_datamap.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_monitorrthelper.h>
#include <ace/ace_types.h>

#include "ace_jittermeasurefifo.h"

using mmt::niti::CByteBuffer;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace mmt::ace {

namespace {

constexpr const char* kTag = "jitterbuffer";
constexpr uint32_t kMaxDistance = 10000;
constexpr uint32_t kPlayoutJitterWindow = 200;
constexpr uint32_t kMinMeasured = 10; // entries a jitter FIFO needs before its jitter counts
// Upper bound of the network jitter window in entries, whatever the framing.
constexpr uint64_t kMaxNetworkJitterWindow = 65536;
// Units refused in a row, each a little after the one before, that make the buffer start over
// with the new sequence numbers.
constexpr uint32_t kResyncRun = 8;

int16_t seqDiff(uint16_t a, uint16_t b)
{
    return int16_t(uint16_t(a - b));
}

bool seqAfter(uint16_t a, uint16_t b)
{
    return seqDiff(a, b) > 0;
}

int64_t saturate(__int128 v)
{
    if (v > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

int64_t wrapAdd(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) + uint64_t(b));
}

int64_t wrapSub(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) - uint64_t(b));
}

// count * 1000 / scale, truncated; 0 for a scale of 0.
int64_t toMs(const CRationalTime& t)
{
    if (t.scale() == 0)
        return 0;
    return saturate(__int128(t.value()) * 1000 / t.scale());
}

int32_t toMs32(const CRationalTime& t)
{
    return int32_t(std::clamp<int64_t>(toMs(t), std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max()));
}

double msFloat(const CRationalTime& t)
{
    return t.scale() == 0 ? 0.0 : double(t.toFloat()) * 1000.0;
}

struct SEntry {
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t clockRate = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    CEncodedDataUnit unit;

    CRationalTime ts() const { return CRationalTime(timestamp, clockRate); }
    CRationalTime dur() const { return CRationalTime(duration, clockRate); }
};

struct SUnitLine {
    const CTime& time;
    const SEntry& entry;
};

std::ostream& operator<<(std::ostream& os, const SUnitLine& line)
{
    return os << line.time << ":" << " seq: " << line.entry.seq << " ts: " << line.entry.ts()
              << " d: " << line.entry.duration;
}

uint32_t readU32(const CDataUnit& unit, const CId& key)
{
    uint32_t v = 0;
    unit.value(key, v);
    return v;
}

} // namespace

bool CPlayoutDelayBasedJB::seqNoBefore(uint32_t a, uint32_t b)
{
    return uint16_t(a - b) >= 32769;
}

class CPlayoutDelayBasedJB::CPrivate {
public:
    struct SCompareSeqNo {
        bool operator()(const SEntry& a, const SEntry& b) const { return seqNoBefore(a.seq, b.seq); }
    };
    using CBuffer = std::set<SEntry, SCompareSeqNo>;

    CPrivate(CMonitorPoint& pushPoint, CMonitorPoint& popPoint) : m_pushPoint(pushPoint), m_popPoint(popPoint) {}

    bool setConfig(CDataMap& config);
    bool push(SEntry entry, const CTime& arrival);
    void pop(const CTime& now, CEncodedDataUnit& unit);
    void reset();

    // Measures.
    CRationalTime frame() const { return CRationalTime(m_frameDuration, m_clockRate); }
    int64_t frameMicroseconds() const
    {
        return m_clockRate == 0 ? 0 : int64_t(uint64_t(m_frameDuration) * 1000000u / m_clockRate);
    }
    CRationalTime span() const;
    bool allowedDelay(CRationalTime& out) const;
    // A unit's timestamp in us, carried across 32-bit wraps like the network FIFO's transits.
    int64_t timestampMicroseconds(const CRationalTime& ts) const;
    bool unitDelay(const CTime& now, const CRationalTime& ts, CRationalTime& out) const;
    void updatePlayoutDelay(const CTime& now, const CRationalTime& ts);
    bool bufferedSpan(CRationalTime& out) const;
    bool contiguousSpan(CRationalTime& out) const;
    int32_t aheadIndex() const;
    CRationalTime correction(int32_t k) const;
    bool bufferedAhead(CRationalTime& out) const;
    bool gapAhead(bool& early, CRationalTime& out) const;
    CTime bufferedTime() const;
    bool fifoJitter(const CJitterMeasureFifo& fifo, CRationalTime& out) const;

    // Push side.
    void applyFraming(uint32_t duration, uint32_t clockRate);
    bool fitsOrder(uint16_t seq) const;
    // Counts a unit refused for its number; true when the run calls for a new start.
    bool noteRefused(uint16_t seq);
    void resynchronise(const CTime& arrival, CMonitorRTHelper& helper, uint16_t seq);
    void pushToBuffer(const CTime& arrival, SEntry&& entry, CMonitorRTHelper& helper);

    // Pop side.
    void adaptPlayout(const CTime& now, CEncodedDataUnit& unit, CMonitorRTHelper& helper);
    void adaptFirstPlayout(const CTime& now, bool& noOutput, CMonitorRTHelper& helper);
    uint32_t dropAllOfGap(const CTime& now, CMonitorRTHelper& helper);
    void dropFromBuffer(const CTime& now, CMonitorRTHelper& helper);
    void skipMissingPlaces(const CTime& now, CMonitorRTHelper& helper, uint32_t places);
    uint32_t dropWhileAheadExceeds(const CTime& now, CMonitorRTHelper& helper, const CRationalTime& limit);
    void takeNextUnit(const CTime& now, CEncodedDataUnit& unit);
    void settlePending(int16_t skipped);
    void shrinkByFrames(uint32_t frames);

    CMonitorPoint& m_pushPoint;
    CMonitorPoint& m_popPoint;

    CDataMap m_config;
    uint32_t m_pushed = 0;
    uint32_t m_duplicates = 0;
    uint32_t m_reordered = 0;
    uint32_t m_lateLoss = 0;
    uint32_t m_played = 0;
    uint32_t m_emptyPops = 0;
    uint32_t m_pendingEmpty = 0;
    uint32_t m_concealed = 0;
    uint32_t m_inserted = 0;
    uint32_t m_dropped = 0;
    uint32_t m_discarded = 0;
    CAudioContentType m_contentType;
    uint32_t m_dropGapMin = 0;
    uint32_t m_dropRateMin = 0;
    uint32_t m_dropGapMax = 0;
    uint32_t m_dropRateMax = 0;
    uint32_t m_stretchRateMinX = 0;
    uint32_t m_stretchRateMinY = 0;
    uint32_t m_stretchRateMaxX = 0;
    uint32_t m_stretchRateMaxY = 0;
    uint32_t m_targetDelayMin = 0;
    uint32_t m_targetDelayMax = 0;
    uint32_t m_maxTimeToBuffer = 0;
    uint32_t m_maxBytesToBuffer = 0;
    CTime m_preBufferTime;
    uint32_t m_jitterWindowSize = 0;
    uint32_t m_acceptedLateLossRate = 0;
    bool m_lowDelay = false;
    bool m_firstReceived = false;
    CTime m_lastArrivalTime;
    uint16_t m_lastArrivalSeqNo = 0;
    uint16_t m_highestSeqNo = 0;
    bool m_playoutStarted = false;
    uint16_t m_lastPlayedSeqNo = 0;
    CRationalTime m_playoutDelay{0, 1000};
    int64_t m_playoutTransit = 0;
    CTime m_targetPlayoutTime;
    uint16_t m_expectedSeqNo = 0;
    uint32_t m_distance = 0;
    bool m_droppedEarly = false;
    CTime m_prebufferUntil;
    CJitterMeasureFifo m_networkJitterFifo;
    CJitterMeasureFifo m_playoutJitterFifo;
    CRationalTime m_playoutClock{0, 0};
    CBuffer m_buffer;
    uint64_t m_bufferedBytes = 0;
    uint32_t m_frameDuration = 0;
    uint32_t m_clockRate = 0;
    uint32_t m_refusedRun = 0;
    uint16_t m_lastRefusedSeqNo = 0;
    IObserver* m_observer = nullptr;
};

// ---- configuration ----

namespace {

struct SPreset {
    uint32_t targetDelayMin, targetDelayMax, maxTimeToBuffer, dropGapMin, dropRateMin, dropGapMax, dropRateMax,
        stretchRateMinX, stretchRateMinY, stretchRateMaxX, stretchRateMaxY, maxBytesToBuffer, preBufferTime,
        jitterWindowSize, acceptedLateLossRate;
};

constexpr SPreset kMusicPreset{0, 0, 5000, 50, 5, 300, 50, 50, 5, 300, 50, 5242880, 0, 30000, 0};
constexpr SPreset kLowDelayMusicPreset{0, 0, 5000, 0, 5, 300, 120, 50, 0, 300, 0, 5242880, 40, 15000, 5};
constexpr SPreset kLowDelaySpeechPreset{0, 220, 3000, 0, 5, 300, 120, 50, 0, 300, 0, 5242880, 0, 10000, 5};

} // namespace

bool CPlayoutDelayBasedJB::CPrivate::setConfig(CDataMap& config)
{
    CAudioContentType contentType(CAudioContentType::LowDelaySpeech);
    config.value(s_audioContentType, contentType);
    if (contentType.value() == CAudioContentType::Unknown)
        contentType = CAudioContentType::Music;
    SPreset p{};
    switch (contentType.value()) {
    case CAudioContentType::Music:
    case CAudioContentType::Speech:
        p = kMusicPreset;
        break;
    case CAudioContentType::LowDelayMusic:
        p = kLowDelayMusicPreset;
        break;
    case CAudioContentType::LowDelaySpeech:
        p = kLowDelaySpeechPreset;
        break;
    default:
        return false;
    }

    struct SKey {
        const CId& key;
        uint32_t& value;
    };
    const SKey keys[] = {
        {s_jbTargetDelayMin, p.targetDelayMin},     {s_jbTargetDelayMax, p.targetDelayMax},
        {s_jbMaxTimeToBuffer, p.maxTimeToBuffer},   {s_jbDropGapMin, p.dropGapMin},
        {s_jbDropRateMin, p.dropRateMin},           {s_jbDropGapMax, p.dropGapMax},
        {s_jbDropRateMax, p.dropRateMax},           {s_jbStretchRateMinX, p.stretchRateMinX},
        {s_jbStretchRateMinY, p.stretchRateMinY},   {s_jbStretchRateMaxX, p.stretchRateMaxX},
        {s_jbStretchRateMaxY, p.stretchRateMaxY},   {s_jbMaxBytesToBuffer, p.maxBytesToBuffer},
        {s_jbPreBufferTime, p.preBufferTime},       {s_jbJitterWindowSize, p.jitterWindowSize},
        {s_jbAcceptedLateLossRate, p.acceptedLateLossRate},
    };
    for (const SKey& k : keys)
        config.value(k.key, k.value);

    const char* refusal = nullptr;
    if (p.dropGapMin >= p.dropGapMax)
        refusal = "dropGapMin must be smaller than dropGapMax";
    else if (p.dropRateMin > p.dropRateMax)
        refusal = "dropRateMin must be smaller than or equal to dropRateMax";
    else if (p.stretchRateMinX >= p.stretchRateMaxX)
        refusal = "stretchRateMinX must be smaller than stretchRateMaxX";
    else if (p.stretchRateMinY > p.stretchRateMaxY)
        refusal = "stretchRateMinY must be smaller than or equal to stretchRateMaxY";
    else if (p.targetDelayMax != 0 && p.targetDelayMax < p.targetDelayMin)
        refusal = "s_jbTargetDelayMin must be smaller than targetDelayMax";
    else if (p.targetDelayMax != 0 && p.maxTimeToBuffer != 0 && p.targetDelayMax >= p.maxTimeToBuffer)
        refusal = "s_jbTargetDelayMax must be smaller than s_jbMaxTimeToBuffer";
    if (refusal) {
        MMT_DLOG_AT(kTag, 1, "setConfig") << refusal;
        return false;
    }

    m_contentType = contentType;
    m_dropGapMin = p.dropGapMin;
    m_dropRateMin = p.dropRateMin;
    m_dropGapMax = p.dropGapMax;
    m_dropRateMax = p.dropRateMax;
    m_stretchRateMinX = p.stretchRateMinX;
    m_stretchRateMinY = p.stretchRateMinY;
    m_stretchRateMaxX = p.stretchRateMaxX;
    m_stretchRateMaxY = p.stretchRateMaxY;
    m_targetDelayMin = p.targetDelayMin;
    m_targetDelayMax = p.targetDelayMax;
    m_maxTimeToBuffer = p.maxTimeToBuffer;
    m_maxBytesToBuffer = p.maxBytesToBuffer;
    m_preBufferTime = CTime::fromMilliseconds(p.preBufferTime);
    m_jitterWindowSize = p.jitterWindowSize;
    m_acceptedLateLossRate = p.acceptedLateLossRate;
    m_lowDelay = contentType.value() == CAudioContentType::LowDelayMusic ||
                 contentType.value() == CAudioContentType::LowDelaySpeech;
    m_playoutJitterFifo.setWindowSize(kPlayoutJitterWindow, 1000);

    config.set(s_audioContentType, CAny(contentType));
    for (const SKey& k : keys)
        config.set(k.key, CAny(k.value));
    m_config = config;
    return true;
}

// ---- measures ----

CRationalTime CPlayoutDelayBasedJB::CPrivate::span() const
{
    const SEntry& first = *m_buffer.begin();
    if (m_buffer.size() == 1)
        return first.dur();
    const SEntry& last = *m_buffer.rbegin();
    CRationalTime t = last.ts();
    if (t < first.ts())
        t += CRationalTime(int64_t(1) << 32, last.clockRate);
    return t + last.dur() - first.ts();
}

bool CPlayoutDelayBasedJB::CPrivate::allowedDelay(CRationalTime& out) const
{
    uint32_t network = 0;
    uint32_t playout = 0;
    if (m_networkJitterFifo.count() < kMinMeasured || m_playoutJitterFifo.count() < kMinMeasured ||
        !m_networkJitterFifo.jitter(network) || !m_playoutJitterFifo.jitter(playout))
        return false;
    out = CRationalTime(int64_t(network) + int64_t(playout), 100000);
    if (m_targetDelayMin != 0 && out < CRationalTime(m_targetDelayMin, 1000))
        out = CRationalTime(m_targetDelayMin, 1000);
    if (m_targetDelayMax != 0 && out > CRationalTime(m_targetDelayMax, 1000))
        out = CRationalTime(m_targetDelayMax, 1000);
    return true;
}

int64_t CPlayoutDelayBasedJB::CPrivate::timestampMicroseconds(const CRationalTime& ts) const
{
    const CRationalTime unwrapped = m_networkJitterFifo.unwrapTimestamp(ts);
    return roundToMicroseconds(unwrapped.value(), unwrapped.scale());
}

bool CPlayoutDelayBasedJB::CPrivate::unitDelay(const CTime& now, const CRationalTime& ts, CRationalTime& out) const
{
    int64_t m = 0;
    if (!m_networkJitterFifo.minTransit(m))
        return false;
    out = CRationalTime(wrapSub(wrapSub(int64_t(now.toMicroseconds()), timestampMicroseconds(ts)), m), 1000000);
    return true;
}

void CPlayoutDelayBasedJB::CPrivate::updatePlayoutDelay(const CTime& now, const CRationalTime& ts)
{
    int64_t m = 0;
    if (!m_networkJitterFifo.minTransit(m))
        return;
    const int64_t tsUs = timestampMicroseconds(ts);
    m_playoutTransit = wrapSub(int64_t(now.toMicroseconds()), tsUs);
    m_playoutDelay = CRationalTime(wrapSub(m_playoutTransit, m), 1000000);
    CRationalTime a;
    if (allowedDelay(a)) {
        const int64_t due = saturate(__int128(tsUs) + m + roundToMicroseconds(a.value(), a.scale()));
        m_targetPlayoutTime.setFromMicroseconds(uint64_t(std::max<int64_t>(due, 0)));
    }
}

bool CPlayoutDelayBasedJB::CPrivate::bufferedSpan(CRationalTime& out) const
{
    if (m_buffer.empty()) {
        out.setValue(0);
        return false;
    }
    out = span();
    return true;
}

int32_t CPlayoutDelayBasedJB::CPrivate::aheadIndex() const
{
    return m_playoutStarted ? seqDiff(m_buffer.begin()->seq, m_expectedSeqNo) : 0;
}

CRationalTime CPlayoutDelayBasedJB::CPrivate::correction(int32_t k) const
{
    const SEntry& first = *m_buffer.begin();
    if (k <= 0)
        return CRationalTime(-2 * int64_t(first.duration), first.clockRate);
    if (k == 1)
        return CRationalTime(-int64_t(first.duration), first.clockRate);
    if (k == 2 || m_clockRate == 0)
        return CRationalTime(0, first.clockRate);
    return CRationalTime(int64_t(k - 2) * m_frameDuration, m_clockRate);
}

bool CPlayoutDelayBasedJB::CPrivate::contiguousSpan(CRationalTime& out) const
{
    if (m_buffer.empty() || m_pendingEmpty != 0)
        return false;
    if (m_playoutStarted && seqAfter(m_buffer.begin()->seq, m_expectedSeqNo)) {
        out.setValue(0);
        return false;
    }
    out = span();
    return true;
}

bool CPlayoutDelayBasedJB::CPrivate::bufferedAhead(CRationalTime& out) const
{
    if (m_buffer.empty()) {
        out.setValue(0);
        return false;
    }
    out = correction(aheadIndex()) + span();
    if (out.value() < 0) {
        out.setValue(0);
        return false;
    }
    return true;
}

bool CPlayoutDelayBasedJB::CPrivate::gapAhead(bool& early, CRationalTime& out) const
{
    early = false;
    if (m_buffer.empty()) {
        out.setValue(0);
        return false;
    }
    const int32_t k = aheadIndex();
    CRationalTime c;
    if (m_playoutStarted && k >= 1) {
        early = m_lowDelay || !m_droppedEarly;
        c = correction(k);
    } else {
        const SEntry& first = *m_buffer.begin();
        auto second = std::next(m_buffer.begin());
        if (second == m_buffer.end() || second->seq != uint16_t(first.seq + 1)) {
            out.setValue(0);
            return false;
        }
        c = CRationalTime(-2 * int64_t(first.duration), first.clockRate);
    }
    out = c + span();
    if (out.value() < 0) {
        out.setValue(0);
        return false;
    }
    return true;
}

CTime CPlayoutDelayBasedJB::CPrivate::bufferedTime() const
{
    if (m_buffer.empty())
        return CTime(0, 0);
    const CRationalTime s = span();
    if (s.scale() <= 0 || s.value() <= 0)
        return CTime(0, 0);
    const int64_t n = s.value();
    const int64_t r = s.scale();
    const int64_t seconds = n / r;
    const uint64_t micros = uint64_t(__int128(n % r) * 1000000 / r);
    return CTime(uint32_t(std::min<int64_t>(seconds, std::numeric_limits<uint32_t>::max())), uint32_t(micros));
}

bool CPlayoutDelayBasedJB::CPrivate::fifoJitter(const CJitterMeasureFifo& fifo, CRationalTime& out) const
{
    uint32_t j = 0;
    if (fifo.count() < kMinMeasured || !fifo.jitter(j))
        return false;
    out = CRationalTime(j, 100000);
    return true;
}

// ---- push side ----

void CPlayoutDelayBasedJB::CPrivate::applyFraming(uint32_t duration, uint32_t clockRate)
{
    if (duration == m_frameDuration && clockRate == m_clockRate)
        return;
    m_frameDuration = duration;
    m_clockRate = clockRate;
    MMT_DLOG_AT(kTag, 5, "applyFraming") << "apply new framing: " << CRationalTime(duration, clockRate);
    // The window is bounded whatever the framing and configuration: "no limit" (0) and larger
    // windows get the bound, and so does a refused window while the FIFO has no limit yet.
    uint64_t w = m_frameDuration == 0 ? 0 : (uint64_t(m_jitterWindowSize) * m_clockRate / 1000) / m_frameDuration;
    if (w == 0 || w > kMaxNetworkJitterWindow)
        w = kMaxNetworkJitterWindow;
    const uint32_t fraction = 1000 - m_acceptedLateLossRate;
    if (!m_networkJitterFifo.setWindowSize(uint32_t(w), fraction) && m_networkJitterFifo.windowSize() == 0)
        m_networkJitterFifo.setWindowSize(uint32_t(kMaxNetworkJitterWindow), m_networkJitterFifo.consideredFraction());
    if (m_lowDelay)
        m_networkJitterFifo.reset();
    m_playoutJitterFifo.reset();
    m_playoutClock = CRationalTime(0, m_clockRate);
}

// True when the sequence number can join the buffered ones without the buffer spanning more
// than half the sequence space (beyond that, serial order is no longer an order).
bool CPlayoutDelayBasedJB::CPrivate::fitsOrder(uint16_t seq) const
{
    if (m_buffer.empty())
        return true;
    const uint16_t first = m_buffer.begin()->seq;
    const uint16_t last = m_buffer.rbegin()->seq;
    if (seqNoBefore(seq, first))
        return uint16_t(last - seq) <= 32767;
    if (seqNoBefore(last, seq))
        return uint16_t(seq - first) <= 32767;
    return true;
}

bool CPlayoutDelayBasedJB::CPrivate::push(SEntry entry, const CTime& arrival)
{
    CMonitorRTHelper helper(m_pushPoint);
    ++m_pushed;
    const uint16_t s = entry.seq;
    const CRationalTime ts = entry.ts();

    // A unit refused for its sequence number moves no figure. A run of such units in sequence
    // means the sender's numbering jumped: the buffer then starts over with the new numbers
    // instead of refusing every unit until the old ones are caught up with.
    const bool fits = fitsOrder(s);
    const bool late = m_playoutStarted && seqDiff(s, m_lastPlayedSeqNo) <= 0;
    if (fits && !late) {
        m_refusedRun = 0;
    } else if (noteRefused(s)) {
        resynchronise(arrival, helper, s);
    } else if (!fits) {
        MMT_DLOG_AT(kTag, 2, "pushDataUnit") << SUnitLine{arrival, entry}
                                             << " is too far from the buffered data units, discarded";
        ++m_discarded;
        if (m_observer)
            m_observer->onDiscardedDataUnit(entry.unit, arrival);
        else
            helper.terminateDataUnit(entry.unit.dataUnit(), CMonitorRTHelper::kDiscarded);
        helper.setBufferTime(float(bufferedTime().toDouble()));
        helper.setReturnSuccess();
        return true;
    }

    if (!m_firstReceived) {
        m_firstReceived = true;
        m_lastArrivalTime = arrival;
        m_lastArrivalSeqNo = uint16_t(s - 1);
        m_highestSeqNo = s;
        applyFraming(entry.duration, entry.clockRate);
    }

    if (seqAfter(m_highestSeqNo, s))
        ++m_reordered;
    else
        m_highestSeqNo = s;

    if (m_playoutStarted && seqDiff(s, m_lastPlayedSeqNo) <= 0) {
        MMT_DLOG_AT(kTag, 4, "pushDataUnit") << SUnitLine{arrival, entry} << " is late loss";
        ++m_lateLoss;
        m_networkJitterFifo.pushPacket(arrival, ts);
        helper.processedDataUnit(entry.unit.dataUnit());
        if (m_observer)
            m_observer->onLateDataUnit(entry.unit, arrival, true);
        else
            helper.terminateDataUnit(entry.unit.dataUnit(), CMonitorRTHelper::kOutOfOrderLateLoss);
        helper.setBufferTime(float(bufferedTime().toDouble()));
        helper.setReturnSuccess();
        return true;
    }

    MMT_DLOG_AT(kTag, 5, "pushDataUnit") << SUnitLine{arrival, entry};

    if (arrival >= m_lastArrivalTime) {
        const CTime gap = arrival - m_lastArrivalTime;
        const int16_t n = seqDiff(s, m_lastArrivalSeqNo);
        uint32_t j = 0;
        if (n >= 1 && m_networkJitterFifo.count() >= kMinMeasured && m_networkJitterFifo.jitter(j) &&
            !m_preBufferTime.isZero() && m_clockRate != 0) {
            const uint32_t expected = uint32_t((uint64_t(n) * 1000 + 1000) * m_frameDuration / m_clockRate);
            const uint32_t allowed = expected + uint32_t((uint64_t(j) * 1500 + 99999) / 100000);
            if (gap.toMilliseconds() > allowed) {
                MMT_DLOG_AT(kTag, 4, "pushDataUnit")
                    << "sysTime=" << float(arrival.toDouble()) << " (re)started prebuffering - time since last packet "
                    << gap.toMilliseconds() << "ms, allowed: " << allowed << "ms";
                m_prebufferUntil = arrival + m_preBufferTime;
            }
        }
    } else {
        MMT_DLOG_AT(kTag, 1, "pushDataUnit")
            << "reordering at seqNr " << s << ": last data unit was received after this one!";
    }

    m_networkJitterFifo.pushPacket(arrival, ts);
    m_lastArrivalTime = arrival;
    m_lastArrivalSeqNo = s;
    helper.pushedDataUnit(entry.unit.dataUnit());
    pushToBuffer(arrival, std::move(entry), helper);
    helper.setBufferTime(float(bufferedTime().toDouble()));
    helper.setReturnSuccess();
    return true;
}

bool CPlayoutDelayBasedJB::CPrivate::noteRefused(uint16_t seq)
{
    const int16_t step = seqDiff(seq, m_lastRefusedSeqNo);
    m_refusedRun = (m_refusedRun != 0 && step >= 1 && step <= int16_t(kResyncRun)) ? m_refusedRun + 1 : 1;
    m_lastRefusedSeqNo = seq;
    return m_refusedRun >= kResyncRun;
}

void CPlayoutDelayBasedJB::CPrivate::resynchronise(const CTime& arrival, CMonitorRTHelper& helper, uint16_t seq)
{
    MMT_DLOG_AT(kTag, 2, "pushDataUnit") << "sequence numbers jumped to " << seq << ": dropped " << m_buffer.size()
                                         << " data units, playout starts over";
    while (!m_buffer.empty()) {
        SEntry f = std::move(m_buffer.extract(m_buffer.begin()).value());
        ++m_dropped;
        if (m_observer)
            m_observer->onDroppedDataUnit(f.unit, arrival);
        else
            helper.terminateDataUnit(f.unit.dataUnit(), CMonitorRTHelper::kDropped);
    }
    m_bufferedBytes = 0;
    settlePending(0);
    m_refusedRun = 0;
    m_firstReceived = false;
    m_playoutStarted = false;
    m_lastPlayedSeqNo = m_expectedSeqNo = 0;
    m_playoutDelay = CRationalTime(0, 1000);
    m_playoutTransit = 0;
    m_targetPlayoutTime = CTime();
    m_distance = 0;
    m_droppedEarly = false;
    m_prebufferUntil = CTime();
    // The old timestamps say nothing about the new stream's transit.
    m_networkJitterFifo.reset();
    m_playoutJitterFifo.reset();
    m_frameDuration = 0;
    m_clockRate = 0;
}

void CPlayoutDelayBasedJB::CPrivate::pushToBuffer(const CTime& arrival, SEntry&& entry, CMonitorRTHelper& helper)
{
    const uint32_t size = entry.size;
    if (!m_buffer.insert(std::move(entry)).second) {
        ++m_duplicates;
        return;
    }
    m_bufferedBytes += size;

    if (m_maxTimeToBuffer != 0) {
        const uint32_t drops = dropWhileAheadExceeds(arrival, helper, CRationalTime(m_maxTimeToBuffer, 1000));
        if (drops != 0) {
            MMT_DLOG_AT(kTag, 2, "pushToBuffer")
                << "more than " << m_maxTimeToBuffer << "ms in buffer, dropped " << drops << " data units";
            m_distance = 0;
            m_droppedEarly = false;
        }
    }
    if (m_maxBytesToBuffer != 0 && m_bufferedBytes > m_maxBytesToBuffer) {
        uint32_t drops = 0;
        while (m_bufferedBytes > m_maxBytesToBuffer && !m_buffer.empty()) {
            // Missing places free no bytes: all of them in front of the first unit go at once.
            const int32_t k = aheadIndex();
            if (k >= 1) {
                skipMissingPlaces(arrival, helper, uint32_t(k));
                drops += uint32_t(k);
            } else {
                dropFromBuffer(arrival, helper);
                ++drops;
            }
        }
        MMT_DLOG_AT(kTag, 2, "pushToBuffer")
            << "more than " << m_maxBytesToBuffer << " bytes in buffer, dropped " << drops << " data units";
        m_distance = 0;
        m_droppedEarly = false;
    }
}

// ---- pop side ----

void CPlayoutDelayBasedJB::CPrivate::pop(const CTime& now, CEncodedDataUnit& unit)
{
    CMonitorRTHelper helper(m_popPoint);
    if (m_playoutClock.scale() != 0) {
        m_playoutClock.addCount(m_frameDuration);
        m_playoutJitterFifo.pushPacket(now, m_playoutClock);
    }
    adaptPlayout(now, unit, helper);
    if (!unit.isEmpty())
        helper.poppedDataUnit(unit.dataUnit());
    helper.setReturnSuccess();
    helper.setBufferTime(float(bufferedTime().toDouble()));
}

void CPlayoutDelayBasedJB::CPrivate::adaptPlayout(const CTime& now, CEncodedDataUnit& unit, CMonitorRTHelper& helper)
{
    bool noOutput = false;
    if (!m_playoutStarted) {
        adaptFirstPlayout(now, noOutput, helper);
    } else if (!m_prebufferUntil.isZero() && m_prebufferUntil > now) {
        MMT_DLOG_AT(kTag, 4, "adaptPlayout")
            << "sysTime=" << float(now.toDouble()) << " playout adaptation prebuffered data unit after burst";
        noOutput = true;
    } else if (!m_prebufferUntil.isZero()) {
        m_prebufferUntil = CTime();
        dropAllOfGap(now, helper);
    } else {
        CRationalTime a;
        int64_t m = 0;
        if (m_clockRate != 0 && allowedDelay(a) && m_networkJitterFifo.minTransit(m)) {
            const CRationalTime delay(wrapSub(m_playoutTransit, m), 1000000);
            const CRationalTime pending = delay + CRationalTime(int64_t(m_frameDuration) * m_pendingEmpty, m_clockRate);
            const CRationalTime excess = delay - a;
            const int32_t excessMs = toMs32(excess);
            const CRationalTime pendingExcess = pending - a;
            const CRationalTime margin(int64_t(uint64_t(m_frameDuration) * 1100 / 1000), m_clockRate);
            if (excess.value() > 0) {
                bool early = false;
                CRationalTime g;
                if (excess > margin && int64_t(excessMs) > int64_t(m_dropGapMin) && gapAhead(early, g) &&
                    g + frame() > a) {
                    if (early) {
                        MMT_DLOG_AT(kTag, 4, "adaptPlayout")
                            << "playout adaptation drops lost data unit early:" << " expected: " << m_expectedSeqNo
                            << " delay: " << msFloat(delay) << "ms" << " (" << msFloat(a) << "ms)"
                            << " gap: " << excessMs << "ms" << " distance: " << m_distance;
                        dropFromBuffer(now, helper);
                        m_droppedEarly = true;
                    } else {
                        const uint32_t capped = std::min(uint32_t(excessMs), m_dropGapMax);
                        const uint32_t rate =
                            m_dropRateMin + uint32_t(uint64_t(capped - m_dropGapMin) * (m_dropRateMax - m_dropRateMin) /
                                                     (m_dropGapMax - m_dropGapMin));
                        if (rate != 0 && m_distance >= 1000 / rate) {
                            MMT_DLOG_AT(kTag, 4, "adaptPlayout")
                                << (m_droppedEarly ? "playout adaptation resets m_droppedEarly flag:"
                                                   : "playout adaptation drops data unit:")
                                << " delay: " << msFloat(delay) << "ms" << " (" << msFloat(a) << "ms)"
                                << " gap: " << excessMs << "ms" << " rate: " << rate << " distance: " << m_distance
                                << " (" << 1000 / rate << ")";
                            if (!m_droppedEarly)
                                dropFromBuffer(now, helper);
                            m_distance = 0;
                            m_droppedEarly = false;
                        }
                    }
                }
            } else {
                CRationalTime b;
                if (pendingExcess.value() < 0 && m_stretchRateMaxY != 0 &&
                    pendingExcess < CRationalTime(-margin.value(), m_clockRate) && contiguousSpan(b) && b < a) {
                    const int64_t bMs = toMs(b);
                    const int64_t aMs = toMs(a);
                    // An allowed delay under 1 ms gives no measure of the missing headroom.
                    if (aMs > 0) {
                        const uint32_t x = uint32_t((aMs - bMs) * 1000 / aMs);
                        uint32_t rate = 0;
                        if (x <= m_stretchRateMinX)
                            rate = m_stretchRateMinY * 100;
                        else if (x >= m_stretchRateMaxX)
                            rate = m_stretchRateMaxY * 100;
                        else
                            rate = m_stretchRateMinY * 100 +
                                   uint32_t(uint64_t(x - m_stretchRateMinX) * (m_stretchRateMaxY - m_stretchRateMinY) *
                                            100 / (m_stretchRateMaxX - m_stretchRateMinX));
                        if (rate != 0 && m_distance >= 100000 / rate) {
                            MMT_DLOG_AT(kTag, 4, "adaptPlayout")
                                << "playout adaptation does time stretching:" << " delay: " << msFloat(pending) << "ms"
                                << " (" << msFloat(a) << "ms)" << " x: " << x << " rate: " << double(rate) / 100
                                << " distance: " << m_distance << " (" << 1000 / rate << ")";
                            m_distance = 0;
                            noOutput = true;
                        }
                    }
                }
            }
        }
    }

    if (noOutput) {
        unit.clear();
        ++m_emptyPops;
        ++m_inserted;
        if (m_clockRate != 0) {
            m_playoutDelay += frame();
            m_playoutTransit = wrapAdd(m_playoutTransit, frameMicroseconds());
        }
        if (m_observer)
            m_observer->onPoppedDataUnit(unit, now);
        return;
    }

    takeNextUnit(now, unit);
    if (m_distance < kMaxDistance)
        ++m_distance;
    if (CLogOut::mayLog(5)) {
        if (!unit.isEmpty()) {
            SEntry shown;
            shown.seq = m_lastPlayedSeqNo;
            shown.timestamp = readU32(*unit.get(), s_rtpTimeStamp);
            shown.clockRate = readU32(*unit.get(), s_rtpClockRate);
            shown.duration = readU32(*unit.get(), s_rtpDuration);
            MMT_DLOG_AT(kTag, 5, "adaptPlayout") << SUnitLine{now, shown};
        } else {
            MMT_DLOG_AT(kTag, 5, "adaptPlayout") << now << ": no data unit";
        }
    }
    if (m_observer)
        m_observer->onPoppedDataUnit(unit, now);
}

void CPlayoutDelayBasedJB::CPrivate::adaptFirstPlayout(const CTime& now, bool& noOutput, CMonitorRTHelper& helper)
{
    if (m_buffer.empty()) {
        noOutput = true;
        return;
    }
    const SEntry& f = *m_buffer.begin();
    const CRationalTime margin(int64_t(uint64_t(f.duration) * 1100 / 1000), f.clockRate);
    CRationalTime a;
    if (allowedDelay(a)) {
        CRationalTime d;
        if (!unitDelay(now, f.ts(), d))
            return;
        if (d + margin < a) {
            MMT_DLOG_AT(kTag, 4, "adaptFirstPlayout") << "playout adaptation prebuffered first data unit: "
                                                      << "delay=" << double(msFloat(d)) << "ms, "
                                                      << "target=" << msFloat(a) << "ms";
            noOutput = true;
        } else if (d > a + margin) {
            dropAllOfGap(now, helper);
        }
        return;
    }
    if (m_targetDelayMin != 0) {
        const CRationalTime minimum(m_targetDelayMin, 1000);
        CRationalTime d;
        if (unitDelay(now, f.ts(), d)) {
            if (d + margin < minimum) {
                MMT_DLOG_AT(kTag, 4, "adaptFirstPlayout")
                    << "playout adaptation prebuffered first data unit: " << "delay=" << msFloat(d) << "ms, "
                    << "targetDelayMin=" << m_targetDelayMin << "ms";
                noOutput = true;
            }
        } else {
            CRationalTime b;
            bufferedSpan(b);
            if (b + margin < minimum) {
                MMT_DLOG_AT(kTag, 4, "adaptFirstPlayout")
                    << "playout adaptation prebuffered first data unit: " << "buffered=" << msFloat(b) << "ms, "
                    << "targetDelayMin=" << m_targetDelayMin << "ms";
                noOutput = true;
            }
        }
    }
}

uint32_t CPlayoutDelayBasedJB::CPrivate::dropAllOfGap(const CTime& now, CMonitorRTHelper& helper)
{
    CRationalTime b;
    if (!bufferedAhead(b))
        return 0;
    CRationalTime a;
    if (!allowedDelay(a))
        return 0;
    if (m_dropGapMin != 0)
        a += CRationalTime(m_dropGapMin, 1000);
    const uint32_t drops = dropWhileAheadExceeds(now, helper, a);
    if (drops != 0) {
        MMT_DLOG_AT(kTag, 4, "dropAllOfGap")
            << "sysTime=" << float(now.toDouble()) << " playout adaptation dropped " << drops
            << " data units: " << m_buffer.size() << " data units left in buffer " << "(" << msFloat(a)
            << "ms allowed)";
        m_distance = 0;
        m_droppedEarly = true;
    }
    return drops;
}

void CPlayoutDelayBasedJB::CPrivate::settlePending(int16_t skipped)
{
    if (m_pendingEmpty == 0)
        return;
    // Places never played count as concealed, further empty answers as inserted.
    const uint32_t concealed = skipped > 0 ? std::min<uint32_t>(uint32_t(skipped), m_pendingEmpty) : 0;
    m_concealed += concealed;
    m_inserted += m_pendingEmpty - concealed;
    m_pendingEmpty = 0;
}

// Each dropped or skipped place takes one frame off the delay of the unit being played.
void CPlayoutDelayBasedJB::CPrivate::shrinkByFrames(uint32_t frames)
{
    if (m_clockRate == 0)
        return;
    m_playoutDelay -= CRationalTime(int64_t(frames) * m_frameDuration, m_clockRate);
    m_playoutTransit = wrapSub(m_playoutTransit, int64_t(frames) * frameMicroseconds());
}

void CPlayoutDelayBasedJB::CPrivate::dropFromBuffer(const CTime& now, CMonitorRTHelper& helper)
{
    if (m_buffer.empty()) {
        MMT_ELOG(3) << "data unit buffer empty in dropFromBuffer()";
        return;
    }
    auto first = m_buffer.begin();
    if (!m_playoutStarted) {
        m_playoutStarted = true;
        m_lastPlayedSeqNo = uint16_t(first->seq - 1);
        m_expectedSeqNo = first->seq;
    }
    if (!seqAfter(first->seq, m_expectedSeqNo)) {
        ++m_dropped;
        SEntry f = std::move(m_buffer.extract(first).value());
        settlePending(seqDiff(f.seq, uint16_t(m_lastPlayedSeqNo + 1)));
        m_bufferedBytes -= std::min<uint64_t>(f.size, m_bufferedBytes);
        m_lastPlayedSeqNo = f.seq;
        m_expectedSeqNo = uint16_t(f.seq + 1);
        applyFraming(f.duration, f.clockRate);
        shrinkByFrames(1);
        if (m_observer)
            m_observer->onDroppedDataUnit(f.unit, now);
        else
            helper.terminateDataUnit(f.unit.dataUnit(), CMonitorRTHelper::kDropped);
        return;
    }
    // The expected unit is missing: its place is skipped.
    skipMissingPlaces(now, helper, 1);
}

// Drops places while the time ahead exceeds the limit. While the first unit lies more than two
// places ahead, every skipped missing place takes exactly one frame off the time ahead, so such
// runs are skipped in one step (a peer's jump of the sequence number costs no loop per place).
uint32_t CPlayoutDelayBasedJB::CPrivate::dropWhileAheadExceeds(const CTime& now, CMonitorRTHelper& helper,
                                                               const CRationalTime& limit)
{
    uint32_t drops = 0;
    CRationalTime ahead;
    while (bufferedAhead(ahead) && ahead > limit) {
        const int32_t k = aheadIndex();
        if (k > 2 && m_frameDuration != 0 && m_clockRate != 0) {
            const CRationalTime over = ahead - limit;
            const __int128 num = __int128(over.value()) * m_clockRate;
            const __int128 den = __int128(over.scale()) * m_frameDuration;
            __int128 frames = den > 0 ? (num + den - 1) / den : 1;
            frames = std::clamp<__int128>(frames, 1, k - 2);
            skipMissingPlaces(now, helper, uint32_t(frames));
            drops += uint32_t(frames);
        } else {
            dropFromBuffer(now, helper);
            ++drops;
        }
    }
    return drops;
}

// The same as `places` drops of a missing expected unit in a row.
void CPlayoutDelayBasedJB::CPrivate::skipMissingPlaces(const CTime& now, CMonitorRTHelper& helper, uint32_t places)
{
    if (places == 0)
        return;
    m_dropped += places;
    settlePending(seqDiff(m_expectedSeqNo, uint16_t(m_lastPlayedSeqNo + 1)));
    m_lastPlayedSeqNo = uint16_t(m_expectedSeqNo + places - 1);
    m_expectedSeqNo = uint16_t(m_expectedSeqNo + places);
    shrinkByFrames(places);
    if (!m_observer && helper.isEmpty())
        return;
    const CEncodedDataUnit missing;
    for (uint32_t i = 0; i < places; ++i) {
        if (m_observer)
            m_observer->onDroppedDataUnit(missing, now);
        else
            helper.terminateDataUnit(missing.dataUnit(), CMonitorRTHelper::kLostAndDropped);
    }
}

void CPlayoutDelayBasedJB::CPrivate::takeNextUnit(const CTime& now, CEncodedDataUnit& unit)
{
    if (!m_buffer.empty()) {
        auto first = m_buffer.begin();
        if (!m_playoutStarted) {
            m_playoutStarted = true;
            m_lastPlayedSeqNo = uint16_t(first->seq - 1);
            m_expectedSeqNo = first->seq;
        }
        if (!seqAfter(first->seq, m_expectedSeqNo)) {
            SEntry f = std::move(m_buffer.extract(first).value());
            unit = f.unit;
            settlePending(seqDiff(f.seq, uint16_t(m_lastPlayedSeqNo + 1)));
            m_bufferedBytes -= std::min<uint64_t>(f.size, m_bufferedBytes);
            m_lastPlayedSeqNo = f.seq;
            updatePlayoutDelay(now, f.ts());
            m_expectedSeqNo = uint16_t(f.seq + 1);
            ++m_played;
            applyFraming(f.duration, f.clockRate);
            return;
        }
    }
    unit.clear();
    m_expectedSeqNo = uint16_t(m_expectedSeqNo + 1);
    ++m_emptyPops;
    ++m_pendingEmpty;
}

void CPlayoutDelayBasedJB::CPrivate::reset()
{
    m_firstReceived = false;
    m_pushed = m_duplicates = m_reordered = m_lateLoss = m_played = m_emptyPops = 0;
    m_pendingEmpty = m_concealed = m_inserted = m_dropped = m_discarded = 0;
    m_lastArrivalTime = CTime();
    m_lastArrivalSeqNo = m_highestSeqNo = m_lastPlayedSeqNo = m_expectedSeqNo = 0;
    m_playoutStarted = false;
    m_playoutDelay = CRationalTime(0, 1000);
    m_playoutTransit = 0;
    m_targetPlayoutTime = CTime();
    m_distance = 0;
    m_droppedEarly = false;
    m_prebufferUntil = CTime();
    m_networkJitterFifo.reset();
    m_playoutJitterFifo.reset();
    m_playoutClock = CRationalTime(0, 1000);
    m_buffer.clear();
    m_bufferedBytes = 0;
    m_frameDuration = 0;
    m_clockRate = 0;
    m_refusedRun = 0;
}

// ---- the module ----

CPlayoutDelayBasedJB::CPlayoutDelayBasedJB() : d(new CPrivate(m_pushPoint, m_popPoint))
{
    CDataMap defaults;
    d->setConfig(defaults);
}

CPlayoutDelayBasedJB::~CPlayoutDelayBasedJB()
{
    delete d;
}

bool CPlayoutDelayBasedJB::getModuleInfo(SModuleInfo& info) const
{
    info.id = "orvane.ace.pdbfbjb";
    info.description = "ACE Playout Delay based Jitter Buffer (frame based time scaling)";
    info.version = "0.1";
    info.apiVersion = 1;
    return true;
}

IModule* CPlayoutDelayBasedJB::newInstance() const
{
    return new CPlayoutDelayBasedJB();
}

void CPlayoutDelayBasedJB::getConfig(CDataMap& config) const
{
    config = d->m_config;
}

bool CPlayoutDelayBasedJB::setConfig(CDataMap& config)
{
    return d->setConfig(config);
}

void CPlayoutDelayBasedJB::setObserver(IObserver* observer)
{
    d->m_observer = observer;
}

bool CPlayoutDelayBasedJB::pushDataUnit(const CEncodedDataUnit& unit, const CTime& arrival)
{
    if (unit.isEmpty()) {
        MMT_DLOG_AT(kTag, 1, "pushDataUnit") << "refusing an empty data unit";
        return false;
    }
    const CDataUnit& map = *unit.get();
    SEntry entry;
    entry.seq = uint16_t(readU32(map, s_rtpSeqNo));
    entry.timestamp = readU32(map, s_rtpTimeStamp);
    entry.clockRate = readU32(map, s_rtpClockRate);
    entry.duration = readU32(map, s_rtpDuration);
    if (entry.clockRate == 0 || entry.clockRate > kMaxClockRate || entry.duration == 0 ||
        entry.duration > entry.clockRate) {
        MMT_DLOG_AT(kTag, 1, "pushDataUnit")
            << "refusing data unit seq: " << entry.seq << " with framing " << entry.duration << "/" << entry.clockRate;
        return false;
    }
    // Read without touching the caller's map (the mutable accessor fills an empty entry).
    if (const CByteBuffer* bytes = map.constValuePtr<CByteBuffer>(s_accessUnitBuffer))
        entry.size = bytes->size();
    entry.unit = unit;
    return d->push(std::move(entry), arrival);
}

bool CPlayoutDelayBasedJB::popDataUnit(const CTime& now, const CRationalTime&, const CRationalTime&,
                                       CEncodedDataUnit& unit, uint32_t* scale, CRationalTime*)
{
    if (scale)
        *scale = 100;
    d->pop(now, unit);
    return true;
}

void CPlayoutDelayBasedJB::reset()
{
    d->reset();
}

uint32_t CPlayoutDelayBasedJB::pushedCount() const { return d->m_pushed; }
uint32_t CPlayoutDelayBasedJB::duplicateCount() const { return d->m_duplicates; }
uint32_t CPlayoutDelayBasedJB::reorderedCount() const { return d->m_reordered; }
uint32_t CPlayoutDelayBasedJB::lateLossCount() const { return d->m_lateLoss; }
uint32_t CPlayoutDelayBasedJB::playedCount() const { return d->m_played; }
uint32_t CPlayoutDelayBasedJB::emptyPopCount() const { return d->m_emptyPops; }
uint32_t CPlayoutDelayBasedJB::concealedCount() const { return d->m_concealed; }
uint32_t CPlayoutDelayBasedJB::insertedCount() const { return d->m_inserted; }
uint32_t CPlayoutDelayBasedJB::droppedCount() const { return d->m_dropped; }
uint32_t CPlayoutDelayBasedJB::discardedCount() const { return d->m_discarded; }
uint32_t CPlayoutDelayBasedJB::bufferedUnitCount() const { return uint32_t(d->m_buffer.size()); }

uint32_t CPlayoutDelayBasedJB::bufferedByteCount() const
{
    return uint32_t(std::min<uint64_t>(d->m_bufferedBytes, std::numeric_limits<uint32_t>::max()));
}

CTime CPlayoutDelayBasedJB::bufferedTime() const
{
    return d->bufferedTime();
}

bool CPlayoutDelayBasedJB::allowedBufferedTime(CRationalTime& out) const
{
    return d->allowedDelay(out);
}

bool CPlayoutDelayBasedJB::targetPlayoutTime(CTime& out) const
{
    if (d->m_targetPlayoutTime.isZero())
        return false;
    out = d->m_targetPlayoutTime;
    return true;
}

bool CPlayoutDelayBasedJB::playoutDelay(CRationalTime& out) const
{
    if (d->m_playoutDelay.scale() == 0)
        return false;
    out = d->m_playoutDelay;
    return true;
}

bool CPlayoutDelayBasedJB::networkJitter(CRationalTime& out) const
{
    return d->fifoJitter(d->m_networkJitterFifo, out);
}

bool CPlayoutDelayBasedJB::playoutJitter(CRationalTime& out) const
{
    return d->fifoJitter(d->m_playoutJitterFifo, out);
}

} // namespace mmt::ace

ACE_REGISTER_STATIC_MODULE(mmt::ace::CPlayoutDelayBasedJB, mmt::ace::kOrderPlayoutDelayBasedJB)
