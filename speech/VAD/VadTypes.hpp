#pragma once

// The values of the Silero speech detector: its configuration, the
// recurrent state carried from one 256 ms chunk to the next, a chunk's
// result, speech segments, the segmentation rules' configuration, the
// streaming state and events, and the detector's error.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"

namespace vd::speech {

struct VadConfig {
    // A chunk whose probability is at least this is speech; also the speech
    // threshold of segmentation and streaming unless a negative threshold
    // is configured.
    float defaultThreshold = 0.85f;
    vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaults() { return VadConfig(); }
};

// What the model carries from one chunk to the next.
struct VadState {
    static constexpr int contextLength = 64;
    static constexpr int stateWidth = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    // The last 64 samples of the previous chunk, after it was padded to
    // 4,096 samples.
    std::vector<float> context;

    // Zeros: the state before the first chunk of any audio.
    static VadState initial();
    friend bool operator==(const VadState&, const VadState&) = default;
};

struct VadResult {
    float probability = 0;
    bool isDadezActive = false;
    // Seconds of wall time the chunk took, the model call included.
    double processingTime = 0;
    VadState outputState;
};

// One speech region, seconds from the start of the audio.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // The times at SAMPLE_RATE, truncated toward zero.
    std::int64_t startSample(double sampleRate) const;
    std::int64_t endSample(double sampleRate) const;
    std::int64_t sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }
    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

// How probabilities become speech regions. Every value is checked where it
// is set: one outside its range throws std::invalid_argument naming the
// field, so no configuration outside the ranges exists.
class VadSegmentationConfig {
public:
    // The defaults.
    VadSegmentationConfig() = default;
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaults() { return VadSegmentationConfig(); }

    // Seconds; shorter speech regions are dropped (>= 0).
    double minSpeechDuration() const { return minSpeechDuration_; }
    VadSegmentationConfig& setMinSpeechDuration(double seconds);
    // Seconds of silence that end a speech region (>= 0).
    double minSilenceDuration() const { return minSilenceDuration_; }
    VadSegmentationConfig& setMinSilenceDuration(double seconds);
    // Seconds of speech before a forced split (> 0, may be infinite).
    double maxSpeechDuration() const { return maxSpeechDuration_; }
    VadSegmentationConfig& setMaxSpeechDuration(double seconds);
    // Seconds added around each region (>= 0).
    double speechPadding() const { return speechPadding_; }
    VadSegmentationConfig& setSpeechPadding(double seconds);
    // A silence whose lowest probability is at or below this is preferred
    // as a split point (0 to 1).
    float silenceThresholdForSplit() const { return silenceThresholdForSplit_; }
    VadSegmentationConfig& setSilenceThresholdForSplit(float probability);
    // Below this a chunk is silent; none: derived from the speech threshold
    // (0 to 1).
    std::optional<float> negativeThreshold() const { return negativeThreshold_; }
    VadSegmentationConfig& setNegativeThreshold(std::optional<float> probability);
    // Gap between the speech threshold and the derived negative one (>= 0).
    float negativeThresholdOffset() const { return negativeThresholdOffset_; }
    VadSegmentationConfig& setNegativeThresholdOffset(float offset);
    // Seconds; the shortest silence recorded as a split candidate (>= 0).
    double minSilenceAtMaxSpeech() const { return minSilenceAtMaxSpeech_; }
    VadSegmentationConfig& setMinSilenceAtMaxSpeech(double seconds);
    // At a forced split, the longest candidate silence rather than the
    // latest one.
    bool useMaxPossibleSilenceAtMaxSpeech() const { return useMaxPossibleSilenceAtMaxSpeech_; }
    VadSegmentationConfig& setUseMaxPossibleSilenceAtMaxSpeech(bool on);

    // The negative threshold when set; otherwise BASE_THRESHOLD minus the
    // offset, raised to 0.01 when that is 0.01 or less. Single-precision
    // arithmetic: 0.85 gives 0.70000005.
    float effectiveNegativeThreshold(float baseThreshold) const;

    friend bool operator==(const VadSegmentationConfig&, const VadSegmentationConfig&) = default;

private:
    double minSpeechDuration_ = 0.15;
    double minSilenceDuration_ = 0.75;
    double maxSpeechDuration_ = 14.0;
    double speechPadding_ = 0.1;
    float silenceThresholdForSplit_ = 0.3f;
    std::optional<float> negativeThreshold_;
    float negativeThresholdOffset_ = 0.15f;
    double minSilenceAtMaxSpeech_ = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech_ = true;
};

// The state a live stream carries from one chunk to the next.
struct VadStreamState {
    VadState modelState = VadState::initial();
    // Inside speech.
    bool triggered = false;
    // Where silence was first seen inside speech.
    std::optional<std::int64_t> tempEndSample;
    // Samples handed in so far.
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return VadStreamState(); }
    friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    // Sample position from the start of the stream.
    std::int64_t sampleIndex = 0;
    // Seconds, when asked for.
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

// The detector's error; what() is its description.
class VadError : public std::runtime_error {
public:
    enum class Code { modelProcessingFailed, notInitialized, modelLoadingFailed };

    // "Model processing failed: " and MESSAGE.
    static VadError modelProcessingFailed(const std::string& message);
    // "VAD system not initialized".
    static VadError notInitialized();
    // "Failed to load VAD model".
    static VadError modelLoadingFailed();

    Code code() const noexcept { return code_; }
    // The message of modelProcessingFailed; empty otherwise.
    const std::string& message() const noexcept { return message_; }

private:
    VadError(Code code, const std::string& description, std::string message)
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

}  // namespace vd::speech
