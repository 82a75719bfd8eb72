#pragma once

// What the recap card at the head of the review shows: the state of the AI
// review, the summary and the decisions, and what the header offers. The
// page fills a RecapCardState; the card keeps nothing of its own. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::app::workspace {

// One decision line of the recap: the user's own ("mine", removable, gold)
// or the review's (green, kept).
struct RecapDecision {
    std::string id;
    std::string text;
    std::optional<std::int64_t> atMs;  // on the playback timeline
    bool mine = false;
    bool operator==(const RecapDecision&) const = default;
};

struct RecapCardState {
    std::string summary;
    std::vector<RecapDecision> decisions;
    std::optional<std::string> reviewedLine;
    bool reviewing = false;
    bool canReview = false;
    std::string reviewTitle;
    std::string recap;  // the whole text a share sends
    std::string recapSubject;

    // The header's status text: the reviewed line, else "Vellumox AI review".
    std::string statusText() const;
    // There is something to share once the card shows a summary or a
    // decision (the recap text itself is not looked at).
    bool offersShare() const { return !summary.empty() || !decisions.empty(); }
    // The review button is the call to action until a summary exists.
    bool reviewIsAccent() const { return summary.empty(); }
    bool operator==(const RecapCardState&) const = default;
};

}  // namespace vd::app::workspace
