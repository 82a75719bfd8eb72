#pragma once

// One speaker of a diarizer timeline: the slot it occupies, an optional
// name, and its finalized and tentative segments. Shared (std::shared_ptr)
// between the timeline, the diarizer and callers on any thread; every member
// takes the speaker's own lock, so each is atomic on its own (two separate
// reads may see a change in between). The timeline takes a speaker's lock
// while holding its own, never the other way round.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/Diarizer/DiarizerTimeline/DiarizerTimelineTypes.hpp"

namespace vd::speech {

class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(crypto::Uuid id, std::int64_t index, std::optional<std::string> name = std::nullopt);
    // A fresh identifier; slot, name and segments from SNAPSHOT.
    explicit DiarizerSpeaker(const Snapshot& snapshot);

    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const crypto::Uuid& id() const noexcept { return id_; }

    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    std::int64_t index() const;
    void setIndex(std::int64_t index);

    // Copies of the lists; setting replaces one.
    std::vector<DiarizerSegment> finalizedSegments() const;
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, else "Speaker " + the slot.
    std::string description() const;
    bool hasSegments() const;
    std::int64_t segmentCount() const;
    std::int64_t finalizedSegmentCount() const;
    std::int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name) { setName(std::move(name)); }
    void reassign(std::int64_t slot) { setIndex(slot); }
    // Moves the tentative list, in order, behind the finalized one; the
    // moved segments keep their flag.
    void finalize();
    // Empties both lists; name and slot stay.
    void reset();
    // Slot and lists from SNAPSHOT, and its name unless KEEPING_NAME.
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    // To the list its flag names.
    void append(DiarizerSegment segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // As popLast(), only when PREDICATE accepts the candidate. It runs under
    // the speaker's lock (it must not call the speaker); what it throws
    // propagates with nothing removed.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    mutable std::mutex lock_;
    const crypto::Uuid id_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalized_;
    std::vector<DiarizerSegment> tentative_;
};

}  // namespace vd::speech
