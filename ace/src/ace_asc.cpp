#include <ace/ace_asc.h>

#include <ostream>

#include <mmtniti/bytebuffer.h>

#include <mmtniti/log.h>

namespace mmt::ace {

namespace {

constexpr const char* kModule = "audiospecificconfig";

constexpr int32_t kSamplingFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                              16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// USAC indexes 15..27; 28..31 give 0.
constexpr int32_t kUsacExtraFrequencies[13] = {57600, 51200, 40000, 38400, 34150, 28800, 25600,
                                               20000, 19200, 17075, 14400, 12800, 9600};

constexpr int32_t kUsacFrameSizes[8] = {768, 1024, 2048, 2048, 4096, 0, 0, 0};

// MSB-first bit reader over exactly the given bytes. A read of more bits than remain yields 0,
// does not move and clears ok(); skips are checked the same way.
class CAscBitParser {
public:
    CAscBitParser(const uint8_t* data, size_t size) : m_data(data), m_limit(static_cast<uint64_t>(size) * 8) {}

    uint32_t read(unsigned bits)
    {
        if (bits == 0)
            return 0;
        if (bits > 32 || m_limit - m_pos < bits) {
            m_ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const uint64_t bitPos = m_pos + i;
            const unsigned bit = (m_data[bitPos >> 3] >> (7 - (bitPos & 7))) & 1u;
            value = (value << 1) | bit;
        }
        m_pos += bits;
        return value;
    }

    void skipBits(uint64_t bits)
    {
        if (m_limit - m_pos < bits) {
            m_ok = false;
            return;
        }
        m_pos += bits;
    }

    bool ok() const { return m_ok; }

private:
    const uint8_t* m_data;
    uint64_t m_limit;
    uint64_t m_pos = 0;
    bool m_ok = true;
};

// Writes the bytes as upper-case hex only when the log line is actually printed.
struct SHexText {
    const uint8_t* data;
    size_t size;
};

std::ostream& operator<<(std::ostream& os, const SHexText& hex)
{
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < hex.size; ++i) {
        const char pair[2] = {digits[hex.data[i] >> 4], digits[hex.data[i] & 0x0F]};
        os.write(pair, 2);
    }
    return os;
}

int32_t readSamplingFrequency(CAscBitParser& parser)
{
    const uint32_t index = parser.read(4);
    if (index == 15)
        return static_cast<int32_t>(parser.read(24));
    return kSamplingFrequencies[index];
}

} // namespace

void CAudioSpecificConfig::clear()
{
    aot = 0;
    sampleRate = 0;
    channels = 0;
    frameSize = 0;
    ldSacPresent = 0;
    saocPresent = 0;
    sbrPresent = 0;
}

bool CAudioSpecificConfig::parse(const mmt::niti::CByteBuffer& asc)
{
    return parse(asc.size() ? asc.data() : nullptr, asc.size());
}

bool CAudioSpecificConfig::parse(const uint8_t* data, size_t size)
{
    clear();
    if (size < 2 || data == nullptr) {
        MMT_DLOG(kModule, 1) << "buffer to parse to small!";
        return false;
    }

    CAscBitParser parser(data, size);

    aot = static_cast<int32_t>(parser.read(5));
    if (aot == 31)
        aot = 32 + static_cast<int32_t>(parser.read(6));

    sampleRate = readSamplingFrequency(parser);

    const int32_t channelConfig = static_cast<int32_t>(parser.read(4));
    channels = channelConfig == 7 ? 8 : channelConfig;

    switch (aot) {
    case 2: // AAC-LC
        frameSize = parser.read(1) ? 960 : 1024;
        break;
    case 23: // AAC-LD
        frameSize = parser.read(1) ? 480 : 512;
        break;
    case 5:  // explicit SBR
    case 29: // explicit PS
    {
        sbrPresent = 1;
        sampleRate = readSamplingFrequency(parser);
        if (parser.read(5) == 31)
            parser.read(6);
        frameSize = parser.read(1) ? 1920 : 2048;
        break;
    }
    case 39: // AAC-ELD
    {
        frameSize = parser.read(1) ? 480 : 512;
        parser.read(3); // resilience flags
        if (parser.read(1)) { // ldSbrPresentFlag
            if (parser.read(1)) { // dual-rate SBR
                frameSize *= 2;
                sampleRate *= 2;
            }
            sbrPresent = 1;
            parser.read(1); // ldSbrCrcFlag
            parser.skipBits(14);
            const bool extra1 = parser.read(1) != 0;
            const bool extra2 = parser.read(1) != 0;
            if (extra1)
                parser.skipBits(5);
            if (extra2)
                parser.skipBits(6);
        }
        // Every pass consumes at least 8 bits, so the loop ends with the data at the latest.
        while (parser.ok()) {
            const uint32_t extType = parser.read(4);
            if (extType == 0)
                break;
            uint32_t extLen = parser.read(4);
            if (extLen == 15) {
                const uint32_t add = parser.read(8);
                extLen += add;
                if (add == 255)
                    extLen += parser.read(16);
            }
            if (extType == 1) {
                saocPresent = 1;
            } else if (extType == 2) {
                ldSacPresent = 1;
                channels = 2;
            }
            parser.skipBits(static_cast<uint64_t>(extLen) * 8);
        }
        break;
    }
    case 42: // USAC
    {
        const uint32_t usacIndex = parser.read(5);
        if (usacIndex < 15)
            sampleRate = kSamplingFrequencies[usacIndex];
        else if (usacIndex < 28)
            sampleRate = kUsacExtraFrequencies[usacIndex - 15];
        else
            sampleRate = 0;
        frameSize = kUsacFrameSizes[parser.read(3)];
        const uint32_t usacChannels = parser.read(5);
        if (usacChannels == 1 || usacChannels == 2)
            channels = static_cast<int32_t>(usacChannels);
        break;
    }
    default:
        break;
    }

    const bool inRange = sampleRate >= s_minSampleRate && sampleRate <= s_maxSampleRate && channels > 0 &&
                         channels <= s_maxChannels && frameSize > 0 && frameSize <= s_maxFrameSize;
    if (parser.ok() && inRange) {
        MMT_DLOG(kModule, 4) << "parsed ASC " << SHexText{data, size} << ": AOT=" << aot << " frameSize=" << frameSize
                            << " sampleRate=" << sampleRate << " channels=" << channels;
        return true;
    }
    MMT_DLOG(kModule, 1) << "failed to parse ASC " << SHexText{data, size} << ": AOT=" << aot
                        << " frameSize=" << frameSize << " sampleRate=" << sampleRate << " channels=" << channels
                        << " parser.ok()=" << (parser.ok() ? 1 : 0);
    return false;
}

} // namespace mmt::ace
