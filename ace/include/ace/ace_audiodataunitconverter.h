// Audio data unit converters: thread-safe FIFOs of audio data units that convert channels, bits
// per sample and sample rate, and re-block the audio into frames of the size a caller asks for.
//
// - CAudioDataUnitConverterConsumer: push stores units as they come; pop converts on the pulling
//   thread into the target format given with each call.
// - CAudioDataUnitConverterProducer: the target format is set by init; push converts on the
//   pushing thread, pop only re-blocks.
//
// Units are shared, never copied: a pushed unit is the pusher's data unit, a popped unit may be
// the one that sat in the FIFO, and conversions change the shared unit in place.
#pragma once

#include <cstdint>

#include <mmtniti/audiobuffer.h>
#include <mmtniti/timevalue.h>

#include <ace/ace_audioresamplerwrapper.h>
#include <ace/ace_dataunit.h>
#include <ace/ace_monitorpoint.h>
#include <ace/ace_monitorrthelper.h>

namespace mmt::ace {

// Converts the unit's audioBuffer in place to the target's channels and bits per sample and, with
// an initialized resampler, to the target's sample rate. A down-mix runs before resampling, an
// up-mix after it. The target's frame size and layout are not used.
[[nodiscard]] bool convertAudioDataUnit(const mmt::niti::SAudioFormat& target, CAudioResamplerWrapper* resampler,
                          CAudioDataUnit& unit, CMonitorRTHelper& monitoring);

class CAudioDataUnitConverterConsumer {
public:
    CAudioDataUnitConverterConsumer();
    ~CAudioDataUnitConverterConsumer();
    CAudioDataUnitConverterConsumer(const CAudioDataUnitConverterConsumer&) = delete;
    CAudioDataUnitConverterConsumer& operator=(const CAudioDataUnitConverterConsumer&) = delete;

    // Appends the unit unconverted and wakes one waiting pop. Always true.
    [[nodiscard]] bool push(const CAudioDataUnit& unit);
    // Exactly target.frameSize samples per channel in the target format into out, or false (out
    // then must not be used). Waits at most once, for timeoutMs (0: never wait).
    [[nodiscard]] bool pop(unsigned timeoutMs, const mmt::niti::SAudioFormat& target, CAudioDataUnit& out);
    void reset();
    // Duration held before and after conversion.
    mmt::niti::CRationalTime bufferedTime() const;

    CMonitorPoint& pushMonitorPoint();
    CMonitorPoint& popMonitorPoint();

private:
    class CPrivate;
    CPrivate* d;
};

class CAudioDataUnitConverterProducer {
public:
    CAudioDataUnitConverterProducer();
    ~CAudioDataUnitConverterProducer();
    CAudioDataUnitConverterProducer(const CAudioDataUnitConverterProducer&) = delete;
    CAudioDataUnitConverterProducer& operator=(const CAudioDataUnitConverterProducer&) = delete;

    // Drops the audio held and takes the target format. Always true.
    [[nodiscard]] bool init(const mmt::niti::SAudioFormat& target);
    // Converts the unit in place to the target format and appends it; false before init or when
    // the conversion fails (nothing appended). One pushing thread at a time.
    [[nodiscard]] bool push(const CAudioDataUnit& unit);
    // Exactly `frames` samples per channel at the target format into out, or false.
    [[nodiscard]] bool pop(unsigned timeoutMs, unsigned frames, CAudioDataUnit& out);
    void reset();
    // Duration held; 0 at scale 1000 when nothing set the scale.
    mmt::niti::CRationalTime storedTime() const;

    CMonitorPoint& pushMonitorPoint();
    CMonitorPoint& popMonitorPoint();

private:
    class CPrivate;
    CPrivate* d;
};

} // namespace mmt::ace
