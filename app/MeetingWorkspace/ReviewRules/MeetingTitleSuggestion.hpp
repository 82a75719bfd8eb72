#pragma once

// A better title for a meeting the user has not named: its first agenda
// topics, or else the organisation or place and the nouns its summary and
// transcript keep coming back to. Pure: it keeps nothing between calls and
// calls no service; any thread.

#include <optional>
#include <string>
#include <vector>

namespace vd::nl {
class WordTagger;
}

namespace vd::app::workspace::MeetingTitleSuggestion {

// The suggested title, or none when nothing stands out. TAGGER finds names
// and nouns; PEOPLE are the attendees, whose names never make a title.
std::optional<std::string> suggest(const std::vector<std::string>& topics, const std::string& summary,
                                   const std::string& transcript, const std::vector<std::string>& people,
                                   const vd::nl::WordTagger& tagger);

// Whether TITLE is empty or still a title the program gave a new recording.
bool isDefault(const std::string& title);

}  // namespace vd::app::workspace::MeetingTitleSuggestion
