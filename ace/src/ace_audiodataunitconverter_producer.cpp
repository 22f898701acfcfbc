/*
 * Converts audio on push to a target format fixed by init and queues the result, so pop only has
 * to wait and cut frames of the length it is asked for. init must come first, since push refuses a
 * target without channels. push takes the mutex just to copy the target and to append, so a pop is
 * not held up by resampling. The resampler is used outside the mutex and only by push, so pushes
 * must not overlap.
 */
#include <ace/ace_audiodataunitconverter.h>

#include <deque>

#include <mmtniti/log.h>

#include <ace/ace_streamid.h>
#include <mmtniti/mutex.h>
#include <mmtniti/waitcondition.h>

#include "ace_audiodataunitconverter_p.h"

namespace mmt::ace {

using mmt::niti::CAudioBuffer;
using mmt::niti::CMutexLocker;
using mmt::niti::CRationalTime;
using mmt::niti::SAudioFormat;
using converter::addDuration;
using converter::durationOf;
using converter::kTag;

class CAudioDataUnitConverterProducer::CPrivate {
public:
    // Appends under the mutex; with fadeInNext the unit appended after this one fades in.
    void append(CAudioDataUnit& unit, bool fadeInNext);

    // Zero channels mark a target that has not been set; push checks for it.
    SAudioFormat m_target{0, 0, 0, 0, 32};
    CBlockCache m_blocks; // before the queue: it gives its blocks back when destroyed
    converter::CUnitFifo m_fifo {CRecyclingAllocator<CAudioDataUnit>(&m_blocks)};
    CRationalTime m_storedTime{0, 48000};
    CAudioResamplerWrapper m_resampler;
    bool m_fadeIn = false;
    mmt::niti::CWaitCondition m_wait;
    mutable mmt::niti::CMutex m_mutex{false};
    CMonitorPoint m_pushPoint;
    CMonitorPoint m_popPoint;
};

// Queues a converted unit and wakes a waiting pop. The pending fade-in is used up before the new
// one is set, so a tail appended with fadeInNext does not take its own flag.
void CAudioDataUnitConverterProducer::CPrivate::append(CAudioDataUnit& unit, bool fadeInNext)
{
    CMutexLocker lock(m_mutex);
    if (m_fadeIn) {
        unit.audioBuffer().fadeIn();
        m_fadeIn = false;
    }
    m_fifo.push_back(unit);
    addDuration(m_storedTime, durationOf(unit));
    if (fadeInNext) {
        m_fadeIn = true;
    }
    m_wait.wakeOne();
}

CAudioDataUnitConverterProducer::CAudioDataUnitConverterProducer() : d(new CPrivate) {}

CAudioDataUnitConverterProducer::~CAudioDataUnitConverterProducer()
{
    delete d;
}

CMonitorPoint& CAudioDataUnitConverterProducer::pushMonitorPoint()
{
    return d->m_pushPoint;
}

CMonitorPoint& CAudioDataUnitConverterProducer::popMonitorPoint()
{
    return d->m_popPoint;
}

bool CAudioDataUnitConverterProducer::init(const SAudioFormat& target)
{
    CMutexLocker lock(d->m_mutex);
    // Queued audio has the old target's format and would not match frames built for the new one.
    d->m_fifo.clear();
    d->m_storedTime.setValue(0);
    d->m_target = target;
    return true;
}

bool CAudioDataUnitConverterProducer::push(const CAudioDataUnit& unit)
{
    SAudioFormat target;
    {
        CMutexLocker lock(d->m_mutex);
        // Copied under the lock, so the whole push works with one target even if init is called
        // meanwhile.
        target = d->m_target;
    }
    if (target.channels == 0) {
        MMT_DLOG(kTag, 1) << "call init() before push()!";
        return false;
    }
    CMonitorRTHelper monitoring(d->m_pushPoint);
    CAudioDataUnit converted(unit);
    const CAudioBuffer& buffer = converted.audioBuffer();
    const uint32_t rate = buffer.sampleRate();
    CAudioResamplerWrapper& resampler = d->m_resampler;

    // The stream now has the target rate, as when 44100 changes to 48000 with a target of 48000.
    // The rest in the resampler belongs before this unit, so it is drained, converted and queued
    // first, and this unit then fades in.
    if (resampler.isInitialized() && rate == target.sampleRate) {
        MMT_DLOG(kTag, 4) << "input sample rate changed to output sample rate: switch off resampler";
        CAudioDataUnit tail;
        monitoring.beginNestedMonitorPoint();
        const bool drained = resampler.fadeOutAndStop(tail, target.sampleRate);
        monitoring.endNestedMonitorPoint();
        if (!drained) {
            return false;
        }
        if (!convertAudioDataUnit(target, nullptr, tail, monitoring)) {
            MMT_DLOG(kTag, 1) << "failed to convert audio data unit!";
            return false;
        }
        d->append(tail, true);
    }
    // init runs only when no resampler is active and the rates differ. An active one takes a new
    // input rate inside resample(); with equal rates the conversion below changes just channels
    // and bits.
    const bool ready = resampler.isInitialized() || rate == target.sampleRate ||
                       resampler.init(buffer.channels(), rate, target.sampleRate);
    if (!ready) {
        return false;
    }
    if (!convertAudioDataUnit(target, &resampler, converted, monitoring)) {
        MMT_DLOG(kTag, 1) << "failed to convert audio data unit!";
        return false;
    }
    // Reported before it is queued: once appended, the unit can be popped by another thread at any
    // moment.
    monitoring.pushedDataUnit(converted.dataUnit());
    d->append(converted, false);
    // storedTime() takes the mutex itself, so it is called after append has released it.
    monitoring.setBufferTime(storedTime().toFloat());
    monitoring.setReturnSuccess();
    return true;
}

// Hands out the given number of frames in the format set by init, waiting at most once for a push.
bool CAudioDataUnitConverterProducer::pop(unsigned timeoutMs, unsigned frames, CAudioDataUnit& out)
{
    CMutexLocker lock(d->m_mutex);
    CMonitorRTHelper monitoring(d->m_popPoint);
    out.clear();
    const SAudioFormat& target = d->m_target;
    // 480 frames at 48000 are 10 ms; comparing durations shows whether the queue holds enough
    // without walking through it.
    const CRationalTime requested(frames, target.sampleRate);
    if (requested > d->m_storedTime) {
        if (timeoutMs == 0) {
            return false;
        }
        monitoring.beginNestedMonitorPoint();
        const bool signalled = d->m_wait.wait(d->m_mutex, timeoutMs);
        monitoring.endNestedMonitorPoint();
        // Checked again because the unit that woke the wait may be shorter than what was missing.
        if (requested > d->m_storedTime) {
            if (!signalled) {
                MMT_DLOG(kTag, 2) << d->m_popPoint << " time out (" << timeoutMs << "ms):"
                                  << " storedTimeIn=" << d->m_storedTime << " requestedTime=" << requested;
            }
            return false;
        }
    }

    // With units of 1024, a request for 1024 passes the unit on whole, while one for 480 is
    // assembled below.
    if (!d->m_fifo.empty() && frames != 0 && d->m_fifo.front().audioBuffer().nofSamples() == frames) {
        out.setDataUnit(d->m_fifo.front());
        d->m_fifo.pop_front();
        // Equals the unit's own duration, since push leaves the queue at the target rate.
        d->m_storedTime -= requested;
    } else {
        out.createDataUnit();
        SAudioFormat format = target;
        // The frame length comes from the caller, not from the target given to init.
        format.frameSize = frames;
        CAudioBuffer& frame = out.audioBuffer();
        frame.setFormat(format);
        frame.clear();
        monitoring.createdDataUnitFromSplitAudioBuffer(out, d->m_popPoint.streamId());
        struct STaken {
            // Nothing to do here: push has already converted the queued units.
            bool prepare(CAudioDataUnit&) { return true; }
            void taken(const CAudioDataUnit& from, const CAudioDataUnit& to, const CRationalTime& duration)
            {
                stored -= duration;
                monitoring.transferredSamplesBetweenAudioBuffers(from, to, true);
            }
            CMonitorRTHelper& monitoring;
            // Refers to m_storedTime, so that it is updated although assembleFrame works on a copy
            // of this object.
            CRationalTime& stored;
        };
        if (!converter::assembleFrame(d->m_fifo, frames, out, STaken{monitoring, d->m_storedTime})) {
            return false;
        }
    }
    monitoring.setBufferTime(d->m_storedTime.toFloat());
    monitoring.poppedDataUnit(out.dataUnit());
    monitoring.setReturnSuccess();
    return true;
}

void CAudioDataUnitConverterProducer::reset()
{
    CMutexLocker lock(d->m_mutex);
    CMonitorRTHelper monitoring(d->m_popPoint);
    for (const CAudioDataUnit& unit : d->m_fifo) {
        monitoring.terminateDataUnit(unit.dataUnit(), CMonitorRTHelper::kBufferCleared);
    }
    d->m_fifo.clear();
    d->m_storedTime.setValue(0);
}

CRationalTime CAudioDataUnitConverterProducer::storedTime() const
{
    CMutexLocker lock(d->m_mutex);
    // The time takes its scale from the queued units; a scale of 0 is no usable fraction, so a
    // default time is returned instead.
    if (d->m_storedTime.scale() == 0) {
        return CRationalTime();
    }
    return d->m_storedTime;
}

} // namespace mmt::ace
