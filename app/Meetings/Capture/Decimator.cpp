/*
 * Builds a low-pass filter once, then slides it along the queued samples in steps of the factor,
 * computing only the outputs that are kept. Samples that later windows still need stay queued
 * between calls.
 */
#include "app/Meetings/Capture/Decimator.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/dsp/VectorOps.hpp"

namespace vd::app {

Decimator::Decimator(int factor, double inputRate, double cutoffHz, int tapCount) {
    if (tapCount < 2 || factor < 1) throw std::invalid_argument("a decimator needs 2 taps and a factor of 1");
    factor_ = static_cast<std::size_t>(factor);
    const int n = tapCount;
    const double m = n - 1;
    const double r = cutoffHz / inputRate;
    const double pi = std::numbers::pi;
    taps_.resize(static_cast<std::size_t>(n));
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i - m / 2;
        // At the centre tap, reached only with an odd tap count, the sinc would divide zero by
        // zero; its limit is 2r.
        const double h = x == 0 ? 2 * r : std::sin(2 * pi * r * x) / (pi * x);
        const double w = 0.42 - 0.5 * std::cos(2 * pi * i / m) + 0.08 * std::cos(4 * pi * i / m);
        taps_[static_cast<std::size_t>(i)] = static_cast<float>(w * h);
        sum += taps_[static_cast<std::size_t>(i)];
    }
    // Taps summing to one leave a constant signal's level unchanged.
    for (auto& t : taps_) t /= sum;
    pending_.assign(taps_.size() - 1, 0.0f);
}

std::vector<float> Decimator::process(const float* block, std::size_t n) {
    if (n == 0) return {};
    pending_.insert(pending_.end(), block, block + n);
    const std::size_t p = taps_.size();
    // Also keeps the unsigned subtraction below from wrapping.
    if (pending_.size() < p) return {};
    // With 5 taps, factor 3 and a first block of 4, 8 are queued: (8 - 5) / 3 + 1 = 2 outputs.
    const std::size_t outputs = (pending_.size() - p) / factor_ + 1;
    std::vector<float> out(outputs);
    for (std::size_t k = 0; k < outputs; ++k) {
        // The taps are symmetric, so no reversal is needed for convolution.
        out[k] = vd::dsp::dot(pending_.data() + k * factor_, taps_.data(), p);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(outputs * factor_));
    return out;
}

}  // namespace vd::app
