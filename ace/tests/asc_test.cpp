/*
 * Feeds hex-coded audio configurations to CAudioSpecificConfig::parse and checks both the verdict
 * and the fields it leaves behind. A table of accepted, refused, cut-off and extreme inputs drives
 * the main test, from raw memory and through a byte buffer. Other tests reuse one object, shorten
 * valid inputs, and try all two-byte inputs plus repeatable random ones, requiring that any
 * success stays within the class limits. The last test checks the log lines for success and
 * failure.
 */
#include <ace/ace_asc.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mmtniti/bytebuffer.h>
#include <hfxtest/logcapture.h>

using mmt::ace::CAudioSpecificConfig;

namespace {

using hfx::test::CLogCapture;

// Turns two digits at a time into one byte, so "1210" gives 0x12 and 0x10. An empty text gives no
// bytes, and a single digit left at the end is dropped.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Expected result of one parse. The fields count for refused input too, since parse leaves in
// place what it had read before it gave up.
struct SAscCase {
    const char* name;
    // Only points to the text. The one row built at run time uses kEldLengthEscape255, which must
    // stay defined before kCases so that it is initialised first.
    const char* hex;
    bool ok;
    int32_t aot;
    // Rate after any doubling: eld_22050_ldsbr_dual expects 44100, and eld_dual_rate_huge turns
    // 16777215 into 33554430, which is refused but still reported.
    int32_t sampleRate;
    // Number of channels, not the coded field: configuration 7 means 8 channels, and the ldSac
    // extension turns a mono stream into 2.
    int32_t channels;
    // In 1210 the bits 00010 0100 0010 are object type 2, rate index 4 and two channels; the next
    // bit is 0 and gives 1024. In 1214 that bit is 1 and gives 960.
    int32_t frameSize;
    uint8_t sbr;
    uint8_t ldSac;
    uint8_t saoc;
};

// GoogleTest calls this to print a parameter. The cut after 40 digits matters for the escape row,
// whose text has 560.
void PrintTo(const SAscCase& c, std::ostream* os)
{
    const std::string hex(c.hex);
    *os << c.name << " " << (hex.size() > 40 ? hex.substr(0, 40) + "..." : hex);
}

// AAC-ELD with one extension whose length takes both escapes: 15 + 255 + 2 = 272 bytes.
const std::string kEldLengthEscape255 = "F8E8203FFF0002" + [] {
    // The prefix ends in 3F FF 0002, where F, FF and 0002 carry the 15, 255 and 2. The payload
    // must match their sum exactly, or the closing 00 would be read at the wrong place.
    std::string payload;
    for (int i = 0; i < 272; ++i)
        payload += "AB";
    return payload;
}() + "00";

// Vectors built bit by bit after the field layout of ISO/IEC 14496-3.
const SAscCase kCases[] = {
    // Real AAC-ELD configurations as the encoder writes them.
    {"eld_44100_mono_512", "F8E82000", true, 39, 44100, 1, 512, 0, 0, 0},
    {"eld_44100_mono_480", "F8E83000", true, 39, 44100, 1, 480, 0, 0, 0},
    {"aaclc_44100_stereo", "1210", true, 2, 44100, 2, 1024, 0, 0, 0},
    {"aaclc_960", "1214", true, 2, 44100, 2, 960, 0, 0, 0},
    {"aacld_48000_480", "B98C", true, 23, 48000, 1, 480, 0, 0, 0},
    {"eld_22050_ldsbr_dual", "F8EE21800000", true, 39, 44100, 1, 1024, 1, 0, 0},
    {"eld_22050_ldsbr_dual_480", "F8EE31800000", true, 39, 44100, 1, 960, 1, 0, 0},
    {"eld_44100_ldsbr_single", "F8E821000000", true, 39, 44100, 1, 512, 1, 0, 0},
    {"eld_ldsac_ext", "F8E82023ABABAB00", true, 39, 44100, 2, 512, 0, 1, 0},
    {"eld_saoc_ext", "F8E84011AB00", true, 39, 44100, 2, 512, 0, 0, 1},
    {"eld_ext_len_20", "F8E8203F05ABABABABABABABABABABABABABABABABABABABAB00", true, 39, 44100, 1, 512, 0, 0, 0},
    {"heaac_explicit_sbr", "2B1188", true, 5, 48000, 2, 2048, 1, 0, 0},
    {"heaacv2_ps", "EB098A", true, 29, 48000, 1, 1920, 1, 0, 0},
    {"usac_57600", "F9484F21", true, 42, 57600, 1, 1024, 0, 0, 0},
    {"usac_51200", "F9485042", true, 42, 51200, 2, 2048, 0, 0, 0},
    {"channel_config_7", "11BC", true, 2, 48000, 8, 960, 0, 0, 0},
    {"explicit_freq_44100", "1780562208", true, 2, 44100, 1, 1024, 0, 0, 0},
    {"escape_aot_33", "F82820", false, 33, 44100, 1, 0, 0, 0, 0},
    // The edges of the accepted rates, by table index and written out.
    {"aaclc_7350", "1608", true, 2, 7350, 1, 1024, 0, 0, 0},
    {"explicit_freq_7350", "17800E5B08", true, 2, 7350, 1, 1024, 0, 0, 0},
    {"explicit_freq_192000", "1781770008", true, 2, 192000, 1, 1024, 0, 0, 0},
    {"usac_index_27", "F9483B21", true, 42, 9600, 1, 1024, 0, 0, 0},
    {"eld_ext_len_escape_255", kEldLengthEscape255.c_str(), true, 39, 44100, 1, 512, 0, 0, 0},

    // Refused: unsupported object types keep the first fields but no frame size.
    {"aac_main", "0A10", false, 1, 44100, 2, 0, 0, 0, 0},
    {"er_aac_lc", "8A08", false, 17, 44100, 1, 0, 0, 0, 0},
    {"channel_config_0", "1200", false, 2, 44100, 0, 1024, 0, 0, 0},
    {"sfi_13", "1688", false, 2, 0, 1, 1024, 0, 0, 0},
    {"usac_reserved_rate", "F9485C21", false, 42, 0, 1, 1024, 0, 0, 0},

    // Truncated.
    {"empty", "", false, 0, 0, 0, 0, 0, 0, 0},
    {"one_byte", "F8", false, 0, 0, 0, 0, 0, 0, 0},
    {"eld_two_bytes", "F8E8", false, 39, 44100, 0, 512, 0, 0, 0},
    {"eld_no_ext_terminator", "F8E820", false, 39, 44100, 1, 512, 0, 0, 0},
    {"eld_ends_in_ext_payload", "F8E82023", false, 39, 44100, 2, 512, 0, 1, 0},
    {"eld_ends_in_ldsbr_header", "F8EE2180", false, 39, 44100, 1, 1024, 1, 0, 0},
    {"heaac_truncated", "2B11", false, 5, 96000, 2, 2048, 1, 0, 0},

    // Hostile: numbers that would break division or buffer sizing downstream.
    {"explicit_freq_huge", "17FFFFFF88", false, 2, 16777215, 1, 1024, 0, 0, 0},
    {"explicit_freq_tiny", "1780000088", false, 2, 1, 1, 1024, 0, 0, 0},
    {"explicit_freq_zero", "1780000008", false, 2, 0, 1, 1024, 0, 0, 0},
    {"explicit_freq_7349", "17800E5A88", false, 2, 7349, 1, 1024, 0, 0, 0},
    {"explicit_freq_192001", "1781770088", false, 2, 192001, 1, 1024, 0, 0, 0},
    {"eld_dual_rate_huge", "F8FFFFFFFE21800000", false, 39, 33554430, 1, 1024, 1, 0, 0},
    {"eld_ext_len_beyond_data", "F8E8203FFF001EAB", false, 39, 44100, 1, 512, 0, 0, 0},
};

class AudioSpecificConfigTable : public ::testing::TestWithParam<SAscCase> {};

TEST_P(AudioSpecificConfigTable, ParsesOrRefuses)
{
    const SAscCase& c = GetParam();
    const std::vector<uint8_t> bytes = fromHex(c.hex);
    // Exact-size heap copy so that the sanitizers catch any read past the end.
    std::vector<uint8_t> exact(bytes);

    CAudioSpecificConfig asc;
    // An empty input is passed as a null pointer with size 0, which parse must refuse without
    // reading.
    EXPECT_EQ(asc.parse(exact.empty() ? nullptr : exact.data(), exact.size()), c.ok);
    EXPECT_EQ(asc.aot, c.aot);
    EXPECT_EQ(asc.sampleRate, c.sampleRate);
    EXPECT_EQ(asc.channels, c.channels);
    EXPECT_EQ(asc.frameSize, c.frameSize);
    EXPECT_EQ(asc.sbrPresent, c.sbr);
    EXPECT_EQ(asc.ldSacPresent, c.ldSac);
    EXPECT_EQ(asc.saocPresent, c.saoc);

    // Same answer through a byte buffer.
    mmt::niti::CByteBuffer buffer(static_cast<uint32_t>(exact.size()));
    for (size_t i = 0; i < exact.size(); ++i)
        *buffer.data(static_cast<uint32_t>(i)) = exact[i];
    CAudioSpecificConfig viaBuffer;
    EXPECT_EQ(viaBuffer.parse(buffer), c.ok);
    EXPECT_EQ(viaBuffer.frameSize, c.frameSize);
    EXPECT_EQ(viaBuffer.sampleRate, c.sampleRate);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, AudioSpecificConfigTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first input sets ldSacPresent and raises the channels to 2. The second has no such
// extension, so nothing in it would clear the flag; parse itself has to reset the fields.
TEST(AudioSpecificConfig, ReparseStartsFromZero)
{
    CAudioSpecificConfig asc;
    const auto ldSac = fromHex("F8E82023ABABAB00");
    ASSERT_TRUE(asc.parse(ldSac.data(), ldSac.size()));
    ASSERT_EQ(asc.ldSacPresent, 1);
    const auto plain = fromHex("F8E82000");
    ASSERT_TRUE(asc.parse(plain.data(), plain.size()));
    EXPECT_EQ(asc.ldSacPresent, 0);
    EXPECT_EQ(asc.channels, 1);
}

TEST(AudioSpecificConfig, EveryTruncationOfValidConfigsIsRefused)
{
    // Dropping trailing bytes of a configuration whose last field ends in its last byte can
    // never yield a configuration that claims success beyond the data.
    for (const char* hex : {"F8E82023ABABAB00", "F8E8203F05ABABABABABABABABABABABABABABABABABABABAB00", "F8EE21800000"}) {
        const auto full = fromHex(hex);
        for (size_t len = 0; len + 1 < full.size(); ++len) {
            std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(len));
            CAudioSpecificConfig asc;
            EXPECT_FALSE(asc.parse(cut.empty() ? nullptr : cut.data(), cut.size())) << hex << " cut to " << len;
        }
    }
}

// Whatever the bytes, a success reports numbers a caller may divide by and size buffers with.
TEST(AudioSpecificConfig, ArbitraryBytesNeverYieldUnusableNumbers)
{
    // A refusal counts as a pass; only the numbers of a successful parse are held against the
    // limits.
    auto check = [](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> exact(bytes);
        CAudioSpecificConfig asc;
        if (!asc.parse(exact.data(), exact.size()))
            return true;
        return asc.sampleRate >= CAudioSpecificConfig::s_minSampleRate &&
               asc.sampleRate <= CAudioSpecificConfig::s_maxSampleRate && asc.channels > 0 &&
               asc.channels <= CAudioSpecificConfig::s_maxChannels && asc.frameSize > 0 &&
               asc.frameSize <= CAudioSpecificConfig::s_maxFrameSize;
    };
    int accepted = 0;
    // Covers all 65536 two-byte inputs; 0x1210, for example, becomes the bytes 12 10 of the stereo
    // row. The counter is wider than 16 bits because a uint16_t would wrap and never reach the
    // end.
    for (uint32_t v = 0; v < 0x10000; ++v) {
        const std::vector<uint8_t> bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        ASSERT_TRUE(check(bytes)) << v;
        CAudioSpecificConfig asc;
        accepted += asc.parse(bytes.data(), bytes.size()) ? 1 : 0;
    }
    // Without this, a parser that refused everything would pass.
    EXPECT_GT(accepted, 0); // two bytes do hold AAC-LC configurations

    // The fixed seed gives the same sequence on each run, so a failure can be repeated. Lengths
    // run from 2 to 31 bytes.
    std::mt19937 random(20261221);
    for (int i = 0; i < 50000; ++i) {
        std::vector<uint8_t> bytes(2 + random() % 30);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        // Bias towards the AAC-ELD escape so that its extension loop is reached often.
        if (i % 2 == 0) {
            // F8 is 11111 000 and the next byte is forced to begin with 111. Five ones announce
            // the long form, and 000111 is 7, so the object type is 32 + 7 = 39. The low five bits
            // stay random: 0x48 becomes 0xE8.
            bytes[0] = 0xF8;
            bytes[1] = static_cast<uint8_t>(0xE0 | (bytes[1] & 0x1F));
        }
        ASSERT_TRUE(check(bytes));
    }
}

TEST(AudioSpecificConfig, LogsParsedAndFailedLines)
{
    {
        // Created before the parse so that it sees the output. Each block has its own, which keeps
        // the lines of one case out of the next.
        CLogCapture capture;
        const auto bytes = fromHex("F8E82000");
        CAudioSpecificConfig asc;
        ASSERT_TRUE(asc.parse(bytes.data(), bytes.size()));
        EXPECT_NE(capture.debug().find("parsed ASC F8E82000: AOT=39 frameSize=512 sampleRate=44100 channels=1"),
                  std::string::npos)
            << capture.debug();
    }
    {
        CLogCapture capture;
        const auto bytes = fromHex("F8E82023");
        CAudioSpecificConfig asc;
        ASSERT_FALSE(asc.parse(bytes.data(), bytes.size()));
        // The line shows the partial state: channels is already 2 from the extension's header,
        // though its payload is missing.
        EXPECT_NE(capture.debug().find("failed to parse ASC F8E82023: AOT=39 frameSize=512 sampleRate=44100 "
                                      "channels=2 parser.ok()=0"),
                  std::string::npos)
            << capture.debug();
        EXPECT_NE(capture.debug().find("audiospecificconfig"), std::string::npos);
    }
    {
        CLogCapture capture;
        const uint8_t one = 0xF8;
        CAudioSpecificConfig asc;
        ASSERT_FALSE(asc.parse(&one, 1));
        // A single byte is turned away before any field is read, which is why the one_byte row
        // expects only zeros.
        EXPECT_NE(capture.debug().find("buffer to parse to small!"), std::string::npos) << capture.debug();
    }
}

} // namespace
