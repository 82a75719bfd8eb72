/*
 * Owns one FFTW real-to-complex plan together with the two buffers it was made for. Construction
 * allocates and plans under a process-wide lock; each transform then copies the samples in,
 * executes without that lock and reads the bins out. Calls on one object share its buffers, so
 * each overwrites the last result.
 */
#include "platform/dsp/Fft.hpp"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vd::dsp {
namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

struct RealFft::Impl {
    std::size_t n = 0;
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;

    ~Impl() {
        std::lock_guard guard(plannerLock());
        if (plan) fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
};

RealFft::RealFft(std::size_t length) : impl_(std::make_unique<Impl>()) {
    if (length < 1) throw std::invalid_argument("RealFft: length must be at least 1");
    impl_->n = length;
    // The upper bins of a real signal mirror the lower ones as conjugates, so length 8 keeps five
    // bins (0 to 4) and length 7 keeps four.
    const std::size_t bins = length / 2 + 1;
    std::lock_guard guard(plannerLock());
    impl_->in = static_cast<float*>(fftwf_malloc(sizeof(float) * length));
    impl_->out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins));
    // A throw from here on releases the guard before impl_ is destroyed, so ~Impl can take the
    // same non-recursive lock.
    if (!impl_->in || !impl_->out) throw std::bad_alloc();
    // Measuring once per size is cheap after the first plan (FFTW keeps the
    // wisdom) and picks the fastest kernels for this machine.
    impl_->plan =
        fftwf_plan_dft_r2c_1d(static_cast<int>(length), impl_->in, impl_->out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (!impl_->plan) throw std::runtime_error("RealFft: no plan for this length");
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

std::size_t RealFft::length() const noexcept { return impl_->n; }
std::size_t RealFft::binCount() const noexcept { return impl_->n / 2 + 1; }

void RealFft::forward(const float* input, float* real, float* imag) {
    // Needed on every call: the plan is bound to this buffer and may overwrite it while executing.
    std::memcpy(impl_->in, input, sizeof(float) * impl_->n);
    fftwf_execute(impl_->plan);
    const std::size_t bins = binCount();
    for (std::size_t k = 0; k < bins; ++k) {
        real[k] = impl_->out[k][0];
        imag[k] = impl_->out[k][1];
    }
}

void RealFft::powerSpectrum(const float* input, float* power) {
    std::memcpy(impl_->in, input, sizeof(float) * impl_->n);
    fftwf_execute(impl_->plan);
    const std::size_t bins = binCount();
    const fftwf_complex* out = impl_->out;
    for (std::size_t k = 0; k < bins; ++k) {
        power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
}

}  // namespace vd::dsp
