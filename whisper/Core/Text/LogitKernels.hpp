#pragma once

// Vector kernels over one row of next-token scores, run once or twice per
// generated token over the whole vocabulary. On the model layer's vector
// path with eight lanes or more (AVX2, FMA and F16C; VD_ML_ISA=portable
// narrows it) a vectorised path is taken; elsewhere plain loops.

#include <cstddef>
#include <cstdint>

namespace vd::whisper::kernels {

// DST[i] = half-precision SRC[i × STRIDE] widened to single precision.
// Returns the largest value written (negative infinity for N = 0), so a
// caller needs no second pass for it.
float halfRowToFloat(const std::uint16_t* src, std::ptrdiff_t stride, float* dst, std::size_t n) noexcept;

// The largest value; negative infinity for N = 0.
float maxOf(const float* x, std::size_t n) noexcept;
// The index of the largest value (the first on ties); 0 for N = 0.
std::size_t argmaxOf(const float* x, std::size_t n) noexcept;

// log(Σ exp(SCALE × x[i])): negative infinity when every value is
// negative infinity (or N = 0).
float logSumExp(const float* x, std::size_t n, float scale = 1.0f) noexcept;

// argmaxOf and logSumExp (scale 1) of a row whose largest value MAX is
// known already.
struct Best {
    std::size_t index = 0;
    float logSumExp = 0;
};
Best bestWithLogSumExp(const float* x, std::size_t n, float max) noexcept;

// Writes the half-precision BITS at X[i × STRIDE] for i in [BEGIN, END).
void fillHalf(std::uint16_t* x, std::ptrdiff_t stride, std::size_t begin, std::size_t end, std::uint16_t bits) noexcept;

// Whether the vectorised path is in use on this processor.
bool vectorised() noexcept;

}  // namespace vd::whisper::kernels
