// The meeting service's calls handed to the meeting views: each reaches
// the client with its arguments as given (the search with its limit of 8),
// the pusher's steps go to the one pusher, and once the client or the
// pusher is gone each call ends as it should without reaching anything.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "app/Meetings/Service/MeetingsChatStream.hpp"
#include "app/library/LibraryActions.hpp"

namespace vd::app::library {
namespace {

using meetings::VellumoxLookup;
using Hit = VellumoxLookup::Hit;

// The client's calls the record makes, each written down as "name(args)".
struct ScriptedClient {
    // In call order. The test compares the whole list, so an extra, dropped or swapped call fails
    // as surely as a wrong argument.
    std::vector<std::string> calls;
    void note(std::string call) { calls.push_back(std::move(call)); }

    std::vector<meetings::AgendaNoteOption> agendaNotes(const std::string& p) {
        note("agendaNotes(" + p + ")");
        return {};
    }
    meetings::AgendaDestination resolveAgenda(const std::string& p, const std::string& n) {
        note("resolveAgenda(" + p + "," + n + ")");
        meetings::AgendaDestination d;
        // The note id is echoed back, so the test can see that the result returns to the caller as
        // well as the arguments going out.
        d.noteId = n;
        return d;
    }
    std::vector<meetings::ProjectSummary> projects() {
        note("projects()");
        return {{"p1", "Apollo", std::nullopt, std::nullopt, std::nullopt}};
    }
    std::vector<meetings::FolderInfo> folders(const std::string& p) {
        note("folders(" + p + ")");
        return {};
    }
    void fileMeeting(const std::string& a, const std::string& p) { note("fileMeeting(" + a + "," + p + ")"); }
    std::optional<std::string> agendaContent(const std::string& p, const std::string& a) {
        note("agendaContent(" + p + "," + a + ")");
        return "<p>x</p>";
    }
    meetings::AssistantState assistantScan(const std::string& p, const std::string& a, const std::string& c) {
        note("assistantScan(" + p + "," + a + "," + c + ")");
        return {};
    }
    meetings::AssistantState assistantSuggestions(const std::string& p, const std::string& a) {
        note("assistantSuggestions(" + p + "," + a + ")");
        return {};
    }
    void acceptSuggestion(const std::string& p, const std::string& a, const std::string& s, const nlohmann::json& o) {
        // dump() without an indent writes compact JSON, so the expected text has no spaces:
        // {"board_id":"b1"}.
        note("acceptSuggestion(" + p + "," + a + "," + s + "," + o.dump() + ")");
    }
    void dismissSuggestion(const std::string& p, const std::string& a, const std::string& s) {
        note("dismissSuggestion(" + p + "," + a + "," + s + ")");
    }
    meetings::ProjectReference projectReference(const std::string& p) {
        note("projectReference(" + p + ")");
        return {};
    }
    meetings::LocalSummary summarizeMeeting(const std::string& t, const std::optional<std::string>& n) {
        // Notes that are given stand in quotes, so empty notes are written as "" and cannot be
        // confused with absent ones, written as none.
        note("summarizeMeeting(" + t + "," + (n ? "\"" + *n + "\"" : std::string("none")) + ")");
        return {};
    }
    void createTodo(const std::string& title) { note("createTodo(\"" + title + "\")"); }
    meetings::ChatStream chatStream(const std::string& m, const std::optional<std::string>& c,
                                    const std::optional<std::string>& p) {
        // An absent conversation or project is written as a dash, which keeps the arguments in
        // their places: chatStream(hi,-,p1).
        note("chatStream(" + m + "," + c.value_or("-") + "," + p.value_or("-") + ")");
        auto channel = std::make_shared<meetings::ChatStream::Channel>(vd::exec::CancelToken());
        // Finished before the stream is handed out, so the first next() finds the end and no test
        // waits for an answer.
        channel->finish();
        return meetings::ChatStream(channel);
    }
    std::future<void> stopChat(const std::string& job) {
        note("stopChat(" + job + ")");
        std::promise<void> failed;
        // The future is already failed when it is returned, and the exception outlives the local
        // promise because the future shares its state. Whoever calls get() on it has the exception
        // thrown at them.
        failed.set_exception(std::make_exception_ptr(std::runtime_error("stop refused")));
        return failed.get_future();
    }
    std::vector<Hit> searchVellumox(const std::string& q, const std::optional<std::string>& p, int limit) {
        // The limit is written down because the caller of the action does not pass one; the 8 in
        // the expected list pins the value added on the way.
        note("searchVellumox(" + q + "," + p.value_or("-") + "," + std::to_string(limit) + ")");
        Hit h;
        h.id = "T1";
        return {h};
    }
    std::vector<Hit> openTodos() {
        note("openTodos()");
        return {};
    }
    // Only the hit's id is noted, so its other fields can differ without failing a test.
    void linkToMeeting(const Hit& hit, const std::string& text) { note("linkToMeeting(" + hit.id + "," + text + ")"); }
};

// The pusher's steps, written down by meeting id.
struct ScriptedFiling : MeetingFiling {
    // Kept apart from the client's list, so the filing steps are checked by themselves.
    std::vector<std::string> calls;
    StoredMeeting push(const StoredMeeting& m, const std::optional<RecordingDestination>& d) override {
        calls.push_back("push(" + m.id + (d ? ",dest" : "") + ")");
        auto saved = m;
        // The changed title tells the returned meeting from the one passed in. Without it, an
        // action that dropped the result and gave back its argument would go unnoticed.
        saved.title = "saved";
        return saved;
    }
    StoredMeeting pushNotes(const StoredMeeting& m) override {
        calls.push_back("pushNotes(" + m.id + ")");
        return m;
    }
    void sendApprovedTasks(const StoredMeeting& m) override { calls.push_back("sendApprovedTasks(" + m.id + ")"); }
    StoredMeeting pushSpeakerNames(const StoredMeeting& m) override {
        calls.push_back("pushSpeakerNames(" + m.id + ")");
        return m;
    }
    // Notes nothing and never calls the callback, so a test that waited for an outcome here would
    // wait in vain.
    void pushInBackground(QObject*, StoredMeeting, std::optional<RecordingDestination>,
                          std::function<void(Outcome<StoredMeeting>)>) override {}
};

// Holds the only lasting owners of the client and the pusher. The weak pointers are declared after
// them because members are initialised in declaration order, and the actions come last because
// they look through the weak pointers.
struct Fixture {
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    std::shared_ptr<ScriptedFiling> filing = std::make_shared<ScriptedFiling>();
    std::weak_ptr<ScriptedClient> weakClient = client;
    std::weak_ptr<ScriptedFiling> weakFiling = filing;
    // The callbacks lock the weak pointers when they are called. Capturing the shared pointers
    // instead would keep both objects alive, and resetting client or filing would then change
    // nothing. They capture this, so the fixture must stay where it was built and outlive the use
    // of its actions and their copies.
    MeetingServiceActions actions = bindServiceActions<ScriptedClient>(
        [this] { return weakClient.lock(); }, [this]() -> std::shared_ptr<MeetingFiling> { return weakFiling.lock(); });
};

// Only the id is set, as that is all the scripted pusher writes down.
StoredMeeting meeting(std::string id) {
    StoredMeeting m;
    m.id = std::move(id);
    return m;
}

// The calls below and the expected list are in the same order and must be changed together.
// Results are checked along the way where the scripted client returns something recognisable.
TEST(LibraryActionsTest, EachCallReachesTheClientWithItsArguments) {
    Fixture f;
    auto& a = f.actions;
    a.loadAgendaNotes("p1");
    EXPECT_EQ(a.resolveAgenda("p1", "n1").noteId, "n1");
    EXPECT_EQ(a.loadProjects().at(0).name, "Apollo");
    a.loadFolders("p1");
    a.fileMeeting("a1", "p1");
    EXPECT_EQ(a.agendaContent("p1", "a1"), "<p>x</p>");
    a.assistantScan("p1", "a1", "notes");
    a.assistantSuggestions("p1", "a1");
    a.acceptSuggestion("p1", "a1", "s1", nlohmann::json{{"board_id", "b1"}});
    a.dismissSuggestion("p1", "a1", "s2");
    a.projectReference("p1");
    a.summarizeLocal("transcript", "");
    // An empty title is passed on as it is; the action does not hold the call back.
    a.createTodo("");
    // The finished channel makes next() come back empty at once, which also shows that the stream
    // returned is the client's.
    EXPECT_FALSE(a.askAI("hi", std::nullopt, "p1")->next());
    a.stopAI("job-1");  // the service refusing is no failure
    EXPECT_EQ(a.searchVellumox("printer", std::nullopt).size(), 1u);
    a.openTodos();
    Hit hit;
    hit.id = "T1";
    a.linkToMeeting(hit, "Discussed");
    const std::vector<std::string> expected = {
        "agendaNotes(p1)",
        "resolveAgenda(p1,n1)",
        "projects()",
        "folders(p1)",
        "fileMeeting(a1,p1)",
        "agendaContent(p1,a1)",
        "assistantScan(p1,a1,notes)",
        "assistantSuggestions(p1,a1)",
        R"(acceptSuggestion(p1,a1,s1,{"board_id":"b1"}))",
        "dismissSuggestion(p1,a1,s2)",
        "projectReference(p1)",
        R"(summarizeMeeting(transcript,""))",  // the notes always go, empty or not
        R"(createTodo(""))",
        "chatStream(hi,-,p1)",
        "stopChat(job-1)",
        "searchVellumox(printer,-,8)",
        "openTodos()",
        "linkToMeeting(T1,Discussed)",
    };
    EXPECT_EQ(f.client->calls, expected);
}

TEST(LibraryActionsTest, FilingStepsGoToThePusher) {
    Fixture f;
    // No destination is given, so the step is noted as push(m1), without the ",dest" mark.
    EXPECT_EQ(f.actions.push(meeting("m1")).title, "saved");
    f.actions.sendApprovedTasks(meeting("m1"));
    f.actions.pushNotes(meeting("m1"));
    f.actions.pushSpeakerNames(meeting("m1"));
    // The parentheses around the vector keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(f.filing->calls,
              (std::vector<std::string>{"push(m1)", "sendApprovedTasks(m1)", "pushNotes(m1)", "pushSpeakerNames(m1)"}));
}

// Three endings are pinned down. Calls whose result or effect is needed throw CancelledError, the
// searches come back empty, and linking or stopping does nothing.
TEST(LibraryActionsTest, OnceTheClientIsGoneCallsEndWithoutIt) {
    Fixture f;
    // These are the last owners, so both objects are destroyed here and each later lock() yields
    // null.
    f.client.reset();
    f.filing.reset();
    auto& a = f.actions;
    EXPECT_THROW(a.loadProjects(), vd::exec::CancelledError);
    EXPECT_THROW(a.loadAgendaNotes("p1"), vd::exec::CancelledError);
    EXPECT_THROW(a.summarizeLocal("t", "n"), vd::exec::CancelledError);
    EXPECT_THROW(a.createTodo("x"), vd::exec::CancelledError);
    EXPECT_THROW(a.push(meeting("m1")), vd::exec::CancelledError);
    EXPECT_THROW(a.pushNotes(meeting("m1")), vd::exec::CancelledError);
    EXPECT_TRUE(a.searchVellumox("printer", "p1").empty());
    EXPECT_TRUE(a.openTodos().empty());
    EXPECT_NO_THROW(a.linkToMeeting(Hit{}, "note"));
    EXPECT_NO_THROW(a.stopAI("job"));
    // Asking does not throw by itself: the stream is still returned, and the cancellation appears
    // at the first next(), where the reader of the answer handles it. The null check is an ASSERT
    // because the following line dereferences the stream.
    const auto stream = a.askAI("hi", std::nullopt, std::nullopt);
    ASSERT_NE(stream, nullptr);
    EXPECT_THROW(stream->next(), vd::exec::CancelledError);
}

// The copy is made while the client lives and works through it once. After the reset it throws as
// the original would, so a copy holds the way to find the client and not the client itself.
TEST(LibraryActionsTest, CopiesShareTheirCalls) {
    Fixture f;
    const MeetingServiceActions copy = f.actions;
    copy.loadProjects();
    f.client.reset();
    EXPECT_THROW(copy.loadProjects(), vd::exec::CancelledError);
}

}  // namespace
}  // namespace vd::app::library
