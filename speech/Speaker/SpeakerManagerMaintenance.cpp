// Curating the speaker database: permanence, merging, removal, moving a
// segment between speakers and summary statistics. None of these lowers
// the id counter, so a removed speaker's id is not handed out again.

#include <algorithm>
#include <cstdio>

#include "speech/Speaker/SpeakerManager.hpp"
#include "speech/Speaker/SpeakerUtilities.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech {

// The flag shields a speaker from the default forms of removal and merging away, and from seeding
// that preserves permanent speakers. Setting it does not touch updatedAt, so it does not count as
// activity.
void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    found->second.isPermanent = true;
}

// upsertSpeaker cannot clear the flag of a stored speaker, so a caller who wants that must come
// here or use resetPermanentFlags.
void SpeakerManager::revokePermanence(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& entry : speakerDatabase_) entry.second.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& speaker, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Without this check a speaker merged into itself would absorb its own record and then be
    // erased.
    if (speaker == destination) return;
    const auto merged = speakerDatabase_.find(speaker);
    const auto target = speakerDatabase_.find(destination);
    if (merged == speakerDatabase_.end() || target == speakerDatabase_.end()) return;
    // Only the speaker that would disappear is tested; a permanent destination may still absorb
    // others.
    if (stopIfPermanent && merged->second.isPermanent) return;
    // The merge must come before the erase, which destroys the record being read. Erasing one map
    // entry leaves the other in place.
    target->second.mergeWith(merged->second, mergedName);
    speakerDatabase_.erase(merged);
}

// Compares every two speakers once, so 4 speakers take 6 comparisons. The result is a list of
// proposals and changes nothing. One speaker may appear in several pairs, so after one merge a
// later pair can name an id that is gone; mergeSpeaker ignores such a pair.
std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    // The pointers allow access by index and stay valid because the map does not change here. They
    // follow the string order of the ids, which is what "earlier" and "later" mean below.
    std::vector<const Speaker*> speakers;
    for (const auto& entry : speakerDatabase_) speakers.push_back(&entry.second);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const Speaker& earlier = *speakers[i];
            const Speaker& later = *speakers[j];
            if (excludeIfBothPermanent && earlier.isPermanent && later.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + earlier.id() + " and " + later.id() +
                             " as both are permanent");
                continue;
            }
            // Written as a negated comparison so that a NaN distance is rejected along with one at
            // or above the limit.
            if (!(SpeakerUtilities::cosineDistance(earlier.currentEmbedding, later.currentEmbedding) < limit)) {
                continue;
            }
            // For "1" and "2", speaker "2" is normally proposed to merge into "1"; if "2" is
            // permanent, "1" goes into "2" instead. When both are permanent and allowed, the
            // earlier is the one to merge away, which mergeSpeaker refuses unless stopIfPermanent
            // is false.
            if (later.isPermanent) {
                pairs.push_back({earlier.id(), later.id()});
            } else {
                pairs.push_back({later.id(), earlier.id()});
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto found = speakerDatabase_.find(id);
    // The test against end() must come before the flag is read, as an unknown id has no record.
    if (keepIfPermanent && found != speakerDatabase_.end() && found->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase_.erase(found);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(SpeakerClock::time_point since, bool keepIfPermanent) {
    std::erase_if(speakerDatabase_, [&](const auto& entry) {
        const Speaker& speaker = entry.second;
        if (!(speaker.updatedAt < since) || (keepIfPermanent && speaker.isPermanent)) return false;
        // The entry is erased only after this function returns true, so its id can still be
        // logged.
        logger_.info("Removing speaker " + entry.first + " due to inactivity");
        return true;
    });
}

// Turns an age into a cutoff: 90.5 removes speakers last updated more than 90.5 seconds ago. A
// negative age puts the cutoff in the future, so recently updated speakers go too.
void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    const auto span = std::chrono::duration_cast<SpeakerClock::duration>(std::chrono::duration<double>(seconds));
    removeSpeakersInactive(SpeakerClock::now() - span, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    std::erase_if(speakerDatabase_, [&](const auto& entry) {
        const Speaker& speaker = entry.second;
        // The predicate is called for permanent speakers as well, before their flag is considered.
        // It runs while the map is being filtered and must not change the manager.
        if (!predicate(speaker) || (keepIfPermanent && speaker.isPermanent)) return false;
        logger_.info("Removing speaker " + entry.first + " based on predicate");
        return true;
    });
}

bool SpeakerManager::reassignSegment(const Uuid& segmentId, const std::string& from, const std::string& to) {
    const auto source = speakerDatabase_.find(from);
    const auto target = speakerDatabase_.find(to);
    // Both speakers and the segment are checked before anything is changed, so a false result
    // means both lists are as they were.
    if (source == speakerDatabase_.end() || target == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& entries = source->second.rawEmbeddings;
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    // This comes before the check for equal ids, so a segment the speaker does not hold gives
    // false even when FROM and TO are the same.
    if (found == entries.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    // A segment moved to the speaker that holds it is where it belongs.
    if (from == to) return true;
    // Copied out first, because the erase shifts the later entries and invalidates FOUND.
    RawEmbedding moved = *found;
    entries.erase(found);
    target->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // An empty database returns zeros at once, which avoids dividing by zero below.
    if (speakerDatabase_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = speakerDatabase_.size();
    std::int64_t updates = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        stats.totalDuration += speaker.duration;
        updates += speaker.updateCount;
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    // Three speakers with 6, 3 and 9 updates give 18 / 3 / 10 = 0.6. Two speakers with 30 updates
    // between them give 1.5, which is returned as 1.
    const float ratio = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10;
    stats.averageConfidence = std::min(ratio, 1.0f);
    logger_.info(vd::text::formatC(
        "Global stats - Speakers: %zu, Duration: %.1fs, Avg confidence: %.2f, With history: %zu", stats.totalSpeakers,
        static_cast<double>(stats.totalDuration), static_cast<double>(ratio), stats.speakersWithHistory));
    return stats;
}

}  // namespace vd::speech
