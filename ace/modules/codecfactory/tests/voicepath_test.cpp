// The whole voice path inside one process: a 1 kHz tone (mono, 44.1 kHz, 64 kbit/s) goes
// encoder -> packer -> serialised RTP datagram -> parse -> depacker -> decoder, every module
// made through the codec factory taken from the module registry.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ace/ace_icodecfactory.h>
#include <ace/ace_keys.h>
#include <ace/ace_modulemanager.h>
#include <flui/rtppacket.h>
#include <hfxtest/tone.h>

using namespace mmt::ace;
using mmt::niti::CAudioBuffer;
using mmt::niti::CByteBuffer;
using mmt::niti::CSharedPtr;
using mmt::niti::CSmartPtr;

namespace {

// With 512 samples at 44100 Hz a frame lasts about 11.6 ms; the tests below count in these frames.
constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrame = 512;

// Sets no clock, so the factory's limit on new decoders runs on real time here. The path needs one
// decoder as long as the media configuration stays the same; a test that changes it often would
// soon be refused.
CSharedPtr<ICodecFactory> voiceFactory()
{
    CSharedPtr<ICodecFactory> factory = CModuleManager::instance().createModule<ICodecFactory>("orvane.ace.codecfactory");
    EXPECT_TRUE(factory);
    if (!factory)
        return factory;
    CDataMap config;
    factory->getConfig(config);
    config.set(s_frameSize, kFrame);
    config.set(s_channels, uint32_t(1));
    config.set(s_sampleRate, kRate);
    EXPECT_TRUE(factory->setConfig(config));
    return factory;
}

// Each frame adds kFrame samples to the output, whether decoded, concealed or filled with zeros,
// so frame f starts at f * kFrame. After an early return the vectors are empty, which the callers
// catch by asserting the output size.
struct SPathResult {
    std::vector<int16_t> input;
    std::vector<int16_t> output;
    std::vector<bool> lost; // per frame
    int concealed = 0;
    int decoderCreations = 0;
};

// Runs `frames` frames of the tone through the path; `dropRate` of the datagrams are lost
// (seeded), and the receiver conceals each lost frame.
SPathResult runVoicePath(int frames, double dropRate)
{
    SPathResult result;
    CSharedPtr<ICodecFactory> sender = voiceFactory();
    // A second factory with the same settings stands for the other end. No negotiation takes
    // place: the receiver knows the sender's payload type because equal settings give equal
    // descriptions.
    CSharedPtr<ICodecFactory> receiver = voiceFactory();
    if (!sender || !receiver)
        return result;

    CSenderMediaConfigList configs;
    sender->getSenderMediaConfigs(configs);
    CSharedSenderMediaConfig voice;
    // Chosen by its text and not by its place in the list, so a new proposal or another order does
    // not silently change what is measured.
    for (const auto& entry : configs) {
        if (entry->audioEncoderUiConfigStr() == "AAC-ELD 1ch 44100Hz 64kb/s")
            voice = entry;
    }
    EXPECT_TRUE(voice);
    if (!voice)
        return result;
    CSharedPtr<IAudioEncoder> encoder;
    CSharedPtr<IRtpPacker> packer;
    EXPECT_TRUE(sender->createAudioEncoder(*voice, encoder));
    EXPECT_TRUE(sender->createRtpPacker(*voice, packer));
    if (!encoder || !packer)
        return result;
    const mmt::niti::SAudioFormat format = encoder->getInputFormat();
    // The copy into the buffer further down relies on this format: kFrame mono samples of 16 bits.
    EXPECT_EQ(format, mmt::niti::SAudioFormat(kFrame, 1, kRate, 0, 16));

    CSharedPtr<IRtpDepacker> depacker;
    CSharedPtr<IAudioDecoder> decoder;
    CSharedDataMap decoderMedia;

    // The fixed seed makes a run repeatable, but the standard does not prescribe the exact results
    // of uniform_real_distribution, so another standard library may lose different frames.
    std::mt19937 random(20261226);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    uint32_t timeStamp = random();
    // Made in one piece for the whole run, so the phase of the tone continues across frame
    // borders.
    result.input = hfx::test::sineSamples(1000, kRate, 0, size_t(frames) * kFrame);

    for (int f = 0; f < frames; ++f) {
        // Sender side.
        CAudioDataUnit audio;
        CAudioBuffer buffer(format);
        std::memcpy(buffer.data(), result.input.data() + size_t(f) * kFrame, kFrame * sizeof(int16_t));
        audio.setAudioBuffer(buffer);
        std::list<CEncodedDataUnit> encoded;
        EXPECT_TRUE(encoder->encode(audio, encoded));
        EXPECT_EQ(encoded.size(), 1u);
        CByteBuffer datagram;
        for (CEncodedDataUnit& unit : encoded) {
            unit.setRtpTimeStamp(timeStamp);
            // Advances for lost datagrams too, since the loss is decided after sending; the
            // receiver sees a gap in the time stamps. Unsigned arithmetic lets the random start
            // value wrap around.
            timeStamp += unit.rtpDuration();
            EXPECT_TRUE(packer->pushEncoded(unit));
            CRtpPacketDataUnit packed;
            while (packer->popPacket(packed)) {
                mmt::flui::CSmartRtpPacket packet;
                EXPECT_TRUE(packed.rtpPacket(packet));
                packet->serialize(datagram);
            }
        }

        // The network.
        const bool lost = chance(random) < dropRate;
        result.lost.push_back(lost);

        // Receiver side.
        CAudioDataUnit played;
        bool decoded = false;
        if (!lost) {
            CSmartPtr<CByteBuffer> received(new CByteBuffer(datagram));
            mmt::flui::CSmartRtpPacket packet(new mmt::flui::CRtpPacket);
            EXPECT_TRUE(packet->parse(received));
            // Made from the payload type of the first datagram that arrives, which need not be the
            // first one sent.
            if (!depacker) {
                EXPECT_TRUE(receiver->createRtpDepacker(packet->payloadType(), depacker));
            }
            CRtpPacketDataUnit unit;
            unit.setRtpPacket(packet);
            EXPECT_TRUE(depacker->pushPacket(unit));
            CEncodedDataUnit out;
            while (depacker->popDataUnit(out)) {
                CSharedDataMap media = out.mediaConfig();
                EXPECT_TRUE(media);
                if (!media)
                    break;
                // Compares the contents of the maps and not the pointers, so an equal
                // configuration in a new object does not cost a new decoder and its state.
                if (!decoder || !decoderMedia || *decoderMedia != *media) {
                    EXPECT_TRUE(receiver->createAudioDecoder(*media, decoder));
                    decoderMedia = media;
                    ++result.decoderCreations;
                }
                decoded = decoder->decode(out, played);
                EXPECT_TRUE(decoded);
                EXPECT_EQ(played.dataUnit().get(), out.dataUnit().get()); // decoded in place
            }
        }
        if (!decoded) {
            // Without a decoder there is nothing to conceal from. Zeros keep the output aligned
            // with the input, and the frame is not counted as concealed.
            if (!decoder) {
                result.output.insert(result.output.end(), kFrame, 0);
                continue;
            }
            EXPECT_TRUE(decoder->conceal(played));
            ++result.concealed;
        }
        CAudioBuffer pcm;
        EXPECT_TRUE(played.audioBuffer(pcm));
        EXPECT_EQ(pcm.format(), mmt::niti::SAudioFormat(kFrame, 1, kRate, 0, 16));
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm.constData());
        result.output.insert(result.output.end(), samples, samples + pcm.totalSamples());
    }
    return result;
}

TEST(VoicePath, ToneComesOutAtOneKilohertzAbove30dB)
{
    const int frames = 200;
    SPathResult r = runVoicePath(frames, 0.0);
    ASSERT_EQ(r.output.size(), size_t(frames) * kFrame);
    EXPECT_EQ(r.concealed, 0);
    EXPECT_EQ(r.decoderCreations, 1); // the ASC stays the same: one decoder
    // Skips 20 frames of start-up and measures 150, ending at frame 170 of 200, which leaves room
    // for the output to lag behind the input.
    const size_t from = 20 * kFrame;
    const size_t length = 150 * kFrame;
    // The delay must be exact to the sample: at 1 kHz one sample is about 8.2 degrees of phase,
    // and that shift alone would limit the ratio to about 17 dB.
    const size_t delay = hfx::test::bestDelay(r.input, r.output, from, 4096, 3 * kFrame);
    const double snr = hfx::test::snrDb(r.input, r.output, delay, from, length);
    const double frequency = hfx::test::zeroCrossingFrequency(r.output, kRate, from, length);
    RecordProperty("codecDelaySamples", int(delay));
    RecordProperty("snrDb", std::to_string(snr));
    EXPECT_GT(snr, 30.0) << "delay " << delay;
    EXPECT_NEAR(frequency, 1000.0, 2.0);
}

TEST(VoicePath, TenPercentLossIsConcealedWithoutSilence)
{
    const int frames = 400;
    SPathResult r = runVoicePath(frames, 0.10);
    ASSERT_EQ(r.output.size(), size_t(frames) * kFrame);
    int lost = 0;
    for (bool l : r.lost)
        lost += l ? 1 : 0;
    // About 40 of the 400 frames are expected to be lost; the wide range allows for a different
    // random sequence.
    EXPECT_GT(lost, 20);
    EXPECT_LT(lost, 70);
    // The first frame is never concealed before a decoder exists; from then on every lost
    // frame is concealed.
    int firstGood = 0;
    while (firstGood < frames && r.lost[size_t(firstGood)])
        ++firstGood;
    // The frames before firstGood were all lost and got zeros. With frames 0 and 1 lost and 40
    // losses in all, 38 must be concealed.
    EXPECT_EQ(r.concealed, lost - firstGood);

    // No frame after the start is silent: the tone's rms is about 7070.
    const double toneRms = hfx::test::rms(r.input, 0, r.input.size());
    int quiet = 0;
    // Starts two frames after the first good one, leaving the start of the decoder out of the
    // level check.
    for (int f = firstGood + 2; f < frames; ++f) {
        const double level = hfx::test::rms(r.output, size_t(f) * kFrame, kFrame);
        if (level < 0.1 * toneRms) {
            ++quiet;
            ADD_FAILURE() << "frame " << f << " level " << level << " lost " << r.lost[size_t(f)] << " prev lost "
                          << r.lost[size_t(f - 1)];
        }
    }
    EXPECT_EQ(quiet, 0);
    // The tolerance is ten times that of the loss-free test, since concealed stretches need not
    // continue the tone's phase exactly.
    EXPECT_NEAR(hfx::test::zeroCrossingFrequency(r.output, kRate, 20 * kFrame, 300 * kFrame), 1000.0, 20.0);
}

} // namespace
