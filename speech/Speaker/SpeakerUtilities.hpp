#pragma once

// Stateless operations on speaker embeddings and records: the cosine
// distance every speaker comparison uses, the embedding quality gate,
// averaging and smoothing, the assign-and-update rule, the closest-speaker
// search, validated speaker creation and the bookkeeping of a bounded list
// of raw embeddings. Nothing throws: unusable input gives +infinity, false,
// nothing or a failure value, with a log line under "SpeakerUtilities".

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Speaker/Speaker.hpp"

namespace vd::speech::SpeakerUtilities {

// Limits of the assign-and-update rule; durations in seconds.
struct AssignmentConfig {
    // At this distance or farther a segment is not assigned (distances
    // below 0.2 aside).
    float maxDistanceForAssignment = 0.65f;
    // An ordinarily assigned segment updates the speaker only at or below this.
    float maxDistanceForUpdate = 0.45f;
    // Least speech for creating or updating a speaker.
    float minSpeakerDuration = 4.0f;
    // Least segment length for an ordinary assignment.
    float minSegmentDuration = 1.0f;

    static AssignmentConfig macOS() { return {}; }
    static AssignmentConfig iOS() { return {.maxDistanceForAssignment = 0.55f}; }
    // The preset of this platform: the desktop one.
    static AssignmentConfig current() { return macOS(); }
    static AssignmentConfig defaults() { return current(); }
};

struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0;
    std::string reason;
};

struct SpeakerCreationParams {
    std::string id;
    std::string name;
    float duration = 0;
    std::vector<float> embedding;
    SpeakerClock::time_point createdAt;
    SpeakerClock::time_point updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    // Nothing when the main embedding could not be blended.
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
};

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    // True once the list holds three or more entries.
    bool shouldRecalculate = false;
};

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    // True when an entry was removed and some remain.
    bool shouldRecalculate = false;
};

struct MergedSpeakers {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration = 0;
    std::optional<std::vector<float>> newMainEmbedding;
};

// The logger of these operations, made on first use.
const AppLogger& logger();

// 1 − cosine similarity in [0, 2]; +infinity (with a log line) when A is
// empty, the lengths differ or either vector has no magnitude. Vectors whose
// sums of squares lie within 0.001 of 1 are taken as unit vectors.
float cosineDistance(std::span<const float> a, std::span<const float> b);

// False (with a log line) for an empty embedding, a magnitude not above
// MIN_MAGNITUDE (NaN included), or an infinite or NaN value.
bool validateEmbedding(std::span<const float> embedding, float minMagnitude);

// The unit-length mean of the embeddings of the first one's length; nothing
// for no embeddings or an empty first one.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

// unit(alpha × unit(CURRENT) + (1 − alpha) × unit(NEW)); nothing (with a log
// line) when CURRENT is empty, the lengths differ or NEW fails the quality
// gate.
std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha);

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);

// The candidate whose main embedding is strictly closest (the first on
// ties) with its distance; (nothing, +infinity) when none qualifies.
std::pair<std::optional<Speaker>, float> findClosestSpeaker(std::span<const float> embedding,
                                                            const std::vector<Speaker>& candidates);

// The duration is tested before the embedding.
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config);

// LIST with the unit-length EMBEDDING appended (its first entry dropped once
// when it already holds MAX_CAPACITY or more); nothing when the embedding
// fails the quality gate or MAX_CAPACITY is below 1.
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list, const Uuid& segmentId,
                                                    std::span<const float> embedding,
                                                    SpeakerClock::time_point timestamp, int maxCapacity);

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const Uuid& segmentId);

// Adds a segment to a speaker's data without touching a record; nothing when
// the segment is shorter than MIN_SEGMENT_DURATION or its embedding fails
// the quality gate.
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            std::span<const float> segmentEmbedding,
                                                            const Uuid& segmentId, float alpha,
                                                            float minSegmentDuration);

// Speaker 1's entries then speaker 2's; over MAX_CAPACITY the newest
// MAX_CAPACITY by timestamp, newest first. Nothing (with a log line) for a
// negative capacity.
std::optional<MergedSpeakers> mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                            const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                            int maxCapacity);

}  // namespace vd::speech::SpeakerUtilities
