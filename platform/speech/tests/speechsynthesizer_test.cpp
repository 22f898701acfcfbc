// Speech: espeak-ng renders German and English to PCM; the synthesizer plays queued utterances
// through its output, reports words and the finish on the main thread, and cancels.
#include <platform/clock.h>
#include <platform/speechsynthesizer.h>

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QThread>

#include <cmath>

using hfx::SpeechSynthesizer;
using hfx::SpeechUtterance;
using hfx::UtteranceId;

namespace {

// Runs the Qt event loop in slices until pred holds, so that reports queued for the main thread
// get delivered. pred is tested before the deadline, so a condition that becomes true in the last
// slice still counts; false means the time ran out.
template <typename Pred>
bool spinUntil(Pred pred, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// Root mean square of the samples: 3 and -4 give sqrt(25 / 2), about 3.5. Without samples the
// result is 0 and the division is not reached.
double rms(const hfx::SpeechPcm& pcm)
{
    double sum = 0;
    for (auto s : pcm.samples)
        sum += double(s) * s;
    return pcm.samples.empty() ? 0 : std::sqrt(sum / pcm.samples.size());
}

// Largest distance from zero on either side: samples 3 and -4 give 4. Volume scales this value
// directly, which is why the volume checks compare peaks.
int peak(const hfx::SpeechPcm& pcm)
{
    int p = 0;
    for (auto s : pcm.samples)
        p = std::max(p, std::abs(int(s)));
    return p;
}

SpeechUtterance utterance(const char* text, const char* voice, float rate = SpeechSynthesizer::kDefaultRate,
                          float volume = 1.0f)
{
    SpeechUtterance u;
    u.text = QString::fromUtf8(text);
    u.voice = QString::fromLatin1(voice);
    u.rate = rate;
    u.volume = volume;
    return u;
}

// Renders each text directly, without a synthesizer object or an output, and checks the sound and
// the word marks against each other: one mark per expected word, in time order and within the
// sound.
TEST(SpeechRender, GermanAndEnglishGiveSoundAndWords)
{
    struct Case {
        const char* voice;
        const char* text;
        std::vector<const char*> words;
    };
    const std::vector<Case> cases = {
        {"de-DE", "Hallo, willkommen bei Harpfox. Grüße!", {"Hallo", "willkommen", "bei", "Harpfox", "Grüße"}},
        {"en-US", "Hello, welcome to Harpfox.", {"Hello", "welcome", "to", "Harpfox"}},
        {"fr-FR", "Hello again", {"Hello", "again"}}, // any other language speaks English
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice);
        std::vector<hfx::SpeechWord> words;
        const SpeechUtterance u = utterance(c.text, c.voice);
        const auto pcm = SpeechSynthesizer::render(u, &words);
        ASSERT_TRUE(pcm.has_value());
        EXPECT_GT(pcm->sampleRate, 8000);
        EXPECT_GT(pcm->duration(), 0.3);
        EXPECT_GT(rms(*pcm), 300.0) << "speech, not silence";
        // Must stop the test on a mismatch, because the loop below indexes c.words with the
        // positions of words.
        ASSERT_EQ(words.size(), c.words.size());
        // Starts below zero so that a first word at time 0 passes. Equal times are accepted; only
        // going back in time fails.
        double last = -1;
        for (size_t i = 0; i < words.size(); ++i) {
            // Ranges count QString units, not UTF-8 bytes, and leave out punctuation. "Grüße" has
            // to be location 31, length 5, although it takes 7 bytes in UTF-8; byte offsets would
            // cut out the wrong text here.
            EXPECT_EQ(u.text.mid(words[i].location, words[i].length), QString::fromUtf8(c.words[i]));
            EXPECT_GE(words[i].time, last);
            EXPECT_LE(words[i].time, pcm->duration());
            last = words[i].time;
        }
    }
    // The two voices differ.
    const auto de = SpeechSynthesizer::render(utterance("Harpfox", "de"));
    const auto en = SpeechSynthesizer::render(utterance("Harpfox", "en"));
    ASSERT_TRUE(de && en);
    EXPECT_NE(de->samples, en->samples);
}

TEST(SpeechRender, PeerTextOfAnyKindIsSpokenSafely)
{
    // Display names come from peers: markup, control characters, emoji and very long text are
    // spoken as text, and every word range stays inside the text.
    const std::vector<QString> texts = {
        QStringLiteral("<speak><audio src=\"file:///etc/passwd\"/>Anna</speak>"),
        QString::fromUtf8("Zo\u00eb \U0001F600 \u05e9\u05dc\u05d5\u05dd e\u0301"),
        QString(QChar(0)) + QStringLiteral("after nul\x01\x1b[31m"),
        QString(20000, QLatin1Char('a')) + QStringLiteral(" end"),
    };
    for (const QString& text : texts) {
        // Filled in directly because the utterance() helper takes a C string, which would end at
        // the NUL character that opens one of the texts. The voice stays at its default.
        SpeechUtterance u;
        u.text = text;
        std::vector<hfx::SpeechWord> words;
        const auto pcm = SpeechSynthesizer::render(u, &words);
        ASSERT_TRUE(pcm.has_value()) << text.left(40).toStdString();
        // Bounds the sound made from the text of 20004 characters to less than ten minutes.
        EXPECT_LT(pcm->duration(), 600.0);
        for (const auto& w : words) {
            EXPECT_GE(w.location, 0);
            EXPECT_GE(w.length, 0);
            // The sum may equal the size: a word that ends with the last character has its end
            // just past it.
            EXPECT_LE(w.location + w.length, text.size());
        }
    }
}

// Compares renderings of one text with each other instead of with fixed numbers, so the test does
// not depend on how long or loud the voice is in absolute terms.
TEST(SpeechRender, RateAndVolumeShapeTheSound)
{
    const char* text = "one two three four five";
    const auto slow = SpeechSynthesizer::render(utterance(text, "en", 0.3f * SpeechSynthesizer::kDefaultRate));
    const auto normal = SpeechSynthesizer::render(utterance(text, "en"));
    const auto fast = SpeechSynthesizer::render(utterance(text, "en", SpeechSynthesizer::kMaximumRate));
    ASSERT_TRUE(slow && normal && fast);
    EXPECT_GT(slow->duration(), normal->duration());
    EXPECT_GT(normal->duration(), fast->duration());

    const auto half = SpeechSynthesizer::render(utterance(text, "en", SpeechSynthesizer::kDefaultRate, 0.5f));
    const auto mute = SpeechSynthesizer::render(utterance(text, "en", SpeechSynthesizer::kDefaultRate, 0.0f));
    ASSERT_TRUE(half && mute);
    // espeak varies a little from one rendering to the next: compare with some room.
    EXPECT_NEAR(half->duration(), normal->duration(), normal->duration() * 0.02);
    // Half volume has to halve the peak, give or take 5 % of the full one: with a normal peak of
    // 10000, anything from 9500 / 2 - 250 = 4500 to 5500 passes.
    EXPECT_NEAR(peak(*half), peak(*normal) / 2.0, peak(*normal) * 0.05);
    // Volume 0 keeps the length of the speech and only zeroes the samples, so a muted utterance
    // still takes its time to play.
    EXPECT_GT(mute->duration(), 0.5);
    EXPECT_EQ(peak(*mute), 0);

    // Out-of-range numbers are held to their range.
    const auto wild = SpeechSynthesizer::render(utterance(text, "en", NAN, 7.0f));
    ASSERT_TRUE(wild);
    EXPECT_NEAR(wild->duration(), normal->duration(), normal->duration() * 0.02);
    EXPECT_NEAR(peak(*wild), peak(*normal), peak(*normal) * 0.05);

    // Empty text is not an error: the result holds a value, but no samples.
    const auto empty = SpeechSynthesizer::render(utterance("", "en"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->samples.empty());
}

TEST(SpeechLanguage, CurrentCodeFollowsTheLocale)
{
    // The default locale belongs to the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const QLocale saved;
    for (const char* name : {"de_AT", "en_GB", "fr_FR"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(SpeechSynthesizer::currentLanguageCode(), QString::fromLatin1(name).replace('_', '-'));
    }
    QLocale::setDefault(saved);
}

// Writes each delegate call as "<event> <id>" into one log, so that a test can check the order
// across utterances as well as the counts. The word ranges go into a separate list in the order
// they arrive.
struct Events : hfx::SpeechSynthesizerDelegate {
    std::vector<std::string> log;
    std::vector<std::pair<int, int>> ranges;
    void speechDidStart(SpeechSynthesizer&, UtteranceId id) override { log.push_back("start " + std::to_string(id)); }
    void speechWillSpeakRange(SpeechSynthesizer&, UtteranceId id, int location, int length) override
    {
        log.push_back("word " + std::to_string(id));
        ranges.emplace_back(location, length);
    }
    void speechDidFinish(SpeechSynthesizer&, UtteranceId id) override { log.push_back("finish " + std::to_string(id)); }
    void speechDidCancel(SpeechSynthesizer&, UtteranceId id) override { log.push_back("cancel " + std::to_string(id)); }
    // Matches whole entries, so "start 1" does not count "start 10".
    size_t count(const std::string& what) const { return size_t(std::count(log.begin(), log.end(), what)); }
};

// Records what it is asked to play and plays it through the null output.
struct CapturingOutput : hfx::SpeechOutput {
    hfx::NullSpeechOutput inner;
    std::vector<std::shared_ptr<const hfx::SpeechPcm>> played;
    int stops = 0;
    void play(std::shared_ptr<const hfx::SpeechPcm> pcm, std::function<void()> finished) override
    {
        // Keep the shared pointer before the next line moves it away. The finished callback is
        // handed on untouched, so the inner output alone decides when an utterance ends.
        played.push_back(pcm);
        inner.play(std::move(pcm), std::move(finished));
    }
    void stop() override
    {
        ++stops;
        inner.stop();
    }
};

TEST(SpeechSynthesizer, QueuedUtterancesPlayInTurnOnTheTestClock)
{
    // Declared before the synthesizer and so destroyed after it. Playback time passes only through
    // advance(), which makes the moments below exact.
    hfx::TestClock clock;
    auto output = std::make_shared<CapturingOutput>();
    SpeechSynthesizer synth(output);
    Events events;
    synth.setDelegate(&events);

    const UtteranceId first = synth.speak(utterance("Hallo Welt", "de-DE"));
    const UtteranceId second = synth.speak(utterance("Hello world", "en-US"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(synth.isSpeaking());
    EXPECT_TRUE(events.log.empty()) << "nothing is reported from inside speak()";

    // Rendering takes real time that the test clock does not cover. Once this returns, the first
    // utterance has started and its sound has reached the output.
    ASSERT_TRUE(synth.waitForRendering());
    EXPECT_EQ(events.count("start 1"), 1u);
    ASSERT_EQ(output->played.size(), 1u);
    const double d1 = output->played[0]->duration();
    EXPECT_GT(rms(*output->played[0]), 300.0);

    clock.advance(d1 * 0.5);
    EXPECT_EQ(events.count("finish 1"), 0u) << "the finish waits for the sound to be played";
    // Completes the length of the first sound and adds a millisecond, so that rounding in the two
    // halves cannot leave the clock just short of the end.
    clock.advance(d1 * 0.5 + 0.001);
    EXPECT_EQ(events.count("word 1"), 2u);
    EXPECT_EQ(events.count("finish 1"), 1u);
    // "Hallo Welt": "Hallo" is location 0, length 5; after the space "Welt" is location 6, length
    // 4.
    EXPECT_EQ(events.ranges[0], std::make_pair(0, 5));
    EXPECT_EQ(events.ranges[1], std::make_pair(6, 4));

    // The second starts after the first and ends after its own length.
    ASSERT_TRUE(synth.waitForRendering());
    EXPECT_EQ(events.count("start 2"), 1u);
    ASSERT_EQ(output->played.size(), 2u);
    clock.advance(output->played[1]->duration() + 0.001);
    EXPECT_EQ(events.count("finish 2"), 1u);
    EXPECT_FALSE(synth.isSpeaking());
    // The whole log pins the order: nothing of the second utterance may appear before the first
    // has finished.
    EXPECT_EQ(events.log, (std::vector<std::string>{"start 1", "word 1", "word 1", "finish 1", "start 2", "word 2",
                                                    "word 2", "finish 2"}));
}

TEST(SpeechSynthesizer, StopCancelsThePlayingAndTheQueued)
{
    hfx::TestClock clock;
    auto output = std::make_shared<CapturingOutput>();
    SpeechSynthesizer synth(output);
    Events events;
    synth.setDelegate(&events);
    // With nothing to stop, the call says so by returning false. The stop count checked below
    // includes this call, so it must leave the output alone.
    EXPECT_FALSE(synth.stopSpeaking());

    synth.speak(utterance("Eins zwei drei vier", "de"));
    synth.speak(utterance("five six seven", "en"));
    ASSERT_TRUE(spinUntil([&] { return events.count("start 1") == 1; }));
    EXPECT_TRUE(synth.stopSpeaking());
    EXPECT_FALSE(synth.isSpeaking());
    EXPECT_EQ(output->stops, 1);
    EXPECT_EQ(events.count("cancel 1"), 0u) << "reported later, from the event loop";
    // Goes far past the end of the stopped sound: a finish that was still pending would show up
    // now.
    clock.advance(60);
    // The result is ignored on purpose, since the checks that follow report a missing cancel in
    // more detail.
    spinUntil([&] { return events.count("cancel 2") == 1; }, 2000);
    EXPECT_EQ(events.count("cancel 1"), 1u);
    EXPECT_EQ(events.count("cancel 2"), 1u);
    // A cancelled utterance gets no finish, and the queued one is cancelled without ever having
    // started.
    EXPECT_EQ(events.count("finish 1") + events.count("finish 2") + events.count("start 2"), 0u);
    EXPECT_EQ(output->played.size(), 1u);

    // Speaking goes on normally afterwards.
    const UtteranceId next = synth.speak(utterance("again", "en"));
    ASSERT_TRUE(spinUntil([&] { return events.count("start " + std::to_string(next)) == 1; }));
    clock.advance(output->played.back()->duration() + 0.001);
    EXPECT_EQ(events.count("finish " + std::to_string(next)), 1u);
}

TEST(SpeechSynthesizer, NullOutputFinishesInRealTime)
{
    // Without a test clock the null output waits as long as the sound lasts, then reports.
    SpeechSynthesizer synth;
    Events events;
    synth.setDelegate(&events);
    // The shortest text at the highest rate, because this test really waits for the sound to pass.
    synth.speak(utterance("Hi", "en", SpeechSynthesizer::kMaximumRate));
    ASSERT_TRUE(spinUntil([&] { return events.count("finish 1") == 1; }));
    EXPECT_EQ(events.log.front(), "start 1");

    // A synthesizer that goes away with work pending reports nothing afterwards.
    Events late;
    {
        // Lives only in this block, while its delegate outlives it. The destructor therefore runs
        // with the utterance still pending, and a late report would land in a valid log.
        SpeechSynthesizer gone;
        gone.setDelegate(&late);
        gone.speak(utterance("never heard", "en"));
    }
    // Leaves leftover work some real time to post a report, then runs the event loop once so that
    // such a report would be delivered before the check.
    QThread::msleep(50);
    QCoreApplication::processEvents();
    EXPECT_TRUE(late.log.empty());
}

} // namespace
