#pragma once

// The meeting page's Assistant tab without widgets: the number on its rail
// badge, its label, whether the insights count as recording, and the text
// and quote that "Add to notes" hands the notes.

#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"

namespace vd::app::workspace::insights {

struct BadgeInputs {
    std::vector<MeetingMarker> markers;
    // The page shows its review (after the meeting).
    bool reviewStage = false;
    // The assistant's suggestions still pending (counted in review only).
    int pendingSuggestions = 0;
    // Questions answered by the live insights.
    std::vector<panel::LiveInsights::Card> questions;
    bool assistantTabSelected = false;
};

// Pending markers, plus pending suggestions in review, plus answers not yet
// seen outside it; none below 1.
std::optional<int> assistantCount(const BadgeInputs& inputs);

// "Review" after the meeting, "Assistant" before and during it.
std::string railLabel(bool reviewStage);

// Whether the live page's insights say "listening": only while the
// recording runs or is paused, not while it warms up.
bool insightsRecording(bool liveRoute, RecordingState::Kind state);

// "Q: <question>\nA: <answer>", nothing after.
std::string insightNoteText(const std::string& question, const std::string& answer);
// The quote the notes get for TEXT: no speaker, no time, no spans.
panel::TranscriptBlock insightQuote(const std::string& text);

}  // namespace vd::app::workspace::insights
