// The desktop's sound server in its own asynchronous API: one playback and one record stream on a
// threaded main loop, whose thread runs the controller's callbacks. The periods come at the
// microphone's pace, one chunk at a time: each fragment of the microphone (one chunk long) runs its
// period as it comes, unless that would come sooner than a quarter of a period after the one before;
// frames that come later than a short queue allows go, the oldest first; while the microphone is
// quiet a timer runs the periods without input. So a backlog never runs as a burst of periods, and
// the output takes what fits in its target length, the rest is dropped: underruns and overflows
// never add latency for good.
// When the server goes away the null device runs the callbacks and the server is tried again on a
// timer; a stream that fails while the server stays is opened again at once, a few times in a row.
#include <platform/audio/audiobackend.h>
#include <platform/audio/nullbackend.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace hfx::audio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunkFrames = 256; // frames per controller call (5.8 ms): always the same size
constexpr int kTickMs = 200;

uint32_t msToBytes(double ms, double rate, uint32_t frameBytes)
{
    return uint32_t(ms * rate / 1000.0 + 0.5) * frameBytes;
}

class PulseBackend : public AudioBackend {
public:
    explicit PulseBackend(const PulseOptions& options)
        : m_options(options)
    {
    }
    ~PulseBackend() override { stop(); }

    bool start(const BackendConfig& config, IoCallback callback, std::string* error) override
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        if (m_loop)
            return true;
        if (!callback || config.outputChannels == 0 || config.outputChannels > 8 || config.inputChannels > 8
            || !(config.sampleRate >= 8000 && config.sampleRate <= 192000)) {
            if (error)
                *error = "invalid audio configuration";
            return false;
        }
        m_config = config;
        m_config.outputChannels = std::min<uint32_t>(config.outputChannels, 2);
        m_config.inputChannels = std::min<uint32_t>(config.inputChannels, 2);
        m_callback = std::move(callback);
        m_in.assign(inputLimitFrames() * std::max<uint32_t>(1, m_config.inputChannels), 0);
        m_out.assign(size_t(kChunkFrames) * m_config.outputChannels, 0);
        m_inFill = 0;
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop) {
            if (error)
                *error = "no main loop for the sound server";
            return false;
        }
        m_api = pa_threaded_mainloop_get_api(m_loop);
        pa_threaded_mainloop_set_name(m_loop, "hfx-pulse");
        pa_threaded_mainloop_lock(m_loop);
        m_stopping = false;
        m_paused = false;
        m_reopens = 0;
        m_down = false;
        m_connectDeadline = Clock::now() + std::chrono::milliseconds(m_options.connectTimeoutMs);
        connect();
        armTimer();
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_unlock(m_loop);
            if (error)
                *error = "the sound server's main loop did not start";
            teardownLocked();
            return false;
        }
        // A server that answers is playing before start returns; one that does not (in time) gets
        // the null device and is tried again on the timer.
        while (!m_up && !m_down)
            pa_threaded_mainloop_wait(m_loop);
        pa_threaded_mainloop_unlock(m_loop);
        return true;
    }

    void stop() override
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        m_stopping = true;
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop); // joins the loop thread: no pulse callback runs after it
        teardownLocked();
    }

    bool isRunning() const override
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        return m_loop != nullptr;
    }

    // At rest the streams stay open, corked, with long buffers: the server serves them seldom, and
    // they play again as soon as they are uncorked (a new stream on an idle sink waits for its
    // next block). Refused while the null device stands in or the streams are not up.
    bool pause() override
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        if (!m_loop)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        const bool ok = m_up && !m_down && !m_paused && !m_fallbackRunning && m_play;
        if (ok) {
            m_paused = true; // from here no period runs
            if (m_pace)
                pa_context_rttime_restart(m_context, m_pace, PA_USEC_INVALID);
            for (pa_stream* stream : {m_play, m_rec}) {
                if (!stream)
                    continue;
                unrefOperation(pa_stream_cork(stream, 1, nullptr, nullptr));
                unrefOperation(pa_stream_flush(stream, nullptr, nullptr));
            }
            const pa_buffer_attr play = playAttr(true);
            unrefOperation(pa_stream_set_buffer_attr(m_play, &play, nullptr, nullptr));
            if (m_rec) {
                const pa_buffer_attr rec = recordAttr(true);
                unrefOperation(pa_stream_set_buffer_attr(m_rec, &rec, nullptr, nullptr));
            }
        }
        pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }

    bool resume() override
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        if (!m_loop)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        const bool ok = m_paused && m_up && !m_down && m_play && m_pace;
        if (ok) {
            const pa_buffer_attr play = playAttr(false);
            unrefOperation(pa_stream_set_buffer_attr(m_play, &play, nullptr, nullptr));
            if (m_rec) {
                const pa_buffer_attr rec = recordAttr(false);
                unrefOperation(pa_stream_set_buffer_attr(m_rec, &rec, nullptr, nullptr));
            }
            for (pa_stream* stream : {m_play, m_rec})
                if (stream)
                    unrefOperation(pa_stream_cork(stream, 0, nullptr, nullptr));
            m_paused = false;
            m_inFill = 0;
            m_lastReadUs = 0;
            m_lastProgress = Clock::now();
            m_nextPeriod = pa_rtclock_now();
            pa_context_rttime_restart(m_context, m_pace, m_nextPeriod);
        }
        pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }
    uint32_t inputChannels() const override { return m_config.inputChannels; }
    uint32_t outputChannels() const override { return m_config.outputChannels; }
    // "null" while the null device stands in for the server.
    std::string name() const override { return m_fallbackRunning.load() ? "null" : "pulse"; }
    StreamCounters counters() const override
    {
        StreamCounters c;
        c.callbacks = m_callbacks;
        c.frames = m_frames;
        c.inputUnderflows = m_inputUnderflows;
        c.inputOverflows = m_inputOverflows;
        c.outputUnderflows = m_outputUnderflows;
        c.outputOverflows = m_outputOverflows;
        c.inputLatency = m_inputLatencyUs / 1e6;
        c.outputLatency = m_outputLatencyUs / 1e6;
        c.deviceLosses = m_losses;
        c.reopens = m_reopenCount;
        return c;
    }
    void setStatusCallback(StatusCallback callback) override
    {
        std::lock_guard<std::mutex> guard(m_statusMutex);
        m_status = std::move(callback);
    }

private:
    // ---- everything below runs on the loop thread or with the loop's lock held ----

    void teardownLocked()
    {
        dropStreams();
        dropContext();
        if (m_timer) {
            m_api->time_free(m_timer);
            m_timer = nullptr;
        }
        stopFallback();
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        m_api = nullptr;
        m_up = false;
    }

    void connect()
    {
        m_context = pa_context_new(m_api, "HARPFOX");
        if (!m_context) {
            goneLocked("no sound server context");
            return;
        }
        pa_context_set_state_callback(m_context, &PulseBackend::contextState, this);
        const char* server = m_options.server.empty() ? nullptr : m_options.server.c_str();
        if (pa_context_connect(m_context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            goneLocked(pa_strerror(pa_context_errno(m_context)));
    }

    void dropContext()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    static void contextState(pa_context* c, void* user)
    {
        auto* self = static_cast<PulseBackend*>(user);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            self->openStreams();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->goneLocked(pa_strerror(pa_context_errno(c)));
            break;
        default:
            break;
        }
    }

    void openStreams()
    {
        dropStreams();
        // New streams get as long as a connection to be ready.
        m_connectDeadline = Clock::now() + std::chrono::milliseconds(m_options.connectTimeoutMs);
        const double rate = m_config.sampleRate;
        const pa_sample_spec outSpec{PA_SAMPLE_S16LE, uint32_t(rate), uint8_t(m_config.outputChannels)};
        m_play = pa_stream_new(m_context, "voice out", &outSpec, nullptr);
        if (!m_play) {
            streamFailed("the playback stream was refused");
            return;
        }
        pa_stream_set_state_callback(m_play, &PulseBackend::streamState, this);
        pa_stream_set_underflow_callback(m_play, &PulseBackend::underflow, this);
        pa_stream_set_overflow_callback(m_play, &PulseBackend::outputOverflow, this);
        const pa_buffer_attr play = playAttr(false);
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
        if (pa_stream_connect_playback(m_play, nullptr, &play, flags, nullptr, nullptr) < 0) {
            streamFailed(pa_strerror(pa_context_errno(m_context)));
            return;
        }
        if (m_config.inputChannels > 0) {
            const pa_sample_spec inSpec{PA_SAMPLE_S16LE, uint32_t(rate), uint8_t(m_config.inputChannels)};
            m_rec = pa_stream_new(m_context, "voice in", &inSpec, nullptr);
            if (!m_rec) {
                streamFailed("the record stream was refused");
                return;
            }
            pa_stream_set_state_callback(m_rec, &PulseBackend::streamState, this);
            pa_stream_set_read_callback(m_rec, &PulseBackend::readReady, this);
            pa_stream_set_overflow_callback(m_rec, &PulseBackend::inputOverflow, this);
            const pa_buffer_attr rec = recordAttr(false);
            if (pa_stream_connect_record(m_rec, nullptr, &rec, flags) < 0) {
                streamFailed(pa_strerror(pa_context_errno(m_context)));
                return;
            }
        }
    }

    static void unrefOperation(pa_operation* operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    // The streams' buffers while they play, and while they rest (long: the server wakes seldom).
    pa_buffer_attr playAttr(bool resting) const
    {
        const double rate = m_config.sampleRate;
        const uint32_t frameBytes = 2 * m_config.outputChannels;
        const double scale = resting ? std::max(1.0, m_options.restBufferMs / m_options.targetMs) : 1.0;
        pa_buffer_attr play{};
        play.maxlength = uint32_t(-1);
        play.tlength = msToBytes(m_options.targetMs * scale, rate, frameBytes);
        play.prebuf = msToBytes(m_options.prebufMs * scale, rate, frameBytes);
        play.minreq = msToBytes(m_options.minreqMs * scale, rate, frameBytes);
        play.fragsize = uint32_t(-1);
        return play;
    }

    pa_buffer_attr recordAttr(bool resting) const
    {
        const double rate = m_config.sampleRate;
        const uint32_t frameBytes = 2 * m_config.inputChannels;
        pa_buffer_attr rec{};
        rec.maxlength = msToBytes(std::max(500.0, 2 * m_options.restBufferMs), rate, frameBytes);
        rec.tlength = rec.prebuf = rec.minreq = uint32_t(-1);
        rec.fragsize = msToBytes(resting ? std::max(m_options.fragmentMs, m_options.restBufferMs) : m_options.fragmentMs,
                                 rate, frameBytes);
        return rec;
    }

    void dropStreams()
    {
        for (pa_stream** s : {&m_play, &m_rec}) {
            if (!*s)
                continue;
            pa_stream_set_state_callback(*s, nullptr, nullptr);
            pa_stream_set_write_callback(*s, nullptr, nullptr);
            pa_stream_set_read_callback(*s, nullptr, nullptr);
            pa_stream_set_underflow_callback(*s, nullptr, nullptr);
            pa_stream_set_overflow_callback(*s, nullptr, nullptr);
            if (pa_stream_get_state(*s) != PA_STREAM_UNCONNECTED)
                pa_stream_disconnect(*s);
            pa_stream_unref(*s);
            *s = nullptr;
        }
        if (m_pace) {
            m_api->time_free(m_pace);
            m_pace = nullptr;
        }
        m_up = false;
        m_inFill = 0;
        m_lastReadUs = 0;
    }

    static void streamState(pa_stream* s, void* user)
    {
        auto* self = static_cast<PulseBackend*>(user);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            self->streamReady();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // With the server gone the context says so; this is a stream the server dropped alone.
            if (self->m_context && pa_context_get_state(self->m_context) == PA_CONTEXT_READY)
                self->streamFailed(pa_strerror(pa_context_errno(self->m_context)));
            break;
        default:
            break;
        }
    }

    void streamReady()
    {
        if (!m_play || pa_stream_get_state(m_play) != PA_STREAM_READY)
            return;
        if (m_rec && pa_stream_get_state(m_rec) != PA_STREAM_READY)
            return;
        const double rate = m_config.sampleRate;
        if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(m_play))
            m_outputLatencyUs = double(a->tlength) / (2.0 * m_config.outputChannels) / rate * 1e6;
        if (const pa_buffer_attr* a = m_rec ? pa_stream_get_buffer_attr(m_rec) : nullptr)
            m_inputLatencyUs = double(a->fragsize) / (2.0 * m_config.inputChannels) / rate * 1e6;
        stopFallback();
        m_up = true;
        m_upSince = Clock::now();
        m_lastProgress = Clock::now();
        m_nextPeriod = pa_rtclock_now();
        if (m_pace)
            pa_context_rttime_restart(m_context, m_pace, m_nextPeriod);
        else
            m_pace = pa_context_rttime_new(m_context, m_nextPeriod, &PulseBackend::paceTick, this);
        const bool wasDown = m_down;
        m_down = false;
        pa_threaded_mainloop_signal(m_loop, 0);
        if (wasDown) {
            std::fprintf(stderr, "Audio: the sound server is back; playing and recording again.\n");
            tell(true, {});
        }
    }

    // A stream failed while the server stays: opened again at once, a few times in a row; then the
    // null device stands in until the timer tries again.
    void streamFailed(const std::string& why)
    {
        dropStreams();
        if (m_stopping || m_paused) // paused: resume() fails, and the start opens them again
            return;
        if (m_reopens < m_options.maxReopens) {
            ++m_reopens;
            ++m_reopenCount;
            std::fprintf(stderr, "Audio: a sound stream stopped (%s); opened it again.\n", why.c_str());
            openStreams();
            return;
        }
        fallBack("the sound streams keep failing: " + why);
    }

    // The server is gone (or never answered).
    void goneLocked(const std::string& why)
    {
        dropStreams();
        dropContext();
        if (m_stopping)
            return;
        fallBack("the sound server went away (" + why + ")");
    }

    void fallBack(const std::string& why)
    {
        m_nextRetry = Clock::now() + std::chrono::milliseconds(m_options.retryMs);
        const bool wasDown = m_down;
        m_down = true;
        pa_threaded_mainloop_signal(m_loop, 0);
        if (!m_paused) // a paused backend's owner runs nothing; resume() fails and it starts again
            startFallback();
        if (!wasDown) {
            ++m_losses;
            std::fprintf(stderr, "Audio: %s; the null device stands in, nothing is played or recorded until it is back.\n",
                         why.c_str());
            tell(false, why);
        }
    }

    void tell(bool up, const std::string& why)
    {
        StatusCallback status;
        {
            std::lock_guard<std::mutex> guard(m_statusMutex);
            status = m_status;
        }
        if (status)
            status(up, why);
    }

    void startFallback()
    {
        if (m_fallback)
            return;
        auto fallback = std::make_unique<NullBackend>(NullBackend::Pace::RealTime);
        BackendConfig config = m_config;
        config.framesPerPeriod = kChunkFrames;
        std::string why;
        if (fallback->start(config, m_callback, &why)) {
            m_fallback = std::move(fallback);
            m_fallbackRunning = true;
        } else {
            std::fprintf(stderr, "Audio: the null device did not start either: %s\n", why.c_str());
        }
    }

    void stopFallback()
    {
        if (!m_fallback)
            return;
        m_fallback->stop(); // joins its thread: from here on only the loop thread runs the callbacks
        m_fallback.reset();
        m_fallbackRunning = false;
    }

    void armTimer()
    {
        timeval tv;
        pa_timeval_add(pa_gettimeofday(&tv), pa_usec_t(kTickMs) * 1000);
        if (m_timer)
            m_api->time_restart(m_timer, &tv);
        else
            m_timer = m_api->time_new(m_api, &tv, &PulseBackend::tick, this);
    }

    static void tick(pa_mainloop_api*, pa_time_event*, const timeval*, void* user)
    {
        auto* self = static_cast<PulseBackend*>(user);
        self->onTick();
        self->armTimer();
    }

    void onTick()
    {
        // Paused: nothing is due; what went wrong meanwhile is found by resume().
        if (m_stopping || m_paused)
            return;
        const auto now = Clock::now();
        if (m_down) {
            if (now < m_nextRetry)
                return;
            m_nextRetry = now + std::chrono::milliseconds(m_options.retryMs);
            m_reopens = 0;
            if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
                openStreams();
            else if (!m_context)
                connect();
            return;
        }
        // Connected or streams opened, and not ready in time.
        if (!m_up) {
            if (now >= m_connectDeadline)
                goneLocked("the sound server did not answer in time");
            return;
        }
        // A count of reopens in a row: streams that ran a while start it again.
        if (m_reopens > 0 && now - m_upSince >= std::chrono::duration<double>(m_options.settledSeconds))
            m_reopens = 0;
        // Nothing recorded and no room for output: the server hangs; taken as gone.
        if (now - m_lastProgress >= std::chrono::milliseconds(m_options.stallMs))
            goneLocked("no audio for " + std::to_string(m_options.stallMs) + " ms");
    }

    static void underflow(pa_stream*, void* user) { ++static_cast<PulseBackend*>(user)->m_outputUnderflows; }
    static void outputOverflow(pa_stream*, void* user) { ++static_cast<PulseBackend*>(user)->m_outputOverflows; }
    static void inputOverflow(pa_stream*, void* user) { ++static_cast<PulseBackend*>(user)->m_inputOverflows; }

    static void readReady(pa_stream* s, size_t, void* user)
    {
        auto* self = static_cast<PulseBackend*>(user);
        if (!self->m_up)
            return;
        if (self->m_paused) {
            const void* data = nullptr;
            size_t bytes = 0;
            while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) >= 0 && bytes > 0)
                pa_stream_drop(s);
            return;
        }
        self->m_lastReadUs = pa_rtclock_now();
        self->m_lastProgress = Clock::now();
        const size_t frameBytes = 2 * self->m_config.inputChannels;
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            self->queueInput(static_cast<const int16_t*>(data), bytes / frameBytes);
            pa_stream_drop(s);
        }
        self->runPeriod();
    }

    // Appends to the input queue (no data: a hole, silence). The queue holds a fragment and two
    // chunks; what comes beyond that is late (the periods fell behind the microphone, or the loop
    // thread was held up): the oldest frames go, down to a fragment and one chunk, so the
    // microphone's latency is what it was.
    void queueInput(const int16_t* src, size_t frames)
    {
        const uint32_t ch = m_config.inputChannels;
        const size_t limit = inputLimitFrames();
        if (m_inFill + frames > limit) {
            ++m_inputOverflows;
            const size_t over = m_inFill + frames - (limit - kChunkFrames);
            const size_t queued = std::min(over, m_inFill);
            std::memmove(m_in.data(), m_in.data() + queued * ch, (m_inFill - queued) * 2 * ch);
            m_inFill -= queued;
            const size_t arrived = over - queued;
            if (src)
                src += arrived * ch;
            frames -= arrived;
        }
        int16_t* dst = m_in.data() + m_inFill * ch;
        if (src)
            std::memcpy(dst, src, frames * 2 * ch);
        else
            std::memset(dst, 0, frames * 2 * ch); // a hole: silence
        m_inFill += frames;
    }

    static void paceTick(pa_mainloop_api*, pa_time_event*, const timeval*, void* user)
    {
        static_cast<PulseBackend*>(user)->runPeriod();
    }

    // The next period once it is due: with a chunk of the microphone's frames, or without input
    // while the microphone is quiet; else the next read runs it. A period is due one chunk's time
    // after the one before, and may run a quarter of that early (so that it runs as its fragment
    // comes); at most half a chunk's time is owed, so what fell behind (the loop thread held up) is
    // not caught up in a burst: no period follows the one before within a quarter of its time.
    void runPeriod()
    {
        if (!m_up || !m_pace || m_paused)
            return;
        const pa_usec_t now = pa_rtclock_now();
        const pa_usec_t chunk = chunkUs();
        if (m_nextPeriod + chunk / 2 < now)
            m_nextPeriod = now - chunk / 2;
        if (now + chunk / 4 < m_nextPeriod) {
            pa_context_rttime_restart(m_context, m_pace, m_nextPeriod - chunk / 4);
            return;
        }
        const uint32_t ch = m_config.inputChannels;
        if (m_inFill >= kChunkFrames) {
            period(m_in.data());
            std::memmove(m_in.data(), m_in.data() + kChunkFrames * ch, (m_inFill - kChunkFrames) * 2 * ch);
            m_inFill -= kChunkFrames;
        } else if (!m_rec || now >= m_lastReadUs + inputQuietUs()) {
            period(nullptr);
        } else {
            // Waiting for the microphone: its next read runs the period, or it has fallen quiet.
            pa_context_rttime_restart(m_context, m_pace, m_lastReadUs + inputQuietUs());
            return;
        }
        m_nextPeriod += chunk;
        pa_context_rttime_restart(m_context, m_pace, m_nextPeriod - chunk / 4);
    }

    pa_usec_t chunkUs() const { return pa_usec_t(kChunkFrames * 1e6 / m_config.sampleRate); }

    // Input that stays away this long no longer makes the periods: they run without it.
    pa_usec_t inputQuietUs() const { return pa_usec_t((3 * m_options.fragmentMs + 20) * 1000); }

    // What the input queue holds at most: a fragment and two chunks.
    size_t inputLimitFrames() const
    {
        return size_t(m_options.fragmentMs * m_config.sampleRate / 1000.0 + 0.5) + 2 * kChunkFrames;
    }

    // One chunk through the controller; its output goes to the server as far as it has room.
    void period(const int16_t* in)
    {
        m_callback(in, in ? m_config.inputChannels : 0, m_out.data(), m_config.outputChannels, kChunkFrames);
        m_frames += kChunkFrames;
        ++m_callbacks;
        if (!m_play)
            return;
        const size_t bytes = size_t(kChunkFrames) * 2 * m_config.outputChannels;
        const size_t writable = pa_stream_writable_size(m_play);
        if (writable == size_t(-1))
            return;
        const size_t n = std::min(bytes, writable - writable % (2 * m_config.outputChannels));
        if (n > 0) {
            pa_stream_write(m_play, m_out.data(), n, nullptr, 0, PA_SEEK_RELATIVE);
            m_lastProgress = Clock::now();
        }
        if (n < bytes)
            ++m_outputDropped;
    }

    PulseOptions m_options;
    BackendConfig m_config;
    IoCallback m_callback;
    mutable std::mutex m_startMutex;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_play = nullptr;
    pa_stream* m_rec = nullptr;
    pa_time_event* m_timer = nullptr;
    bool m_stopping = false;
    bool m_up = false;   // both streams ready
    bool m_down = false; // the null device stands in
    bool m_paused = false; // resting: streams corked, no period runs
    int m_reopens = 0; // in a row, since streams last ran settledSeconds
    Clock::time_point m_upSince;
    Clock::time_point m_lastProgress; // the server's last sign of life: a read, or room for output
    pa_usec_t m_lastReadUs = 0;      // the microphone's last read (0: none yet)
    pa_time_event* m_pace = nullptr; // the periods' timer, while the streams are up
    pa_usec_t m_nextPeriod = 0;      // when the next period is due
    Clock::time_point m_nextRetry;
    Clock::time_point m_connectDeadline;

    std::vector<int16_t> m_in;
    size_t m_inFill = 0; // frames waiting in m_in for their period
    std::vector<int16_t> m_out;

    std::unique_ptr<NullBackend> m_fallback;
    std::atomic<bool> m_fallbackRunning{false};

    std::mutex m_statusMutex;
    StatusCallback m_status;

    std::atomic<uint64_t> m_callbacks{0}, m_frames{0};
    std::atomic<uint64_t> m_inputUnderflows{0}, m_inputOverflows{0}, m_outputUnderflows{0}, m_outputOverflows{0};
    std::atomic<uint64_t> m_outputDropped{0};
    std::atomic<uint64_t> m_losses{0}, m_reopenCount{0};
    std::atomic<double> m_inputLatencyUs{0}, m_outputLatencyUs{0};
};

} // namespace

std::unique_ptr<AudioBackend> createPulseBackend(const PulseOptions& options)
{
    return std::make_unique<PulseBackend>(options);
}

bool pulseServerAnswers(const std::string& server, int timeoutMs)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "HARPFOX probe");
    bool ready = false;
    if (context && pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                      nullptr) >= 0) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            // Blocks for at most 20 ms, then looks at the clock again.
            pa_mainloop_prepare(loop, 20000);
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

} // namespace hfx::audio
