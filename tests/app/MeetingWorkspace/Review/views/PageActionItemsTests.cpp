// The page's derived action items: the trim offset, which sources count for
// a local or a filed meeting, the default board only with a project, and
// marker removal writing the markers file every time.
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Review/PageActionItems.hpp"

namespace vd::app::workspace {
namespace {

namespace PAI = PageActionItems;

TEST(PageActionItemsTest, TrimOffsetIsTruncatedMilliseconds) {
    // Seconds become milliseconds with the fraction cut off, not rounded: 1.9999 gives 1999.9 and
    // so 1999. A start of 1e300 is far beyond 64 bits and gives 0, the same as no trim.
    const struct {
        std::optional<double> trimStart;  // none: a meeting without a trim
        bool stored;
        std::int64_t expected;
    } cases[] = {
        {std::nullopt, false, 0}, {std::nullopt, true, 0}, {2.5, true, 2500}, {1.9999, true, 1999}, {0, true, 0},
        {1e300, true, 0},
    };
    for (const auto& c : cases) {
        // Three inputs are told apart: no stored meeting, passed as a null pointer, a stored one
        // without a trim, and one with a trim. The first two both give 0.
        std::optional<StoredMeeting> stored;
        if (c.stored) {
            stored.emplace();
            if (c.trimStart) stored->trim = RecordingTrim{*c.trimStart, *c.trimStart + 10};
        }
        EXPECT_EQ(PAI::trimStartMs(stored ? &*stored : nullptr), c.expected) << c.trimStart.value_or(-1);
    }
}

meetings::Suggestion suggestion(std::string id, std::string title) {
    meetings::Suggestion s;
    s.id = std::move(id);
    s.kind = "task";
    s.status = "pending";
    s.payload.title = std::move(title);
    return s;
}

// Without a time the marker has no position in the recording. Approved, sent and the task fields
// keep their defaults unless a test sets them.
MeetingMarker taskMarker(std::string id, std::string text, std::optional<std::int64_t> atMs = std::nullopt) {
    MeetingMarker m;
    m.id = std::move(id);
    m.kind = MeetingMarker::Kind::task;
    m.text = std::move(text);
    m.atMs = atMs;
    return m;
}

// The ids carry a prefix for their source, "s:" for suggestions, "m:" for markers and "t:" for
// to-dos, so comparing them checks both which sources count and their order.
std::vector<std::string> itemIds(const std::vector<MeetingActionItems::Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id());
    return out;
}

TEST(PageActionItemsTest, LocalMeetingListsNoSuggestionsButMarkersAndTodos) {
    PAI::AssistantValues assistant;
    // Handed in from the start although the local list must leave it out; the filed case below
    // then uses the very same values.
    assistant.suggestions = {suggestion("1", "Ship the draft")};
    assistant.localTodos = {{"todo-0", "Call Ana", LocalTodo::State::pending}};
    PAI::PageValues page;
    page.markers = {taskMarker("a", "Book the room", 7000)};
    page.trimStartMs = 2000;

    const auto local = PAI::actionItemsList(assistant, page);
    EXPECT_EQ(itemIds(local), (std::vector<std::string>{"m:a", "t:todo-0"}));
    // The marker sits at 7000 ms in the full recording and the trim starts at 2000, which leaves
    // 5000.
    EXPECT_EQ(local[0].atMs, 5000);  // relative to the kept range

    // The one change between the two lists: the suggestion now appears, ahead of the marker and
    // the to-do.
    page.filedInVellumox = true;
    EXPECT_EQ(itemIds(PAI::actionItemsList(assistant, page)), (std::vector<std::string>{"s:1", "m:a", "t:todo-0"}));
}

// An approved task of a meeting filed in Vellumox that has not been created
// there (its creation failed) is still offered, so the next add sends it;
// in a local meeting approval is the last step the page takes, and a task
// created in Vellumox is done.
TEST(PageActionItemsTest, AnApprovedTaskIsDoneInAFiledMeetingOnlyOnceItIsSent) {
    // In the filed rows done equals sent, whatever approved says. In the local rows done equals
    // approved, and sent makes no difference.
    const struct {
        bool filed, approved, sent, done;
    } cases[] = {
        {true, true, false, false}, {true, true, true, true},   {true, false, false, false},
        {false, true, false, true}, {false, true, true, true}, {false, false, false, false},
    };
    for (const auto& c : cases) {
        PAI::PageValues page;
        page.filedInVellumox = c.filed;
        auto marker = taskMarker("a", "Book the room");
        marker.approved = c.approved;
        marker.sent = c.sent;
        // The fields are optional, so they have to be created before a board can be set on them.
        marker.fields = MarkerTaskFields{};
        marker.fields->boardId = "b1";
        page.markers = {marker};
        const auto items = PAI::actionItemsList({}, page);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].done, c.done) << "filed " << c.filed << " approved " << c.approved << " sent " << c.sent;
    }
}

TEST(PageActionItemsTest, DefaultBoardOnlyWithADestinationProject) {
    PAI::AssistantValues assistant;
    // The default board is known in both halves of the test, and the marker names no board itself.
    // Only the destination project decides whether the default applies.
    assistant.defaultBoardId = "b1";
    assistant.reference.boards = {{"b1", "Sprint"}};
    PAI::PageValues page;
    page.markers = {taskMarker("a", "Book the room")};

    auto groups = PAI::actionGroups(assistant, page, {}, {});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id(), "noBoard");

    page.hasDestinationProject = true;
    groups = PAI::actionGroups(assistant, page, {}, {});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id(), "board:b1");
    // The title is looked up by id among the reference boards; the group's own id keeps the
    // board's id.
    EXPECT_EQ(groups[0].title, "Sprint");
}

TEST(PageActionItemsTest, GroupsFollowTheLookupsMatchesAndDeclines) {
    PAI::AssistantValues assistant;
    PAI::PageValues page;
    page.markers = {taskMarker("a", "Renew domain")};
    meetings::VellumoxLookup::Hit hit;
    hit.kind = meetings::VellumoxLookup::Hit::Kind::ticket;
    hit.id = "T1";
    // Keyed by the item's id with its prefix, "m:a", not by the marker's bare "a". The declined
    // set uses the same key.
    const std::map<std::string, meetings::VellumoxLookup::Hit> matches = {{"m:a", hit}};

    EXPECT_EQ(PAI::actionGroups(assistant, page, matches, {})[0].id(), "tracked");
    // A declined match counts as no match: the item goes back to the group it would have had
    // without one.
    EXPECT_EQ(PAI::actionGroups(assistant, page, matches, {"m:a"})[0].id(), "noBoard");
}

TEST(PageActionItemsTest, RemovingAMarkerDropsEveryCopyAndAlwaysPersists) {
    std::vector<MeetingMarker> markers = {taskMarker("x", "one"), taskMarker("y", "two"), taskMarker("x", "again"),
                                          taskMarker("z", "three")};
    int persisted = 0;
    // Stands in for writing the file and counts how often that is asked for.
    const auto persist = [&] { ++persisted; };

    // Markers are compared by id alone, so both entries with "x" go although neither has this
    // text. The others keep their order, and two removals still cause one write.
    PAI::remove(markers, taskMarker("x", "whatever text"), persist);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].id, "y");
    EXPECT_EQ(markers[1].id, "z");
    EXPECT_EQ(persisted, 1);

    // No marker has this id, so the list stays as it is, yet the write is asked for again and the
    // count reaches 2.
    PAI::remove(markers, taskMarker("missing", ""), persist);
    EXPECT_EQ(markers.size(), 2u);
    EXPECT_EQ(persisted, 2);
}

}  // namespace
}  // namespace vd::app::workspace
