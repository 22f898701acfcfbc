#pragma once
// CPlayoutDelayBasedJB: the jitter buffer module "orvane.ace.pdbfbjb". It orders access units by
// RTP sequence number, counts duplicates, reordering and late arrivals, and adapts the playout
// delay to the measured network and playout jitter in whole frames (frame based time scaling):
// per request it hands out the next unit, nothing (the decoder conceals), or drops units.
//
// Units from the network are untrusted: a unit without a clock rate or duration, with a clock
// rate above kMaxClockRate or a duration over one second is refused (pushDataUnit false), and a
// unit whose sequence number lies too far from the buffered ones to be ordered with them is
// discarded (discardedCount). The buffer stays within its time and byte limits and never holds
// more than 32768 units.
//
// No lock inside: the caller serialises every call (IJitterBuffer).
//
// Configuration: the preset of the stream's content type, then every jitter-buffer key present in
// the map given to setConfig. Voice lines carry low-delay speech (kLowDelaySpeech, the default): a
// target delay of 0 to 220 ms, at most 3 s buffered, a network jitter window of 10 s, 5 per mille of
// late loss accepted, no time stretching. Music and speech share one preset, low-delay music has its own
// (both in the source).
#include <cstdint>

#include <ace/ace_ijitterbuffer.h>

namespace mmt::ace {

class CPlayoutDelayBasedJB : public IJitterBuffer {
public:
    class CPrivate;

    static constexpr uint32_t kMaxClockRate = 1000000;

    // The working values a content type starts from; times in ms, rates in per mille; 0 as a
    // target delay or buffer limit means none.
    struct SPreset {
        uint32_t targetDelayMin;       // lowest playout delay the buffer aims at
        uint32_t targetDelayMax;       // highest playout delay the buffer aims at
        uint32_t maxTimeToBuffer;      // time held at most
        uint32_t dropGapMin;           // excess over the allowed delay from which units are dropped
        uint32_t dropRateMin;          // drop rate at that excess
        uint32_t dropGapMax;           // excess at which the drop rate reaches dropRateMax
        uint32_t dropRateMax;
        uint32_t stretchRateMinX;      // missing headroom (per mille) where stretching starts ...
        uint32_t stretchRateMinY;      // ... at this rate
        uint32_t stretchRateMaxX;      // missing headroom where the rate tops out ...
        uint32_t stretchRateMaxY;      // ... at this rate; 0: no stretching
        uint32_t maxBytesToBuffer;     // bytes held at most
        uint32_t preBufferTime;        // pause after a burst
        uint32_t jitterWindowSize;     // time the network jitter window covers
        uint32_t acceptedLateLossRate; // late arrivals accepted before the delay grows
    };
    static constexpr SPreset kLowDelaySpeech{
        .targetDelayMin = 0, .targetDelayMax = 220, .maxTimeToBuffer = 3000,
        .dropGapMin = 0, .dropRateMin = 5, .dropGapMax = 300, .dropRateMax = 120,
        .stretchRateMinX = 50, .stretchRateMinY = 0, .stretchRateMaxX = 300, .stretchRateMaxY = 0,
        .maxBytesToBuffer = 5242880, .preBufferTime = 0, .jitterWindowSize = 10000, .acceptedLateLossRate = 5};

    CPlayoutDelayBasedJB();
    ~CPlayoutDelayBasedJB() override;

    bool getModuleInfo(SModuleInfo& info) const override;
    IModule* newInstance() const override;
    void getConfig(CDataMap& config) const override;
    [[nodiscard]] bool setConfig(CDataMap& config) override;

    uint32_t capabilities() const override { return 0; }
    void setObserver(IObserver* observer) override;
    [[nodiscard]] bool pushDataUnit(const CEncodedDataUnit& unit, const mmt::niti::CTime& arrival) override;
    [[nodiscard]] bool popDataUnit(const mmt::niti::CTime& now, const mmt::niti::CRationalTime& lastPopDuration,
                     const mmt::niti::CRationalTime& bufferedBehind, CEncodedDataUnit& unit, uint32_t* scale = nullptr,
                     mmt::niti::CRationalTime* timeOffset = nullptr) override;
    void reset() override;

    uint32_t pushedCount() const override;
    uint32_t duplicateCount() const override;
    uint32_t reorderedCount() const override;
    uint32_t lateLossCount() const override;
    uint32_t playedCount() const override;
    uint32_t emptyPopCount() const override;
    uint32_t lostCount() const override { return 0; }
    uint32_t concealedCount() const override;
    uint32_t insertedCount() const override;
    uint32_t droppedCount() const override;
    uint32_t discardedCount() const override;
    // Times the sequence numbers jumped and playout started over on the new ones.
    uint32_t resyncCount() const;
    uint32_t bufferedUnitCount() const override;
    uint32_t bufferedByteCount() const override;
    mmt::niti::CTime bufferedTime() const override;
    bool allowedBufferedTime(mmt::niti::CRationalTime& out) const override;
    bool targetPlayoutTime(mmt::niti::CTime& out) const override;
    bool playoutDelay(mmt::niti::CRationalTime& out) const override;
    bool networkJitter(mmt::niti::CRationalTime& out) const override;
    bool playoutJitter(mmt::niti::CRationalTime& out) const override;

    // 16-bit serial order of the buffer: a before b when a is 1 to 32767 behind b; numbers
    // 0 or 32768 apart are equivalent.
    static bool seqNoBefore(uint32_t a, uint32_t b);

private:
    CPrivate* d;
};

} // namespace mmt::ace
