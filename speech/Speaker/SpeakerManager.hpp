#pragma once

// The speaker database of one online diarizer. For every speaker embedding
// the diarizer extracts it decides whether the voice belongs to a stored
// speaker or starts a new one; it can also be seeded with known speakers,
// written to directly, searched, curated (permanence, merging, removal,
// segment reassignment) and reset.
//
// A plain value: copying a manager copies its whole database. It holds no
// lock; its owner calls it from one thread at a time. Nothing throws:
// refused input is logged under "SpeakerManager" and leaves the database as
// it was.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Speaker/Speaker.hpp"

namespace vd::speech {

class SpeakerManager {
public:
    // The only embedding length assignment and seeding accept.
    static constexpr std::size_t embeddingSize = 256;

    struct Config {
        // An embedding joins a stored speaker only strictly below this
        // cosine distance.
        float speakerThreshold = 0.84f;
        // A match strictly below this also refines the speaker's embedding.
        float embeddingThreshold = 0.56f;
        // Least speech, in seconds, that creates a speaker.
        float minSpeechDuration = 1.0f;
        // Stored for callers; no rule reads it.
        float minEmbeddingUpdateDuration = 2.0f;

        static Config defaults() { return {}; }
    };

    struct Match {
        std::optional<std::string> id;
        float distance = 0;
    };

    // Values of the replacement or insertion of one speaker.
    struct SpeakerValues {
        std::string id;
        std::optional<std::string> name;
        std::vector<float> currentEmbedding;
        float duration = 0;
        std::vector<RawEmbedding> rawEmbeddings;
        std::int64_t updateCount = 1;
        std::optional<SpeakerClock::time_point> createdAt;
        std::optional<SpeakerClock::time_point> updatedAt;
        bool isPermanent = false;
    };

    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergeablePair&) const = default;
    };

    struct GlobalSpeakerStats {
        std::size_t totalSpeakers = 0;
        float totalDuration = 0;
        // Mean update count per speaker over 10, at most 1.
        float averageConfidence = 0;
        std::size_t speakersWithHistory = 0;
    };

    explicit SpeakerManager(const Config& config = Config::defaults());

    // Settings; a change applies from the next call.
    float speakerThreshold;
    float embeddingThreshold;
    float minSpeechDuration;
    float minEmbeddingUpdateDuration;

    // --- Assignment and search

    // The stored speaker strictly closer than the threshold (the call's, else
    // the manager's) absorbs the unit-length EMBEDDING; otherwise speech of
    // at least minSpeechDuration creates "Speaker <n>". Returns the speaker
    // as stored after the call; nothing for an embedding of another length
    // than 256 or speech too short for a new speaker. CONFIDENCE and
    // NEW_NAME are accepted and not consulted.
    std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                         float confidence = 1.0f, std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);
    // The closest speaker to EMBEDDING as given, when at most the threshold
    // away; else (nothing, +infinity).
    Match findSpeaker(std::span<const float> embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker at most the threshold away, nearest first.
    std::vector<std::pair<std::string, float>> findMatchingSpeakers(
        std::span<const float> embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;

    // --- Seeding and direct writes

    // Stores SPEAKERS (records of 256 values) as given; MODE decides what
    // happens to an id already stored, and PRESERVE_IF_PERMANENT spares
    // permanent stored speakers. The id counter restarts after the largest
    // numeric id the call stored, merged or overwrote.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent = true);
    void upsertSpeaker(const SpeakerValues& values);
    void upsertSpeaker(const Speaker& speaker);
    // Drops every speaker (every non-permanent one with KEEP_IF_PERMANENT).
    void reset(bool keepIfPermanent = false);

    // --- Reading (copies)

    bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    // Sorted by plain string comparison ("10" before "2").
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    // --- Permanence, merging and removal

    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    // DESTINATION absorbs SPEAKER, which is then removed; nothing happens for
    // equal or unknown ids, or for a permanent SPEAKER with STOP_IF_PERMANENT.
    void mergeSpeaker(const std::string& speaker, const std::string& destination,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    // Pairs of speakers strictly closer than the threshold; a permanent
    // speaker is never the one to merge away unless both are.
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    // Removes speakers last updated strictly before SINCE.
    void removeSpeakersInactive(SpeakerClock::time_point since, bool keepIfPermanent = true);
    // Removes speakers not updated in the last SECONDS.
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent = true);

    // --- Statistics and segment reassignment

    // Moves the first raw embedding of SEGMENT_ID from one speaker to the
    // end of another's list; nothing else of either changes.
    bool reassignSegment(const Uuid& segmentId, const std::string& from, const std::string& to);
    // The speaker ids, sorted by plain string comparison.
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    GlobalSpeakerStats getGlobalSpeakerStats() const;

private:
    std::pair<std::optional<std::string>, float> findClosestSpeaker(std::span<const float> embedding) const;
    void updateExistingSpeaker(const std::string& id, std::span<const float> embedding, float duration, float distance);
    std::optional<Speaker> createSpeaker(std::span<const float> embedding, float duration, float closestDistance);
    void raiseNextSpeakerId(std::int64_t atLeast);

    AppLogger logger_;
    std::map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
};

}  // namespace vd::speech
