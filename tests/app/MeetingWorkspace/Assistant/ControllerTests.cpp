// The assistant controller over the real meetings client and a loopback
// service: the requests each operation sends, in order, and what the
// controller shows of the replies and failures.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

namespace vd::app::workspace {
namespace {

using meetings::APIError;
using meetings::MeetingsAPI;
using Json = nlohmann::json;
using Controller = MeetingAssistantController;
using Suggestion = Controller::Suggestion;

// Paths for project p1 and agenda a1. takeExchanges filters on this prefix, so a test that uses
// other ids, such as P/A or a9, has to look through the server's requests itself.
const std::string kAgenda = "/api/v1/projects/p1/agendas/a1";
const std::string kAssistant = kAgenda + "/assistant";

// Runs the event loop until PRED holds (fails after 10 s).
template <typename Pred>
void settle(Pred pred) {
    // A timeout is recorded as a failure but does not stop the test, so the checks after it still
    // run. Waiting through QTest keeps the event loop turning, which lets the controller's
    // callbacks run meanwhile.
    EXPECT_TRUE(QTest::qWaitFor(pred, 10000));
}

// Builds a pending suggestion with nothing but a title in its payload. suggestionsJson
// dereferences that title, so a suggestion passed to it must have one.
Suggestion suggestion(std::string id, std::string kind, std::string title) {
    Suggestion s;
    s.id = std::move(id);
    s.kind = std::move(kind);
    s.status = "pending";
    s.payload.title = std::move(title);
    return s;
}

// The reply body used for both the suggestions list and a scan. The summary is the part that tells
// them apart: a load shows "Sum", while the first test's scan passes "Scanned".
std::string suggestionsJson(const std::vector<Suggestion>& list, const std::string& summary = "Sum") {
    Json items = Json::array();
    for (const auto& s : list)
        items.push_back(
            {{"id", s.id}, {"kind", s.kind}, {"status", s.status}, {"payload", {{"title", *s.payload.title}}}});
    return Json{{"summary", summary}, {"key_points", {"k1"}}, {"suggestions", items}}.dump();
}

// Fixture that joins the controller to the real client and keeps the remembered boards in a map.
// Controllers are locals of the test bodies, so they are destroyed before the fixture members
// their services point to.
class AssistantControllerTest : public vd::test::MeetingsTest {
protected:
    AssistantControllerTest() {
        // Gives p1 one board, so a loaded reference makes b1 the default. A test that needs
        // another list answers the same path again, as the bulk test does with an empty one.
        answer("GET", "/api/v1/projects/p1/boards", 200, R"({"boards":[{"id":"b1","title":"Roadmap"}]})");
    }

    Controller::Services services() {
        Controller::Services s;
        // The client is fetched once here and captured as a pointer, so the service calls, which
        // may run on executor threads, don't go through the fixture to find it.
        auto* client = &api();
        s.agendaContent = [client](auto& p, auto& a) { return client->agendaContent(p, a); };
        s.scan = [client](auto& p, auto& a, auto& c) { return client->assistantScan(p, a, c); };
        s.suggestions = [client](auto& p, auto& a) { return client->assistantSuggestions(p, a); };
        s.accept = [client](auto& p, auto& a, auto& id, auto& o) { client->acceptSuggestion(p, a, id, o); };
        s.dismiss = [client](auto& p, auto& a, auto& id) { client->dismissSuggestion(p, a, id); };
        s.reference = [client](auto& p) { return client->projectReference(p); };
        s.summarizeLocal = [client](auto& t, auto& n) { return client->summarizeMeeting(t, n); };
        s.createTodo = [client](auto& title) { client->createTodo(title); };
        // Stands in for the application settings, so these tests neither read nor leave behind a
        // stored board. An unknown project gives nullopt, not an empty id.
        s.savedBoard = [this](const std::string& p) -> std::optional<std::string> {
            const auto it = savedBoards.find(p);
            return it == savedBoards.end() ? std::nullopt : std::optional(it->second);
        };
        s.saveBoard = [this](const std::string& p, const std::string& b) { savedBoards[p] = b; };
        s.userMessage = [](const std::exception_ptr& e) { return MeetingsAPI::userMessage(e); };
        s.aiBlock = [](const std::exception_ptr& e) { return meetings::AIBlock::from(e); };
        return s;
    }

    // "METHOD path" of the requests below the agenda and to the to-do and
    // summary endpoints, in the order they arrived; forgets them.
    std::vector<std::string> takeExchanges() {
        std::vector<std::string> out;
        const auto all = server.requests();
        // Starts after the last request already handed out. Board requests are left out because
        // they run alongside the suggestions request, and their place in the order is not fixed.
        for (std::size_t i = seen; i < all.size(); ++i) {
            const auto& r = all[i];
            if (r.path.starts_with(kAgenda) || r.path == "/api/v1/todos" || r.path == "/api/v1/meetings/summarize")
                out.push_back(r.method + " " + r.path);
        }
        // Uses the size of the copy just scanned, not a new count from the server, so a request
        // that arrives in the meantime turns up in the next call.
        seen = all.size();
        return out;
    }

    std::map<std::string, std::string> savedBoards;
    // Number of server requests that takeExchanges has already gone through, including those it
    // filtered out.
    std::size_t seen = 0;
};

TEST_F(AssistantControllerTest, LoadScanAcceptAndDismissSendTheirRequestsInOrder) {
    const auto ticket = suggestion("s1", "ticket", "Fix login");
    const auto other = suggestion("s2", "ticket_update", "Bump");
    answer("GET", kAssistant + "/suggestions", 200, suggestionsJson({ticket, other}));
    answer("GET", kAgenda, 200, R"({"agenda":{"content":"notes here"}})");
    answer("POST", kAssistant + "/scan", 200, suggestionsJson({ticket, other}, "Scanned"));
    answer("POST", kAssistant + "/suggestions/s1/accept", 200, "{}");
    answer("POST", kAssistant + "/suggestions/s2/dismiss", 200, "{}");

    Controller controller(services());
    bool loaded = false;
    controller.loadIfNeeded("p1", "a1", [&] { loaded = true; });
    controller.loadIfNeeded("p1", "a1");  // while the first waits: asks nothing more
    // The default board comes from the reference, which loads separately from the suggestions, so
    // both must have ended before b1 can be checked.
    settle([&] { return loaded && !controller.referenceLoading(); });
    EXPECT_TRUE(controller.loaded());
    EXPECT_EQ(controller.summary(), "Sum");
    EXPECT_EQ(controller.keyPoints(), std::vector<std::string>{"k1"});
    EXPECT_EQ(controller.defaultBoardId(), "b1");
    EXPECT_EQ(takeExchanges(), std::vector<std::string>{"GET " + kAssistant + "/suggestions"});

    // A scan first fetches the agenda and then posts its content. It has to raise scanning()
    // before it returns: otherwise the second call would start another scan and the settle below
    // would end at once.
    controller.scan("p1", "a1");
    controller.scan("p1", "a1");  // already scanning
    settle([&] { return !controller.scanning(); });
    EXPECT_EQ(controller.summary(), "Scanned");
    EXPECT_TRUE(controller.reviewedAt().has_value());
    EXPECT_EQ(takeExchanges(), (std::vector<std::string>{"GET " + kAgenda, "POST " + kAssistant + "/scan"}));
    // The posted content is the text from the agenda reply, which proves that the fetch feeds the
    // scan.
    EXPECT_EQ(Json::parse(requestsTo(kAssistant + "/scan").at(0).body)["content"], "notes here");

    controller.accept(ticket, "p1", "a1");
    controller.accept(ticket, "p1", "a1");  // in flight: not sent twice
    // The id is busy as soon as accept returns, before any reply; that is what holds back the
    // second call.
    EXPECT_EQ(controller.busy(), std::set<std::string>{"s1"});
    settle([&] { return controller.busy().empty(); });
    // A ticket accepted straight from its suggestion has no edits to send, so the body is an empty
    // object. The next test covers the edited form.
    EXPECT_EQ(onlyBodyTo(kAssistant + "/suggestions/s1/accept"), Json::object());

    controller.dismiss(other, "p1", "a1");
    settle([&] { return controller.busy().empty(); });
    // Both actions re-read the list after they succeed. Since the last GET is expected here, s2
    // must stay busy until its re-read has reached the server.
    EXPECT_EQ(takeExchanges(),
              (std::vector<std::string>{
                  "POST " + kAssistant + "/suggestions/s1/accept", "GET " + kAssistant + "/suggestions",
                  "POST " + kAssistant + "/suggestions/s2/dismiss", "GET " + kAssistant + "/suggestions"}));
    EXPECT_EQ(controller.error(), std::nullopt);
}

TEST_F(AssistantControllerTest, AnEditedTicketWithoutCategoryIsAcceptedWithItsBodyThenReread) {
    const auto ticket = suggestion("S", "ticket", "Printer jam");
    answer("GET", "/api/v1/projects/P/agendas/A/assistant/suggestions", 200, suggestionsJson({ticket}));
    answer("POST", "/api/v1/projects/P/agendas/A/assistant/suggestions/S/accept", 200, "{}");
    Controller controller(services());
    bool loaded = false;
    controller.loadIfNeeded("P", "A", [&] { loaded = true; });
    settle([&] { return loaded; });

    const auto draft = controller.preparedDraft(ticket);
    ASSERT_TRUE(draft.has_value());
    // Opens the draft in the editor first, so the check after accept can tell that sending it
    // closes the editor at once, without waiting for the reply.
    controller.setEditing(draft);
    controller.accept(*draft, "P", "A");
    EXPECT_EQ(controller.editing(), std::nullopt);
    settle([&] { return controller.busy().empty(); });
    const auto body = onlyBodyTo("/api/v1/projects/P/agendas/A/assistant/suggestions/S/accept");
    // The key must be there with an explicit null. The contains check comes first because a
    // missing key is a different result from a null one.
    EXPECT_TRUE(body.contains("category_id") && body["category_id"].is_null());
    EXPECT_EQ(body["tag_ids"], Json::array());
    EXPECT_EQ(body["requester_email"], "");
    const auto all = server.requests();
    // Stops the test here if there are fewer than two requests; the unsigned size() - 2 below
    // would otherwise wrap round to a huge index.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].path, "/api/v1/projects/P/agendas/A/assistant/suggestions/S/accept");
    EXPECT_EQ(all.back().method + " " + all.back().path, "GET /api/v1/projects/P/agendas/A/assistant/suggestions");
}

TEST_F(AssistantControllerTest, TaskAndUpdateSuggestionsAreNotSentDirectly) {
    Controller controller(services());
    // A task opens as a draft in the editor instead of being posted, and the draft keeps the
    // suggestion's id as its sourceId. The update kind is refused with a message and leaves that
    // open draft in place, so it can be accepted further down.
    controller.accept(suggestion("t1", "task", "Write plan"), "p1", "a1");
    ASSERT_TRUE(controller.editing().has_value());
    EXPECT_EQ(controller.editing()->sourceId, "t1");
    controller.accept(suggestion("u1", "update", "Old"), "p1", "a1");
    EXPECT_EQ(controller.error(),
              "This suggestion refers to a retired task. Open Boards in Content to update the current item.");
    // A valid draft whose suggestion is no longer listed closes the card only.
    controller.accept(*controller.editing(), "p1", "a1");
    EXPECT_EQ(controller.editing(), std::nullopt);
    // There is no event to wait for when nothing should be sent, so this gives a stray request
    // time to reach the server before the check.
    QTest::qWait(50);
    EXPECT_TRUE(takeExchanges().empty());
}

TEST_F(AssistantControllerTest, FailuresShowTheServicesMessageOrItsRefusal) {
    Controller controller(services());
    answer("GET", kAgenda, 500, "{}");  // no content: the scan still runs
    // A refusal with this code becomes the block, and error() stays empty. The plain 422 further
    // down does the reverse: it clears the block and sets an error.
    answer("POST", kAssistant + "/scan", 403, R"({"error":{"code":"AI_KEY_REQUIRED","message":"Add a key"}})");
    controller.scan("p1", "a1");
    settle([&] { return !controller.scanning(); });
    ASSERT_TRUE(controller.block().has_value());
    EXPECT_EQ(controller.block()->message, "Add a key");
    EXPECT_EQ(controller.error(), std::nullopt);
    // The failed agenda fetch is passed on as empty content and does not end the scan.
    EXPECT_EQ(Json::parse(requestsTo(kAssistant + "/scan").at(0).body)["content"], "");

    answer("POST", kAssistant + "/scan", 422, R"({"error":{"message":"Agenda is empty"}})");
    controller.scan("p1", "a1");
    settle([&] { return !controller.scanning(); });
    EXPECT_EQ(controller.block(), std::nullopt);
    // The scan puts its own sentence before the service's message. Accept and load, below, show
    // the message alone.
    EXPECT_EQ(controller.error(), "Couldn't run the review. Agenda is empty");
    EXPECT_FALSE(controller.loaded());

    answer("POST", kAssistant + "/suggestions/s1/accept", 409, R"({"error":{"message":"Already filed"}})");
    controller.accept(suggestion("s1", "ticket", "X"), "p1", "a1");
    settle([&] { return controller.busy().empty(); });
    EXPECT_EQ(controller.error(), "Already filed");
    EXPECT_TRUE(requestsTo(kAssistant + "/suggestions").empty());  // no re-read after a failure

    // A failed load is not asked again for the same agenda.
    answer("GET", "/api/v1/projects/p1/agendas/a9/assistant/suggestions", 500, R"({"error":{"message":"Down"}})");
    // A new controller, so the errors left by the scan and the accept above can't affect what the
    // load reports.
    Controller fresh(services());
    bool done = false;
    fresh.loadIfNeeded("p1", "a9", [&] { done = true; });
    settle([&] { return done; });
    EXPECT_EQ(fresh.error(), "Down");
    EXPECT_FALSE(fresh.loaded());
    // Reset so that the next settle proves the second call also runs its callback, though the
    // request count stays at one.
    done = false;
    fresh.loadIfNeeded("p1", "a9", [&] { done = true; });
    settle([&] { return done; });
    EXPECT_EQ(requestsTo("/api/v1/projects/p1/agendas/a9/assistant/suggestions").size(), 1u);
}

TEST_F(AssistantControllerTest, ALocalSummaryGivesPendingTodosThatCanBeAdded) {
    answer("POST", "/api/v1/meetings/summarize", 200, R"({"summary":"S","todos":["a","b"]})");
    answer("POST", "/api/v1/todos", 200, "{}");
    Controller controller(services());
    controller.summarizeLocal("transcript", "notes");
    settle([&] { return !controller.localScanning(); });
    EXPECT_EQ(controller.localSummary(), "S");
    using State = LocalTodo::State;
    EXPECT_EQ(controller.localTodos(),
              (std::vector<LocalTodo>{{"todo-0", "a", State::pending}, {"todo-1", "b", State::pending}}));

    controller.addTodo(controller.localTodos()[0]);
    // The first add is still in flight, so this one is dropped and a single body reaches the
    // service.
    controller.addTodo(controller.localTodos()[0]);
    settle([&] { return controller.busy().empty(); });
    EXPECT_EQ(onlyBodyTo("/api/v1/todos"), Json::parse(R"({"title":"a"})"));
    EXPECT_EQ(controller.localTodos()[0].state, State::added);
    // Marking a to-do changes local state alone; the exchanges below hold no request for it.
    controller.markLocalTodo("todo-1", State::dismissed);
    EXPECT_EQ(controller.localTodos()[1].state, State::dismissed);
    EXPECT_EQ(takeExchanges(), (std::vector<std::string>{"POST /api/v1/meetings/summarize", "POST /api/v1/todos"}));

    // A new summary replaces every to-do and its state.
    controller.summarizeLocal("transcript", "notes");
    settle([&] { return !controller.localScanning(); });
    EXPECT_EQ(controller.localTodos()[0].state, State::pending);
    EXPECT_EQ(controller.localTodos()[1].state, State::pending);

    answer("POST", "/api/v1/todos", 400, R"({"error":{"message":"Title too long"}})");
    controller.addTodo(controller.localTodos()[1]);
    settle([&] { return controller.busy().empty(); });
    EXPECT_EQ(controller.error(), "Title too long");
    // A failed add leaves the to-do pending, so it can be tried again.
    EXPECT_EQ(controller.localTodos()[1].state, State::pending);
}

TEST_F(AssistantControllerTest, BulkAcceptAndDismissGoOneByOneAndReportWhatFailed) {
    const auto ok = suggestion("s1", "ticket", "Good");
    // The spaces and newline check that reports quote the trimmed title, here “Bad one”.
    const auto bad = suggestion("s2", "ticket", "  Bad one \n");
    const auto boardless = suggestion("s3", "task", " Plan ");
    const auto update = suggestion("s4", "update", "Old");
    answer("GET", kAssistant + "/suggestions", 200, suggestionsJson({ok, bad, boardless, update}));
    answer("POST", kAssistant + "/suggestions/s1/accept", 200, "{}");
    answer("POST", kAssistant + "/suggestions/s2/accept", 422, R"({"error":{"message":"Queue closed"}})");
    Controller controller(services());
    // No boards: the task has no default board.
    answer("GET", "/api/v1/projects/p1/boards", 200, R"({"boards":[]})");
    bool loaded = false;
    controller.loadIfNeeded("p1", "a1", [&] { loaded = true; });
    settle([&] { return loaded && !controller.referenceLoading(); });
    // Both tickets get a saved draft, so the checks after the run can tell which drafts were
    // dropped and which were kept.
    for (const auto& s : {ok, bad}) controller.saveDraft(*controller.preparedDraft(s));
    ASSERT_EQ(controller.drafts().size(), 2u);
    // Discards the load's own request, so the next list starts with the bulk run.
    takeExchanges();

    // An optional keeps "not finished yet" apart from "finished with no problems", which the last
    // run in this test depends on.
    std::optional<std::vector<std::string>> problems;
    // The four take different ways: s1 is accepted, s2 is refused by the service, s3 is reported
    // without a request because it has no board, and s4 is skipped without a report. That makes
    // two posts and two problems.
    controller.acceptMany({ok, bad, boardless, update}, "p1", "a1", [&](auto p) { problems = std::move(p); });
    settle([&] { return problems.has_value(); });
    EXPECT_EQ(*problems,
              (std::vector<std::string>{"\u201CBad one\u201D: Queue closed", "\u201CPlan\u201D needs a board."}));
    EXPECT_EQ(controller.drafts().count("s1"), 0u);
    EXPECT_EQ(controller.drafts().count("s2"), 1u);
    // The list is re-read once after the whole run, not after each item as with single accepts.
    EXPECT_EQ(takeExchanges(), (std::vector<std::string>{"POST " + kAssistant + "/suggestions/s1/accept",
                                                         "POST " + kAssistant + "/suggestions/s2/accept",
                                                         "GET " + kAssistant + "/suggestions"}));

    // A failed dismissal keeps its draft and says so; a good one drops it.
    answer("POST", kAssistant + "/suggestions/s2/dismiss", 500, R"({"error":{"message":"Try later"}})");
    answer("POST", kAssistant + "/suggestions/s1/dismiss", 200, "{}");
    // The accept above dropped this draft, so it is saved again to give the dismissal something to
    // remove.
    controller.saveDraft(*controller.preparedDraft(ok));
    problems.reset();
    // The failing item goes first, to check that a failure does not stop the ones after it.
    controller.dismissMany({bad, ok}, "p1", "a1", [&](auto p) { problems = std::move(p); });
    settle([&] { return problems.has_value(); });
    EXPECT_EQ(*problems, std::vector<std::string>{"\u201CBad one\u201D: Try later"});
    EXPECT_EQ(controller.drafts().count("s2"), 1u);
    EXPECT_EQ(controller.drafts().count("s1"), 0u);
    // Bulk failures are handed to the callback and are not repeated in error().
    EXPECT_EQ(controller.error(), std::nullopt);
    EXPECT_EQ(takeExchanges(), (std::vector<std::string>{"POST " + kAssistant + "/suggestions/s2/dismiss",
                                                         "POST " + kAssistant + "/suggestions/s1/dismiss",
                                                         "GET " + kAssistant + "/suggestions"}));

    // Nothing to send still re-reads once.
    problems.reset();
    controller.acceptMany({update}, "p1", "a1", [&](auto p) { problems = std::move(p); });
    settle([&] { return problems.has_value(); });
    EXPECT_TRUE(problems->empty());
    EXPECT_EQ(takeExchanges(), std::vector<std::string>{"GET " + kAssistant + "/suggestions"});
}

// Reference fetches held until released, so a switch of project can
// overtake one.
struct HeldReferences {
    // Guards the sets and the list, since fetch runs on executor threads and release on the test's
    // thread. The test touches failing and asked without it, so it may do so only while no fetch
    // is running.
    std::mutex lock;
    std::condition_variable wake;
    std::set<std::string> released;
    std::set<std::string> failing;
    std::vector<std::string> asked;

    meetings::ProjectReference fetch(const std::string& project) {
        std::unique_lock guard(lock);
        asked.push_back(project);
        // A release that comes before the fetch is remembered in the set, so the two may happen in
        // either order. A fetch that is never released keeps its thread blocked.
        wake.wait(guard, [&] { return released.count(project) > 0; });
        // One release lets one fetch through; the retry of C therefore needs a second one.
        released.erase(project);
        if (failing.count(project)) throw APIError(APIError::Reason::reply, 500, "", std::nullopt, "Gone");
        meetings::ProjectReference reference;
        // Board ids carry the project's name, so a test can tell whose reference the controller
        // shows.
        reference.boards = {{project + "-b1", "One"}, {project + "-b2", "Two"}};
        return reference;
    }
    void release(const std::string& project) {
        std::lock_guard guard(lock);
        released.insert(project);
        // Fetches for several projects may wait on the same condition, so all are woken and those
        // not released go back to waiting.
        wake.notify_all();
    }
};

TEST_F(AssistantControllerTest, AnOutdatedReferenceFetchChangesNothingAndAFailedOneIsRetried) {
    HeldReferences held;
    auto s = services();
    s.reference = [&held](const std::string& p) { return held.fetch(p); };
    // Picks B's second board, so the default can't be right merely by falling back to the first in
    // the list.
    savedBoards["B"] = "B-b2";
    Controller controller(s);
    bool aDone = false, bDone = false;
    controller.loadReferenceIfNeeded("A", [&] { aDone = true; });
    controller.loadReferenceIfNeeded("B", [&] { bDone = true; });
    // B is released while A's fetch is still held, so A's reply arrives after the switch. A's
    // callback must still run, but its boards must not replace B's.
    held.release("B");
    settle([&] { return bDone; });
    held.release("A");
    settle([&] { return aDone; });
    EXPECT_EQ(controller.reference().boards.front().id, "B-b1");
    EXPECT_EQ(controller.defaultBoardId(), "B-b2");
    EXPECT_FALSE(controller.referenceLoading());

    held.failing.insert("C");
    bool cDone = false;
    controller.loadReferenceIfNeeded("C", [&] { cDone = true; });
    // B's boards are gone as soon as the load of C starts, before any reply, so they can't be
    // taken for C's.
    EXPECT_TRUE(controller.reference().boards.empty());
    held.release("C");
    settle([&] { return cDone; });
    EXPECT_EQ(controller.referenceError(), "Couldn't load this space\u2019s boards and people. Gone");
    EXPECT_TRUE(controller.reference().boards.empty());
    cDone = false;
    held.failing.clear();
    // Unlike a failed load of suggestions, a failed reference is fetched again on the next call,
    // and success clears the error.
    controller.loadReferenceIfNeeded("C", [&] { cDone = true; });
    held.release("C");
    settle([&] { return cDone; });
    EXPECT_EQ(controller.referenceError(), std::nullopt);
    // A's and B's fetches start on two executor threads, in either order.
    auto asked = held.asked;
    // Sorts just the two entries whose order can vary. The min keeps the end of the range inside
    // the list if fewer than two fetches were made.
    std::sort(asked.begin(), asked.begin() + std::min<std::ptrdiff_t>(2, std::ssize(asked)));
    EXPECT_EQ(asked, (std::vector<std::string>{"A", "B", "C", "C"}));
}

TEST_F(AssistantControllerTest, EveryCallForAnAgendaEndsOnlyOnceItsSuggestionsArrived) {
    // The second call finds the reference loading and asks for the
    // suggestions itself; the first, ending when the reference lands, must
    // still wait for them.
    HeldReferences held;
    std::mutex lock;
    std::condition_variable wake;
    bool suggestionsReleased = false;
    int suggestionCalls = 0;
    auto s = services();
    s.reference = [&held](const std::string& p) { return held.fetch(p); };
    // Replaces the request with one the test holds back, and counts the calls, so the reference
    // can be made to land first.
    s.suggestions = [&](const std::string&, const std::string&) {
        std::unique_lock guard(lock);
        ++suggestionCalls;
        wake.wait(guard, [&] { return suggestionsReleased; });
        Controller::AssistantState state;
        state.summary = "Sum";
        return state;
    };
    Controller controller(s);
    bool first = false, second = false;
    controller.loadIfNeeded("p1", "a1", [&] { first = true; });
    controller.loadIfNeeded("p1", "a1", [&] { second = true; });
    held.release("p1");
    settle([&] { return !controller.referenceLoading(); });
    // Gives a callback that fires too early time to run, so that the checks below would catch it.
    QTest::qWait(50);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(controller.loaded());
    {
        std::lock_guard guard(lock);
        suggestionsReleased = true;
        wake.notify_all();
    }
    settle([&] { return first && second; });
    EXPECT_TRUE(controller.loaded());
    EXPECT_EQ(controller.summary(), "Sum");
    // Two calls for the same agenda share one request, and both callbacks wait for its result.
    EXPECT_EQ(suggestionCalls, 1);

    bool again = false;  // loaded: ends at once, asks nothing
    controller.loadIfNeeded("p1", "a1", [&] { again = true; });
    // Checked without settling: for a loaded agenda the callback runs before loadIfNeeded returns.
    EXPECT_TRUE(again);
    EXPECT_EQ(suggestionCalls, 1);
}

TEST_F(AssistantControllerTest, DraftsFollowTheDefaultBoardOfTheirProject) {
    using Board = meetings::BoardOption;
    const std::vector<Board> boards = {{"b1", "One"}, {"b2", "Two"}};
    // A remembered board counts only while it is in the list: b2 is kept, "gone" falls back to the
    // first board b1, and an empty list gives none.
    EXPECT_EQ(Controller::defaultBoard("b2", boards), "b2");
    EXPECT_EQ(Controller::defaultBoard("gone", boards), "b1");
    EXPECT_EQ(Controller::defaultBoard("b2", {}), std::nullopt);

    Controller controller(services());
    const auto task = suggestion("t1", "task", "Plan");
    const auto ticket = suggestion("k1", "ticket", "Fix");
    EXPECT_EQ(controller.preparedDraft(suggestion("u", "ticket_update", "x")), std::nullopt);
    auto saved = *controller.preparedDraft(task);
    EXPECT_EQ(saved.boardId, std::nullopt);  // no default board yet: saved as is
    controller.saveDraft(saved);
    controller.saveDraft(*controller.preparedDraft(ticket));
    auto invalid = *controller.preparedDraft(suggestion("t2", "task", "x"));
    invalid.title = "  ";
    // A draft with a blank title closes the editor when saved but is not stored, so the count
    // stays at the task and the ticket.
    controller.setEditing(invalid);
    controller.saveDraft(invalid);
    EXPECT_EQ(controller.editing(), std::nullopt);
    EXPECT_EQ(controller.drafts().size(), 2u);
    EXPECT_EQ(controller.preparedDraft(task)->boardId, std::nullopt);

    // The choice is stored for the project and also filled into the saved task draft that had no
    // board. Ticket drafts, saved or new, stay without one.
    controller.chooseDefaultBoard("b2", "p1");
    EXPECT_EQ(savedBoards, (std::map<std::string, std::string>{{"p1", "b2"}}));
    EXPECT_EQ(controller.drafts().at("t1").boardId, "b2");
    EXPECT_EQ(controller.drafts().at("k1").boardId, std::nullopt);
    EXPECT_EQ(controller.preparedDraft(suggestion("t3", "task", "New"))->boardId, "b2");
    EXPECT_EQ(controller.preparedDraft(suggestion("k2", "ticket", "New"))->boardId, std::nullopt);

    auto a = suggestion("1", "task", "a"), b = a, c = a;
    b.status = "Pending";
    c.status = "done";
    // The status must match "pending" exactly, so "Pending" and "done" don't count. Items with the
    // same id are not merged: a appears twice and gives 2.
    EXPECT_EQ(Controller::pendingCount({a, b, c, a}), 2);
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

TEST(ReviewBoardMemory, RemembersOneBoardPerProjectInTheApplicationSettings) {
    // Needs settings with no board stored for this project when the test starts, because the
    // functions work on the real application settings and not on the fixture's map.
    EXPECT_EQ(savedReviewBoard("p-memory"), std::nullopt);
    saveReviewBoard("p-memory", "b7");
    // Saved after p-memory, so one shared entry would show up as b8 in the check below.
    saveReviewBoard("p-other", "b8");
    EXPECT_EQ(savedReviewBoard("p-memory"), "b7");
    EXPECT_EQ(QSettings().value("meetingReview.board.p-memory").toString(), "b7");
}

}  // namespace
}  // namespace vd::app::workspace
