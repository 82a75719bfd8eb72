#include "speech/ASR/LFM3Audio/LFM3AudioLogMel.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "platform/exec/TaskGroup.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"

namespace vd::speech {
namespace {

// Frames computed per call of the package's mel calculator. Its scratch (the
// block's samples and frame-major values, under 100 KB each) then stays in
// the cache and comes from the heap's free lists; whole-call buffers were
// fresh pages, faulted in anew on every call, however long the audio.
constexpr std::int64_t kBlockFrames = 128;
// Frames a piece of a long call computes on one thread (about 5 s of audio;
// the live path's pushes are far shorter and stay on the calling thread).
constexpr std::int64_t kPieceFrames = 4 * kBlockFrames;
// Frames turned band-major at a time: the tile's values and the 128 rows'
// ends it writes stay in the first-level cache.
constexpr std::int64_t kTileFrames = 16;
// A floor under every band's power, far below the clip at 10^-12: the
// logarithm of a silent band is finite and clips to exactly -12.
constexpr float kPowerFloor = 1e-20f;
constexpr float kInverseLn10 = 0.43429448190325182765f;

std::vector<float> periodicWindow() {
    std::vector<float> window(static_cast<std::size_t>(LFM3AudioLogMel::windowLength));
    for (std::size_t j = 0; j < window.size(); ++j) {
        window[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / 400.0));
    }
    return window;
}

std::vector<float> slaneyFilters() {
    std::vector<float> filters;
    for (const auto& row : AudioMelSpectrogram::createMelFilterbank(
             static_cast<int>(LFM3AudioLogMel::windowLength), static_cast<int>(LFM3AudioLogMel::bands),
             LFM3AudioLogMel::sampleRate, 0.0f, LFM3AudioLogMel::sampleRate * 0.5f,
             AudioMelSpectrogram::FilterbankArithmetic::doublePrecision)) {
        filters.insert(filters.end(), row.begin(), row.end());
    }
    return filters;
}

}  // namespace

// The package's mel calculator in this model's geometry: a 400-point
// transform of the whole window, no pre-emphasis, only the windows that fit,
// the natural logarithm of the band power (turned into base 10 here). One
// calculator serves one call at a time, so calls on several threads each
// take one from the pool, which grows to the number of calls that ever ran
// at once.
struct LFM3AudioLogMel::Shared {
    std::vector<float> window = periodicWindow();
    std::vector<float> filters = slaneyFilters();
    std::mutex lock;
    std::vector<std::unique_ptr<AudioMelSpectrogram>> idle;

    std::unique_ptr<AudioMelSpectrogram> take() {
        {
            std::lock_guard guard(lock);
            if (!idle.empty()) {
                auto mel = std::move(idle.back());
                idle.pop_back();
                return mel;
            }
        }
        AudioMelSpectrogram::Config config;
        config.sampleRate = sampleRate;
        config.nMels = static_cast<int>(bands);
        config.nFFT = static_cast<int>(windowLength);
        config.hopLength = static_cast<int>(hop);
        config.winLength = static_cast<int>(windowLength);
        config.preemph = 0.0f;
        config.logFloor = kPowerFloor;
        config.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
        config.window = window;
        config.filterbank = filters;
        return std::make_unique<AudioMelSpectrogram>(std::move(config));
    }

    void give(std::unique_ptr<AudioMelSpectrogram> mel) {
        std::lock_guard guard(lock);
        idle.push_back(std::move(mel));
    }
};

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

LFM3AudioLogMel::LFM3AudioLogMel() : shared_(std::make_shared<Shared>()) {}

const std::vector<float>& LFM3AudioLogMel::window() const noexcept { return shared_->window; }

const std::vector<float>& LFM3AudioLogMel::filters() const noexcept { return shared_->filters; }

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
    LFM3AudioMelBuffer out;
    if (count < windowLength) return out;
    const std::int64_t total = (count - windowLength) / hop + 1;
    out.frames = total;
    out.data.resize(static_cast<std::size_t>(bands * total));

    // Frames FIRST ..< END into their columns of the output.
    const auto compute = [&](std::int64_t first, std::int64_t end) {
        auto mel = shared_->take();
        for (std::int64_t start = first; start < end; start += kBlockFrames) {
            const std::int64_t block = std::min(kBlockFrames, end - start);
            const auto values =
                mel->computeFlatTransposed(
                       std::span(samples + start * hop, static_cast<std::size_t>((block - 1) * hop + windowLength)),
                       0.0f, AudioMelSpectrogram::PaddingMode::prePadded)
                    .mel;
            // ln to log10, the clip, the scale, and frame-major to
            // band-major, a few frames at a time so that both sides stay in
            // the cache.
            for (std::int64_t t0 = 0; t0 < block; t0 += kTileFrames) {
                const std::int64_t tile = std::min(kTileFrames, block - t0);
                const float* in = values.data() + t0 * bands;
                for (std::int64_t m = 0; m < bands; ++m) {
                    float* row = out.data.data() + m * total + start + t0;
                    for (std::int64_t t = 0; t < tile; ++t) {
                        row[t] = std::max(in[t * bands + m] * kInverseLn10, -12.0f) * 0.25f + 1.0f;
                    }
                }
            }
        }
        shared_->give(std::move(mel));
        return true;
    };
    if (total <= kPieceFrames) {
        compute(0, total);
        return out;
    }
    // A frame depends on its own samples alone: a long call's pieces run
    // side by side on the shared executor (the caller helps while it
    // waits), each writing its own columns. The pieces answer to a token of
    // their own: the front end never fails, a caller's cancellation
    // included.
    auto config = vd::exec::TaskGroup<bool>::Config::defaults();
    config.parent = vd::exec::CancelToken();
    vd::exec::TaskGroup<bool> pieces(config);
    for (std::int64_t first = 0; first < total; first += kPieceFrames) {
        pieces.spawn([&compute, first, total] { return compute(first, std::min(first + kPieceFrames, total)); });
    }
    pieces.collect();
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
        auto out = mel_.frames(pending_.data(), (d - 1) * hop + window);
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
    auto out = mel_.frames(pending_.data(), needed);
    pending_.clear();
    emittedFrames_ += d;
    return out;
}

}  // namespace vd::speech
