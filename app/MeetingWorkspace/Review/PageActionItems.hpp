#pragma once

// What the meeting page derives for its review from its own state: the
// offset of the kept range, the action items and their groups, and the
// removal of a notes marker. Nothing here keeps state; each call recomputes
// from the values the page hands in, so the groups follow every change of
// the assistant, the markers and the lookup. Pure; any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::app::workspace::PageActionItems {

// The milliseconds cut from the front of the recording, truncated toward
// zero; 0 without a stored meeting or a trim. A start whose milliseconds
// leave the 64-bit range counts as no trim.
std::int64_t trimStartMs(const StoredMeeting* stored);

// What the page's assistant holds (its published values).
struct AssistantValues {
    std::vector<meetings::Suggestion> suggestions;
    std::map<std::string, WorkItemDraft> drafts;
    std::vector<LocalTodo> localTodos;
    std::optional<std::string> defaultBoardId;
    meetings::ProjectReference reference;
};

// The page's values the list is made from.
struct PageValues {
    bool filedInVellumox = false;        // the page has a pushed agenda
    bool hasDestinationProject = false;  // the page has a destination project
    std::vector<MeetingMarker> markers;
    std::int64_t trimStartMs = 0;
};

// The service's suggestions only for a meeting filed in Vellumox; the
// default board only with a destination project; marker times relative to
// the kept range.
std::vector<MeetingActionItems::Item> actionItemsList(const AssistantValues& assistant, const PageValues& page);

// The groups of actionItemsList, with the lookup's matches and declines.
std::vector<MeetingActionItems::Group> actionGroups(const AssistantValues& assistant, const PageValues& page,
                                                    const std::map<std::string, meetings::VellumoxLookup::Hit>& matches,
                                                    const std::set<std::string>& declined);

// Drops every marker with MARKER's id (keeping the others' order), stores
// the result in MARKERS and persists it, even when nothing matched.
void remove(std::vector<MeetingMarker>& markers, const MeetingMarker& marker, const std::function<void()>& persist);

}  // namespace vd::app::workspace::PageActionItems
