#pragma once

// Two small rules of the after-meeting review: the user's projects ordered
// by how often the meeting mentions them, for the project step; and the
// plain-text recap of a meeting, for sharing. Pure; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/ReviewRules/MeetingActionItems.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "platform/text/LocaleText.hpp"

namespace vd::app::workspace {

namespace MeetingProjectRanking {

struct Candidate {
    meetings::ProjectSummary project;
    int mentions = 0;

    // "Mentioned once", "Mentioned 3 times", "Favorite" for an unmentioned
    // favourite, else none.
    std::optional<std::string> reason() const;
    bool operator==(const Candidate& other) const {
        return project.id == other.project.id && mentions == other.mentions;
    }
};

// Every project, most mentioned first, ties in picker order. A name counts
// wherever it occurs (case-blind, inside longer words too) once it has 3
// characters; a code of 2 or more counts as a whole word, case included.
std::vector<Candidate> rank(const std::vector<meetings::ProjectSummary>& projects, const std::string& text);

}  // namespace MeetingProjectRanking

namespace MeetingRecap {

// Header, attendees, summary, decisions, action items (changes to existing
// work left out) and the link, as lines joined by line feeds. ZONE is the
// locale and time zone the start time is written in (the user's by default).
std::string text(const std::string& title, std::chrono::system_clock::time_point startedAt, double durationSeconds,
                 const std::vector<std::string>& people, const std::string& summary,
                 const std::vector<std::string>& decisions, const std::vector<MeetingActionItems::Group>& groups,
                 const std::optional<std::string>& link, const vd::unicode::CalendarZone& zone = {});

}  // namespace MeetingRecap

}  // namespace vd::app::workspace
