/*
 * Builds and checks the timeline's configuration, converts times to frame counts, and implements
 * the chunk, segment and error types the timeline exchanges with its callers. Configurations given
 * in seconds pass through the frame-based factory first, because the conversion needs a valid
 * frame duration, and are validated again afterwards. Invalid settings raise
 * std::invalid_argument, while prediction arrays of the wrong size have an error type of their
 * own.
 */
#include "speech/Diarizer/DiarizerTimeline/DiarizerTimelineTypes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace vd::speech {

namespace {

// Stream formatting keeps small values readable: 0.0000001 prints as 1e-07, where std::to_string
// would give 0.000000.
std::string describe(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

void requireNonNegative(std::int64_t value, const char* field) {
    if (value < 0)
        throw std::invalid_argument(std::string(field) + " must not be negative (" + std::to_string(value) + ")");
}

}  // namespace

// Gives what one frame adds to a segment's activity: the probability itself, or otherwise its
// log-odds, so 0.5 gives 0 and 0.9 about 2.2. The timeline averages these values, so with log-odds
// a segment's activity may be negative or above 1.
float evaluationFunction(DiarizerActivityType type, float probability) noexcept {
    if (type == DiarizerActivityType::sigmoids) return probability;
    // Keeps the logarithm finite at 0 and 1, where it would otherwise be infinite; results stay
    // within about 13.8 of zero.
    const float p = std::clamp(probability, 0.000001f, 0.999999f);
    return std::log(p / (1.0f - p));
}

std::int64_t secondsToFrames(float seconds, float frameDurationSeconds, const char* field) {
    // In single precision, as the values are stored: 0.12 s of 0.08 s frames
    // is 1.5 frames and rounds to 2.
    const float frames = seconds / frameDurationSeconds;
    // 2^63 is exactly representable; anything from there up does not fit.
    constexpr float limit = 9223372036854775808.0f;
    // A zero frame duration yields infinity or NaN and is caught here as well. The range check
    // must precede llround, whose result is unspecified when the value does not fit.
    if (!std::isfinite(frames) || !(std::fabs(frames) < limit)) {
        throw std::invalid_argument(std::string(field) + " is not a frame count: " + describe(seconds) + " s of " +
                                    describe(frameDurationSeconds) + " s frames");
    }
    // Halves round away from zero, whatever the current rounding mode. Negative times give
    // negative counts, which are legitimate here; configurations refuse them in validate().
    return std::llround(frames);
}

// A missing speaker count becomes 1 and a missing frame duration 0.08 s. The result is validated
// before it is returned, so callers do not receive an unusable configuration.
DiarizerTimelineConfig DiarizerTimelineConfig::fromFrames(const Frames& a) {
    DiarizerTimelineConfig c;
    c.numSpeakers = a.numSpeakers.value_or(1);
    c.frameDurationSeconds = a.frameDurationSeconds.value_or(0.08f);
    c.onsetThreshold = a.onsetThreshold;
    c.offsetThreshold = a.offsetThreshold;
    c.onsetPadFrames = a.onsetPadFrames;
    c.offsetPadFrames = a.offsetPadFrames;
    c.minFramesOn = a.minFramesOn;
    c.minFramesOff = a.minFramesOff;
    c.activityType = a.activityType;
    c.maxStoredFrames = a.maxStoredFrames;
    c.storeSegments = a.storeSegments;
    c.validate();
    return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(const Seconds& a) {
    // Checked first: the conversions below divide by the frame duration.
    DiarizerTimelineConfig c = fromFrames({.numSpeakers = a.numSpeakers,
                                           .frameDurationSeconds = a.frameDurationSeconds,
                                           .onsetThreshold = a.onsetThreshold,
                                           .offsetThreshold = a.offsetThreshold,
                                           .activityType = a.activityType,
                                           .maxStoredFrames = a.maxStoredFrames,
                                           .storeSegments = a.storeSegments});
    // The pads and minimums were left out of the call above and are filled in here from seconds.
    c.setOnsetPadSeconds(a.onsetPadSeconds);
    c.setOffsetPadSeconds(a.offsetPadSeconds);
    c.setMinDurationOn(a.minDurationOn);
    c.setMinDurationOff(a.minDurationOff);
    // The second check catches negative times: an onset pad of -0.16 s with 0.08 s frames becomes
    // -2 frames and is refused.
    c.validate();
    return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaults(std::int64_t numSpeakers, float frameDurationSeconds) {
    return fromFrames({.numSpeakers = numSpeakers, .frameDurationSeconds = frameDurationSeconds});
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    // Built on the first call and shared from then on; initialization of a local static is
    // thread-safe, and the reference stays valid until the program ends.
    static const DiarizerTimelineConfig config = defaults(4, 0.08f);
    return config;
}

// Only the frame count is stored, so changing frameDurationSeconds later does not rescale it. This
// holds for all four setters, and they do not check the sign; validate() does.
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = secondsToFrames(seconds, frameDurationSeconds, "onsetPadSeconds");
}
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = secondsToFrames(seconds, frameDurationSeconds, "offsetPadSeconds");
}
// For example, 0.24 s with 0.08 s frames gives 3 frames.
void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = secondsToFrames(seconds, frameDurationSeconds, "minDurationOn");
}
void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = secondsToFrames(seconds, frameDurationSeconds, "minDurationOff");
}

void DiarizerTimelineConfig::validate() const {
    if (numSpeakers < 1) {
        throw std::invalid_argument("numSpeakers must be at least 1 (" + std::to_string(numSpeakers) + ")");
    }
    // The duration is a divisor in secondsToFrames and a factor in the timeline's durations, so
    // zero, negative, infinite and NaN values are all refused.
    if (!std::isfinite(frameDurationSeconds) || !(frameDurationSeconds > 0)) {
        throw std::invalid_argument("frameDurationSeconds must be a finite number above 0 (" +
                                    describe(frameDurationSeconds) + ")");
    }
    requireNonNegative(onsetPadFrames, "onsetPadFrames");
    requireNonNegative(offsetPadFrames, "offsetPadFrames");
    requireNonNegative(minFramesOn, "minFramesOn");
    requireNonNegative(minFramesOff, "minFramesOff");
    // No value means unlimited history, while zero is valid and means that no finalized
    // probabilities are stored.
    if (maxStoredFrames) requireNonNegative(*maxStoredFrames, "maxStoredFrames");
}

// Stores the counts as given, without comparing them with the arrays; the timeline does that when
// the chunk is added.
DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : startFrame(startFrame),
      finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

namespace {

// Looks up a value in an array laid out frame by frame. The frame is relative to the block, not to
// the stream. Negative arguments give NaN, while positions past the end give 0. With 4 speakers,
// frame 2 of speaker 1 is index 9.
float blockProbability(const std::vector<float>& values, std::int64_t frames, std::int64_t speaker, std::int64_t frame,
                       std::int64_t numSpeakers) {
    if (speaker < 0 || frame < 0) return std::numeric_limits<float>::quiet_NaN();
    if (frame >= frames || speaker >= numSpeakers) return 0;
    // A record whose counts overstate its array reads nothing past it.
    const auto index = static_cast<std::uint64_t>(frame) * static_cast<std::uint64_t>(numSpeakers) +
                       static_cast<std::uint64_t>(speaker);
    return index < values.size() ? values[index] : 0.0f;
}

}  // namespace

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    return blockProbability(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return blockProbability(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

// Each construction draws a new random identifier, so the same tentative speech reported again
// after another block has a different one.
DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      activity(activity),
      id_(crypto::Uuid::random()),
      frameDurationSeconds_(frameDurationSeconds) {}

// Each end is rounded on its own: with 0.08 s frames, 0.1 s to 0.5 s becomes frames 1 to 6. Times
// that do not give a frame count throw std::invalid_argument.
DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, secondsToFrames(startTime, frameDurationSeconds, "startTime"),
                           secondsToFrames(endTime, frameDurationSeconds, "endTime"), finalized, frameDurationSeconds,
                           activity);
}

std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

// Segments that merely touch count as overlapping: 10 to 20 overlaps 20 to 30, but not 21 to 30.
// The speaker is not compared.
bool DiarizerSegment::overlaps(const DiarizerSegment& other) const {
    return other.endFrame >= startFrame && endFrame >= other.startFrame;
}

// Activity becomes the mean weighted by length: 10 frames at 0.8 and 30 frames at 0.4 give 0.5. It
// must be computed before the bounds change, and a gap between the two segments adds no weight. If
// the lengths sum to zero, activity becomes 0.
void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const auto a = static_cast<float>(endFrame - startFrame);
    const auto b = static_cast<float>(other.endFrame - other.startFrame);
    activity = a + b > 0 ? (activity * a + other.activity * b) / (a + b) : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

// The bounds can only grow: a frame already inside the segment changes nothing.
void DiarizerSegment::extendEnd(std::int64_t toFrame) { endFrame = std::max(endFrame, toFrame); }
void DiarizerSegment::extendStart(std::int64_t toFrame) { startFrame = std::min(startFrame, toFrame); }

// Orders by start, then end, then speaker. Segments equal in all three are equivalent here even if
// their activity or identifier differs, so an ordered set using this comparison would keep only
// one of them.
bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) {
    if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
    if (a.endFrame != b.endFrame) return a.endFrame < b.endFrame;
    return a.speakerIndex < b.speakerIndex;
}

namespace {

std::string misalignedMessage(const char* kind, std::int64_t count, std::int64_t numSpeakers) {
    return std::string("The number of ") + kind + " predictions (" + std::to_string(count) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

}  // namespace

// The base class is built before the members, so the message is made from the parameters and not
// from code_, count_ or numSpeakers_.
DiarizerTimelineError::DiarizerTimelineError(Code code, std::int64_t count, std::int64_t numSpeakers)
    : std::runtime_error(misalignedMessage(code == Code::misalignedFinalizedPredictions ? "finalized" : "tentative",
                                           count, numSpeakers)),
      code_(code),
      count_(count),
      numSpeakers_(numSpeakers) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count,
                                                                            std::int64_t numSpeakers) {
    return DiarizerTimelineError(Code::misalignedFinalizedPredictions, count, numSpeakers);
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count,
                                                                            std::int64_t numSpeakers) {
    return DiarizerTimelineError(Code::misalignedTentativePredictions, count, numSpeakers);
}

}  // namespace vd::speech
