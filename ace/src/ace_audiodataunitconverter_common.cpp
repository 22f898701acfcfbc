/*
 * Brings one audio unit to a target format in place. With a running resampler the rate changes
 * too, and the channel counts decide the order: channels are reduced before resampling and added
 * after it, so the resampler handles the smaller number. Without one, only channels and bits are
 * converted.
 */
#include <ace/ace_audiodataunitconverter.h>

#include <utility>

#include <mmtniti/log.h>

#include "ace_audiodataunitconverter_p.h"

namespace mmt::ace {

using mmt::niti::CAudioBuffer;
using mmt::niti::SAudioFormat;
using converter::kTag;

namespace {

// Converts into the thread's spare buffer and swaps it in: the storage goes back and forth
// between the two, so a steady stream takes none from the heap.
void convertChannels(uint32_t channels, int32_t format, CAudioBuffer& buffer)
{
    static thread_local CAudioBuffer spare;
    buffer.convertInto(channels, format, spare);
    std::swap(buffer, spare);
}

// Channels and bits without resampling.
void convertFormat(const SAudioFormat& target, CAudioBuffer& buffer)
{
    const bool channelsDiffer = buffer.channels() != target.channels;
    const bool bitsDiffer = buffer.bitsPerSample() != target.format;
    if (channelsDiffer && bitsDiffer) {
        convertChannels(target.channels, target.format, buffer);
    } else if (channelsDiffer) {
        convertChannels(target.channels, buffer.bitsPerSample(), buffer);
    } else if (bitsDiffer) {
        buffer = buffer.copyConvertSamples(target.format);
    }
}

bool resampleTo(const SAudioFormat& target, CAudioResamplerWrapper& resampler, CAudioDataUnit& unit,
                CMonitorRTHelper& monitoring)
{
    // The nested point is closed before the result is checked, so a failure also leaves begin and
    // end paired.
    monitoring.beginNestedMonitorPoint();
    const bool ok = resampler.resample(unit, target.sampleRate);
    monitoring.endNestedMonitorPoint();
    if (!ok) {
        MMT_DLOG(kTag, 1) << "failed to resample audio!";
    }
    return ok;
}

} // namespace

bool convertAudioDataUnit(const SAudioFormat& target, CAudioResamplerWrapper* resampler, CAudioDataUnit& unit,
                          CMonitorRTHelper& monitoring)
{
    // The sample rate stays as it is here, even if it differs from the target's; a caller that
    // needs another rate must start the resampler first.
    if (!resampler || !resampler->isInitialized()) {
        convertFormat(target, unit.audioBuffer());
        return true;
    }
    const uint32_t channels = unit.audioBuffer().channels();
    if (target.channels == channels) {
        if (!resampleTo(target, *resampler, unit, monitoring)) {
            return false;
        }
        convertFormat(target, unit.audioBuffer());
    } else if (target.channels < channels) {
        CAudioBuffer& buffer = unit.audioBuffer();
        // For 6 channels to 2, the mix to 2 comes first and is kept at 32 bits; the target's
        // sample size is applied only after resampling.
        buffer = buffer.convert(target.channels, 32);
        if (!resampleTo(target, *resampler, unit, monitoring)) {
            return false;
        }
        convertFormat(target, unit.audioBuffer());
    } else {
        if (!resampleTo(target, *resampler, unit, monitoring)) {
            return false;
        }
        // For 1 channel to 2, one channel is resampled and then spread to both, together with the
        // change of bits.
        CAudioBuffer& buffer = unit.audioBuffer();
        buffer = buffer.convert(target.channels, target.format);
    }
    return true;
}

} // namespace mmt::ace
