#pragma once

// Vector and matrix operations on 32-bit and 64-bit floats. Matrices are
// row-major. The BLAS-backed products take sizes up to INT_MAX and throw
// std::length_error beyond that.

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

// sqrt(mean(x[i * stride]^2)) over N values, summed in double precision so
// long buffers keep their quiet samples; 0 for no samples. A stride of the
// channel count reads one channel of interleaved frames.
float rootMeanSquare(const float* x, std::size_t n, std::size_t stride = 1) noexcept;

// ln(sum of exp(x[i])), taken around the largest value (the first one on
// ties) so large values do not overflow; negative infinity for n = 0.
float logSumExp(const float* x, std::size_t n) noexcept;

// Index of the largest value (the first one on ties); 0 for n = 0.
std::size_t maxIndex(const float* x, std::size_t n) noexcept;

// C = A * B (or A * B^T when transposeB), all row-major:
// A is m x k, B is k x n (n x k when transposed), C is m x n.
void matrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n, std::size_t k,
                    bool transposeB = false);

// C = A * B as matrixMultiply does (B not transposed), in tiles chosen
// from the shape alone and shared among up to THREADS threads: the caller
// and helpers of the shared executor. The tiles, so every sum, are the
// same at any thread count: the result does not move with the threads a
// machine has or its load. A product too small to be worth a hand-off is
// one tile (the caller's). Each tile is one BLAS call, which should run a
// single thread (as the model runtime sets BLAS), or its own threads
// contend with these.
void splitMatrixMultiply(const float* a, const float* b, float* c, std::size_t m, std::size_t n, std::size_t k,
                         int threads);

// x[i] *= factor.
void scale(float* x, float factor, std::size_t n) noexcept;

// out = in^T: IN is rows x cols, OUT cols x rows (they must not overlap).
void transpose(const float* in, float* out, std::size_t rows, std::size_t cols) noexcept;

// Sum of a[i] * b[i] in double precision.
double dot(const double* a, const double* b, std::size_t n) noexcept;

// y[i] += alpha * x[i].
void axpy(double alpha, const double* x, double* y, std::size_t n) noexcept;

// x[i] *= factor.
void scale(double* x, double factor, std::size_t n) noexcept;

// C = op(A) * op(B), op being the transpose when the flag is set: op(A) is
// m x k, op(B) is k x n, C is m x n. A is stored m x k (k x m when
// transposed), B k x n (n x k when transposed).
void matrixMultiply(const double* a, const double* b, double* c, std::size_t m, std::size_t n, std::size_t k,
                    bool transposeA, bool transposeB);

// y = A * x (A^T * x when transposed); A is stored rows x cols, so y has
// rows values (cols when transposed).
void matrixVectorMultiply(const double* a, const double* x, double* y, std::size_t rows, std::size_t cols,
                          bool transpose = false);

}  // namespace vd::dsp
