/*
 * Plays a spoken mono sound through an audio controller and calls back from the main queue when it
 * has ended. play() converts and stores the sound, render() copies it out period by period, and
 * finish() clears it and runs the callback. A mutex guards the sound, the position and the
 * callback between these. play() and stop() raise a generation number, so an end posted for an
 * earlier sound is ignored.
 */
#include <voice/HFXSpeechOutput.h>

#include <algorithm>
#include <cstring>

#include <platform/mainqueue.h>

HFXSpeechOutput::HFXSpeechOutput()
{
    // Takes the Wi-Fi controller only if it exists; no controller is made before play() needs one.
    attach(HFXAudioControllerFactory::currentWifiController());
    // Unlike the voice objects, this one follows null as well, so it lets go of its controller in
    // cleanup().
    m_token = HFXAudioControllerFactory::addWifiControllerObserver(
        [this](const std::shared_ptr<HFXAudioController>& c) { attach(c); });
}

HFXSpeechOutput::~HFXSpeechOutput()
{
    *m_alive = false;
    HFXAudioControllerFactory::removeWifiControllerObserver(m_token);
    attach(nullptr);
}

// The sound and its position stay as they are, so playing resumes on the new controller where it
// left off.
void HFXSpeechOutput::attach(const std::shared_ptr<HFXAudioController>& controller)
{
    if (controller == m_controller)
        return;
    if (m_controller)
        m_controller->removeChannels({this});
    m_controller = controller;
    if (m_controller) {
        m_controller->addChannels({this});
        // A sound that plays on goes on there.
        if (m_sounding.load())
            m_controller->wake();
    }
}

// Replaces a sound that is still playing, whose callback is then dropped without a call. A null
// sound changes nothing.
void HFXSpeechOutput::play(std::shared_ptr<const hfx::SpeechPcm> pcm, std::function<void()> finished)
{
    if (!pcm)
        return;
    // No peer yet: speech is heard all the same.
    if (!m_controller)
        attach(HFXAudioControllerFactory::speechAudioController());
    const hfx::audio::StreamFormat format = m_controller ? m_controller->audioDescription()
                                                         : hfx::audio::interleavedStereo16();
    // The mono sound at the controller's rate (linear interpolation), on every channel.
    std::vector<int16_t> sound;
    const uint32_t channels = format.interleaved ? format.channels : 1;
    if (pcm->sampleRate > 0 && !pcm->samples.empty() && format.sampleRate > 0) {
        // Input samples per output frame. From 11025 to 44100 Hz it is 0.25: 100 samples make 400
        // frames, and frame 5 lies at 1.25, so neighbours of 100 and 200 give 125.
        const double ratio = double(pcm->sampleRate) / format.sampleRate;
        const size_t frames = size_t(double(pcm->samples.size()) / ratio);
        sound.resize(frames * channels);
        for (size_t f = 0; f < frames; ++f) {
            const double pos = double(f) * ratio;
            const size_t i = std::min(size_t(pos), pcm->samples.size() - 1);
            const double a = pcm->samples[i];
            const double b = i + 1 < pcm->samples.size() ? pcm->samples[i + 1] : a;
            const auto v = int16_t(std::clamp(a + (b - a) * (pos - double(i)), -32768.0, 32767.0));
            for (uint32_t c = 0; c < channels; ++c)
                sound[f * channels + c] = v;
        }
    }
    // The conversion is done before the lock is taken, so render() does not wait for it.
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        m_sound = std::move(sound);
        m_position = 0;
        generation = ++m_generation;
        m_finishPosted = false;
        m_sounding = true;
        m_finished = std::move(finished);
    }
    if (m_controller && m_controller->running()) {
        m_controller->wake(); // a resting controller plays it
    } else {
        // Nothing plays it: it ends after the time it lasts.
        std::weak_ptr<bool> alive = m_alive;
        // If a controller has played the sound to its end meanwhile, finish() has already taken
        // the callback and this second call does nothing.
        hfx::MainQueue::postAfter(pcm->duration(), [this, alive, generation] {
            if (alive.lock())
                finish(generation);
        });
    }
}

// Ends the sound without its callback. The new generation voids an end already posted, and
// m_finishPosted keeps render() from posting one for the emptied sound.
void HFXSpeechOutput::stop()
{
    std::lock_guard lock(m_mutex);
    m_sound.clear();
    m_position = 0;
    ++m_generation;
    m_finishPosted = true;
    m_sounding = false;
    m_finished = nullptr;
}

void HFXSpeechOutput::finish(uint64_t generation)
{
    std::function<void()> done;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || !m_finished)
            return;
        m_finishPosted = true;
        m_sounding = false;
        done = std::move(m_finished);
        m_finished = nullptr;
        m_sound.clear();
        m_position = 0;
    }
    // Called without the lock, so the callback may itself call play() or stop().
    done();
}

void HFXSpeechOutput::render(hfx::audio::AudioController& controller, const hfx::audio::TimeStamp&, uint32_t frames,
                             hfx::audio::AudioBufferList& buffers)
{
    if (buffers.numberBuffers < 1 || !buffers.buffers[0].data)
        return;
    const hfx::audio::StreamFormat& format = controller.audioDescription();
    const uint32_t channels = format.interleaved ? format.channels : 1;
    std::lock_guard lock(m_mutex);
    // Counted in samples of two bytes, not in frames.
    const size_t room = std::min<size_t>(size_t(frames) * channels, buffers.buffers[0].dataByteSize / 2);
    // The inner min keeps the subtraction from going below zero. With 3000 samples and room for
    // 1024, the third call finds 952 left, writes 1904 bytes and reaches the end.
    const size_t n = std::min(room, m_sound.size() - std::min(m_position, m_sound.size()));
    if (n)
        std::memcpy(buffers.buffers[0].data, m_sound.data() + m_position, n * 2);
    m_position += n;
    buffers.buffers[0].dataByteSize = uint32_t(n * 2);
    // An empty sound gets here on its first period, so its callback still comes. The flag keeps
    // later periods from posting the end again.
    if (!m_finishPosted && m_position >= m_sound.size()) {
        m_finishPosted = true;
        m_sounding = false;
        const uint64_t generation = m_generation;
        std::weak_ptr<bool> alive = m_alive;
        // Posted so that the callback runs from the main queue and not inside the render call,
        // where the mutex is still held.
        hfx::MainQueue::post([this, alive, generation] {
            if (alive.lock())
                finish(generation);
        });
    }
}
