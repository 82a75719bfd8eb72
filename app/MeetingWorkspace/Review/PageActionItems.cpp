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
    auto items = MeetingActionItems::items(
        page.filedInVellumox ? assistant.suggestions : none, assistant.drafts, page.markers, assistant.localTodos,
        page.hasDestinationProject ? assistant.defaultBoardId : std::nullopt, assistant.reference, page.trimStartMs);
    if (!page.filedInVellumox) return items;
    // In a meeting filed in Vellumox an approved task is only added once it
    // has been created there: one whose creation failed stays offered (not
    // shown as added), so the next add sends it again.
    for (auto& item : items) {
        if (item.source.kind != MeetingActionItems::Source::Kind::marker) continue;
        const auto marker = std::find_if(page.markers.begin(), page.markers.end(),
                                         [&](const MeetingMarker& m) { return m.id == item.source.id; });
        if (marker != page.markers.end() && marker->approved && !marker->sent) item.done = false;
    }
    return items;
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
