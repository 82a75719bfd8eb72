/*
 * Checks how the Meetings client reads and writes boards, tickets, to-dos, follow-ups, attendees
 * and people, by scripting the service's replies and comparing parsed results and recorded
 * requests. Much of it marks the line between what is read leniently, such as a missing optional
 * field, and what rejects a whole reply, such as a missing list or id. Scripting an address again
 * replaces its earlier answer, while the recorded requests keep adding up within a test, so
 * several checks compare counts from before and after a call. The client remembers whether
 * follow-ups are supported, so tests that depend on that probe create a client of their own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "platform/net/NetError.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

// Inside the namespace rather than a using-directive: unity batches share
// this file's scope with tests that use the neighbouring vd::app names.
namespace vd::app::meetings {
using vd::app::Settings;
using vd::test::expectAPIError;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;
using Json = nlohmann::json;
using Hit = VellumoxLookup::Hit;

namespace {

// Adds a client without history and the two addresses that several tests script and inspect: the
// follow-ups of one agenda and the items of one board.
class MeetingsBoardsTest : public vd::test::MeetingsTest {
protected:
    // A client of its own, so nothing is remembered from earlier calls.
    std::unique_ptr<MeetingsAPI> freshClient() {
        MeetingsAPI::Config config;
        config.refresher = makeRefresher();
        config.markers = markers;
        return std::make_unique<MeetingsAPI>(std::move(config));
    }
    const std::string followUps = "/api/v1/projects/p1/agendas/a1/follow-ups";
    const std::string items = "/api/v1/projects/p1/boards/b1/items";
};

TEST_F(MeetingsBoardsTest, SearchFlattensBoardItemsThenTickets) {
    answer("GET", "/api/v1/search/global", 200, R"({"board_items":[
        {"id":"i1","title":"Deck","item_number":12,"project":{"id":"p1","code":"OPS"},"board_id":"b1","board_title":"Sales","status":"Open"},
        {"id":"i2","title":"Plan","item_number":7,"project":{"id":"p2"},"board_id":"b2"}],
      "tickets":[{"id":"t1","title":"Login","project":{"id":"p1","code":"OPS"},"priority":"High","category":"Access",
        "assignee_name":"Bo","status":"New"}]})");
    const auto hits = api().searchVellumox("budget", std::nullopt, 8);
    // The values are positional. The code joins project code and item number, so OPS and 12 give
    // "OPS-12"; without a project code the item shows "#7", and a ticket shows the project code
    // alone. The eighth value holds the board title for an item and the category for a ticket.
    const std::vector<Hit> expected = {
        {Hit::Kind::boardItem, "i1", "OPS-12", "Deck", "Open", {}, {}, "Sales", "p1", "b1", {}},
        {Hit::Kind::boardItem, "i2", "#7", "Plan", {}, {}, {}, {}, "p2", "b2", {}},
        {Hit::Kind::ticket, "t1", "OPS", "Login", "New", "High", "Bo", "Access", "p1", {}, {}},
    };
    EXPECT_EQ(hits, expected);
    api().searchVellumox("a b&c", std::string("p 1"), 8);
    const auto sent = requestsTo("/api/v1/search/global");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query, "q=budget&limit=8&include_content=false");
    // The space becomes %20 and the ampersand %26, so the search text cannot start a parameter of
    // its own. The project id is added only when one is given.
    EXPECT_EQ(sent[1].query, "q=a%20b%26c&limit=8&include_content=false&project_id=p%201");

    answer("GET", "/api/v1/search/global", 200, R"({"tickets":[{"id":"t1","title":"x","project":{"id":"p1"}}]})");
    EXPECT_EQ(api().searchVellumox("x", std::nullopt, 8).at(0).code, "");
    // A reply without either list is an empty result, not an error.
    answer("GET", "/api/v1/search/global", 200, "{}");
    EXPECT_TRUE(api().searchVellumox("x", std::nullopt, 8).empty());
    // This item has neither an item number nor a board id. One such entry rejects the whole reply
    // instead of being skipped.
    answer("GET", "/api/v1/search/global", 200, R"({"board_items":[{"id":"i1","title":"x","project":{"id":"p1"}}]})");
    expectAPIError([&] { api().searchVellumox("x", std::nullopt, 8); });
}

TEST_F(MeetingsBoardsTest, OpenToDosBecomeToDoHits) {
    answer(
        "GET", "/api/v1/todos", 200,
        R"({"todos":[{"id":"d1","title":"Call Bo","due_date":"2024-05-17","priority":"low"},{"id":"d2","title":"x"}]})");
    const auto hits = api().openTodos();
    ASSERT_EQ(hits.size(), 2u);
    // A to-do has no project, board or code. Its eighth value is the fixed text "My to-dos", and
    // the due date fills the last one.
    EXPECT_EQ(hits[0], (Hit{Hit::Kind::todo, "d1", "", "Call Bo", {}, "low", {}, "My to-dos", {}, {}, "2024-05-17"}));
    EXPECT_EQ(requestsTo("/api/v1/todos")[0].query, "completed=false&limit=100");
    answer("GET", "/api/v1/todos", 200, "{}");
    expectAPIError([&] { api().openTodos(); });
}

TEST_F(MeetingsBoardsTest, LinkingPostsACommentWhereTheHitLives) {
    // Takes a comment at any address, so the paths compared below are the ones the client chose by
    // itself.
    server.onRegex("POST", ".*/comments", [](const RecordedRequest&) { return ScriptedResponse::text(201, "{}"); });
    Hit ticket{Hit::Kind::ticket, "t1", "", "T", {}, {}, {}, {}, "p1", {}, {}};
    api().linkToMeeting(ticket, "x < y & z > w");
    api().linkToMeeting(ticket, "Discussed today\n\nA & B < C");
    // A text of nothing but a line break is still sent, with empty content and no empty paragraph
    // around it.
    api().linkToMeeting(ticket, "\n");
    Hit item{Hit::Kind::boardItem, "i1", "", "I", {}, {}, {}, {}, "p1", "b1", {}};
    api().linkToMeeting(item, " Note <b>");
    // Nowhere to comment: nothing is sent, and it is not a failure.
    Hit todo{Hit::Kind::todo, "d1", "", "D", {}, {}, {}, {}, "p1", "b1", {}};
    api().linkToMeeting(todo, "x");
    // A board item is addressed through its project and its board, so without the board id there
    // is no path to post to. The ticket below loses its project id for the same reason.
    item.boardId.reset();
    api().linkToMeeting(item, "x");
    ticket.projectId.reset();
    api().linkToMeeting(ticket, "x");

    const auto sent = server.requests();
    // Seven calls make four requests: three for the complete ticket and one for the complete board
    // item.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].path, "/api/v1/projects/p1/servicedesk/tickets/t1/comments");
    // Ticket comments are HTML: the text is wrapped in paragraphs, & and < are escaped and > stays
    // as it is. A blank line starts a new paragraph, as the next check shows.
    EXPECT_EQ(Json::parse(sent[0].body),
              Json::parse(R"({"content":"<p>x &lt; y &amp; z > w</p>","comment_type":"internal"})"));
    EXPECT_EQ(Json::parse(sent[1].body)["content"], "<p>Discussed today</p><p>A &amp; B &lt; C</p>");
    EXPECT_EQ(Json::parse(sent[2].body)["content"], "");
    EXPECT_EQ(sent[3].path, "/api/v1/projects/p1/boards/b1/items/i1/comments");
    // Board comments are plain text under another key, so the leading space and the angle brackets
    // arrive unchanged.
    EXPECT_EQ(Json::parse(sent[3].body), Json::parse(R"({"comment":" Note <b>"})"));
}

TEST_F(MeetingsBoardsTest, BoardsAndTheirDetails) {
    answer("GET", "/api/v1/projects/p1/boards", 200, R"({"boards":[{"id":"b2","title":"Z"},{"id":"b1","title":"A"}]})");
    // The boards keep the order of the reply; sorting by title would put "A" first.
    EXPECT_EQ(api().boards("p1"), (std::vector<BoardOption>{{"b2", "Z"}, {"b1", "A"}}));
    answer("GET", "/api/v1/projects/p1/boards/b1", 200, R"({"id":"b1",
        "groups":[{"id":"A","name":"A","is_archived":true},{"id":"B","name":"B"},{"id":"C","name":"C","is_archived":false}],
        "fields":[{"id":"f1","name":"State","type":"status","options":[{"id":"o1","name":"Open"}]},
                  {"id":"f2","name":"Prio","type":"priority","options":null},{"id":"f3","name":"Other","type":"status"}]})");
    const auto detail = api().boardDetail("p1", "b1");
    // Only a group marked as archived is dropped. B has no such flag and counts as live, just like
    // C with an explicit false.
    const auto live = detail.liveGroups();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].id, "B");
    EXPECT_EQ(live[1].id, "C");
    // Fields are found by their type, not by name or id, and the first match wins: both f1 and f3
    // are of type "status", and f1 is returned. The comparison is case-sensitive, so "Status"
    // finds nothing.
    ASSERT_TRUE(detail.field("status").has_value());
    EXPECT_EQ(detail.field("status")->id, "f1");
    EXPECT_EQ(detail.field("status")->options->at(0).is_default, std::nullopt);
    // Null options read as absent, not as an empty list.
    EXPECT_EQ(detail.field("priority")->options, std::nullopt);
    EXPECT_EQ(detail.field("Status"), std::nullopt);
    EXPECT_EQ(detail.field("owner"), std::nullopt);

    // The first reply lacks the board's id, the second a group's name. Either one makes the whole
    // detail unreadable.
    for (const char* reply : {R"({"groups":[],"fields":[]})", R"({"id":"b1","groups":[{"id":"g"}],"fields":[]})"}) {
        answer("GET", "/api/v1/projects/p1/boards/b1", 200, reply);
        expectAPIError([&] { api().boardDetail("p1", "b1"); });
    }
    answer("GET", "/api/v1/projects/p1/boards", 200, "{}");
    expectAPIError([&] { api().boards("p1"); });
}

TEST_F(MeetingsBoardsTest, ABoardItemSendsOnlyItsTitleAndDescription) {
    answer("POST", items, 201, R"({"id":"i1"})");
    // The board id goes into the path and not into the body, the title is trimmed at both ends,
    // and keys such as "status" are dropped.
    api().createTask("p1", Json{{"board_id", "b1"}, {"title", "  Ship it\n"}, {"status", "open"}});
    // A description that is not text is left out without an error, while in the next call a
    // textual one keeps its surrounding spaces.
    api().createTask("p1", Json{{"board_id", "b1"}, {"title", "T"}, {"description", 42}});
    api().createTask("p1", Json{{"board_id", "b1"}, {"title", "T"}, {"description", " text "}});
    const auto sent = requestsTo(items);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Json::parse(sent[0].body), Json::parse(R"({"title":"Ship it"})"));
    EXPECT_EQ(Json::parse(sent[1].body), Json::parse(R"({"title":"T"})"));
    EXPECT_EQ(Json::parse(sent[2].body), Json::parse(R"({"title":"T","description":" text "})"));

    // No fields at all, a board id that is a number, and a missing title: each fails as a
    // ValidationError, a different type from the APIError raised for bad addresses and replies.
    for (const Json& body : {Json::object(), Json{{"board_id", 7}, {"title", "T"}}, Json{{"board_id", "b1"}}}) {
        EXPECT_THROW(api().createTask("p1", body), BoardItemRequest::ValidationError) << body.dump();
    }
    // A board id the check lets pass may still not steer the path.
    EXPECT_EQ(expectAPIError([&] {
                  api().createTask("p1", Json{{"board_id", "b1?x"}, {"title", "T"}});
              }).reason,
              APIError::Reason::badURL);
    // The status reports success but there is no body to read. That counts as a wrong shape, and
    // the message names the path.
    server.on("POST", items, ScriptedResponse::text(204, ""));
    EXPECT_EQ(expectAPIError([&] {
                  api().createTask("p1", Json{{"board_id", "b1"}, {"title", "T"}});
              }).message,
              "Unexpected response shape for " + items);
    // Three accepted items and the one answered with 204. The rejected bodies added nothing here.
    EXPECT_EQ(requestsTo(items).size(), 4u);
}

TEST_F(MeetingsBoardsTest, TheFollowUpProbeIsRememberedOnlyWhenDecided) {
    // A 404 means there is no such address, and a 405 means it exists but does not take GET, so
    // both decide the question. A 500 and an empty 204 decide nothing: the caller gets false, but
    // that false must not be kept.
    const struct {
        int status;
        std::string body;
        bool supported;
        bool remembered;
    } cases[] = {{404, "", false, true},
                 {405, "", true, true},
                 {200, "[]", true, true},
                 {500, "", false, false},
                 {204, "", false, false}};
    for (const auto& c : cases) {
        server.on("GET", followUps, ScriptedResponse::text(c.status, c.body));
        server.onRegex("GET", "/api/v1/projects/p2/agendas/a2/follow-ups",
                       [](const RecordedRequest&) { return ScriptedResponse::text(200, "{}"); });
        auto client = freshClient();
        // The server counts requests over all rounds of the loop, so each round measures from its
        // own start.
        const std::size_t before = server.requestCount();
        EXPECT_EQ(client->supportsMeetingFollowUps("p1", "a1"), c.supported) << c.status;
        // Another project and agenda at the same address.
        client->supportsMeetingFollowUps("p2", "a2");
        // One request means the second question was answered from memory although it named another
        // project and agenda. Two means the client had to ask again.
        EXPECT_EQ(server.requestCount() - before, c.remembered ? 1u : 2u) << c.status;
    }

    // Another text of the same address is another key.
    server.on("GET", followUps, ScriptedResponse::text(404, ""));
    auto client = freshClient();
    client->supportsMeetingFollowUps("p1", "a1");
    configure([&](Settings& s) { s.vellumoxBaseURL = server.baseUrl() + "/api/v1/"; });
    // Taken after the first probe, so the single request counted below is the repeated probe. If
    // memory were tied to the project and agenda instead of the address text, the count would be
    // zero.
    const std::size_t before = server.requestCount();
    client->supportsMeetingFollowUps("p1", "a1");
    EXPECT_EQ(server.requestCount() - before, 1u);
}

TEST_F(MeetingsBoardsTest, FollowUpsAreFiledWhereSupportedAndOtherwiseCreatedAsItems) {
    answer("GET", followUps, 200, "{}");
    answer("POST", followUps, 201, "{}");
    // The body brings a client_ref of its own, which has to give way to the id passed as the third
    // argument: "old" becomes "m-7". The other keys are filed as they are.
    const Json body = {{"board_id", "b1"}, {"title", "Deck"}, {"client_ref", "old"}, {"tag_ids", {"t1"}}};
    api().fileFollowUp("p1", "a1", "m-7", body);
    Json expected = body;
    expected["client_ref"] = "m-7";
    const auto posted = requestsTo(followUps);
    // The probe and the filing share one address: index 0 is the GET, index 1 the POST.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(Json::parse(posted[1].body), expected);

    // The client behind api() already remembers that follow-ups are supported, so the 404 has to
    // be met by a new one.
    auto unsupported = freshClient();
    answer("GET", followUps, 404, "");
    answer("POST", items, 201, "{}");
    unsupported->fileFollowUp("p1", "a1", "m-8", body);
    // The fallback follows the rules for board items: the board id moves into the path, and
    // client_ref and tag_ids are lost.
    EXPECT_EQ(onlyBodyTo(items), Json::parse(R"({"title":"Deck"})"));
    // The 404 is remembered by now and the body names no board, so this filing fails before any
    // request, the probe included.
    const std::size_t before = server.requestCount();
    EXPECT_THROW(unsupported->fileFollowUp("p1", "a1", "m-9", Json{{"title", "No board"}}),
                 BoardItemRequest::ValidationError);
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(MeetingsBoardsTest, AnUndecidedProbeFailsTheFilingSoARetryCannotDuplicate) {
    answer("POST", items, 201, "{}");
    answer("POST", followUps, 201, "{}");
    auto client = freshClient();
    answer("GET", followUps, 500, "");
    const Json body = {{"board_id", "b1"}, {"title", "Deck"}};
    // The probe's own 500 reaches the caller. Treating it as "not supported" would create a board
    // item now, and a retry after the service recovers would file the same thing again as a
    // follow-up.
    EXPECT_EQ(expectAPIError([&] { client->fileFollowUp("p1", "a1", "m-7", body); }).status, 500);
    EXPECT_TRUE(requestsTo(items).empty());

    // The retry finds follow-ups supported and files exactly one.
    answer("GET", followUps, 200, "{}");
    client->fileFollowUp("p1", "a1", "m-7", body);
    EXPECT_TRUE(requestsTo(items).empty());
    // Only POSTs are counted, because this address has also received the failed and the repeated
    // probe.
    std::size_t filed = 0;
    for (const auto& r : requestsTo(followUps)) filed += r.method == "POST";
    EXPECT_EQ(filed, 1u);

    // Nothing is expected to listen on this loopback port. A connection that fails surfaces as a
    // NetError, not as an APIError, and it too stops the filing.
    configure([](Settings& s) { s.vellumoxBaseURL = "http://127.0.0.1:1/api/v1"; });
    EXPECT_THROW(freshClient()->fileFollowUp("p1", "a1", "m-8", body), vd::net::NetError);
}

TEST_F(MeetingsBoardsTest, OptionListsReadLeniently) {
    answer("GET", "/api/v1/projects/p1/servicedesk/statuses", 200, R"({"statuses":[
        {"id":"s1","name":"Open","color":"green","is_default":true},{"id":"s2"},
        {"id":"p1","name":null,"color":3,"is_default":"yes"}]})");
    // Only the id is required. A missing or null name becomes empty text, a colour that is not
    // text is absent, and a default flag counts only as a real boolean, so "yes" reads as false.
    EXPECT_EQ(api().ticketStatuses("p1"),
              (std::vector<RefOption>{
                  {"s1", "Open", "green", true}, {"s2", "", std::nullopt, false}, {"p1", "", std::nullopt, false}}));
    // The leniency ends at the id and at the list itself: an id that is a number, a missing list
    // and a null list are errors, while the empty list further down is a valid answer.
    for (const char* reply : {R"({"statuses":[{"id":7,"name":"Urgent"}]})", "{}", R"({"statuses":null})"}) {
        answer("GET", "/api/v1/projects/p1/servicedesk/statuses", 200, reply);
        expectAPIError([&] { api().ticketStatuses("p1"); });
    }
    answer("GET", "/api/v1/projects/p1/servicedesk/statuses", 200, R"({"statuses":[]})");
    EXPECT_TRUE(api().ticketStatuses("p1").empty());

    // The list is expected under "groups". Under any other key even an empty list is refused, so a
    // wrong shape does not read as a project without groups.
    answer("GET", "/api/v1/projects/p1/servicedesk/assignment-groups", 200, R"({"assignment_groups":[]})");
    expectAPIError([&] { api().assignmentGroups("p1"); });
    answer("GET", "/api/v1/projects/p1/servicedesk/assignment-groups", 200, R"({"groups":[{"id":"g1","name":"L1"}]})");
    EXPECT_EQ(api().assignmentGroups("p1").size(), 1u);
    answer("GET", "/api/v1/projects/p1/servicedesk/categories", 200, R"({"categories":[{"id":"c1"}]})");
    EXPECT_EQ(api().ticketCategories("p1").size(), 1u);

    answer("GET", "/api/v1/projects/p1/servicedesk/priorities", 200,
           R"({"priorities":[{"id":"1","name":"Low"},{"id":"2","name":"High"},{"id":"3","name":"Medium"}]})");
    // Priorities keep the service's order, because sorting by name would put "High" before "Low".
    const auto priorities = api().ticketPriorities("p1");
    ASSERT_EQ(priorities.size(), 3u);
    EXPECT_EQ(priorities[1].name, "High");
    answer(
        "GET", "/api/v1/projects/p1/tags", 200,
        R"({"tags":[{"id":"1","name":"beta"},{"id":"2","name":"Alpha"},{"id":"3","name":"alpha"},{"id":"4","name":""}]})");
    std::vector<std::string> order;
    // Tags are sorted by name without regard to case: the empty name comes first, then "Alpha" and
    // "alpha" in the order they came, then "beta". A case-sensitive sort would put "beta" before
    // "alpha".
    for (const auto& tag : api().projectTags("p1")) order.push_back(tag.id);
    EXPECT_EQ(order, (std::vector<std::string>{"4", "2", "3", "1"}));
}

TEST_F(MeetingsBoardsTest, AttendeesAreReadAndChangedOneRequestEach) {
    const std::string attendees = "/api/v1/projects/p1/agendas/a1/attendees";
    answer("GET", attendees, 200,
           R"({"attendees":[{"id":"t1"},{"id":"t2","name":null,"email":"b@x.io","role":"r1","extra":1}]})");
    // Missing and null fields both read as absent, and unknown keys such as "extra" are ignored.
    EXPECT_EQ(api().agendaAttendees("p1", "a1"),
              (std::vector<AgendaAttendee>{{"t1", {}, {}, {}}, {"t2", {}, "b@x.io", "r1"}}));
    // One bad entry spoils the list: in the third reply the second attendee has no id, and in the
    // fourth the name is an object. Nothing is returned for the good entry beside it.
    for (const char* reply : {"{}", R"({"attendees":null})", R"({"attendees":[{"id":"t1"},{"name":"x"}]})",
                              R"({"attendees":[{"id":"t1","name":{}}]})"}) {
        answer("GET", attendees, 200, reply);
        EXPECT_EQ(expectAPIError([&] { api().agendaAttendees("p1", "a1"); }).message,
                  "Unexpected response shape for " + attendees);
    }
    answer("GET", "/api/v1/projects/p1/sheets/attendee-roles", 200,
           R"({"attendee_roles":[{"id":"r1","name":"Chair"}]})");
    EXPECT_EQ(api().agendaAttendeeRoles("p1").at(0).name, "Chair");
    answer("GET", "/api/v1/projects/p1/sheets/attendee-roles", 200, R"({"roles":[]})");
    expectAPIError([&] { api().agendaAttendeeRoles("p1"); });

    // The content of a reply to a change does not matter as long as it is JSON: true here and an
    // empty array for the PUT are both accepted.
    answer("POST", attendees, 200, "true");
    // An empty object is passed on as it stands; the client does not ask for a name or an email
    // first.
    api().addAgendaAttendee("p1", "a1", Json::object());
    api().addAgendaAttendee("p1", "a1", Json{{"email", "c@x.io"}, {"name", "Cy"}});
    answer("PUT", attendees + "/t2", 200, "[]");
    api().updateAgendaAttendeeRole("p1", "a1", "t2", "");
    // An empty 204 is not JSON, so the removal reports an error although the DELETE was sent, as
    // the recorded requests show.
    server.on("DELETE", attendees + "/t2", ScriptedResponse::text(204, ""));
    EXPECT_EQ(expectAPIError([&] { api().removeAgendaAttendee("p1", "a1", "t2"); }).message,
              "Unexpected response shape for " + attendees + "/t2");

    const auto added = requestsTo(attendees);
    std::vector<RecordedRequest> posts;
    // The same address also received the GETs from the reading checks above, so the POSTs are
    // picked out.
    for (const auto& r : added)
        if (r.method == "POST") posts.push_back(r);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, "{}");
    EXPECT_EQ(Json::parse(posts[1].body), Json::parse(R"({"email":"c@x.io","name":"Cy"})"));
    const auto changed = requestsTo(attendees + "/t2");
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].method, "PUT");
    // An empty role is sent as empty text instead of being left out.
    EXPECT_EQ(Json::parse(changed[0].body), Json::parse(R"({"role":""})"));
    EXPECT_EQ(changed[1].method, "DELETE");
    EXPECT_EQ(changed[1].body, "");
}

TEST_F(MeetingsBoardsTest, PeopleAndTheirNames) {
    answer("GET", "/api/v1/projects/p1/members", 200,
           R"({"members":[{"user_id":"u1","name":"Ada","avatar":null},{"user_id":"u1","name":"Second"}]})");
    answer("GET", "/api/v1/projects/p1/contacts", 200,
           R"({"contacts":[{"id":"c1","name":"Bo","organization":"Acme"},{"id":"c2","name":"Cy","organization":""},
               {"id":"c3","name":"Di","organization":"  "}]})");
    ProjectReference reference;
    reference.members = api().projectMembers("p1");
    reference.contacts = api().projectContacts("p1");
    EXPECT_EQ(reference.members[0].avatar, std::nullopt);
    // Two members share the id "u1", and the first one wins. Ids are compared with case, so "U1"
    // finds nobody.
    EXPECT_EQ(reference.memberName(std::string("u1")), "Ada");
    EXPECT_EQ(reference.memberName(std::string("U1")), std::nullopt);
    EXPECT_EQ(reference.memberName(std::nullopt), std::nullopt);
    EXPECT_EQ(reference.contactName(std::string("c1")), "Bo");
    // The organization is appended only when it is not empty. Blanks are not trimmed, so two
    // spaces still produce a dash followed by them.
    EXPECT_EQ(reference.contacts[0].label(), "Bo \u2014 Acme");
    EXPECT_EQ(reference.contacts[1].label(), "Cy");
    EXPECT_EQ(reference.contacts[2].label(), "Di \u2014   ");
    // This list was never filled, so a given id finds no name in it. The next line looks up the
    // same id in a list that has it.
    EXPECT_EQ(ProjectReference::name(std::string("o1"), reference.taskStatuses), std::nullopt);
    EXPECT_EQ(ProjectReference::name(std::string("o1"), {{"o1", "Open", {}, false}}), "Open");

    // Unlike the option lists, a member or a contact without a name makes the whole reply an
    // error.
    answer("GET", "/api/v1/projects/p1/members", 200, R"({"members":[{"user_id":"u1"}]})");
    expectAPIError([&] { api().projectMembers("p1"); });
    answer("GET", "/api/v1/projects/p1/contacts", 200, R"({"contacts":[{"id":"c1"}]})");
    expectAPIError([&] { api().projectContacts("p1"); });
}

TEST_F(MeetingsBoardsTest, TheProjectReferenceReadsEverythingAndNeverFails) {
    // More boards than the client reads in detail, so the limit becomes visible.
    Json boards = Json::array();
    for (int i = 1; i <= 30; ++i) boards.push_back({{"id", "b" + std::to_string(i)}, {"title", "Board"}});
    answer("GET", "/api/v1/projects/p1/boards", 200, Json{{"boards", boards}}.dump());
    server.onRegex("GET", "/api/v1/projects/p1/boards/b[0-9]+", [](const RecordedRequest& r) {
        const std::string id = r.path.substr(r.path.rfind('/') + 1);
        // One detail fails in the middle of the run, to show that the boards after it are still
        // read.
        if (id == "b3") return ScriptedResponse::text(500, "");
        return ScriptedResponse::text(200,
                                      Json{{"id", id}, {"groups", Json::array()}, {"fields", Json::array()}}.dump());
    });
    answer("GET", "/api/v1/projects/p1/members", 200, R"({"members":[{"user_id":"u1","name":"Ada"}]})");
    // A contact without a name is an error when contacts are read alone. Here it only leaves the
    // contacts empty, as the 403 does for the service desk lists.
    answer("GET", "/api/v1/projects/p1/contacts", 200, R"({"contacts":[{"id":"c1"}]})");
    server.onRegex("GET", "/api/v1/projects/p1/servicedesk/.*", [](const RecordedRequest&) {
        return ScriptedResponse::text(403, R"({"error":{"code":"FORBIDDEN"}})");
    });
    answer("GET", "/api/v1/projects/p1/tags", 200, R"({"tags":[{"id":"t2","name":"b"},{"id":"t1","name":"a"}]})");

    const auto reference = api().projectReference("p1");
    EXPECT_EQ(reference.boards.size(), 30u);
    // Details are requested for the first 25 of the 30 boards, b1 to b25, and b3 fails, which
    // leaves 24. The failed board is not made up for by reading b26.
    EXPECT_EQ(reference.boardDetails.size(), 24u);
    EXPECT_EQ(reference.boardDetails.count("b3"), 0u);
    EXPECT_EQ(reference.boardDetails.count("b25"), 1u);
    EXPECT_EQ(reference.boardDetails.at("b25").id, "b25");
    EXPECT_EQ(reference.members.size(), 1u);
    EXPECT_TRUE(reference.contacts.empty());
    EXPECT_TRUE(reference.ticketStatuses.empty());
    EXPECT_TRUE(reference.assignmentGroups.empty());
    EXPECT_TRUE(reference.taskTypes.empty() && reference.taskStatuses.empty() && reference.taskPriorities.empty());
    ASSERT_EQ(reference.tags.size(), 2u);
    EXPECT_EQ(reference.tags[0].id, "t1");
    std::size_t detailReads = 0;
    // The pattern must match the whole path and end in a board number, so the request for the
    // board list is not counted.
    for (const auto& r : server.requests()) detailReads += std::regex_match(r.path, std::regex(".*/boards/b[0-9]+"));
    EXPECT_EQ(detailReads, 25u);
    EXPECT_EQ(reference.boardsError, std::nullopt);

    // A board list that could not be read says why: an empty list alone
    // would read as a project without boards.
    answer("GET", "/api/v1/projects/p1/boards", 503, R"({"error":{"message":"Boards are being moved."}})");
    const auto noBoards = api().projectReference("p1");
    EXPECT_TRUE(noBoards.boards.empty());
    EXPECT_EQ(noBoards.boardsError, "Boards are being moved.");
    // The failed board list does not stop the other reads.
    EXPECT_EQ(noBoards.members.size(), 1u);

    configure([](Settings& s) { s.vellumoxBaseURL = "http://127.0.0.1:1/api/v1"; });
    auto nothing = api().projectReference("p1");
    EXPECT_TRUE(nothing.boardsError.has_value());
    // The error text depends on the platform, so it is only checked to be there and then cleared.
    // What remains has to equal a reference that was never filled.
    nothing.boardsError.reset();
    EXPECT_EQ(nothing, ProjectReference{});
}

}  // namespace

}  // namespace vd::app::meetings
