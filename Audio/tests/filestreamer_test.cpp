// The audio file streamer on a stepped null device, with real WAV files.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <hfxtest/wait.h>
#include <platform/audio/wavfile.h>

#include <voice/HFXAceAudioFileStreamer.h>
#include <hfxtest/bridgetest.h>

using bridgetest::SEndpoint;
using bridgetest::SListener;
using hfx::audio::NullBackend;

namespace {

// Each sample tells its own place: 100 * frame + channel, so frame 99 of channel 0 holds 9900.
// From frame 328 on the value no longer fits int16_t and wraps, so a longer ramp serves for its
// length, not its values. The name is fixed: a second call with the same directory overwrites the
// first file.
std::string writeRamp(const QTemporaryDir& dir, uint32_t frames, uint32_t channels, uint32_t rate)
{
    hfx::audio::WavData wav;
    wav.sampleRate = rate;
    wav.channels = channels;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            wav.samples.push_back(int16_t(100 * f + c));
    const std::string path = dir.filePath("ramp.wav").toStdString();
    std::string error;
    EXPECT_TRUE(hfx::audio::writeWav(path, wav, &error)) << error;
    return path;
}

} // namespace

TEST(AudioFileStreamer, ShortFileRepeatsWithinTheBlockAndAdvancesAlsoWhenMuted)
{
    QTemporaryDir dir;
    SEndpoint endpoint(NullBackend::Pace::Stepped);
    auto streamer = HFXAceAudioFileStreamer::initWithURL(writeRamp(dir, 100, 1, 44100), endpoint.controller);
    ASSERT_TRUE(streamer);
    EXPECT_EQ(streamer->lengthInFrames(), 100u);
    SListener listener;
    streamer->addIp("127.0.0.1", listener.port());

    endpoint.controller->setRecord(false);
    ASSERT_TRUE(endpoint.backend->step());
    const auto* s = reinterpret_cast<const int16_t*>(streamer->micBuffer().constData());
    // The file's first and last frame, the first of its second pass, one inside the third, and the
    // block's last: frame 250 is file frame 50 and holds 5000.
    for (uint32_t f : {0u, 99u, 100u, 250u, 511u}) {
        EXPECT_EQ(s[2 * f], int16_t(100 * (f % 100))) << "frame " << f;
        EXPECT_EQ(s[2 * f + 1], s[2 * f]) << "mono file on both channels, frame " << f;
    }
    // Five whole passes and 12 frames.
    EXPECT_EQ(streamer->playhead(), 512 % 100);
    ASSERT_TRUE(endpoint.backend->step(30));
    // 31 blocks are 15872 frames, which leaves 72.
    EXPECT_EQ(streamer->playhead(), (31 * 512) % 100) << "the file advances while muted";
    EXPECT_EQ(listener.drain(300), 0u) << "nothing is sent while muted";

    endpoint.controller->setRecord(true);
    ASSERT_TRUE(endpoint.backend->step(40));
    // Polled, and 30 packets asked for 40 blocks, so the check does not demand one packet per
    // block.
    EXPECT_TRUE(hfx::test::waitFor([&] { return streamer->stats().value("rtpSent").toUInt() >= 30; }));
    EXPECT_GT(listener.drain(5000), 0u);
    EXPECT_EQ(streamer->stats().value("codec").toString(), "AAC-ELD 1ch 44100Hz 64kb/s");
}

TEST(AudioFileStreamer, OtherRatesAreConvertedAndBadFilesGiveNoStreamer)
{
    QTemporaryDir dir;
    SEndpoint endpoint(NullBackend::Pace::Stepped);
    auto streamer = HFXAceAudioFileStreamer::initWithURL(writeRamp(dir, 22050, 2, 22050), endpoint.controller);
    ASSERT_TRUE(streamer);
    EXPECT_EQ(streamer->lengthInFrames(), 44100u) << "one second at the controller's rate";
    // Released here so that the receiver count at the end covers this streamer too.
    streamer.reset();

    QFile junk(dir.filePath("junk.wav"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The first four bytes are right, so a look at the tag alone would not refuse it.
    junk.write("RIFF not really a wave file");
    junk.close();
    for (const std::string& path : {dir.filePath("missing.wav").toStdString(), junk.fileName().toStdString()})
        EXPECT_FALSE(HFXAceAudioFileStreamer::initWithURL(path, endpoint.controller)) << path;
    // The file is valid, leaving the null controller as the reason for refusal.
    EXPECT_FALSE(HFXAceAudioFileStreamer::initWithURL(writeRamp(dir, 10, 1, 44100), nullptr)) << "no controller";
    EXPECT_EQ(endpoint.controller->inputReceiverCount(), 0u);
}
