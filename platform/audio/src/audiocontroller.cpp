#include <platform/audio/audiocontroller.h>
#include <platform/audio/nullbackend.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace hfx::audio {

namespace {

constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

uint64_t hostNowNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

int16_t clip16(float v)
{
    if (v > 32767.f)
        return 32767;
    if (v < -32768.f)
        return -32768;
    return int16_t(std::lrintf(v));
}

float toDb(float linear) { return linear > 0 ? 20.f * std::log10(linear) : kMinusInf; }

} // namespace

AudioController::AudioController(const StreamFormat& format, bool inputEnabled, bool useVoiceProcessing,
                                 std::unique_ptr<AudioBackend> backend)
    : m_format(format)
    , m_inputEnabled(inputEnabled)
    , m_voiceProcessing(useVoiceProcessing)
    , m_backend(std::move(backend))
    , m_avgPowerDb(kMinusInf)
    , m_peakHoldDb(kMinusInf)
{
    if (m_format.channels < 1)
        m_format.channels = 1;
    if (m_format.channels > 2)
        m_format.channels = 2;
    if (!(m_format.sampleRate >= 8000 && m_format.sampleRate <= 192000))
        m_format.sampleRate = 44100;
    if (!m_backend)
        m_backend = createDefaultBackend(&m_backendNote);
    m_inScratch.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
    m_renderScratch.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
    m_mix.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
    m_mixBypass.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
}

AudioController::~AudioController() { stop(); }

uint32_t AudioController::framesPerPeriod() const
{
    const double frames = std::round(preferredBufferDuration * m_format.sampleRate);
    if (!(frames >= 16))
        return 512;
    return uint32_t(std::min<double>(frames, kMaxFramesPerPeriod));
}

bool AudioController::start(std::string* error)
{
    std::lock_guard<std::mutex> guard(m_startMutex);
    if (m_backend->isRunning())
        return true;
    BackendConfig config;
    config.sampleRate = m_format.sampleRate;
    config.framesPerPeriod = framesPerPeriod();
    config.inputChannels = m_inputEnabled ? 2 : 0;
    config.outputChannels = 2;
    auto callback = [this](const int16_t* in, uint32_t inChannels, int16_t* out, uint32_t outChannels,
                           uint32_t frames) { io(in, inChannels, out, outChannels, frames); };
    std::string why;
    if (!m_backend->start(config, callback, &why)) {
        if (m_backend->name() == "null") {
            if (error)
                *error = why;
            return false;
        }
        // The sound device would not open (busy, gone): keep the app working without sound.
        std::fprintf(stderr, "Audio: %s could not start (%s); using the null device, nothing is played or recorded.\n",
                     m_backend->name().c_str(), why.c_str());
        m_backendNote = "the sound device could not be opened; the null device stands in";
        m_backend = std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
        if (!m_backend->start(config, callback, &why)) {
            if (error)
                *error = why;
            return false;
        }
    }
    return true;
}

void AudioController::stop()
{
    std::lock_guard<std::mutex> guard(m_startMutex);
    if (m_backend)
        m_backend->stop();
}

bool AudioController::running() const
{
    std::lock_guard<std::mutex> guard(m_startMutex);
    return m_backend && m_backend->isRunning();
}

void AudioController::addInputReceiver(InputReceiver* receiver)
{
    if (!receiver)
        return;
    std::lock_guard<std::mutex> guard(m_clientMutex);
    if (std::find(m_receivers.begin(), m_receivers.end(), receiver) == m_receivers.end())
        m_receivers.push_back(receiver);
}

void AudioController::removeInputReceiver(InputReceiver* receiver)
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), receiver), m_receivers.end());
}

void AudioController::addChannels(const std::vector<PlayableChannel*>& channels)
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    for (PlayableChannel* c : channels)
        if (c && std::find(m_channels.begin(), m_channels.end(), c) == m_channels.end())
            m_channels.push_back(c);
}

void AudioController::removeChannels(const std::vector<PlayableChannel*>& channels)
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    for (PlayableChannel* c : channels)
        m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), c), m_channels.end());
}

size_t AudioController::channelCount() const
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    return m_channels.size();
}

size_t AudioController::inputReceiverCount() const
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    return m_receivers.size();
}

void AudioController::setMasterOutputVolume(float volume)
{
    if (!(volume >= 0))
        volume = 0;
    m_masterVolume = std::min(volume, 1.0f);
}

void AudioController::setInputGain(float gain)
{
    if (!(gain >= 0))
        gain = 0;
    m_inputGain = std::min(gain, 4.0f);
}

void AudioController::setDeviceStatusCallback(StatusCallback callback)
{
    std::lock_guard<std::mutex> guard(m_startMutex);
    if (m_backend)
        m_backend->setStatusCallback(std::move(callback));
}

std::string AudioController::backendName() const
{
    std::lock_guard<std::mutex> guard(m_startMutex);
    return m_backend ? m_backend->name() : std::string();
}

void AudioController::io(const int16_t* in, uint32_t inChannels, int16_t* out, uint32_t outChannels,
                         uint32_t frames)
{
    if (!out || outChannels == 0)
        return;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(frames - done, kMaxFramesPerPeriod);
        TimeStamp ts{m_sampleTime, hostNowNs()};
        {
            std::lock_guard<std::mutex> guard(m_clientMutex);
            if (in && inChannels > 0)
                deliverInput(in + size_t(done) * inChannels, inChannels, n, ts);
            mixOutput(out + size_t(done) * outChannels, outChannels, n, ts);
        }
        m_sampleTime += n;
        done += n;
    }
}

// Device input (interleaved, inChannels) -> the controller's format, gain, level, receivers.
void AudioController::deliverInput(const int16_t* in, uint32_t inChannels, uint32_t frames,
                                   const TimeStamp& ts)
{
    if (!m_inputEnabled)
        return;
    const float gain = m_inputGain.load();
    const uint32_t ch = m_format.channels;
    int16_t* dst = m_inScratch.data();
    double sumSquares = 0;
    float peak = 0;
    if (m_format.interleaved && inChannels == ch) {
        // The common case, device and controller alike: a copy (at unity gain) and integer levels.
        const size_t n = size_t(frames) * ch;
        int64_t sum = 0;
        int top = 0;
        if (gain == 1.0f) {
            std::copy_n(in, n, dst);
        } else {
            for (size_t i = 0; i < n; ++i)
                dst[i] = clip16(float(in[i]) * gain);
        }
        for (size_t i = 0; i < n; ++i) {
            const int v = dst[i];
            sum += int64_t(v) * v;
            top = std::max(top, v < 0 ? -v : v);
        }
        sumSquares = double(sum) / (32768.0 * 32768.0);
        peak = float(top) / 32768.f;
    } else {
        for (uint32_t f = 0; f < frames; ++f) {
            const int16_t* frame = in + size_t(f) * inChannels;
            for (uint32_t c = 0; c < ch; ++c) {
                float v;
                if (ch == 1 && inChannels >= 2)
                    v = (float(frame[0]) + float(frame[1])) * 0.5f;
                else
                    v = float(frame[std::min(c, inChannels - 1)]);
                const int16_t s = clip16(v * gain);
                const size_t index = m_format.interleaved ? size_t(f) * ch + c : size_t(c) * frames + f;
                dst[index] = s;
                const float a = std::fabs(float(s)) / 32768.f;
                sumSquares += double(a) * a;
                peak = std::max(peak, a);
            }
        }
    }
    const double count = double(frames) * ch;
    m_avgPowerDb = count > 0 ? toDb(float(std::sqrt(sumSquares / count))) : kMinusInf;
    // Peak hold: the highest level, falling 20 dB per second.
    const float decay = std::pow(10.f, -20.f * float(frames) / float(m_format.sampleRate) / 20.f);
    m_peakHold = std::max(peak, m_peakHold * decay);
    m_peakHoldDb = toDb(m_peakHold);

    if (m_receivers.empty())
        return;
    AudioBufferList list;
    list.numberBuffers = m_format.bufferCount();
    for (uint32_t b = 0; b < list.numberBuffers; ++b) {
        list.buffers[b].numberChannels = m_format.interleaved ? ch : 1;
        list.buffers[b].dataByteSize = frames * m_format.bytesPerFrame();
        list.buffers[b].data = dst + (m_format.interleaved ? 0 : size_t(b) * frames);
    }
    for (InputReceiver* r : m_receivers)
        r->receiveAudio(*this, ts, frames, list);
}

void AudioController::mixOutput(int16_t* out, uint32_t outChannels, uint32_t frames, const TimeStamp& ts)
{
    const uint32_t ch = m_format.channels;
    const uint32_t bufferBytes = frames * m_format.bytesPerFrame();
    bool mixed = false;
    constexpr size_t kAhead = 4; // channels whose first bytes are fetched ahead (many quiet lines)
    for (size_t i = 0; i < m_channels.size(); ++i) {
        PlayableChannel* channel = m_channels[i];
        if (i + kAhead < m_channels.size()) {
            const char* next = reinterpret_cast<const char*>(m_channels[i + kAhead]);
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
        }
        channel->beforeMix(ts);
        if (!channel->channelIsPlaying() || channel->channelIsMuted() || !channel->hasAudioToPlay())
            continue;
        if (!mixed) {
            std::fill_n(m_mix.begin(), size_t(frames) * 2, 0);
            std::fill_n(m_mixBypass.begin(), size_t(frames) * 2, 0);
            mixed = true;
        }
        std::fill_n(m_renderScratch.begin(), size_t(frames) * ch, int16_t(0));
        AudioBufferList list;
        list.numberBuffers = m_format.bufferCount();
        for (uint32_t b = 0; b < list.numberBuffers; ++b) {
            list.buffers[b].numberChannels = m_format.interleaved ? ch : 1;
            list.buffers[b].dataByteSize = bufferBytes;
            list.buffers[b].data = m_renderScratch.data() + (m_format.interleaved ? 0 : size_t(b) * frames);
        }
        channel->render(*this, ts, frames, list);
        // Only what the channel says it wrote counts, and never more than the room it had.
        uint32_t validFrames = frames;
        for (uint32_t b = 0; b < list.numberBuffers; ++b) {
            const uint32_t bytes = std::min(list.buffers[b].dataByteSize, bufferBytes);
            validFrames = std::min(validFrames, bytes / m_format.bytesPerFrame());
        }
        float volume = channel->volume();
        if (!(volume >= 0))
            volume = 0;
        volume = std::min(volume, 1.0f);
        float pan = channel->pan();
        if (!(pan >= -1 && pan <= 1))
            pan = 0;
        const float gl = volume * (pan > 0 ? 1 - pan : 1);
        const float gr = volume * (pan < 0 ? 1 + pan : 1);
        std::vector<int32_t>& mix = channel->bypassesMasterVolume() ? m_mixBypass : m_mix;
        const int16_t* src = m_renderScratch.data();
        for (uint32_t f = 0; f < validFrames; ++f) {
            float l, r;
            if (ch == 1) {
                l = r = float(src[f]);
            } else if (m_format.interleaved) {
                l = float(src[2 * f]);
                r = float(src[2 * f + 1]);
            } else {
                l = float(src[f]);
                r = float(src[frames + f]);
            }
            mix[2 * f] += int32_t(std::lrintf(l * gl));
            mix[2 * f + 1] += int32_t(std::lrintf(r * gr));
        }
    }
    if (!mixed) { // nothing plays: silence, without mixing it
        std::fill_n(out, size_t(frames) * outChannels, int16_t(0));
        return;
    }
    const float master = m_masterVolume.load();
    for (uint32_t f = 0; f < frames; ++f) {
        const float l = float(m_mix[2 * f]) * master + float(m_mixBypass[2 * f]);
        const float r = float(m_mix[2 * f + 1]) * master + float(m_mixBypass[2 * f + 1]);
        int16_t* frame = out + size_t(f) * outChannels;
        if (outChannels == 1) {
            frame[0] = clip16((l + r) * 0.5f);
        } else {
            frame[0] = clip16(l);
            frame[1] = clip16(r);
            for (uint32_t c = 2; c < outChannels; ++c)
                frame[c] = 0;
        }
    }
}

} // namespace hfx::audio
