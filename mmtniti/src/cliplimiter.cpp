// Hard clip limiter.
#include <mmtniti/cliplimiter.h>

#include <algorithm>

#include "audiobuffer_p.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mmt::niti {

namespace {

// Clamp to the full-scale range of format F. A float NaN passes unchanged (same selection as
// the vector path: max(lo, x) then min(hi, x), each keeping x when the compare fails).
template <int F>
inline typename audio::SSample<F>::T clampSample(typename audio::SSample<F>::T s)
{
    if constexpr (F == 32) {
        // A comparison with NaN is false, so s is kept. Written as s > -1 ? s : -1 it would turn
        // NaN into -1 and disagree with the vector path.
        s = (-1.0f > s) ? -1.0f : s;
        s = (audio::kFloatMax < s) ? audio::kFloatMax : s;
        return s;
    } else if constexpr (F == 24) {
        return std::clamp<int32_t>(s, audio::SSample<24>::kMin, audio::SSample<24>::kMax);
    } else {
        return s;  // the type's range is the format's range
    }
}

// Clamps n samples in format S and stores them in format D. The vector loops take whole groups and
// leave i at the first sample not yet done: 19 float samples going to 16 bits are handled as 16 by
// vector and 3 by the scalar loop.
template <int S, int D>
void limitRun(const uint8_t* src, uint8_t* dst, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (S == 32 && (D == 32 || D == 16)) {
        const __m128 lo = _mm_set1_ps(-1.0f);
        const __m128 hi = _mm_set1_ps(audio::kFloatMax);
        if constexpr (D == 32) {
            for (; i + 4 <= n; i += 4) {
                __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(src) + i);
                // These instructions return their second operand when either is NaN, so x has to
                // stay second.
                x = _mm_min_ps(hi, _mm_max_ps(lo, x));
                _mm_storeu_ps(reinterpret_cast<float*>(dst) + i, x);
            }
        } else {
            // Full scale for 16 bits: -1.0 becomes -32768 and 0.5 becomes 16384. The conversion
            // truncates toward zero.
            const __m128 scale = _mm_set1_ps(32768.0f);
            for (; i + 8 <= n; i += 8) {
                __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(src) + i);
                __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(src) + i + 4);
                a = _mm_min_ps(hi, _mm_max_ps(lo, a));
                b = _mm_min_ps(hi, _mm_max_ps(lo, b));
                // NaN lanes become 0.
                __m128i ia = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(a, scale)), _mm_castps_si128(_mm_cmpord_ps(a, a)));
                __m128i ib = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(b, scale)), _mm_castps_si128(_mm_cmpord_ps(b, b)));
                // Packs eight 32-bit results into 16 bits with saturation; the byte offset is i *
                // 2 because each output sample takes two bytes.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 2), _mm_packs_epi32(ia, ib));
            }
        }
    }
#endif
    for (; i < n; ++i) {
        const auto s = clampSample<S>(audio::load<S>(src, i));
        audio::store<D>(dst, i, audio::convertSample<S, D>(s));
    }
}

}  // namespace

ILimiter::~ILimiter() = default;

CClipLimiter::~CClipLimiter() = default;

void CClipLimiter::limit(CAudioBuffer& destination, const CAudioBuffer& source) const
{
    const int32_t sf = source.bitsPerSample();
    const int32_t df = destination.bitsPerSample();
    if (!audio::isSupportedFormat(sf) || !audio::isSupportedFormat(df)) {
        return;
    }
    // Never touch bytes beyond either storage.
    size_t n = size_t(destination.nofSamples()) * destination.channels();
    n = std::min<size_t>(n, destination.byteSize() / CAudioBuffer::bytesPerSampleOf(df));
    // A source shorter than the destination leaves the destination's tail unchanged.
    n = std::min<size_t>(n, source.byteSize() / CAudioBuffer::bytesPerSampleOf(sf));
    if (n == 0) {
        return;
    }
    const uint8_t* src = source.constData();
    uint8_t* dst = destination.data();
    // The nested dispatch turns two run-time formats into template arguments, so limitRun does not
    // branch on the format for each sample.
    audio::dispatchFormat(sf, [&]<int S>() {
        audio::dispatchFormat(df, [&]<int D>() { limitRun<S, D>(src, dst, n); });
    });
}

}  // namespace mmt::niti
