// Feeds arbitrary bytes to the AudioSpecificConfig parser; a success must report usable numbers.
#include <cstdint>
#include <cstdlib>

#include <ace/ace_asc.h>
#include <mmtniti/bytebuffer.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mmt::ace::CAudioSpecificConfig asc;
    const bool ok = asc.parse(data, size);

    using C = mmt::ace::CAudioSpecificConfig;
    if (ok && (asc.sampleRate < C::s_minSampleRate || asc.sampleRate > C::s_maxSampleRate || asc.channels <= 0 ||
               asc.channels > C::s_maxChannels || asc.frameSize <= 0 || asc.frameSize > C::s_maxFrameSize))
        std::abort();

    // The same bytes through a byte buffer must give the same answer.
    if (size > 0) {
        mmt::niti::CByteBuffer buffer(data, data + size);
        mmt::ace::CAudioSpecificConfig viaBuffer;
        if (viaBuffer.parse(buffer) != ok || viaBuffer.aot != asc.aot || viaBuffer.sampleRate != asc.sampleRate ||
            viaBuffer.channels != asc.channels || viaBuffer.frameSize != asc.frameSize)
            std::abort();
    }
    return 0;
}
