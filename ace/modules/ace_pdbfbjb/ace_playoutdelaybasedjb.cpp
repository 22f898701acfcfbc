/*
 * Buffers encoded units by sequence number and answers each request with the next unit or with an
 * empty one, so that the playout delay follows the measured network jitter. A pushed unit has its
 * framing checked, is judged by its number (too far, late or accepted), is measured as an arrival
 * and then buffered under limits of time and bytes. A request first decides whether to drop, to
 * insert an empty frame or to do neither, and then takes the unit at the expected place. Both
 * sides share the packet buffer, the delay estimator, the playout position and the statistics, so
 * a push can also move the playout position.
 */
#include "ace_playoutdelaybasedjb.h"

#include <algorithm>
#include <limits>

#include <mmtniti/bytebuffer.h>
#include <mmtniti/log.h>

#include <ace/ace_datamap.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <ace/ace_monitorrthelper.h>
#include <ace/ace_types.h>

#include "ace_jbcommon.h"
#include "ace_jbdelayestimator.h"
#include "ace_jbpacketbuffer.h"
#include "ace_jbplayoutdecision.h"
#include "ace_jbstatistics.h"

using mmt::niti::CByteBuffer;
using mmt::niti::CRationalTime;
using mmt::niti::CTime;

namespace mmt::ace {

namespace {

constexpr const char* kTag = "jitterbuffer";

// count * 1000 / scale, truncated; 0 for a scale of 0.
int64_t toMs(const CRationalTime& t)
{
    if (t.scale() == 0)
        return 0;
    // The 128-bit product cannot overflow. Truncation is toward zero: -1500 us gives -1 ms.
    return jbSaturate(__int128(t.value()) * 1000 / t.scale());
}

int32_t toMs32(const CRationalTime& t)
{
    // Clamped before narrowing, so a huge excess stays huge and does not change its sign.
    return int32_t(std::clamp<int64_t>(toMs(t), std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max()));
}

double msFloat(const CRationalTime& t)
{
    // Serves the log lines only; decisions compare CRationalTime values or the integer
    // milliseconds of toMs().
    return t.scale() == 0 ? 0.0 : double(t.toFloat()) * 1000.0;
}

// Holds references, so it must not outlive the log statement it is built in.
struct SUnitLine {
    const CTime& time;
    const SJbEntry& entry;
};

std::ostream& operator<<(std::ostream& os, const SUnitLine& line)
{
    return os << line.time << ":" << " seq: " << line.entry.seq << " ts: " << line.entry.ts()
              << " d: " << line.entry.duration;
}

uint32_t readU32(const CDataUnit& unit, const CId& key)
{
    // A value the map does not supply reads as 0, which pushDataUnit() refuses for the clock rate
    // and the duration.
    uint32_t v = 0;
    unit.value(key, v);
    return v;
}

} // namespace

bool CPlayoutDelayBasedJB::seqNoBefore(uint32_t a, uint32_t b)
{
    return jbSeqBefore(a, b);
}

// The state lives in four parts: the packet buffer (units and arrivals), the delay estimator
// (jitter, transit, framing), the playout decision (where playout stands and its pacing) and
// the statistics; the settings change only with setConfig().
class CPlayoutDelayBasedJB::CPrivate {
public:
    CPrivate(CMonitorPoint& pushPoint, CMonitorPoint& popPoint) : m_pushPoint(pushPoint), m_popPoint(popPoint) {}

    bool setConfig(CDataMap& config);
    bool push(SJbEntry entry, const CTime& arrival);
    void pop(const CTime& now, CEncodedDataUnit& unit);
    void reset();

    // Measures.
    bool allowedDelay(CRationalTime& out) const { return m_delays.allowedDelay(m_settings, out); }
    void updatePlayoutDelay(const CTime& now, const CRationalTime& ts);
    bool bufferedSpan(CRationalTime& out) const;
    bool contiguousSpan(CRationalTime& out) const;
    // Reads the first unit, so the buffer must not be empty.
    int32_t aheadIndex() const { return m_playout.aheadIndex(m_packets.first().seq); }
    CRationalTime correction(int32_t k) const;
    bool bufferedAhead(CRationalTime& out) const;
    bool gapAhead(bool& early, CRationalTime& out) const;
    CTime bufferedTime() const { return m_packets.bufferedTime(); }

    // Push side.
    void applyFraming(uint32_t duration, uint32_t clockRate) { m_delays.applyFraming(duration, clockRate, m_settings); }
    void resynchronise(const CTime& arrival, CMonitorRTHelper& helper, uint16_t seq);
    void pushToBuffer(const CTime& arrival, SJbEntry&& entry, CMonitorRTHelper& helper);

    // Pop side.
    void adaptPlayout(const CTime& now, CEncodedDataUnit& unit, CMonitorRTHelper& helper);
    void adaptFirstPlayout(const CTime& now, bool& noOutput, CMonitorRTHelper& helper);
    uint32_t dropAllOfGap(const CTime& now, CMonitorRTHelper& helper);
    void dropFromBuffer(const CTime& now, CMonitorRTHelper& helper);
    void skipMissingPlaces(const CTime& now, CMonitorRTHelper& helper, uint32_t places);
    uint32_t dropWhileAheadExceeds(const CTime& now, CMonitorRTHelper& helper, const CRationalTime& limit);
    void takeNextUnit(const CTime& now, CEncodedDataUnit& unit);
    // Uses the estimator's current framing; a caller that has just taken a unit applies that
    // unit's framing first.
    void shrinkByFrames(uint32_t frames) { m_playout.shrinkByFrames(frames, m_delays.frame(), m_delays.frameMicroseconds()); }

    CMonitorPoint& m_pushPoint;
    CMonitorPoint& m_popPoint;

    // The last accepted map with the effective values filled in, as getConfig() returns it.
    CDataMap m_config;
    CAudioContentType m_contentType;
    SJbSettings m_settings;
    // Not owned. While one is set, units that are late, dropped or discarded are reported to it
    // and not terminated through the monitor helper.
    IObserver* m_observer = nullptr;

    CJbPacketBuffer m_packets;
    CJbDelayEstimator m_delays;
    CJbPlayoutDecision m_playout;
    SJbStatistics m_stats;
};

// ---- configuration ----

namespace {

using SPreset = CPlayoutDelayBasedJB::SPreset;

// A preBufferTime of 0 switches off the prebuffering after a burst, see push().
constexpr SPreset kMusicPreset{
    .targetDelayMin = 0, .targetDelayMax = 0, .maxTimeToBuffer = 5000,
    .dropGapMin = 50, .dropRateMin = 5, .dropGapMax = 300, .dropRateMax = 50,
    .stretchRateMinX = 50, .stretchRateMinY = 5, .stretchRateMaxX = 300, .stretchRateMaxY = 50,
    .maxBytesToBuffer = 5242880, .preBufferTime = 0, .jitterWindowSize = 30000, .acceptedLateLossRate = 0};
// A stretchRateMaxY of 0 switches off the insertion of empty frames for missing headroom in
// adaptPlayout(). With a dropGapMin of 0, only the margin of 1.1 frames holds back a drop.
constexpr SPreset kLowDelayMusicPreset{
    .targetDelayMin = 0, .targetDelayMax = 0, .maxTimeToBuffer = 5000,
    .dropGapMin = 0, .dropRateMin = 5, .dropGapMax = 300, .dropRateMax = 120,
    .stretchRateMinX = 50, .stretchRateMinY = 0, .stretchRateMaxX = 300, .stretchRateMaxY = 0,
    .maxBytesToBuffer = 5242880, .preBufferTime = 40, .jitterWindowSize = 15000, .acceptedLateLossRate = 5};
constexpr SPreset kLowDelaySpeechPreset = CPlayoutDelayBasedJB::kLowDelaySpeech;

} // namespace

// Starts from the preset of the content type, lets the map override single values and checks the
// result. All of this happens in a local copy, so a refusal leaves both the settings in force and
// the caller's map as they were.
bool CPlayoutDelayBasedJB::CPrivate::setConfig(CDataMap& config)
{
    // The type used when the map names none.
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

    // Ties a key to a field of the local preset by reference. The same table reads the overrides
    // and later writes the effective values back, so a new setting needs one row here plus its
    // copy into m_settings.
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

    // The strict comparisons keep the divisors in dropRate() and stretchRate() above zero, and the
    // rate comparisons keep their unsigned differences from wrapping. A targetDelayMax of 0 skips
    // both of its checks, a maxTimeToBuffer of 0 skips the last one.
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
    m_settings.dropGapMin = p.dropGapMin;
    m_settings.dropRateMin = p.dropRateMin;
    m_settings.dropGapMax = p.dropGapMax;
    m_settings.dropRateMax = p.dropRateMax;
    m_settings.stretchRateMinX = p.stretchRateMinX;
    m_settings.stretchRateMinY = p.stretchRateMinY;
    m_settings.stretchRateMaxX = p.stretchRateMaxX;
    m_settings.stretchRateMaxY = p.stretchRateMaxY;
    m_settings.targetDelayMin = p.targetDelayMin;
    m_settings.targetDelayMax = p.targetDelayMax;
    m_settings.maxTimeToBuffer = p.maxTimeToBuffer;
    m_settings.maxBytesToBuffer = p.maxBytesToBuffer;
    m_settings.preBufferTime = CTime::fromMilliseconds(p.preBufferTime);
    m_settings.jitterWindowSize = p.jitterWindowSize;
    m_settings.acceptedLateLossRate = p.acceptedLateLossRate;
    m_settings.lowDelay = contentType.value() == CAudioContentType::LowDelayMusic ||
                          contentType.value() == CAudioContentType::LowDelaySpeech;
    m_delays.configure();

    // The caller's map gets the values in force, including those it did not name; an Unknown
    // content type comes back as Music.
    config.set(s_audioContentType, CAny(contentType));
    for (const SKey& k : keys)
        config.set(k.key, CAny(k.value));
    m_config = config;
    return true;
}

// ---- measures ----

void CPlayoutDelayBasedJB::CPrivate::updatePlayoutDelay(const CTime& now, const CRationalTime& ts)
{
    // Without a fastest transit there is nothing to compare with, so the delay and the target time
    // keep their former values.
    int64_t m = 0;
    if (!m_delays.minTransit(m))
        return;
    const int64_t tsUs = m_delays.timestampMicroseconds(ts);
    const int64_t transit = jbWrapSub(int64_t(now.toMicroseconds()), tsUs);
    // With a fastest transit of 5000 us, a unit played at a transit of 45000 us has a delay of 40
    // ms.
    m_playout.setDelay(CRationalTime(jbWrapSub(transit, m), 1000000), transit);
    CRationalTime a;
    if (allowedDelay(a)) {
        // The unit's media time, shifted by the fastest transit and the allowed delay: 1000000 +
        // 5000 + 60000 us gives 1065000 us.
        const int64_t due = jbSaturate(__int128(tsUs) + m + roundToMicroseconds(a.value(), a.scale()));
        CTime t;
        // A due time below zero is raised to 0 because the setter takes an unsigned value;
        // targetPlayoutTime() reads 0 as not known.
        t.setFromMicroseconds(uint64_t(std::max<int64_t>(due, 0)));
        m_playout.setTargetPlayoutTime(t);
    }
}

bool CPlayoutDelayBasedJB::CPrivate::bufferedSpan(CRationalTime& out) const
{
    if (m_packets.empty()) {
        out.setValue(0);
        return false;
    }
    out = m_packets.span();
    return true;
}

// What to add to span() to get the time ahead: missing places in front of the first unit count as
// frames, and two frames are always taken off. With frames of 20 ms and a span of 100 ms, k = 0
// gives 60 ms ahead, k = 1 gives 80, k = 2 gives 100 and k = 4 gives 140. Needs a buffer that is
// not empty.
CRationalTime CPlayoutDelayBasedJB::CPrivate::correction(int32_t k) const
{
    const SJbEntry& first = m_packets.first();
    if (k <= 0)
        return CRationalTime(-2 * int64_t(first.duration), first.clockRate);
    if (k == 1)
        return CRationalTime(-int64_t(first.duration), first.clockRate);
    if (k == 2 || m_delays.clockRate() == 0)
        return CRationalTime(0, first.clockRate);
    // Missing places have no unit to ask for a duration, so the estimator's current frame stands
    // in for each.
    return CRationalTime(int64_t(k - 2) * m_delays.frameDuration(), m_delays.clockRate());
}

bool CPlayoutDelayBasedJB::CPrivate::contiguousSpan(CRationalTime& out) const
{
    // While empty answers are unsettled, it is not known whether they were inserted or stood for
    // missing units, so no further insertion is based on the span.
    if (m_packets.empty() || m_stats.pendingEmpty != 0)
        return false;
    if (m_playout.started() && jbSeqAfter(m_packets.first().seq, m_playout.expectedSeqNo())) {
        out.setValue(0);
        return false;
    }
    // Only a gap in front of the first unit was ruled out; span() runs from the first to the last
    // unit, so holes further back count as buffered time.
    out = m_packets.span();
    return true;
}

bool CPlayoutDelayBasedJB::CPrivate::bufferedAhead(CRationalTime& out) const
{
    if (m_packets.empty()) {
        out.setValue(0);
        return false;
    }
    // A single 20 ms unit at the expected place gives -40 + 20 = -20 ms and is answered with
    // false. Loops that drop by this measure therefore stop before they empty the buffer.
    out = correction(aheadIndex()) + m_packets.span();
    if (out.value() < 0) {
        out.setValue(0);
        return false;
    }
    return true;
}

// Tells whether something may be dropped now and how much time is ahead. `early` means the
// expected unit is missing and its place may go without waiting for the drop rate.
bool CPlayoutDelayBasedJB::CPrivate::gapAhead(bool& early, CRationalTime& out) const
{
    early = false;
    if (m_packets.empty()) {
        out.setValue(0);
        return false;
    }
    const int32_t k = aheadIndex();
    CRationalTime c;
    if (m_playout.started() && k >= 1) {
        // In low-delay modes this holds for every missing place. In the others it holds once,
        // until adapted(false) clears the flag.
        early = m_settings.lowDelay || !m_playout.droppedEarly();
        c = correction(k);
    } else {
        // With no gap in front, a real unit would be dropped. That is allowed only when its direct
        // successor is here; otherwise the drop would sit next to a missing unit and leave two
        // places in a row without data.
        const SJbEntry& first = m_packets.first();
        const SJbEntry* second = m_packets.second();
        if (second == nullptr || second->seq != uint16_t(first.seq + 1)) {
            out.setValue(0);
            return false;
        }
        c = CRationalTime(-2 * int64_t(first.duration), first.clockRate);
    }
    out = c + m_packets.span();
    if (out.value() < 0) {
        out.setValue(0);
        return false;
    }
    return true;
}

// ---- push side ----

bool CPlayoutDelayBasedJB::CPrivate::push(SJbEntry entry, const CTime& arrival)
{
    CMonitorRTHelper helper(m_pushPoint);
    // Counts every unit that passed the framing check, including those refused, late or duplicate
    // below.
    ++m_stats.pushed;
    const uint16_t s = entry.seq;
    const CRationalTime ts = entry.ts();

    // A unit refused for its sequence number moves no figure. A run of such units in sequence
    // means the sender's numbering jumped: the buffer then starts over with the new numbers
    // instead of refusing every unit until the old ones are caught up with.
    const bool fits = m_packets.fitsOrder(s);
    // Taken before a possible resynchronisation; the test further down asks again because playout
    // may have been replaced by then.
    const bool late = m_playout.isLate(s);
    if (fits && !late) {
        // Any accepted number ends the run, so only kResyncRun refusals with no accepted unit
        // between them can start the buffer over.
        m_packets.noteAccepted();
    } else if (m_packets.noteRefused(s)) {
        // The unit that completes the run is kept: buffer and playout are fresh now, so it goes on
        // below as the first unit of the new numbering.
        resynchronise(arrival, helper, s);
    } else if (!fits) {
        MMT_DLOG_AT(kTag, 2, "pushDataUnit") << SUnitLine{arrival, entry}
                                             << " is too far from the buffered data units, discarded";
        // The unit is used up but neither buffered nor measured, and true is returned because the
        // push itself was handled. A late unit that fits does not come here; it goes on to the
        // late branch.
        ++m_stats.discarded;
        if (m_observer)
            m_observer->onDiscardedDataUnit(entry.unit, arrival);
        else
            helper.terminateDataUnit(entry.unit.dataUnit(), CMonitorRTHelper::kDiscarded);
        helper.setBufferTime(float(bufferedTime().toDouble()));
        helper.setReturnSuccess();
        return true;
    }

    // Also true again after a resynchronisation. The framing is applied here so that a frame
    // duration is known before anything has been played.
    if (!m_packets.firstReceived()) {
        m_packets.receiveFirst(arrival, s);
        applyFraming(entry.duration, entry.clockRate);
    }

    // Asked before the late test, so a late unit behind the highest number is counted both as
    // reordered and as late.
    if (m_packets.noteReordered(s))
        ++m_stats.reordered;

    if (m_playout.isLate(s)) {
        MMT_DLOG_AT(kTag, 4, "pushDataUnit") << SUnitLine{arrival, entry} << " is late loss";
        ++m_stats.lateLoss;
        // A late unit still goes to the delay estimator although it will not be played.
        // noteArrival() is left out, so the next gap is measured from the last unit that was not
        // late.
        m_delays.notePacket(arrival, ts);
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

    // Arrival times may run backwards between calls; a gap is only formed when it cannot be
    // negative.
    if (arrival >= m_packets.lastArrivalTime()) {
        const CTime gap = arrival - m_packets.lastArrivalTime();
        const int16_t n = jbSeqDiff(s, m_packets.lastArrivalSeqNo());
        uint32_t j = 0;
        const uint32_t clockRate = m_delays.clockRate();
        // Only a step forward in the numbers says how long the pause should have been. The clock
        // rate is tested because it divides below.
        if (n >= 1 && m_delays.networkJitter(j) && !m_settings.preBufferTime.isZero() && clockRate != 0) {
            // The time of n + 1 frames in ms: n = 1 with 960/48000 gives 2000 * 960 / 48000 = 40.
            const uint32_t expected = uint32_t((uint64_t(n) * 1000 + 1000) * m_delays.frameDuration() / clockRate);
            // Adds one and a half times the jitter figure, scaled by 1/100 and rounded up: a j of
            // 2000 adds 30, so together with 40 a gap of 71 ms starts prebuffering and one of 70
            // ms does not.
            const uint32_t allowed = expected + uint32_t((uint64_t(j) * 1500 + 99999) / 100000);
            if (gap.toMilliseconds() > allowed) {
                MMT_DLOG_AT(kTag, 4, "pushDataUnit")
                    << "sysTime=" << float(arrival.toDouble()) << " (re)started prebuffering - time since last packet "
                    << gap.toMilliseconds() << "ms, allowed: " << allowed << "ms";
                // Requests before this time get empty answers, which lets the units delayed by the
                // pause collect first.
                m_playout.setPrebufferUntil(arrival + m_settings.preBufferTime);
            }
        }
    } else {
        MMT_DLOG_AT(kTag, 1, "pushDataUnit")
            << "reordering at seqNr " << s << ": last data unit was received after this one!";
    }

    // These two come after the gap test, which needs the jitter and the last arrival as they were
    // before this unit.
    m_delays.notePacket(arrival, ts);
    m_packets.noteArrival(arrival, s);
    // Must come before the next line, which moves the entry away.
    helper.pushedDataUnit(entry.unit.dataUnit());
    pushToBuffer(arrival, std::move(entry), helper);
    helper.setBufferTime(float(bufferedTime().toDouble()));
    helper.setReturnSuccess();
    return true;
}

// Starts over with the sender's new numbering. Every buffered unit is reported as dropped, then
// buffer, playout position and delay measurements are replaced by fresh ones, while settings and
// observer stay.
void CPlayoutDelayBasedJB::CPrivate::resynchronise(const CTime& arrival, CMonitorRTHelper& helper, uint16_t seq)
{
    MMT_DLOG_AT(kTag, 2, "pushDataUnit") << "sequence numbers jumped to " << seq << ": dropped " << m_packets.size()
                                         << " data units, playout starts over";
    while (!m_packets.empty()) {
        SJbEntry f = m_packets.takeFirst();
        ++m_stats.dropped;
        if (m_observer)
            m_observer->onDroppedDataUnit(f.unit, arrival);
        else
            helper.terminateDataUnit(f.unit.dataUnit(), CMonitorRTHelper::kDropped);
    }
    // Unlike reset(), the figures stay (a resync is counted among them) and every unit dropped
    // was reported above; the units to come bring their framing and restart the playout clock.
    m_stats.settlePending(0);
    // Settled with 0 just above: no played unit can now show that an empty answer stood for a
    // missing one, so all pending ones count as inserted.
    ++m_stats.resyncs;
    // The fresh buffer also forgets the first arrival and the refused run, so push() handles the
    // current unit as the first ever received.
    m_packets = CJbPacketBuffer();
    // Playout has not started now, so no number is late until the next unit is played or dropped.
    m_playout = CJbPlayoutDecision();
    // The old timestamps say nothing about the new stream's transit.
    m_delays.reset(CRationalTime(0, 1000));
}

// Inserts the unit and then enforces the two limits, time first and bytes second. Drops are taken
// from the front, so the oldest data goes and the new unit normally stays.
void CPlayoutDelayBasedJB::CPrivate::pushToBuffer(const CTime& arrival, SJbEntry&& entry, CMonitorRTHelper& helper)
{
    // A number already held leaves the buffer as it was, so the limits need no new check.
    if (!m_packets.insert(std::move(entry))) {
        ++m_stats.duplicates;
        return;
    }

    // The limit applies to the time ahead, which is two frames less than the span when the
    // expected unit is here: with 5000 ms and 20 ms frames, dropping starts above a span of 5040
    // ms.
    if (m_settings.maxTimeToBuffer != 0) {
        const uint32_t drops =
            dropWhileAheadExceeds(arrival, helper, CRationalTime(m_settings.maxTimeToBuffer, 1000));
        if (drops != 0) {
            MMT_DLOG_AT(kTag, 2, "pushToBuffer")
                << "more than " << m_settings.maxTimeToBuffer << "ms in buffer, dropped " << drops << " data units";
            m_playout.adapted(false);
        }
    }
    if (m_settings.maxBytesToBuffer != 0 && m_packets.bytes() > m_settings.maxBytesToBuffer) {
        uint32_t drops = 0;
        // Each turn either removes the gap in front or takes one unit out, so the loop ends. A
        // single unit larger than the limit is dropped as well.
        while (m_packets.bytes() > m_settings.maxBytesToBuffer && !m_packets.empty()) {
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
            << "more than " << m_settings.maxBytesToBuffer << " bytes in buffer, dropped " << drops << " data units";
        // Restarts the pacing, so that no paced drop or insertion follows directly on this one.
        m_playout.adapted(false);
    }
}

// ---- pop side ----

void CPlayoutDelayBasedJB::CPrivate::pop(const CTime& now, CEncodedDataUnit& unit)
{
    CMonitorRTHelper helper(m_popPoint);
    // Noted for every request, also for those that get an empty answer, and before the adaptation
    // runs.
    m_delays.notePlayout(now);
    adaptPlayout(now, unit, helper);
    if (!unit.isEmpty())
        helper.poppedDataUnit(unit.dataUnit());
    helper.setReturnSuccess();
    helper.setBufferTime(float(bufferedTime().toDouble()));
}

// Decides what one request gets. Before playout starts, adaptFirstPlayout() decides; during
// prebuffering the answer is empty; at the first request after the deadline the surplus is dropped
// in one go. Otherwise the delay is compared with the allowed one, and at most one place is
// dropped or one empty frame inserted. Unless that calls for an empty answer, takeNextUnit() then
// supplies the unit.
void CPlayoutDelayBasedJB::CPrivate::adaptPlayout(const CTime& now, CEncodedDataUnit& unit, CMonitorRTHelper& helper)
{
    const SJbSettings& cfg = m_settings;
    bool noOutput = false;
    if (!m_playout.started()) {
        adaptFirstPlayout(now, noOutput, helper);
    } else if (!m_playout.prebufferUntil().isZero() && m_playout.prebufferUntil() > now) {
        MMT_DLOG_AT(kTag, 4, "adaptPlayout")
            << "sysTime=" << float(now.toDouble()) << " playout adaptation prebuffered data unit after burst";
        noOutput = true;
    } else if (!m_playout.prebufferUntil().isZero()) {
        // Cleared first, so this branch runs once per burst. What has piled up beyond the allowed
        // delay while waiting is dropped before playing resumes.
        m_playout.setPrebufferUntil(CTime());
        dropAllOfGap(now, helper);
    } else {
        CRationalTime a;
        int64_t m = 0;
        const uint32_t clockRate = m_delays.clockRate();
        const uint32_t frameDuration = m_delays.frameDuration();
        if (clockRate != 0 && allowedDelay(a) && m_delays.minTransit(m)) {
            // Computed afresh from the stored transit, because the fastest transit may have
            // changed since the last unit was played.
            const CRationalTime delay(jbWrapSub(m_playout.transit(), m), 1000000);
            // The delay if every pending empty answer proves to be an inserted frame: 30 ms with
            // two pending frames of 20 ms gives 70 ms. It keeps more frames from being inserted on
            // top of them.
            const CRationalTime pending =
                delay + CRationalTime(int64_t(frameDuration) * m_stats.pendingEmpty, clockRate);
            const CRationalTime excess = delay - a;
            const int32_t excessMs = toMs32(excess);
            const CRationalTime pendingExcess = pending - a;
            // 1.1 frames, so that a drop or an insertion does not at once call for its opposite:
            // 960 becomes 1056, which is 22 ms at 48000.
            const CRationalTime margin(int64_t(uint64_t(frameDuration) * 1100 / 1000), clockRate);
            if (excess.value() > 0) {
                bool early = false;
                CRationalTime g;
                // The delay must exceed the allowed one by more than the margin and by more than
                // dropGapMin, which dropRate() relies on for its unsigned difference. In addition,
                // the time ahead plus one frame must exceed the allowed delay, so nothing is
                // dropped from a buffer that is already short.
                if (excess > margin && int64_t(excessMs) > int64_t(cfg.dropGapMin) && gapAhead(early, g) &&
                    g + m_delays.frame() > a) {
                    if (early) {
                        MMT_DLOG_AT(kTag, 4, "adaptPlayout")
                            << "playout adaptation drops lost data unit early:"
                            << " expected: " << m_playout.expectedSeqNo() << " delay: " << msFloat(delay) << "ms"
                            << " (" << msFloat(a) << "ms)" << " gap: " << excessMs << "ms"
                            << " distance: " << m_playout.distance();
                        // The expected unit is missing here, so this skips its place and takes no
                        // buffered unit.
                        dropFromBuffer(now, helper);
                        // The distance is left alone, so the paced drop falls due as it would have
                        // without this one.
                        m_playout.setDroppedEarly();
                    } else {
                        // A rate of 27 per thousand means one drop after 1000 / 27 = 37 units.
                        const uint32_t rate = CJbPlayoutDecision::dropRate(uint32_t(excessMs), cfg);
                        if (m_playout.dueForDrop(rate)) {
                            MMT_DLOG_AT(kTag, 4, "adaptPlayout")
                                << (m_playout.droppedEarly() ? "playout adaptation resets m_droppedEarly flag:"
                                                             : "playout adaptation drops data unit:")
                                << " delay: " << msFloat(delay) << "ms" << " (" << msFloat(a) << "ms)"
                                << " gap: " << excessMs << "ms" << " rate: " << rate
                                << " distance: " << m_playout.distance() << " (" << 1000 / rate << ")";
                            // An early drop is charged against the next paced one: when that falls
                            // due with the flag set, nothing is dropped and only the flag and the
                            // distance are reset.
                            if (!m_playout.droppedEarly())
                                dropFromBuffer(now, helper);
                            m_playout.adapted(false);
                        }
                    }
                }
            } else {
                CRationalTime b;
                // A frame is inserted only when the delay, pending frames included, is more than
                // the margin below the allowed one and the buffered time is short as well. b < a
                // also keeps the difference below from going negative.
                if (pendingExcess.value() < 0 && cfg.stretchRateMaxY != 0 &&
                    pendingExcess < CRationalTime(-margin.value(), clockRate) && contiguousSpan(b) && b < a) {
                    const int64_t bMs = toMs(b);
                    const int64_t aMs = toMs(a);
                    // An allowed delay under 1 ms gives no measure of the missing headroom.
                    if (aMs > 0) {
                        // The missing share per mille: 100 ms allowed and 70 ms buffered give 300.
                        const uint32_t x = uint32_t((aMs - bMs) * 1000 / aMs);
                        // With the music preset, an x of 300 gives a rate of 5000, so one
                        // insertion after 100000 / 5000 = 20 units.
                        const uint32_t rate = CJbPlayoutDecision::stretchRate(x, cfg);
                        if (m_playout.dueForStretch(rate)) {
                            MMT_DLOG_AT(kTag, 4, "adaptPlayout")
                                << "playout adaptation does time stretching:" << " delay: " << msFloat(pending) << "ms"
                                << " (" << msFloat(a) << "ms)" << " x: " << x << " rate: " << double(rate) / 100
                                << " distance: " << m_playout.distance() << " (" << 1000 / rate << ")";
                            // Unlike adapted(), this leaves the early-drop flag as it is.
                            m_playout.stretched();
                            noOutput = true;
                        }
                    }
                }
            }
        }
    }

    // An inserted frame leaves the expected place where it was, so the following unit merely plays
    // one frame later and the delay grows by that frame. It is known to be inserted, so it is
    // counted as such at once and does not become pending.
    if (noOutput) {
        unit.clear();
        ++m_stats.emptyPops;
        ++m_stats.inserted;
        m_playout.growByFrame(m_delays.frame(), m_delays.frameMicroseconds());
        if (m_observer)
            m_observer->onPoppedDataUnit(unit, now);
        return;
    }

    takeNextUnit(now, unit);
    // Counts each request that reached takeNextUnit(), also one that found no unit; inserted
    // frames return above and do not count.
    m_playout.countPlayed();
    // Reading the values back from the unit's map is spared when the line would not be logged.
    if (CLogOut::mayLog(5)) {
        if (!unit.isEmpty()) {
            SJbEntry shown;
            shown.seq = m_playout.lastPlayedSeqNo();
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

// Decides whether the first unit has waited long enough. It sets noOutput to keep waiting;
// returning without it lets takeNextUnit() start playout at the first buffered unit.
void CPlayoutDelayBasedJB::CPrivate::adaptFirstPlayout(const CTime& now, bool& noOutput, CMonitorRTHelper& helper)
{
    if (m_packets.empty()) {
        noOutput = true;
        return;
    }
    // Refers into the buffer, so it must not be used after dropAllOfGap(), which may take this
    // unit out.
    const SJbEntry& f = m_packets.first();
    const CRationalTime margin(int64_t(uint64_t(f.duration) * 1100 / 1000), f.clockRate);
    CRationalTime a;
    if (allowedDelay(a)) {
        CRationalTime d;
        // An allowed delay without a delay for this unit gives no ground to wait, so playout
        // starts at once.
        if (!m_delays.unitDelay(now, f.ts(), d))
            return;
        // With 60 ms allowed and a margin of 22 ms, playout starts from 38 ms on; above 82 ms the
        // surplus is dropped first.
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
    // No allowed delay is known yet, so the configured minimum alone decides; with 0 playout
    // starts at once.
    const uint32_t targetDelayMin = m_settings.targetDelayMin;
    if (targetDelayMin != 0) {
        const CRationalTime minimum(targetDelayMin, 1000);
        CRationalTime d;
        if (m_delays.unitDelay(now, f.ts(), d)) {
            if (d + margin < minimum) {
                MMT_DLOG_AT(kTag, 4, "adaptFirstPlayout")
                    << "playout adaptation prebuffered first data unit: " << "delay=" << msFloat(d) << "ms, "
                    << "targetDelayMin=" << targetDelayMin << "ms";
                noOutput = true;
            }
        } else {
            // When the unit's delay cannot be measured either, the buffered time is compared in
            // its place. The result needs no test, as the buffer was found not empty above.
            CRationalTime b;
            bufferedSpan(b);
            if (b + margin < minimum) {
                MMT_DLOG_AT(kTag, 4, "adaptFirstPlayout")
                    << "playout adaptation prebuffered first data unit: " << "buffered=" << msFloat(b) << "ms, "
                    << "targetDelayMin=" << targetDelayMin << "ms";
                noOutput = true;
            }
        }
    }
}

// Drops the whole surplus in one go, without the pacing of the steady case. It serves the moments
// when playout starts or resumes after prebuffering.
uint32_t CPlayoutDelayBasedJB::CPrivate::dropAllOfGap(const CTime& now, CMonitorRTHelper& helper)
{
    CRationalTime b;
    if (!bufferedAhead(b))
        return 0;
    CRationalTime a;
    if (!allowedDelay(a))
        return 0;
    // Leaves the same tolerance as the steady case: 60 ms allowed with a dropGapMin of 50 drops
    // only what exceeds 110 ms.
    if (m_settings.dropGapMin != 0)
        a += CRationalTime(m_settings.dropGapMin, 1000);
    const uint32_t drops = dropWhileAheadExceeds(now, helper, a);
    if (drops != 0) {
        MMT_DLOG_AT(kTag, 4, "dropAllOfGap")
            << "sysTime=" << float(now.toDouble()) << " playout adaptation dropped " << drops
            << " data units: " << m_packets.size() << " data units left in buffer " << "(" << msFloat(a)
            << "ms allowed)";
        // Sets the early-drop flag too, so outside the low-delay modes the next missing place is
        // not dropped early and the next due drop is only used to clear the flag.
        m_playout.adapted(true);
    }
    return drops;
}

// Removes exactly one place from the front: the first unit when it is at or before the expected
// place, otherwise the missing expected place.
void CPlayoutDelayBasedJB::CPrivate::dropFromBuffer(const CTime& now, CMonitorRTHelper& helper)
{
    if (m_packets.empty()) {
        MMT_ELOG(3) << "data unit buffer empty in dropFromBuffer()";
        return;
    }
    // Without effect once playout has started. A drop before the first playout thus fixes the
    // start, and the dropped number counts as passed.
    m_playout.startAt(m_packets.first().seq);
    if (!jbSeqAfter(m_packets.first().seq, m_playout.expectedSeqNo())) {
        ++m_stats.dropped;
        SJbEntry f = m_packets.takeFirst();
        // Must come before passed(), which moves the last played place that this count is taken
        // from.
        m_stats.settlePending(m_playout.placesSkippedBefore(f.seq));
        m_playout.passed(f.seq);
        // Applied before the delay shrinks, so the dropped unit's own frame length is taken off.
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
    // The measure is taken anew in each turn, since a drop can change the first unit, the gap and
    // the framing.
    while (bufferedAhead(ahead) && ahead > limit) {
        const int32_t k = aheadIndex();
        const uint32_t frameDuration = m_delays.frameDuration();
        const uint32_t clockRate = m_delays.clockRate();
        if (k > 2 && frameDuration != 0 && clockRate != 0) {
            // The excess in frames, rounded up: 50 ms over with frames of 20 ms gives 3.
            const CRationalTime over = ahead - limit;
            const __int128 num = __int128(over.value()) * clockRate;
            const __int128 den = __int128(over.scale()) * frameDuration;
            __int128 frames = den > 0 ? (num + den - 1) / den : 1;
            // Stops at two places ahead, because from there on correction() uses the first unit's
            // own duration and no longer a frame per place. With k = 4 at most 2 places go in this
            // turn.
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
    // The count of drops therefore includes places for which no unit was ever buffered.
    m_stats.dropped += places;
    // The distance from the last played to the expected place is the number of empty answers that
    // moved it: last played 10 and expected 13 settle 2 as concealed. This has to happen before
    // skipped() moves both.
    m_stats.settlePending(m_playout.placesSkippedBefore(m_playout.expectedSeqNo()));
    m_playout.skipped(places);
    shrinkByFrames(places);
    // With nobody to report to, the loop is spared; after a large jump of the numbers it could run
    // for thousands of places.
    if (!m_observer && helper.isEmpty())
        return;
    // The same empty unit serves for all reports; the receiver learns of one lost place per call.
    const CEncodedDataUnit missing;
    for (uint32_t i = 0; i < places; ++i) {
        if (m_observer)
            m_observer->onDroppedDataUnit(missing, now);
        else
            helper.terminateDataUnit(missing.dataUnit(), CMonitorRTHelper::kLostAndDropped);
    }
}

// Gives out the first unit unless it lies after the expected place; in that case, or with an empty
// buffer, the answer is empty.
void CPlayoutDelayBasedJB::CPrivate::takeNextUnit(const CTime& now, CEncodedDataUnit& unit)
{
    if (!m_packets.empty()) {
        m_playout.startAt(m_packets.first().seq);
        // The first unit may also lie before the expected place: empty answers move only the
        // expected one. With 10 played and two empty answers, 13 is expected, yet a unit 11
        // arriving now is not late and is played, after which 12 is expected.
        if (!jbSeqAfter(m_packets.first().seq, m_playout.expectedSeqNo())) {
            SJbEntry f = m_packets.takeFirst();
            unit = f.unit;
            // Decides what the empty answers before this unit were: after 10, three empty answers
            // and then unit 13, two stood for 11 and 12 and one was inserted.
            m_stats.settlePending(m_playout.placesSkippedBefore(f.seq));
            m_playout.passed(f.seq);
            updatePlayoutDelay(now, f.ts());
            ++m_stats.played;
            applyFraming(f.duration, f.clockRate);
            return;
        }
    }
    unit.clear();
    // The last played place stays, so the missing unit can still be played if it comes before the
    // next one is taken.
    m_playout.missed();
    ++m_stats.emptyPops;
    // Whether this was a lost unit or an extra frame shows only when the next unit is played or
    // dropped.
    ++m_stats.pendingEmpty;
}

// Settings, stored map and observer stay in force.
void CPlayoutDelayBasedJB::CPrivate::reset()
{
    // The caller's fresh start: figures and units go without a report. The playout clock runs on
    // in ms until the next framing (a new buffer's waits for it): playoutJitter() shows it.
    m_stats = SJbStatistics();
    m_packets = CJbPacketBuffer();
    m_playout = CJbPlayoutDecision();
    m_delays.reset(CRationalTime(0, 1000));
}

// ---- the module ----

CPlayoutDelayBasedJB::CPlayoutDelayBasedJB() : d(new CPrivate(m_pushPoint, m_popPoint))
{
    // An empty map selects the low-delay speech preset, so the module has valid settings before
    // its owner configures it.
    CDataMap defaults;
    d->setConfig(defaults);
}

CPlayoutDelayBasedJB::~CPlayoutDelayBasedJB()
{
    // Units still buffered go with it, without a report to the observer.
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

// The new module starts with the default settings; this one's configuration is not carried over,
// and the caller owns the result.
IModule* CPlayoutDelayBasedJB::newInstance() const
{
    return new CPlayoutDelayBasedJB();
}

void CPlayoutDelayBasedJB::getConfig(CDataMap& config) const
{
    config = d->m_config;
}

// On success the map is also an output: it comes back with all effective values.
bool CPlayoutDelayBasedJB::setConfig(CDataMap& config)
{
    return d->setConfig(config);
}

// The pointer is only stored, so the observer must outlive its use here or be replaced; nullptr
// returns to termination through the monitor helper.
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
    // The size stays 0 when the map holds no access unit buffer; such a unit adds nothing to the
    // byte limit.
    SJbEntry entry;
    // Only the low 16 bits count: 65536 is taken as 0.
    entry.seq = uint16_t(readU32(map, s_rtpSeqNo));
    entry.timestamp = readU32(map, s_rtpTimeStamp);
    entry.clockRate = readU32(map, s_rtpClockRate);
    entry.duration = readU32(map, s_rtpDuration);
    // The clock rate and the duration are divisors or scales later on, so zeros are refused here.
    // A duration above the clock rate would be a frame longer than one second.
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
    // Always 100, as this module adapts only by whole frames, dropped or inserted.
    if (scale)
        *scale = 100;
    d->pop(now, unit);
    // True even for an empty answer; the caller has to look at the unit itself.
    return true;
}

void CPlayoutDelayBasedJB::reset()
{
    d->reset();
}

// These figures run since construction or the last reset(); a resynchronisation does not clear
// them.
uint32_t CPlayoutDelayBasedJB::pushedCount() const { return d->m_stats.pushed; }
uint32_t CPlayoutDelayBasedJB::duplicateCount() const { return d->m_stats.duplicates; }
uint32_t CPlayoutDelayBasedJB::reorderedCount() const { return d->m_stats.reordered; }
uint32_t CPlayoutDelayBasedJB::lateLossCount() const { return d->m_stats.lateLoss; }
uint32_t CPlayoutDelayBasedJB::playedCount() const { return d->m_stats.played; }
// Equals the concealed and the inserted ones plus those still pending, so the two counts below can
// lag behind it until the next unit is played or dropped.
uint32_t CPlayoutDelayBasedJB::emptyPopCount() const { return d->m_stats.emptyPops; }
uint32_t CPlayoutDelayBasedJB::concealedCount() const { return d->m_stats.concealed; }
uint32_t CPlayoutDelayBasedJB::insertedCount() const { return d->m_stats.inserted; }
// Includes skipped missing places, so it can exceed the number of units pushed.
uint32_t CPlayoutDelayBasedJB::droppedCount() const { return d->m_stats.dropped; }
uint32_t CPlayoutDelayBasedJB::discardedCount() const { return d->m_stats.discarded; }
uint32_t CPlayoutDelayBasedJB::resyncCount() const { return d->m_stats.resyncs; }
uint32_t CPlayoutDelayBasedJB::bufferedUnitCount() const { return uint32_t(d->m_packets.size()); }

uint32_t CPlayoutDelayBasedJB::bufferedByteCount() const
{
    // The byte total is kept in 64 bits and is capped here, not wrapped.
    return uint32_t(std::min<uint64_t>(d->m_packets.bytes(), std::numeric_limits<uint32_t>::max()));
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
    // Not known before a unit has been played with an allowed delay at hand, and again after a
    // reset or a resynchronisation.
    if (d->m_playout.targetPlayoutTime().isZero())
        return false;
    out = d->m_playout.targetPlayoutTime();
    return true;
}

bool CPlayoutDelayBasedJB::playoutDelay(CRationalTime& out) const
{
    // A fresh position holds 0/1000, so before the first unit the answer is true with a delay of
    // 0.
    if (d->m_playout.delay().scale() == 0)
        return false;
    out = d->m_playout.delay();
    return true;
}

bool CPlayoutDelayBasedJB::networkJitter(CRationalTime& out) const
{
    return d->m_delays.networkJitter(out);
}

bool CPlayoutDelayBasedJB::playoutJitter(CRationalTime& out) const
{
    return d->m_delays.playoutJitter(out);
}

} // namespace mmt::ace

ACE_REGISTER_STATIC_MODULE(mmt::ace::CPlayoutDelayBasedJB, mmt::ace::kOrderPlayoutDelayBasedJB)
