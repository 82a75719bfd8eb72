#include "speech/ASR/LFM3Audio/LFM3AudioLogMel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"

namespace vd::speech {
namespace {

constexpr std::int64_t kSpectrumRows = 2 * LFM3AudioLogMel::bins;
// The products run on groups of this many frames, each group the frames
// whose index in the stream falls in one aligned run of 32 (zero rows fill a
// group's gaps): a frame then takes the same path through the matrix kernels
// whichever call computes it, so a stream and one call give identical
// frames, and the scratch stays small however long the audio is.
constexpr std::int64_t kGroup = 32;

}  // namespace

void LFM3AudioMelBuffer::append(const LFM3AudioMelBuffer& other) {
    if (other.frames <= 0) return;
    if (frames <= 0) {
        *this = other;
        return;
    }
    const auto total = frames + other.frames;
    std::vector<float> joined(static_cast<std::size_t>(bands * total));
    for (std::int64_t m = 0; m < bands; ++m) {
        auto out = joined.begin() + m * total;
        out = std::copy_n(data.begin() + m * frames, frames, out);
        std::copy_n(other.data.begin() + m * other.frames, other.frames, out);
    }
    data = std::move(joined);
    frames = total;
}

LFM3AudioMelBuffer LFM3AudioMelBuffer::columns(std::int64_t first, std::int64_t end) const {
    first = std::clamp<std::int64_t>(first, 0, frames);
    end = std::clamp<std::int64_t>(end, first, frames);
    LFM3AudioMelBuffer out;
    out.frames = end - first;
    if (out.frames == 0) return out;
    out.data.resize(static_cast<std::size_t>(bands * out.frames));
    for (std::int64_t m = 0; m < bands; ++m) {
        std::copy_n(data.begin() + m * frames + first, out.frames, out.data.begin() + m * out.frames);
    }
    return out;
}

LFM3AudioLogMel::LFM3AudioLogMel() : basis_(static_cast<std::size_t>(kSpectrumRows * windowLength)) {
    for (std::int64_t k = 0; k < bins; ++k) {
        for (std::int64_t j = 0; j < windowLength; ++j) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / 400.0);
            // The product is reduced before the angle is formed, so every
            // row is exact to the last bit whatever k is.
            const double theta = 2.0 * std::numbers::pi * static_cast<double>((k * j) % 400) / 400.0;
            basis_[static_cast<std::size_t>(k * windowLength + j)] = static_cast<float>(w * std::cos(theta));
            basis_[static_cast<std::size_t>((bins + k) * windowLength + j)] =
                static_cast<float>(-(std::sin(theta) * w));
        }
    }
    for (const auto& row : AudioMelSpectrogram::createMelFilterbank(
             static_cast<int>(windowLength), static_cast<int>(bands), sampleRate, 0.0f, sampleRate * 0.5f,
             AudioMelSpectrogram::FilterbankArithmetic::doublePrecision)) {
        filters_.insert(filters_.end(), row.begin(), row.end());
    }
}

std::int64_t LFM3AudioLogMel::paddedLength(std::int64_t count) noexcept {
    if (count < windowLength) return windowLength;
    return count + (hop - (count - windowLength) % hop) % hop;
}

LFM3AudioMelBuffer LFM3AudioLogMel::operator()(std::span<const float> samples) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    const auto padded = paddedLength(count);
    if (padded == count) return frames(samples.data(), count);
    std::vector<float> copy(static_cast<std::size_t>(padded), 0.0f);
    std::copy(samples.begin(), samples.end(), copy.begin());
    return frames(copy.data(), padded);
}

LFM3AudioMelBuffer LFM3AudioLogMel::frames(const float* samples, std::int64_t count) const {
    return frames(samples, count, 0);
}

LFM3AudioMelBuffer LFM3AudioLogMel::frames(const float* samples, std::int64_t count, std::int64_t firstFrame) const {
    LFM3AudioMelBuffer out;
    if (count < windowLength) return out;
    const std::int64_t total = (count - windowLength) / hop + 1;
    out.frames = total;
    out.data.resize(static_cast<std::size_t>(bands * total));

    std::vector<float> windows(static_cast<std::size_t>(kGroup * windowLength));
    std::vector<float> spectrum(static_cast<std::size_t>(kGroup * kSpectrumRows));
    std::vector<float> power(static_cast<std::size_t>(kGroup * bins));
    std::vector<float> mel(static_cast<std::size_t>(kGroup * bands));
    const std::int64_t lead = firstFrame % kGroup;
    for (std::int64_t start = -lead; start < total; start += kGroup) {
        // Frames start … start + 31 (local indices) sit at rows 0 … 31.
        const std::int64_t first = std::max<std::int64_t>(start, 0);
        const std::int64_t end = std::min(start + kGroup, total);
        std::fill(windows.begin(), windows.end(), 0.0f);
        for (std::int64_t t = first; t < end; ++t) {
            std::copy_n(samples + t * hop, windowLength, windows.begin() + (t - start) * windowLength);
        }
        // The spectra of the group in one product with the basis, then the
        // bands in one product with the filters.
        dsp::matrixMultiply(windows.data(), basis_.data(), spectrum.data(), static_cast<std::size_t>(kGroup),
                            static_cast<std::size_t>(kSpectrumRows), static_cast<std::size_t>(windowLength), true);
        for (std::int64_t row = 0; row < kGroup; ++row) {
            const float* re = spectrum.data() + row * kSpectrumRows;
            const float* im = re + bins;
            float* p = power.data() + row * bins;
            for (std::int64_t k = 0; k < bins; ++k) p[k] = re[k] * re[k] + im[k] * im[k];
        }
        dsp::matrixMultiply(power.data(), filters_.data(), mel.data(), static_cast<std::size_t>(kGroup),
                            static_cast<std::size_t>(bands), static_cast<std::size_t>(bins), true);
        for (std::int64_t t = first; t < end; ++t) {
            const float* values = mel.data() + (t - start) * bands;
            for (std::int64_t m = 0; m < bands; ++m) {
                const float logged = std::max(std::log10(values[m]), -12.0f);
                out.data[static_cast<std::size_t>(m * total + t)] = logged * 0.25f + 1.0f;
            }
        }
    }
    return out;
}

LFM3AudioMelBuffer LFM3AudioMelStream::push(std::span<const float> samples, bool isFinal) {
    if (finished_) return {};
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    totalSamples_ += static_cast<std::int64_t>(samples.size());
    const auto window = LFM3AudioLogMel::windowLength;
    const auto hop = LFM3AudioLogMel::hop;
    const auto held = static_cast<std::int64_t>(pending_.size());
    if (!isFinal) {
        if (held < window) return {};
        const std::int64_t d = (held - window) / hop + 1;
        auto out = mel_.frames(pending_.data(), (d - 1) * hop + window, emittedFrames_);
        pending_.erase(pending_.begin(), pending_.begin() + d * hop);
        emittedFrames_ += d;
        return out;
    }
    const std::int64_t last = (LFM3AudioLogMel::paddedLength(totalSamples_) - window) / hop;
    const std::int64_t d = last - emittedFrames_ + 1;
    finished_ = true;
    if (d <= 0) {
        pending_.clear();
        return {};
    }
    const std::int64_t needed = (last - emittedFrames_) * hop + window;
    if (held < needed) pending_.resize(static_cast<std::size_t>(needed), 0.0f);
    auto out = mel_.frames(pending_.data(), needed, emittedFrames_);
    pending_.clear();
    emittedFrames_ += d;
    return out;
}

}  // namespace vd::speech
