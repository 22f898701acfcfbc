// PortAudio on the default input and output devices, 16-bit interleaved: an input and an output
// stream whose frames meet in a short queue, or one duplex stream.
// A stream that stops calling back (its sound server went away) is left behind unclosed, since
// closing it can block for ever, and the null device goes on running the callbacks. A stream whose
// audio thread gave up by itself (a host error) is opened again at once.
#include <platform/audio/audiobackend.h>
#include <platform/audio/nullbackend.h>

#include <portaudio.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hfx::audio {

namespace {

// What the stream's callback touches; a stream left behind keeps its own, detached.
struct StreamState {
    std::mutex mutex; // held for each callback; detaching waits for the one running
    bool detached = false;
    IoCallback callback;
    uint32_t inChannels = 0;
    uint32_t outChannels = 0;
    std::atomic<uint64_t> callbacks{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> inputUnderflows{0}, inputOverflows{0}, outputUnderflows{0}, outputOverflows{0};
    // Set when a stream became inactive without stop(); wakes the watchdog.
    std::atomic<bool> ended{false};
    std::mutex* wakeMutex = nullptr;
    std::condition_variable* wake = nullptr;
    // Two streams: the input stream's frames wait here for the output stream's next callback. More
    // than fifoCap frames waiting (the output fell behind) is latency: the oldest go.
    std::mutex fifoMutex;
    std::vector<int16_t> fifo;
    size_t fifoCap = 0;
    bool inputFlowing = false;
    std::vector<int16_t> inScratch;
};

// Streams given up on: never closed, kept reachable.
struct Abandoned {
    PaStream* stream;
    PaStream* inStream;
    std::unique_ptr<StreamState> state;
};
std::mutex g_abandonedMutex;
std::vector<Abandoned>& abandoned()
{
    static auto* list = new std::vector<Abandoned>;
    return *list;
}

void silentAlsa(const char*, int, const char*, int, const char*, ...) {}

// PortAudio probes every host API it was built with; the libraries under it print their own
// complaints to the console (JACK when no JACK server runs, ALSA for each underrun it recovers).
// Those are not the user's business: the backend reports what it needs itself. Looked up in the
// process, where PortAudio brought them, so nothing more is linked.
void quietHostLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        using JackPrint = void (*)(const char*);
        using SetJackPrint = void (*)(JackPrint);
        static const JackPrint silent = [](const char*) {};
        for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto set = reinterpret_cast<SetJackPrint>(::dlsym(RTLD_DEFAULT, name)))
                set(silent);
        using AlsaPrint = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetAlsaPrint = int (*)(AlsaPrint);
        if (auto set = reinterpret_cast<SetAlsaPrint>(::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
            set(&silentAlsa);
    });
}

class PortAudioBackend : public AudioBackend {
public:
    static constexpr uint32_t kFifoFrames = 4096;
    static constexpr uint32_t kFifoPeriods = 6;
    static constexpr int kMaxReopens = 3;
    static constexpr double kSettledSeconds = 5;

    explicit PortAudioBackend(const PortAudioOptions& options)
        : m_options(options)
    {
        quietHostLibraries();
        // Some of ALSA's plugins write to the console themselves while PortAudio lists the devices:
        // the console is closed for that moment.
        const int console = ::dup(STDERR_FILENO);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (console >= 0 && nowhere >= 0)
            ::dup2(nowhere, STDERR_FILENO);
        m_initialised = Pa_Initialize() == paNoError;
        if (console >= 0 && nowhere >= 0)
            ::dup2(console, STDERR_FILENO);
        if (nowhere >= 0)
            ::close(nowhere);
        if (console >= 0)
            ::close(console);
    }
    ~PortAudioBackend() override
    {
        stop();
        // With a stream left behind PortAudio stays initialised: terminating would close it.
        if (m_initialised && !m_leftStream)
            Pa_Terminate();
    }

    bool start(const BackendConfig& config, IoCallback callback, std::string* error) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stream || m_fallback)
            return true;
        if (!m_initialised) {
            if (error)
                *error = "PortAudio could not be initialised";
            return false;
        }
        if (!open(config, callback, error))
            return false;
        m_config = config;
        m_callback = std::move(callback);
        m_reopens = 0;
        startWatchdog();
        return true;
    }

    // Opens and starts the stream (m_stream, m_state); m_mutex held.
    bool open(const BackendConfig& config, const IoCallback& callback, std::string* error)
    {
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
        out.suggestedLatency = m_options.suggestedLatency > 0 ? m_options.suggestedLatency
                                                               : (outInfo ? outInfo->defaultLowOutputLatency : 0.02);

        PaStreamParameters in{};
        PaStreamParameters* inPtr = nullptr;
        const PaDeviceIndex inDevice = config.inputChannels ? Pa_GetDefaultInputDevice() : paNoDevice;
        if (inDevice != paNoDevice) {
            const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(inDevice);
            in.device = inDevice;
            in.channelCount = std::min<int>(int(config.inputChannels), inInfo ? inInfo->maxInputChannels : 1);
            in.sampleFormat = paInt16;
            in.suggestedLatency = m_options.suggestedLatency > 0 ? m_options.suggestedLatency
                                                                  : (inInfo ? inInfo->defaultLowInputLatency : 0.02);
            if (in.channelCount >= 1)
                inPtr = &in;
        }
        auto state = std::make_unique<StreamState>();
        state->callback = callback;
        state->wakeMutex = &m_watchMutex;
        state->wake = &m_watchWake;
        state->inChannels = inPtr ? uint32_t(in.channelCount) : 0;
        state->outChannels = uint32_t(out.channelCount);
        const unsigned long frames = m_options.hostChoosesFrames ? paFramesPerBufferUnspecified
                                     : m_options.framesPerBuffer ? m_options.framesPerBuffer
                                                                 : config.framesPerPeriod;
        PaStream* stream = nullptr;
        PaStream* inStream = nullptr;
        PaError err = paNoError;
        if (inPtr && !m_options.duplex) {
            err = Pa_OpenStream(&inStream, inPtr, nullptr, config.sampleRate, frames, paClipOff,
                                &PortAudioBackend::paInputCallback, state.get());
            if (err == paNoError) {
                state->fifo.reserve(size_t(kFifoFrames) * 2 * state->inChannels);
                state->fifoCap = std::min<size_t>(kFifoFrames, size_t(kFifoPeriods) * (frames ? frames : config.framesPerPeriod));
                state->inScratch.assign(size_t(kFifoFrames) * state->inChannels, 0);
                err = Pa_OpenStream(&stream, nullptr, &out, config.sampleRate, frames, paClipOff,
                                    &PortAudioBackend::paCallback, state.get());
                if (err != paNoError) {
                    Pa_CloseStream(inStream);
                    inStream = nullptr;
                }
            }
        } else {
            err = Pa_OpenStream(&stream, inPtr, &out, config.sampleRate, frames, paClipOff,
                                &PortAudioBackend::paCallback, state.get());
        }
        if (err != paNoError && inPtr) {
            // A capture device that will not open at this rate must not cost the speaker.
            state->inChannels = 0;
            err = Pa_OpenStream(&stream, nullptr, &out, config.sampleRate, frames, paClipOff,
                                &PortAudioBackend::paCallback, state.get());
        }
        if (err != paNoError) {
            if (error)
                *error = Pa_GetErrorText(err);
            return false;
        }
        Pa_SetStreamFinishedCallback(stream, &PortAudioBackend::paFinished);
        if (inStream)
            Pa_SetStreamFinishedCallback(inStream, &PortAudioBackend::paFinished);
        err = Pa_StartStream(stream);
        if (err == paNoError && inStream)
            err = Pa_StartStream(inStream);
        if (err != paNoError) {
            Pa_CloseStream(stream);
            if (inStream)
                Pa_CloseStream(inStream);
            if (error)
                *error = Pa_GetErrorText(err);
            return false;
        }
        if (const PaStreamInfo* info = Pa_GetStreamInfo(stream)) {
            m_inputLatency = info->inputLatency;
            m_outputLatency = info->outputLatency;
        }
        if (const PaStreamInfo* info = inStream ? Pa_GetStreamInfo(inStream) : nullptr)
            m_inputLatency = info->inputLatency;
        m_stream = stream;
        m_inStream = inStream;
        m_state = std::move(state);
        return true;
    }

    void startWatchdog()
    {
        if (m_watchdog.joinable())
            m_watchdog.join();
        m_watchStop = false;
        m_watchdog = std::thread([this] { watch(); });
    }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            m_watchStop = true;
        }
        m_watchWake.notify_all();
        if (m_watchdog.joinable())
            m_watchdog.join();
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_fallback) {
            m_fallback->stop();
            m_fallback.reset();
        }
        if (m_state) {
            std::lock_guard<std::mutex> cb(m_state->mutex);
            m_state->detached = true; // from here on an ending stream is ours
        }
        if (m_inStream) {
            Pa_StopStream(m_inStream);
            Pa_CloseStream(m_inStream);
            m_inStream = nullptr;
        }
        if (m_stream) {
            Pa_StopStream(m_stream); // returns after the last callback
            Pa_CloseStream(m_stream);
            m_stream = nullptr;
            m_state.reset();
        }
    }

    bool isRunning() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_stream != nullptr || m_fallback != nullptr;
    }
    uint32_t inputChannels() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_fallback ? m_fallback->inputChannels() : m_state ? m_state->inChannels : 0;
    }
    uint32_t outputChannels() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_fallback ? m_fallback->outputChannels() : m_state ? m_state->outChannels : 0;
    }
    // "null" once the null device has taken over from a stream that went away.
    std::string name() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_fallback ? "null" : "portaudio";
    }
    StreamCounters counters() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        StreamCounters c = m_lastCounters;
        if (m_state) {
            c.callbacks = m_state->callbacks;
            c.frames = m_state->frames;
            c.inputUnderflows = m_state->inputUnderflows;
            c.inputOverflows = m_state->inputOverflows;
            c.outputUnderflows = m_state->outputUnderflows;
            c.outputOverflows = m_state->outputOverflows;
        }
        c.inputLatency = m_inputLatency;
        c.outputLatency = m_outputLatency;
        return c;
    }

private:
    static int paCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags flags, void* user)
    {
        auto* state = static_cast<StreamState*>(user);
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->detached)
            return paAbort;
        if (!input && !state->inScratch.empty()) {
            // Two streams: the oldest input frames waiting, silence for what has not come yet.
            const uint32_t ch = state->inChannels;
            const size_t n = std::min<size_t>(frames, kFifoFrames);
            std::lock_guard<std::mutex> fifo(state->fifoMutex);
            const size_t have = std::min(n, state->fifo.size() / ch);
            std::copy_n(state->fifo.begin(), have * ch, state->inScratch.begin());
            std::fill(state->inScratch.begin() + long(have * ch), state->inScratch.begin() + long(n * ch), int16_t(0));
            state->fifo.erase(state->fifo.begin(), state->fifo.begin() + long(have * ch));
            if (have < n && state->inputFlowing)
                ++state->inputUnderflows;
            input = state->inScratch.data();
            frames = n;
        }
        if (flags & paInputUnderflow)
            ++state->inputUnderflows;
        if (flags & paInputOverflow)
            ++state->inputOverflows;
        if (flags & paOutputUnderflow)
            ++state->outputUnderflows;
        if (flags & paOutputOverflow)
            ++state->outputOverflows;
        state->callback(static_cast<const int16_t*>(input), input ? state->inChannels : 0,
                        static_cast<int16_t*>(output), state->outChannels, uint32_t(frames));
        state->frames += frames;
        ++state->callbacks;
        return paContinue;
    }

    static int paInputCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags flags, void* user)
    {
        auto* state = static_cast<StreamState*>(user);
        if (flags & paInputOverflow)
            ++state->inputOverflows;
        if (!input)
            return paContinue;
        const auto* in = static_cast<const int16_t*>(input);
        std::lock_guard<std::mutex> fifo(state->fifoMutex);
        state->fifo.insert(state->fifo.end(), in, in + frames * state->inChannels);
        state->inputFlowing = true;
        const size_t room = state->fifoCap * state->inChannels;
        if (state->fifo.size() > room) {
            state->fifo.erase(state->fifo.begin(), state->fifo.end() - long(room));
            ++state->inputOverflows;
        }
        return paContinue;
    }

    static void paFinished(void* user)
    {
        auto* state = static_cast<StreamState*>(user);
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->detached)
            return;
        state->ended = true;
        std::lock_guard<std::mutex> wake(*state->wakeMutex);
        state->wake->notify_all();
    }

    // Takes the stream as gone when it ended by itself or no callback ran for stallMs.
    void watch()
    {
        using clock = std::chrono::steady_clock;
        uint64_t seen = 0;
        auto lastProgress = clock::now();
        std::unique_lock<std::mutex> lock(m_watchMutex);
        while (!m_watchStop) {
            m_watchWake.wait_for(lock, std::chrono::milliseconds(100),
                                 [this] { return m_watchStop || m_state->ended; });
            if (m_watchStop)
                break;
            if (m_state->ended) {
                lock.unlock();
                if (!takeOver("its stream ended"))
                    return;
                lock.lock();
                seen = 0;
                lastProgress = clock::now();
                continue;
            }
            const uint64_t now = m_state->callbacks;
            if (now != seen) {
                seen = now;
                lastProgress = clock::now();
                if (double(m_state->frames) > kSettledSeconds * m_config.sampleRate)
                    m_reopens = 0;
                continue;
            }
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - lastProgress);
            if (quiet.count() >= m_options.stallMs) {
                lock.unlock();
                if (!takeOver("no audio callback for " + std::to_string(quiet.count()) + " ms"))
                    return;
                lock.lock();
                seen = 0;
                lastProgress = clock::now();
            }
        }
    }

    // True when a new stream runs, false when the null device took over.
    bool takeOver(const std::string& reason)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_stream)
            return false;
        {
            std::lock_guard<std::mutex> cb(m_state->mutex);
            m_state->detached = true;
        }
        m_lastCounters = StreamCounters{m_state->callbacks, m_state->frames, m_state->inputUnderflows,
                                        m_state->inputOverflows, m_state->outputUnderflows,
                                        m_state->outputOverflows, 0, 0};
        {
            std::lock_guard<std::mutex> a(g_abandonedMutex);
            abandoned().push_back({m_stream, m_inStream, std::move(m_state)});
        }
        m_stream = nullptr;
        m_inStream = nullptr;
        m_leftStream = true;
        // A stream that failed alone (the server still there) is opened again, a few times in a row.
        std::string why = "not opened again";
        if (m_reopens < kMaxReopens && (++m_reopens, open(m_config, m_callback, &why))) {
            std::fprintf(stderr, "Audio: the sound device stopped (%s); opened it again.\n", reason.c_str());
            return true;
        }
        std::fprintf(stderr,
                     "Audio: the sound device stopped (%s); the null device takes over, "
                     "nothing is played or recorded (%s).\n",
                     reason.c_str(), why.c_str());
        auto fallback = std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
        if (fallback->start(m_config, m_callback, &why))
            m_fallback = std::move(fallback);
        else
            std::fprintf(stderr, "Audio: the null device did not start either: %s\n", why.c_str());
        return false;
    }

    PortAudioOptions m_options;
    bool m_initialised = false;
    bool m_leftStream = false;
    int m_reopens = 0; // since a stream last ran for kSettledSeconds
    mutable std::mutex m_mutex; // guards the stream, its state and the fallback
    PaStream* m_stream = nullptr;
    PaStream* m_inStream = nullptr; // two streams: the input one
    std::unique_ptr<StreamState> m_state;
    std::unique_ptr<NullBackend> m_fallback;
    BackendConfig m_config;
    IoCallback m_callback;
    StreamCounters m_lastCounters;
    double m_inputLatency = 0;
    double m_outputLatency = 0;

    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    std::thread m_watchdog;
};

} // namespace

std::unique_ptr<AudioBackend> createPortAudioBackend(const PortAudioOptions& options)
{
    return std::make_unique<PortAudioBackend>(options);
}

// The PortAudio backend when PortAudio finds a default output device, else null.
std::unique_ptr<AudioBackend> portAudioBackendWithDevice()
{
    auto pa = createPortAudioBackend();
    if (Pa_GetDefaultOutputDevice() == paNoDevice)
        return nullptr;
    return pa;
}

} // namespace hfx::audio
