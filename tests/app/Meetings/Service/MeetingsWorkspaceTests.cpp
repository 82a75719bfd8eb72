/*
 * Checks how the meetings client reads workspace data and how it files, saves and addresses
 * agendas. A test scripts a reply, calls the client and compares the typed result, often scripting
 * the same path again to try a malformed reply. Choosing an agenda is covered in two stages: the
 * static agendaDestination() on plain values, then resolveAgenda(), which fetches the note first.
 * Each fixture test has its own server, settings and client.
 */
#include <gtest/gtest.h>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "platform/json/Json.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

// Inside the namespace rather than a using-directive: unity batches share
// this file's scope with tests that use the neighbouring vd::app names.
namespace vd::app::meetings {
using vd::app::Settings;
using vd::test::expectAPIError;
using Json = nlohmann::json;

namespace {

class MeetingsWorkspaceTest : public vd::test::MeetingsTest {};

TEST_F(MeetingsWorkspaceTest, TheCurrentUserAndTheirWorkspace) {
    // An empty user object is a valid reply: the fields read here are optional, and with no
    // workspaces there is no name to report.
    answer("GET", "/api/v1/users/me", 200, R"({"user":{},"workspaces":[]})");
    const auto bare = api().currentUser();
    EXPECT_EQ(bare.user.id, std::nullopt);
    EXPECT_EQ(bare.user.name, std::nullopt);
    EXPECT_EQ(bare.currentWorkspaceName(), std::nullopt);

    answer("GET", "/api/v1/users/me", 200,
           R"({"user":{"id":"u1","name":"Ada","email":null,"current_workspace_id":"w2"},
               "workspaces":[{"workspace_id":"w1","workspace_name":"Alpha"},{"workspace_id":"w2","workspace_name":"Beta"}]})");
    auto user = api().currentUser();
    EXPECT_EQ(user.user.name, "Ada");
    EXPECT_EQ(user.user.email, std::nullopt);
    EXPECT_EQ(user.currentWorkspaceName(), "Beta");
    // An id that matches no workspace, or no id at all, falls back to the first workspace in the
    // list, so w9 gives Alpha and not an empty result.
    user.user.current_workspace_id = "w9";
    EXPECT_EQ(user.currentWorkspaceName(), "Alpha");
    user.user.current_workspace_id.reset();
    EXPECT_EQ(user.currentWorkspaceName(), "Alpha");

    // Optional does not mean loosely typed: a numeric user id fails the reply, as do a missing
    // workspace list and a workspace without a name.
    for (const char* reply : {R"({"user":{}})", R"({"user":{},"workspaces":[{"workspace_id":"w1"}]})",
                              R"({"user":{"id":5},"workspaces":[]})"}) {
        answer("GET", "/api/v1/users/me", 200, reply);
        EXPECT_EQ(expectAPIError([&] { api().currentUser(); }).message,
                  "Unexpected response shape for /api/v1/users/me")
            << reply;
    }
}

TEST_F(MeetingsWorkspaceTest, ProjectsComeInTheServiceOrderAndFailAsAWhole) {
    // The order Zeta, Alpha, Mid is kept without sorting. The favorite flag has three states,
    // since null is read as nullopt and not as false.
    answer("GET", "/api/v1/projects", 200,
           R"({"projects":[{"id":"p2","name":"Zeta","is_favorite":true},{"id":"p1","name":"Alpha","code":"ALP",
               "is_favorite":null},{"id":"p3","name":"Mid","is_favorite":false}]})");
    const auto projects = api().projects();
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0].id, "p2");
    EXPECT_EQ(projects[0].is_favorite, true);
    EXPECT_EQ(projects[1].code, "ALP");
    EXPECT_EQ(projects[1].is_favorite, std::nullopt);
    EXPECT_EQ(projects[2].is_favorite, false);

    // The second project has no name, and that fails the whole list instead of yielding the first
    // project alone.
    answer("GET", "/api/v1/projects", 200, R"({"projects":[{"id":"p1","name":"A"},{"id":"p2"}]})");
    expectAPIError([&] { api().projects(); });
}

TEST_F(MeetingsWorkspaceTest, RecordingConsentIsAcknowledgedWhenTheServiceHasATime) {
    // The mere presence of a string counts, even an empty one, and the text is not parsed as a
    // time. Null or a missing key means not acknowledged, while a number or a reply that is no
    // object fails.
    const struct {
        std::string reply;
        std::optional<bool> acknowledged;  // none: the reply fails
    } cases[] = {{R"({"acknowledged_at":null})", false}, {"{}", false},
                 {R"({"acknowledged_at":""})", true},    {R"({"acknowledged_at":"2024-05-01T10:00:00Z"})", true},
                 {R"({"acknowledged_at":5})", {}},       {"[]", {}}};
    for (const auto& c : cases) {
        answer("GET", "/api/v1/me/recording-consent", 200, c.reply);
        if (c.acknowledged) {
            EXPECT_EQ(api().recordingConsentAcknowledged(), *c.acknowledged) << c.reply;
        } else {
            expectAPIError([&] { api().recordingConsentAcknowledged(); });
        }
    }
}

TEST_F(MeetingsWorkspaceTest, AgendaNotesAreFlattenedFromTheTreeAndSortedByTitle) {
    // An item is listed only if its type is exactly "agenda", but its children are visited
    // whatever its type. So n5, typed "Agenda", is left out while n6 below it is found, and n4 is
    // found below a plain note.
    answer("GET", "/api/v1/me/notes/navigation-tree", 200, R"({"items":[
        {"id":"n1","name":"Alpha","note_type":"agenda"},
        {"id":"f1","name":"Team","children":[
            {"id":"n2","name":"Weekly","note_type":"agenda","children":null},
            {"id":"n3","name":"Ideas","note_type":"note","children":[{"id":"n4","name":"Sub","note_type":"agenda"}]},
            {"id":"n5","name":"Capital","note_type":"Agenda","children":[{"id":"n6","name":"Week 10","note_type":"agenda"}]}]},
        {"id":"n7","name":"week 2","note_type":"agenda"},
        {"id":"n8","name":"Week 1","note_type":"agenda"}]})");
    const auto options = api().agendaNotes("p 1");
    // Sorting ignores case and compares digits as numbers: Week 1, week 2, Week 10. Plain text
    // order would put Week 10 before week 2. The last member joins the names of the item's
    // ancestors with " / ", plain notes included, and is empty at the top level.
    const std::vector<AgendaNoteOption> expected = {
        {"n1", "Alpha", ""},  {"n4", "Sub", "Team / Ideas"},       {"n8", "Week 1", ""},
        {"n7", "week 2", ""}, {"n6", "Week 10", "Team / Capital"}, {"n2", "Weekly", "Team"},
    };
    EXPECT_EQ(options, expected);
    const auto sent = requestsTo("/api/v1/me/notes/navigation-tree");
    ASSERT_EQ(sent.size(), 1u);
    // The project id "p 1" is escaped on its way into the query.
    EXPECT_EQ(sent[0].query, "project_id=p%201");

    // Equal titles keep the tree's order.
    const std::vector<AgendaNavigationItem> same = {{"a", "Same", "agenda", {}}, {"b", "Same", "agenda", {}}};
    EXPECT_EQ(AgendaNavigationItem::agendas(same, {"Root"}),
              (std::vector<AgendaNoteOption>{{"a", "Same", "Root"}, {"b", "Same", "Root"}}));
    answer("GET", "/api/v1/me/notes/navigation-tree", 200, R"({"items":[]})");
    EXPECT_TRUE(api().agendaNotes("p1").empty());
    // The folder f1 above has no note_type and is accepted, so it is the missing name that fails
    // this reply.
    answer("GET", "/api/v1/me/notes/navigation-tree", 200, R"({"items":[{"id":"n1"}]})");
    expectAPIError([&] { api().agendaNotes("p1"); });
}

TEST(MeetingsAgendaDestination, ANoteResolvesOnlyToAnAgendaOfTheExpectedProject) {
    using Code = AgendaSelectionError::Code;
    // A note's content is itself JSON text that points to the agenda; the unknown key x is
    // ignored.
    const std::string pointer = R"({"agenda_id":"a1","project_id":"p1","x":true})";
    EXPECT_EQ(MeetingsAPI::agendaDestination(pointer, "agenda", "n1", "Weekly", "p1"),
              (AgendaDestination{"p1", "a1", "n1", "Weekly"}));
    // The pointer is checked before the project is compared: the second row has both an empty
    // agenda id and another project, and reports invalidNote. movedProject is kept for a sound
    // pointer whose project differs. The type match is case-sensitive, so "Agenda" is refused.
    const struct {
        std::optional<std::string> content;
        std::string type;
        std::string project;
        Code code;
    } refused[] = {
        {pointer, "agenda", "p2", Code::movedProject},
        {R"({"agenda_id":"","project_id":"p2"})", "agenda", "p1", Code::invalidNote},
        {"not json", "agenda", "p1", Code::invalidNote},
        {R"({"agenda_id":"a1"})", "agenda", "p1", Code::invalidNote},
        {R"({"agenda_id":1,"project_id":"p1"})", "agenda", "p1", Code::invalidNote},
        {"[]", "agenda", "p1", Code::invalidNote},
        {std::nullopt, "agenda", "p1", Code::invalidNote},
        {pointer, "Agenda", "p1", Code::invalidNote},
        {pointer, "note", "p1", Code::invalidNote},
    };
    for (const auto& c : refused) {
        try {
            MeetingsAPI::agendaDestination(c.content, c.type, "n1", "T", c.project);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test through GoogleTest.
            ADD_FAILURE() << c.content.value_or("<none>");
        } catch (const AgendaSelectionError& error) {
            EXPECT_EQ(error.code(), c.code) << c.content.value_or("<none>");
        }
    }
    EXPECT_STREQ(AgendaSelectionError(Code::invalidNote).what(),
                 "This note no longer points to an agenda. Refresh the list and choose another.");
    EXPECT_STREQ(AgendaSelectionError(Code::movedProject).what(),
                 "This agenda moved to another project. Refresh the destination before saving.");

    // The stored form uses projectId and agendaId, unlike the project_id and agenda_id of the
    // service, so the two JSON forms cannot stand in for each other. Changing these keys would
    // make destinations already written unreadable.
    const AgendaDestination stored{"p1", "a1", "n1", "Weekly"};
    const Json written = stored;
    EXPECT_EQ(written, Json::parse(R"({"projectId":"p1","agendaId":"a1","noteId":"n1","title":"Weekly"})"));
    EXPECT_EQ(written.get<AgendaDestination>(), stored);
    // All four keys are required on reading: without a title the conversion throws instead of
    // leaving it empty.
    EXPECT_THROW(Json::parse(R"({"projectId":"p1","agendaId":"a1","noteId":"n1"})").get<AgendaDestination>(),
                 vd::json::JsonError);
}

TEST_F(MeetingsWorkspaceTest, ResolvingANoteTakesItsIdAndTitleFromTheReply) {
    // The note is asked for as n1 but answers as n1-canonical, and the result carries the latter.
    // The content is JSON inside a JSON string, hence the escaped quotes, and is parsed a second
    // time to reach a9.
    answer("GET", "/api/v1/me/notes/note/n1", 200,
           R"({"note":{"id":"n1-canonical","title":"Weekly","note_type":"agenda",
               "content":"{\"agenda_id\":\"a9\",\"project_id\":\"p1\"}"}})");
    EXPECT_EQ(api().resolveAgenda("p1", "n1"), (AgendaDestination{"p1", "a9", "n1-canonical", "Weekly"}));
    // The same reply is refused when the caller expects p2, because the note's content names p1.
    EXPECT_THROW(api().resolveAgenda("p2", "n1"), AgendaSelectionError);
    answer("GET", "/api/v1/me/notes/note/n2", 200,
           R"({"note":{"id":"n2","title":"T","note_type":"agenda","content":null}})");
    // Null content is accepted as a reply and refused only when the pointer is read, so the error
    // is an AgendaSelectionError and not an APIError.
    EXPECT_THROW(api().resolveAgenda("p1", "n2"), AgendaSelectionError);
}

TEST_F(MeetingsWorkspaceTest, FoldersFilingAndAgendaContent) {
    // The child folder comes before its parent and stays there, so users of the list cannot count
    // on parents coming first.
    answer("GET", "/api/v1/me/projects/p1/folders", 200,
           R"({"folders":[{"id":"f2","name":"Sub","parent_id":"f1"},{"id":"f1","name":"Top"}]})");
    EXPECT_EQ(api().folders("p1"), (std::vector<FolderInfo>{{"f2", "Sub", "f1"}, {"f1", "Top", std::nullopt}}));
    // The name of a suggestion may be missing, but hits may not, as the next reply shows.
    answer("GET", "/api/v1/meetings/a1/destination-suggestions", 200,
           R"({"suggestions":[{"project_id":"p1","name":"Ops","hits":3},{"project_id":"p2","hits":1}]})");
    EXPECT_EQ(api().destinationSuggestions("a1"),
              (std::vector<DestinationSuggestion>{{"p1", "Ops", 3}, {"p2", std::nullopt, 1}}));
    answer("GET", "/api/v1/meetings/a1/destination-suggestions", 200, R"({"suggestions":[{"project_id":"p1"}]})");
    expectAPIError([&] { api().destinationSuggestions("a1"); });

    answer("POST", "/api/v1/meetings/a1/file", 200, R"({"ok":true})");
    api().fileMeeting("a1", "p2");
    EXPECT_EQ(onlyBodyTo("/api/v1/meetings/a1/file"), Json::parse(R"({"project_id":"p2"})"));

    // The separate flag is needed because nullopt is also a valid result: an agenda without
    // content, or with null, has none, whereas a reply without the agenda object is an error.
    const struct {
        std::string reply;
        std::optional<std::string> content;
        bool fails;
    } agendas[] = {{R"({"agenda":{"content":"<p>Hi</p>"}})", "<p>Hi</p>", false},
                   {R"({"agenda":{}})", std::nullopt, false},
                   {R"({"agenda":{"content":null}})", std::nullopt, false},
                   {"{}", std::nullopt, true}};
    for (const auto& c : agendas) {
        answer("GET", "/api/v1/projects/p1/agendas/a1", 200, c.reply);
        if (c.fails) {
            expectAPIError([&] { api().agendaContent("p1", "a1"); });
        } else {
            EXPECT_EQ(api().agendaContent("p1", "a1"), c.content) << c.reply;
        }
    }
    answer("PUT", "/api/v1/projects/p1/agendas/a1/content", 200, "{}");
    // Empty content is sent as an empty string and not left out.
    api().saveAgendaContent("p1", "a1", "");
    EXPECT_EQ(onlyBodyTo("/api/v1/projects/p1/agendas/a1/content"), Json::parse(R"({"content":""})"));
}

TEST_F(MeetingsWorkspaceTest, TheCoEditingSocketAddressFollowsTheBase) {
    const struct {
        std::string base;
        std::optional<std::string> url;
    } cases[] = {
        {"https://h.example/api/v1/", "wss://h.example/api/v1/ws/collab/agenda_42?token=T%2Bx%20y"},
        {"https://h.example", "wss://h.example/api/v1/ws/collab/agenda_42?token=T%2Bx%20y"},
        {"https://h.example/api/v1", "wss://h.example/api/v1/ws/collab/agenda_42?token=T%2Bx%20y"},
        {"https://h.example/api/v1//", "wss://h.example/api/v1/ws/collab/agenda_42?token=T%2Bx%20y"},
        {"https://h.example/prefix/api/v1", "wss://h.example/prefix/api/v1/ws/collab/agenda_42?token=T%2Bx%20y"},
        {"https://h.example/api/v1/api/v1", "wss://h.example/api/v1/api/v1/ws/collab/agenda_42?token=T%2Bx%20y"},
        {"http://127.0.0.1:8080/api/v1", "ws://127.0.0.1:8080/api/v1/ws/collab/agenda_42?token=T%2Bx%20y"},
        // The token would cross the network in the clear.
        {"http://h.example:8080/api/v1", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& c : cases) {
        // The client is built on the first pass and kept, so the later cases pass only if it reads
        // the stored base address again for each call.
        configure([&](Settings& s) { s.vellumoxBaseURL = c.base; });
        EXPECT_EQ(api().collabSocketURL("agenda_42", "T+x y"), c.url) << c.base;
    }
    configure([](Settings& s) { s.vellumoxBaseURL = "https://h.example/api/v1"; });
    // A slash in the document name gives no address at all, instead of being escaped.
    EXPECT_EQ(api().collabSocketURL("agenda_a/../b", "T"), std::nullopt);
    // Letters, digits, hyphen, underscore and dot go into the query unescaped.
    EXPECT_EQ(api().collabSocketURL("agenda_1", "abc-_.XYZ09"),
              "wss://h.example/api/v1/ws/collab/agenda_1?token=abc-_.XYZ09");
}

TEST_F(MeetingsWorkspaceTest, TheSocketTokenIsTheReplysToken) {
    // Only the token is returned; expires_in is not passed on to the caller.
    answer("GET", "/api/v1/me/ws-token", 200, R"({"token":"T1","expires_in":60})");
    EXPECT_EQ(api().webSocketToken(), "T1");
    answer("GET", "/api/v1/me/ws-token", 200, "{}");
    EXPECT_EQ(expectAPIError([&] { api().webSocketToken(); }).message,
              "Unexpected response shape for /api/v1/me/ws-token");
}

}  // namespace

}  // namespace vd::app::meetings
