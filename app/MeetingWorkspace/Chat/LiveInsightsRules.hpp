#pragma once

// The rules of the live insights tab and the Assistant tab's badge: what a
// question or term card shows and hands on, and how many things wait for
// the user.

#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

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
// Answered cards among QUESTIONS.
int answeredCount(const std::vector<InsightCard>& questions);

}  // namespace vd::app::workspace
