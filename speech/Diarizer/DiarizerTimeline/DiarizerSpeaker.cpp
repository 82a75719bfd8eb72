/*
 * Keeps one speaker's name, slot and two segment lists consistent under a single mutex. Segments
 * enter as tentative or finalized, and finalize() moves the former behind the latter.
 * takeSnapshot() and rollback() save and restore that state around work that may have to be
 * undone. Each method defined here, constructors aside, locks once and then works on the fields or
 * the unlocked helpers directly. The mutex is not recursive, so calling one locking method from
 * another would deadlock.
 */
#include "speech/Diarizer/DiarizerTimeline/DiarizerSpeaker.hpp"

namespace vd::speech {

namespace {

using Guard = std::lock_guard<std::mutex>;

// Takes no lock itself; the caller must hold the speaker's lock while the list is read. An empty
// list gives 0.
float durationOf(const std::vector<DiarizerSegment>& segments) {
    float sum = 0;
    for (const auto& s : segments) sum += s.duration();
    return sum;
}

std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
    std::int64_t sum = 0;
    for (const auto& s : segments) sum += s.length();
    return sum;
}

// The caller holds the lock. The empty check is needed because back() and pop_back() are undefined
// on an empty vector.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
    if (list.empty()) return std::nullopt;
    DiarizerSegment last = std::move(list.back());
    list.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(crypto::Uuid id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// The snapshot carries no identifier, so two speakers built from the same one have different ids.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(crypto::Uuid::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

// Returns a copy, as a reference would be read after the lock is released.
std::optional<std::string> DiarizerSpeaker::name() const {
    Guard guard(lock_);
    return name_;
}

void DiarizerSpeaker::setName(std::optional<std::string> name) {
    Guard guard(lock_);
    name_ = std::move(name);
}

std::int64_t DiarizerSpeaker::index() const {
    Guard guard(lock_);
    return index_;
}

void DiarizerSpeaker::setIndex(std::int64_t index) {
    Guard guard(lock_);
    index_ = index;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    Guard guard(lock_);
    return finalized_;
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    Guard guard(lock_);
    return tentative_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    Guard guard(lock_);
    finalized_ = std::move(segments);
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    Guard guard(lock_);
    tentative_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    Guard guard(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    Guard guard(lock_);
    return !finalized_.empty() || !tentative_.empty();
}

std::int64_t DiarizerSpeaker::segmentCount() const {
    Guard guard(lock_);
    return static_cast<std::int64_t>(finalized_.size() + tentative_.size());
}

std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    Guard guard(lock_);
    return static_cast<std::int64_t>(finalized_.size());
}

std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    Guard guard(lock_);
    return static_cast<std::int64_t>(tentative_.size());
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    Guard guard(lock_);
    // Tentative segments go first because finalize() places them behind the finalized ones, which
    // makes them the later end of the speaker's list.
    if (!tentative_.empty()) return tentative_.back();
    if (!finalized_.empty()) return finalized_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    Guard guard(lock_);
    // Both sums are taken under one lock. Adding the results of the two separate getters could
    // count a segment twice, or miss it, if finalize() ran in between.
    return durationOf(finalized_) + durationOf(tentative_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    Guard guard(lock_);
    return durationOf(finalized_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    Guard guard(lock_);
    return durationOf(tentative_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    Guard guard(lock_);
    // One lock for both lists, for the same reason as in speechDuration().
    return framesOf(finalized_) + framesOf(tentative_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    Guard guard(lock_);
    return framesOf(finalized_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    Guard guard(lock_);
    return framesOf(tentative_);
}

void DiarizerSpeaker::finalize() {
    Guard guard(lock_);
    // Appending keeps the order: finalized A, B and tentative C, D become A, B, C, D.
    finalized_.insert(finalized_.end(), std::make_move_iterator(tentative_.begin()),
                      std::make_move_iterator(tentative_.end()));
    // The moved-from elements still count as entries, so without this they would be reported as
    // tentative segments.
    tentative_.clear();
}

void DiarizerSpeaker::reset() {
    Guard guard(lock_);
    finalized_.clear();
    tentative_.clear();
}

// Puts back what takeSnapshot() saved, replacing both lists, so segments added since are dropped.
// The id is unchanged, and keepingName lets a rename made after the snapshot survive.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    Guard guard(lock_);
    index_ = snapshot.index;
    finalized_ = snapshot.finalizedSegments;
    tentative_ = snapshot.tentativeSegments;
    if (!keepingName) name_ = snapshot.name;
}

// The four fields are copied under one lock, so they belong to the same moment. The copy is
// independent of later changes to the speaker.
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    Guard guard(lock_);
    return Snapshot{name_, index_, finalized_, tentative_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    Guard guard(lock_);
    if (keepingCapacity) {
        tentative_.clear();
    } else {
        // clear() keeps the vector's capacity; swapping with an empty temporary hands the storage
        // over to be freed at the end of the statement.
        std::vector<DiarizerSegment>().swap(tentative_);
    }
}

// The list is chosen by the method, not by the segment's isFinalized flag, which is neither
// checked nor changed; append() is the one that follows the flag.
void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    Guard guard(lock_);
    tentative_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    Guard guard(lock_);
    finalized_.push_back(std::move(segment));
}

void DiarizerSpeaker::append(DiarizerSegment segment) {
    Guard guard(lock_);
    (segment.isFinalized ? finalized_ : tentative_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    Guard guard(lock_);
    return popBack(tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    Guard guard(lock_);
    return popBack(finalized_);
}

// Looks only in the list asked for: an empty one gives nothing, even if the other has segments.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    Guard guard(lock_);
    return popBack(fromFinalized ? finalized_ : tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    Guard guard(lock_);
    // Falls back to the finalized list only when no tentative segment is left, so repeated calls
    // walk back from the newest entry.
    return popBack(tentative_.empty() ? finalized_ : tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
    Guard guard(lock_);
    // A reference, so that popBack() below shortens the speaker's own list. The candidate and its
    // removal share one lock, so no other thread can change the last segment between the test and
    // the pop.
    auto& list = tentative_.empty() ? finalized_ : tentative_;
    if (list.empty() || !predicate(list.back())) return std::nullopt;
    return popBack(list);
}

}  // namespace vd::speech
