#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QPointer>
#include <QUrl>

#include <csignal>
#include <fstream>

#include "app/MeetingWorkspace/Info/AgendaCoverage.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/view/EditorTestSupport.hpp"

namespace vd::app::webnotes {
namespace {

using test::pageServices;
using workspace::info::AgendaCoverageTracker;
using workspace::info::TopicCoverage;
using workspace::info::TopicState;
using test::placeCaret;
using test::pressEnter;
using test::runInPage;
using test::typeText;
using test::waitReady;

#define SKIP_WITHOUT_PAGE() \
    if (test::pageMissing()) GTEST_SKIP() << "the notes page was left out of this build (npm could not fetch it)"

// The previous editor's saved state: JSON of the whole HTML, in Base64.
std::string legacyState(const std::string& html) {
    const auto json = nlohmann::json{{"v", 1}, {"html", html}, {"clock", 3}, {"writer", "saved"}}.dump();
    return QByteArray::fromStdString(json).toBase64().toStdString();
}

bool engineLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libQt6WebEngineCore") != std::string::npos) return true;
    return false;
}

// First in this program: nothing has opened the engine yet.
TEST(WebNotesEditor, TheWebEngineLoadsOnlyWhenAnEditorIsWanted) {
    SKIP_WITHOUT_PAGE();
    EXPECT_FALSE(engineLoaded());
    EXPECT_FALSE(WebNotesEditor::warm());
    WebNotesEditor::warmUp(QStringLiteral(VD_NOTES_PAGE_DIR));
    EXPECT_TRUE(engineLoaded());
    EXPECT_TRUE(WebNotesEditor::warm());
    // The first editor takes the warm page, which is already loaded.
    WebNotesController controller;
    WebNotesEditor editor(controller, "<p>warm</p>", std::nullopt, pageServices());
    EXPECT_FALSE(WebNotesEditor::warm());
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    EXPECT_EQ(controller.html(), "<p>warm</p>");
}

TEST(WebNotesEditor, AStateOfThePreviousEditorOpensWholeAndIsRewrittenInTheNewForm) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    controller.initialState = legacyState("<h2>Budget</h2><p>from the saved state</p>");
    std::vector<std::string> states;
    controller.onState = [&](const std::string& b64) { states.push_back(b64); };
    WebNotesEditor editor(controller, "", std::nullopt, pageServices());
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    EXPECT_EQ(controller.html(), "<h2>Budget</h2><p>from the saved state</p>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, 5000));
    // The new form is the shared document's update, not JSON: it opens the
    // same notes in a fresh editor.
    EXPECT_NE(QByteArray::fromBase64(QByteArray::fromStdString(states.back())).front(), '{');
    WebNotesController again;
    again.initialState = states.back();
    WebNotesEditor reopened(again, "", std::nullopt, pageServices());
    ASSERT_TRUE(waitReady(again));
    EXPECT_EQ(again.html(), "<h2>Budget</h2><p>from the saved state</p>");
}

TEST(WebNotesEditor, AStateThatDoesNotReadIsRefusedAndTheNotesFileLoads) {
    SKIP_WITHOUT_PAGE();
    struct Case {
        const char* name;
        std::string state;
    };
    // A truncated update: the first bytes of a real one.
    std::string truncated;
    {
        WebNotesController controller;
        std::vector<std::string> states;
        controller.onState = [&](const std::string& b64) { states.push_back(b64); };
        WebNotesEditor editor(controller, "", std::nullopt, pageServices());
        ASSERT_TRUE(waitReady(controller));
        runInPage(editor, QStringLiteral("window.dadezNotes.load('<p>one two three</p>', null); true"));
        placeCaret(editor, QStringLiteral("three"));
        typeText(editor, QStringLiteral(" four"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, 5000));
        const auto bytes = QByteArray::fromBase64(QByteArray::fromStdString(states.back()));
        truncated = bytes.left(bytes.size() / 2).toBase64().toStdString();
    }
    for (const Case& c : {Case{"not Base64", "%%% not base64 %%%"}, Case{"truncated", truncated},
                          Case{"random", QByteArray("\x05\xff\xfe\x01garbage", 11).toBase64().toStdString()}}) {
        WebNotesController controller;
        controller.initialState = c.state;
        std::vector<std::string> rejected, states;
        controller.onStateRejected = [&](const std::string& why) { rejected.push_back(why); };
        controller.onState = [&](const std::string& b64) {
            // The bad file is set aside before anything replaces it.
            EXPECT_EQ(rejected.size(), 1u) << c.name;
            states.push_back(b64);
        };
        WebNotesEditor editor(controller, "<p>from the file</p>", std::nullopt, pageServices());
        ASSERT_TRUE(waitReady(controller)) << c.name;
        EXPECT_EQ(controller.html(), "<p>from the file</p>") << c.name;
        ASSERT_EQ(rejected.size(), 1u) << c.name;
        EXPECT_EQ(rejected[0].rfind("The saved editor state was not used: ", 0), 0u) << rejected[0];
        EXPECT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, 5000)) << c.name;
    }
}

TEST(WebNotesEditor, ScriptsEventAttributesAndUnsafeLinksNeverGetIn) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    WebNotesEditor editor(controller,
                          "<p>safe <a href=\"javascript:window.__ran=1\">bad link</a> "
                          "<a href=\"https://example.com/\">good link</a></p>"
                          "<script>window.__ran = 2</script>"
                          "<p onclick=\"window.__ran=3\">click</p><img src=x onerror=\"window.__ran=4\">"
                          "<p><a href=\" JaVa\tScRiPt:alert(1)\">hidden scheme</a></p>",
                          std::nullopt, pageServices());
    ASSERT_TRUE(waitReady(controller));
    QTest::qWait(300);
    EXPECT_EQ(runInPage(editor, QStringLiteral("String(window.__ran)")).toString(), QStringLiteral("undefined"));
    const auto& html = controller.html();
    for (const char* banned : {"javascript", "JaVa", "script", "onclick", "onerror", "<img"})
        EXPECT_EQ(html.find(banned), std::string::npos) << banned << " in " << html;
    EXPECT_NE(html.find("href=\"https://example.com/\""), std::string::npos) << html;
    EXPECT_NE(html.find("bad link"), std::string::npos) << html;
}

TEST(WebNotesEditor, TakesQuotesReportsMarkersSeeksAndLinks) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    std::vector<std::pair<MeetingMarker::Kind, std::string>> markers;
    std::vector<double> seeks;
    std::vector<QUrl> links;
    std::vector<std::string> changes;
    controller.onChanged = [&](const std::string& html) { changes.push_back(html); };
    // The page from a folder of its own, with a sibling folder beside it.
    QTemporaryDir pageCopy;
    QDir().mkpath(pageCopy.path() + QStringLiteral("/NotesEditor"));
    for (const char* file : {"index.html", "editor.js", "editor.css"})
        QFile::copy(QStringLiteral(VD_NOTES_PAGE_DIR "/") + QLatin1String(file),
                    pageCopy.path() + QStringLiteral("/NotesEditor/") + QLatin1String(file));
    auto services = pageServices();
    services.pageFolder = pageCopy.path() + QStringLiteral("/NotesEditor");
    services.onMarker = [&](MeetingMarker::Kind kind, const std::string& text) { markers.emplace_back(kind, text); };
    services.onSeek = [&](double ms) { seeks.push_back(ms); };
    services.openLink = [&](const QUrl& url) { links.push_back(url); };
    WebNotesEditor editor(controller, "<h2>Budget</h2><p>first line</p>", std::nullopt, services);
    editor.resize(700, 500);
    editor.show();
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    EXPECT_FALSE(controller.isEmpty());

    panel::TranscriptBlock block;
    block.text = "We ship on Friday";
    placeCaret(editor, QStringLiteral("first line"));
    controller.insertQuote(block);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !changes.empty() && changes.back().find(
                                           "<p>first line</p><blockquote><p>We ship on Friday</p>"
                                           "</blockquote><p></p>") != std::string::npos;
        },
        10000))
        << (changes.empty() ? "" : changes.back());

    // The user finishes a line that records a decision.
    placeCaret(editor, QString());
    typeText(editor, QStringLiteral("Decision: ship the beta"));
    pressEnter(editor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !markers.empty(); }, 10000));
    EXPECT_EQ(markers[0], std::make_pair(MeetingMarker::Kind::decision, std::string("ship the beta")));

    // The coverage tag of the current topic plays from where it began.
    controller.setCoverage({{TopicState::now, 1500.0}}, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return runInPage(editor, QStringLiteral("document.querySelector('h2 .tag.now') !== null")).toBool(); },
        5000));
    runInPage(editor, QStringLiteral("document.querySelector('.tag.now').click(); true"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seeks.empty(); }, 10000));
    EXPECT_EQ(seeks[0], 1500.0);
    // The tag is the page's, not the notes'.
    std::optional<std::optional<std::string>> synced;
    controller.synchronize([&](std::optional<std::string> error) { synced = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return synced.has_value(); }, 10000));
    EXPECT_EQ(*synced, std::nullopt);
    EXPECT_EQ(controller.html().find("tag"), std::string::npos) << controller.html();
    EXPECT_NE(controller.html().find("<p>Decision: ship the beta</p>"), std::string::npos) << controller.html();

    // A link followed with Ctrl opens outside; the page stays.
    const QUrl before = editor.pageUrl();
    runInPage(editor,
              QStringLiteral("window.dadezNotes.load('<p><a href=\"https://example.com/x\">x</a></p>', null); true"));
    runInPage(editor, QStringLiteral(R"(
        document.querySelector(".ProseMirror a").dispatchEvent(
          new MouseEvent("click", {bubbles: true, cancelable: true, ctrlKey: true}));
        true)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !links.empty(); }, 10000));
    EXPECT_EQ(links[0], QUrl(QStringLiteral("https://example.com/x")));
    QTest::qWait(200);
    EXPECT_EQ(editor.pageUrl(), before);

    // Another local page, even in a folder whose name begins like the
    // page's own, is not navigated to (nor could it use the channel).
    const QString sibling = pageCopy.path() + QStringLiteral("/NotesEditor-other");
    QDir().mkpath(sibling);
    QFile::copy(QStringLiteral(VD_NOTES_PAGE_DIR "/index.html"), sibling + QStringLiteral("/index.html"));
    editor.navigate(QUrl::fromLocalFile(sibling + QStringLiteral("/index.html")));
    QTest::qWait(300);
    EXPECT_EQ(editor.pageUrl(), before);

    // The page's process ends.
    const auto pid = editor.renderProcessId();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.ready(); }, 10000));
    EXPECT_EQ(controller.error(), kEditorStopped);
}

// A Markdown heading typed key by key at the start of a line becomes that
// heading, written as one in the notes, and so an agenda topic; what is
// not a heading's marks stays as typed.
TEST(WebNotesEditor, AHeadingTypedAsMarkdownIsAHeadingAndAnAgendaTopic) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    WebNotesEditor editor(controller, "<p>intro</p>", std::nullopt, pageServices());
    editor.resize(700, 500);
    editor.show();
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    placeCaret(editor, QStringLiteral("intro"));
    for (const char* line : {"# Budget", "### Risks", "#Tight", "###### Six", "Plain # text"}) {
        pressEnter(editor);
        for (const QChar ch : QString::fromUtf8(line)) typeText(editor, QString(ch));
    }
    std::optional<std::optional<std::string>> synced;
    controller.synchronize([&](std::optional<std::string> error) { synced = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return synced.has_value(); }, 10000));
    ASSERT_EQ(*synced, std::nullopt);
    EXPECT_EQ(controller.html(),
              "<p>intro</p><h1>Budget</h1><h3>Risks</h3><p>#Tight</p><p>###### Six</p><p>Plain # text</p>");
    std::vector<std::string> titles;
    for (const auto& topic : AgendaCoverageTracker::topics(controller.html())) titles.push_back(topic.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Budget", "Risks"}));
}

// Each topic heading's tag says where the meeting stands: while it runs the
// topic under way is Now, the reached ones Covered and the rest Next; once
// it is over a topic it never reached has no tag, as nothing is next.
TEST(WebNotesEditor, TopicTagsSayWhatTheMeetingReached) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    WebNotesEditor editor(controller, "<h1>Budget</h1><h2>Hiring</h2><h2>Risks</h2>", std::nullopt, pageServices());
    editor.resize(700, 500);
    editor.show();
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    const std::vector<TopicCoverage> coverage = {
        {TopicState::covered, 1000.0}, {TopicState::now, 5000.0}, {TopicState::upcoming, std::nullopt}};
    const QString tags = QStringLiteral(
        "JSON.stringify(Array.from(document.querySelectorAll('.ProseMirror h1, .ProseMirror h2'))"
        ".map(h => (h.querySelector('.tag') || {}).textContent || ''))");
    struct Case {
        bool after;
        QString expected;
    };
    for (const Case& c : {Case{false, QStringLiteral(R"(["Covered","Now","Next"])")},
                          Case{true, QStringLiteral(R"(["Covered","Covered",""])")}}) {
        controller.setCoverage(coverage, c.after);
        QString shown;
        const bool arrived = QTest::qWaitFor(
            [&] {
                shown = runInPage(editor, tags).toString();
                return shown == c.expected;
            },
            5000);
        EXPECT_TRUE(arrived) << "after " << c.after << ": " << shown.toStdString();
    }
}

// Loading notes again and again throws nothing in the page: the editor
// that goes is gone before its document and presence end, so nothing they
// announce reaches it after it is destroyed.
TEST(WebNotesEditor, LoadingNotesAgainLeavesNoPageError) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    std::vector<std::string> logged;
    auto services = pageServices();
    services.log = [&](const std::string& line) { logged.push_back(line); };
    WebNotesEditor editor(controller, "<p>first notes</p>", std::nullopt, services);
    editor.resize(600, 400);
    editor.show();
    ASSERT_TRUE(waitReady(controller));
    for (const char* notes : {"<p>second</p>", "<p>third</p>"})
        runInPage(editor, QStringLiteral("window.dadezNotes.load(%1, null); true")
                              .arg(QString::fromStdString(nlohmann::json(notes).dump())));
    // The presence plugin's redraws go on the page's next turns; a script
    // that waits for two more turns is answered after them, and so is the
    // console line any of them would have written.
    runInPage(editor, QStringLiteral("new Promise((done) => setTimeout(() => setTimeout(done, 0), 0)), true"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return runInPage(editor, QStringLiteral("true")).toBool(); }, 5000));
    for (const auto& line : logged) EXPECT_EQ(line.find("Uncaught"), std::string::npos) << line;
    EXPECT_EQ(runInPage(editor, QStringLiteral("window.dadezNotes.snapshot().text")).toString(),
              QStringLiteral("third"));
}

// Until the notes are handed over the page says they are on their way,
// never an empty editor inviting to type.
TEST(WebNotesEditor, BeforeTheNotesArriveThePageSaysTheyAreLoading) {
    SKIP_WITHOUT_PAGE();
    // A page warmed up earlier would hand its readiness over at once.
    if (WebNotesEditor::warm()) {
        WebNotesController taker;
        WebNotesEditor taken(taker, "", std::nullopt, pageServices());
        ASSERT_TRUE(waitReady(taker));
    }
    WebNotesController controller;
    WebNotesEditor editor(controller, "<p>the notes</p>", std::nullopt, pageServices());
    editor.resize(600, 400);
    editor.show();
    // The notes never go: the controller has no page to send them to.
    controller.setPage(nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return runInPage(editor, QStringLiteral("!!window.dadezNotes && !!document.getElementById('editor')"))
                .toBool();
        },
        20000));
    EXPECT_EQ(runInPage(editor, QStringLiteral("document.getElementById('editor').innerText.trim()")).toString(),
              QStringLiteral("Loading notes…"));
    EXPECT_FALSE(runInPage(editor, QStringLiteral("!!document.querySelector('.ProseMirror, .placeholder')")).toBool());
    EXPECT_FALSE(controller.ready());
}

// A page that never gets ready is given up after its limit: the controller
// fails (so nothing waits on it) and the log says why.
TEST(WebNotesEditor, APageThatNeverGetsReadyIsGivenUp) {
    QTemporaryDir folder;
    QFile page(folder.path() + QStringLiteral("/index.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body><p>not the notes page</p></body></html>");
    page.close();
    WebNotesController controller;
    std::vector<std::string> logged;
    auto services = pageServices();
    services.pageFolder = folder.path();
    services.readyLimitMs = 1500;
    services.log = [&](const std::string& line) { logged.push_back(line); };
    WebNotesEditor editor(controller, "<p>x</p>", std::nullopt, services);
    editor.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.error().has_value(); }, 20000));
    EXPECT_EQ(controller.error(), kLoadFailed);
    EXPECT_FALSE(controller.ready());
    bool said = false;
    for (const auto& line : logged) said |= line.find("was not ready after 1 s") != std::string::npos;
    EXPECT_TRUE(said);
}

// Notes taken in this editor and changed since in the native one (which
// writes only the notes file) open as the file has them; where the two
// agree the saved state opens, its history with it.
TEST(WebNotesEditor, ANotesFileThatDisagreesWithTheSavedStateWins) {
    SKIP_WITHOUT_PAGE();
    std::string state;
    {
        WebNotesController controller;
        std::vector<std::string> states;
        controller.onState = [&](const std::string& b64) { states.push_back(b64); };
        WebNotesEditor editor(controller, "<p>one</p><p>two</p>", std::nullopt, pageServices());
        ASSERT_TRUE(waitReady(controller));
        placeCaret(editor, QStringLiteral("two"));
        typeText(editor, QStringLiteral(" three"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, 10000));
        state = states.back();
    }
    struct Case {
        const char* name;
        std::string file;
        std::string shown;
    };
    for (const Case& c :
         {Case{"agreeing", "<p>one</p><p>two three</p>", "one\ntwo three"},
          Case{"changed since", "<p>one</p><p>inserted</p><p>two three</p>", "one\ninserted\ntwo three"},
          Case{"no file", "", "one\ntwo three"}}) {
        WebNotesController controller;
        controller.initialState = state;
        std::vector<std::string> states;
        controller.onState = [&](const std::string& b64) { states.push_back(b64); };
        WebNotesEditor editor(controller, c.file, std::nullopt, pageServices());
        ASSERT_TRUE(waitReady(controller)) << c.name;
        EXPECT_EQ(runInPage(editor, QStringLiteral("window.dadezNotes.snapshot().text")).toString().toStdString(),
                  c.shown)
            << c.name;
        // What opened is what the state says from now on.
        if (std::string(c.name) == "changed since") {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, 10000)) << c.name;
            WebNotesController reopened;
            reopened.initialState = states.back();
            WebNotesEditor again(reopened, "", std::nullopt, pageServices());
            ASSERT_TRUE(waitReady(reopened));
            EXPECT_EQ(runInPage(again, QStringLiteral("window.dadezNotes.snapshot().text")).toString().toStdString(),
                      c.shown);
        }
    }
}

// An editor closed right after a keystroke lets its page finish: the last
// word and its state reach the callbacks before the caller is told.
TEST(WebNotesEditor, ClosedAtOnceAfterTypingTheLastWordArrivesFirst) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    std::vector<std::string> flushed, changed, states, order;
    controller.onChanged = [&](const std::string& html) {
        changed.push_back(html);
        order.push_back("change");
    };
    controller.onFlush = [&](const std::string& html) {
        flushed.push_back(html);
        order.push_back("flush");
    };
    controller.onState = [&](const std::string& b64) {
        states.push_back(QByteArray::fromBase64(QByteArray::fromStdString(b64)).toStdString());
        order.push_back("state");
    };
    auto* editor = new WebNotesEditor(controller, "<p>notes</p>", std::nullopt, pageServices());
    editor->show();
    ASSERT_TRUE(waitReady(controller));
    placeCaret(*editor, QStringLiteral("notes"));
    typeText(*editor, QStringLiteral(" lastword"));
    QPointer<WebNotesEditor> gone(editor);
    bool told = false;
    WebNotesEditor::finishThenClose(editor, [&] {
        order.push_back("then");
        told = true;
    });
    EXPECT_FALSE(editor->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return told; }, 10000));
    ASSERT_FALSE(flushed.empty());
    EXPECT_NE(flushed.back().find("lastword"), std::string::npos) << flushed.back();
    ASSERT_FALSE(changed.empty());
    EXPECT_NE(changed.back().find("lastword"), std::string::npos);
    ASSERT_FALSE(states.empty());
    EXPECT_NE(states.back().find("lastword"), std::string::npos);
    EXPECT_EQ(order.back(), "then");
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
}

// The page tells whether the notes hold anything with the edit that
// changes it, ahead of the pause their "change" waits for: the program's
// "No notes were taken" goes with the first key and comes back when the
// notes are emptied. Each flip is read with the notes the program had
// then: told ahead, they are still the ones before the edit.
TEST(WebNotesEditor, TheNotesStopBeingEmptyWithTheEditThatFillsThem) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    struct Flip {
        bool empty;
        std::string html;
    };
    std::vector<Flip> flips;
    bool empty = true;
    QObject::connect(&controller, &ViewModel::changed, [&] {
        if (controller.isEmpty() == empty) return;
        empty = controller.isEmpty();
        flips.push_back({empty, controller.html()});
    });
    int changes = 0;
    controller.onChanged = [&](const std::string&) { ++changes; };
    auto* editor = new WebNotesEditor(controller, "", std::nullopt, pageServices());
    editor->show();
    ASSERT_TRUE(waitReady(controller));
    ASSERT_TRUE(controller.isEmpty());

    placeCaret(*editor, QString());
    typeText(*editor, QStringLiteral("xylophone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 10000));
    ASSERT_EQ(flips.size(), 1u);
    EXPECT_FALSE(flips[0].empty);
    EXPECT_EQ(flips[0].html.find("xylophone"), std::string::npos) << "told only with the notes: " << flips[0].html;

    runInPage(*editor, QStringLiteral("document.execCommand('selectAll'); document.execCommand('delete'); true"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 10000));
    ASSERT_EQ(flips.size(), 2u);
    EXPECT_TRUE(flips[1].empty);
    EXPECT_NE(flips[1].html.find("xylophone"), std::string::npos) << "told only with the notes: " << flips[1].html;
    EXPECT_TRUE(controller.isEmpty());
    delete editor;
}

// A program quitting right after a keystroke runs no event loop again: the
// word typed since the page's last report is in onFlush, and the writes it
// queued are done, when the hand-over returns.
TEST(WebNotesEditor, QuittingRightAfterTypingHandsTheLastWordOverBeforeReturning) {
    SKIP_WITHOUT_PAGE();
    WebNotesController controller;
    std::vector<std::string> flushed, order;
    controller.onFlush = [&](const std::string& html) {
        flushed.push_back(html);
        order.push_back("flush");
    };
    WebNotesEditor editor(controller, "<p>notes</p>", std::nullopt, pageServices());
    editor.show();
    ASSERT_TRUE(waitReady(controller));
    placeCaret(editor, QStringLiteral("notes"));
    typeText(editor, QStringLiteral(" quitword"));
    // The queued write answers on a later turn of the loop, as the page's
    // file queue does.
    WebNotesEditor::handOverBeforeQuit(controller, [&](std::function<void()> done) {
        QTimer::singleShot(50, [&order, done] {
            order.push_back("written");
            done();
        });
    });
    ASSERT_FALSE(flushed.empty());
    EXPECT_NE(flushed.back().find("quitword"), std::string::npos) << flushed.back();
    EXPECT_EQ(order, (std::vector<std::string>{"flush", "written"}));
}

TEST(WebNotesEditor, AMissingPageOrAGivenReasonShowsAndLoadsNothing) {
    QTemporaryDir empty;
    {
        WebNotesController controller;
        auto services = pageServices();
        services.pageFolder = empty.path();
        WebNotesEditor editor(controller, "<p>x</p>", std::nullopt, services);
        EXPECT_EQ(controller.error(), kEditorMissing);
    }
    WebNotesController controller;
    WebNotesEditor editor(controller, "<p>x</p>", std::string("The notes could not be read."), pageServices());
    EXPECT_EQ(controller.error(), "The notes could not be read.");
    EXPECT_FALSE(controller.ready());
}

}  // namespace
}  // namespace vd::app::webnotes
