#include <mmtniti/mpeg4descriptor.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace mmt::niti;

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes from fields written in binary digits (spaces between fields), most significant bit
// first; the last byte is padded with zeros.
Bytes fromBits(const std::string& fields)
{
    Bytes out;
    size_t n = 0;
    for (char c : fields) {
        if (c == ' ')
            continue;
        EXPECT_TRUE(c == '0' || c == '1') << fields;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

// `count` bytes of 0001 0000: read as extension fields, each would be a SAOC extension of length 0.
std::string saocLookalikes(size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += " 00010000";
    return out;
}

TEST(DescriptorBits, OverReadYieldsZeroStaysAndFailsForGood)
{
    const Bytes data = {0xA5, 0x0F};
    CDescriptorBits bits(data.data(), data.size());
    EXPECT_EQ(bits.read(0), 0u);
    EXPECT_EQ(bits.read(4), 0xAu);
    EXPECT_EQ(bits.read(8), 0x50u);
    EXPECT_EQ(bits.read(5), 0u); // 4 bits left
    EXPECT_FALSE(bits.ok());
    EXPECT_EQ(bits.bitsLeft(), 4u);
    EXPECT_EQ(bits.read(4), 0xFu); // fits, but the failure stays
    EXPECT_FALSE(bits.ok());

    CDescriptorBits skips(data.data(), data.size());
    skips.skipBits(17);
    EXPECT_FALSE(skips.ok());
    EXPECT_EQ(skips.bitsLeft(), 16u);
    skips.skipBits(12);
    EXPECT_EQ(skips.read(4), 0xFu);
    EXPECT_EQ(skips.read(33), 0u);
}

TEST(Mpeg4Descriptor, EldConfigRoundTrip)
{
    struct SCase {
        uint32_t rate;
        uint32_t channels;
        bool frameLength480;
        Bytes bytes; // the config as written
    } const cases[] = {
        {44100, 1, false, {0xF8, 0xE8, 0x20, 0x00}},
        {48000, 2, true, {0xF8, 0xE6, 0x50, 0x00}},
        {16000, 1, false, {0xF8, 0xF0, 0x20, 0x00}},
        {50000, 1, false, {0xF8, 0xFE, 0x01, 0x86, 0xA0, 0x20, 0x00}}, // no index: escaped
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const Bytes asc = writeEldAudioSpecificConfig(c.rate, c.channels, c.frameLength480);
        EXPECT_EQ(asc, c.bytes);

        SAudioSpecificConfig read;
        ASSERT_TRUE(readAudioSpecificConfig(asc.data(), asc.size(), read));
        EXPECT_EQ(read.aot, 39);
        EXPECT_EQ(read.sampleRate, int32_t(c.rate));
        EXPECT_EQ(read.channels, int32_t(c.channels));
        EXPECT_EQ(read.frameSize, c.frameLength480 ? 480 : 512);
        EXPECT_EQ(read.sbrPresent, 0);

        if (c.bytes.size() == 4) {
            const SEldConfigHead head = readEldConfigHead(asc.data(), asc.size());
            EXPECT_EQ(head.objectType, 31u);
            EXPECT_EQ(head.extension, 7u);
            EXPECT_EQ(samplingFrequency(head.rateIndex), c.rate);
            EXPECT_EQ(head.channels, c.channels);
            EXPECT_EQ(head.frameLength480, c.frameLength480);
            EXPECT_FALSE(head.sbr);
        }
    }
}

// Hand-built configurations against the fields read. The comment above each names its fields in
// order; "eld" stands for the escaped object type 31 + 6 bits 000111 (39), "rate i" for the
// samplingFrequencyIndex i, "ldsbr" for the SBR header 1 0101 1010 000 00 (amplitude resolution,
// start and stop frequency, crossover band, reserved).
TEST(Mpeg4Descriptor, AudioSpecificConfigFieldsReadBitByBit)
{
    struct SCase {
        const char* name;
        std::string bits;
        int32_t aot, sampleRate, channels, frameSize;
        uint8_t sbr, ldSac, saoc;
    };
    const std::string eld = "11111 000111";
    const std::string ldsbr = "1 0101 1010 000 00";
    const SCase cases[] = {
        // AAC-LC | rate 3 | channel configuration 6 | frameLength 0 | dependsOnCore 0 | extension 0
        {"configuration 6: 6 channels", "00010 0011 0110 0 0 0", 2, 48000, 6, 1024, 0, 0, 0},
        // AAC-LC | rate 3 | channel configuration 7 | frameLength 1 | dependsOnCore 0 | extension 0
        {"configuration 7: 8 channels", "00010 0011 0111 1 0 0", 2, 48000, 8, 960, 0, 0, 0},
        // eld | rate 3 | configuration 7 | frameLength 0 | resilience 000 | ldSbrPresent 0 | extension end 0000
        {"eld configuration 7: 8 channels", eld + " 0011 0111 0 000 0 0000", 39, 48000, 8, 512, 0, 0, 0},
        // eld | rate 7 | configuration 1 | frameLength 0 | resilience | ldSbrPresent 1 | ldSbrSamplingRate 0 |
        // ldSbrCrc 0 | ldsbr | header extra 1: 0 | header extra 2: 0 | extension end
        {"single-rate sbr", eld + " 0111 0001 0 000 1 0 0 " + ldsbr + " 0 0 0000", 39, 22050, 1, 512, 1, 0, 0},
        // the same with ldSbrSamplingRate 1
        {"dual-rate sbr: twice the rate and the frame", eld + " 0111 0001 0 000 1 1 0 " + ldsbr + " 0 0 0000", 39,
         44100, 1, 1024, 1, 0, 0},
        // eld | rate 6 | configuration 1 | frameLength 1 | resilience | ldSbrPresent 1 | ldSbrSamplingRate 1 |
        // ldSbrCrc 1 | ldsbr | extra 1: 1 | extra 2: 1 | the 5 bits of extra 1 | the 6 bits of extra 2 | extension end
        {"dual-rate sbr, 480, both header extras", eld + " 0110 0001 1 000 1 1 1 " + ldsbr + " 1 1 10101 110011 0000",
         39, 48000, 1, 960, 1, 0, 0},
        // eld | rate 4 | configuration 1 | frameLength 0 | resilience | ldSbrPresent 0 |
        // extension type 2 (low-delay surround) | length 2 | 2 bytes | extension end
        {"surround extension: 2 channels", eld + " 0100 0001 0 000 0 0010 0010" + saocLookalikes(2) + " 0000", 39,
         44100, 2, 512, 0, 1, 0},
        // ... | type 2 | length 15, escaped | eldExtLenAdd 2 | 17 bytes | extension end
        {"length 15 escaped: 15 + 2 bytes", eld + " 0100 0001 0 000 0 0010 1111 00000010" + saocLookalikes(17) + " 0000",
         39, 44100, 2, 512, 0, 1, 0},
        // ... | type 2 | length 15, escaped | eldExtLenAdd 0 | 15 bytes | extension end
        {"length 15 escaped: 15 + 0 bytes", eld + " 0100 0001 0 000 0 0010 1111 00000000" + saocLookalikes(15) + " 0000",
         39, 44100, 2, 512, 0, 1, 0},
        // ... | type 2 | length 15, escaped | eldExtLenAdd 255 | eldExtLenAddAdd 1 | 271 bytes | extension end
        {"length 15 escaped twice: 15 + 255 + 1 bytes",
         eld + " 0100 0001 0 000 0 0010 1111 11111111 0000000000000001" + saocLookalikes(271) + " 0000", 39, 44100, 2,
         512, 0, 1, 0},
        // ... | type 1 (SAOC) | length 0 | extension end
        {"saoc extension", eld + " 0100 0001 0 000 0 0001 0000 0000", 39, 44100, 1, 512, 0, 0, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = fromBits(c.bits);
        SAudioSpecificConfig read;
        EXPECT_TRUE(readAudioSpecificConfig(bytes.data(), bytes.size(), read));
        EXPECT_EQ(read.aot, c.aot);
        EXPECT_EQ(read.sampleRate, c.sampleRate);
        EXPECT_EQ(read.channels, c.channels);
        EXPECT_EQ(read.frameSize, c.frameSize);
        EXPECT_EQ(read.sbrPresent, c.sbr);
        EXPECT_EQ(read.ldSacPresent, c.ldSac);
        EXPECT_EQ(read.saocPresent, c.saoc);
    }
}

TEST(Mpeg4Descriptor, TruncatedConfigsAreRefusedWithinTheirBytes)
{
    const Bytes configs[] = {
        writeEldAudioSpecificConfig(50000, 1, false),
        {0xF8, 0xE8, 0x21, 0x00, 0x00, 0x00}, // ELD with SBR
        {0xF8, 0xE8, 0x20, 0x1F, 0xFF, 0xFF}, // an extension whose escaped length runs past the end
    };
    for (const Bytes& full : configs) {
        for (size_t n = 0; n < full.size(); ++n) {
            const Bytes cut(full.begin(), full.begin() + long(n)); // exactly n bytes on the heap
            SAudioSpecificConfig read;
            EXPECT_FALSE(readAudioSpecificConfig(cut.empty() ? nullptr : cut.data(), cut.size(), read)) << n;
        }
    }
    SAudioSpecificConfig read;
    ASSERT_TRUE(readAudioSpecificConfig(configs[1].data(), configs[1].size(), read));
    EXPECT_EQ(read.sbrPresent, 1);
    EXPECT_FALSE(readAudioSpecificConfig(configs[2].data(), configs[2].size(), read));
    // The head reads missing bits as 0.
    const Bytes two = {0xF8, 0xE9};
    const SEldConfigHead head = readEldConfigHead(two.data(), two.size());
    EXPECT_EQ(head.rateIndex, 4u);
    EXPECT_EQ(head.channels, 8u);
    EXPECT_FALSE(head.sbr);
    EXPECT_EQ(readEldConfigHead(nullptr, 0).objectType, 0u);
    EXPECT_EQ(samplingFrequency(13), 0u);
    EXPECT_EQ(samplingFrequency(99), 0u);
}

TEST(Mpeg4Descriptor, EsDescriptorRoundTrip)
{
    const Bytes asc = {0xF8, 0xE8, 0x20, 0x00};
    const Bytes es = writeEsDescriptor(asc.data(), asc.size(), 64000);
    const Bytes expected = {0x03, 0x80, 0x80, 0x80, 36,   0x00, 0x00, 0x00, 0x04, 0x80, 0x80,
                            0x80, 22,   0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x00, 0xFA, 0x00,
                            0x00, 0x00, 0xFA, 0x00, 0x05, 0x80, 0x80, 0x80, 4,    0xF8, 0xE8,
                            0x20, 0x00, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    EXPECT_EQ(es, expected);
    for (const Bytes& inner : {asc, Bytes(90, 0x5A), Bytes()}) {
        const Bytes d = writeEsDescriptor(inner.data(), inner.size(), 32000);
        const uint8_t* found = nullptr;
        size_t size = 99;
        ASSERT_TRUE(findAscInEsDescriptor(d.data(), d.size(), found, size)) << inner.size();
        EXPECT_EQ(Bytes(found, found + size), inner);
    }
}

// ES descriptors whose flags announce optional fields before the decoder config: each field is
// skipped by its own length and the config still found.
TEST(Mpeg4Descriptor, EsDescriptorOptionalFieldsAreSkipped)
{
    const Bytes asc = {0xF8, 0xE8, 0x20, 0x00};
    // Decoder config: tag 4 | length 19 | audio, stream type 5 | buffer size | max and average bitrate |
    // decoder specific info: tag 5 | length 4 | the ASC.
    Bytes config = {0x04, 19, 0x40, 0x15, 0x00, 0x18, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x05, 4};
    config.insert(config.end(), asc.begin(), asc.end());
    const Bytes sl = {0x06, 0x01, 0x02};
    struct SCase {
        const char* name;
        uint8_t flags; // streamDependence 0x80 | URL 0x40 | OCR stream 0x20 | priority 5 bits
        Bytes fields;  // the optional fields the flags announce, in order
    } const cases[] = {
        {"none", 0x00, {}},
        {"priority only", 0x1F, {}},
        // dependsOn_ES_ID: read as a tag and length it would skip into the decoder config
        {"depends on another stream", 0x80, {0x00, 0x07}},
        // URLlength 2 | "ab"
        {"url", 0x40, {0x02, 'a', 'b'}},
        // OCR_ES_Id
        {"ocr stream", 0x20, {0x00, 0x09}},
        {"all three", 0xE0, {0x00, 0x07, 0x01, 'u', 0x00, 0x09}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Tag 3 | length | ES_ID 1 | flags | optional fields | decoder config | SL config
        Bytes es = {0x03, uint8_t(3 + c.fields.size() + config.size() + sl.size()), 0x00, 0x01, c.flags};
        es.insert(es.end(), c.fields.begin(), c.fields.end());
        es.insert(es.end(), config.begin(), config.end());
        es.insert(es.end(), sl.begin(), sl.end());
        const uint8_t* found = nullptr;
        size_t size = 0;
        ASSERT_TRUE(findAscInEsDescriptor(es.data(), es.size(), found, size));
        EXPECT_EQ(Bytes(found, found + size), asc);
    }
}

TEST(Mpeg4Descriptor, MalformedEsDescriptorsFindNothingAndStayInTheirBytes)
{
    const Bytes asc = {0xF8, 0xE8, 0x20, 0x00};
    const Bytes good = writeEsDescriptor(asc.data(), asc.size(), 64000);
    struct SCase {
        const char* name;
        Bytes bytes;
    } const cases[] = {
        {"empty", {}},
        {"wrong tag", {0x04, 0x00}},
        {"decoder config longer than the rest", {0x03, 0x10, 0x00, 0x00, 0x00, 0x04, 0x7F, 0x40}},
        {"four-byte length beyond the end", {0x03, 0x10, 0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"config too short for its fixed fields", {0x03, 0x10, 0x00, 0x00, 0x00, 0x04, 0x02, 0x40, 0x15}},
        {"url longer than the rest", {0x03, 0x10, 0x00, 0x00, 0x40, 0xFF, 0x41}},
        {"dependence flag without its id", {0x03, 0x10, 0x00, 0x00, 0x80, 0x00}},
        {"ocr flag without its id", {0x03, 0x10, 0x00, 0x00, 0x20}},
        {"no decoder config", {0x03, 0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x02}},
        {"config without its ASC",
         {0x03, 0x14, 0x00, 0x00, 0x00, 0x04, 0x0D, 0x40, 0x15, 0, 0x18, 0, 0, 0, 0xFA, 0, 0, 0, 0xFA, 0}},
        {"ASC length beyond its config",
         {0x03, 0x18, 0x00, 0x00, 0x00, 0x04, 0x10, 0x40, 0x15, 0, 0x18, 0, 0, 0, 0xFA, 0, 0, 0, 0xFA, 0, 0x05, 0x40, 0xF8}},
    };
    for (const SCase& c : cases) {
        const uint8_t* found = nullptr;
        size_t size = 0;
        EXPECT_FALSE(findAscInEsDescriptor(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), found, size))
            << c.name;
    }
    // Every cut of a good descriptor that ends inside the ASC finds none.
    for (size_t n = 0; n < good.size() - 6; ++n) {
        const Bytes cut(good.begin(), good.begin() + long(n));
        const uint8_t* found = nullptr;
        size_t size = 0;
        EXPECT_FALSE(findAscInEsDescriptor(cut.empty() ? nullptr : cut.data(), cut.size(), found, size)) << n;
    }
}

} // namespace
