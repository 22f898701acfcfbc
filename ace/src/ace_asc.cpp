/*
 * Parses an MPEG-4 AudioSpecificConfig into the object's own fields and accepts it only when the
 * sample rate, channel count and frame size also lie within the class limits. The fields are reset
 * first, so nothing survives from an earlier call. After a failure they may still hold what the
 * reader filled in, so callers must go by the return value.
 */
#include <ace/ace_asc.h>

#include <ostream>

#include <mmtniti/bytebuffer.h>

#include <mmtniti/log.h>
#include <mmtniti/mpeg4descriptor.h>

namespace mmt::ace {

namespace {

constexpr const char* kModule = "audiospecificconfig";

// Writes the bytes as upper-case hex only when the log line is actually printed.
struct SHexText {
    // Borrowed, not copied: the bytes must outlive the log statement that prints them.
    const uint8_t* data;
    size_t size;
};

std::ostream& operator<<(std::ostream& os, const SHexText& hex)
{
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < hex.size; ++i) {
        // High half first: 0x1A gives digits[1] and digits[10], hence "1A".
        const char pair[2] = {digits[hex.data[i] >> 4], digits[hex.data[i] & 0x0F]};
        os.write(pair, 2);
    }
    return os;
}

} // namespace

bool CAudioSpecificConfig::parse(const mmt::niti::CByteBuffer& asc)
{
    // An empty buffer goes on as a null pointer with size 0, which the size check then refuses.
    return parse(asc.size() ? asc.data() : nullptr, asc.size());
}

bool CAudioSpecificConfig::parse(const uint8_t* data, size_t size)
{
    mmt::niti::SAudioSpecificConfig& fields = *this;
    fields = mmt::niti::SAudioSpecificConfig();
    if (size < 2 || data == nullptr) {
        MMT_DLOG(kModule, 1) << "buffer to parse to small!";
        return false;
    }

    const bool ok = mmt::niti::readAudioSpecificConfig(data, size, fields);

    const bool inRange = sampleRate >= s_minSampleRate && sampleRate <= s_maxSampleRate && channels > 0 &&
                         channels <= s_maxChannels && frameSize > 0 && frameSize <= s_maxFrameSize;
    if (ok && inRange) {
        MMT_DLOG(kModule, 4) << "parsed ASC " << SHexText{data, size} << ": AOT=" << aot << " frameSize=" << frameSize
                            << " sampleRate=" << sampleRate << " channels=" << channels;
        return true;
    }
    MMT_DLOG(kModule, 1) << "failed to parse ASC " << SHexText{data, size} << ": AOT=" << aot
                        << " frameSize=" << frameSize << " sampleRate=" << sampleRate << " channels=" << channels
                        << " parser.ok()=" << (ok ? 1 : 0);
    return false;
}

} // namespace mmt::ace
