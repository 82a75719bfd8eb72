#pragma once

// The records of end-to-end diarization: per-frame speaker probabilities in
// blocks (frame-major: slot s of frame f at f × numSpeakers + s), the
// timeline's settings, the speaker segments made from the probabilities
// (half-open frame ranges), the update a block produces and the timeline's
// error. Frames count from the start of the timeline; times are frames ×
// the frame duration.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crypto/Uuid.hpp"

namespace vd::speech {

// How a frame's probability contributes to a segment's activity. Onset and
// offset thresholds always compare the raw probability.
enum class DiarizerActivityType {
    sigmoids,  // the probability itself
    logits,    // ln(p / (1 − p)), p clamped to 0.000001 ... 0.999999 first
};

float evaluationFunction(DiarizerActivityType type, float probability) noexcept;

// Seconds to whole frames, halves away from zero; throws
// std::invalid_argument naming FIELD when the quotient is not finite or
// leaves the signed 64-bit range.
std::int64_t secondsToFrames(float seconds, float frameDurationSeconds, const char* field);

struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    // A silent slot starts speaking at the first frame strictly above.
    float onsetThreshold = 0.5f;
    // A speaking slot stops at the first frame not at least this (NaN too).
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    // Speech runs shorter than this are dropped.
    std::int64_t minFramesOn = 0;
    // A run starting at most this many frames after the previous padded end
    // of the same slot merges into it.
    std::int64_t minFramesOff = 0;
    // Finalized frames of predictions kept; absent keeps all, 0 none.
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    // Also record segments in the speaker objects.
    bool storeSegments = true;

    // The arguments of the frame form; absent speaker count and frame
    // duration become 1 and 0.08 s.
    struct Frames {
        std::optional<std::int64_t> numSpeakers;
        std::optional<float> frameDurationSeconds;
        float onsetThreshold = 0.5f;
        float offsetThreshold = 0.5f;
        std::int64_t onsetPadFrames = 0;
        std::int64_t offsetPadFrames = 0;
        std::int64_t minFramesOn = 0;
        std::int64_t minFramesOff = 0;
        DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
        std::optional<std::int64_t> maxStoredFrames;
        bool storeSegments = true;
    };
    // The seconds form: pads and minimum durations in seconds, converted
    // with the resolved frame duration.
    struct Seconds {
        std::optional<std::int64_t> numSpeakers;
        std::optional<float> frameDurationSeconds;
        float onsetThreshold = 0.5f;
        float offsetThreshold = 0.5f;
        float onsetPadSeconds = 0;
        float offsetPadSeconds = 0;
        float minDurationOn = 0;
        float minDurationOff = 0;
        DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
        std::optional<std::int64_t> maxStoredFrames;
        bool storeSegments = true;
    };

    // Both throw std::invalid_argument naming the field and value that
    // validate() refuses.
    static DiarizerTimelineConfig fromFrames(const Frames& args);
    static DiarizerTimelineConfig fromSeconds(const Seconds& args);
    // Thresholds 0.5, no pads or minimums, everything stored.
    static DiarizerTimelineConfig defaults(std::int64_t numSpeakers, float frameDurationSeconds);
    // Four slots of 0.08 s, otherwise as defaults(); made once.
    static const DiarizerTimelineConfig& sortformerDefault();

    float onsetPadSeconds() const { return static_cast<float>(onsetPadFrames) * frameDurationSeconds; }
    float offsetPadSeconds() const { return static_cast<float>(offsetPadFrames) * frameDurationSeconds; }
    float minDurationOn() const { return static_cast<float>(minFramesOn) * frameDurationSeconds; }
    float minDurationOff() const { return static_cast<float>(minFramesOff) * frameDurationSeconds; }
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    // Throws std::invalid_argument naming the field and its value for a
    // speaker count below 1, a frame duration that is not finite and above
    // 0, or a negative pad, minimum or stored-frame bound.
    void validate() const;

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

// One block of a diarizer's output: finalized frames (final model output)
// and the tentative frames that follow them (still revisable; replaced by
// the next chunk).
struct DiarizerChunkResult {
    std::int64_t startFrame = 0;
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount);

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // FRAME counts from the chunk's first finalized frame. 0 past the block
    // or for SPEAKER ≥ NUM_SPEAKERS; NaN for a negative speaker or frame.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

class DiarizerSegment {
public:
    // Each constructor makes a fresh random identifier.
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    // Times become the nearest frames, halves away from zero; throws
    // std::invalid_argument when a quotient is not finite or out of range.
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    const crypto::Uuid& id() const noexcept { return id_; }
    float frameDurationSeconds() const noexcept { return frameDurationSeconds_; }

    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool isFinalized;
    // Mean activity contribution over the segment's active frames.
    float activity;

    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    float duration() const { return frameDurationSeconds_ * static_cast<float>(endFrame - startFrame); }
    std::int64_t length() const { return endFrame - startFrame; }
    // "Speaker " + the slot.
    std::string speakerLabel() const;

    // Touching segments overlap too.
    bool overlaps(const DiarizerSegment& other) const;
    // Length-weighted mean activity, then the union of both ranges.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t toFrame);
    void extendStart(std::int64_t toFrame);

    // Equal frames and slot, whatever the identifier, flag or activity.
    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    // By start, then end, then slot.
    friend bool operator<(const DiarizerSegment& a, const DiarizerSegment& b);

private:
    crypto::Uuid id_;
    float frameDurationSeconds_;
};

struct DiarizerTimelineUpdate {
    // The segments that became final in this update.
    std::vector<DiarizerSegment> finalizedSegments;
    // The whole tentative set after it.
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Code { misalignedFinalizedPredictions, misalignedTentativePredictions };

    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t numSpeakers);
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t numSpeakers);

    Code code() const noexcept { return code_; }
    std::int64_t count() const noexcept { return count_; }
    std::int64_t numSpeakers() const noexcept { return numSpeakers_; }
    std::string errorDescription() const { return what(); }

private:
    DiarizerTimelineError(Code code, std::int64_t count, std::int64_t numSpeakers);
    Code code_;
    std::int64_t count_;
    std::int64_t numSpeakers_;
};

}  // namespace vd::speech
