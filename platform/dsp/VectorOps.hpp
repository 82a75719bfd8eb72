#pragma once

// Vector and matrix operations on 32-bit floats.

#include <cstddef>
#include <vector>

namespace vd::dsp {

// A Hann window of n values, w[i] = (1 - cos(i * 2pi / D)) * 0.5 in single
// precision, with D = n for a periodic window and n - 1 for a symmetric one.
// 2pi is the single-precision constant 6.283185f. n = 0 gives nothing.
std::vector<float> hannWindow(std::size_t n, bool periodic);

// Sum of a[i] * b[i].
float dot(const float* a, const float* b, std::size_t n) noexcept;

// out[i] = a[i] * b[i] (out may alias a or b).
void multiply(const float* a, const float* b, float* out, std::size_t n) noexcept;

// The largest |x[i]|; 0 for n = 0.
float maxMagnitude(const float* x, std::size_t n) noexcept;

// Index of the largest value (the first one on ties); 0 for n = 0.
std::size_t maxIndex(const float* x, std::size_t n) noexcept;

// C = A * B (or A * B^T when transposeB), all row-major:
// A is m x k, B is k x n (n x k when transposed), C is m x n.
void matrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n,
                    std::size_t k, bool transposeB = false);

}  // namespace vd::dsp
