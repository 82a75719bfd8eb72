#pragma once

// The rules of the live insights tab and the Assistant tab: what a
// question or term card shows and hands on, how many things wait for the
// user, and what the tab holds at each stage of the meeting.

#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"

namespace vd::app::workspace {

using InsightCard = panel::LiveInsights::Card;
using InsightPhase = panel::LiveInsights::Phase;

// At most this many research links show under an answer.
inline constexpr std::size_t kShownInsightLinks = 4;

// "Q: <title>\nA: <answer>", what "Add to notes" hands to the notes.
std::string insightNoteText(const InsightCard& card);
// Whether a term row shows its answer beneath it (an answer that says more
// than its one-line summary).
bool showsTermAnswer(const InsightCard& card);
// The links shown under an answer, in order.
std::vector<meetings::ResearchLink> shownLinks(const InsightCard& card);
// Whether the card's answer came from the open web.
bool fromWeb(const InsightCard& card);

enum class InsightTone { accent, muted, warn };
struct TermSubtitle {
    std::string text;
    InsightTone tone = InsightTone::muted;
    bool operator==(const TermSubtitle&) const = default;
};
TermSubtitle termSubtitle(const InsightCard& card);
// Whether a click on a term row asks for its look-up.
bool termRowResolves(const InsightCard& card);

// The Assistant tab's badge: pending markers, then pending suggestions in
// the review stage or, outside it, answered questions while another tab
// is open; none below one.
struct AssistantBadgeInputs {
    int pendingMarkers = 0;
    bool reviewStage = false;
    int pendingSuggestions = 0;
    int answeredQuestions = 0;
    bool assistantTabOpen = false;
};
std::optional<int> assistantCount(const AssistantBadgeInputs& inputs);

// What the Assistant tab holds: the live insights until the meeting is
// reviewed, the review panel on top while it is (at the bottom before,
// once the meeting is in an agenda), and the approvals footer while
// markers wait.
struct AssistantTabState {
    bool reviewStage = false;
    bool pushedAgenda = false;
    int pendingMarkers = 0;
    bool operator==(const AssistantTabState&) const = default;
};
struct AssistantTabLayout {
    bool insights = false;
    bool reviewPanelOnTop = false;
    bool reviewPanelBelow = false;
    bool approvalsFooter = false;
    bool operator==(const AssistantTabLayout&) const = default;
};
AssistantTabLayout assistantTabLayout(const AssistantTabState& state);
// The insight text "Add to notes" puts into the notes, as a quote without
// a speaker or a time.
TranscriptBlock insightQuote(const std::string& text);
// Answered cards among QUESTIONS.
int answeredCount(const std::vector<InsightCard>& questions);

}  // namespace vd::app::workspace
