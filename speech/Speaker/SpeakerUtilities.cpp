/*
 * Compares, checks and blends voice embeddings, and works out the values for creating, updating
 * and merging speakers. The functions keep no speaker data: they take lists and values and return
 * new ones, leaving it to the caller to store the result. Those that take in a new embedding for a
 * speaker pass it through validateEmbedding first. Refusals come back as an empty optional or a
 * failure value, mostly with a log entry. updateSpeakerWithSegment builds on addRawEmbedding and
 * updateEmbedding, and createSpeaker on validateSpeakerCreation.
 */
#include "speech/Speaker/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Speaker/EmbeddingMath.hpp"
#include "speech/Speaker/SpeakerFormat.hpp"
#include "speech/Speaker/VDSPOperations.hpp"

namespace vd::speech::SpeakerUtilities {

namespace {

// Stands for "cannot be compared". It fails a strict comparison with any limit, so such a vector
// is never picked as the closest.
constexpr float infinity = std::numeric_limits<float>::infinity();
// Every quality check here asks for at least this magnitude.
constexpr float minimumMagnitude = 0.1f;
// Length of the raw history kept by updateSpeakerWithSegment; once it is full, each new entry
// pushes out the first.
constexpr int maxRawEmbeddings = 50;

bool onlyFinite(std::span<const float> v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

}  // namespace

const AppLogger& logger() {
    // Created on first use and never deleted, so it can still be used while other static objects
    // are being destroyed.
    static const AppLogger* instance = new AppLogger("SpeakerUtilities");
    return *instance;
}

// The result runs from 0 for the same direction through 1 for a right angle to 2 for opposite
// directions; vector length does not matter. For (3, 4) and (4, 3) the dot product is 24 and both
// lengths are 5, so the similarity is 0.96 and the distance 0.04.
float cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    const float dot = vd::dsp::dot(a.data(), b.data(), a.size());
    const float squaresA = VDSPOperations::sumOfSquares(a);
    const float squaresB = VDSPOperations::sumOfSquares(b);
    // The negated comparisons also catch a NaN sum, not just zero, before the division.
    if (!(squaresA > 0) || !(squaresB > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    // Stored embeddings are unit vectors, so the division is usually moot.
    const bool unitVectors = std::fabs(squaresA - 1.0f) <= 0.001f && std::fabs(squaresB - 1.0f) <= 0.001f;
    // Skipping the division for near-unit vectors saves two square roots and changes the
    // similarity by only about one part in a thousand at most.
    const float similarity = unitVectors ? dot : dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
    // Rounding can push the similarity slightly past -1 or 1. This line and the minimum below keep
    // the distance between 0 and 2.
    if (similarity <= -1.0f) return 2.0f;
    // A NaN is handed on unchanged. Comparisons with it are false, so callers that test for a
    // distance below their limit find no match.
    if (std::isnan(similarity)) return similarity;
    return 1.0f - std::min(similarity, 1.0f);
}

bool validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(VDSPOperations::sumOfSquares(embedding));
    // The magnitude must exceed the minimum; being equal is not enough. An embedding containing
    // NaN already fails here, since its magnitude is NaN.
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + formatFloat(magnitude));
        return false;
    }
    // Still needed after the magnitude test, because an infinite value makes the magnitude
    // infinite and passes it.
    if (!onlyFinite(embedding)) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    // The accessor names its reference return type, since a plain lambda would copy each vector.
    // mergeSpeakers calls the same helper with an accessor for raw embeddings.
    return detail::unitMeanOfLeadingLength(embeddings,
                                           [](const std::vector<float>& e) -> const std::vector<float>& { return e; });
}

// ALPHA is the share the current embedding keeps. With 0.9, (1, 0) and (0, 1) blend to (0.9, 0.1),
// which scales to about (0.994, 0.110).
std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, minimumMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    // Both sides are scaled first so that ALPHA alone sets their shares; otherwise the longer
    // vector would weigh more.
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(blended);
}

// A distance below 0.2 is accepted however short the segment is; beyond that, minSegmentDuration
// applies too. The second flag asks for minSpeakerDuration in both cases. Confidence is 1 minus
// the distance, so 0.3 gives 0.7, and a distance above 1 gives a negative value.
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < 0.2f) {
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    }
    // Reached when the distance would do but the segment is too short, so the reason given tells
    // the two refusals apart.
    if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
    return {false, false, confidence, "Distance too far"};
}

// Equally close candidates resolve to the first in the list. An empty list, or one with nothing
// comparable, gives no speaker and an infinite distance.
std::pair<std::optional<Speaker>, float> findClosestSpeaker(std::span<const float> embedding,
                                                            const std::vector<Speaker>& candidates) {
    std::optional<Speaker> best;
    float bestDistance = infinity;
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return {std::move(best), bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config) {
    // The negated form also refuses a NaN duration.
    if (!(duration >= config.minSpeakerDuration)) {
        return SpeakerCreationFailure{"Duration " + formatFloat(duration) + " < minimum " +
                                      formatFloat(config.minSpeakerDuration)};
    }
    if (!validateEmbedding(embedding, minimumMagnitude)) {
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    }
    const auto now = SpeakerClock::now();
    return SpeakerCreationParams{.id = id,
                                 .name = name.value_or("Speaker " + id),
                                 .duration = duration,
                                 .embedding = VDSPOperations::l2Normalize(embedding),
                                 .createdAt = now,
                                 .updatedAt = now};
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config) {
    auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    auto& params = std::get<SpeakerCreationParams>(result);
    // Unlike SpeakerManager::createSpeaker, this adds no raw embedding; the caller also has to
    // store the speaker.
    return Speaker({.id = params.id,
                    .name = params.name,
                    .currentEmbedding = std::move(params.embedding),
                    .duration = params.duration,
                    .createdAt = params.createdAt,
                    .updatedAt = params.updatedAt});
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list, const Uuid& segmentId,
                                                    std::span<const float> embedding,
                                                    SpeakerClock::time_point timestamp, int maxCapacity) {
    // Must precede the code below: a negative capacity would turn into a huge unsigned number, and
    // a capacity of 0 would erase from an empty list.
    if (maxCapacity < 1) {
        logger().error("Invalid raw embedding capacity: " + std::to_string(maxCapacity));
        return std::nullopt;
    }
    if (!validateEmbedding(embedding, minimumMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    RawEmbeddingAddition out{list, false};
    // With a capacity of 50 and 50 entries, the first is dropped and the new one appended, so the
    // list stays at 50.
    if (out.updated.size() >= static_cast<std::size_t>(maxCapacity)) out.updated.erase(out.updated.begin());
    out.updated.emplace_back(segmentId, embedding, timestamp);
    // Recalculation is suggested from the third entry on.
    out.shouldRecalculate = out.updated.size() > 2;
    return out;
}

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const Uuid& segmentId) {
    RawEmbeddingRemoval out{list, std::nullopt, false};
    const auto found = std::find_if(out.updated.begin(), out.updated.end(),
                                    [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    // An unknown segment returns the list unchanged, with nothing removed and no recalculation.
    if (found == out.updated.end()) return out;
    out.removed = *found;
    out.updated.erase(found);
    // Once the last entry is gone there is nothing left to compute a main embedding from, so the
    // flag stays false.
    out.shouldRecalculate = !out.updated.empty();
    return out;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            std::span<const float> segmentEmbedding,
                                                            const Uuid& segmentId, float alpha,
                                                            float minSegmentDuration) {
    if (!(segmentDuration >= minSegmentDuration) || !validateEmbedding(segmentEmbedding, minimumMagnitude)) {
        return std::nullopt;
    }
    const auto normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    const auto now = SpeakerClock::now();
    auto added = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, now, maxRawEmbeddings);
    if (!added) return std::nullopt;
    SpeakerUpdateResult out;
    // This is empty when the current main embedding is empty or of another length, while the raw
    // list and duration are still filled in. The caller must check it before use.
    out.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
    out.updatedRawEmbeddings = std::move(added->updated);
    out.updatedDuration = currentDuration + segmentDuration;
    out.shouldRecalculate = out.updatedRawEmbeddings.size() > 2;
    return out;
}

std::optional<MergedSpeakers> mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                            const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                            int maxCapacity) {
    // A capacity of 0 is allowed here, unlike in addRawEmbedding. A negative one is stopped before
    // the cast would make it huge.
    if (maxCapacity < 0) {
        logger().error("Invalid raw embedding capacity: " + std::to_string(maxCapacity));
        return std::nullopt;
    }
    MergedSpeakers out;
    out.mergedRaw = detail::mergedRawEmbeddings(speaker1Raw, speaker2Raw, static_cast<std::size_t>(maxCapacity));
    // The durations are summed in full, whatever the capacity does to the raw list.
    out.mergedDuration = speaker1Duration + speaker2Duration;
    // Computed from the merged raw embeddings alone; the two speakers' former main embeddings are
    // not part of the input.
    out.newMainEmbedding = detail::unitMeanOfLeadingLength(
        out.mergedRaw, [](const RawEmbedding& r) -> const std::vector<float>& { return r.embedding; });
    return out;
}

}  // namespace vd::speech::SpeakerUtilities
