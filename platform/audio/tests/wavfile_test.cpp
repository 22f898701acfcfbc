/*
 * Writes small 16-bit WAV files with writeWav into the temporary directory, reads them back with
 * readWav, and checks both the values returned and the inputs refused. Each test builds its own
 * file, changes its bytes or length where it needs damage, and removes it after the last check.
 * The byte offsets used count on a 44-byte header ahead of the samples.
 */
#include <platform/audio/wavfile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace hfx::audio;

namespace {

// The process id in the name keeps test processes running at the same time off each other's files.
std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("hfx_wav_") + std::to_string(getpid()) + name)).string();
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(WavFile, RoundTrip)
{
    const std::string path = tempPath("rt.wav");
    WavData data;
    data.sampleRate = 44100;
    data.channels = 2;
    data.samples = {0, 1, -1, 32767, -32768, 1234};
    std::string error;
    ASSERT_TRUE(writeWav(path, data, &error)) << error;
    WavData back;
    ASSERT_TRUE(readWav(path, &back, &error)) << error;
    EXPECT_EQ(back.sampleRate, 44100u);
    EXPECT_EQ(back.channels, 2u);
    EXPECT_EQ(back.samples, data.samples);
    EXPECT_EQ(back.frames(), 3u);
    std::remove(path.c_str());
}

TEST(WavFile, RefusesWhatItCannotPlay)
{
    const std::string path = tempPath("bad.wav");
    WavData data{8000, 1, std::vector<int16_t>(1000, 7)};
    std::string error;
    ASSERT_TRUE(writeWav(path, data, &error));
    WavData out;
    EXPECT_FALSE(readWav(path, &out, &error, 100)) << "over the size cap";

    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string eightBit = bytes;
    // Offset 34 is the low byte of the bits-per-sample field in a canonical WAV header.
    eightBit[34] = 8;
    const std::string cases[] = {
        "",
        "RIFF\x10\0\0\0WAVE",
        bytes.substr(0, 20),
        eightBit,
        std::string("RIFX") + bytes.substr(4),
    };
    for (const std::string& c : cases) {
        writeBytes(path, c);
        EXPECT_FALSE(readWav(path, &out, &error)) << c.size();
    }
    EXPECT_FALSE(readWav(tempPath("missing.wav"), &out, &error));
    std::remove(path.c_str());
}

TEST(WavFile, TruncatedDataKeepsWholeFrames)
{
    const std::string path = tempPath("trunc.wav");
    WavData data{44100, 2, {1, 2, 3, 4, 5, 6}};
    std::string error;
    ASSERT_TRUE(writeWav(path, data, &error));
    std::filesystem::resize_file(path, 44 + 10); // 2.5 frames
    WavData out;
    ASSERT_TRUE(readWav(path, &out, &error)) << error;
    // A stereo frame takes 4 bytes, so 10 bytes hold two whole frames; sample 5 goes with its cut
    // frame.
    EXPECT_EQ(out.samples, (std::vector<int16_t>{1, 2, 3, 4}));
    std::remove(path.c_str());
}
