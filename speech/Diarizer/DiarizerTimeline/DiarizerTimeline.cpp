/*
 * Turns blocks of per-frame speaker probabilities into speaker segments and keeps the stored
 * probabilities, the frame cursor, the slot states and the speakers in step. New data is
 * validated, stored and then scanned twice by updateSegments: the finalized block advances the
 * saved slot states, and the tentative block runs on copies of them. Both scans take the cursor as
 * the block's first frame, so the cursor must move between them. Segments leave through emit,
 * which feeds both the speakers and the returned update. Methods whose names end in Unlocked, and
 * the other private helpers, rely on the caller for locking.
 */
#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vd::speech {

namespace {

using Guard = std::lock_guard<std::mutex>;

// Returned for frames and slots with no stored value. NaN compares unequal even to itself, so
// callers must test for it with std::isnan.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The division truncates: 10 values for 4 speakers give 2 frames. Callers therefore check for
// whole frames first. A validated configuration has at least one speaker, so the divisor is not
// zero.
std::int64_t frameCount(std::size_t values, std::int64_t numSpeakers) {
    return static_cast<std::int64_t>(values / static_cast<std::size_t>(numSpeakers));
}

// A + B, or std::invalid_argument when the sum leaves 64 bits.
std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    // Overflow in a plain signed addition is undefined behaviour, so it could not be detected
    // afterwards; the builtin reports it instead.
    if (__builtin_add_overflow(a, b, &sum)) {
        throw std::invalid_argument("Frame numbers beyond 64 bits: " + std::to_string(a) + " + " + std::to_string(b));
    }
    return sum;
}

std::string slotCountMismatch(std::size_t snapshotSlots, std::int64_t numSpeakers) {
    return "The snapshot holds " + std::to_string(snapshotSlots) + " slot states; the timeline has " +
           std::to_string(numSpeakers) + " speaker slots.";
}

}  // namespace

// Validation comes before the slot states are sized: a negative speaker count cast to size_t would
// ask for an enormous vector.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config) : config_(std::move(config)) {
    config_.validate();
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    // The delegated constructor has already set up the configuration and empty slot states, which
    // rebuild needs. There are no speakers yet to keep, hence false.
    rebuild(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

// Treats the whole array as finalized. The tentative pass still runs on the empty array, so speech
// that is open or held at the end is reported as tentative.
DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    // No lock is needed while the object is still under construction. The speaker map is empty
    // here, so this call restores only predictions, cursor and slot states; the speakers have to
    // be created separately.
    rollbackUnlocked(snapshot, false);
    // A restored timeline gets new speaker objects, so the copies of the
    // snapshot's speakers have identities of their own.
    if (config_.storeSegments) {
        for (const auto& [slot, entry] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(entry);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

// The span points into finalizedStore_, so it is valid only while the lock is held and until the
// next append or trim.
std::span<const float> DiarizerTimeline::storedFinalized() const {
    return std::span<const float>(finalizedStore_).subspan(finalizedHead_);
}

void DiarizerTimeline::appendFinalized(std::span<const float> values) {
    finalizedStore_.insert(finalizedStore_.end(), values.begin(), values.end());
}

// Holds only the rows that trimming kept. The last row is the frame just before the cursor, so the
// first row's frame number is numFinalizedFrames() minus the rows returned.
std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    Guard guard(lock_);
    const auto stored = storedFinalized();
    return {stored.begin(), stored.end()};
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    Guard guard(lock_);
    return tentativePredictions_;
}

// Counts frames since the start of the stream, including those whose probabilities have been
// trimmed away.
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    Guard guard(lock_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    Guard guard(lock_);
    return frameCount(tentativePredictions_.size(), config_.numSpeakers);
}

std::int64_t DiarizerTimeline::numFrames() const {
    Guard guard(lock_);
    return finalizedCursorFrame_ + frameCount(tentativePredictions_.size(), config_.numSpeakers);
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    Guard guard(lock_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    Guard guard(lock_);
    return std::any_of(speakers_.begin(), speakers_.end(), [](const auto& e) { return e.second->hasSegments(); });
}

// The lock is taken inside numFinalizedFrames(). Taking it here as well would deadlock, since
// std::mutex is not recursive.
float DiarizerTimeline::finalizedDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

// Runs before frame counts are derived, because frameCount would silently drop a partial last
// frame.
void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
    const auto n = static_cast<std::size_t>(config_.numSpeakers);
    if (finalized % n != 0) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized),
                                                                    config_.numSpeakers);
    }
    if (tentative % n != 0) {
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative),
                                                                    config_.numSpeakers);
    }
}

void DiarizerTimeline::requireFrameRange(std::int64_t first, std::int64_t frames) const {
    // Every frame number a pass computes lies below first + frames + the
    // pads and minimums; checking that sum once keeps the passes plain.
    std::int64_t end = checkedSum(first, frames);
    end = checkedSum(end, config_.onsetPadFrames);
    end = checkedSum(end, config_.offsetPadFrames);
    end = checkedSum(end, config_.minFramesOn);
    // The sum itself is not needed; the call is made only so that it throws on overflow.
    checkedSum(end, config_.minFramesOff);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    Guard guard(lock_);
    return addChunkUnlocked(chunk);
}

// Wraps the arrays in a chunk that starts at the cursor. The cursor is read under the same lock
// that covers the update, so no other block can slip in between.
DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    Guard guard(lock_);
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    const auto finalizedFrames = frameCount(finalizedPredictions.size(), config_.numSpeakers);
    const auto tentativeFrames = frameCount(tentativePredictions.size(), config_.numSpeakers);
    return addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalizedPredictions), finalizedFrames,
                                                std::move(tentativePredictions), tentativeFrames));
}

// Performs all its argument checks before it touches a member, so a refused chunk leaves the
// timeline as it was. The finalized scan must come first, since the tentative scan continues from
// the slot states it leaves.
DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(DiarizerChunkResult chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    const auto finalizedFrames = frameCount(chunk.finalizedPredictions.size(), config_.numSpeakers);
    const auto tentativeFrames = frameCount(chunk.tentativePredictions.size(), config_.numSpeakers);
    // The block is placed by its array; a count that disagrees would move
    // the cursor away from the frames actually stored.
    if (chunk.finalizedFrameCount != finalizedFrames) {
        throw std::invalid_argument("finalizedFrameCount " + std::to_string(chunk.finalizedFrameCount) +
                                    " does not match the " + std::to_string(finalizedFrames) +
                                    " frames of the finalized predictions");
    }
    if (chunk.tentativeFrameCount != tentativeFrames) {
        throw std::invalid_argument("tentativeFrameCount " + std::to_string(chunk.tentativeFrameCount) +
                                    " does not match the " + std::to_string(tentativeFrames) +
                                    " frames of the tentative predictions");
    }
    requireFrameRange(finalizedCursorFrame_, checkedSum(finalizedFrames, tentativeFrames));

    // With a limit of zero stored frames, appending would only create work for the trim. The
    // segments do not depend on the store, because the scan reads the chunk itself.
    if (!(config_.maxStoredFrames && *config_.maxStoredFrames == 0)) {
        appendFinalized(chunk.finalizedPredictions);
        trimPredictions();
    }
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    // The previous tentative segments must go before the scans, which append the new set to the
    // same speakers.
    for (auto& [slot, speaker] : speakers_) speaker->clearTentative(true);

    Outputs out;
    updateSegments(chunk.finalizedPredictions, true, out);
    // The cursor moves only now: the finalized scan numbered its frames from the old value, and
    // the tentative block starts at the new one. With the cursor at 100 and 6 finalized frames,
    // the tentative frames begin at 106.
    finalizedCursorFrame_ += finalizedFrames;
    updateSegments(chunk.tentativePredictions, false, out);
    return DiarizerTimelineUpdate{std::move(out.finalized), std::move(out.tentative), std::move(chunk)};
}

// Builds a segment from a slot state and reports it. Activity is the mean over the active frames
// only, so pads and merged gaps do not dilute it. Without storeSegments the update is the only
// place the segment appears.
void DiarizerTimeline::emit(std::int64_t slot, const SegmentScratch& s, bool isFinalized, Outputs& out) {
    const float activity = s.activeFrameCount >= 1 ? s.activitySum / static_cast<float>(s.activeFrameCount) : 0.0f;
    DiarizerSegment segment(slot, s.startFrame, s.endFrame, isFinalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        // Indexing the map inserts a null pointer for a slot without a speaker; the next line
        // fills it at once, so no null entry stays behind.
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(crypto::Uuid::random(), slot);
        // Must come before the push_back below, which moves the segment away.
        speaker->append(segment);
    }
    (isFinalized ? out.finalized : out.tentative).push_back(std::move(segment));
}

// Runs the onset/offset state machine over one block for each slot. Input is laid out frame by
// frame with one value per slot, so a slot's values lie n apart. The caller must have set the
// cursor to the block's first frame.
void DiarizerTimeline::updateSegments(std::span<const float> block, bool isFinalized, Outputs& out) {
    const bool addTrailingTentative = !isFinalized;
    // An empty finalized block brings no new frames to examine. An empty tentative block must
    // still go on, because a held or open segment is emitted after the loop.
    if (block.empty() && !addTrailingTentative) return;

    const std::int64_t n = config_.numSpeakers;
    const std::int64_t b = finalizedCursorFrame_;
    const std::int64_t t = frameCount(block.size(), n);
    const std::int64_t e = b + t;
    const std::int64_t pon = config_.onsetPadFrames;
    const std::int64_t poff = config_.offsetPadFrames;
    const std::int64_t moff = config_.minFramesOff;
    // Includes both pads because it is compared with padded lengths. The pads cancel out, so
    // minFramesOn limits the unpadded run: with pads 1 and 2 and minFramesOn 3 this is 6, and a
    // run from frame 10 starts at 9 and must end at 15 or later, which means speech up to frame
    // 13.
    const std::int64_t shortest = pon + poff + config_.minFramesOn;
    // With a block ending at 100, minFramesOff 4 and pads 1 and 2, this is 93. A segment ending at
    // 92 is then settled: the earliest later onset, at frame 100, starts at 99, beyond 92 + 4.
    const std::int64_t horizon = e - moff - pon - poff;
    const std::int64_t tailEnd = e + poff;
    const float onset = config_.onsetThreshold;
    const float offset = config_.offsetThreshold;
    const auto activityType = config_.activityType;

    for (std::int64_t slot = 0; slot < n; ++slot) {
        // A working copy, so that the tentative pass can change it freely; only the finalized pass
        // writes it back.
        SegmentScratch s = scratches_[static_cast<std::size_t>(slot)];
        const float* column = block.data() + slot;
        for (std::int64_t f = b; f < e; ++f) {
            const float p = column[(f - b) * n];
            if (!s.speaking) {
                // Speech starts strictly above the onset threshold, whereas it continues at or
                // above the offset threshold. Written as a negated comparison, the test also skips
                // NaN.
                if (!(p > onset)) continue;
                // The run is tracked apart from the segment it may join, so that it can still be
                // dropped if it turns out too short.
                s.unmergedStartFrame = f - pon;
                s.unmergedActivitySum = evaluationFunction(activityType, p);
                s.unmergedActiveFrameCount = 1;
                s.speaking = true;
                if (s.hasSegment) {
                    // The gap is measured between padded ends, and a gap equal to minFramesOff
                    // still merges. With minFramesOff 4 and a held end at 20, a run starting at 24
                    // resumes the segment, while one starting at 25 lets it go out and begins a
                    // new one.
                    if (s.endFrame + moff < s.unmergedStartFrame) {
                        emit(slot, s, isFinalized, out);
                        s.startFrame = s.unmergedStartFrame;
                        s.activitySum = 0;
                        s.activeFrameCount = 0;
                    }
                    // Otherwise the held segment resumes and the run extends it.
                } else {
                    s.startFrame = s.unmergedStartFrame;
                }
                // While a slot is speaking, no segment counts as held. The steps after the loop
                // rely on this, so that each slot emits at most one segment there.
                s.hasSegment = false;
            } else if (p >= offset) {
                s.unmergedActivitySum += evaluationFunction(activityType, p);
                s.unmergedActiveFrameCount += 1;
            } else {
                // Speech ends before F (NaN ends it too).
                s.speaking = false;
                // The current frame is already silent, so the segment end is exclusive before
                // padding: speech in frames 10 to 12 ends at 13, plus the offset pad.
                const std::int64_t candidateEnd = f + poff;
                if (candidateEnd < s.unmergedStartFrame + shortest) {
                    // Too short: dropped; a segment it had resumed is held again.
                    s.hasSegment = s.startFrame + shortest <= s.endFrame;
                } else {
                    // The run's totals join the segment only once it is long enough, so a dropped
                    // run leaves the segment's average activity unchanged.
                    s.activeFrameCount += s.unmergedActiveFrameCount;
                    s.activitySum += s.unmergedActivitySum;
                    s.endFrame = candidateEnd;
                    s.hasSegment = true;
                }
            }
        }
        if (isFinalized) {
            // A held segment ending before the horizon can no longer merge:
            // any later onset lies more than minFramesOff after its end.
            if (!s.speaking && s.hasSegment && s.endFrame < horizon) {
                emit(slot, s, true, out);
                s.hasSegment = false;
                // Cleared along with the flag, because the next run starts a segment without
                // resetting these totals itself.
                s.activitySum = 0;
                s.activeFrameCount = 0;
            }
            scratches_[static_cast<std::size_t>(slot)] = s;
        } else {
            // Tentative frames are re-examined from the finalized state every
            // time, so nothing of this pass is kept.
            if (s.hasSegment) emit(slot, s, false, out);
            // Speech still open at the end of the block is closed provisionally at the block's end
            // plus the offset pad, and reported only if the whole segment is long enough.
            if (s.speaking && tailEnd >= s.startFrame + shortest) {
                // A run that is itself long enough is added. Otherwise the run had resumed a held
                // segment, which is emitted with its earlier end and totals.
                if (s.unmergedStartFrame + shortest <= tailEnd) {
                    s.activeFrameCount += s.unmergedActiveFrameCount;
                    s.activitySum += s.unmergedActivitySum;
                    s.endFrame = tailEnd;
                }
                emit(slot, s, false, out);
            }
        }
    }
}

// Drops the oldest rows by advancing the head, always by whole frames. With maxStoredFrames 100
// and 4 speakers, 400 values are kept; 480 stored values advance the head by 80. Without a limit
// nothing is dropped.
void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const std::size_t keep =
        static_cast<std::size_t>(*config_.maxStoredFrames) * static_cast<std::size_t>(config_.numSpeakers);
    const std::size_t stored = finalizedStore_.size() - finalizedHead_;
    if (stored > keep) finalizedHead_ += stored - keep;
    // Compact once the dropped front outweighs what is kept, so a long
    // stream moves each value a bounded number of times.
    if (finalizedHead_ > 0 && finalizedHead_ >= finalizedStore_.size() - finalizedHead_) {
        finalizedStore_.erase(finalizedStore_.begin(),
                              finalizedStore_.begin() + static_cast<std::ptrdiff_t>(finalizedHead_));
        finalizedHead_ = 0;
    }
}

void DiarizerTimeline::finalize() {
    Guard guard(lock_);
    finalizeUnlocked();
}

// The tentative rows are appended and counted before they are cleared, since the cursor advance is
// taken from their size. With the cursor at 100 and 8 tentative values for 4 speakers, it becomes
// 102. The trim comes last so that it sees the appended rows.
void DiarizerTimeline::finalizeUnlocked() {
    appendFinalized(tentativePredictions_);
    finalizedCursorFrame_ += frameCount(tentativePredictions_.size(), config_.numSpeakers);
    tentativePredictions_.clear();
    for (auto& [slot, speaker] : speakers_) speaker->finalize();
    trimPredictions();
}

// Leaves speakers_ alone; each caller decides which speakers survive.
void DiarizerTimeline::resetStateUnlocked() {
    finalizedStore_.clear();
    finalizedHead_ = 0;
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    resetStateUnlocked();
    if (keepingSpeakers) {
        // The same objects are kept, so pointers that callers already hold still refer to the
        // timeline's speakers.
        for (auto& [slot, speaker] : speakers_) speaker->reset();
    } else {
        speakers_.clear();
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    Guard guard(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate) {
    Guard guard(lock_);
    // Ask first, so a predicate that throws leaves the timeline as it was.
    std::vector<std::int64_t> dropped;
    for (const auto& [slot, speaker] : speakers_) {
        if (!predicate(*speaker)) dropped.push_back(slot);
    }
    resetStateUnlocked();
    // Slots are erased from the collected list, because erasing inside the loop over the map would
    // invalidate its iterator.
    for (const auto slot : dropped) speakers_.erase(slot);
    for (auto& [slot, speaker] : speakers_) speaker->reset();
}

// Checks everything before the reset, so refused arrays leave the old contents in place. The
// passes then run as in addChunkUnlocked, but from frame 0.
DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    Guard guard(lock_);
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    const auto finalizedFrames = frameCount(finalizedPredictions.size(), config_.numSpeakers);
    const auto tentativeFrames = frameCount(tentativePredictions.size(), config_.numSpeakers);
    requireFrameRange(0, checkedSum(finalizedFrames, tentativeFrames));

    resetUnlocked(keepingSpeakers);
    // Copied rather than moved: the scan below reads the arguments, and the returned update
    // carries them in full even when the store is trimmed.
    finalizedStore_ = finalizedPredictions;
    tentativePredictions_ = tentativePredictions;
    Outputs out;
    updateSegments(finalizedPredictions, true, out);
    finalizedCursorFrame_ = finalizedFrames;
    updateSegments(tentativePredictions, false, out);
    if (isComplete) {
        // The output lists are already filled, so the update still separates finalized from
        // tentative segments as the passes found them.
        finalizeUnlocked();
    } else {
        trimPredictions();
    }
    return DiarizerTimelineUpdate{std::move(out.finalized), std::move(out.tentative),
                                  DiarizerChunkResult(0, std::move(finalizedPredictions), finalizedFrames,
                                                      std::move(tentativePredictions), tentativeFrames)};
}

// Everything is copied under one lock, so cursor, slot states and speakers belong to the same
// moment. Only the retained rows are included, so numFinalizedFrames may be larger than the number
// of rows.
DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    Guard guard(lock_);
    Snapshot snapshot;
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    const auto stored = storedFinalized();
    snapshot.finalizedPredictions.assign(stored.begin(), stored.end());
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(Snapshot snapshot, bool keepingSpeakers) {
    Guard guard(lock_);
    rollbackUnlocked(std::move(snapshot), keepingSpeakers);
}

// Checks the whole snapshot before assigning anything. Speakers present now are rolled back in
// place; one that has since been removed is not created again.
void DiarizerTimeline::rollbackUnlocked(Snapshot snapshot, bool keepingSpeakers) {
    if (snapshot.scratches.size() != static_cast<std::size_t>(config_.numSpeakers)) {
        throw std::invalid_argument(slotCountMismatch(snapshot.scratches.size(), config_.numSpeakers));
    }
    const auto n = static_cast<std::size_t>(config_.numSpeakers);
    // The stored rows end at the cursor, so there cannot be more of them than frames counted: 60
    // rows with a cursor of 50 would begin at frame -10.
    if (snapshot.finalizedPredictions.size() % n != 0 || snapshot.tentativePredictions.size() % n != 0 ||
        snapshot.numFinalizedFrames < frameCount(snapshot.finalizedPredictions.size(), config_.numSpeakers)) {
        throw std::invalid_argument("The snapshot's predictions are not whole frames ending at frame " +
                                    std::to_string(snapshot.numFinalizedFrames) + ".");
    }
    finalizedStore_ = std::move(snapshot.finalizedPredictions);
    finalizedHead_ = 0;
    tentativePredictions_ = std::move(snapshot.tentativePredictions);
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = std::move(snapshot.scratches);
    // The moves above took only the vectors and the slot states, so the snapshot's speaker map is
    // still intact here.
    for (const auto& [slot, entry] : snapshot.speakers) {
        const auto found = speakers_.find(slot);
        if (found != speakers_.end()) found->second->rollback(entry, keepingSpeakers);
    }
    if (!keepingSpeakers) {
        std::erase_if(speakers_, [&](const auto& e) { return !snapshot.speakers.contains(e.first); });
    }
}

// A requested slot is accepted even if occupied, and one out of range is not replaced by another.
// Without a request the lowest slot missing from speakers_ is taken: with 0 and 2 occupied, that
// is 1. Speech in progress does not make a slot occupied.
std::optional<std::int64_t> DiarizerTimeline::chooseSlot(std::optional<std::int64_t> atIndex) const {
    if (atIndex) {
        if (*atIndex < 0 || *atIndex >= config_.numSpeakers) return std::nullopt;
        return atIndex;
    }
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<std::int64_t> atIndex) {
    Guard guard(lock_);
    const auto slot = chooseSlot(atIndex);
    if (!slot) return nullptr;
    // The reference may be to a null entry just inserted, which the else branch fills.
    auto& speaker = speakers_[*slot];
    if (speaker) {
        speaker->rename(std::move(named));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(crypto::Uuid::random(), *slot, std::move(named));
    }
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    if (!speaker) return nullptr;
    Guard guard(lock_);
    const auto slot = chooseSlot(atIndex);
    if (!slot) return nullptr;
    auto& scratch = scratches_[static_cast<std::size_t>(*slot)];
    if (transferCurrentSegment) {
        const auto found = speakers_.find(*slot);
        // Nothing moves when the given speaker already occupies the slot or when no speech is open
        // there.
        if (scratch.speaking && found != speakers_.end() && found->second != speaker) {
            // Only the segment of the speech still in progress moves.
            const std::int64_t openStart = scratch.startFrame;
            // With open speech starting at frame 40, a last segment starting at 40 moves to the
            // new speaker, while one starting at 30 stays with the previous one.
            auto moved = found->second->popLastIf([&](const DiarizerSegment& s) { return s.startFrame >= openStart; });
            if (moved) speaker->append(std::move(*moved));
        }
    } else {
        // Held and open speech are both discarded, so the new occupant gets a segment only after a
        // fresh rise above the onset threshold.
        scratch = SegmentScratch{};
    }
    speakers_[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
    Guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    // Done before the lookup, so the slot's pending speech is forgotten even when no speaker is
    // there and null is returned. If it is not cleared, a later segment from this slot creates a
    // new speaker when storeSegments is set.
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    const auto found = speakers_.find(atIndex);
    if (found == speakers_.end()) return nullptr;
    // Takes shared ownership before the erase, which destroys the map's own pointer.
    auto speaker = found->second;
    speakers_.erase(found);
    return speaker;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    Guard guard(lock_);
    const auto stored = storedFinalized();
    const std::int64_t n = config_.numSpeakers;
    const auto storedFrames = static_cast<std::int64_t>(stored.size()) / n;
    // Rows kept are frames cursor − storedFrames ..< cursor.
    if (speaker < 0 || speaker >= n || frame < finalizedCursorFrame_ - storedFrames || frame >= finalizedCursorFrame_) {
        return notANumber;
    }
    // With the cursor at 250 and 100 rows stored, the first row is frame 150. Frame 200 is then
    // row 50, and speaker 2 of 4 is found at index 202.
    const std::int64_t row = frame - (finalizedCursorFrame_ - storedFrames);
    return stored[static_cast<std::size_t>(row * n + speaker)];
}

// Tentative rows start at the cursor: with the cursor at 250 and 4 speakers, frame 252 of speaker
// 1 is index 9. Once a frame is finalized it has to be read through probability() instead.
float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    Guard guard(lock_);
    const std::int64_t n = config_.numSpeakers;
    const auto frames = static_cast<std::int64_t>(tentativePredictions_.size()) / n;
    if (speaker < 0 || speaker >= n || frame < finalizedCursorFrame_ || frame - finalizedCursorFrame_ >= frames) {
        return notANumber;
    }
    return tentativePredictions_[static_cast<std::size_t>((frame - finalizedCursorFrame_) * n + speaker)];
}

}  // namespace vd::speech
