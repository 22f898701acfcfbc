/*
 * Loads 16-bit PCM WAV files of one or two channels into interleaved samples, and writes
 * interleaved samples of up to eight channels behind a fixed 44-byte header. The reader walks the
 * RIFF chunks in file order, remembers what the format chunk says and returns once it reaches the
 * data chunk, so the format has to come first. Numbers pass through byte-wise little-endian
 * helpers in both directions, which makes the result independent of the host's byte order.
 * Failures go through one helper that fills the optional error text and returns false.
 */
#include <platform/audio/wavfile.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace hfx::audio {

namespace {

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not land
// in the sign bit of an int.
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

bool readWav(const std::string& path, WavData* out, std::string* error, uint64_t maxBytes)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return fail(error, "cannot open " + path);
    unsigned char header[12];
    if (std::fread(header, 1, 12, file.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0
        || std::memcmp(header + 8, "WAVE", 4) != 0)
        return fail(error, "not a WAV file");
    bool haveFormat = false;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    // The cap ends the walk through a file that strings together endless small or empty chunks.
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, file.get()) != 8)
            return fail(error, "no data chunk");
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 16 bytes reach just past the bit depth at offset 14, the last field needed; 1024 is
            // the size of the buffer below, which the read must not exceed.
            if (size < 16 || size > 1024)
                return fail(error, "bad format chunk");
            unsigned char fmt[1024];
            if (std::fread(fmt, 1, size, file.get()) != size)
                return fail(error, "truncated format chunk");
            const uint16_t tag = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            // The extensible tag 0xFFFE moves the real format code to offset 24, inside an
            // extension that makes the chunk at least 40 bytes long.
            const bool pcm = tag == 1 || (tag == 0xFFFE && size >= 40 && le16(fmt + 24) == 1);
            if (!pcm || bits != 16 || channels < 1 || channels > 2 || rate < 1000 || rate > 384000)
                return fail(error, "only 16-bit PCM WAV files of 1 or 2 channels are supported");
            haveFormat = true;
            // Chunks are padded to an even length, and the size field leaves the pad byte out.
            if (size & 1)
                std::fseek(file.get(), 1, SEEK_CUR);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return fail(error, "data before format");
            // Checked before the samples are allocated, so the size claimed in the header alone
            // cannot ask for more than maxBytes.
            if (size > maxBytes)
                return fail(error, "WAV file too large");
            out->sampleRate = rate;
            out->channels = channels;
            // Rounds down to whole frames: 7 bytes of stereo hold 3 samples, of which 2 are kept.
            out->samples.assign(size / 2 / channels * channels, 0);
            const size_t want = out->samples.size() * 2;
            const size_t got = std::fread(out->samples.data(), 1, want, file.get());
            // A file shorter than its header claims is no error; the whole frames that were read
            // are kept.
            out->samples.resize(got / 2 / channels * channels);
            for (auto& s : out->samples) { // file order is little-endian
                // le16 has read both bytes before s is overwritten, so the conversion can run in
                // place.
                const auto* b = reinterpret_cast<unsigned char*>(&s);
                s = int16_t(le16(b));
            }
            return true;
        } else {
            // An odd size of 5 skips 6 bytes. A seek beyond the end may succeed; the next chunk
            // header then fails to read and the loop reports that there is no data.
            if (std::fseek(file.get(), long(size) + (size & 1), SEEK_CUR) != 0)
                return fail(error, "truncated chunk");
        }
    }
    return fail(error, "no data chunk");
}

bool writeWav(const std::string& path, const WavData& data, std::string* error)
{
    if (data.channels < 1 || data.channels > 8 || data.sampleRate == 0)
        return fail(error, "bad WAV format");
    const uint64_t bytes = uint64_t(data.samples.size()) * 2;
    // The RIFF size field holds 36 + bytes in 32 bits, so the sum has to fit before the casts
    // below.
    if (bytes > 0xFFFFFFF0ull - 36)
        return fail(error, "too much audio for one WAV file");
    std::string head;
    head += "RIFF";
    put32(head, uint32_t(36 + bytes));
    head += "WAVEfmt ";
    put32(head, 16);
    put16(head, 1);
    put16(head, uint16_t(data.channels));
    put32(head, data.sampleRate);
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    put32(head, data.sampleRate * data.channels * 2);
    put16(head, uint16_t(data.channels * 2));
    put16(head, 16);
    head += "data";
    put32(head, uint32_t(bytes));
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return fail(error, "cannot write " + path);
    std::string body;
    body.reserve(size_t(bytes));
    for (int16_t s : data.samples)
        put16(body, uint16_t(s));
    if (std::fwrite(head.data(), 1, head.size(), file.get()) != head.size()
        || std::fwrite(body.data(), 1, body.size(), file.get()) != body.size())
        return fail(error, "write failed: " + path);
    return true;
}

} // namespace hfx::audio
