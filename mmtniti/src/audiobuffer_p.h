// Sample primitives shared by the audio buffer, the resampler and the clip limiter.
#pragma once

#include <cstdint>
#include <cstring>

namespace mmt::niti::audio {

// Largest float that still converts to the integer maximum without clipping: 1 - 2^-23.
inline constexpr float kFloatMax = 0.99999988079071044921875f;

// Sample types by format code.
template <int F> struct SSample;
template <> struct SSample<8> { using T = int8_t; static constexpr int32_t kMin = -128, kMax = 127; };
template <> struct SSample<16> { using T = int16_t; static constexpr int32_t kMin = -32768, kMax = 32767; };
template <> struct SSample<24> { using T = int32_t; static constexpr int32_t kMin = -8388608, kMax = 8388607; };
template <> struct SSample<32> { using T = float; };

template <int F> inline constexpr float kScaleToFloat = 1.0f / float(1 << (F - 1));   // 2^-(n-1)
template <int F> inline constexpr float kScaleFromFloat = float(1 << (F - 1));        // 2^(n-1)

// Float to an n-bit integer: clip above 1 - 2^-23 and below -1, else truncate toward zero;
// NaN gives 0.
template <int F>
inline typename SSample<F>::T floatToInt(float x)
{
    if (x > kFloatMax) {
        return typename SSample<F>::T(SSample<F>::kMax);
    }
    if (x < -1.0f) {
        return typename SSample<F>::T(SSample<F>::kMin);
    }
    if (x != x) {
        return 0;
    }
    return typename SSample<F>::T(int32_t(x * kScaleFromFloat<F>));
}

// One sample from format S to format D, by the conversion table of the audio buffer.
template <int S, int D>
inline typename SSample<D>::T convertSample(typename SSample<S>::T s)
{
    if constexpr (S == D) {
        return s;
    } else if constexpr (D == 32) {
        return float(s) * kScaleToFloat<S>;
    } else if constexpr (S == 32) {
        return floatToInt<D>(s);
    } else if constexpr (D > S) {
        return typename SSample<D>::T(int32_t(s) * (1 << (D - S)));
    } else {
        return typename SSample<D>::T(int32_t(s) >> (S - D));
    }
}

// Unaligned sample access: storage comes from byte buffers and external memory.
template <int F>
inline typename SSample<F>::T load(const uint8_t* base, size_t index)
{
    typename SSample<F>::T v;
    std::memcpy(&v, base + index * sizeof(v), sizeof(v));
    return v;
}

template <int F>
inline void store(uint8_t* base, size_t index, typename SSample<F>::T v)
{
    std::memcpy(base + index * sizeof(v), &v, sizeof(v));
}

// Calls fn.template operator()<F>() for a supported format code; false for any other code.
template <class Fn>
inline bool dispatchFormat(int32_t format, Fn&& fn)
{
    switch (format) {
    case 8: fn.template operator()<8>(); return true;
    case 16: fn.template operator()<16>(); return true;
    case 24: fn.template operator()<24>(); return true;
    case 32: fn.template operator()<32>(); return true;
    default: return false;
    }
}

inline bool isSupportedFormat(int32_t format)
{
    return format == 8 || format == 16 || format == 24 || format == 32;
}

}  // namespace mmt::niti::audio
