#pragma once
// Speech synthesis with libespeak-ng: utterances are rendered to PCM on one render thread and
// played, one after the other, through a SpeechOutput.
//
//   hfx::SpeechSynthesizer synth;                 // plays through a NullSpeechOutput
//   synth.setDelegate(this);
//   hfx::SpeechUtterance u;
//   u.text = "Hallo";  u.voice = "de-DE";
//   u.rate = 0.3f * hfx::SpeechSynthesizer::kDefaultRate;  u.volume = 0.8f;
//   auto id = synth.speak(u);                     // queued behind what is still speaking
//   synth.stopSpeaking();                         // now: the playing and the queued ones are cancelled
//
// Voices: a language code that begins with "de" speaks German, every other code US English.
// rate runs from kMinimumRate to kMaximumRate with kDefaultRate the normal speed; volume from 0
// (silent) to 1 and is fixed when the utterance is handed over. Delegate callbacks come on the main
// thread from the event loop, never from inside speak() or stopSpeaking():
//   speechDidStart(id) when its sound begins; speechWillSpeakRange(id, location, length) before
//   each word (location and length in UTF-16 units of the text); speechDidFinish(id) when it has
//   been played; speechDidCancel(id) instead of the finish for each utterance that stopSpeaking()
//   ended or dropped. Word and finish times follow the output's clock: a NullSpeechOutput paces each
//   utterance by its length on hfx::Timer, that is in real time, or on the test clock when one is
//   installed. The synthesizer lives on the main thread; a delegate must outlive it or clear itself.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hfx {

struct SpeechPcm {
    int sampleRate = 0;
    std::vector<std::int16_t> samples; // mono

    double duration() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0.0; }
};

struct SpeechWord {
    int location = 0; // UTF-16 index into the text
    int length = 0;   // UTF-16 units
    double time = 0;  // seconds from the start of the sound
};

struct SpeechUtterance {
    QString text;
    QString voice = QStringLiteral("en-US");
    float rate = 0.5f;
    float volume = 1.0f;
};

// Where rendered speech is played. Used on the main thread only.
class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Starts playing pcm from its beginning; finished runs on the main thread once all of it has
    // been played. Only one plays at a time: play() is called again only after finished or stop().
    virtual void play(std::shared_ptr<const SpeechPcm> pcm, std::function<void()> finished) = 0;
    // Ends what plays now; its finished never runs.
    virtual void stop() = 0;
};

// Plays into nothing, taking as long as the sound lasts (hfx::Timer: real time or the test clock).
class NullSpeechOutput : public SpeechOutput {
public:
    NullSpeechOutput();
    ~NullSpeechOutput() override;
    void play(std::shared_ptr<const SpeechPcm> pcm, std::function<void()> finished) override;
    void stop() override;

private:
    struct CPrivate;
    std::unique_ptr<CPrivate> d;
};

class SpeechSynthesizer;
using UtteranceId = std::uint64_t;

class SpeechSynthesizerDelegate {
public:
    virtual ~SpeechSynthesizerDelegate() = default;
    virtual void speechDidStart(SpeechSynthesizer& /*synth*/, UtteranceId /*id*/) {}
    virtual void speechWillSpeakRange(SpeechSynthesizer& /*synth*/, UtteranceId /*id*/, int /*location*/,
                                      int /*length*/) {}
    virtual void speechDidFinish(SpeechSynthesizer& /*synth*/, UtteranceId /*id*/) {}
    virtual void speechDidCancel(SpeechSynthesizer& /*synth*/, UtteranceId /*id*/) {}
};

class SpeechSynthesizer {
public:
    static constexpr float kMinimumRate = 0.0f;
    static constexpr float kDefaultRate = 0.5f;
    static constexpr float kMaximumRate = 1.0f;

    // output: where to play; nullptr takes a NullSpeechOutput.
    explicit SpeechSynthesizer(std::shared_ptr<SpeechOutput> output = nullptr);
    ~SpeechSynthesizer();
    SpeechSynthesizer(const SpeechSynthesizer&) = delete;
    SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

    SpeechSynthesizerDelegate* delegate() const;
    void setDelegate(SpeechSynthesizerDelegate* delegate);

    // Queues the utterance; returns its id (never 0).
    UtteranceId speak(const SpeechUtterance& utterance);
    // Ends the playing utterance at once and drops the queued ones; false when there was none.
    bool stopSpeaking();
    // True while an utterance is queued or playing.
    bool isSpeaking() const;

    // Tests: waits (main thread) until every queued utterance is rendered and the first has
    // started, running main-queue work meanwhile; false when that takes longer than timeout.
    // With a test clock, advancing it then plays the utterances deterministically.
    bool waitForRendering(double timeoutSeconds = 30.0);

    // The current speech language as "de-AT" (from the default QLocale).
    static QString currentLanguageCode();
    // Renders one utterance now (blocks while the render thread works); nothing when the engine
    // or its voice cannot be had. words, when given, receives the word positions.
    static std::optional<SpeechPcm> render(const SpeechUtterance& utterance, std::vector<SpeechWord>* words = nullptr);

private:
    struct CPrivate;
    std::shared_ptr<CPrivate> d;
};

} // namespace hfx
