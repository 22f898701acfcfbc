#include <mmtniti/mpeg4descriptor.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace mmt::niti;

namespace {

using Bytes = std::vector<uint8_t>;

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
