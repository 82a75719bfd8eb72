#pragma once

// The agenda coverage of the meeting page: topics from the notes whenever
// their headings change, the transcript fed in as it grows, and the coverage
// and a progress label ("2/5") published. Every rebuild scores lexically at
// once, then again with the sentence model on the shared executor; that
// result replaces the first when no newer rebuild came in between. UI
// thread only.

#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Info/AgendaCoverage.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::info {

class AgendaCoverageModel : public ViewModel {
    Q_OBJECT
public:
    explicit AgendaCoverageModel(QObject* parent = nullptr);

    // Whenever the notes HTML changes (once when the editor first has them).
    void notesChanged(const std::string& html, const std::vector<panel::TranscriptBlock>& blocks);
    // Whenever the transcript's block list changes.
    void blocksChanged(const std::vector<panel::TranscriptBlock>& blocks);
    // The meeting is over: the current topic shows as covered from now on.
    void finish();

    const std::vector<AgendaTopic>& topics() const { return topics_; }
    const std::vector<TopicCoverage>& coverage() const { return coverage_; }
    std::optional<std::string> progressLabel() const;

private:
    void rebuild(const std::vector<panel::TranscriptBlock>& blocks);
    // Whether the coverage shown changed.
    bool publish();

    std::vector<AgendaTopic> topics_;
    std::vector<TopicCoverage> coverage_;
    std::optional<AgendaCoverageTracker> tracker_;
    std::size_t observed_ = 0;
    bool finished_ = false;
    int generation_ = 0;
};

// Feeds every entry of ENTRIES to TRACKER, each with its window.
void observeAll(AgendaCoverageTracker& tracker, const std::vector<TranscriptEntry>& entries, std::size_t from = 0);

}  // namespace vd::app::workspace::info
