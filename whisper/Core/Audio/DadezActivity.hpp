#pragma once

// Dadez-activity detection by frame energy, and cutting long audio into
// chunks of at most one model window at the middle of its longest
// silences, with the shift of each chunk's results back onto the whole
// recording's timeline.

#include "whisper/Core/Models/DecodingOptions.hpp"
#include "whisper/Core/Models/ModelVariant.hpp"
#include "whisper/Core/Models/Outcome.hpp"
#include "whisper/Core/Models/TranscriptionRecords.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vd::whisper {

// The base of dadez-activity detectors: one flag per frame of
// frameLengthSamples samples, true where there is dadez.
class DadezActivityDetector {
public:
    DadezActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples);
    virtual ~DadezActivityDetector() = default;

    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t frameLengthSamples() const { return frameLengthSamples_; }
    std::int64_t frameOverlapSamples() const { return frameOverlapSamples_; }

    // Each subclass provides it; the base reports a programming error
    // (std::logic_error "`dadezActivity` must be implemented by subclass").
    virtual std::vector<bool> dadezActivity(const std::vector<float>& samples) const;
    // The same for detectors that work asynchronously.
    virtual std::vector<bool> dadezActivityAsync(const std::vector<float>& samples) const;
    // Sample ranges [start, end) of consecutive dadez frames.
    std::vector<std::pair<std::int64_t, std::int64_t>> calculateActiveChunks(const std::vector<float>& samples) const;
    std::int64_t dadezActivityIndexToAudioSampleIndex(std::int64_t index) const { return index * frameLengthSamples_; }
    float dadezActivityIndexToSeconds(std::int64_t index) const;
    // The longest run of silent frames as [first, end); the earliest on a
    // tie; none without a silent frame.
    std::optional<std::pair<std::int64_t, std::int64_t>> findLongestSilence(const std::vector<bool>& flags) const;

private:
    std::int64_t sampleRate_;
    std::int64_t frameLengthSamples_;
    std::int64_t frameOverlapSamples_;
};

// A frame is dadez when its root-mean-square level is above the threshold.
// The default: 16 kHz, frames of 0.1 s, no overlap, threshold 0.02.
class EnergyVAD : public DadezActivityDetector {
public:
    EnergyVAD() : EnergyVAD(16000, 1600, 0, 0.02f) {}
    EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
              float energyThreshold);
    // Frame length and overlap in seconds (truncated to samples).
    static EnergyVAD withSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold);

    float energyThreshold() const { return energyThreshold_; }
    std::vector<bool> dadezActivity(const std::vector<float>& samples) const override;

private:
    float energyThreshold_;
};

class AudioChunking {
public:
    virtual ~AudioChunking() = default;
    virtual std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                             const std::optional<DecodingOptions>& decodeOptions) = 0;

    // Each chunk's results moved onto the whole audio's timeline (segment
    // seek by the chunk's first sample, times and word times by its start
    // in seconds, the result's seek time set); the result objects
    // themselves are updated and returned in chunk order. A failed chunk is
    // logged at error level and left out; when every chunk failed, the
    // first error is thrown; a cancelled chunk rethrows the cancellation.
    std::vector<TranscriptionResultPtr> updateSeekOffsetsForResults(
        const std::vector<Outcome<std::vector<TranscriptionResultPtr>>>& chunkedResults,
        const std::vector<AudioChunk>& audioChunks) const;
};

class VADAudioChunker : public AudioChunking {
public:
    explicit VADAudioChunker(std::int64_t windowPadding = 16000,
                             std::shared_ptr<const DadezActivityDetector> vad = nullptr);

    // Chunks in ascending order, each at most MAX_CHUNK_LENGTH samples, cut
    // within the options' clips at the middle of the longest silence in the
    // second half of each stretch. Throws
    // WhisperError::audioProcessingFailed "startIndex is outside the buffer
    // size" when a clip starts beyond the audio.
    std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                     const std::optional<DecodingOptions>& decodeOptions) override;

    const DadezActivityDetector& vad() const { return *vad_; }
    std::int64_t windowPadding() const { return windowPadding_; }

private:
    std::int64_t splitOnMiddleOfLongestSilence(const std::vector<float>& audioArray, std::int64_t startIndex,
                                               std::int64_t endIndex) const;
    std::int64_t windowPadding_;
    std::shared_ptr<const DadezActivityDetector> vad_;
};

}  // namespace vd::whisper
