/*
 * Turns times into sample positions, guards the segmentation settings, derives the silence
 * threshold and builds the detector's errors. The constructor of the configuration and later
 * changes both pass through the setters, which share a few small range checks that end in one
 * throwing helper. A configuration that exists therefore already has its values in range, and
 * effectiveNegativeThreshold reads them without checking again. The sample conversions behind
 * VadSegment have no failure path: they saturate instead of throwing.
 */
#include "speech/VAD/VadTypes.hpp"

#include <cmath>
#include <sstream>

namespace vd::speech {

namespace {

// The fraction is dropped, not rounded: 0.0001 s at 16000 Hz is position 1.6 and gives sample 1,
// and -1.6 gives -1. Positive infinity gives INT64_MAX and NaN gives 0. The limit of 9.0e18 lies
// just under 2^63 (about 9.22e18), so what passes it fits the cast.
std::int64_t truncatedSample(double seconds, double sampleRate) {
    const double position = seconds * sampleRate;
    // Out of range (or NaN) has no sample position; keep the conversion
    // defined.
    if (!(std::fabs(position) < 9.0e18)) return position > 0 ? INT64_MAX : (position < 0 ? INT64_MIN : 0);
    return static_cast<std::int64_t>(position);
}

// Throws in every case, so callers need no return after it. Float settings are widened to double
// for the message.
[[noreturn]] void refuse(const char* field, double value, const char* range) {
    std::ostringstream message;
    message << "VadSegmentationConfig." << field << " must be " << range << " (got " << value << ")";
    throw std::invalid_argument(message.str());
}

// NaN fails every comparison, so it is refused with the rest.
double atLeastZero(const char* field, double value) {
    if (!(value >= 0)) refuse(field, value, "at least 0");
    return value;
}

// Both ends are allowed, and NaN is refused because the test is negated as a whole.
float probability(const char* field, float value) {
    if (!(value >= 0 && value <= 1)) refuse(field, value, "between 0 and 1");
    return value;
}

}  // namespace

// The three vectors follow the member order of VadState: hidden state, cell state, context. The
// first two have the same type and width, so swapping them would still compile.
VadState VadState::initial() {
    return {std::vector<float>(stateWidth, 0.0f), std::vector<float>(stateWidth, 0.0f),
            std::vector<float>(contextLength, 0.0f)};
}

std::int64_t VadSegment::startSample(double sampleRate) const { return truncatedSample(startTime, sampleRate); }

std::int64_t VadSegment::endSample(double sampleRate) const { return truncatedSample(endTime, sampleRate); }

// The setters run in argument order and the first bad value throws, so with two bad values only
// the earlier one is named and no object results.
VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech) {
    setMinSpeechDuration(minSpeechDuration);
    setMinSilenceDuration(minSilenceDuration);
    setMaxSpeechDuration(maxSpeechDuration);
    setSpeechPadding(speechPadding);
    setSilenceThresholdForSplit(silenceThresholdForSplit);
    setNegativeThreshold(negativeThreshold);
    setNegativeThresholdOffset(negativeThresholdOffset);
    setMinSilenceAtMaxSpeech(minSilenceAtMaxSpeech);
    setUseMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech);
}

// The check comes before the assignment, so a refused value leaves the previous setting in place;
// the same holds for the other checked setters. Infinity passes.
VadSegmentationConfig& VadSegmentationConfig::setMinSpeechDuration(double seconds) {
    minSpeechDuration_ = atLeastZero("minSpeechDuration", seconds);
    return *this;
}

VadSegmentationConfig& VadSegmentationConfig::setMinSilenceDuration(double seconds) {
    minSilenceDuration_ = atLeastZero("minSilenceDuration", seconds);
    return *this;
}

// Zero is refused here, unlike for the other durations. Infinity passes and stands for no limit.
VadSegmentationConfig& VadSegmentationConfig::setMaxSpeechDuration(double seconds) {
    if (!(seconds > 0)) refuse("maxSpeechDuration", seconds, "above 0");
    maxSpeechDuration_ = seconds;
    return *this;
}

VadSegmentationConfig& VadSegmentationConfig::setSpeechPadding(double seconds) {
    speechPadding_ = atLeastZero("speechPadding", seconds);
    return *this;
}

VadSegmentationConfig& VadSegmentationConfig::setSilenceThresholdForSplit(float value) {
    silenceThresholdForSplit_ = probability("silenceThresholdForSplit", value);
    return *this;
}

// None skips the check and returns to the derived threshold. The helper is called only for its
// exception.
VadSegmentationConfig& VadSegmentationConfig::setNegativeThreshold(std::optional<float> value) {
    if (value) probability("negativeThreshold", *value);
    negativeThreshold_ = value;
    return *this;
}

// There is no upper limit, since effectiveNegativeThreshold raises a result that falls too low.
VadSegmentationConfig& VadSegmentationConfig::setNegativeThresholdOffset(float offset) {
    if (!(offset >= 0)) refuse("negativeThresholdOffset", offset, "at least 0");
    negativeThresholdOffset_ = offset;
    return *this;
}

VadSegmentationConfig& VadSegmentationConfig::setMinSilenceAtMaxSpeech(double seconds) {
    minSilenceAtMaxSpeech_ = atLeastZero("minSilenceAtMaxSpeech", seconds);
    return *this;
}

VadSegmentationConfig& VadSegmentationConfig::setUseMaxPossibleSilenceAtMaxSpeech(bool on) {
    useMaxPossibleSilenceAtMaxSpeech_ = on;
    return *this;
}

// A configured threshold is returned untouched, even 0; the floor applies only to a derived one.
// With the default offset of 0.15, a base of 0.1 gives -0.05 and so returns 0.01.
float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold_) return *negativeThreshold_;
    const float derived = baseThreshold - negativeThresholdOffset_;
    return derived <= 0.01f ? 0.01f : derived;
}

// The text is kept twice: with the prefix for what(), and bare for message().
VadError VadError::modelProcessingFailed(const std::string& message) {
    return VadError(Code::modelProcessingFailed, "Model processing failed: " + message, message);
}

VadError VadError::notInitialized() { return VadError(Code::notInitialized, "VAD system not initialized", {}); }

VadError VadError::modelLoadingFailed() { return VadError(Code::modelLoadingFailed, "Failed to load VAD model", {}); }

}  // namespace vd::speech
