/*
 * Renders utterances to PCM on one detached thread and plays them in order on the main thread.
 * speak() queues an item and submits a job to the engine; the result comes back through MainQueue
 * to onRendered(), and tryStart() plays the front item once it is rendered and nothing else plays.
 * onPlayed() removes that item, reports the finish and starts the next one. The queue has no lock
 * because it belongs to the main thread; between the threads only render jobs pass. A delegate may
 * stop or destroy the synthesizer from inside a callback, so state is checked again after such
 * calls.
 */
#include <platform/speechsynthesizer.h>

#include <platform/mainqueue.h>
#include <platform/timer.h>

#include <QLocale>

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace hfx {

namespace {

// Text longer than this is cut: an utterance is a sentence or two, never a book.
constexpr qsizetype kMaxTextLength = 4000;

// Shared by the submitter and the render thread. The utterance is set before submit(), and ok, pcm
// and words may be read only after done has been called; cancelled alone changes while the job is
// in flight, hence the atomic.
struct RenderJob {
    SpeechUtterance utterance;
    std::atomic<bool> cancelled{false};
    bool ok = false;
    SpeechPcm pcm;
    std::vector<SpeechWord> words;
    std::function<void(const std::shared_ptr<RenderJob>&)> done; // runs on the render thread
};

// espeak words per minute for a rate: kMinimumRate..kDefaultRate..kMaximumRate spans
// espeak's slowest, normal and fastest speeds.
int wordsPerMinute(float rate)
{
    // NaN and infinity both become the normal speed, so an infinite rate does not mean the fastest
    // one.
    const double r = std::isfinite(rate) ? std::clamp(double(rate), 0.0, 1.0) : 0.5;
    // Two straight lines that meet at 0.5, since the normal speed is not midway between the
    // limits. With espeak's 80, 175 and 450, a rate of 0.25 gives 127.5, rounded to 128, and 0.75
    // gives 312.5, rounded to 313.
    const double wpm = r <= 0.5 ? espeakRATE_MINIMUM + (espeakRATE_NORMAL - espeakRATE_MINIMUM) * (r / 0.5)
                                : espeakRATE_NORMAL + (espeakRATE_MAXIMUM - espeakRATE_NORMAL) * ((r - 0.5) / 0.5);
    return int(std::lround(wpm));
}

// The job being rendered on the render thread, for espeak's callback.
struct Current {
    RenderJob* job = nullptr;
    std::vector<int> utf16At; // code point index -> UTF-16 index, one past the end included
};
// The callback is static and gets no job from espeak_Synth, so it finds it here. That works
// because synchronous mode calls back on the thread that is inside espeak_Synth.
thread_local Current t_current;

// espeak is one global engine: every call to it happens on this one thread.
class Engine {
public:
    static Engine& instance()
    {
        // Never deleted, because the detached thread goes on using the mutex, the queue and the
        // condition variable.
        static Engine* engine = new Engine; // lives until the process ends
        return *engine;
    }

    // May be called from any thread; jobs are rendered strictly in the order they were submitted.
    void submit(std::shared_ptr<RenderJob> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    Engine()
    {
        m_thread = std::thread([this] { run(); });
        m_thread.detach();
    }

    void run()
    {
        // Done on the render thread, so that the engine is set up where it is used. DONT_EXIT
        // makes missing voice data come back as an error instead of ending the process;
        // m_sampleRate is then not positive and each job fails in render().
        m_sampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (m_sampleRate > 0)
            espeak_SetSynthCallback(&Engine::callback);
        for (;;) {
            std::shared_ptr<RenderJob> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // A job cancelled while it waited costs no synthesis and keeps ok false.
            if (!job->cancelled)
                render(*job);
            // Called for failed and cancelled jobs too: the static render() blocks until it runs,
            // and a queued item could never be played or passed without it.
            if (job->done)
                job->done(job);
        }
    }


    void render(RenderJob& job)
    {
        if (m_sampleRate <= 0)
            return;
        const QString text = job.utterance.text.left(kMaxTextLength);
        job.pcm.sampleRate = m_sampleRate;
        // Empty text succeeds without sound, so it counts as rendered and not as a failure.
        if (text.isEmpty()) {
            job.ok = true;
            return;
        }
        const bool german = job.utterance.voice.startsWith(QLatin1String("de"), Qt::CaseInsensitive);
        // English fails only when both names are refused; German has no second choice. Returning
        // here leaves ok false.
        if (german ? espeak_SetVoiceByName("de") != EE_OK
                   : (espeak_SetVoiceByName("en-us") != EE_OK && espeak_SetVoiceByName("en") != EE_OK))
            return;
        espeak_SetParameter(espeakRATE, wordsPerMinute(job.utterance.rate), 0);

        t_current.job = &job;
        t_current.utf16At.clear();
        // espeak counts code points while the delegate gets UTF-16 units. For "a", an emoji and
        // "b" the table is 0, 1, 3, 4: the emoji is one code point but two units. An unpaired
        // surrogate, such as the cut at the length limit may leave, takes one entry.
        for (int i = 0; i < text.size(); ++i) {
            t_current.utf16At.push_back(i);
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
        }
        t_current.utf16At.push_back(int(text.size()));
        const QByteArray utf8 = text.toUtf8();
        // The size includes the terminating zero. In synchronous mode the call returns only after
        // the callback has received the sound, so pcm and words are complete below.
        const espeak_ERROR err = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                              espeakCHARS_UTF8, nullptr, nullptr);
        t_current.job = nullptr;
        // Cancelling is tested as well as the error, so that a partly rendered sound is never
        // marked ok.
        if (err != EE_OK || job.cancelled)
            return;

        // A volume that is not finite counts as full. Scaling only ever reduces a sample, for
        // example 10000 at 0.8 to 8000, so it stays within 16 bits.
        const float volume = std::isfinite(job.utterance.volume) ? std::clamp(job.utterance.volume, 0.0f, 1.0f) : 1.0f;
        if (volume < 1.0f) {
            for (std::int16_t& s : job.pcm.samples)
                s = std::int16_t(std::lround(s * volume));
        }
        job.ok = true;
    }

    static int callback(short* wav, int count, espeak_EVENT* events)
    {
        Current& cur = t_current;
        if (!cur.job)
            return 1;
        if (wav && count > 0)
            cur.job->pcm.samples.insert(cur.job->pcm.samples.end(), wav, wav + count);
        const int points = int(cur.utf16At.size()) - 1;
        for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
            if (e->type != espeakEVENT_WORD)
                continue;
            // text_position counts from 1. In "Hallo Welt" the second word has position 7 and
            // length 4, so first is 6 and last is 10. Clamping keeps both inside the table, whose
            // final entry is the end of the text.
            const int first = std::clamp(e->text_position - 1, 0, points);
            const int last = std::clamp(e->text_position - 1 + std::max(0, e->length), first, points);
            const int location = cur.utf16At[size_t(first)];
            cur.job->words.push_back({location, cur.utf16At[size_t(last)] - location, std::max(0, e->audio_position) / 1000.0});
        }
        // Returning 1 makes espeak abandon the synthesis, so a cancelled job ends at the next
        // block of sound.
        return cur.job->cancelled ? 1 : 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<RenderJob>> m_jobs;
    std::thread m_thread;
    int m_sampleRate = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------

struct NullSpeechOutput::CPrivate {
    std::shared_ptr<Timer> timer;
};

NullSpeechOutput::NullSpeechOutput() : d(std::make_unique<CPrivate>()) {}

NullSpeechOutput::~NullSpeechOutput()
{
    stop();
}

void NullSpeechOutput::play(std::shared_ptr<const SpeechPcm> pcm, std::function<void()> finished)
{
    stop();
    const double seconds = pcm ? pcm->duration() : 0.0;
    // A null or empty pcm gives a timer of zero seconds: finished still comes from the timer and
    // not from inside play().
    d->timer = Timer::schedule(seconds, false, std::move(finished));
}

void NullSpeechOutput::stop()
{
    if (d->timer) {
        d->timer->invalidate();
        d->timer.reset();
    }
}

// ---------------------------------------------------------------------------------------------

struct SpeechSynthesizer::CPrivate : std::enable_shared_from_this<SpeechSynthesizer::CPrivate> {
    struct Item {
        UtteranceId id = 0;
        std::shared_ptr<RenderJob> job;
        bool rendered = false;
        std::shared_ptr<const SpeechPcm> pcm;
        std::vector<SpeechWord> words;
    };

    // Null once the synthesizer is destroyed, while a running callback may still keep this state
    // alive; test it before each use.
    SpeechSynthesizer* owner = nullptr;
    SpeechSynthesizerDelegate* delegate = nullptr;
    std::shared_ptr<SpeechOutput> output;
    std::deque<Item> queue;
    UtteranceId nextId = 1;
    // True from just before speechDidStart until the finish or a stop; it always refers to
    // queue.front().
    bool playing = false;
    size_t wordsSpoken = 0;
    std::vector<std::shared_ptr<Timer>> wordTimers;

    // Runs on the main thread. When the item was dropped by stopSpeaking() meanwhile, no id
    // matches and the result is discarded.
    void onRendered(UtteranceId id, const std::shared_ptr<RenderJob>& job)
    {
        for (Item& item : queue) {
            if (item.id != id)
                continue;
            auto pcm = std::make_shared<SpeechPcm>();
            // A failed job leaves an empty pcm of zero duration, so the utterance still starts and
            // finishes and does not hold up those behind it.
            if (job->ok) {
                *pcm = std::move(job->pcm);
                item.words = std::move(job->words);
            }
            item.pcm = std::move(pcm);
            item.rendered = true;
            item.job.reset();
            break;
        }
        tryStart();
    }

    void tryStart()
    {
        if (playing || queue.empty() || !queue.front().rendered || !owner)
            return;
        // Keeps this state alive if the delegate destroys the synthesizer in the callback below.
        auto self = shared_from_this();
        Item& item = queue.front();
        const UtteranceId id = item.id;
        // Set before the delegate is called, so that a nested tryStart() cannot start the same
        // item twice.
        playing = true;
        wordsSpoken = 0;
        if (delegate)
            delegate->speechDidStart(*owner, id);
        if (!owner || queue.empty() || queue.front().id != id)
            return; // stopped or gone from inside the callback
        std::weak_ptr<CPrivate> weak = self;
        for (size_t i = 0; i < queue.front().words.size(); ++i) {
            wordTimers.push_back(Timer::schedule(queue.front().words[i].time, false, [weak, id, i] {
                if (auto p = weak.lock())
                    p->speakWordsThrough(id, i + 1);
            }));
        }
        output->play(queue.front().pcm, [weak, id] {
            if (auto p = weak.lock())
                p->onPlayed(id);
        });
    }

    // Reports the words before index end that have not been reported yet.
    void speakWordsThrough(UtteranceId id, size_t end)
    {
        // Each condition is tested again per word because the delegate may stop speech in between.
        // A late timer also reports the words it overtook, and an earlier one that fires
        // afterwards finds nothing left to do.
        while (playing && owner && !queue.empty() && queue.front().id == id && wordsSpoken < end
               && wordsSpoken < queue.front().words.size()) {
            // Copied and counted before the call: the delegate may clear the queue, and a nested
            // call must not report the word again.
            const SpeechWord w = queue.front().words[wordsSpoken++];
            if (delegate)
                delegate->speechWillSpeakRange(*owner, id, w.location, w.length);
        }
    }

    void stopWordTimers()
    {
        for (auto& t : wordTimers)
            t->invalidate();
        wordTimers.clear();
    }

    void onPlayed(UtteranceId id)
    {
        if (!playing || queue.empty() || queue.front().id != id)
            return;
        auto self = shared_from_this();
        // Words whose timers have not fired yet are reported now, so none comes after the finish.
        speakWordsThrough(id, SIZE_MAX);
        if (!playing || queue.empty() || queue.front().id != id)
            return;
        stopWordTimers();
        // Removed before speechDidFinish, so isSpeaking() is already false there when this was the
        // last utterance.
        queue.pop_front();
        playing = false;
        if (delegate && owner)
            delegate->speechDidFinish(*owner, id);
        tryStart();
    }
};

SpeechSynthesizer::SpeechSynthesizer(std::shared_ptr<SpeechOutput> output) : d(std::make_shared<CPrivate>())
{
    d->owner = this;
    d->output = output ? std::move(output) : std::make_shared<NullSpeechOutput>();
}

SpeechSynthesizer::~SpeechSynthesizer()
{
    // The render thread may still hold these jobs; the flag makes it give them up early. No cancel
    // callbacks follow, since owner and delegate are cleared below.
    for (auto& item : d->queue)
        if (item.job)
            item.job->cancelled = true;
    if (d->playing)
        d->output->stop();
    d->stopWordTimers();
    d->queue.clear();
    d->owner = nullptr;
    d->delegate = nullptr;
}

SpeechSynthesizerDelegate* SpeechSynthesizer::delegate() const
{
    return d->delegate;
}

void SpeechSynthesizer::setDelegate(SpeechSynthesizerDelegate* delegate)
{
    d->delegate = delegate;
}

UtteranceId SpeechSynthesizer::speak(const SpeechUtterance& utterance)
{
    CPrivate::Item item;
    item.id = d->nextId++;
    item.job = std::make_shared<RenderJob>();
    item.job->utterance = utterance;
    std::weak_ptr<CPrivate> weak = d;
    const UtteranceId id = item.id;
    // Runs on the render thread, so it only posts. The weak pointer is locked on the main thread,
    // which lets the synthesizer go away while the job is rendering.
    item.job->done = [weak, id](const std::shared_ptr<RenderJob>& job) {
        MainQueue::post([weak, id, job] {
            if (auto p = weak.lock())
                p->onRendered(id, job);
        });
    };
    auto job = item.job;
    d->queue.push_back(std::move(item));
    Engine::instance().submit(std::move(job));
    return id;
}

bool SpeechSynthesizer::stopSpeaking()
{
    if (d->queue.empty())
        return false;
    std::vector<UtteranceId> ids;
    for (auto& item : d->queue) {
        ids.push_back(item.id);
        if (item.job)
            item.job->cancelled = true;
    }
    if (d->playing)
        d->output->stop();
    d->stopWordTimers();
    d->queue.clear();
    d->playing = false;
    std::weak_ptr<CPrivate> weak = d;
    MainQueue::post([weak, ids] {
        for (UtteranceId id : ids) {
            // Locked anew for each id, because the delegate may destroy the synthesizer during a
            // cancel callback.
            auto p = weak.lock();
            if (!p || !p->owner)
                return;
            if (p->delegate)
                p->delegate->speechDidCancel(*p->owner, id);
        }
    });
    return true;
}

bool SpeechSynthesizer::isSpeaking() const
{
    return !d->queue.empty();
}

bool SpeechSynthesizer::waitForRendering(double timeoutSeconds)
{
    // Measured on the steady clock, so an installed test clock does not stretch or shorten the
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    auto ready = [this] {
        for (const auto& item : d->queue)
            if (!item.rendered)
                return false;
        return d->queue.empty() || d->playing;
    };
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (MainQueue::drain() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QString SpeechSynthesizer::currentLanguageCode()
{
    // "de_AT" becomes "de-AT"; a name without an underscore, such as "C", is returned unchanged.
    return QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

std::optional<SpeechPcm> SpeechSynthesizer::render(const SpeechUtterance& utterance, std::vector<SpeechWord>* words)
{
    auto job = std::make_shared<RenderJob>();
    job->utterance = utterance;
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    job->done = [promise](const std::shared_ptr<RenderJob>&) { promise->set_value(); };
    Engine::instance().submit(job);
    // Waits behind jobs submitted earlier, but needs no event loop, as done fires on the render
    // thread. Calling this from that thread would block forever.
    done.wait();
    if (!job->ok)
        return std::nullopt;
    if (words)
        *words = std::move(job->words);
    return std::move(job->pcm);
}

} // namespace hfx
