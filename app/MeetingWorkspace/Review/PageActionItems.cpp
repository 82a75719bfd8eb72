#include "app/MeetingWorkspace/Review/PageActionItems.hpp"

#include <algorithm>
#include <cmath>

namespace vd::app::workspace::PageActionItems {

std::int64_t trimStartMs(const StoredMeeting* stored) {
    if (!stored || !stored->trim) return 0;
    const double ms = std::trunc(stored->trim->start * 1000.0);
    // 2^63 is exactly representable; anything at or beyond it (or NaN) is
    // no offset we can take off a time.
    constexpr double limit = 9223372036854775808.0;
    if (!(ms > -limit && ms < limit)) return 0;
    return static_cast<std::int64_t>(ms);
}

std::vector<MeetingActionItems::Item> actionItemsList(const AssistantValues& assistant, const PageValues& page) {
    static const std::vector<meetings::Suggestion> none;
    return MeetingActionItems::items(
        page.filedInVellumox ? assistant.suggestions : none, assistant.drafts, page.markers, assistant.localTodos,
        page.hasDestinationProject ? assistant.defaultBoardId : std::nullopt, assistant.reference, page.trimStartMs);
}

std::vector<MeetingActionItems::Group> actionGroups(const AssistantValues& assistant, const PageValues& page,
                                                    const std::map<std::string, meetings::VellumoxLookup::Hit>& matches,
                                                    const std::set<std::string>& declined) {
    return MeetingActionItems::groups(actionItemsList(assistant, page), assistant.reference.boards, matches, declined);
}

void remove(std::vector<MeetingMarker>& markers, const MeetingMarker& marker, const std::function<void()>& persist) {
    std::vector<MeetingMarker> kept;
    kept.reserve(markers.size());
    std::copy_if(markers.begin(), markers.end(), std::back_inserter(kept),
                 [&](const MeetingMarker& m) { return m.id != marker.id; });
    markers = std::move(kept);
    if (persist) persist();
}

}  // namespace vd::app::workspace::PageActionItems
