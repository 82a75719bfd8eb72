#pragma once

// The timeline every end-to-end diarizer feeds: blocks of per-frame speaker
// probabilities become speaker segments, slot by slot, with onset/offset
// hysteresis, pads, a minimum speech duration and a maximum gap for
// merging. Finalized frames are examined once (the per-slot state is kept
// between blocks) and yield the segments that can no longer change;
// tentative frames are re-examined from that state on every block and
// yield the current tentative set. The timeline keeps a bounded history of
// the finalized probabilities and the speakers of the slots that produced a
// segment or were named.
//
// One lock guards the timeline; every public member holds it for its whole
// duration, and takes a speaker's lock (one at a time) inside it. Nothing
// here calls back into a diarizer.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/Diarizer/DiarizerTimeline/DiarizerSpeaker.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerTimelineTypes.hpp"

namespace vd::speech {

class DiarizerTimeline {
public:
    // A slot's segment-building state between finalized blocks.
    struct SegmentScratch {
        bool speaking = false;
        // A closed segment waits: later speech may still merge into it.
        bool hasSegment = false;
        std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
        std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        // The latest run: its padded onset, activity sum and frame count.
        std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
        float unmergedActivitySum = 0;
        std::int64_t unmergedActiveFrameCount = 0;

        bool operator==(const SegmentScratch&) const = default;
    };

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Words for which speakers a caller keeps over a reset; no operation
    // here takes it.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

    // Every constructor refuses a configuration that validate() refuses.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Rebuilt from whole arrays (the update is dropped); throws what
    // rebuild() throws.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    // Predictions, cursor and slot states from SNAPSHOT; with storeSegments
    // one new speaker (fresh identifier) per entry, else none. Throws
    // std::invalid_argument when its slot states are not one per slot, or
    // its arrays are not whole frames.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const noexcept { return config_; }
    std::int64_t speakerCapacity() const noexcept { return config_.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    // A copy of the map; the speakers themselves are shared.
    SpeakerMap speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    // Places the chunk's finalized block at the cursor (its startFrame is
    // not used), then replaces the tentative set. Throws
    // DiarizerTimelineError for arrays that are not whole frames, and
    // std::invalid_argument for frame counts other than the arrays' or
    // frame numbers beyond 64 bits; a refused chunk changes nothing.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                          std::vector<float> tentativePredictions);
    // End of a stream: the tentative frames and segments become finalized
    // (the segments keep their flag); slot states stay.
    void finalize();
    // Empties predictions, cursor and slot states; speakers are kept with
    // empty lists, or dropped.
    void reset(bool keepingSpeakers);
    // Keeps exactly the speakers PREDICATE accepts (lists emptied). It runs
    // under the timeline's lock and must not call the timeline.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);
    // Starts over from frame 0 with these arrays; with IS_COMPLETE the
    // result is finalized as by finalize().
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   bool keepingSpeakers, bool isComplete);
    Snapshot takeSnapshot() const;
    // Predictions, cursor and slot states from SNAPSHOT; the speakers still
    // present get its slot, lists and (unless KEEPING_SPEAKERS) name; unless
    // KEEPING_SPEAKERS the speakers it does not hold are removed. Throws
    // std::invalid_argument, changing nothing, for a snapshot of another
    // slot count.
    void rollback(Snapshot snapshot, bool keepingSpeakers);

    // Names the speaker at the slot (the given one, else the lowest free
    // one), creating it when the slot has none. Null for a slot outside
    // 0 ..< numSpeakers or when every slot is taken.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                   std::optional<std::int64_t> atIndex);
    // Puts SPEAKER at the slot. With TRANSFER_CURRENT_SEGMENT and speech in
    // progress there, the previous occupant's last segment moves to it when
    // it belongs to that speech; without, the slot's open speech is
    // forgotten.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<std::int64_t> atIndex, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // The stored finalized probability of SPEAKER at absolute FRAME; NaN
    // for a frame trimmed, not yet finalized or negative, or a slot out of
    // range.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    // The same over the current tentative frames.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

private:
    struct Outputs {
        std::vector<DiarizerSegment> finalized;
        std::vector<DiarizerSegment> tentative;
    };

    void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;
    void requireFrameRange(std::int64_t first, std::int64_t frames) const;
    DiarizerTimelineUpdate addChunkUnlocked(DiarizerChunkResult chunk);
    void updateSegments(std::span<const float> block, bool isFinalized, Outputs& out);
    void emit(std::int64_t slot, const SegmentScratch& s, bool isFinalized, Outputs& out);
    void trimPredictions();
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    void resetStateUnlocked();
    void rollbackUnlocked(Snapshot snapshot, bool keepingSpeakers);
    std::optional<std::int64_t> chooseSlot(std::optional<std::int64_t> atIndex) const;
    std::span<const float> storedFinalized() const;
    void appendFinalized(std::span<const float> values);

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    SpeakerMap speakers_;
    // The stored finalized predictions are finalizedStore_[finalizedHead_ ...]:
    // trimming moves the head and compacts only now and then.
    std::vector<float> finalizedStore_;
    std::size_t finalizedHead_ = 0;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace vd::speech
