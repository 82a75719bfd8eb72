/*
 * Turns the notes' headings and the transcript's blocks into a coverage state per topic. New
 * headings start a rebuild, which scores the transcript on the spot and then again on a worker;
 * later blocks go to whichever tracker is in place. publish() copies the tracker's coverage into
 * the state shown. observed_ counts the blocks the current tracker has seen, so a new tracker
 * comes with a new count.
 */
#include "app/MeetingWorkspace/Info/AgendaCoverageModel.hpp"

#include <memory>
#include <unordered_set>

#include "app/core/UiDispatch.hpp"

namespace vd::app::workspace::info {

namespace {

std::vector<TranscriptEntry> entriesOf(const std::vector<panel::TranscriptBlock>& blocks) {
    std::vector<TranscriptEntry> entries;
    entries.reserve(blocks.size());
    for (const auto& block : blocks) entries.push_back({block.text, block.atMs});
    return entries;
}

}  // namespace

void observeAll(AgendaCoverageTracker& tracker, const std::vector<TranscriptEntry>& entries, std::size_t from) {
    if (from >= entries.size()) return;
    // Each entry's terms once: a window's terms are those of its entries.
    std::size_t first = from;
    while (first > 0 && entries[from].atMs - entries[first - 1].atMs <= kCoverageWindowMs) --first;
    // Slots before first stay empty, which relies on times not running backwards. With from = 5
    // and only entries 3 and 4 in its window, first is 3 and slots 0 to 2 are not read.
    std::vector<std::vector<std::string>> entryTerms(entries.size());
    for (std::size_t i = first; i < entries.size(); ++i) entryTerms[i] = AgendaCoverageTracker::terms(entries[i].text);
    std::unordered_set<std::string> windowTerms;
    for (std::size_t i = from; i < entries.size(); ++i) {
        std::size_t start = i;
        while (start > 0 && entries[i].atMs - entries[start - 1].atMs <= kCoverageWindowMs) --start;
        windowTerms.clear();
        for (std::size_t j = start; j <= i; ++j) windowTerms.insert(entryTerms[j].begin(), entryTerms[j].end());
        // The window's text is handed over as a callable, so it is put together only if the
        // tracker asks for it.
        tracker.observe(
            windowTerms, [&entries, i] { return AgendaCoverageTracker::window(entries, i); }, entries[i].atMs);
    }
}

AgendaCoverageModel::AgendaCoverageModel(QObject* parent) : ViewModel(parent) {}

void AgendaCoverageModel::notesChanged(const std::string& html, const std::vector<panel::TranscriptBlock>& blocks) {
    auto fresh = AgendaCoverageTracker::topics(html);
    // Titles are compared in order, so an edit that leaves the headings alone costs no rebuild.
    const bool sameTitles = std::equal(fresh.begin(), fresh.end(), topics_.begin(), topics_.end(),
                                       [](const AgendaTopic& a, const AgendaTopic& b) { return a.title == b.title; });
    if (sameTitles) return;
    topics_ = std::move(fresh);
    emit changed();
    rebuild(blocks);
}

void AgendaCoverageModel::blocksChanged(const std::vector<panel::TranscriptBlock>& blocks) {
    if (!tracker_ || topics_.empty()) return;
    // Fewer blocks than counted means the list was cut or replaced: the count no longer fits, so
    // scoring starts over.
    if (blocks.size() < observed_) {
        rebuild(blocks);
        return;
    }
    if (blocks.size() == observed_) return;
    // The last block seen may have grown since, so it is observed again.
    const auto entries = entriesOf(blocks);
    // With 4 blocks observed and 6 now, feeding starts at index 3.
    observeAll(*tracker_, entries, observed_ > 0 ? observed_ - 1 : 0);
    observed_ = blocks.size();
    publish();
}

void AgendaCoverageModel::finish() {
    if (finished_) return;
    finished_ = true;
    // The meeting's end is news to what shows the tags even when no topic's
    // state moves: after it, no topic is next.
    if (!publish()) emit changed();
}

std::optional<std::string> AgendaCoverageModel::progressLabel() const {
    if (topics_.empty()) return std::nullopt;
    const auto reached = std::count_if(coverage_.begin(), coverage_.end(),
                                       [](const TopicCoverage& c) { return c.state != TopicState::upcoming; });
    return std::to_string(reached) + "/" + std::to_string(topics_.size());
}

void AgendaCoverageModel::rebuild(const std::vector<panel::TranscriptBlock>& blocks) {
    // Raised even when no topics are left, so a worker result still under way for older topics is
    // dropped on arrival.
    const int generation = ++generation_;
    auto entries = entriesOf(blocks);
    if (topics_.empty()) {
        tracker_.reset();
        assign(coverage_, std::vector<TopicCoverage>{});
        return;
    }
    AgendaCoverageTracker lexical(topics_, nullptr);
    observeAll(lexical, entries);
    tracker_ = std::move(lexical);
    observed_ = entries.size();
    publish();
    // The worker gets its own topics and entries and touches no member. entries is moved away
    // here, so its size has to be taken before.
    runOffUi(
        this,
        [topics = topics_, entries = std::move(entries)] {
            AgendaCoverageTracker tracker(topics, std::make_shared<NaturalLanguageEmbedder>());
            observeAll(tracker, entries);
            return std::make_pair(std::move(tracker), entries.size());
        },
        [this, generation](Outcome<std::pair<AgendaCoverageTracker, std::size_t>> outcome) {
            if (!outcome.value || generation != generation_) return;
            tracker_ = std::move(outcome.value->first);
            // The count goes back to what the worker saw, so blocks that came in meanwhile are fed
            // to the new tracker at the next blocksChanged().
            observed_ = outcome.value->second;
            publish();
        });
}

bool AgendaCoverageModel::publish() {
    if (!tracker_) return false;
    auto shown = tracker_->coverage();
    // Only the copy is altered, not the tracker, so a worker result that lands after finish()
    // shows its current topic as covered too.
    if (finished_)
        for (auto& entry : shown)
            if (entry.state == TopicState::now) entry.state = TopicState::covered;
    return assign(coverage_, std::move(shown));
}

}  // namespace vd::app::workspace::info
