// The lookup's text rules: words, searches, similarity, same work, the best
// hit and web paths.
#include <gtest/gtest.h>

#include "app/Meetings/Service/VellumoxLookup.hpp"
#include "platform/net/Url.hpp"

namespace {

using vd::app::meetings::VellumoxLookup;
using LookupHit = VellumoxLookup::Hit;

using Words = std::vector<std::string>;

TEST(LookupRulesTest, WordsAreLowerCasedStemmedOnceAndUnique) {
    // "the" and "Q3" drop out, "plans" loses its s, and the second "review" is not repeated. The
    // words keep the order in which they first appear. "red" and "bus" below do count as words, so
    // length alone is not what removes "the".
    EXPECT_EQ(VellumoxLookup::words("Review the Q3 launch plans; review again!"),
              (Words{"review", "launch", "plan", "again"}));
    struct Case {
        const char* word;
        const char* stem;
    };
    // At most one ending is removed: "meetings" becomes "meeting" and keeps its "ing". A double s
    // stays, as in "access", and short words such as "thing" and "sing" stay whole. The accented
    // word is six bytes but four characters, so a length rule that counted bytes could wrongly
    // shorten it.
    for (const Case& c : std::vector<Case>{{"meetings", "meeting"},
                                           {"updated", "updat"},
                                           {"pricing", "pric"},
                                           {"access", "access"},
                                           {"thing", "thing"},
                                           {"sing", "sing"},
                                           {"red", "red"},
                                           {"bus", "bus"},
                                           {"\u00c9T\u00c9S", "\u00e9t\u00e9s"}}) {  // four characters: no stem
        EXPECT_EQ(VellumoxLookup::words(c.word), Words{c.stem}) << c.word;
    }
    // Anything but letters and numbers separates; accents stay.
    EXPECT_EQ(VellumoxLookup::words("caf\u00e9-budget_2024"), (Words{"caf\u00e9", "budget", "2024"}));
}

TEST(LookupRulesTest, QueriesSimilarityAndSameWork) {
    // Searches run from the longer phrase to the shorter one, and "fix" is left out of both. A
    // single word gives one search rather than the same one twice, and a text with no usable words
    // gives none.
    EXPECT_EQ(VellumoxLookup::queries("Fix login page"), (Words{"login page", "login"}));
    EXPECT_EQ(VellumoxLookup::queries("Deploy"), Words{"deploy"});
    EXPECT_TRUE(VellumoxLookup::queries("the and").empty());

    // Word order does not matter. A text with no usable words scores 0.0; a NaN from dividing zero
    // by zero would fail the second check.
    EXPECT_DOUBLE_EQ(VellumoxLookup::similarity("Update pricing page", "Pricing page update"), 1.0);
    EXPECT_DOUBLE_EQ(VellumoxLookup::similarity("the and with", "Pricing page"), 0.0);

    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Both limits are inclusive. Sharing 3 words of 4 and 8 gives 3/4 = 0.75 and 2*3/12 = 0.5,
    // which passes; a ninth word lowers the similarity to 6/13, about 0.46, and fails. "Budget"
    // against "Budget review" scores 2/3 but is still refused, so one shared word is not enough
    // unless the titles are equal.
    for (const Case& c : std::vector<Case>{
             {"Fix login", "Fix login page", true},
             {"Budget", "Budget", true},
             {"Budget", "Budget review", false},
             // 4 and 8 words sharing 3: ratio exactly 0.75, similarity exactly 0.5.
             {"alpha bravo charlie delta", "alpha bravo charlie echo foxtrot golf hotel india", true},
             {"alpha bravo charlie delta", "alpha bravo charlie echo foxtrot golf hotel india juliet", false},
             {"nothing shared", "entirely different", false}}) {
        EXPECT_EQ(VellumoxLookup::isSameWork(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(LookupRulesTest, BestMatchAndWebPaths) {
    // Builds a ticket without project or board, the state from which the link checks below start.
    const auto hit = [](std::string id, std::string title) {
        LookupHit h;
        h.kind = LookupHit::Kind::ticket;
        h.id = std::move(id);
        h.title = std::move(title);
        return h;
    };
    // Hits 2 and 3 hold the same words as the searched title in different orders, so they tie; hit
    // 4 adds words and scores lower.
    const std::vector<LookupHit> hits = {hit("1", "Budget review"), hit("2", "Login page fix"),
                                         hit("3", "Fix login page"), hit("4", "Fix the login page now please")};
    EXPECT_EQ(VellumoxLookup::bestMatch("Fix login page", hits)->id, "2");  // equal similarity: the first
    EXPECT_FALSE(VellumoxLookup::bestMatch("Quarterly taxes", hits));

    LookupHit board = hit("i1", "x");
    board.kind = LookupHit::Kind::boardItem;
    board.projectId = "p1";
    // A board item needs its board as well as its project before it has a link; the item itself
    // goes into the query.
    EXPECT_EQ(board.webPath(), std::nullopt);
    board.boardId = "b1";
    EXPECT_EQ(board.webPath(), "/projects/p1/project/boards/b1?itemId=i1");
    LookupHit ticket = hit("t1", "x");
    EXPECT_EQ(ticket.webPath(), std::nullopt);
    ticket.projectId = "p1";
    // A ticket needs only its project, while the to-do below gets no link even with one.
    EXPECT_EQ(ticket.webPath(), "/projects/p1/project/servicedesk/tickets/t1");
    LookupHit todo = hit("d1", "x");
    todo.kind = LookupHit::Kind::todo;
    todo.projectId = "p1";
    EXPECT_EQ(todo.webPath(), std::nullopt);
    // Kind names are matched by case, so a capitalised one gives no kind.
    EXPECT_EQ(LookupHit::kindFromRaw("Ticket"), std::nullopt);
}

// Ids come from the service's replies: whatever they hold, the link opened
// from the review stays on the service's host and on the page of that item,
// and each id comes back whole from its segment.
TEST(LookupRulesTest, WebPathsKeepHostileIdsInsideTheirSegments) {
    const std::string base = "https://app.vellumox.example";
    const std::vector<std::string> hostile = {"a/b",        "../../admin", "x?itemId=evil", "x#frag", "two words",
                                              "//evil.example/x", "%2e%2e",   "caf\u00e9",     "a\\..\\b", "@evil.example"};
    for (const std::string& id : hostile) {
        LookupHit ticket;
        ticket.kind = LookupHit::Kind::ticket;
        ticket.id = id;
        // The same id is used for project and ticket, so one link checks both places.
        ticket.projectId = id;
        const auto path = ticket.webPath();
        ASSERT_TRUE(path) << id;
        // Resolving follows the usual reference rules, under which dot segments collapse and a
        // leading double slash replaces the host. An id left unescaped would therefore show up in
        // the checks that follow.
        const auto resolved = vd::net::resolveReference(base, *path);
        ASSERT_TRUE(resolved) << id;
        const auto url = vd::net::Url::parse(*resolved);
        ASSERT_TRUE(url) << *resolved;
        EXPECT_EQ(url->host, "app.vellumox.example") << id;
        EXPECT_FALSE(url->query) << id;
        EXPECT_FALSE(url->fragment) << id;
        const std::string prefix = "/projects/";
        const std::string middle = "/project/servicedesk/tickets/";
        ASSERT_TRUE(url->path.starts_with(prefix)) << url->path;
        const std::string rest = url->path.substr(prefix.size());
        // An escaped id contains no slash, so the first match of the fixed middle part separates
        // the two ids.
        const auto cut = rest.find(middle);
        ASSERT_NE(cut, std::string::npos) << url->path;
        // Decoding once must give the id back exactly. An id that already looks escaped, such as
        // "%2e%2e", passes only if its percent signs were escaped too.
        EXPECT_EQ(vd::net::percentDecode(rest.substr(0, cut)), id) << url->path;
        EXPECT_EQ(vd::net::percentDecode(rest.substr(cut + middle.size())), id) << url->path;

        LookupHit board = ticket;
        board.kind = LookupHit::Kind::boardItem;
        board.boardId = "b1";
        const auto boardUrl = vd::net::Url::parse(base + board.webPath().value());
        ASSERT_TRUE(boardUrl) << id;
        ASSERT_TRUE(boardUrl->query) << id;
        // An unescaped "x#frag" would end the query at the hash and leave a fragment here.
        EXPECT_FALSE(boardUrl->fragment) << id;
        ASSERT_TRUE(boardUrl->query->starts_with("itemId=")) << *boardUrl->query;
        // 7 is the length of "itemId=".
        EXPECT_EQ(vd::net::percentDecode(boardUrl->query->substr(7)), id) << *boardUrl->query;
    }
    // An id that is a dot segment, even escaped, cannot be kept in place: no link.
    for (const std::string id : {"", ".", ".."}) {
        LookupHit ticket;
        ticket.kind = LookupHit::Kind::ticket;
        ticket.id = "t1";
        // The id is tried first as the project and then as the ticket, with the other one valid,
        // so each place has to refuse it by itself.
        ticket.projectId = id;
        EXPECT_EQ(ticket.webPath(), std::nullopt) << id;
        ticket.projectId = "p1";
        ticket.id = id;
        EXPECT_EQ(ticket.webPath(), std::nullopt) << id;
    }
}

}  // namespace
