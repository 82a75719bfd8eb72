#pragma once

// What the after stage of the meeting page is drawn from: where transcript
// times fall on the timeline of the kept recording, the topic bands and the
// marker pins, the items worth looking up in the service, and when and how
// a title is suggested. Pure rules; the page feeds them its state.

#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"

namespace vd::nl {
class WordTagger;
}

namespace vd::app::workspace::after_stage {

// The clocks the timeline is measured in: the player's length of the audio
// (seconds; unknown when not above 0), the transcript clock's span (ms) and
// the stored trim.
struct TimelineClock {
    double durationSeconds = 0;
    double clockSpanMs = 0;
    std::optional<RecordingTrim> trim;

    // The fraction of the kept recording at transcript time MS. A transcript
    // clock more than 5 % longer than the audio is scaled onto it.
    double fraction(double ms) const;
    bool known() const { return durationSeconds > 0; }
};

// An agenda topic with the transcript time it was first reached, if it was.
struct ReachedTopic {
    std::string title;
    std::optional<double> firstMs;
};

std::vector<timeline::Topic> timelineTopics(const std::vector<ReachedTopic>& topics, const TimelineClock& clock);
// Task and decision markers with a time, as pins; none while the length of
// the recording is unknown.
std::vector<timeline::Pin> timelinePins(const std::vector<MeetingMarker>& markers, const TimelineClock& clock);

// The review's items worth a lookup: open to-dos always, open board items
// and tickets only when the meeting has a destination project.
std::vector<VellumoxLookupController::Probe> lookupProbes(const std::vector<MeetingActionItems::Item>& items,
                                                          bool hasDestinationProject);

// Changes when a topic is first reached, when the summary changes and when
// the transcript gains or loses blocks: "<reached titles joined by |>#<summary>#<blocks>".
std::string titleSuggestionKey(const std::vector<ReachedTopic>& topics, const std::string& summary,
                               std::size_t blockCount);

struct TitleInputs {
    std::string title;
    bool dismissed = false;
    std::vector<ReachedTopic> topics;
    std::string summary;
    panel::SharedBlocks blocks = panel::TranscriptBlocks::none();
    // The attendees' display names, in the page's speaker order.
    std::vector<std::string> people;
};

// None when the title is the user's own (or suggestions were dismissed):
// the earlier suggestion then stays; otherwise the new suggestion, which
// may itself be none.
std::optional<std::optional<std::string>> suggestTitle(const TitleInputs& inputs, const nl::WordTagger& tagger);

}  // namespace vd::app::workspace::after_stage
