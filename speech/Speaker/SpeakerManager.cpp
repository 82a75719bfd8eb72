/*
 * Matches voice embeddings to stored speakers by cosine distance to each one's main embedding, and
 * keeps the map of speakers together with the counter that numbers new ones. Assignment scales the
 * input to unit length, scans the map for the nearest speaker, then updates that record or, if the
 * speech is long enough, creates a new one. Seeding, direct writes and reset change the same map
 * and adjust the counter to suit. Lookups hand out copies, so editing a returned speaker does not
 * change the stored one.
 */
#include "speech/Speaker/SpeakerManager.hpp"

#include <algorithm>
#include <limits>

#include "speech/Speaker/SpeakerFormat.hpp"
#include "speech/Speaker/SpeakerUtilities.hpp"
#include "speech/Speaker/VDSPOperations.hpp"

namespace vd::speech {

namespace {

// Starting value of the nearest search and the distance reported without a match. No distance that
// is infinite or NaN compares below it.
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t largestId = std::numeric_limits<std::int64_t>::max();
// Weight the stored main embedding keeps when a close match refines it.
constexpr float refinementAlpha = 0.9f;

// The number after N; the largest id has none, so the counter stays there.
std::int64_t after(std::int64_t n) { return n == largestId ? largestId : n + 1; }

}  // namespace

// The settings are copied into public fields, so changing CONFIG afterwards has no effect on the
// manager. The map starts empty and the counter at 1.
SpeakerManager::SpeakerManager(const Config& config)
    : speakerThreshold(config.speakerThreshold),
      embeddingThreshold(config.embeddingThreshold),
      minSpeechDuration(config.minSpeechDuration),
      minEmbeddingUpdateDuration(config.minEmbeddingUpdateDuration),
      logger_("SpeakerManager") {}

std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    // The unit-length form is what a new speaker stores and what refines an old one, which lets
    // cosineDistance skip its division later.
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const auto [closest, distance] = findClosestSpeaker(normalized);
    // The comparison is strict, so a distance equal to the limit does not join. findSpeaker does
    // accept that distance. CLOSEST is empty when the map is empty or no speaker could be
    // compared.
    if (closest && distance < limit) {
        updateExistingSpeaker(*closest, normalized, speechDuration, distance);
        // Read back after the update, so the caller gets the record with its new duration and
        // embedding.
        return getSpeaker(*closest);
    }
    // Speech of exactly the minimum length is enough. The distance is passed on just for the log
    // message; it is infinite when there was nothing to compare with.
    if (speechDuration >= minSpeechDuration) return createSpeaker(normalized, speechDuration, distance);
    logger_.debug("Audio segment too short (" + formatFloat(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

std::pair<std::optional<std::string>, float> SpeakerManager::findClosestSpeaker(
    std::span<const float> embedding) const {
    std::optional<std::string> best;
    float bestDistance = infinity;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // With a strict comparison the first of several equally close speakers wins, in string
        // order of ids, so "10" beats "2". A speaker whose distance is infinite or NaN can never
        // be chosen.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = id;
        }
    }
    return {best, bestDistance};
}

// Handles two bands of match. Below embeddingThreshold the embedding refines the speaker's main
// one; from there up to the assignment limit only the speaking time and the update time change.
void SpeakerManager::updateExistingSpeaker(const std::string& id, std::span<const float> embedding, float duration,
                                           float distance) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& speaker = found->second;
    if (distance < embeddingThreshold) {
        // The sum is a squared length, so 0.01 asks for a length above 0.1. A unit vector gives
        // about 1 and passes.
        if (VDSPOperations::sumOfSquares(embedding) > 0.01f) {
            // Assignment receives no segment id, so the entry gets a fresh random one.
            // reassignSegment needs such an id to find a raw embedding.
            speaker.updateMainEmbedding(duration, embedding, Uuid::random(), refinementAlpha);
        }
        return;
    }
    // A weaker match, 0.56 to 0.84 by default, counts as this speaker's speech but leaves the main
    // embedding alone, since blending in doubtful voices would pull it away from the speaker.
    speaker.duration += duration;
    speaker.updatedAt = SpeakerClock::now();
}

std::optional<Speaker> SpeakerManager::createSpeaker(std::span<const float> embedding, float duration,
                                                     float closestDistance) {
    // Ids stay unique: skip numbers that seeding or direct writes already
    // gave to a stored speaker.
    std::int64_t number = nextSpeakerId_;
    // Needed because seeding can set the counter below a stored id. If the map holds "3" and a
    // later call seeds "2", the counter becomes 3; this loop then moves on to 4, and the counter
    // ends at 5.
    while (speakerDatabase_.contains(std::to_string(number))) {
        // Checked before the increment, because raising the largest value would be signed
        // overflow, which is undefined.
        if (number == largestId) {
            logger_.error("No speaker id left for a new speaker");
            return std::nullopt;
        }
        ++number;
    }
    const std::string id = std::to_string(number);
    nextSpeakerId_ = after(number);

    // One reading of the clock serves both speaker times and the raw embedding, so all three
    // agree.
    const auto now = SpeakerClock::now();
    Speaker speaker({.id = id,
                     .name = "Speaker " + id,
                     .currentEmbedding = {embedding.begin(), embedding.end()},
                     .duration = duration,
                     .createdAt = now,
                     .updatedAt = now});
    // The first embedding also enters the raw history, so a later recomputation from that history
    // has it to draw on.
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), embedding, now));
    // The map receives its own copy, which leaves SPEAKER intact to be returned.
    speakerDatabase_.insert_or_assign(id, speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + formatFloat(closestDistance) + ")");
    return speaker;
}

// EMBEDDING is neither scaled nor checked for length here. cosineDistance copes with any scale,
// and reports a length mismatch as infinite distance, which gives no match.
SpeakerManager::Match SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                  std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    const auto [closest, distance] = findClosestSpeaker(embedding);
    // A speaker that is nearest but beyond the limit is dropped together with its distance, so the
    // caller cannot tell a near miss from an empty database.
    if (closest && distance <= limit) return {closest, distance};
    return {std::nullopt, infinity};
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(std::span<const float> embedding,
                                                                                std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<std::pair<std::string, float>> out;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // A NaN distance fails this test, which keeps it out of the sort below, where it would
        // break the ordering.
        if (distance <= limit) out.emplace_back(id, distance);
    }
    // Being stable, the sort leaves equally distant speakers in string order of their ids.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> out;
    for (const auto& [id, speaker] : speakerDatabase_) {
        // The predicate sees the stored record while the map is being walked, so it must not add
        // or remove speakers.
        if (predicate(speaker)) out.push_back(id);
    }
    return out;
}

// Each record is judged by itself, so a refused one does not stop the rest. An id that occurs
// twice in SPEAKERS meets its own first copy as a stored speaker, and MODE then applies to it.
void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    // Starting from 0 makes the next id 1 when no numeric id is taken in.
    std::int64_t largest = 0;
    for (const auto& incoming : speakers) {
        const std::string& id = incoming.id();
        if (incoming.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid embedding size: " + std::to_string(incoming.currentEmbedding.size()));
            continue;
        }
        // A raw embedding of another size (a damaged or foreign file) would
        // become the speaker's main embedding at its next recomputation, and
        // the speaker would then match no voice again.
        const auto odd = std::find_if(incoming.rawEmbeddings.begin(), incoming.rawEmbeddings.end(),
                                      [](const RawEmbedding& r) { return r.embedding.size() != embeddingSize; });
        if (odd != incoming.rawEmbeddings.end()) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid raw embedding size: " + std::to_string(odd->embedding.size()));
            continue;
        }
        const auto stored = speakerDatabase_.find(id);
        if (stored == speakerDatabase_.end()) {
            speakerDatabase_.insert_or_assign(id, incoming);
        } else if (mode == SpeakerInitializationMode::skip) {
            logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
            continue;
        } else if (mode == SpeakerInitializationMode::merge) {
            if (stored->second.isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored->second.id() +
                                " because the existing speaker is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
            stored->second.mergeWith(incoming, incoming.name);
        } else {
            // Any mode but skip and merge ends up here, reset included: it can still meet a
            // permanent speaker that survived the reset, or an id repeated in the list.
            if (stored->second.isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
            stored->second = incoming;
        }
        // Refused and skipped records never get this far. Taking in "3", "7" and a non-numeric id
        // gives 7, so the next new speaker is 8.
        if (const auto number = numericSpeakerId(id)) largest = std::max(largest, *number);
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(incoming.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    // This sets the counter outright and may lower it, even below ids that are already stored;
    // createSpeaker steps over those.
    nextSpeakerId_ = after(largest);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Lengths are not checked, so the caller must supply embeddings of the size used for matching. For
// a stored id, createdAt stays as it was and an absent name keeps the old one.
void SpeakerManager::upsertSpeaker(const SpeakerValues& values) {
    const auto now = SpeakerClock::now();
    const auto stored = speakerDatabase_.find(values.id);
    if (stored == speakerDatabase_.end()) {
        Speaker speaker({.id = values.id,
                         .name = values.name.value_or(values.id),
                         .currentEmbedding = values.currentEmbedding,
                         .duration = values.duration,
                         .createdAt = values.createdAt.value_or(now),
                         .updatedAt = values.updatedAt.value_or(now),
                         .isPermanent = values.isPermanent});
        speaker.updateCount = values.updateCount;
        // Assigning the list directly leaves the given main embedding as it is.
        speaker.rawEmbeddings = values.rawEmbeddings;
        speakerDatabase_.insert_or_assign(values.id, std::move(speaker));
        if (const auto number = numericSpeakerId(values.id)) raiseNextSpeakerId(*number);
        logger_.info("Inserted new speaker: " + values.id);
        return;
    }
    Speaker& speaker = stored->second;
    speaker.currentEmbedding = values.currentEmbedding;
    speaker.duration = values.duration;
    speaker.rawEmbeddings = values.rawEmbeddings;
    speaker.updateCount = values.updateCount;
    speaker.updatedAt = values.updatedAt.value_or(now);
    if (values.name) speaker.name = *values.name;
    // The flag can only be switched on here; a false value leaves a permanent speaker permanent.
    if (values.isPermanent) speaker.isPermanent = true;
    logger_.info("Updated existing speaker: " + values.id);
}

// Fills in every optional value, so an existing speaker's name and update time are always
// replaced.
void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker({.id = speaker.id(),
                   .name = speaker.name,
                   .currentEmbedding = speaker.currentEmbedding,
                   .duration = speaker.duration,
                   .rawEmbeddings = speaker.rawEmbeddings,
                   .updateCount = speaker.updateCount,
                   .createdAt = speaker.createdAt,
                   .updatedAt = speaker.updatedAt,
                   .isPermanent = speaker.isPermanent});
}

// Never lowers the counter: with the counter at 5, id 12 raises it to 13 and id 3 leaves it at 5.
void SpeakerManager::raiseNextSpeakerId(std::int64_t number) {
    nextSpeakerId_ = std::max(nextSpeakerId_, after(number));
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (keepIfPermanent) {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        // The counter is rebuilt from the survivors: permanent speakers "2" and "9" give 10, and
        // with no numeric id left it returns to 1.
        std::int64_t largest = 0;
        for (const auto& [id, speaker] : speakerDatabase_) {
            if (const auto number = numericSpeakerId(id)) largest = std::max(largest, *number);
        }
        nextSpeakerId_ = after(largest);
    } else {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
    }
    logger_.info("Speaker database reset");
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    // The map's keys are already in plain string order.
    std::vector<std::string> out;
    out.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) out.push_back(entry.first);
    return out;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    return findSpeakers([](const Speaker& s) { return s.isPermanent; });
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> out;
    out.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_) out.push_back(entry.second);
    return out;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vd::speech
