/*
 * Runs the MeetingsAPI client against a scripted HTTP server and checks both what it returns and
 * what it sent. A test scripts replies by method and path, calls through api(), then reads the
 * recorded requests back. Scripting the same path again changes the reply for later calls, while
 * the request log keeps growing through the test. The accept tests follow one flow: the client may
 * ask whether the service has follow-ups, then either passes the accept on or creates the board
 * item itself, marks it as created and dismisses the suggestion.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

// Inside the namespace rather than a using-directive: unity batches share
// this file's scope with tests that use the neighbouring vd::app names.
namespace vd::app::meetings {
using vd::app::Settings;
using vd::test::expectAPIError;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;
using Json = nlohmann::json;

namespace {

// The paths serve both to script replies and to count requests. They are built from p1, a1, s1 and
// b1, so calls in the tests must use those ids to reach the scripted replies.
class MeetingsAssistantTest : public vd::test::MeetingsTest {
protected:
    const std::string assistant = "/api/v1/projects/p1/agendas/a1/assistant";
    const std::string suggestion = "/api/v1/projects/p1/agendas/a1/assistant/suggestions/s1";
    const std::string followUps = "/api/v1/projects/p1/agendas/a1/follow-ups";
    const std::string items = "/api/v1/projects/p1/boards/b1/items";
};

TEST_F(MeetingsAssistantTest, TheAssistantStateToleratesBadListsButNotABadSummary) {
    answer("POST", assistant + "/scan", 200, R"({"summary":"Short","key_points":["a","b"],"suggestions":[
        {"id":"s1","kind":"task","status":"pending","payload":{"title":"Send deck","due_date":"2024-05-17",
         "display":{"assignee_name":"Ada"}}},
        {"id":"s2","kind":"ticket","status":"pending","payload":{"display":null}}]})");
    const auto state = api().assistantScan("p1", "a1", "");
    EXPECT_EQ(state.summary, "Short");
    EXPECT_EQ(state.keyPoints, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(state.suggestions.size(), 2u);
    EXPECT_EQ(state.suggestions[0].payload.title, "Send deck");
    EXPECT_EQ(state.suggestions[0].payload.dueDate, "2024-05-17");
    ASSERT_TRUE(state.suggestions[0].payload.display.has_value());
    EXPECT_EQ(state.suggestions[0].payload.display->assigneeName, "Ada");
    // A null display reads the same as a missing one, and the suggestion is kept.
    EXPECT_EQ(state.suggestions[1].payload.display, std::nullopt);
    // Empty content is still sent, and the client adds "manual" itself, as the caller passes no
    // such argument.
    EXPECT_EQ(onlyBodyTo(assistant + "/scan"), Json::parse(R"({"content":"","manual":true})"));

    // The smallest suggestion that can be read: id, kind and status are present and the payload
    // may be empty. It shows below whether a bad neighbour affects a good entry.
    const std::string valid = R"({"id":"s1","kind":"task","status":"pending","payload":{}})";
    // One unreadable entry empties its whole list: in the first row the second suggestion has no
    // status, so the valid one is lost too. The lists are independent, though: ["a",3] gives 0 key
    // points while the suggestion beside it still counts 1. A null or missing summary is accepted,
    // but a number, or a reply that is not an object, fails the call. The counts are not looked at
    // in rows that fail.
    const struct {
        std::string reply;
        bool fails;
        std::size_t keyPoints;
        std::size_t suggestions;
    } cases[] = {
        {R"({"summary":null,"key_points":"x","suggestions":[)" + valid + R"(,{"id":"s2","kind":"task","payload":{}}]})",
         false, 0, 0},
        {R"({"key_points":["a",3],"suggestions":[)" + valid + "]}", false, 0, 1},
        {R"({"suggestions":[{"id":"s1","kind":"task","status":"p","payload":{"priority":2}}]})", false, 0, 0},
        {R"({"suggestions":[{"id":"s1","kind":"task","status":"p","payload":{"display":{"status_name":1}}}]})", false,
         0, 0},
        {R"({"suggestions":{"id":"s1"}})", false, 0, 0},
        {"{}", false, 0, 0},
        {R"({"summary":5})", true, 0, 0},
        {"[]", true, 0, 0},
    };
    for (const auto& c : cases) {
        answer("GET", assistant + "/suggestions", 200, c.reply);
        if (c.fails) {
            // The message names the path requested, so the error tells which call got the odd
            // reply.
            EXPECT_EQ(expectAPIError([&] { api().assistantSuggestions("p1", "a1"); }).message,
                      "Unexpected response shape for " + assistant + "/suggestions");
            continue;
        }
        const auto read = api().assistantSuggestions("p1", "a1");
        EXPECT_EQ(read.keyPoints.size(), c.keyPoints) << c.reply;
        EXPECT_EQ(read.suggestions.size(), c.suggestions) << c.reply;
    }
}

TEST_F(MeetingsAssistantTest, AcceptingGoesToTheServiceUnlessItCannotFileTheBoardItem) {
    answer("POST", suggestion + "/accept", 200, "{}");
    // A successful reply here, even an empty list, tells the client that the service has
    // follow-ups.
    answer("GET", followUps, 200, "[]");
    api().acceptSuggestion("p1", "a1", "s1", Json::object());
    // Empty overrides go straight to the service without asking about follow-ups.
    EXPECT_EQ(requestsTo(followUps).size(), 0u);
    // Overrides that name a board make the client ask first. As the answer is yes, the service
    // gets them unchanged, including the due date and the tags.
    const Json overrides = {{"board_id", "b1"}, {"title", "Deck"}, {"due_date", "2024-05-17"}, {"tag_ids", {"t1"}}};
    api().acceptSuggestion("p1", "a1", "s1", overrides);
    const auto accepts = requestsTo(suggestion + "/accept");
    ASSERT_EQ(accepts.size(), 2u);
    EXPECT_EQ(accepts[0].body, "{}");
    EXPECT_EQ(Json::parse(accepts[1].body), overrides);
    EXPECT_EQ(requestsTo(followUps).size(), 1u);
    // The client must not create a board item as well, or the accept would file it twice.
    EXPECT_TRUE(requestsTo(items).empty());
}

TEST_F(MeetingsAssistantTest, WithoutFollowUpsTheClientFilesTheItemOnceAndDismisses) {
    // A 404 is how the client learns that the service has no follow-ups and that it must file the
    // item itself.
    answer("GET", followUps, 404, "");
    answer("POST", items, 201, R"({"item":{"id":"i1"}})");
    answer("POST", suggestion + "/dismiss", 500, "");
    // Each field is treated differently: the title is trimmed, the description keeps its spaces,
    // and the due date "x", which is no date, is left out. The board id appears in the path and
    // not in the body.
    const Json overrides = {
        {"board_id", "b1"}, {"title", "  Send deck\n"}, {"description", " as is "}, {"due_date", "x"}};
    // The item is created, the dismissal fails: the accept fails, marked.
    EXPECT_EQ(expectAPIError([&] { api().acceptSuggestion("p1", "a1", "s1", overrides); }).status, 500);
    EXPECT_EQ(onlyBodyTo(items), Json::parse(R"({"title":"Send deck","description":" as is "})"));
    // The key holds the service address as well as the project, agenda and suggestion, so equal
    // ids on two services do not share a mark.
    const std::string marker = "boardSuggestionCreated." + keychain.load().vellumoxBaseURL + ".p1.a1.s1";
    // The mark is there although the accept as a whole failed. Without it, the retry below would
    // create a second item.
    EXPECT_TRUE(markers->isSet(marker));

    // A retry only dismisses.
    answer("POST", suggestion + "/dismiss", 200, "{}");
    api().acceptSuggestion("p1", "a1", "s1", overrides);
    // Still the one creation from the first attempt, while the dismissal was sent twice.
    EXPECT_EQ(requestsTo(items).size(), 1u);
    const auto dismissals = requestsTo(suggestion + "/dismiss");
    ASSERT_EQ(dismissals.size(), 2u);
    EXPECT_EQ(dismissals[1].body, "{}");
    // The service address was asked once.
    EXPECT_EQ(requestsTo(followUps).size(), 1u);
}

TEST_F(MeetingsAssistantTest, ABoardItemThatCannotBeValidSendsNothing) {
    answer("GET", followUps, 404, "");
    // Asking beforehand lets the client remember the answer, so the count taken next already
    // includes that request and any later increase would come from an accept.
    api().supportsMeetingFollowUps("p1", "a1");
    const std::size_t probed = server.requestCount();
    using Code = BoardItemRequest::ValidationError::Code;
    // The board id becomes part of a path, so a slash or ".." in it is refused, as are an empty
    // value, a number and null. A title of white space only counts as missing. The row with a null
    // board has no title either and expects chooseBoard, so the board is checked first.
    const struct {
        Json overrides;
        Code code;
    } cases[] = {
        {{{"board_id", ""}, {"title", "T"}}, Code::chooseBoard},
        {{{"board_id", "abc/def"}, {"title", "T"}}, Code::chooseBoard},
        {{{"board_id", "a..b"}, {"title", "T"}}, Code::chooseBoard},
        {{{"board_id", 5}, {"title", "T"}}, Code::chooseBoard},
        {{{"board_id", nullptr}}, Code::chooseBoard},
        {{{"board_id", "b1"}, {"title", " \n\t "}}, Code::missingTitle},
        {{{"board_id", "b1"}, {"title", 3}}, Code::missingTitle},
    };
    for (const auto& c : cases) {
        // Only the validation error is caught here. An accept that returns normally is reported
        // with its overrides, and another type of exception fails the test.
        try {
            api().acceptSuggestion("p1", "a1", "s1", c.overrides);
            ADD_FAILURE() << c.overrides.dump();
        } catch (const BoardItemRequest::ValidationError& error) {
            EXPECT_EQ(error.code(), c.code) << c.overrides.dump();
        }
    }
    EXPECT_STREQ(BoardItemRequest::ValidationError(Code::chooseBoard).what(),
                 "Choose a board in Content before creating this item.");
    EXPECT_STREQ(BoardItemRequest::ValidationError(Code::missingTitle).what(), "Give the board item a title.");
    // Each row was refused before anything was sent.
    EXPECT_EQ(server.requestCount(), probed);
}

TEST_F(MeetingsAssistantTest, AcceptsOfOneSuggestionAtOnceCreateOneBoardItem) {
    answer("GET", followUps, 404, "");
    // Settles the follow-ups question before the threads start, so that only the creation and the
    // dismissal are raced.
    api().supportsMeetingFollowUps("p1", "a1");
    auto slow = ScriptedResponse::text(201, "{}");
    // The slow reply keeps the first creation open while the other accepts arrive. With an instant
    // reply, the first could finish before the rest begin, and the test would pass without any
    // overlap.
    slow.delayBeforeHeaders = std::chrono::milliseconds(300);
    server.on("POST", items, slow);
    answer("POST", suggestion + "/dismiss", 200, "{}");

    const Json overrides = {{"board_id", "b1"}, {"title", "Deck"}};
    std::vector<std::thread> accepts;
    // Atomic because the four threads may add to it at the same time.
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        // Capturing by reference is sound because all threads are joined before the locals go out
        // of scope.
        accepts.emplace_back([&] {
            try {
                // An exception that left the thread's function would end the whole test program,
                // so it is counted here and checked after the joins.
                api().acceptSuggestion("p1", "a1", "s1", overrides);
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& t : accepts) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(requestsTo(items).size(), 1u);
    // An accept that finds the item already created skips only the creation; each of the four
    // still dismisses.
    EXPECT_EQ(requestsTo(suggestion + "/dismiss").size(), 4u);
}

TEST_F(MeetingsAssistantTest, MarkersSurviveInTheUserDefaults) {
    vd::test::TempDir dir;
    // The key contains colons, dots and a double slash, and has to be stored as it is. A store
    // that treated it as a path and merged the slashes would take two addresses for one.
    const std::string key = "boardSuggestionCreated.https://api.example/api/v1.p1.a1.s1";
    CreationMarkers::userDefaults(dir / "defaults.conf")->set(key);
    // A second store on the same file has to see what the first one wrote.
    const auto reopened = CreationMarkers::userDefaults(dir / "defaults.conf");
    EXPECT_TRUE(reopened->isSet(key));
    // Another address is another key, down to a single slash.
    EXPECT_FALSE(reopened->isSet("boardSuggestionCreated.https:/api.example/api/v1.p1.a1.s1"));
    EXPECT_FALSE(reopened->isSet("boardSuggestionCreated.https://api.example/api/v1.p1.a1.s2"));
}

TEST_F(MeetingsAssistantTest, SummariesRecapsAndToDos) {
    answer("POST", "/api/v1/meetings/summarize", 200, R"({"summary":"S","todos":["a"]})");
    // Notes that are given but empty are left out of the body, just as when there are none: the
    // first and third requests are equal.
    EXPECT_EQ(api().summarizeMeeting("T", std::string()).todos, (std::vector<std::string>{"a"}));
    api().summarizeMeeting("T", std::string("N"));
    api().summarizeMeeting("T", std::nullopt);
    const auto sent = requestsTo("/api/v1/meetings/summarize");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Json::parse(sent[0].body), Json::parse(R"({"transcript":"T"})"));
    EXPECT_EQ(Json::parse(sent[1].body), Json::parse(R"({"transcript":"T","notes":"N"})"));
    EXPECT_EQ(Json::parse(sent[2].body), Json::parse(R"({"transcript":"T"})"));
    answer("POST", "/api/v1/meetings/summarize", 200, R"({"summary":"S"})");
    EXPECT_EQ(expectAPIError([&] { api().summarizeMeeting("T", std::nullopt); }).message,
              "Unexpected response shape for /api/v1/meetings/summarize");
    // What the user reads of a success that could not be read: no status
    // failure.
    for (const char* reply : {"{}", "not json", ""}) {
        answer("POST", "/api/v1/meetings/summarize", 200, reply);
        // A missing field, text that is not JSON and an empty body all lead to the same wording
        // for the user, although each came with status 200.
        EXPECT_EQ(MeetingsAPI::userMessage(expectAPIError([&] { api().summarizeMeeting("T", std::nullopt); })),
                  "Unexpected response from Vellumox.")
            << reply;
    }

    const std::string recap = "/api/v1/projects/p1/agendas/a1/recap/summary";
    // A missing and a null summary both read as empty text. A summary of the wrong type, the
    // number 3 below, is an error.
    for (const auto& [reply, summary] : std::vector<std::pair<std::string, std::string>>{
             {"{}", ""}, {R"({"summary":null})", ""}, {R"({"summary":"Done"})", "Done"}}) {
        answer("POST", recap, 200, reply);
        EXPECT_EQ(api().recapSummary("p1", "a1"), summary) << reply;
    }
    EXPECT_EQ(requestsTo(recap).front().body, "{}");
    answer("POST", recap, 200, R"({"summary":3})");
    expectAPIError([&] { api().recapSummary("p1", "a1"); });

    answer("POST", "/api/v1/todos", 201, R"({"todo":{"id":"t1","title":""}})");
    // The client does not check the title: an empty one is sent as it is.
    api().createTodo("");
    EXPECT_EQ(onlyBodyTo("/api/v1/todos"), Json::parse(R"({"title":""})"));
    // A 204 is a success without a body, but the created to-do has to be read from the reply, so
    // the call still fails.
    server.on("POST", "/api/v1/todos", ScriptedResponse::text(204, ""));
    EXPECT_EQ(expectAPIError([&] { api().createTodo("x"); }).message, "Unexpected response shape for /api/v1/todos");
}

TEST_F(MeetingsAssistantTest, StoppingAJobNeverFailsAndSendsOneRequest) {
    answer("POST", "/api/v1/ai/jobs/j1/stop", 404, R"({"detail":"gone"})");
    // A token refresh would succeed if it were tried, so finding no refresh request later shows
    // that the client did not attempt one.
    refreshAnswers("A2");
    configure([](Settings& s) {
        s.vellumoxAccessToken = vd::test::kFreshToken;
        s.vellumoxRefreshToken = "R1";
    });
    // Calling get would rethrow an exception held by the future, so simply returning proves that
    // the 404 was swallowed.
    api().stopChat("j1").get();
    answer("POST", "/api/v1/ai/jobs/j1/stop", 401, "");
    api().stopChat("j1").get();
    // One request per stop: the 401 led neither to a second try nor to a refresh.
    EXPECT_EQ(requestsTo("/api/v1/ai/jobs/j1/stop").size(), 2u);
    EXPECT_TRUE(requestsTo("/api/v1/auth/token/refresh").empty());
    EXPECT_EQ(requestsTo("/api/v1/ai/jobs/j1/stop")[0].body, "");

    // An id that would climb out of the jobs path sends no request, yet the future still completes
    // normally.
    api().stopChat("../x").get();
    // Points the client at a loopback port where no server is expected, so a failed connection has
    // to be swallowed too.
    configure([](Settings& s) { s.vellumoxBaseURL = "http://127.0.0.1:1/api/v1"; });
    api().stopChat("j1").get();
    // The total is still the two stops counted above, so the bad id never reached the server.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(MeetingsAssistantTest, SpottingRepliesAndTheirFallbacks) {
    answer("GET", "/api/v1/meetings/a1/spots", 200,
           R"({"terms":[{"term":"Q3 budget"},{"kind":"question","term":"Who owns it?","context":"ctx","quote":"q"}],
               "spotted":true})");
    // The first term carries only its text; the fields it lacks become nullopt or an empty string.
    // "spotted" in the reply is what settled reports.
    const auto spotted = api().spots("a1");
    EXPECT_TRUE(spotted.settled);
    ASSERT_EQ(spotted.terms.size(), 2u);
    EXPECT_EQ(spotted.terms[0], (SpottedTerm{std::nullopt, "Q3 budget", "", std::nullopt}));
    EXPECT_EQ(spotted.terms[1].kind, "question");

    answer("POST", "/api/v1/meetings/spots", 200, R"({"terms":[],"spotted":false})");
    // A meeting without an agenda has no id for the path, so its session id travels in the body.
    EXPECT_FALSE(api().localSpots("local-1", "tail text", 1234).settled);
    EXPECT_EQ(onlyBodyTo("/api/v1/meetings/spots"),
              Json::parse(R"({"session_id":"local-1","transcript_tail":"tail text","spoken_chars":1234})"));
    // These replies are strict, unlike the suggestion lists: a missing "spotted" or a single entry
    // without "term" fails the whole call.
    for (const char* reply : {R"({"terms":[]})", R"({"terms":[{"kind":"x"}],"spotted":true})"}) {
        answer("GET", "/api/v1/meetings/a1/spots", 200, reply);
        expectAPIError([&] { api().spots("a1"); });
    }
}

TEST_F(MeetingsAssistantTest, ResolveRepliesKeepWhatCanBeRead) {
    // The place holds an optional agenda id and a session id. When the agenda is present, it forms
    // part of the path.
    const MeetingsAPI::ResolvePlace agenda{std::string("a1"), "local-1"};
    const std::string path = "/api/v1/meetings/a1/resolve";
    // An empty object is a valid reply: nothing found, no answer, and the web counted as not
    // available.
    answer("POST", path, 200, "{}");
    auto empty = api().lookUpTerm(agenda, "budget", MeetingsAPI::TermSource::workspace, std::nullopt);
    EXPECT_TRUE(empty.workspace.empty());
    EXPECT_EQ(empty.web, std::nullopt);
    EXPECT_FALSE(empty.web_available);
    EXPECT_EQ(empty.answer, std::nullopt);

    answer("POST", path, 200, R"({"answer":"just text","web_available":true,
        "workspace":[{"label":"Doc","excerpt":"E","path":"/p"}]})");
    auto unreadable = api().lookUpTerm(agenda, "budget", MeetingsAPI::TermSource::web, std::nullopt);
    // An answer that is text instead of an object is dropped on its own; the rest of the reply is
    // still read.
    EXPECT_EQ(unreadable.answer, std::nullopt);
    EXPECT_TRUE(unreadable.web_available);
    ASSERT_EQ(unreadable.workspace.size(), 1u);
    EXPECT_EQ(unreadable.workspace[0].path, "/p");

    // Each source lacks one of its two fields, so the list ends up empty, while the confidence
    // beside it is kept. The missing answer text becomes an empty string.
    answer("POST", path, 200, R"({"answer":{"confidence":"high","sources":[{"title":"A"},{"url":"https://x"}]},
        "web":{"summary":"S","links":[{"title":"L","url":"https://l"}]}})");
    auto partial = api().lookUpTerm(agenda, "budget", MeetingsAPI::TermSource::web, std::nullopt);
    ASSERT_TRUE(partial.answer.has_value());
    EXPECT_EQ(partial.answer->text, "");
    EXPECT_EQ(partial.answer->confidence, "high");
    EXPECT_TRUE(partial.answer->sources.empty());
    ASSERT_TRUE(partial.web && partial.web->links);
    EXPECT_EQ(partial.web->links->at(0), (ResearchLink{"L", "https://l"}));

    // Only the answer is read leniently. A web link without its address, a workspace entry with
    // nothing but a label, or text in place of a boolean fails the call.
    for (const char* reply :
         {R"({"web":{"links":[{"title":"L"}]}})", R"({"workspace":[{"label":"Doc"}]})", R"({"web_available":"yes"})"}) {
        answer("POST", path, 200, reply);
        expectAPIError([&] { api().lookUpTerm(agenda, "t", MeetingsAPI::TermSource::web, std::nullopt); });
    }
}

TEST_F(MeetingsAssistantTest, ResolveBodiesCutTheirTextsByCharacters) {
    answer("POST", "/api/v1/meetings/resolve", 200, "{}");
    answer("POST", "/api/v1/meetings/a1/resolve", 200, "{}");
    // 200 characters whose first 128 are 72 x and 56 y, so the body checked below shows both the
    // length of the cut and that the beginning is kept.
    const MeetingsAPI::ResolvePlace local{std::nullopt, std::string(72, 'x') + std::string(128, 'y')};
    const MeetingsAPI::ResolvePlace agenda{std::string("a1"), "local-1"};
    // Two-byte characters: the cut counts characters, not bytes.
    std::string context;
    // 2000 plain letters followed by 8000 accented ones. The last 8000 characters are then all
    // accented, 16000 bytes in total; a cut at 8000 bytes would keep only 4000 of them.
    for (int i = 0; i < 10000; ++i) context += (i < 2000 ? "a" : "\xC3\xA9");

    // Without an agenda id the request goes to the path that has none.
    api().lookUpTerm(local, "budget", MeetingsAPI::TermSource::workspace, context);
    api().lookUpTerm(agenda, "budget", MeetingsAPI::TermSource::web, std::nullopt);
    api().answerQuestion(local, "Who owns it?", context);
    api().answerQuestion(agenda, "Who owns it?", "short");

    const auto localBodies = requestsTo("/api/v1/meetings/resolve");
    const auto agendaBodies = requestsTo("/api/v1/meetings/a1/resolve");
    ASSERT_EQ(localBodies.size(), 2u);
    ASSERT_EQ(agendaBodies.size(), 2u);
    std::string expectedContext;
    // The context keeps its end, unlike the session id, so the plain letters at the front are the
    // part that goes.
    for (int i = 0; i < 8000; ++i) expectedContext += "\xC3\xA9";
    // Looking up a term in the workspace switches the web off. No session id is sent, although the
    // place has no agenda.
    EXPECT_EQ(
        Json::parse(localBodies[0].body),
        (Json{{"term", "budget"}, {"include_web", false}, {"include_workspace", true}, {"context", expectedContext}}));
    // No context was passed, so the key is absent rather than null.
    EXPECT_EQ(Json::parse(agendaBodies[0].body),
              (Json{{"term", "budget"}, {"include_web", true}, {"include_workspace", false}}));
    // A question searches both the web and the workspace and is marked by "kind". Here the session
    // id is sent, cut to 72 + 56 = 128 characters.
    EXPECT_EQ(Json::parse(localBodies[1].body), (Json{{"term", "Who owns it?"},
                                                      {"include_web", true},
                                                      {"include_workspace", true},
                                                      {"context", expectedContext},
                                                      {"kind", "question"},
                                                      {"session_id", std::string(72, 'x') + std::string(56, 'y')}}));
    // With an agenda in the path the session id is left out, and a context under the limit goes
    // through whole.
    EXPECT_EQ(Json::parse(agendaBodies[1].body), (Json{{"term", "Who owns it?"},
                                                       {"include_web", true},
                                                       {"include_workspace", true},
                                                       {"context", "short"},
                                                       {"kind", "question"}}));
}

}  // namespace

}  // namespace vd::app::meetings
