/*
 * Computes log-mel frames for a requested run by reading just the samples around it, applying
 * pre-emphasis, and giving the zero-padded result to the mel front end. frames keeps the last run
 * in a cache, drops what lies before the new start and computes what is missing at the end.
 * Callers therefore gain most by asking for runs that move forward and overlap. The object reuses
 * its buffers and is changed by each call to frames, so concurrent calls need outside locking.
 */
#include "speech/Diarizer/Sortformer/CenteredMelFrames.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vd::speech {

AudioMelSpectrogram::Config CenteredMelFrames::melConfig(float emphasis) {
    AudioMelSpectrogram::Config c;
    c.sampleRate = 16000;
    c.nMels = static_cast<int>(melFeatures);
    c.nFFT = static_cast<int>(fftSize);
    c.hopLength = static_cast<int>(hop);
    c.winLength = static_cast<int>(windowLength);
    c.preemph = emphasis;
    c.padTo = 1;
    c.logFloor = AudioMelSpectrogram::defaultLogFloor;
    c.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    c.windowPeriodic = false;
    return c;
}

CenteredMelFrames::CenteredMelFrames(std::int64_t sampleCount, Reader read)
    : sampleCount_(std::max<std::int64_t>(sampleCount, 0)),
      frameCount_(sampleCount_ == 0 ? 0 : (sampleCount_ + fftSize - windowLength) / hop + 1),
      read_(std::move(read)),
      // Pre-emphasis is applied here, before the run is cut: the zeros that
      // centre the recording's first and last frames must stay zero.
      mel_(melConfig(0)) {}

CenteredMelFrames::Reader CenteredMelFrames::readerOf(std::span<const float> samples) {
    return [samples](float* destination, std::int64_t offset, std::int64_t count) {
        std::copy_n(samples.begin() + offset, count, destination);
    };
}

CenteredMelFrames::Reader CenteredMelFrames::readerOf(const AudioSampleSource& source) {
    // Holds a reference, so the source must outlive the reader and any object built on it.
    return [&source](float* destination, std::int64_t offset, std::int64_t count) {
        source.copySamples(destination, offset, count);
    };
}

CenteredMelFrames::CenteredMelFrames(std::span<const float> samples)
    : CenteredMelFrames(static_cast<std::int64_t>(samples.size()), readerOf(samples)) {}

// The returned span points into the cache and holds until the next call, which may erase or
// reallocate it.
std::span<const float> CenteredMelFrames::frames(std::int64_t first, std::int64_t end) {
    if (first < 0 || end < first || end > frameCount_) {
        throw std::out_of_range("mel frames " + std::to_string(first) + " ..< " + std::to_string(end) + " of " +
                                std::to_string(frameCount_));
    }
    // A start outside the cached run discards it; a start inside keeps the tail. With frames 0 ..<
    // 3072 cached, asking for 2272 ..< 5344 drops 2272 frames, keeps 800 and computes the 2272
    // from 3072 on.
    if (first < cacheStart_ || first >= cacheEnd_) {
        cache_.clear();
        cacheStart_ = cacheEnd_ = first;
    } else if (first > cacheStart_) {
        cache_.erase(cache_.begin(), cache_.begin() + (first - cacheStart_) * melFeatures);
        cacheStart_ = first;
    }
    if (end > cacheEnd_) {
        const std::int64_t from = cacheEnd_;
        const std::int64_t count = end - from;
        // Frame f is centred on sample f × hop; with one sample more in
        // front for the pre-emphasis of the first.
        const std::int64_t origin = from * hop - fftSize / 2;
        // Each further frame adds one hop to the first transform's 512 samples. Two frames from
        // frame 0 give origin −256 and length 672, covering samples −256 ..< 416.
        const std::int64_t length = (count - 1) * hop + fftSize;
        const std::int64_t lo = std::max<std::int64_t>(origin - 1, 0);
        const std::int64_t hi = std::min<std::int64_t>(origin + length, sampleCount_);
        // Both buffers keep their storage from run to run.
        samples_.resize(static_cast<std::size_t>(std::max<std::int64_t>(hi - lo, 0)));
        if (hi > lo) read_(samples_.data(), lo, hi - lo);
        run_.assign(static_cast<std::size_t>(length), 0.0f);
        // Positions before the recording and after its end are skipped and keep the zeros from
        // assign. Filtering them too would leave a non-zero value just past the last sample, where
        // the previous sample is not zero.
        for (std::int64_t k = std::max<std::int64_t>(origin, 0); k < hi; ++k) {
            const float previous = k > 0 ? samples_[static_cast<std::size_t>(k - 1 - lo)] : 0.0f;
            run_[static_cast<std::size_t>(k - origin)] =
                samples_[static_cast<std::size_t>(k - lo)] - preemphasis * previous;
        }
        // The run already contains the context on both sides, so the front end must add no padding
        // of its own: 672 samples then hold (672 − 512) ÷ 160 + 1 = 2 frames.
        const auto computed =
            mel_.computeFlatTransposed(run_, 0, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(count));
        cache_.insert(cache_.end(), computed.mel.begin(), computed.mel.begin() + count * melFeatures);
        cacheEnd_ = end;
    }
    // The cache may reach past the requested end, when a shorter run is asked for, so the span is
    // cut to the request.
    return std::span<const float>(cache_).subspan(static_cast<std::size_t>((first - cacheStart_) * melFeatures),
                                                  static_cast<std::size_t>((end - first) * melFeatures));
}

}  // namespace vd::speech
