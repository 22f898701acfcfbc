/*
 * Runs one audio device on behalf of its clients: every device period enters through io(), which
 * cuts it into blocks, converts input for the receivers and mixes the playing channels into the
 * output. The client lists are shared with the device's thread under m_clientMutex, so clients are
 * called with that lock held. With a rest time set before start(), a keeper thread pauses or stops
 * the device once no client has needed it for that long, and starts it again on a wake or a
 * readable descriptor. m_startMutex serializes device starts and stops, m_restMutex the handshake
 * with the keeper; where both are held, m_startMutex is taken first.
 */
#include <platform/audio/audiocontroller.h>
#include <platform/audio/nullbackend.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hfx::audio {

namespace {

// The level of digital silence, whose logarithm has no finite value. Both meters also start here.
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

// The rest timing compares these values with each other, so the clock must never run backwards.
uint64_t hostNowNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The limits are tested before the conversion because a narrowed value would wrap: 40000 becomes
// 32767 here, not -25536.
int16_t clip16(float v)
{
    if (v > 32767.f)
        return 32767;
    if (v < -32768.f)
        return -32768;
    return int16_t(std::lrintf(v));
}

// Amplitude to decibels relative to full scale: 1.0 gives 0 dB, 0.5 about -6 dB.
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
    // Written as a negated range test so that NaN, which fails both comparisons, also falls back
    // to 44100.
    if (!(m_format.sampleRate >= 8000 && m_format.sampleRate <= 192000))
        m_format.sampleRate = 44100;
    if (!m_backend)
        m_backend = createDefaultBackend(&m_backendNote);
    // Sized once for the largest block io() passes on, with two channels, so the scratch and mix
    // buffers need not grow on the audio thread.
    m_inScratch.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
    m_renderScratch.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
    m_mix.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
    m_mixBypass.assign(size_t(kMaxFramesPerPeriod) * 2, 0);
}

AudioController::~AudioController()
{
    // stop() joins the keeper, which polls the event descriptor, so the descriptor may be closed
    // only afterwards.
    stop();
    if (m_keeperEvent >= 0)
        ::close(m_keeperEvent);
}

uint32_t AudioController::framesPerPeriod() const
{
    const double frames = std::round(preferredBufferDuration * m_format.sampleRate);
    // A duration of 0.01 s at 44100 Hz makes 441 frames. Fewer than 16 frames, or NaN, selects 512
    // instead.
    if (!(frames >= 16))
        return 512;
    return uint32_t(std::min<double>(frames, kMaxFramesPerPeriod));
}

bool AudioController::start(std::string* error)
{
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        // A resting device counts as started, so a repeated start() neither wakes it nor opens it
        // twice.
        if (m_started && (m_resting || m_backend->isRunning()))
            return true;
        if (!startDevice(error))
            return false;
        m_started = true;
    }
    // This is the one place a keeper is created. A rest time first set while the device runs has
    // no keeper until the controller is stopped and started again.
    if (m_restAfter > 0 && m_backend->canRest() && !m_keeper.joinable()) {
        // Non-blocking, so reading an event that has no pending count returns at once. The
        // descriptor outlives stop() and is reused by the next start.
        if (m_keeperEvent < 0)
            m_keeperEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_keeperEvent >= 0) {
            {
                std::lock_guard<std::mutex> lock(m_restMutex);
                // Without a fresh time the keeper would count from an old need and could rest the
                // new device at once. m_keeperQuit must be cleared before the thread exists, as
                // stopKeeper() leaves it set and the keeper would return on its first pass.
                m_lastNeededNs = hostNowNs();
                m_keeperQuit = false;
                m_wakeAsked = false;
            }
            m_keeper = std::thread([this] { keeperMain(); });
        }
    }
    return true;
}

// Expects m_startMutex to be held. Fails only when the null device itself will not start, since
// any other backend is replaced by it.
bool AudioController::startDevice(std::string* error)
{
    if (m_backend->isRunning())
        return true;
    BackendConfig config;
    config.sampleRate = m_format.sampleRate;
    config.framesPerPeriod = framesPerPeriod();
    // The device is asked for two channels whatever the controller's format is; deliverInput() and
    // mixOutput() convert between the two.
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
        // The replacement stays in m_backend, so later starts use the null device too and do not
        // try the sound device again.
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
    // Must come before the lock: the keeper takes m_startMutex in restDevice() and wakeDevice(),
    // and joining it with that mutex held would deadlock.
    stopKeeper(); // no rest nor wake after this
    std::lock_guard<std::mutex> guard(m_startMutex);
    m_started = false;
    m_resting = false;
    m_rested = false;
    m_paused = false;
    if (m_backend)
        m_backend->stop();
}

bool AudioController::running() const
{
    if (!m_started)
        return false;
    if (m_resting) // the keeper may hold the start lock for a while (a server slow to answer)
        return true;
    std::lock_guard<std::mutex> guard(m_startMutex);
    return m_backend && m_backend->isRunning();
}

void AudioController::setRestAfter(double seconds)
{
    // Zero, negative values and NaN all turn resting off.
    m_restAfter = seconds > 0 ? seconds : 0;
}

void AudioController::addWakeDescriptor(int fd)
{
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_restMutex);
        if (std::find(m_wakeDescriptors.begin(), m_wakeDescriptors.end(), fd) != m_wakeDescriptors.end())
            return;
        m_wakeDescriptors.push_back(fd);
    }
    // The keeper polls a copy of the list, so without this event it would go on sleeping on the
    // old one.
    if (m_keeperEvent >= 0)
        (void)::eventfd_write(m_keeperEvent, 1); // the keeper watches the new list
}

// The descriptor is only forgotten, not closed; it remains the caller's.
void AudioController::removeWakeDescriptor(int fd)
{
    std::lock_guard<std::mutex> lock(m_restMutex);
    m_wakeDescriptors.erase(std::remove(m_wakeDescriptors.begin(), m_wakeDescriptors.end(), fd),
                            m_wakeDescriptors.end());
    // A keeper polling it now is told; a descriptor closed meanwhile only reads as invalid there.
    if (m_keeperEvent >= 0)
        (void)::eventfd_write(m_keeperEvent, 1);
}

// Tells the controller that a client may need the device. While the device runs this only
// postpones the rest; while it rests, the keeper is asked to start it, provided a client confirms
// the need.
void AudioController::wake()
{
    if (!(m_restAfter > 0))
        return;
    std::unique_lock<std::mutex> lock(m_restMutex);
    m_lastNeededNs = hostNowNs();
    if (!m_resting || m_wakeAsked || m_keeperQuit)
        return;
    // Released so that no client code runs with m_restMutex held. The state can change meanwhile,
    // which is why it is tested again below.
    lock.unlock();
    // Resting: no audio thread holds the clients now.
    if (!clientsNeedDevice())
        return;
    lock.lock();
    if (m_resting && !m_wakeAsked && m_keeperEvent >= 0) {
        m_wakeAsked = true;
        (void)::eventfd_write(m_keeperEvent, 1);
    }
}

// Takes m_clientMutex, which is not recursive, so it must not be reached from a client callback
// inside io(). A muted channel that has audio counts as a need, as it does in mixOutput().
bool AudioController::clientsNeedDevice() const
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    if (m_inputEnabled)
        for (const InputReceiver* r : m_receivers)
            if (r->wantsInput(*this))
                return true;
    for (const PlayableChannel* c : m_channels)
        if (c->hasAudioToPlay())
            return true;
    return false;
}

void AudioController::stopKeeper()
{
    {
        std::lock_guard<std::mutex> lock(m_restMutex);
        // Set before the event is written, so the keeper finds it when the event ends its poll.
        m_keeperQuit = true;
    }
    if (m_keeperEvent >= 0)
        (void)::eventfd_write(m_keeperEvent, 1);
    if (m_keeper.joinable())
        m_keeper.join();
}

// While the device runs: waits until the rest time since the last need has passed, then rests it.
// While it rests: waits for a wake or a readable wake descriptor, then starts it.
void AudioController::keeperMain()
{
    const auto restNs = uint64_t(m_restAfter * 1e9);
    std::vector<pollfd> fds;
    for (;;) {
        bool resting = false;
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> lock(m_restMutex);
            if (m_keeperQuit)
                return;
            resting = m_resting;
            // Entry 0 is the keeper's own event on every pass; wake descriptors, watched only
            // during a rest, follow it.
            fds.assign(1, pollfd{m_keeperEvent, POLLIN, 0});
            if (resting && m_wakeAsked) {
                // restDevice() can set m_wakeAsked without writing the event, so a pending request
                // must not wait in poll.
                timeoutMs = 0;
            } else if (resting) {
                for (int fd : m_wakeDescriptors)
                    fds.push_back(pollfd{fd, POLLIN, 0});
            } else {
                const uint64_t now = hostNowNs();
                const uint64_t due = m_lastNeededNs.load() + restNs;
                // Rounded up to whole milliseconds: 2,500,000 ns left gives 3. Rounding down would
                // make the last fraction of a millisecond a busy loop of zero timeouts.
                timeoutMs = due <= now ? 0 : int((due - now) / 1000000) + 1;
            }
        }
        const int n = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        // Reading resets the event's counter; left unread, it would make every later poll return
        // immediately.
        if (n > 0 && (fds[0].revents & POLLIN)) {
            eventfd_t ignored = 0;
            (void)::eventfd_read(m_keeperEvent, &ignored);
        }
        bool readable = false;
        // Wake descriptors are only looked at, never read, so the data stays for their owner.
        for (size_t i = 1; i < fds.size(); ++i)
            readable = readable || (fds[i].revents & POLLIN);
        // An event may have ended the poll early. That is harmless, because restDevice() checks
        // the time again itself.
        if (!resting) {
            restDevice();
            continue;
        }
        bool asked = false;
        {
            std::lock_guard<std::mutex> lock(m_restMutex);
            asked = m_wakeAsked;
        }
        if (asked || readable)
            wakeDevice();
    }
}

void AudioController::restDevice()
{
    std::lock_guard<std::mutex> guard(m_startMutex);
    // A client that needs the device while its periods are slow to come (a device that takes its
    // time to deliver the first) keeps it.
    if (clientsNeedDevice())
        m_lastNeededNs = hostNowNs();
    {
        std::lock_guard<std::mutex> lock(m_restMutex);
        if (m_keeperQuit || m_resting || !m_started)
            return;
        // io() or wake() may have moved the last need on since the keeper computed its timeout.
        if (hostNowNs() < m_lastNeededNs.load() + uint64_t(m_restAfter * 1e9))
            return;
        m_resting = true; // from here a wake asks the keeper to start the device again
        m_wakeAsked = false;
    }
    // Paused when the device can keep its streams open, else stopped.
    m_paused = m_backend->pause();
    // After a plain stop m_paused stays false, which makes wakeDevice() start the device anew
    // instead of resuming it.
    if (!m_paused)
        m_backend->stop();
    ++m_rests;
    m_rested = true;
    // A need that began while the device was stopping: started again at once.
    if (clientsNeedDevice()) {
        std::lock_guard<std::mutex> lock(m_restMutex);
        // No event is needed: this runs on the keeper's thread, whose next pass sees the flag and
        // polls with a zero timeout.
        m_wakeAsked = true;
    }
}

void AudioController::wakeDevice()
{
    {
        // This scope must close before the status report below, because backendName() locks
        // m_startMutex itself.
        std::lock_guard<std::mutex> guard(m_startMutex);
        {
            std::lock_guard<std::mutex> lock(m_restMutex);
            m_wakeAsked = false;
            if (m_keeperQuit || !m_resting)
                return;
        }
        m_rested = false;
        std::string why;
        // A paused device that cannot go on (its server went away meanwhile) starts anew.
        const bool resumed = m_paused && m_backend->resume();
        if (m_paused && !resumed)
            m_backend->stop();
        m_paused = false;
        if (!resumed && !startDevice(&why))
            std::fprintf(stderr, "Audio: the sound device did not start again (%s).\n", why.c_str());
        std::lock_guard<std::mutex> lock(m_restMutex);
        // Cleared only after the start attempt, so that running() can answer without waiting for
        // m_startMutex while a slow device opens.
        m_resting = false;
        m_wakeAsked = false;
        // Gives the device a full rest period before the keeper may rest it again.
        m_lastNeededNs = hostNowNs();
    }
    // A loss told before the rest ends once a start finds the device back.
    if (backendName() != "null")
        deviceStatus(true, {});
}

void AudioController::deviceStatus(bool up, const std::string& why)
{
    StatusCallback status;
    {
        std::lock_guard<std::mutex> guard(m_statusMutex);
        // Only changes are passed on: an "up" while no loss is recorded, or a second loss in a
        // row, ends here.
        if (m_deviceLost == !up)
            return;
        m_deviceLost = !up;
        // Copied so that it is called without the lock; a callback may then replace itself without
        // blocking on m_statusMutex.
        status = m_status;
    }
    if (status)
        status(up, why);
}

// Keeps a plain pointer: the receiver belongs to the caller and must be removed before it is
// destroyed. Adding one twice has no effect.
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
    // io() holds this lock while it calls receivers, so once this returns the receiver is no
    // longer in use. Calling it from a receiver's own callback would deadlock.
    std::lock_guard<std::mutex> guard(m_clientMutex);
    m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), receiver), m_receivers.end());
}

// Null and already listed channels are skipped. Adding does not end a rest; that takes a wake().
void AudioController::addChannels(const std::vector<PlayableChannel*>& channels)
{
    std::lock_guard<std::mutex> guard(m_clientMutex);
    for (PlayableChannel* c : channels)
        if (c && std::find(m_channels.begin(), m_channels.end(), c) == m_channels.end())
            m_channels.push_back(c);
}

void AudioController::removeChannels(const std::vector<PlayableChannel*>& channels)
{
    // As with receivers, waiting for this lock guarantees that no block still uses the removed
    // channels.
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
    // The negated test also turns NaN into silence.
    if (!(volume >= 0))
        volume = 0;
    m_masterVolume = std::min(volume, 1.0f);
}

void AudioController::setInputGain(float gain)
{
    if (!(gain >= 0))
        gain = 0;
    // A gain of 4 is about +12 dB; louder results are clipped per sample in deliverInput().
    m_inputGain = std::min(gain, 4.0f);
}

void AudioController::setDeviceStatusCallback(StatusCallback callback)
{
    {
        std::lock_guard<std::mutex> guard(m_statusMutex);
        m_status = std::move(callback);
    }
    std::lock_guard<std::mutex> guard(m_startMutex);
    // The backend gets a forwarder, not the client's callback, so its reports pass the repeat
    // filter in deviceStatus().
    if (m_backend)
        m_backend->setStatusCallback([this](bool up, const std::string& why) { deviceStatus(up, why); });
}

std::string AudioController::backendName() const
{
    std::lock_guard<std::mutex> guard(m_startMutex);
    return m_backend ? m_backend->name() : std::string();
}

void AudioController::io(const int16_t* in, uint32_t inChannels, int16_t* out, uint32_t outChannels,
                         uint32_t frames)
{
    // Without an output buffer the whole period is dropped, input included.
    if (!out || outChannels == 0)
        return;
    uint32_t done = 0;
    while (done < frames) {
        // The scratch buffers hold kMaxFramesPerPeriod frames, so a longer period is handled in
        // several blocks, each with its own time stamp.
        const uint32_t n = std::min(frames - done, kMaxFramesPerPeriod);
        TimeStamp ts{m_sampleTime, hostNowNs()};
        {
            // Held for the whole block, so the client lists cannot change between input, mixing
            // and the need check.
            std::lock_guard<std::mutex> guard(m_clientMutex);
            if (in && inChannels > 0)
                deliverInput(in + size_t(done) * inChannels, inChannels, n, ts);
            bool needed = mixOutput(out + size_t(done) * outChannels, outChannels, n, ts);
            if (m_restAfter > 0) {
                // Receivers are asked only if no channel has shown a need, and only until the
                // first one says yes.
                for (size_t i = 0; i < m_receivers.size() && !needed && m_inputEnabled; ++i)
                    needed = m_receivers[i]->wantsInput(*this);
                if (needed)
                    m_lastNeededNs.store(ts.hostTimeNs, std::memory_order_relaxed);
            }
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
        // Each square is at most 2^30, so 64 bits leave ample room for a block's sum.
        int64_t sum = 0;
        int top = 0;
        if (gain == 1.0f) {
            std::copy_n(in, n, dst);
        } else {
            for (size_t i = 0; i < n; ++i)
                dst[i] = clip16(float(in[i]) * gain);
        }
        for (size_t i = 0; i < n; ++i) {
            // Widened to int first, so that -32768 can be negated to 32768.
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
                // Mono takes the average of the device's first two channels. Otherwise channels
                // map one to one, and a device with too few repeats its last: mono input fills
                // both sides of a stereo format.
                if (ch == 1 && inChannels >= 2)
                    v = (float(frame[0]) + float(frame[1])) * 0.5f;
                else
                    v = float(frame[std::min(c, inChannels - 1)]);
                const int16_t s = clip16(v * gain);
                // Without interleaving each channel is a contiguous run: with 441 frames, channel
                // 1 starts at index 441.
                const size_t index = m_format.interleaved ? size_t(f) * ch + c : size_t(c) * frames + f;
                dst[index] = s;
                // Measured after gain and clipping, so the meters show what the receivers get.
                const float a = std::fabs(float(s)) / 32768.f;
                sumSquares += double(a) * a;
                peak = std::max(peak, a);
            }
        }
    }
    const double count = double(frames) * ch;
    // Root mean square over all channels together: a constant 16384 gives 0.5, about -6 dB.
    m_avgPowerDb = count > 0 ? toDb(float(std::sqrt(sumSquares / count))) : kMinusInf;
    // Peak hold: the highest level, falling 20 dB per second.
    const float decay = std::pow(10.f, -20.f * float(frames) / float(m_format.sampleRate) / 20.f);
    m_peakHold = std::max(peak, m_peakHold * decay);
    m_peakHoldDb = toDb(m_peakHold);

    // Placed after the metering, so levels stay current even with no receivers.
    if (m_receivers.empty())
        return;
    // Points into m_inScratch, which the next block overwrites; a receiver must copy what it wants
    // to keep. For 441 stereo frames the sizes are 1764 bytes interleaved, or 882 in each of two
    // buffers.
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

// Returns whether any channel has audio to play, heard or not; io() takes that as a need for the
// device.
bool AudioController::mixOutput(int16_t* out, uint32_t outChannels, uint32_t frames, const TimeStamp& ts)
{
    const uint32_t ch = m_format.channels;
    const uint32_t bufferBytes = frames * m_format.bytesPerFrame();
    bool mixed = false;
    bool audio = false;
    constexpr size_t kAhead = 4; // channels whose first bytes are fetched ahead (many quiet lines)
    for (size_t i = 0; i < m_channels.size(); ++i) {
        PlayableChannel* channel = m_channels[i];
        if (i + kAhead < m_channels.size()) {
            const char* next = reinterpret_cast<const char*>(m_channels[i + kAhead]);
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
        }
        // Called for every channel in every block, even silent or muted ones, and before the
        // channel is asked whether it has audio.
        channel->beforeMix(ts);
        if (!channel->hasAudioToPlay())
            continue;
        audio = true;
        if (!channel->channelIsPlaying() || channel->channelIsMuted())
            continue;
        if (!mixed) {
            // The mix is stereo whatever the controller's format, and is cleared only when the
            // first audible channel turns up.
            std::fill_n(m_mix.begin(), size_t(frames) * 2, 0);
            std::fill_n(m_mixBypass.begin(), size_t(frames) * 2, 0);
            mixed = true;
        }
        // The scratch is shared by all channels; without clearing, one that writes too little
        // could let the previous channel's samples through.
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
        // The shortest buffer decides: 1000 bytes of interleaved stereo count as 250 frames.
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
        // Pan works as a balance: 0.5 halves the left side and leaves the right at full volume,
        // and the centre keeps both at full volume.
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
            // Summed in 32 bits and clipped only at the end: 30000 + 30000 - 30000 gives 30000,
            // where clipping at each step would leave 2767.
            mix[2 * f] += int32_t(std::lrintf(l * gl));
            mix[2 * f + 1] += int32_t(std::lrintf(r * gr));
        }
    }
    if (!mixed) { // nothing plays: silence, without mixing it
        std::fill_n(out, size_t(frames) * outChannels, int16_t(0));
        // Can be true although the output is silent, when the channels with audio are muted or not
        // playing.
        return audio;
    }
    const float master = m_masterVolume.load();
    for (uint32_t f = 0; f < frames; ++f) {
        // The master volume scales only the ordinary mix; bypassing channels are added at their
        // own volume.
        const float l = float(m_mix[2 * f]) * master + float(m_mixBypass[2 * f]);
        const float r = float(m_mix[2 * f + 1]) * master + float(m_mixBypass[2 * f + 1]);
        int16_t* frame = out + size_t(f) * outChannels;
        if (outChannels == 1) {
            frame[0] = clip16((l + r) * 0.5f);
        } else {
            frame[0] = clip16(l);
            frame[1] = clip16(r);
            // Device channels beyond the first two must be written as well, or they would play
            // whatever the buffer held.
            for (uint32_t c = 2; c < outChannels; ++c)
                frame[c] = 0;
        }
    }
    return true;
}

} // namespace hfx::audio
