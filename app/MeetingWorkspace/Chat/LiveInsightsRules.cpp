/*
 * Pure functions that turn a card or a small state struct into what the views show: texts, tones,
 * links, the badge count and the tab's layout. They keep no state and touch no widget, so each
 * result depends on the arguments alone.
 */
#include "app/MeetingWorkspace/Chat/LiveInsightsRules.hpp"

#include <algorithm>

namespace vd::app::workspace {

std::string insightNoteText(const InsightCard& card) { return "Q: " + card.title + "\nA: " + card.answer; }

bool showsTermAnswer(const InsightCard& card) {
    // An answer equal to the summary would repeat the row's subtitle, so it does not count.
    return card.phase == InsightPhase::answered && !card.answer.empty() && card.answer != card.summary;
}

std::vector<meetings::ResearchLink> shownLinks(const InsightCard& card) {
    // Six links give the first four, two give both; the end iterator never passes the list.
    const auto count = std::min(card.links.size(), kShownInsightLinks);
    return {card.links.begin(), card.links.begin() + static_cast<std::ptrdiff_t>(count)};
}

bool fromWeb(const InsightCard& card) { return card.source == "web"; }

TermSubtitle termSubtitle(const InsightCard& card) {
    switch (card.phase) {
        case InsightPhase::offer: return {"Click to look it up", InsightTone::accent};
        case InsightPhase::loading: return {"Looking it up\u2026", InsightTone::muted};
        case InsightPhase::answered:
        // Without a summary the row falls back on the card's context.
        case InsightPhase::empty: return {card.summary.empty() ? card.context : card.summary, InsightTone::muted};
        case InsightPhase::failed: return {card.summary, InsightTone::warn};
    }
    return {};
}

bool termRowResolves(const InsightCard& card) {
    return card.phase == InsightPhase::offer || card.phase == InsightPhase::failed;
}

std::optional<int> assistantCount(const AssistantBadgeInputs& inputs) {
    int total = inputs.pendingMarkers;
    // With 2 markers and 3 answered questions outside the review, the badge reads 5, or 2 while
    // the tab is open; in the review, answered questions are left out.
    if (inputs.reviewStage) total += inputs.pendingSuggestions;
    else if (!inputs.assistantTabOpen) total += inputs.answeredQuestions;
    if (total < 1) return std::nullopt;
    return total;
}

AssistantTabLayout assistantTabLayout(const AssistantTabState& state) {
    // Filled by position, so the order must match the fields of AssistantTabLayout.
    return {!state.reviewStage, state.reviewStage, !state.reviewStage && state.pushedAgenda, state.pendingMarkers > 0};
}

TranscriptBlock insightQuote(const std::string& text) {
    TranscriptBlock block;
    block.text = text;
    return block;
}

int answeredCount(const std::vector<InsightCard>& questions) {
    return static_cast<int>(std::count_if(questions.begin(), questions.end(),
                                          [](const InsightCard& c) { return c.phase == InsightPhase::answered; }));
}

}  // namespace vd::app::workspace
