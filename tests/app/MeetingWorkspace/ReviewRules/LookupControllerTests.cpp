// The related-work lookup against scripted service calls: matches and
// related work per scope, the to-do cache, the manual search and replies
// that arrive after a newer question.
#include <gtest/gtest.h>

#include <QTest>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/MeetingWorkspace/ReviewRules/VellumoxLookupController.hpp"
#include "tests/support/QtWait.hpp"

namespace {

using vd::app::workspace::VellumoxLookupController;
using Hit = VellumoxLookupController::Hit;
using Probe = VellumoxLookupController::Probe;

// Runs the lookup controller against FakeService, whose scripted calls record each search and
// to-do fetch and can fail; a chosen search can also be held back. lookUp and search return before
// the answers are in, so the tests wait for checking() or searching() to turn false, or for the
// results themselves, before they read the outcome. The service is declared before the controller
// in each test, because the callbacks point back at it and it has to live longer. Where nothing
// should happen, the tests wait a short fixed time and then look.
Hit hit(std::string id, std::string title, Hit::Kind kind = Hit::Kind::ticket) {
    Hit h;
    h.kind = kind;
    h.id = std::move(id);
    h.title = std::move(title);
    return h;
}

// Answers searches from a table by query; records every call.
struct FakeService {
    // Guards what the scripted calls share with the test: a held search blocks its own thread
    // while the test goes on to call release().
    std::mutex lock;
    std::map<std::string, std::vector<Hit>> answers;
    std::set<std::string> failing;
    std::vector<std::string> searches;
    int todoCalls = 0;
    bool todosFail = false;
    std::vector<Hit> todos;
    // While set, a search of this query waits until released.
    std::string heldQuery;
    // Not set back by release(), so after a release further searches of the held query pass
    // without waiting.
    bool released = false;
    std::condition_variable wake;

    VellumoxLookupController::Services services() {
        VellumoxLookupController::Services s;
        // Captures this, so the fake must neither move nor be destroyed while the controller can
        // still call it.
        s.search = [this](const std::string& query, const std::optional<std::string>& project) {
            std::unique_lock guard(lock);
            // Recorded before the hold and the failure, so held and failing searches count too.
            // The entry reads "login@P1", or "login@-" without a project.
            searches.push_back(query + "@" + project.value_or("-"));
            // Waiting gives up the lock, so another search can be answered and release() can get
            // in meanwhile. The condition also covers a release that came before the wait.
            if (query == heldQuery) wake.wait(guard, [&] { return released; });
            if (failing.count(query)) throw std::runtime_error("search failed");
            const auto it = answers.find(query);
            // A query missing from the table finds nothing; it is not an error.
            return it != answers.end() ? it->second : std::vector<Hit>{};
        };
        s.todos = [this] {
            std::lock_guard guard(lock);
            // Counted before the possible failure, so a failed fetch counts as a call.
            ++todoCalls;
            if (todosFail) throw std::runtime_error("todos failed");
            return todos;
        };
        s.userMessage = [](const std::exception_ptr&) { return std::string("Vellumox said no"); };
        return s;
    }
    std::vector<std::string> takeSearches() {
        std::lock_guard guard(lock);
        // Empties the record, so the next check sees only searches made since.
        return std::exchange(searches, {});
    }
    void release() {
        std::lock_guard guard(lock);
        // Set under the lock, so a search cannot check the flag, miss this change and then sleep
        // through the wake-up.
        released = true;
        wake.notify_all();
    }
};

std::vector<std::string> ids(const std::vector<Hit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.id);
    return out;
}

TEST(LookupControllerTest, MatchesAndRelatedWorkPerScope) {
    FakeService service;
    // "Fix login page": searches "login page", then "login".
    service.answers["login"] = {hit("T1", "Fix the login page"), hit("D1", "login todo", Hit::Kind::todo),
                                hit("T2", "Password reset")};
    // T2 is in this answer as well as in the one for "login", to show that related work lists it
    // once.
    service.answers["budget"] = {hit("T2", "Password reset"), hit("B1", "Budget", Hit::Kind::boardItem)};
    service.todos = {hit("D9", "Call the printer vendor", Hit::Kind::todo)};
    VellumoxLookupController lookup(service.services());

    // The third field marks a probe to be matched against the to-dos. t:1 therefore makes no
    // search, and s:2 makes none because its words are all too common to search for.
    const std::vector<Probe> probes = {{"m:1", "Fix login page", false},
                                       {"t:1", "Call printer vendor", true},
                                       {"s:1", "Budget", false},
                                       {"s:2", "the and", false}};
    lookup.lookUp(probes, "P1");
    // Already true when lookUp returns, before any answer is in.
    EXPECT_TRUE(lookup.checking());
    VD_WAIT_TRUE(!lookup.checking(), 5000);
    // "login page" has no entry in the table and finds nothing, so the shorter "login" is asked
    // next. "budget" finds its match at once.
    EXPECT_EQ(service.takeSearches(), (std::vector<std::string>{"login page@P1", "login@P1", "budget@P1"}));
    EXPECT_EQ(lookup.matches().at("m:1").id, "T1");
    // The titles need not be equal: "Call printer vendor" matches "Call the printer vendor".
    EXPECT_EQ(lookup.matches().at("t:1").id, "D9");
    EXPECT_EQ(lookup.matches().at("s:1").id, "B1");
    EXPECT_FALSE(lookup.matches().count("s:2"));
    // Not the match, no to-do, each once.
    EXPECT_EQ(ids(lookup.related()), (std::vector<std::string>{"T2"}));

    // The same probes again: no call, no change.
    int changes = 0;
    QObject::connect(&lookup, &VellumoxLookupController::changed, [&] { ++changes; });
    lookup.lookUp(probes, "P1");
    // There is no event to wait for when nothing should happen, so an unwanted call gets time to
    // show up.
    QTest::qWait(50);
    EXPECT_TRUE(service.takeSearches().empty());
    EXPECT_EQ(changes, 0);

    // Another project: a new scope, looked up again; the to-dos are not
    // fetched again.
    lookup.setDeclined({"m:1"});
    lookup.lookUp(probes, std::nullopt);
    // Matches and declined ids belong to one scope and are gone as soon as it changes, before the
    // new answers arrive.
    EXPECT_TRUE(lookup.matches().empty());
    EXPECT_TRUE(lookup.declined().empty());
    VD_WAIT_TRUE(!lookup.checking(), 5000);
    EXPECT_EQ(service.takeSearches(), (std::vector<std::string>{"login page@-", "login@-", "budget@-"}));
    EXPECT_EQ(service.todoCalls, 1);
}

TEST(LookupControllerTest, AFailedToDoFetchIsAskedAgain) {
    FakeService service;
    service.todosFail = true;
    service.todos = {hit("D1", "Renew the domain", Hit::Kind::todo)};
    VellumoxLookupController lookup(service.services());
    lookup.lookUp({{"t:1", "Renew domain", true}}, "P1");
    VD_WAIT_TRUE(!lookup.checking(), 5000);
    EXPECT_TRUE(lookup.matches().empty());

    service.todosFail = false;
    // The project is the same, so the second fetch is due to the first one having failed and not
    // to a new scope.
    lookup.lookUp({{"t:2", "Renew domain", true}}, "P1");
    VD_WAIT_TRUE(!lookup.checking(), 5000);
    EXPECT_EQ(lookup.matches().at("t:2").id, "D1");
    EXPECT_EQ(service.todoCalls, 2);
}

TEST(LookupControllerTest, ManualSearch) {
    FakeService service;
    service.answers["printer"] = {hit("T1", "Printer jam")};
    // The search itself finds nothing, so whatever this query shows must come from the to-dos.
    service.answers["call vend"] = {};
    service.failing = {"broken"};
    service.todos = {hit("D1", "Call the printer vendor", Hit::Kind::todo), hit("D2", "Call home", Hit::Kind::todo)};
    VellumoxLookupController lookup(service.services());

    lookup.search(" printer ", "P1");
    EXPECT_TRUE(lookup.searching());
    VD_WAIT_TRUE(!lookup.searching(), 5000);
    EXPECT_EQ(ids(lookup.results()), (std::vector<std::string>{"T1", "D1"}));  // hits, then matching to-dos

    // Both words must begin a word of the title.
    lookup.search("call vend", std::nullopt);
    VD_WAIT_TRUE(!lookup.searching(), 5000);
    // In D1 "call" begins "Call" and "vend" begins "vendor". D2, "Call home", has no word for
    // "vend".
    EXPECT_EQ(ids(lookup.results()), (std::vector<std::string>{"D1"}));

    lookup.search("broken", std::nullopt);
    VD_WAIT_TRUE(!lookup.searching(), 5000);
    EXPECT_TRUE(lookup.results().empty());
    EXPECT_EQ(lookup.searchError(), "Vellumox said no");

    // One character: nothing asked, results and error cleared.
    service.takeSearches();
    lookup.search(" x ", std::nullopt);
    EXPECT_TRUE(lookup.results().empty());
    EXPECT_EQ(lookup.searchError(), std::nullopt);
    EXPECT_FALSE(lookup.searching());
    QTest::qWait(20);
    EXPECT_TRUE(service.takeSearches().empty());
    // One fetch of the to-dos served all the searches above, across both scopes.
    EXPECT_EQ(service.todoCalls, 1);
}

TEST(LookupControllerTest, AnOlderReplyNeverReplacesANewerQuery) {
    FakeService service;
    service.heldQuery = "slow";
    service.answers["slow"] = {hit("OLD", "Slow answer")};
    service.answers["fast"] = {hit("NEW", "Fast answer")};
    VellumoxLookupController lookup(service.services());
    lookup.search("slow", std::nullopt);
    lookup.search("fast", std::nullopt);
    // Waits for the new result while the slow search is still held, so the newer answer does not
    // have to queue behind the older one.
    VD_WAIT_EQ(ids(lookup.results()), (std::vector<std::string>{"NEW"}), 5000);
    EXPECT_FALSE(lookup.searching());
    service.release();
    // Gives the late answer time to arrive; if it were taken, OLD would replace NEW here.
    QTest::qWait(100);
    EXPECT_EQ(ids(lookup.results()), (std::vector<std::string>{"NEW"}));
    EXPECT_FALSE(lookup.searching());
}

TEST(LookupControllerTest, ALookupOfAnOldScopeDropsWhatItFinds) {
    FakeService service;
    service.heldQuery = "budget";
    service.answers["budget"] = {hit("B1", "Budget", Hit::Kind::boardItem)};
    VellumoxLookupController lookup(service.services());
    lookup.lookUp({{"s:1", "Budget", false}}, "P1");
    // "the" leaves nothing to search for, so anything found in the checks below could only have
    // come from the P1 lookup.
    lookup.lookUp({{"s:9", "the", false}}, "P2");  // another project while the first still runs
    service.release();
    VD_WAIT_TRUE(!lookup.checking(), 5000);
    QTest::qWait(50);
    EXPECT_TRUE(lookup.matches().empty());
    EXPECT_TRUE(lookup.related().empty());
}

TEST(LookupControllerTest, FiltersByLabel) {
    EXPECT_EQ(VellumoxLookupController::filters().size(), 4u);
    EXPECT_STREQ(VellumoxLookupController::rawValue(VellumoxLookupController::Filter::boardItems), "Board items");
    EXPECT_EQ(VellumoxLookupController::filterNamed("To-dos"), VellumoxLookupController::Filter::todos);
    // Labels are compared with case, so this is not taken for "To-dos".
    EXPECT_EQ(VellumoxLookupController::filterNamed("to-dos"), std::nullopt);
}

}  // namespace
