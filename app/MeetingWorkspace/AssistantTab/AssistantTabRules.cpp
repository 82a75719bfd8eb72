/*
 * Reduces meeting state to the plain values that the rail tab and the notes use, without touching
 * a widget.
 */
#include "app/MeetingWorkspace/AssistantTab/AssistantTabRules.hpp"

#include <algorithm>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"

namespace vd::app::workspace::insights {

std::optional<int> assistantCount(const BadgeInputs& in) {
    int total = pendingCount(in.markers);
    // Selecting the tab outside review drops answers from the sum but keeps markers: 2 pending
    // markers and 3 answered questions give 5, or 2 once the tab is selected. In review the
    // selection makes no difference.
    if (in.reviewStage) {
        total += in.pendingSuggestions;
    } else if (!in.assistantTabSelected) {
        total += static_cast<int>(std::count_if(in.questions.begin(), in.questions.end(), [](const auto& card) {
            return card.phase == panel::LiveInsights::Phase::answered;
        }));
    }
    // A zero total becomes no value, not a 0.
    if (total < 1) return std::nullopt;
    return total;
}

std::string railLabel(bool reviewStage) { return reviewStage ? "Review" : "Assistant"; }

bool insightsRecording(bool liveRoute, RecordingState::Kind state) {
    return liveRoute && (state == RecordingState::Kind::recording || state == RecordingState::Kind::paused);
}

std::string insightNoteText(const std::string& question, const std::string& answer) {
    return "Q: " + question + "\nA: " + answer;
}

panel::TranscriptBlock insightQuote(const std::string& text) {
    panel::TranscriptBlock block;
    block.text = text;
    return block;
}

}  // namespace vd::app::workspace::insights
