// The related-work section over a lookup controller fed by scripted
// service calls: which hits it lists and what it says when there are none,
// the kind filter, the row texts, the twelve-row limit, and the debounced
// search with Return searching at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/VXTicketList.hpp"
#include "app/DesignSystem/VXTicketRow.hpp"
#include "app/MeetingWorkspace/Review/view/LookupView.hpp"
#include "tests/app/MeetingWorkspace/Assistant/view/ViewReading.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::workspace {
namespace {

using Hit = meetings::VellumoxLookup::Hit;
using Filter = VellumoxLookupController::Filter;
using vd::test::buttonNamed;

// The id doubles as the code, so a test can tell rows and opened hits apart by one string.
// Project, board, place, due date, priority and status stay unset; a test that needs one sets it
// on the returned hit.
Hit lookupHit(std::string id, Hit::Kind kind, std::string title = "Printer") {
    Hit h;
    h.id = std::move(id);
    h.kind = kind;
    h.code = h.id;
    h.title = std::move(title);
    return h;
}

// Searches answered from a table; a held query waits until released.
struct ScriptedSearch {
    // Held by a search for its whole run, except while it sleeps in the wait, which gives the lock
    // up. That gap is what lets release() take it and set the flag.
    std::mutex lock;
    std::map<std::string, std::vector<Hit>> answers;
    std::string failing;
    std::string held;
    bool released = false;
    std::condition_variable wake;

    // The search lambda keeps a pointer to this object, so the object must stay in place and
    // outlive the controller that gets the services.
    VellumoxLookupController::Services services() {
        VellumoxLookupController::Services s;
        s.search = [this](const std::string& query, const std::optional<std::string>&) {
            std::unique_lock guard(lock);
            // The predicate covers both orders: if release() came first the wait returns at once,
            // and a spurious wakeup goes back to sleep.
            if (query == held) wake.wait(guard, [&] { return released; });
            // Comes after the wait, so a query that is both held and failing throws only once it
            // is released.
            if (query == failing) throw std::runtime_error("no");
            const auto it = answers.find(query);
            // A query without an entry is an ordinary empty answer, not an error; an error needs
            // the query named in failing.
            return it != answers.end() ? it->second : std::vector<Hit>{};
        };
        s.todos = [] { return std::vector<Hit>{}; };
        // The exception is ignored and the text fixed, so a test that finds this sentence on
        // screen knows it came through this service and not from the thrown "no".
        s.userMessage = [](const std::exception_ptr&) { return std::string("Vellumox is unreachable"); };
        return s;
    }
    void release() {
        std::lock_guard guard(lock);
        // The flag stays true after this, so a later held query passes straight through unless the
        // test sets it back to false first.
        released = true;
        wake.notify_all();
    }
};

// A controller whose related work is the given hits (beside the match a
// probe finds) and whose search for QUERY gives RESULTS.
struct Fixture {
    // Declaration order matters: members are built from top to bottom and destroyed in reverse.
    // The controller calls into service, and the model uses lookup and writes to the two vectors,
    // so each has to stand before its user.
    ScriptedSearch service;
    VellumoxLookupController lookup{service.services()};
    std::vector<std::string> searches;
    std::vector<std::string> opened;
    // The search callback only records the query and does not pass it to the controller. Setting a
    // query on the model therefore brings no results by itself; answer() has to run the
    // controller's search.
    LookupViewModel model{
        lookup,
        "Apollo",
        {[this](const std::string& q) { searches.push_back(q); }, [this](const Hit& h) { opened.push_back(h.id); }}};

    // Drives a whole lookup with one probe, "Budget". The scripted answer is keyed in lower case
    // because that is how the query reaches the service. The match M goes first in the answer and
    // is not listed as related: relating T1 and B1 later shows just those two.
    void relate(std::vector<Hit> related) {
        auto match = lookupHit("M", Hit::Kind::boardItem, "Budget");
        related.insert(related.begin(), match);
        service.answers["budget"] = related;
        lookup.lookUp({{"s:1", "Budget", false}}, "p1");
        // The lookup finishes asynchronously, so the helper returns only when it is over and tests
        // can read the results directly.
        VD_WAIT_TRUE(!lookup.checking(), 5000);
    }
    // Leaves the controller holding these results. They show once the model's query is long enough
    // to count as a search.
    void answer(const std::string& query, std::vector<Hit> results) {
        service.answers[query] = std::move(results);
        lookup.search(query, "p1");
        VD_WAIT_TRUE(!lookup.searching(), 5000);
    }
};

std::vector<std::string> hitIds(const std::vector<Hit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.id);
    return out;
}

TEST(LookupViewModelTest, ShowingAndEmptyTextPerQueryAndFilter) {
    Fixture f;
    f.relate({lookupHit("T1", Hit::Kind::ticket), lookupHit("B1", Hit::Kind::boardItem)});
    f.answer("printer", {lookupHit("T9", Hit::Kind::ticket)});
    // The query is trimmed before its length is judged: " p\t" counts as one character and still
    // shows related work, while "printer" shows results. The text for no matches quotes the query
    // as typed, leading space included. A null empty text marks a case that has rows to show,
    // where that text is not checked.
    const struct {
        const char* query;
        Filter filter;
        std::vector<std::string> showing;
        const char* title;
        const char* empty;
    } cases[] = {
        {"", Filter::all, {"T1", "B1"}, "Related to this meeting", nullptr},
        {"p", Filter::all, {"T1", "B1"}, "Related to this meeting", nullptr},
        {"  \t ", Filter::boardItems, {"B1"}, "Related to this meeting", nullptr},
        {" p\t",
         Filter::todos,
         {},
         "Related to this meeting",
         "Nothing related turned up yet. Search for a board item, ticket or to-do."},
        {"printer", Filter::all, {"T9"}, "Results", nullptr},
        {"printer", Filter::tickets, {"T9"}, "Results", nullptr},
        {" printer", Filter::boardItems, {}, "Results", "Nothing in Vellumox matches “ printer”."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The same model runs through all cases, so both query and filter are set each time and
        // nothing carries over from the case before.
        f.model.setQuery(c.query);
        f.model.setFilter(c.filter);
        EXPECT_EQ(hitIds(f.model.showing()), c.showing);
        EXPECT_EQ(f.model.listTitle(), c.title);
        if (c.empty) { EXPECT_EQ(f.model.emptyText(), c.empty); }
    }
    f.model.stop();
}

TEST(LookupViewModelTest, EmptyTextWhileWorking) {
    Fixture f;
    // Has to be set before the lookup starts, or the check could end before the texts below are
    // read.
    f.service.held = "budget";
    f.lookup.lookUp({{"s:1", "Budget", false}}, "p1");
    ASSERT_TRUE(f.lookup.checking());
    EXPECT_EQ(f.model.emptyText(), "Checking Vellumox for work this meeting already touches…");
    // Two characters are enough to count as a search. From then on the text speaks of the query,
    // although the lookup for related work is still under way.
    f.model.setQuery("ab");
    EXPECT_EQ(f.model.emptyText(), "Nothing in Vellumox matches “ab”.");
    f.service.release();
    // The first query must be through before the flag is reset below; a waiter that woke to find
    // it false again would go back to sleep.
    VD_WAIT_TRUE(!f.lookup.checking(), 5000);

    f.service.held = "slow";
    // Still true from the first release; without the reset "slow" would be answered at once and
    // "Searching…" could be missed.
    f.service.released = false;
    // The model's query is still "ab" here, so the text follows the controller's searching state
    // and not which query it is searching for.
    f.lookup.search("slow", "p1");
    EXPECT_EQ(f.model.emptyText(), "Searching…");
    f.service.release();
    VD_WAIT_TRUE(!f.lookup.searching(), 5000);
    f.model.stop();
}

TEST(LookupViewModelTest, RowMetaAndPlaceholder) {
    auto full = lookupHit("T1", Hit::Kind::ticket);
    full.place = "Support";
    full.dueDate = "2026-12-24T10:00:00Z";
    // The due timestamp is cut to its day, and parts that are unset drop out together with their
    // separator, as the two bare hits below show.
    EXPECT_EQ(LookupViewModel::rowMeta(full), "Ticket · Support · Due 2026-12-24");
    EXPECT_EQ(LookupViewModel::rowMeta(lookupHit("D", Hit::Kind::todo)), "To-do");
    EXPECT_EQ(LookupViewModel::rowMeta(lookupHit("B", Hit::Kind::boardItem)), "Board item");

    Fixture f;
    EXPECT_EQ(f.model.placeholder(), "Search Apollo");
    // Without a project name the placeholder speaks of the kinds instead. The callbacks can stay
    // empty since nothing is searched or opened.
    LookupViewModel noProject(f.lookup, std::nullopt, {});
    EXPECT_EQ(noProject.placeholder(), "Search boards, tickets, to-dos");
}

TEST(LookupViewTest, ListsAtMostTwelveRowsAndCountsThemAll) {
    Fixture f;
    std::vector<Hit> many;
    // Fourteen hits, T0 to T13, two more than the view lists.
    for (int i = 0; i < 14; ++i) many.push_back(lookupHit("T" + std::to_string(i), Hit::Kind::ticket));
    f.answer("printer", many);
    LookupView view(f.model);
    f.model.setQuery("printer");
    ASSERT_NE(view.list(), nullptr);
    EXPECT_EQ(view.rows().size(), 12);
    // The twelfth row is marked last although two more hits follow it, so the mark goes by the
    // rows shown and not by the hits found. The row before it must not carry the mark.
    auto* last = qobject_cast<VXTicketRow*>(view.rows().back());
    EXPECT_TRUE(last->data().isLast);
    EXPECT_FALSE(qobject_cast<VXTicketRow*>(view.rows()[10])->data().isLast);
    f.model.stop();
}

TEST(LookupViewTest, RowsAndTheirOpenIcon) {
    Fixture f;
    auto ticket = lookupHit("OPS-1", Hit::Kind::ticket);
    ticket.projectId = "p1";
    ticket.priority = "Urgent";
    ticket.status = "Pending";
    // Built with an empty id so that its code is empty too, then given an id of its own. The row
    // shows "TO-DO" where the code would stand.
    auto todo = lookupHit("", Hit::Kind::todo);
    todo.id = "todo-1";
    auto looseBoardItem = lookupHit("B-2", Hit::Kind::boardItem);
    looseBoardItem.projectId = "p1";                           // no board: no web path
    auto looseTicket = lookupHit("OPS-2", Hit::Kind::ticket);  // no project
    f.answer("printer", {ticket, todo, looseBoardItem, looseTicket});
    LookupView view(f.model);
    f.model.setQuery("printer");
    ASSERT_EQ(view.rows().size(), 4);
    auto* first = qobject_cast<VXTicketRow*>(view.rows()[0]);
    // The hit's plain words choose the look: "Urgent" gives the danger bar and "Pending" the
    // pending status. The to-do has no priority and gets the neutral bar.
    EXPECT_EQ(first->data().barTone, VXTicketBarTone::danger);
    EXPECT_EQ(first->data().status, VXTicketStatus::pending);
    EXPECT_EQ(qobject_cast<VXTicketRow*>(view.rows()[1])->data().code, "TO-DO");
    EXPECT_EQ(qobject_cast<VXTicketRow*>(view.rows()[1])->data().barTone, VXTicketBarTone::neutral);
    buttonNamed(first, "Open in Vellumox")->click();
    EXPECT_EQ(f.opened, (std::vector<std::string>{"OPS-1"}));
    // None of the other three has an open button: the to-do, the board item without a board and
    // the ticket without a project.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(buttonNamed(view.rows()[i], "Open in Vellumox"), nullptr) << i;
    f.model.stop();
}

TEST(LookupViewTest, ChipsFilterAndTheErrorStaysAboveTheList) {
    Fixture f;
    // Related work never holds to-dos: the kinds come from the search.
    f.relate({lookupHit("T1", Hit::Kind::ticket), lookupHit("T2", Hit::Kind::ticket)});
    f.service.failing = "broken";
    f.lookup.search("broken", "p1");
    VD_WAIT_TRUE(!f.lookup.searching(), 5000);
    // Built after the search has failed, so the view must pick up the error from the controller's
    // present state and not only from a later change. The query is empty, which keeps the related
    // tickets listed under the error.
    LookupView view(f.model);
    ASSERT_NE(view.errorLabel(), nullptr);
    EXPECT_EQ(view.errorLabel()->text(), "Vellumox is unreachable");
    EXPECT_EQ(view.rows().size(), 2);
    EXPECT_TRUE(view.chip(Filter::all)->isChecked());

    // Both related hits are tickets, so this filter leaves nothing: the list goes away and the
    // empty text takes its place, while the error stays.
    view.chip(Filter::boardItems)->click();
    EXPECT_EQ(f.model.filter(), Filter::boardItems);
    EXPECT_TRUE(view.chip(Filter::boardItems)->isChecked());
    EXPECT_FALSE(view.chip(Filter::all)->isChecked());
    EXPECT_EQ(view.list(), nullptr);
    ASSERT_NE(view.emptyLabel(), nullptr);
    EXPECT_EQ(view.emptyLabel()->text(), "Nothing related turned up yet. Search for a board item, ticket or to-do.");
    EXPECT_NE(view.errorLabel(), nullptr);
    EXPECT_EQ(view.chip(Filter::todos)->text(), "To-dos");
    EXPECT_EQ(view.searchField()->placeholderText(), "Search Apollo");
    f.model.stop();
}

TEST(LookupViewTest, SearchWaitsForTypingToStopAndReturnSearchesAtOnce) {
    Fixture f;
    LookupView view(f.model);
    view.show();  // the first wait starts: an empty search
    // Showing the view only starts the wait; nothing is searched in the same call.
    EXPECT_TRUE(f.searches.empty());
    VD_WAIT_EQ(f.searches.size(), std::size_t(1), 2000);
    EXPECT_EQ(f.searches[0], "");

    // Three key presses in a row, each within the wait of the one before, must end in one search
    // for "abc" and none for "a" or "ab".
    QTest::keyClicks(view.searchField(), "ab");
    QTest::keyClicks(view.searchField(), "c");
    // The 300 ms beyond the wait leave room for a slow machine.
    QTest::qWait(LookupViewModel::debounceMs + 300);
    EXPECT_EQ(f.searches, (std::vector<std::string>{"", "abc"}));

    QTest::keyClicks(view.searchField(), "d");
    QTest::keyClick(view.searchField(), Qt::Key_Return);
    EXPECT_EQ(f.searches.back(), "abcd");  // at once
    QTest::qWait(LookupViewModel::debounceMs + 300);
    // Return does not cancel the wait that typing "d" had started, so "abcd" is searched twice:
    // once by Return and once when the wait ends.
    EXPECT_EQ(f.searches, (std::vector<std::string>{"", "abc", "abcd", "abcd"}));
    // Nothing was typed since the last search, so no wait is pending and Return adds exactly one
    // more.
    QTest::keyClick(view.searchField(), Qt::Key_Return);
    QTest::qWait(LookupViewModel::debounceMs + 300);
    EXPECT_EQ(f.searches, (std::vector<std::string>{"", "abc", "abcd", "abcd", "abcd"}));

    QTest::keyClicks(view.searchField(), "e");
    view.hide();  // gone: the pending wait ends without a search
    // Waits past the full delay, since only then does an unchanged count of five show that "e" was
    // dropped.
    QTest::qWait(LookupViewModel::debounceMs + 300);
    EXPECT_EQ(f.searches.size(), 5u);
}

TEST(LookupViewTest, SpinnerWhileTheControllerWorks) {
    Fixture f;
    LookupView view(f.model);
    // The view is not shown in this test, so isVisible() would be false throughout. isVisibleTo()
    // asks whether the spinner would show if its view did.
    EXPECT_FALSE(view.spinner()->isVisibleTo(&view));
    f.service.held = "slow";
    f.lookup.search("slow", "p1");
    // Read straight after the call with no event loop run between, so the view must react to the
    // start of a search synchronously.
    EXPECT_TRUE(view.spinner()->isVisibleTo(&view));
    f.service.release();
    VD_WAIT_TRUE(!view.spinner()->isVisibleTo(&view), 5000);
    f.model.stop();
}

}  // namespace
}  // namespace vd::app::workspace
