/*
 * Pins how a suggestion or a meeting marker becomes an editable draft and how that draft turns
 * into request bodies. Values go in through the suggestion and marker factories, are checked as a
 * whole draft, and come out again as a marker or as JSON for each endpoint. The last test passes a
 * draft's task body on to the board item request, so both ends of that path must agree on key
 * names. Text is kept as typed inside the draft and trimmed on the way out, which is why many
 * inputs carry stray spaces.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/MeetingWorkspace/WorkItems/WorkItemDraft.hpp"
#include "app/Meetings/Service/BoardItemRequest.hpp"

namespace vd::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono;
using meetings::BoardItemRequest;
using meetings::Suggestion;

// Takes real dates only: the conversion to sys_days does not reject a day past the month's end but
// counts on, so day(2023, 2, 29) would give 1 March instead of failing.
sys_days day(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / d}; }

// Starting point for the suggestion tests, with both task and ticket fields filled whatever the
// kind. A field that a kind must drop is therefore present in the input, and its absence from the
// draft means something.
Suggestion suggestion(std::string kind) {
    Suggestion s;
    s.id = "sg1";
    s.kind = std::move(kind);
    s.status = "pending";
    s.payload.title = "Ship the beta";
    s.payload.description = "Before Friday";
    // Differs from the title, so a draft that took its title from here would fail the comparison.
    s.payload.taskTitle = "ignored";
    s.payload.assigneeUserId = "u1";
    s.payload.taskTypeId = "tt1";
    s.payload.statusId = "st1";
    s.payload.priorityId = "pr1";
    s.payload.categoryId = "c1";
    // Carries a time of day on purpose: the draft is expected to hold just 17 May.
    s.payload.dueDate = "2024-05-17T10:00:00Z";
    s.payload.priority = "Urgent";
    return s;
}

// Reading is strict: the text must open with a four-digit year and two-digit month and day that
// exist in the calendar. 2024-02-29 is read because 2024 is a leap year, the same day in 2023 is
// not, and 2024-5-17 fails for its one-digit month.
TEST(WorkItemDayTest, DaysAreCalendarDaysWrittenAsTheyRead) {
    const struct {
        const char* text;
        std::optional<sys_days> day;
    } cases[] = {
        {"2024-05-17", day(2024, 5, 17)},
        {"2024-05-17T23:59:59-08:00", day(2024, 5, 17)},  // the text's own day, never shifted
        {"2024-02-29", day(2024, 2, 29)},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"17/05/2024", std::nullopt},
        {"2024-5-17", std::nullopt},
        {"", std::nullopt},
    };
    // Each day that was read is also written back and compared with the first ten characters of
    // its text, which cuts off a time and offset such as T23:59:59-08:00.
    for (const auto& c : cases) {
        EXPECT_EQ(parseDay(c.text), c.day) << c.text;
        if (c.day) { EXPECT_EQ(formatDay(*c.day), std::string(c.text).substr(0, 10)); }
    }
    // Years below 1000 are padded to four digits, the width that the reader expects.
    EXPECT_EQ(formatDay(day(987, 1, 2)), "0987-01-02");
}

// The kind is matched exactly, case included: "Task" and "TICKET" give no draft, and neither does
// an empty kind.
TEST(WorkItemDraftTest, OnlyTaskAndTicketSuggestionsMakeDrafts) {
    for (const char* kind : {"Task", "update", "ticket_update", "TICKET", ""})
        EXPECT_FALSE(WorkItemDraft::fromSuggestion(suggestion(kind))) << kind;

    const auto task = WorkItemDraft::fromSuggestion(suggestion("task"));
    ASSERT_TRUE(task);
    // Some values change name on the way: the payload's taskTypeId lands in typeId, and its
    // priority, a name and not an id, in priorityName.
    WorkItemDraft expected;
    expected.sourceId = "sg1";
    expected.kind = WorkItemDraft::Kind::task;
    expected.title = "Ship the beta";
    expected.details = "Before Friday";
    expected.assigneeUserId = "u1";
    expected.typeId = "tt1";
    expected.statusId = "st1";
    expected.priorityId = "pr1";
    expected.categoryId = "c1";
    expected.dueDate = day(2024, 5, 17);
    expected.priorityName = "Urgent";
    EXPECT_EQ(*task, expected);
    EXPECT_EQ(task->id(), "sg1");

    // A ticket takes neither the due day nor the priority's name.
    const auto ticket = WorkItemDraft::fromSuggestion(suggestion("ticket"));
    ASSERT_TRUE(ticket);
    // The task's expectation is reused, so the kind and the two resets below are the whole
    // difference. The type id stays on a ticket's draft even though the ticket's accept body
    // leaves it out.
    expected.kind = WorkItemDraft::Kind::ticket;
    expected.dueDate.reset();
    expected.priorityName.reset();
    EXPECT_EQ(*ticket, expected);
}

// The payload's own priority wins over the display name, which counts only when the former is
// missing: "Low" with "High" gives "Low", nothing with "High" gives "High". A due text that can't
// be read leaves the draft without a day but doesn't stop it from being made.
TEST(WorkItemDraftTest, ATaskSuggestionsDayAndPriorityNameHaveFallbacks) {
    const struct {
        std::optional<std::string> due;
        std::optional<std::string> priority;
        std::optional<std::string> displayPriority;
        std::optional<sys_days> day;
        std::optional<std::string> priorityName;
    } cases[] = {
        {"", std::nullopt, "High", std::nullopt, "High"},
        {"17/05/2024", "Low", "High", std::nullopt, "Low"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"2024-05-17", std::nullopt, std::nullopt, day(2024, 5, 17), std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = suggestion("task");
        // The draft's title and details are plain strings, so a missing one arrives as empty text.
        s.payload.title.reset();
        s.payload.description.reset();
        s.payload.dueDate = c.due;
        s.payload.priority = c.priority;
        if (c.displayPriority)
            s.payload.display = meetings::SuggestionPayload::Display{.priorityName = c.displayPriority};
        const auto draft = WorkItemDraft::fromSuggestion(s);
        ASSERT_TRUE(draft);
        EXPECT_EQ(draft->title, "");
        EXPECT_EQ(draft->details, "");
        EXPECT_EQ(draft->dueDate, c.day) << c.due.value_or("<none>");
        EXPECT_EQ(draft->priorityName, c.priorityName);
    }
}

// Follows a marker into a draft and back. Reading keeps the title's spaces, and trimming waits
// until the draft is applied to the marker.
TEST(WorkItemDraftTest, AMarkerBecomesATaskAndWritesBackTheSameText) {
    MeetingMarker plain{"m1", MeetingMarker::Kind::decision, "  Call Ana ", true, false, 1200, std::nullopt};
    const auto fromPlain = WorkItemDraft::fromMarker(plain, "Weekly sync");
    EXPECT_EQ(fromPlain.kind, WorkItemDraft::Kind::task);
    EXPECT_EQ(fromPlain.sourceId, "m1");
    EXPECT_EQ(fromPlain.title, "  Call Ana ");
    // The meeting's name fills the details only while the marker has no fields of its own; below,
    // details set to empty text count as an answer and are not replaced.
    EXPECT_EQ(fromPlain.details, "From meeting: Weekly sync");

    MarkerTaskFields fields;
    fields.boardId = "b1";
    fields.groupId = "g1";
    fields.statusName = "Doing";
    fields.priorityName = "High";
    fields.assigneeUserId = "u1";
    fields.assigneeContactId = "c1";
    fields.typeId = "t1";
    fields.statusId = "s1";
    fields.priorityId = "p1";
    fields.tagIds = std::vector<std::string>{"x", "y"};
    // One date that reads and one that doesn't, to show that they are handled independently of
    // each other.
    fields.dueDate = "2024-05-17";
    fields.startDate = "17/05/2024";
    fields.details = "";
    MeetingMarker rich = plain;
    rich.fields = fields;
    const auto draft = WorkItemDraft::fromMarker(rich, "Weekly sync");
    EXPECT_EQ(draft.details, "");  // cleared details stay cleared
    EXPECT_EQ(draft.dueDate, day(2024, 5, 17));
    EXPECT_EQ(draft.startDate, std::nullopt);
    EXPECT_EQ(draft.tagIds, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(draft.boardId, "b1");
    EXPECT_EQ(draft.categoryId, std::nullopt);

    // Back into the marker: the title trimmed, the unreadable start day
    // gone, everything else as it was; id, kind, flags and time kept.
    const MeetingMarker back = draft.appliedTo(rich);
    // The copy still holds details set to empty text, so writing back must keep them set and not
    // turn them into a missing value.
    MeetingMarker expected = rich;
    expected.text = "Call Ana";
    expected.fields->startDate.reset();
    EXPECT_EQ(back, expected);

    // Clearing is written as absence for tags and the due day: an empty tag list comes back as no
    // list at all. Details are trimmed at both ends.
    WorkItemDraft cleared = draft;
    cleared.tagIds.clear();
    cleared.details = "  notes \n";
    cleared.dueDate.reset();
    // Held by value because appliedTo returns a temporary marker; a reference into its fields
    // would dangle after this line.
    const auto fieldsBack = *cleared.appliedTo(rich).fields;
    EXPECT_EQ(fieldsBack.tagIds, std::nullopt);
    EXPECT_EQ(fieldsBack.details, "notes");
    EXPECT_EQ(fieldsBack.dueDate, std::nullopt);
}

// Both fields blank is fine, a name without an address is one problem, and an address of the wrong
// shape is another. Surrounding whitespace is ignored, so an address of " \n" counts as none,
// while "ana@example" fails for want of a dot in the domain.
TEST(WorkItemDraftTest, ATicketsRequesterNeedsAnAddressThatLooksLikeOne) {
    const std::string noAddress = "Add the requester's email — a name alone files it under you.";
    const std::string badAddress = "That doesn't look like an email address.";
    const struct {
        const char* name;
        const char* email;
        std::optional<std::string> problem;
    } cases[] = {
        {"", "", std::nullopt},
        {" Ana ", " \n", noAddress},
        {"", "ana@example.com", std::nullopt},
        {"", "  ana@example.com\n", std::nullopt},
        {"", "ana@@example.com", std::nullopt},
        {"", "ana@example", badAddress},
        {"", "ana@example.", badAddress},
        {"", "ana@b@example.com", badAddress},
        {"", "@example.com", badAddress},
        {"", "ana", badAddress},
    };
    for (const auto& c : cases) {
        WorkItemDraft ticket;
        ticket.kind = WorkItemDraft::Kind::ticket;
        // With a title that isn't blank, validity hangs on the requester alone.
        ticket.title = "Printer";
        ticket.requesterName = c.name;
        ticket.requesterEmail = c.email;
        EXPECT_EQ(ticket.requesterProblem(), c.problem) << c.email;
        EXPECT_EQ(ticket.isValid(), !c.problem) << c.email;
        // Keeps the same requester, bad address included, so that only the kind can make it valid.
        WorkItemDraft task = ticket;
        task.kind = WorkItemDraft::Kind::task;
        EXPECT_TRUE(task.isValid());  // a task has no requester
    }
    WorkItemDraft blank;
    blank.title = " \n ";
    EXPECT_FALSE(blank.isValid());
}

// Sets task and ticket fields side by side, and pads the title, details and requester with
// whitespace. The bodies built from it thus show both which fields are dropped and which texts are
// trimmed.
WorkItemDraft fullTask() {
    WorkItemDraft d;
    d.sourceId = "m1";
    d.title = "  Ship it \n";
    d.boardId = "b1";
    d.groupId = "g1";
    d.statusName = "Doing";
    d.priorityName = "High";
    d.details = " Before Friday ";
    d.assigneeUserId = "u1";
    d.assigneeContactId = "c1";
    d.dueDate = day(2024, 5, 17);
    d.startDate = day(2024, 5, 1);
    d.typeId = "t1";
    d.statusId = "s1";
    d.priorityId = "p1";
    d.categoryId = "cat";
    d.assignmentGroupId = "q1";
    d.requesterName = " Ana ";
    d.requesterEmail = " ana@example.com ";
    d.tagIds = {"x", "y"};
    return d;
}

// The endpoints differ in key names and in how they treat unset fields. An assignee is assigned_to
// when a task is created but assignee_user_id elsewhere. The board item and create bodies leave
// unset fields out, whereas the accept bodies send null, an empty list or empty text, except for
// an unset board_id, which is omitted.
TEST(WorkItemDraftTest, EachBodyNamesTheFieldsItsEndpointTakes) {
    WorkItemDraft empty;
    empty.title = "   ";
    empty.details = " \n";
    WorkItemDraft ticket = fullTask();
    ticket.kind = WorkItemDraft::Kind::ticket;
    WorkItemDraft ticketBare = empty;
    ticketBare.kind = WorkItemDraft::Kind::ticket;
    // An optional that is set to empty text is not the same as an unset one: it is sent as "" by
    // the board item body.
    WorkItemDraft emptyStrings = empty;
    emptyStrings.boardId = "";
    emptyStrings.statusName = "";

    const struct {
        const char* name;
        Json body;
        const char* expected;
    } cases[] = {
        {"board item, full", fullTask().boardItemBody(),
         R"({"title":"Ship it","board_id":"b1","group_id":"g1","description":"Before Friday",
             "assignee_user_id":"u1","due_date":"2024-05-17","status":"Doing","priority":"High"})"},
        {"board item, empty", empty.boardItemBody(), R"({"title":""})"},
        {"board item, set but empty", emptyStrings.boardItemBody(), R"({"title":"","board_id":"","status":""})"},
        {"task create, full", fullTask().taskCreateBody(),
         R"({"title":"Ship it","description":"Before Friday","assigned_to":"u1","assignee_contact_id":"c1",
             "due_date":"2024-05-17","start_date":"2024-05-01","task_type":"t1","status_id":"s1",
             "priority_id":"p1","tags":["x","y"],"board_id":"b1"})"},
        {"task create, empty", empty.taskCreateBody(), R"({"title":""})"},
        {"accept task, full", fullTask().acceptBody(),
         R"({"title":"Ship it","description":"Before Friday","assignee_user_id":"u1","status_id":"s1",
             "priority_id":"p1","tag_ids":["x","y"],"board_id":"b1","task_type_id":"t1",
             "due_date":"2024-05-17","start_date":"2024-05-01","assignee_contact_id":"c1"})"},
        {"accept task, empty", empty.acceptBody(),
         R"({"title":"","description":"","assignee_user_id":null,"status_id":null,"priority_id":null,
             "tag_ids":[],"task_type_id":null,"due_date":null,"start_date":null,"assignee_contact_id":null})"},
        {"accept ticket, full", ticket.acceptBody(),
         R"({"title":"Ship it","description":"Before Friday","assignee_user_id":"u1","status_id":"s1",
             "priority_id":"p1","tag_ids":["x","y"],"category_id":"cat","assignment_group_id":"q1",
             "requester_name":"Ana","requester_email":"ana@example.com"})"},
        {"accept ticket, empty", ticketBare.acceptBody(),
         R"({"title":"","description":"","assignee_user_id":null,"status_id":null,"priority_id":null,
             "tag_ids":[],"category_id":null,"assignment_group_id":null,"requester_name":"",
             "requester_email":""})"},
    };
    // Compared as parsed JSON, so key order and the line breaks in the raw strings don't matter,
    // but an extra or missing key does.
    for (const auto& c : cases) EXPECT_EQ(c.body, Json::parse(c.expected)) << c.name << ": " << c.body.dump();
}

TEST(WorkItemDraftTest, TogglingATagAddsAtTheEndAndRemovesTheFirst) {
    WorkItemDraft d;
    d.tagIds = {"a", "b", "a"};
    d.toggleTag("c");
    EXPECT_EQ(d.tagIds, (std::vector<std::string>{"a", "b", "a", "c"}));
    d.toggleTag("c");
    EXPECT_EQ(d.tagIds, (std::vector<std::string>{"a", "b", "a"}));
    // One call takes out a single occurrence, so with duplicates the tag is still there
    // afterwards: b, a, b's neighbour at the end, remains.
    d.toggleTag("a");
    EXPECT_EQ(d.tagIds, (std::vector<std::string>{"b", "a"}));
}

// An empty object lacks both board and title yet reports the board, which fixes the order of the
// checks. A board id of the wrong JSON type, such as 7, ends in the same error as a missing one,
// and so do ids holding a slash or two dots.
TEST(BoardItemRequestTest, TheBoardIsCheckedFirstAndOnlyTitleAndDescriptionStay) {
    using Code = BoardItemRequest::ValidationError::Code;
    const struct {
        const char* body;
        std::optional<Code> error;
    } refused[] = {
        {R"({})", Code::chooseBoard},
        {R"({"board_id":"abc/def","title":"T"})", Code::chooseBoard},
        {R"({"board_id":"a..b","title":"T"})", Code::chooseBoard},
        {R"({"board_id":"","title":"T"})", Code::chooseBoard},
        {R"({"board_id":7,"title":"T"})", Code::chooseBoard},
        {R"({"board_id":"b1","title":"   "})", Code::missingTitle},
        {R"({"board_id":"b1","title":5})", Code::missingTitle},
    };
    for (const auto& c : refused) {
        try {
            BoardItemRequest::fromLegacyBody(Json::parse(c.body));
            // Reached only when the body was accepted; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << c.body;
        } catch (const BoardItemRequest::ValidationError& error) {
            EXPECT_EQ(error.code(), *c.error) << c.body;
        }
    }
    EXPECT_STREQ(BoardItemRequest::ValidationError(Code::chooseBoard).what(),
                 "Choose a board in Content before creating this item.");
    EXPECT_STREQ(BoardItemRequest::ValidationError(Code::missingTitle).what(), "Give the board item a title.");

    // A draft's task body goes through whole: the description as sent.
    WorkItemDraft d = fullTask();
    // The task body holds many more keys, such as tags and status_id. The board id moves into its
    // own member and just the title and description stay in the body.
    const auto request = BoardItemRequest::fromLegacyBody(d.taskCreateBody());
    EXPECT_EQ(request.boardId, "b1");
    EXPECT_EQ(request.body,
              (std::map<std::string, std::string>{{"title", "Ship it"}, {"description", "Before Friday"}}));
    const auto raw =
        BoardItemRequest::fromLegacyBody(Json::parse(R"({"board_id":"b1","title":" T ","description":" "})"));
    // The request trims the title itself but leaves the description alone, so a single space
    // survives. The draft's description above was already trimmed by taskCreateBody.
    EXPECT_EQ(raw.body, (std::map<std::string, std::string>{{"title", "T"}, {"description", " "}}));
}

}  // namespace
}  // namespace vd::app
