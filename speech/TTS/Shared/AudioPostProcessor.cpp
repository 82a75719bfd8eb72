#include "speech/TTS/Shared/AudioPostProcessor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vd::speech::AudioPostProcessor {

namespace {

// 2π as a 32-bit float, as the filters' designers computed it.
constexpr float kTwoPi = 6.2831855f;

bool usable(float sampleRate, float cutoffHz) {
    return std::isfinite(sampleRate) && sampleRate > 0 && std::isfinite(cutoffHz) && cutoffHz > 0;
}

struct Shelf {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

float rumbleFactor(float sampleRate, float cutoffHz) {
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    return rc / (rc + dt);
}

// The cookbook's high shelf, normalised by a0.
Shelf shelfCoefficients(float sampleRate, float cutoffHz, float reductionDb) {
    const float gain = std::pow(10.0f, reductionDb / 40.0f);
    const float w0 = kTwoPi * cutoffHz / sampleRate;
    const float alpha = std::sin(w0) / 1.414f;
    const float s = 2.0f * std::sqrt(gain) * alpha;
    const float c = std::cos(w0);
    const float b0 = gain * ((gain + 1) + (gain - 1) * c + s);
    const float b1 = -2 * gain * ((gain - 1) + (gain + 1) * c);
    const float b2 = gain * ((gain + 1) + (gain - 1) * c - s);
    const float a0 = (gain + 1) - (gain - 1) * c + s;
    const float a1 = 2 * ((gain - 1) - (gain + 1) * c);
    const float a2 = (gain + 1) - (gain - 1) * c - s;
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Long inputs run in kLanes independent stretches at once: each stretch is
// filtered from a zero state (the lanes' dependency chains overlap, four
// lanes to a vector where the processor has them), then the part its true
// incoming state adds, which decays geometrically, is added from the
// stretch's start until it has died away (below the smallest normal float:
// a part that small changes no sample above 1e-30, and subnormal arithmetic
// is a hundred times slower). The filters are linear, so this equals the
// sample-by-sample run up to rounding. Short inputs run sample by sample.
constexpr std::size_t kLanes = 16;
constexpr std::size_t kLaneMinimum = std::size_t(1) << 16;
constexpr float kNegligible = std::numeric_limits<float>::min();

using Lanes = std::array<float, kLanes>;

// The stretches of samples 1 … N − 1: lane j is [start[j], start[j + 1]).
std::array<std::size_t, kLanes + 1> laneStarts(std::size_t n) {
    std::array<std::size_t, kLanes + 1> start{};
    const std::size_t length = (n - 1 + kLanes - 1) / kLanes;
    for (std::size_t j = 0; j <= kLanes; ++j) start[j] = std::min(n, 1 + j * length);
    return start;
}

#if defined(__SSE__)
// The rows ROWS[0..3] + M as four vectors holding one sample of each of the
// four lanes, and back.
inline void loadBlock(float* const* rows, std::size_t m, __m128 (&r)[4]) {
    for (int k = 0; k < 4; ++k) r[k] = _mm_loadu_ps(rows[k] + m);
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
}

inline void storeBlock(float* const* rows, std::size_t m, __m128 (&r)[4]) {
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(rows[k] + m, r[k]);
}
#endif

// The rumble filter of factor A (when RUMBLE), then the shelf (when
// SHELVED), over X of at least kLaneMinimum samples, as their sample-by-
// sample runs one after the other would leave it.
template <bool Rumble, bool Shelved>
void filterInLanes(std::span<float> x, float a, const Shelf& shelf) {
    // Sample 0: the rumble filter keeps it, the shelf takes it before the
    // lanes, which cover the rest.
    const float first = x[0];
    float in1 = 0.0f, in2 = 0.0f;
    if constexpr (Shelved) {
        const float y = shelf.b0 * first;
        in1 = shelf.b1 * first - shelf.a1 * y;
        in2 = shelf.b2 * first - shelf.a2 * y;
        x[0] = y;
    }
    const auto start = laneStarts(x.size());
    Lanes r{}, previous{}, z1{}, z2{};
    for (std::size_t j = 0; j < kLanes; ++j) previous[j] = x[start[j] - 1];
    previous[0] = first;
    const auto step = [&](std::size_t j, float& sample) {
        float v = sample;
        if constexpr (Rumble) {
            r[j] = a * (r[j] + v - previous[j]);
            previous[j] = v;
            v = r[j];
        }
        if constexpr (Shelved) {
            const float y = shelf.b0 * v + z1[j];
            z1[j] = shelf.b1 * v - shelf.a1 * y + z2[j];
            z2[j] = shelf.b2 * v - shelf.a2 * y;
            v = y;
        }
        sample = v;
    };
    const std::size_t shortest = start[kLanes] - start[kLanes - 1];
    std::size_t done = 0;
#if defined(__SSE__)
    {
        constexpr std::size_t groups = kLanes / 4;
        std::array<float*, kLanes> rows{};
        for (std::size_t j = 0; j < kLanes; ++j) rows[j] = x.data() + start[j];
        const __m128 A = _mm_set1_ps(a), B0 = _mm_set1_ps(shelf.b0), B1 = _mm_set1_ps(shelf.b1),
                     B2 = _mm_set1_ps(shelf.b2), A1 = _mm_set1_ps(shelf.a1), A2 = _mm_set1_ps(shelf.a2);
        __m128 R[groups], P[groups], Z1[groups], Z2[groups];
        for (std::size_t g = 0; g < groups; ++g) {
            R[g] = _mm_setzero_ps();
            P[g] = _mm_loadu_ps(&previous[4 * g]);
            Z1[g] = _mm_setzero_ps();
            Z2[g] = _mm_setzero_ps();
        }
        done = shortest / 4 * 4;
        for (std::size_t m = 0; m < done; m += 4) {
#pragma GCC unroll 4
            for (std::size_t g = 0; g < groups; ++g) {
                __m128 block[4];
                loadBlock(&rows[4 * g], m, block);
                for (auto& v : block) {
                    if constexpr (Rumble) {
                        const __m128 in = v;
                        R[g] = _mm_mul_ps(A, _mm_sub_ps(_mm_add_ps(R[g], in), P[g]));
                        P[g] = in;
                        v = R[g];
                    }
                    if constexpr (Shelved) {
                        const __m128 y = _mm_add_ps(_mm_mul_ps(B0, v), Z1[g]);
                        Z1[g] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(B1, v), _mm_mul_ps(A1, y)), Z2[g]);
                        Z2[g] = _mm_sub_ps(_mm_mul_ps(B2, v), _mm_mul_ps(A2, y));
                        v = y;
                    }
                }
                storeBlock(&rows[4 * g], m, block);
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            _mm_storeu_ps(&r[4 * g], R[g]);
            _mm_storeu_ps(&previous[4 * g], P[g]);
            _mm_storeu_ps(&z1[4 * g], Z1[g]);
            _mm_storeu_ps(&z2[4 * g], Z2[g]);
        }
    }
#endif
    for (std::size_t m = done; m < shortest; ++m) {
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kLanes; ++j) step(j, x[start[j] + m]);
    }
    for (std::size_t j = 0; j < kLanes; ++j)
        for (std::size_t i = start[j] + shortest; i < start[j + 1]; ++i) step(j, x[i]);

    // Each lane ran from a zero state; its true incoming state (the
    // corrected end of the lane before; for lane 0 the rumble filter's 0 and
    // the shelf's state after sample 0) adds a part of its own.
    float carried = 0.0f;
    for (std::size_t j = 0; j < kLanes; ++j) {
        float c = carried, s1 = in1, s2 = in2;
        const auto alive = [&] {
            return (Rumble && std::fabs(c) >= kNegligible) ||
                   (Shelved && (std::fabs(s1) >= kNegligible || std::fabs(s2) >= kNegligible));
        };
        std::size_t i = start[j];
        for (; i < start[j + 1] && alive(); ++i) {
            float v = 0.0f;
            if constexpr (Rumble) {
                c *= a;
                v = c;
            }
            if constexpr (Shelved) {
                const float y = shelf.b0 * v + s1;
                s1 = shelf.b1 * v - shelf.a1 * y + s2;
                s2 = shelf.b2 * v - shelf.a2 * y;
                v = y;
            }
            x[i] += v;
        }
        const bool reachedEnd = i == start[j + 1];
        carried = r[j] + (reachedEnd ? c : 0.0f);
        in1 = z1[j] + (reachedEnd ? s1 : 0.0f);
        in2 = z2[j] + (reachedEnd ? s2 : 0.0f);
    }
}

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    // Long inputs take both filters in one pass over their memory.
    if (samples.size() >= kLaneMinimum && deEssAmount < 0 && std::isfinite(deEssAmount) && usable(sampleRate, 80.0f) &&
        usable(sampleRate, 6000.0f)) {
        filterInLanes<true, true>(samples, rumbleFactor(sampleRate, 80.0f),
                                  shelfCoefficients(sampleRate, 6000.0f, deEssAmount));
    } else {
        removeRumble(samples, sampleRate, 80.0f);
        if (deEssAmount < 0) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    }
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !usable(sampleRate, cutoffHz)) return;
    const float a = rumbleFactor(sampleRate, cutoffHz);
    if (samples.size() >= kLaneMinimum) return filterInLanes<true, false>(samples, a, Shelf{});
    float y = 0.0f;
    float previous = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        y = a * (y + x - previous);
        previous = x;
        samples[i] = y;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !usable(sampleRate, cutoffHz)) return;
    const float rc = 1.0f / (kTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float a = dt / (rc + dt);
    float y = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        y = (1.0f - a) * y + a * samples[i];
        samples[i] = y;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3 || !usable(sampleRate, cutoffHz) || !std::isfinite(reductionDb)) return;
    const Shelf shelf = shelfCoefficients(sampleRate, cutoffHz, reductionDb);
    if (samples.size() >= kLaneMinimum) return filterInLanes<false, true>(samples, 0.0f, shelf);
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = shelf.b0 * x + z1;
        z1 = shelf.b1 * x - shelf.a1 * y + z2;
        z2 = shelf.b2 * x - shelf.a2 * y;
        sample = y;
    }
}

}  // namespace vd::speech::AudioPostProcessor
