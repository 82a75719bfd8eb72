#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWebSocket>
#include <QWebSocketServer>

#include <csignal>
#include <cstdlib>

#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"

namespace vd::app::webnotes {
namespace {

// The engine refuses to run as root with its sandbox on; this runs before
// the application starts it.
const bool editorSandboxOff = [] {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    return true;
}();

QVariant runInPage(WebNotesEditor& editor, const QString& script) {
    auto* view = qobject_cast<QWebEngineView*>(editor.webView());
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << script.toStdString();
    return result;
}

std::string stateOf(const std::string& html) {
    const auto json = nlohmann::json{{"v", 1}, {"html", html}, {"clock", 3}, {"writer", "saved"}}.dump();
    return QByteArray::fromStdString(json).toBase64().toStdString();
}

WebNotesEditor::Services pageServices() {
    WebNotesEditor::Services services;
    services.pageFolder = QStringLiteral(VD_NOTES_PAGE_DIR);
    services.openLink = [](const QUrl&) {};
    return services;
}

bool waitReady(WebNotesController& controller) {
    return QTest::qWaitFor([&] { return controller.ready() || controller.error(); }, 30000) && controller.ready();
}

TEST(WebNotesEditor, LoadsSavedStateTakesQuotesAndReportsWhatTheUserDoes) {
    WebNotesController controller;
    controller.initialState = stateOf("<h2>Budget</h2><p>from the saved state</p>");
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
    WebNotesEditor editor(controller, "<p>from the file</p>", std::nullopt, services);
    editor.resize(700, 500);
    editor.show();
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    EXPECT_EQ(controller.html(), "<h2>Budget</h2><p>from the saved state</p>");
    EXPECT_FALSE(controller.isEmpty());

    panel::TranscriptBlock block;
    block.text = "We ship on Friday";
    controller.insertQuote(block);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !changes.empty() &&
                   changes.back().find("<blockquote>We ship on Friday</blockquote>") != std::string::npos;
        },
        10000));

    // The user finishes a line that records a decision.
    runInPage(editor, QStringLiteral(R"(
        const e = document.getElementById("editor");
        const p = document.createElement("p");
        p.textContent = "Decision: ship the beta";
        e.appendChild(p);
        const r = document.createRange(); r.setStart(p.firstChild, 5); r.collapse(true);
        const s = getSelection(); s.removeAllRanges(); s.addRange(r);
        e.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true}));
        true)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !markers.empty(); }, 10000));
    EXPECT_EQ(markers[0], std::make_pair(MeetingMarker::Kind::decision, std::string("ship the beta")));

    // The coverage tag of the current topic plays from where it began.
    controller.setCoverage({{TopicState::now, 1500.0}}, false);
    EXPECT_EQ(runInPage(editor, QStringLiteral("document.querySelector('.tag.now') !== null")).toBool(), true);
    runInPage(editor, QStringLiteral("document.querySelector('.tag.now').click(); true"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seeks.empty(); }, 10000));
    EXPECT_EQ(seeks[0], 1500.0);

    // A followed link opens outside; the page stays.
    const QUrl before = qobject_cast<QWebEngineView*>(editor.webView())->page()->url();
    runInPage(editor, QStringLiteral(R"(
        const a = document.createElement("a"); a.href = "https://example.com/x"; a.textContent = "x";
        document.getElementById("editor").appendChild(a);
        a.dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true, ctrlKey: true}));
        true)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !links.empty(); }, 10000));
    EXPECT_EQ(links[0], QUrl(QStringLiteral("https://example.com/x")));
    QTest::qWait(200);
    EXPECT_EQ(qobject_cast<QWebEngineView*>(editor.webView())->page()->url(), before);

    // Another local page, even in a folder whose name begins like the
    // page's own, is not navigated to (nor could it use the channel).
    const QString sibling = pageCopy.path() + QStringLiteral("/NotesEditor-other");
    QDir().mkpath(sibling);
    QFile::copy(QStringLiteral(VD_NOTES_PAGE_DIR "/index.html"), sibling + QStringLiteral("/index.html"));
    auto* page = qobject_cast<QWebEngineView*>(editor.webView())->page();
    page->setUrl(QUrl::fromLocalFile(sibling + QStringLiteral("/index.html")));
    QTest::qWait(300);
    EXPECT_EQ(page->url(), before);

    std::optional<std::optional<std::string>> synced;
    controller.synchronize([&](std::optional<std::string> error) { synced = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return synced.has_value(); }, 10000));
    EXPECT_EQ(*synced, std::nullopt);
    EXPECT_NE(controller.html().find("ship the beta"), std::string::npos);

    // The page's process ends.
    const auto pid = editor.renderProcessId();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.ready(); }, 10000));
    EXPECT_EQ(controller.error(), kEditorStopped);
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

// The service's room on loopback: every frame goes to every other member.
struct RelayRoom {
    QWebSocketServer server{QStringLiteral("relay"), QWebSocketServer::NonSecureMode};
    std::vector<QWebSocket*> members;
    RelayRoom() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (auto* socket = server.nextPendingConnection()) {
                members.push_back(socket);
                QObject::connect(socket, &QWebSocket::binaryMessageReceived, [this, socket](const QByteArray& frame) {
                    for (auto* other : members)
                        if (other != socket) other->sendBinaryMessage(frame);
                });
            }
        });
    }
    ~RelayRoom() {
        for (auto* member : members) QObject::disconnect(member, nullptr, nullptr, nullptr);
    }
};

NotesLiveSync::Services relayServices(const RelayRoom& room) {
    NotesLiveSync::Services services;
    const auto base = "ws://127.0.0.1:" + std::to_string(room.server.serverPort());
    services.agendaContent = [](const std::string&, const std::string&) {
        return std::optional<std::string>("<h2>Agenda</h2><p>shared</p>");
    };
    services.webSocketToken = [] { return std::string("T"); };
    services.collabSocketURL = [base](const std::string& r, const std::string& t) {
        return std::optional<std::string>(base + "/" + r + "?token=" + t);
    };
    services.saveAgendaContent = [](const std::string&, const std::string&, const std::string&) {};
    services.log = [](const std::string&) {};
    services.timeScale = 0.02;
    return services;
}

TEST(WebNotesEditor, TwoPagesInOneRoomConverge) {
    RelayRoom room;
    WebNotesController first, second;
    WebNotesEditor firstEditor(first, "<p>mine</p>", std::nullopt, pageServices());
    WebNotesEditor secondEditor(second, "", std::nullopt, pageServices());
    ASSERT_TRUE(waitReady(first));
    ASSERT_TRUE(waitReady(second));
    NotesLiveSync firstSync(relayServices(room)), secondSync(relayServices(room));
    firstSync.run(NotesLiveSync::Target{"m1", "P", "A"}, &first, {"u1", "Ana"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstSync.status() == NotesLiveSync::Status::live; }, 10000));
    secondSync.run(NotesLiveSync::Target{"m2", "P", "A"}, &second, {"u2", "Bo"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondSync.status() == NotesLiveSync::Status::live; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.html() == second.html(); }, 10000))
        << first.html() << " / " << second.html();
    EXPECT_NE(first.html().find("mine"), std::string::npos);

    runInPage(secondEditor, QStringLiteral(R"(
        const e = document.getElementById("editor");
        e.insertAdjacentHTML("beforeend", "<p>typed by Bo</p>");
        e.dispatchEvent(new InputEvent("input", {bubbles: true}));
        true)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.html().find("typed by Bo") != std::string::npos; }, 10000));
    EXPECT_EQ(first.html(), second.html());
}

}  // namespace
}  // namespace vd::app::webnotes
