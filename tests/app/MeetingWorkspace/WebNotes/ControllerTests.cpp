/*
 * Tests the controller between the app and the notes editor's web page, with a probe page that
 * logs each call and gives scripted answers. Calls out to the page are read from its log, and
 * messages from the page are fed in through receive(). Much depends on readiness: before the notes
 * have loaded, coverage is held back, while changes, quotes and collaboration calls are dropped.
 * Page answers may come later, so tests wait for a result or an error and then assert on it; the
 * wait's own result is discarded.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/WebNotesFakes.hpp"

namespace vd::app::webnotes {
namespace {

using test::loadReady;
using workspace::info::TopicState;
using test::ProbePage;
using json = nlohmann::json;

TEST(WebNotesController, LoadHandsTheSavedStateAndPushesWaitingCoverage) {
    WebNotesController controller;
    ProbePage page;
    controller.initialState = "STATE";
    // Set before any page exists, so nothing can be sent yet. The controller holds the value and
    // delivers it once after loading, as the single coverage call below shows.
    controller.setCoverage({{TopicState::now, 1500.0}, {TopicState::upcoming, std::nullopt}}, false);
    EXPECT_TRUE(page.log.empty());
    loadReady(controller, page);
    const auto loads = page.named("load(html, state)");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].args, (json{{"html", "<p>n</p>"}, {"state", "STATE"}}));
    EXPECT_TRUE(controller.isEmpty());  // spaces and line breaks only
    const auto coverage = page.named("coverage");
    ASSERT_EQ(coverage.size(), 1u);
    // The flag false becomes mode "live", and a topic without a time keeps its entry with a null
    // ms, so the tags still match the topics one for one.
    EXPECT_EQ(coverage[0].args["state"],
              (json{{"mode", "live"},
                    {"tags", {{{"state", "now"}, {"ms", 1500.0}}, {{"state", "upcoming"}, {"ms", nullptr}}}}}));
    // Repeating the coverage the page already has sends nothing. Only the next call, which differs
    // in the flag alone, adds a second entry, with mode "after".
    controller.setCoverage({{TopicState::now, 1500.0}, {TopicState::upcoming, std::nullopt}}, false);
    controller.setCoverage({{TopicState::now, 1500.0}, {TopicState::upcoming, std::nullopt}}, true);
    ASSERT_EQ(page.named("coverage").size(), 2u);
    EXPECT_EQ(page.named("coverage")[1].args["state"]["mode"], "after");
}

// A page that reports it failed before its notes loaded is given up at
// once; once loaded, a page error is only the page's own console line.
TEST(WebNotesController, APageErrorBeforeTheNotesLoadedFailsTheEditor) {
    {
        WebNotesController controller;
        // No page is attached or loaded here: the message alone is enough to fail the editor,
        // without waiting for a load to run out of time.
        controller.receive(json{{"type", "pageError"}, {"message", "SyntaxError"}});
        EXPECT_EQ(controller.error(), kLoadFailed);
        EXPECT_FALSE(controller.ready());
    }
    WebNotesController controller;
    ProbePage page;
    loadReady(controller, page);
    ASSERT_TRUE(controller.ready());
    controller.receive(json{{"type", "pageError"}, {"message", "late"}});
    EXPECT_EQ(controller.error(), std::nullopt);
    EXPECT_TRUE(controller.ready());
}

TEST(WebNotesController, AFailedLoadSetsTheErrorAndStaysUnready) {
    WebNotesController controller;
    ProbePage page;
    page.answer = [](const std::string&,
                     const json&) -> std::optional<std::pair<std::optional<json>, std::optional<std::string>>> {
        // The page does answer, and without an error, but the answer has no html. That counts as a
        // failed load just as an error would.
        return std::make_pair(json{{"text", "no html"}}, std::nullopt);
    };
    controller.setPage(&page);
    controller.load("<p>x</p>");
    (void)QTest::qWaitFor([&] { return controller.error().has_value(); }, 2000);
    EXPECT_EQ(controller.error(), kLoadFailed);
    EXPECT_FALSE(controller.ready());
}

// Each callback appends a line to one shared list, so the final comparison covers the order of
// calls and the messages that must cause none, as well as the arguments.
TEST(WebNotesController, MessagesReachTheirCallbacks) {
    WebNotesController controller;
    ProbePage page;
    std::vector<std::string> calls;
    controller.onChanged = [&](const std::string& html) { calls.push_back("changed " + html); };
    controller.onLocalChange = [&](const std::string& html) { calls.push_back("local " + html); };
    // Reads controller.text() inside the callback, which shows that the flushed text is stored
    // before onFlush runs.
    controller.onFlush = [&](const std::string& html) { calls.push_back("flush " + html + " " + controller.text()); };
    controller.onSeek = [&](double ms) { calls.push_back("seek " + std::to_string(static_cast<int>(ms))); };
    controller.onMarker = [&](MeetingMarker::Kind kind, const std::string& text) {
        calls.push_back(std::string(kind == MeetingMarker::Kind::decision ? "decision " : "task ") + text);
    };
    controller.onCollabSynced = [&](const std::string& outcome, const std::string& html, const NotesSyncMemo& memo) {
        calls.push_back("synced [" + outcome + "] " + html + " " + memo.room.value_or("-") + " " +
                        memo.baseHTML.value_or("-"));
    };
    // Must leave no trace in the list. A change accepted before the load could pass off the page's
    // unloaded content as the user's notes.
    controller.receive({{"type", "change"}, {"html", "early"}});  // before the page is loaded
    loadReady(controller, page);
    // Malformed messages sit between good ones to show that they are skipped without stopping
    // those that follow. A seek needs a numeric ms, so the string "2500" is ignored; a marker with
    // empty text is ignored, and one of unknown kind counts as a task. The array and the numeric
    // type are not messages at all.
    const std::vector<json> messages{
        {{"type", "change"}, {"html", "a"}},
        {{"type", "change"}, {"html", "b"}, {"remote", true}},
        {{"type", "flush"}, {"html", "c"}, {"text", "words"}},
        {{"type", "seek"}, {"ms", 2500}},
        {{"type", "seek"}, {"ms", "2500"}},
        {{"type", "marker"}, {"text", "ship it"}, {"kind", "decision"}},
        {{"type", "marker"}, {"text", "call Ana"}, {"kind", "quote"}},
        {{"type", "marker"}, {"text", ""}},
        {{"type", "collabSynced"}, {"html", "d"}},
        {{"type", "collabSynced"}, {"html", "e"}, {"outcome", "server"}, {"memo", {{"room", "agenda_A"}}}},
        json::array({1, 2}),
        {{"type", 3}},
    };
    for (const auto& m : messages) controller.receive(m);
    // Change "a" is local and reaches both callbacks, onChanged first; "b" is marked remote and
    // reaches onChanged only. A sync without outcome or memo arrives with an empty outcome and
    // absent fields.
    EXPECT_EQ(calls, (std::vector<std::string>{"changed a", "local a", "changed b", "flush c words", "seek 2500",
                                               "decision ship it", "task call Ana", "synced [] d - -",
                                               "synced [server] e agenda_A -"}));
    EXPECT_FALSE(controller.isEmpty());
    // The flushed html stands: the two collabSynced messages handed over "d" and "e", but did not
    // replace the controller's own notes.
    EXPECT_EQ(controller.html(), "c");
}

TEST(WebNotesController, SynchronizeTakesTheSnapshotOrFailsOnAHungPage) {
    WebNotesController controller;
    ProbePage page;
    loadReady(controller, page, "<p>now</p>");
    // The outer optional says whether the callback has run, the inner one carries its error. A
    // finished call without error is therefore an engaged optional that holds nullopt.
    std::optional<std::optional<std::string>> result;
    std::string flushed;
    controller.onFlush = [&](const std::string& html) { flushed = html; };
    controller.synchronize([&](std::optional<std::string> error) { result = error; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 2000);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(flushed, "<p>now</p>");

    page.answer = nullptr;  // the page stops answering
    // A short limit makes the controller give up well within the 2000 ms wait, so the callback
    // still runs when the page never replies.
    controller.setSynchronizeLimit(50);
    result.reset();
    controller.synchronize([&](std::optional<std::string> error) { result = error; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 2000);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());

    WebNotesController unready;
    result.reset();
    // No wait follows: an unready controller has to report its error before synchronize() returns.
    unready.synchronize([&](std::optional<std::string> error) { result = error; });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
}

TEST(WebNotesController, QuotesGoToTheReadyPageAndFailuresShow) {
    WebNotesController controller;
    ProbePage page;
    controller.insertQuote();  // no block, no transcript: nothing
    EXPECT_TRUE(page.log.empty());
    EXPECT_FALSE(controller.error());
    loadReady(controller, page);
    panel::TranscriptBlock latest;
    latest.text = "We ship Friday";
    // Without an argument, insertQuote() asks this callback for the block to quote; it was unset
    // in the first call, which therefore did nothing and raised no error.
    controller.latestQuote = [&] { return std::optional(latest); };
    controller.insertQuote();
    ASSERT_EQ(page.named("quote(text)").size(), 1u);
    EXPECT_EQ(page.named("quote(text)")[0].args["text"], "We ship Friday");
    page.answer = [](const std::string&,
                     const json&) -> std::optional<std::pair<std::optional<json>, std::optional<std::string>>> {
        // The answer carries an error and no value. The controller shows its own fixed message for
        // it, not the page's "TypeError".
        return std::make_pair(std::nullopt, std::optional<std::string>("TypeError"));
    };
    controller.insertQuote(latest);
    (void)QTest::qWaitFor([&] { return controller.error().has_value(); }, 2000);
    EXPECT_EQ(controller.error(), kQuoteFailed);
}

// Attaching a page is not enough: until its notes have loaded, collabAgreed() answers at once with
// no memo and callCollab() sends nothing. The callback must run even then, or a caller waiting for
// the memo would hang.
TEST(WebNotesController, CollabCallsNeedAReadyPage) {
    WebNotesController controller;
    ProbePage page;
    controller.setPage(&page);
    std::optional<std::optional<NotesSyncMemo>> agreed;
    controller.collabAgreed("<p>x</p>", [&](auto memo) { agreed = memo; });
    ASSERT_TRUE(agreed.has_value());
    EXPECT_EQ(*agreed, std::nullopt);
    controller.callCollab("closed()", json::object());
    EXPECT_TRUE(page.log.empty());
    loadReady(controller, page);
    agreed.reset();
    controller.collabAgreed("<p>x</p>", [&](auto memo) { agreed = memo; });
    (void)QTest::qWaitFor([&] { return agreed.has_value(); }, 2000);
    ASSERT_TRUE(agreed.has_value());
    EXPECT_EQ(*agreed, (NotesSyncMemo{"agenda_A", std::nullopt}));  // a non-text baseHTML reads absent
    controller.callCollab("receive(b64)", {{"b64", "AAE="}});
    // The call is built with optional chaining, so a page that has no collab object skips it
    // instead of throwing.
    EXPECT_EQ(page.log.back().body, "window.dadezNotes?.collab?.receive(b64)");
    // The end of the page takes readiness back and sets an error, even though the load had
    // succeeded.
    controller.pageEnded();
    EXPECT_FALSE(controller.ready());
    EXPECT_EQ(controller.error(), kEditorStopped);
}

}  // namespace
}  // namespace vd::app::webnotes
