/*
 * Queues pushed audio unchanged and converts it only on pop, because each pop names its own target
 * format. A pop first brings already converted audio to a changed rate, then moves units from the
 * input queue through the resampler to the output queue until that covers the requested frame, and
 * finally cuts the frame from it. Two stored times follow the two queues, and one mutex guards all
 * of this; push wakes a waiting pop. Where resampling stops, the faded-out rest of the resampler
 * is queued and the next unit fades in.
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

// The methods take no lock themselves: the caller must hold m_mutex.
class CAudioDataUnitConverterConsumer::CPrivate {
public:
    bool preProcessPop(const SAudioFormat& target, CMonitorRTHelper& monitoring);
    // Drains a resampler into a tail at rate, converts it to the target's channels and bits and
    // appends it (unfaded with plain, else faded in when a fade-in is pending); the unit appended
    // next fades in.
    bool appendTail(CAudioResamplerWrapper& resampler, uint32_t rate, const SAudioFormat& target,
                    CMonitorRTHelper& monitoring, bool plain = false);
    bool reconvertOutput(const SAudioFormat& target, CMonitorRTHelper& monitoring);
    void appendOutput(CAudioDataUnit& unit);
    void dropOutput();

    CBlockCache m_blocks; // before the queues: they give their blocks back when destroyed
    converter::CUnitFifo m_input {CRecyclingAllocator<CAudioDataUnit>(&m_blocks)};
    converter::CUnitFifo m_output {CRecyclingAllocator<CAudioDataUnit>(&m_blocks)};
    // The scale given here is only a start value; while the count is 0, the first unit added
    // brings its own.
    CRationalTime m_storedTimeIn{0, 48000};
    CRationalTime m_storedTimeOut{0, 48000};
    // Works on audio that is already converted. It is separate because m_resampler may still hold
    // samples of the input stream, which must not mix with the older output.
    CAudioResamplerWrapper m_reconversionResampler;
    CAudioResamplerWrapper m_resampler;
    // Set after a tail has been queued and used up by the next appendOutput.
    bool m_fadeIn = false;
    mmt::niti::CWaitCondition m_wait;
    mutable mmt::niti::CMutex m_mutex{false};
    CMonitorPoint m_pushPoint;
    CMonitorPoint m_popPoint;
};

// Queues a converted unit and counts its samples into m_storedTimeOut. The count runs at the scale
// of the first unit, so units queued together must share one sample rate: two units of 1024 at
// 48000 make 2048/48000.
void CAudioDataUnitConverterConsumer::CPrivate::appendOutput(CAudioDataUnit& unit)
{
    CAudioBuffer& buffer = unit.audioBuffer();
    if (m_fadeIn) {
        buffer.fadeIn();
        m_fadeIn = false;
    }
    m_output.push_back(unit);
    if (m_storedTimeOut.value() != 0) {
        m_storedTimeOut.addCount(buffer.nofSamples());
    } else {
        m_storedTimeOut = CRationalTime(buffer.nofSamples(), buffer.sampleRate());
    }
}

void CAudioDataUnitConverterConsumer::CPrivate::dropOutput()
{
    m_output.clear();
    // With the count at 0, the next appendOutput takes the scale from its own unit.
    m_storedTimeOut.setValue(0);
}

bool CAudioDataUnitConverterConsumer::CPrivate::appendTail(CAudioResamplerWrapper& resampler, uint32_t rate,
                                                           const SAudioFormat& target,
                                                           CMonitorRTHelper& monitoring, bool plain)
{
    CAudioDataUnit tail;
    monitoring.beginNestedMonitorPoint();
    const bool drained = resampler.fadeOutAndStop(tail, rate);
    monitoring.endNestedMonitorPoint();
    if (!drained) {
        return false;
    }
    // The tail already has the wanted rate, so no resampler is passed and only channels and bits
    // change.
    if (!convertAudioDataUnit(target, nullptr, tail, monitoring)) {
        MMT_DLOG(kTag, 1) << "failed to convert audio data unit!";
        return false;
    }
    // A plain tail directly continues the audio queued before it, so a fade-in still pending must
    // not touch it.
    if (plain) {
        m_fadeIn = false;
    }
    appendOutput(tail);
    // Set only after appendOutput, which would otherwise use up the flag and fade in the tail
    // itself.
    m_fadeIn = true;
    return true;
}

// Converts whole units until the output covers one target frame or the input is empty. An empty
// input is no error; pop compares the times itself. With a frame of 1024 samples and units of 480
// at the same rate, three units are converted, giving 1440 samples, and 416 stay for the next pop.
bool CAudioDataUnitConverterConsumer::CPrivate::preProcessPop(const SAudioFormat& target,
                                                             CMonitorRTHelper& monitoring)
{
    const CRationalTime requested(target.frameSize, target.sampleRate);
    while (m_storedTimeOut < requested && !m_input.empty()) {
        CAudioDataUnit unit = m_input.front();
        // The unit leaves the queue and the stored time together, before any step that can fail,
        // so m_storedTimeIn matches the input queue on every return.
        m_input.pop_front();
        m_storedTimeIn -= durationOf(unit);
        const CAudioBuffer& buffer = unit.audioBuffer();
        const uint32_t rate = buffer.sampleRate();
        if (m_resampler.isInitialized() && m_resampler.inputSampleRate() != rate) {
            MMT_DLOG(kTag, 4) << "input sample rate changed to " << rate;
            // Only a change to the output rate ends resampling: with 44100 to 48000 running, a
            // unit at 48000 first brings out the tail and then passes unresampled. Any other new
            // rate is left to resample(), which flushes and switches over by itself.
            if (rate == m_resampler.outputSampleRate()) {
                MMT_DLOG(kTag, 4) << "input sample rate changed to output sample rate: switch off resampler";
                if (!appendTail(m_resampler, target.sampleRate, target, monitoring)) {
                    return false;
                }
            }
        }
        // Comes after the switch-off above, since the resampler may just have been stopped there.
        if (rate != target.sampleRate && !m_resampler.isInitialized() &&
            !m_resampler.init(buffer.channels(), rate, target.sampleRate)) {
            return false;
        }
        // A stopped resampler can be passed as well; the conversion then leaves the rate alone.
        if (!convertAudioDataUnit(target, &m_resampler, unit, monitoring)) {
            MMT_DLOG(kTag, 1) << "failed to convert audio data unit!";
            return false;
        }
        appendOutput(unit);
    }
    return true;
}

// Brings the converted audio to a new target rate.
bool CAudioDataUnitConverterConsumer::CPrivate::reconvertOutput(const SAudioFormat& target,
                                                               CMonitorRTHelper& monitoring)
{
    MMT_DLOG(kTag, 4) << "output sample rate changed: convert preprocessed buffers: size=" << m_output.size()
                      << " storedTimeOut=" << m_storedTimeOut;
    // The time is counted anew at the new rate as each unit is converted: 960 samples at 48000
    // become about 480 at 24000, 20 ms in both cases.
    m_storedTimeOut = CRationalTime(0, target.sampleRate);
    // The first unit's rate stands for the whole queue, which must not be empty here.
    const uint32_t rate = m_output.front().audioBuffer().sampleRate();
    // The channel count 1 is only a start value: resample() sets the real count for each unit.
    if (!m_reconversionResampler.init(1, rate, target.sampleRate)) {
        // Audio that cannot reach the new rate is not handed out at a wrong one.
        dropOutput();
        return true;
    }
    for (auto it = m_output.begin(); it != m_output.end(); ++it) {
        if (!convertAudioDataUnit(target, &m_reconversionResampler, *it, monitoring)) {
            MMT_DLOG(kTag, 1) << "failed to convert audio data unit!";
            // The rest keeps its old rate: drop it, so the stored time stays the FIFO's duration.
            m_output.erase(it, m_output.end());
            return false;
        }
        m_storedTimeOut.addCount(it->audioBuffer().nofSamples());
    }
    // The resampler still holds the end of the last unit. That rest follows it without a gap,
    // hence plain; the next unit from the input then fades in.
    return appendTail(m_reconversionResampler, target.sampleRate, target, monitoring, true);
}

CAudioDataUnitConverterConsumer::CAudioDataUnitConverterConsumer() : d(new CPrivate) {}

CAudioDataUnitConverterConsumer::~CAudioDataUnitConverterConsumer()
{
    delete d;
}

CMonitorPoint& CAudioDataUnitConverterConsumer::pushMonitorPoint()
{
    return d->m_pushPoint;
}

CMonitorPoint& CAudioDataUnitConverterConsumer::popMonitorPoint()
{
    return d->m_popPoint;
}

bool CAudioDataUnitConverterConsumer::push(const CAudioDataUnit& unit)
{
    CMutexLocker lock(d->m_mutex);
    CMonitorRTHelper monitoring(d->m_pushPoint);
    CAudioDataUnit stored(unit);
    const CRationalTime duration = durationOf(stored);
    monitoring.pushedDataUnit(stored.dataUnit());
    d->m_input.push_back(stored);
    addDuration(d->m_storedTimeIn, duration);
    d->m_wait.wakeOne();
    // While nothing is converted, the input time stands alone and keeps its own scale.
    const CRationalTime buffered =
        d->m_storedTimeOut.value() != 0 ? d->m_storedTimeIn + d->m_storedTimeOut : d->m_storedTimeIn;
    monitoring.setBufferTime(buffered.toFloat());
    monitoring.setReturnSuccess();
    return true;
}

// Hands out one frame of target.frameSize samples, waiting at most once. If a push wakes it but
// the audio is still too short, it returns false without waiting again, and what has been
// converted stays queued for the next call.
bool CAudioDataUnitConverterConsumer::pop(unsigned timeoutMs, const SAudioFormat& target, CAudioDataUnit& out)
{
    CMutexLocker lock(d->m_mutex);
    CMonitorRTHelper monitoring(d->m_popPoint);
    out.clear();
    const CRationalTime requested(target.frameSize, target.sampleRate);

    // The target rate came to equal the stream's: no more resampling.
    CAudioResamplerWrapper& resampler = d->m_resampler;
    if (resampler.isInitialized() && resampler.inputSampleRate() == target.sampleRate) {
        MMT_DLOG(kTag, 4) << "output sample rate changed to input sample rate: switch off resampler";
        // The tail joins the units already queued, so it must have their rate. If a stream at
        // 44100 was converted to 48000 and 44100 is now wanted, the tail is made at 48000 and then
        // reconverted together with the rest. With an empty output it is made at the target rate
        // at once.
        const uint32_t rate = d->m_output.empty() ? target.sampleRate : resampler.outputSampleRate();
        if (!d->appendTail(resampler, rate, target, monitoring)) {
            return false;
        }
    }
    // The target rate changed under converted audio.
    if (!d->m_output.empty() && d->m_output.front().audioBuffer().sampleRate() != target.sampleRate &&
        !d->reconvertOutput(target, monitoring)) {
        return false;
    }

    // Done before the times are compared, as the input may already hold enough and no wait is
    // needed.
    if (!d->preProcessPop(target, monitoring)) {
        return false;
    }
    if (requested > d->m_storedTimeOut) {
        if (timeoutMs == 0) {
            return false;
        }
        monitoring.beginNestedMonitorPoint();
        // The wait gets the mutex because push needs it to add audio; new units are then still
        // unconverted, hence the second preProcessPop.
        const bool signalled = d->m_wait.wait(d->m_mutex, timeoutMs);
        monitoring.endNestedMonitorPoint();
        if (!d->preProcessPop(target, monitoring)) {
            return false;
        }
        if (requested > d->m_storedTimeOut) {
            if (!signalled) {
                MMT_DLOG(kTag, 2) << d->m_popPoint << " time out (" << timeoutMs << "ms):"
                                  << " storedTimeIn=" << d->m_storedTimeIn << " storedTimeOut=" << d->m_storedTimeOut
                                  << " requestedTime=" << requested;
            }
            return false;
        }
    }

    // A unit of exactly the requested length is handed on whole, without copying samples into a
    // new frame.
    if (!d->m_output.empty() && target.frameSize != 0 &&
        d->m_output.front().audioBuffer().nofSamples() == target.frameSize) {
        out.setDataUnit(d->m_output.front());
        d->m_output.pop_front();
        d->m_storedTimeOut -= requested;
        // The unit may have been converted for an earlier pop that asked for other channels or
        // bits, such as 2 channels where 1 is wanted now.
        if (!convertAudioDataUnit(target, nullptr, out, monitoring)) {
            MMT_DLOG(kTag, 1) << "failed to convert audio data unit!";
            return false;
        }
    } else {
        out.createDataUnit();
        CAudioBuffer& frame = out.audioBuffer();
        // assembleFrame compares each part with this frame's channels, bits and mode, so the
        // format must be set before; clear() then leaves no samples, and the loop fills it from
        // there.
        frame.setFormat(target);
        frame.clear();
        monitoring.createdDataUnitFromSplitAudioBuffer(out, d->m_popPoint.streamId());
        struct STaken {
            bool prepare(CAudioDataUnit& unit)
            {
                // Queued units may still have the channels or bits of an earlier target and would
                // not match the frame.
                if (!convertAudioDataUnit(target, nullptr, unit, monitoring)) {
                    MMT_DLOG(kTag, 1) << "failed to convert audio data unit!";
                    return false;
                }
                return true;
            }
            void taken(const CAudioDataUnit& from, const CAudioDataUnit& to, const CRationalTime& duration)
            {
                // Subtracted part by part, so the stored time is also right when the assembly
                // stops halfway.
                stored -= duration;
                monitoring.transferredSamplesBetweenAudioBuffers(from, to, true);
            }
            const SAudioFormat& target;
            CMonitorRTHelper& monitoring;
            // A reference, because assembleFrame takes this object by value and changes to a
            // copied time would be lost.
            CRationalTime& stored;
        };
        // For a frame of 1024 from units of 480, two go in whole and 64 samples come from the
        // third, which keeps 416.
        if (!converter::assembleFrame(d->m_output, target.frameSize, out,
                                      STaken{target, monitoring, d->m_storedTimeOut})) {
            return false;
        }
    }
    monitoring.setBufferTime((d->m_storedTimeIn + d->m_storedTimeOut).toFloat());
    monitoring.poppedDataUnit(out.dataUnit());
    monitoring.setReturnSuccess();
    return true;
}

void CAudioDataUnitConverterConsumer::reset()
{
    CMutexLocker lock(d->m_mutex);
    CMonitorRTHelper monitoring(d->m_popPoint);
    // The units are reported before the queues are cleared, as their data units are needed for it.
    for (const CAudioDataUnit& unit : d->m_input) {
        monitoring.terminateDataUnit(unit.dataUnit(), CMonitorRTHelper::kBufferCleared);
    }
    for (const CAudioDataUnit& unit : d->m_output) {
        monitoring.terminateDataUnit(unit.dataUnit(), CMonitorRTHelper::kBufferCleared);
    }
    d->m_input.clear();
    d->m_output.clear();
    d->m_storedTimeIn.setValue(0);
    d->m_storedTimeOut.setValue(0);
}

// Covers both queues; samples still held inside a resampler are not counted.
CRationalTime CAudioDataUnitConverterConsumer::bufferedTime() const
{
    CMutexLocker lock(d->m_mutex);
    return d->m_storedTimeIn + d->m_storedTimeOut;
}

} // namespace mmt::ace
