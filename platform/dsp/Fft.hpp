#pragma once

// A forward real discrete Fourier transform of one fixed length, without
// scaling: X[k] = sum over n of x[n] * exp(-2*pi*i*k*n / N), k = 0 ... N/2.
// The transform plan is made once, when the object is made, and reused for
// every call. One object serves one thread at a time; make one per user.

#include <cstddef>
#include <memory>

namespace vd::dsp {

class RealFft {
public:
    // Throws std::invalid_argument when length < 1.
    explicit RealFft(std::size_t length);
    ~RealFft();
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t length() const noexcept;
    // length / 2 + 1: the bins a real signal determines.
    std::size_t binCount() const noexcept;

    // `input` holds length() samples; `real` and `imag` receive binCount()
    // values each.
    void forward(const float* input, float* real, float* imag);

    // |X[k]|^2 for k < binCount().
    void powerSpectrum(const float* input, float* power);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::dsp
