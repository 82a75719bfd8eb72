#pragma once

// The log-mel frames the Sortformer models read, for any run of frames of a
// recording: 16 kHz samples, pre-emphasis 0.97 (from a zero before the first
// sample), frames of 400 samples every 160 centred on sample 160 × f (the
// recording extended by 256 zeros on each side), a 512-point transform,
// 128 Slaney mel bands, ln(energy + 2^−24). Frame for frame this is the
// whole-recording computation of AudioMelSpectrogram in its centred mode,
// but a run is computed from the samples around it alone, so a long
// recording never has all its features in memory at once. The frames of the
// last run are kept, and a following run that starts inside it reuses them.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "speech/Shared/AudioSampleSource.hpp"

namespace vd::speech {

class CenteredMelFrames {
public:
    // Copies COUNT samples from OFFSET (both within the recording) into
    // DESTINATION.
    using Reader = std::function<void(float* destination, std::int64_t offset, std::int64_t count)>;

    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t hop = 160;
    static constexpr std::int64_t fftSize = 512;
    static constexpr std::int64_t windowLength = 400;
    static constexpr float preemphasis = 0.97f;

    // The front end's settings with EMPHASIS (0 here, where it is
    // applied before the run is cut; 0.97 where the front end applies it).
    static AudioMelSpectrogram::Config melConfig(float emphasis);

    // Readers over samples in memory (which must outlive the reader) and
    // over a sample source.
    static Reader readerOf(std::span<const float> samples);
    static Reader readerOf(const AudioSampleSource& source);

    CenteredMelFrames(std::int64_t sampleCount, Reader read);
    // Over samples in memory, which must outlive this object.
    explicit CenteredMelFrames(std::span<const float> samples);

    // (samples + 112) ÷ 160 + 1; 0 for no samples.
    std::int64_t frameCount() const noexcept { return frameCount_; }

    // Frames FIRST ..< END (within 0 ... frameCount()), frame-major,
    // melFeatures values each.
    std::span<const float> frames(std::int64_t first, std::int64_t end);

private:
    std::int64_t sampleCount_;
    std::int64_t frameCount_;
    Reader read_;
    AudioMelSpectrogram mel_;
    std::vector<float> samples_;
    std::vector<float> run_;
    std::vector<float> cache_;
    std::int64_t cacheStart_ = 0;
    std::int64_t cacheEnd_ = 0;
};

}  // namespace vd::speech
