/*
 * Streams a WAV file through the voice sender in place of microphone sound. initWithURL() loads
 * the whole file, converts it to the controller's format and registers as an input receiver. Each
 * input callback then serves as a clock: it takes the next block of the file, sends it and moves
 * the playhead. The file repeats until stop(). Destinations are added separately, and while there
 * is none AceSender drops the blocks.
 */
#include <voice/HFXAceAudioFileStreamer.h>

#include <algorithm>
#include <cstring>

#include <mmtniti/log.h>
#include <platform/audio/wavfile.h>

using mmt::niti::CSocketAddress;

namespace {

// The file's samples at the controller's rate and channels (interleaved); linear interpolation
// when the rates differ.
std::vector<int16_t> convertTo(const hfx::audio::WavData& wav, const hfx::audio::StreamFormat& format)
{
    const uint32_t inFrames = wav.frames();
    const uint32_t outChannels = format.channels;
    // File frames per output frame. A 22050 Hz file at 44100 Hz gives 0.5, so 100 frames become
    // 200, and output frame 3 lies at 1.5, halfway between file frames 1 and 2.
    const double ratio = double(wav.sampleRate) / format.sampleRate;
    const uint64_t outFrames = uint64_t(double(inFrames) / ratio);
    std::vector<int16_t> out(outFrames * outChannels);
    // A channel the file lacks takes the file's last one, so a mono file sounds on both sides of a
    // stereo output.
    auto sampleAt = [&](uint32_t frame, uint32_t ch) {
        return double(wav.samples[size_t(frame) * wav.channels + std::min(ch, wav.channels - 1)]);
    };
    for (uint64_t f = 0; f < outFrames; ++f) {
        const double pos = double(f) * ratio;
        const uint32_t i = uint32_t(pos);
        const double frac = pos - i;
        for (uint32_t ch = 0; ch < outChannels; ++ch) {
            const double a = sampleAt(i, ch);
            // The last file frame has no successor and is held.
            const double b = i + 1 < inFrames ? sampleAt(i + 1, ch) : a;
            out[f * outChannels + ch] = int16_t(std::clamp(a + (b - a) * frac, -32768.0, 32767.0));
        }
    }
    return out;
}

} // namespace

// Returns null if the controller is missing or has another format, or if the file cannot be read
// or holds no sound.
std::shared_ptr<HFXAceAudioFileStreamer> HFXAceAudioFileStreamer::initWithURL(const std::string& path,
                                                                            std::shared_ptr<HFXAudioController> controller)
{
    std::shared_ptr<HFXAceAudioFileStreamer> s(new HFXAceAudioFileStreamer);
    s->m_aceSenderConfig.nInChannels = hfx::voice::kChannels;
    s->m_aceSenderConfig.sampleRate = hfx::voice::kSampleRate;
    s->m_aceSenderConfig.frameSize = hfx::voice::kFrameSize;
    s->m_aceSenderConfig.enableEC = false;
    s->m_aceCodecConfig = s->m_aceSender.getCodecConfigs(s->m_aceSenderConfig);
    const uint32_t chosen = hfx::voice::preferredCodecIndex(s->m_aceCodecConfig);
    // Chosen before init() so that the new core gets this codec at once. Index 0 also means no
    // match, and then the sender's own index stays.
    if (chosen != 0)
        s->m_aceSender.setCodecConfig(chosen);
    if (!s->m_aceSender.init(s->m_aceSenderConfig))
        return nullptr;
    if (!s->m_aceSender.start())
        MMT_ELOG(1) << "file streamer: the sender core did not start";
    s->m_micBuffer = mmt::niti::CAudioBuffer(hfx::voice::kFrameSize, hfx::voice::kChannels, hfx::voice::kSampleRate,
                                             0, 16);
    if (controller)
        s->m_audioDescription = controller->audioDescription();
    // The blocks go to the sender as interleaved stereo: only that format can stream.
    if (!controller || !s->m_audioDescription.interleaved || s->m_audioDescription.channels != hfx::voice::kChannels) {
        s->m_aceSender.stop();
        return nullptr;
    }
    hfx::audio::WavData wav;
    std::string error;
    if (!hfx::audio::readWav(path, &wav, &error) || wav.frames() == 0 || wav.sampleRate == 0) {
        MMT_ELOG(3) << "audio file streamer: cannot load " << path << ": " << (error.empty() ? "empty" : error);
        s->m_aceSender.stop();
        return nullptr;
    }
    s->m_fileAudio = convertTo(wav, s->m_audioDescription);
    s->m_lengthInFrames = uint32_t(s->m_fileAudio.size() / s->m_audioDescription.channels);
    // Rounding down can leave nothing: one frame at 88200 Hz is half a frame at 44100 Hz, thus 0.
    // receiveAudio() takes remainders by this length, so it must not be 0.
    if (s->m_lengthInFrames == 0) {
        s->m_aceSender.stop();
        return nullptr;
    }
    s->m_audioController = controller;
    // Comes last, since callbacks may arrive from here on and need the samples and the length. The
    // controller gets a plain pointer, which stop() takes back.
    controller->addInputReceiver(s.get());
    return s;
}

HFXAceAudioFileStreamer::~HFXAceAudioFileStreamer()
{
    stop();
}

void HFXAceAudioFileStreamer::addIp(const std::string& host, uint16_t port)
{
    m_aceSender.addDestination(CSocketAddress(host, port));
}

void HFXAceAudioFileStreamer::removeIp(const std::string& host, uint16_t port)
{
    m_aceSender.removeDestination(CSocketAddress(host, port));
}

// The receiver is taken off the controller first, because receiveAudio() uses the core that the
// sender's stop() deletes.
void HFXAceAudioFileStreamer::stop()
{
    if (m_audioController)
        m_audioController->removeInputReceiver(this);
    m_aceSender.stop();
}

QVariantMap HFXAceAudioFileStreamer::stats()
{
    mmt::ace::CAceSenderCore::SInfo info;
    const bool have = m_aceSender.isRunning() && m_aceSender.getStats(info);
    // Clears what a failed query may have left, so the map shows zeros.
    if (!have)
        info = {};
    QVariantMap map;
    map["codec"] = have ? QString::fromLocal8Bit(info.codec.c_str()) : QString();
    map["bitrate"] = uint(info.bitrate);
    map["rtpSent"] = uint(info.rtpSent);
    map["streamSSRC"] = uint(info.streamSsrc);
    return map;
}

// The delivered input is ignored; only the moment of the callback and its frame count matter.
void HFXAceAudioFileStreamer::receiveAudio(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp&,
                                           uint32_t frames, const hfx::audio::AudioBufferList&)
{
    const int32_t p = m_playhead.load();
    const uint32_t channels = m_audioDescription.channels;
    auto* out = reinterpret_cast<int16_t*>(m_micBuffer.data());
    // One block from the playhead on, wrapping at the end of the file (also within a block).
    uint32_t frame = uint32_t(p) % m_lengthInFrames;
    // With 1000 frames in the file, the playhead at 900 and a block of 512, the first copy takes
    // the last 100 frames and the second takes 412 from frame 0. A file shorter than a block is
    // repeated within it.
    for (uint32_t i = 0; i < hfx::voice::kFrameSize;) {
        const uint32_t n = std::min(hfx::voice::kFrameSize - i, m_lengthInFrames - frame);
        std::memcpy(out + size_t(i) * channels, m_fileAudio.data() + size_t(frame) * channels,
                    size_t(n) * channels * sizeof(int16_t));
        i += n;
        frame = (frame + n) % m_lengthInFrames;
    }
    // Moves on by the frames the callback reports: 900 plus 512 in a file of 1000 gives 412. The
    // sum is made in 64 bits, so it cannot overflow before the remainder is taken.
    const int32_t next = int32_t((uint64_t(uint32_t(p)) + frames) % m_lengthInFrames);
    int32_t expected = p;
    // Stored only if the playhead is still p; a position set from elsewhere during this call wins.
    m_playhead.compare_exchange_strong(expected, next);
    // Tested after the playhead has moved, so the file runs on unheard while recording is off.
    if (static_cast<HFXAudioController&>(controller).record())
        m_aceSender.process(m_micBuffer);
}
