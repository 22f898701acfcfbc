// PortAudio full duplex: the default input and output devices in one stream, 16-bit interleaved.
#include <platform/audio/audiobackend.h>
#include <platform/audio/nullbackend.h>

#include <portaudio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hfx::audio {

namespace {

// Pa_Initialize/Pa_Terminate are counted by PortAudio itself; keep one reference per backend.
class PortAudioBackend : public AudioBackend {
public:
    PortAudioBackend() { m_initialised = Pa_Initialize() == paNoError; }
    ~PortAudioBackend() override
    {
        stop();
        if (m_initialised)
            Pa_Terminate();
    }

    bool start(const BackendConfig& config, IoCallback callback, std::string* error) override
    {
        if (m_stream)
            return true;
        if (!m_initialised) {
            if (error)
                *error = "PortAudio could not be initialised";
            return false;
        }
        const PaDeviceIndex outDevice = Pa_GetDefaultOutputDevice();
        if (outDevice == paNoDevice) {
            if (error)
                *error = "no default output device";
            return false;
        }
        PaStreamParameters out{};
        out.device = outDevice;
        const PaDeviceInfo* outInfo = Pa_GetDeviceInfo(outDevice);
        out.channelCount = std::min<int>(int(config.outputChannels), outInfo ? outInfo->maxOutputChannels : 2);
        if (out.channelCount < 1)
            out.channelCount = 1;
        out.sampleFormat = paInt16;
        out.suggestedLatency = outInfo ? outInfo->defaultLowOutputLatency : 0.02;

        PaStreamParameters in{};
        PaStreamParameters* inPtr = nullptr;
        const PaDeviceIndex inDevice = config.inputChannels ? Pa_GetDefaultInputDevice() : paNoDevice;
        if (inDevice != paNoDevice) {
            const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(inDevice);
            in.device = inDevice;
            in.channelCount = std::min<int>(int(config.inputChannels), inInfo ? inInfo->maxInputChannels : 1);
            in.sampleFormat = paInt16;
            in.suggestedLatency = inInfo ? inInfo->defaultLowInputLatency : 0.02;
            if (in.channelCount >= 1)
                inPtr = &in;
        }
        m_callback = std::move(callback);
        m_inChannels = inPtr ? uint32_t(in.channelCount) : 0;
        m_outChannels = uint32_t(out.channelCount);
        PaError err = Pa_OpenStream(&m_stream, inPtr, &out, config.sampleRate, config.framesPerPeriod,
                                    paClipOff, &PortAudioBackend::paCallback, this);
        if (err != paNoError && inPtr) {
            // A capture device that will not open at this rate must not cost the speaker.
            m_inChannels = 0;
            err = Pa_OpenStream(&m_stream, nullptr, &out, config.sampleRate, config.framesPerPeriod, paClipOff,
                                &PortAudioBackend::paCallback, this);
        }
        if (err != paNoError) {
            m_stream = nullptr;
            if (error)
                *error = Pa_GetErrorText(err);
            return false;
        }
        err = Pa_StartStream(m_stream);
        if (err != paNoError) {
            Pa_CloseStream(m_stream);
            m_stream = nullptr;
            if (error)
                *error = Pa_GetErrorText(err);
            return false;
        }
        return true;
    }

    void stop() override
    {
        if (!m_stream)
            return;
        Pa_StopStream(m_stream); // returns after the last callback
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }

    bool isRunning() const override { return m_stream != nullptr; }
    uint32_t inputChannels() const override { return m_inChannels; }
    uint32_t outputChannels() const override { return m_outChannels; }
    std::string name() const override { return "portaudio"; }

private:
    static int paCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags, void* user)
    {
        auto* self = static_cast<PortAudioBackend*>(user);
        self->m_callback(static_cast<const int16_t*>(input), input ? self->m_inChannels : 0,
                         static_cast<int16_t*>(output), self->m_outChannels, uint32_t(frames));
        return paContinue;
    }

    bool m_initialised = false;
    PaStream* m_stream = nullptr;
    IoCallback m_callback;
    uint32_t m_inChannels = 0;
    uint32_t m_outChannels = 0;
};

} // namespace

std::unique_ptr<AudioBackend> createDefaultBackend(std::string* note)
{
    if (note)
        note->clear();
    const char* choice = std::getenv("HARPFOX_AUDIO");
    if (choice && std::strcmp(choice, "null") == 0) {
        if (note)
            *note = "the null audio device is in use (HARPFOX_AUDIO=null): nothing is played or recorded";
        return std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
    }
    auto pa = std::make_unique<PortAudioBackend>();
    if (Pa_GetDefaultOutputDevice() == paNoDevice) {
        if (note)
            *note = "no sound device found: the null audio device is in use, nothing is played or recorded";
        return std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
    }
    return pa;
}

} // namespace hfx::audio
