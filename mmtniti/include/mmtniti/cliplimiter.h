// Limiters: bring audio samples into the legal range of their sample format.
#pragma once

#include <mmtniti/audiobuffer.h>

namespace mmt::niti {

class ILimiter {
public:
    virtual ~ILimiter();
    // limit(destination, source): the FIRST argument is written, the SECOND is read; both may be
    // the same buffer. Writes destination's frames x channels samples, read from source in the
    // same order, each clamped to the source format's range and converted to destination's
    // sample format. Nothing is resized; rate, channels and layout are left as they are.
    virtual void limit(CAudioBuffer& destination, const CAudioBuffer& source) const = 0;
};

// Hard clipping to the full-scale range: 8 bit -128..127, 16 bit -32768..32767,
// 24 bit -8388608..8388607, float -1.0..1-2^-23. Stateless; no allocation, no logging.
class CClipLimiter : public ILimiter {
public:
    ~CClipLimiter() override;
    void limit(CAudioBuffer& destination, const CAudioBuffer& source) const override;
};

}  // namespace mmt::niti
