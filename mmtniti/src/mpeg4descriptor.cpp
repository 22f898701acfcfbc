/*
 * Parses and builds MPEG-4 audio setup data: AudioSpecificConfig bit strings and the ES descriptor
 * that wraps one. The bit parsers pull fields through CDescriptorBits, which bounds each read and
 * remembers a failure, so readAudioSpecificConfig reads straight on and tests for failure once at
 * its end. Descriptors are walked by bytes with SDescriptorReader, whose calls return false when
 * the data runs out. The span that findAscInEsDescriptor yields is input for
 * readAudioSpecificConfig, just as the bytes from writeEldAudioSpecificConfig fit
 * writeEsDescriptor.
 */
#include <mmtniti/mpeg4descriptor.h>

#include <algorithm>
#include <cstring>

namespace mmt::niti {

namespace {

// Indexes 13 to 15 give 0, meaning no rate; code that treats 15 as an escape has to test for it
// before the lookup.
constexpr uint32_t kSamplingFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                               16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// USAC indexes 15..27; 28..31 give 0.
constexpr int32_t kUsacExtraFrequencies[13] = {57600, 51200, 40000, 38400, 34150, 28800, 25600,
                                               20000, 19200, 17075, 14400, 12800, 9600};

constexpr int32_t kUsacFrameSizes[8] = {768, 1024, 2048, 2048, 4096, 0, 0, 0};

int32_t readSamplingFrequency(CDescriptorBits& bits)
{
    const uint32_t index = bits.read(4);
    // Index 15 is an escape: the rate itself follows in 24 bits. Index 3, for example, gives 48000
    // from the table.
    if (index == 15)
        return int32_t(bits.read(24));
    return int32_t(kSamplingFrequencies[index]);
}

// Packs values with the highest bit first. A byte is added only when the bit count reaches a
// multiple of 8, so the last byte ends in zero bits: put(31, 5) and put(7, 6) give F8 E0.
struct SBitWriter {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    void put(uint32_t value, uint32_t count)
    {
        for (uint32_t i = count; i-- > 0;) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// Uses the four-byte form: three bytes with only the continuation bit, then the value. Each header
// thus takes five bytes with its tag, which the fixed sums in writeEsDescriptor rely on.
void appendLength(std::vector<uint8_t>& out, uint32_t length)
{
    out.insert(out.end(), {0x80, 0x80, 0x80, uint8_t(length)});
}

// Bounds-checked reader of descriptor bytes.
struct SDescriptorReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool byte(uint8_t& out)
    {
        if (pos >= size)
            return false;
        out = data[pos++];
        return true;
    }
    bool skip(size_t n)
    {
        // pos never exceeds size, so this subtraction cannot wrap, while pos + n could with a huge
        // n.
        if (n > size - pos)
            return false;
        pos += n;
        return true;
    }
    // Descriptor length: 7 bits per byte while the top bit is set (at most four bytes).
    bool length(size_t& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!byte(b))
                return false;
            // Bytes 81 00 give 1 * 128 + 0 = 128, and 80 80 80 05 give 5.
            out = (out << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return true;
    }
};

} // namespace

// ---- bits ----

CDescriptorBits::CDescriptorBits(const uint8_t* data, size_t size)
    : m_reader(data, size > 0x0FFFFFFFu ? 0x0FFFFFFFu : uint32_t(size))
{
}

uint32_t CDescriptorBits::read(unsigned bits)
{
    if (bits == 0)
        return 0;
    // A refused read consumes nothing, returns 0 and clears m_ok; neither this method nor skipBits
    // sets the flag again.
    if (bits > 32 || bitsLeft() < bits) {
        m_ok = false;
        return 0;
    }
    uint32_t value = 0;
    m_reader.read32(value, int32_t(bits));
    return value;
}

void CDescriptorBits::skipBits(uint64_t bits)
{
    // Checked for the whole distance first, so a skip happens completely or not at all. It then
    // goes in steps of at most 32 bits: 70 bits are 32 + 32 + 6.
    if (bitsLeft() < bits) {
        m_ok = false;
        return;
    }
    uint32_t ignored = 0;
    for (; bits >= 32; bits -= 32)
        m_reader.read32(ignored, 32);
    if (bits != 0)
        m_reader.read32(ignored, int32_t(bits));
}

// ---- AudioSpecificConfig ----

uint32_t samplingFrequency(uint32_t index)
{
    return index < 16 ? kSamplingFrequencies[index] : 0;
}

// When this returns false, out may hold values made from failed reads: an index that could not be
// read counts as 0 and yields 96000. Look at the result before the fields.
bool readAudioSpecificConfig(const uint8_t* data, size_t size, SAudioSpecificConfig& out)
{
    out = SAudioSpecificConfig();
    CDescriptorBits bits(data, data ? size : 0);

    out.aot = int32_t(bits.read(5));
    // Types above 30 are written as 31 and six more bits, so 39 arrives as 31 and then 7.
    if (out.aot == 31)
        out.aot = 32 + int32_t(bits.read(6));

    out.sampleRate = readSamplingFrequency(bits);

    const int32_t channelConfig = int32_t(bits.read(4));
    out.channels = channelConfig == 7 ? 8 : channelConfig;

    switch (out.aot) {
    case 2: // AAC-LC
        out.frameSize = bits.read(1) ? 960 : 1024;
        break;
    case 23: // AAC-LD
        out.frameSize = bits.read(1) ? 480 : 512;
        break;
    case 5:  // explicit SBR
    case 29: // explicit PS
    {
        out.sbrPresent = 1;
        // The rate read before was that of the core coder; the extension's rate follows and
        // replaces it. The core's object type comes next and is read only to get past it,
        // including its own escape.
        out.sampleRate = readSamplingFrequency(bits);
        if (bits.read(5) == 31)
            bits.read(6);
        out.frameSize = bits.read(1) ? 1920 : 2048;
        break;
    }
    case 39: // AAC-ELD
    {
        out.frameSize = bits.read(1) ? 480 : 512;
        bits.read(3); // resilience flags
        if (bits.read(1)) { // ldSbrPresentFlag
            if (bits.read(1)) { // dual-rate SBR
                // Frame size and rate double together, so a frame keeps its duration: 512 samples
                // at 24000 become 1024 at 48000.
                out.frameSize *= 2;
                out.sampleRate *= 2;
            }
            out.sbrPresent = 1;
            bits.read(1); // ldSbrCrcFlag
            bits.skipBits(14);
            // The two flags tell whether 5 and 6 further bits follow. Skipping exactly these keeps
            // the reader aligned with the extension list below.
            const bool extra1 = bits.read(1) != 0;
            const bool extra2 = bits.read(1) != 0;
            if (extra1)
                bits.skipBits(5);
            if (extra2)
                bits.skipBits(6);
        }
        // Every pass consumes at least 8 bits, so the loop ends with the data at the latest.
        while (bits.ok()) {
            const uint32_t extType = bits.read(4);
            // Type 0 ends the list; a failed read returns 0 as well and leaves the loop the same
            // way.
            if (extType == 0)
                break;
            uint32_t extLen = bits.read(4);
            // The length in bytes grows in stages: 15 adds an 8-bit value, and 255 there adds 16
            // bits more. So 15, 10 means 25 bytes, and 15, 255, 100 means 370.
            if (extLen == 15) {
                const uint32_t add = bits.read(8);
                extLen += add;
                if (add == 255)
                    extLen += bits.read(16);
            }
            if (extType == 1) {
                out.saocPresent = 1;
            } else if (extType == 2) {
                out.ldSacPresent = 1;
                out.channels = 2;
            }
            bits.skipBits(uint64_t(extLen) * 8);
        }
        break;
    }
    case 42: // USAC
    {
        // USAC carries its own 5-bit rate index, which overrides the rate read above: 15 gives
        // 57600 and 27 gives 9600.
        const uint32_t usacIndex = bits.read(5);
        if (usacIndex < 15)
            out.sampleRate = int32_t(kSamplingFrequencies[usacIndex]);
        else if (usacIndex < 28)
            out.sampleRate = kUsacExtraFrequencies[usacIndex - 15];
        else
            out.sampleRate = 0;
        // Three bits cannot leave the eight-entry table; codes 5 to 7 give a frame size of 0.
        out.frameSize = kUsacFrameSizes[bits.read(3)];
        const uint32_t usacChannels = bits.read(5);
        // Other codes keep the channel count taken from the general channel field.
        if (usacChannels == 1 || usacChannels == 2)
            out.channels = int32_t(usacChannels);
        break;
    }
    default:
        break;
    }
    return bits.ok();
}

SEldConfigHead readEldConfigHead(const uint8_t* data, size_t size)
{
    // The head takes at most 26 bits: read from four bytes, zero-padded.
    uint8_t head[4] = {};
    if (data)
        std::memcpy(head, data, std::min<size_t>(size, sizeof(head)));
    SEldConfigHead h;
    CDescriptorBits bits(head, sizeof(head));
    h.objectType = bits.read(5);
    h.extension = bits.read(6);
    h.rateIndex = bits.read(4);
    h.channels = bits.read(4);
    h.frameLength480 = bits.read(1) != 0;
    bits.skipBits(3);
    h.sbr = bits.read(1) != 0;
    // The dual-rate bit is present only after a set SBR bit, and the short circuit reads it only
    // then.
    h.dualRateSbr = h.sbr && bits.read(1) != 0;
    return h;
}

std::vector<uint8_t> writeEldAudioSpecificConfig(uint32_t sampleRate, uint32_t channels, bool frameLength480)
{
    SBitWriter w;
    w.put(31, 5);
    w.put(39 - 32, 6);
    uint32_t index = 15;
    // Stops before the zero entries, so a rate of 0 matches none of them. A rate outside the table
    // leaves index at 15 and is written out in 24 bits.
    for (uint32_t i = 0; i < 13; ++i) {
        if (kSamplingFrequencies[i] == sampleRate)
            index = i;
    }
    w.put(index, 4);
    if (index == 15)
        w.put(sampleRate, 24);
    w.put(channels, 4);
    w.put(frameLength480 ? 1 : 0, 1); // frameLengthFlag
    w.put(0, 3);                      // resilience flags
    w.put(0, 1);                      // ldSbrPresentFlag
    w.put(0, 4);                      // ELDEXT_TERM
    w.put(0, 2);                      // epConfig
    // With a table rate the fields sum to 30 bits, so four bytes: 48000 Hz, 2 channels and the
    // long frame give F8 E6 40 00.
    return w.bytes;
}

// ---- ES descriptor ----

std::vector<uint8_t> writeEsDescriptor(const uint8_t* asc, size_t size, uint32_t bitrate)
{
    const uint32_t n = uint32_t(size);
    std::vector<uint8_t> out;
    out.reserve(size + 37);
    out.push_back(0x03);
    // 32 is what follows besides the config: 3 bytes here, 5 + 18 for the decoder part and 6 for
    // the last descriptor.
    appendLength(out, n + 32);
    out.insert(out.end(), {0x00, 0x00, 0x00});
    out.push_back(0x04);
    // 18 is 13 bytes of fixed fields plus the five-byte header of the config descriptor.
    appendLength(out, n + 18);
    out.insert(out.end(), {0x40, 0x15, 0x00, 0x18, 0x00});
    for (int i = 0; i < 2; ++i)
        out.insert(out.end(), {uint8_t(bitrate >> 24), uint8_t(bitrate >> 16), uint8_t(bitrate >> 8), uint8_t(bitrate)});
    out.push_back(0x05);
    appendLength(out, n);
    if (size)
        out.insert(out.end(), asc, asc + size);
    out.push_back(0x06);
    appendLength(out, 1);
    out.push_back(0x02);
    return out;
}

// On success asc points into data, so it is valid only as long as that buffer is. On failure asc
// and ascSize stay untouched.
bool findAscInEsDescriptor(const uint8_t* data, size_t size, const uint8_t*& asc, size_t& ascSize)
{
    SDescriptorReader r{data, data ? size : 0};
    uint8_t tag = 0;
    size_t length = 0;
    if (!r.byte(tag) || tag != 0x03 || !r.length(length))
        return false;
    uint8_t flags = 0;
    if (!r.skip(2) || !r.byte(flags))
        return false;
    // The optional fields come in this order, so each flagged one must be stepped over before the
    // next is looked at.
    if ((flags & 0x80) && !r.skip(2))
        return false;
    if (flags & 0x40) {
        uint8_t urlLength = 0;
        if (!r.byte(urlLength) || !r.skip(urlLength))
            return false;
    }
    if ((flags & 0x20) && !r.skip(2))
        return false;
    while (r.byte(tag)) {
        // This check also makes the later skip of the same length certain to succeed, which is why
        // its result is not tested.
        if (!r.length(length) || length > r.size - r.pos)
            return false;
        if (tag != 0x04) {
            r.skip(length);
            continue;
        }
        // A reader limited to this descriptor keeps its children from running into the bytes that
        // follow it. The 13 bytes skipped are the fixed fields ahead of them.
        SDescriptorReader inner{r.data + r.pos, length};
        if (!inner.skip(13))
            return false;
        while (inner.byte(tag)) {
            size_t innerLength = 0;
            if (!inner.length(innerLength) || innerLength > inner.size - inner.pos)
                return false;
            if (tag == 0x05) {
                asc = inner.data + inner.pos;
                ascSize = innerLength;
                return true;
            }
            inner.skip(innerLength);
        }
        r.skip(length);
    }
    return false;
}

} // namespace mmt::niti
