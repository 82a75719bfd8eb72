// The web notes editor's figures, printed beside their targets: ready with
// 2,000 lines (engine starting, and after the warm-up), a typed edit to its
// frame on the socket, the saved state of 2,000 lines, 500 concurrent edits
// from the page and a headless member converging, and the program's
// --self-test peak memory (it starts without the web engine), on a private
// display. Run by hand.
#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/view/CollabProcesses.hpp"
#include "tests/support/XvfbMain.hpp"

namespace {

using namespace vd::app::webnotes;

std::string twoThousandLines() {
    std::string html;
    for (int i = 0; i < 2000; ++i)
        html += (i % 50 == 0 ? "<h2>Topic " : "<p>Line ") + std::to_string(i) +
                (i % 50 == 0 ? "</h2>" : " of the meeting notes with some words in it.</p>");
    return html;
}

// Turns the callback of evaluate into a plain return value by running the event loop until the
// answer arrives. With no answer in 30 seconds the result is an invalid QVariant, which reads as 0
// or as an empty list.
QVariant run(WebNotesEditor& editor, const QString& script) {
    QVariant out;
    bool done = false;
    editor.evaluate(script, [&](const QVariant& v) {
        out = v;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, 30000);
    return out;
}

// Runs an async script and waits for what it resolves to (the engine does
// not wait for promises itself).
QVariant await(WebNotesEditor& editor, const QString& script) {
    // The old result is cleared first, or the poll below could pick up the answer of an earlier
    // call. A promise that resolves to undefined is stored as the text "null", which tells a
    // finished script from one still pending. A rejected promise stores nothing, so the poll runs
    // to its time limit.
    run(editor, QStringLiteral("window.__benchResult = undefined; Promise.resolve(%1).then((v) => { "
                               "window.__benchResult = JSON.stringify(v === undefined ? null : v); }); true")
                    .arg(script));
    QVariant out;
    (void)QTest::qWaitFor(
        [&] {
            // Each poll is a full round trip to the page. While the promise is pending the global
            // is undefined, which does not pass the test for a valid, non-null value.
            out = run(editor, QStringLiteral("window.__benchResult"));
            return out.isValid() && !out.isNull();
        },
        60000);
    // Parsing with exceptions off makes the empty text left by a timeout a discarded value. It is
    // neither a number nor an array, so the caller gets an empty QVariant instead of a throw.
    const auto parsed = nlohmann::json::parse(out.toString().toStdString(), nullptr, false);
    if (parsed.is_number()) return parsed.get<double>();
    // The one array shape passed on is a pair of numbers, as the in-page timing script returns for
    // its median and worst.
    if (parsed.is_array() && parsed.size() == 2) return QVariantList{parsed[0].get<double>(), parsed[1].get<double>()};
    return {};
}

// What the page shows while a large note loads, sampled as fast as the page
// answers until the notes are shown: how long an empty editor inviting to
// type was on screen, and how long the loading line.
void loadingFigures(const std::string& html, WebNotesEditor::Services services) {
    // The controller is declared before the editor that is built on it, so it is destroyed after
    // it.
    WebNotesController controller;
    QElapsedTimer timer;
    timer.start();
    WebNotesEditor editor(controller, html, std::nullopt, services);
    editor.resize(900, 700);
    editor.show();
    double emptyMs = 0, loadingMs = 0, last = 0;
    QString shown;
    while (timer.elapsed() < 60000) {
        bool answered = false;
        QString state;
        // The order of the tests decides the answer: an editor showing its placeholder also
        // matches the plain ".ProseMirror" test, so "empty" has to be asked first or it would be
        // reported as "notes".
        editor.evaluate(QStringLiteral("document.querySelector('.ProseMirror p.placeholder') ? 'empty' : "
                                       "document.querySelector('#editor .loading') ? 'loading' : "
                                       "document.querySelector('.ProseMirror') ? 'notes' : 'none'"),
                        [&](const QVariant& v) {
                            state = v.toString();
                            answered = true;
                        });
        (void)QTest::qWaitFor([&] { return answered; }, 10000);
        const double now = timer.nsecsElapsed() / 1e6;
        // The time between two samples is credited to the state seen at the earlier one. If
        // "loading" is seen at 100 ms and "notes" at 130 ms, the loading line gets 30 ms. The
        // stretch before the first sample counts for neither, as nothing has been seen yet.
        if (shown == QStringLiteral("empty")) emptyMs += now - last;
        if (shown == QStringLiteral("loading")) loadingMs += now - last;
        last = now;
        shown = state;
        // Both conditions are needed: the page shows the notes and the controller reports ready.
        // By now "last" holds this sample's time, which is printed as the moment the notes
        // appeared.
        if (state == QStringLiteral("notes") && controller.ready()) break;
    }
    std::printf(
        "while 2,000 lines load into a new page: an empty editor showed %.0f ms (target 0 ms), the loading line "
        "%.0f ms, the notes after %.0f ms\n",
        emptyMs, loadingMs, last);
}

// The clock starts before the editor is constructed, so building the page counts too. An error or
// a timeout gives -1, which shows in the printed figure.
double readyMs(const std::string& html, WebNotesEditor::Services services) {
    WebNotesController controller;
    QElapsedTimer timer;
    timer.start();
    WebNotesEditor editor(controller, html, std::nullopt, services);
    editor.resize(900, 700);
    editor.show();
    (void)QTest::qWaitFor([&] { return controller.ready() || controller.error(); }, 60000);
    return controller.ready() ? timer.nsecsElapsed() / 1e6 : -1;
}

void selfTestMemory() {
    const pid_t child = fork();
    if (child == 0) {
        execl(VD_PROGRAM, VD_PROGRAM, "--self-test", static_cast<char*>(nullptr));
        // If the exec fails, the child must end here without running the exit handlers or flushing
        // the output buffers it copied from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. Linux gives ru_maxrss in kilobytes, so 40,960
    // comes out as 40.0 MB.
    wait4(child, &status, 0, &usage);
    std::printf("--self-test peak memory: %.1f MB (target <= 40 MB)\n", usage.ru_maxrss / 1024.0);
}

void editorFigures() {
    // Measured before any editor exists. On Linux a child's peak also covers its forked copy of
    // this process before the exec, so a bench that had already loaded the engine could raise the
    // figure.
    selfTestMemory();
    const auto html = twoThousandLines();
    WebNotesEditor::Services services;
    services.pageFolder = QStringLiteral(VD_NOTES_PAGE_DIR);
    services.openLink = [](const QUrl&) {};
    // This has to be the first editor of the process, since the engine's start is part of what it
    // measures. Any editor or warm-up before it would make the figure meaningless.
    std::printf("web editor ready with 2,000 lines, engine starting: %.0f ms\n", readyMs(html, services));
    WebNotesEditor::warmUp(*services.pageFolder);
    QTest::qWait(3000);  // the program warms up a few seconds after launch
    std::printf("web editor ready with 2,000 lines after the warm-up: %.0f ms (target <= 1500 ms)\n",
                readyMs(html, services));
    // A page made for the editor (no warm one left): its own start can be
    // watched between its first script and the notes' arrival.
    loadingFigures(html, services);

    if (const auto why = vd::app::webnotes::test::collabUnavailable()) {
        std::printf("co-editing figures: skipped (%s)\n", why->c_str());
        return;
    }
    vd::app::webnotes::test::RoomServer server;
    WebNotesController controller;
    WebNotesEditor editor(controller, html, std::nullopt, services);
    editor.resize(900, 700);
    editor.show();
    (void)QTest::qWaitFor([&] { return controller.ready(); }, 60000);
    std::string state;
    controller.onState = [&](const std::string& b64) { state = b64; };
    NotesLiveSync::Services s;
    // The service answers with the same notes the editor was loaded with, so the room starts from
    // the 2,000 lines and not from a merge of two different texts.
    s.agendaContent = [&](const std::string&, const std::string&) { return std::optional<std::string>(html); };
    s.webSocketToken = [] { return std::string("T"); };
    s.collabSocketURL = [&](const std::string& room, const std::string&) {
        return std::optional<std::string>("ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/ws/collab/" +
                                          room);
    };
    // Saves go nowhere, so no service time enters the figures.
    s.saveAgendaContent = [](const std::string&, const std::string&, const std::string&) {};
    s.log = [](const std::string&) {};
    NotesLiveSync sync(s);
    sync.run(NotesLiveSync::Target{"m1", "P", "A"}, &controller, {"u1", "Ana"});
    (void)QTest::qWaitFor([&] { return sync.status() == NotesLiveSync::Status::live; }, 30000);

    // A typed edit to its frame: the page's input to the program's send.
    auto relay = controller.onCollabFrame;
    QElapsedTimer timer;
    std::vector<double> latencies;
    bool framed = false;
    // Wraps the handler in place once the sync is running. It must still pass each frame to relay,
    // or the room would get none of the edits.
    controller.onCollabFrame = [&](const std::string& b64) {
        // One edit may give several frames; the first one after the flag is cleared is timed. The
        // clock is read before relay runs, so the time relay takes is not included.
        if (!framed) latencies.push_back(timer.nsecsElapsed() / 1e6);
        framed = true;
        relay(b64);
    };
    // Puts the caret after the fourth character of the first paragraph, between "Line" and " 1",
    // and focuses the editor, because execCommand inserts at the current selection.
    run(editor, QStringLiteral("(() => { const r = document.createRange(); const p = document.querySelector("
                               "'.ProseMirror p'); r.setStart(p.firstChild, 4); r.collapse(true); "
                               "getSelection().removeAllRanges(); getSelection().addRange(r); "
                               "document.querySelector('.ProseMirror').focus(); return true; })()"));
    QTest::qWait(200);
    for (int i = 0; i < 40; ++i) {
        framed = false;
        timer.start();
        editor.evaluate(QStringLiteral("document.execCommand('insertText', false, 'k')"), {});
        (void)QTest::qWaitFor([&] { return framed; }, 2000);
        // Frames that trail in during this pause find the flag still set, so they are not taken
        // for the next edit's.
        QTest::qWait(20);
    }
    if (std::getenv("VD_BENCH_PROFILE")) {
        for (int i = 0; i < 5; ++i)
            std::printf("page: one typed edit takes %.1f ms in the page\n",
                        run(editor, QStringLiteral("(async () => { const t = performance.now(); "
                                                   "document.execCommand('insertText', false, 'q'); await null; "
                                                   "return performance.now() - t; })()"))
                            .toDouble());
        int seeks = 0;
        controller.onSeek = [&](double) { ++seeks; };
        QElapsedTimer channel;
        channel.start();
        // These messages carry no edit, so the figure shows the cost of the channel apart from the
        // editor's own work.
        run(editor, QStringLiteral("(() => { for (let i = 0; i < 500; ++i) window.__dadezPost({type: 'seek', ms: i}); "
                                   "return true; })()"));
        (void)QTest::qWaitFor([&] { return seeks == 500; }, 60000);
        std::printf("page: 500 small messages over the channel: %.0f ms\n", channel.nsecsElapsed() / 1e6);
        run(editor, QStringLiteral("(() => { const c = window.dadezNotes.collab; const r = c.receive; window.__t = []; "
                                   "c.receive = (b) => { const t = performance.now(); r(b); "
                                   "window.__t.push(performance.now() - t); }; return true; })()"));
    }
    // The page's part: the edit to its frame handed to the program.
    const auto inPage = await(editor, QStringLiteral(R"((async () => {
        const post = window.__dadezPost;
        let seen = null;
        window.__dadezPost = (body) => { if (body.type === "collab" && seen) { seen(performance.now()); seen = null; }
                                         post(body); };
        const times = [];
        for (let i = 0; i < 40; ++i) {
          const framed = new Promise((resolve) => { seen = resolve; });
          const start = performance.now();
          document.execCommand("insertText", false, "k");
          times.push((await framed) - start);
          await new Promise((r) => setTimeout(r, 20));
        }
        window.__dadezPost = post;
        times.sort((a, b) => a - b);
        return [times[times.length >> 1], times[times.length - 1]];
      })())"))
                            .toList();
    if (inPage.size() == 2)
        std::printf(
            "typed edit to its frame in the page, 2,000 lines: median %.1f ms, worst %.1f ms (target <= 16 ms)\n",
            inPage[0].toDouble(), inPage[1].toDouble());
    // Sorting gives both figures: with 40 samples the median is taken at index 20, the upper of
    // the two middle ones, and the worst is the last.
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf(
            "typed edit to its frame on the socket (script-typed, through the channel), 2,000 lines: median "
            "%.1f ms, worst %.1f ms\n",
            latencies[latencies.size() / 2], latencies.back());
    // Puts the plain handler back so that later frames add no more latencies.
    controller.onCollabFrame = relay;
    (void)QTest::qWaitFor([&] { return !state.empty(); }, 5000);
    // The state arrives as Base64, which is a third larger than its bytes, so it is decoded before
    // its size is taken.
    std::printf("saved state of 2,000 lines: %.0f KB (target <= 1024 KB)\n",
                QByteArray::fromBase64(QByteArray::fromStdString(state)).size() / 1024.0);

    // 500 concurrent edits: 250 "a" from the page, 250 "b" from a headless
    // member (the notes hold neither letter before), into the first line.
    vd::app::webnotes::test::RoomClient other("ws://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/ws/collab",
                                              "agenda_A", "Bo");
    other.synced();

    // Someone else's edit to the notes the program writes to the meeting's
    // files (which it does as they come).
    {
        bool arrived = false;
        controller.onChanged = [&](const std::string& notes) {
            arrived |= notes.find("A remote line") != std::string::npos;
        };
        QElapsedTimer remote;
        remote.start();
        other.append("A remote line");
        (void)QTest::qWaitFor([&] { return arrived; }, 10000);
        std::printf(
            "a remote edit to the notes the program writes, 2,000 lines: %.0f ms (target: files within "
            "1000 ms; the agenda's save waits 1500 ms after a local edit)\n",
            arrived ? remote.nsecsElapsed() / 1e6 : -1.0);
        // The handler refers to a local of this block, so it has to be removed before the block
        // ends; the edits that follow would otherwise call it.
        controller.onChanged = nullptr;
    }
    // The page tells the moment its notes hold all 250 "b".
    editor.evaluate(
        QStringLiteral("window.__allB = new Promise((done) => { const root = document.querySelector("
                       "'.ProseMirror'); const count = () => (root.textContent.match(/b/g) || []).length; "
                       "const watch = new MutationObserver(() => { if (count() >= 250) { watch.disconnect(); "
                       "done(Date.now()); } }); watch.observe(root, {subtree: true, childList: true, "
                       "characterData: true}); }); true"),
        {});
    double lastRelayed = 0;
    int relayedFrames = 0;
    controller.onCollabFrame = [&](const std::string& b64) {
        // Wall-clock time, because it is compared with the page's Date.now() values; an elapsed
        // timer has no common zero with them.
        lastRelayed = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        ++relayedFrames;
        relay(b64);
    };
    // Sent without waiting for an answer, so the member's edits overlap with the page's own that
    // start next.
    other.program().write(R"({"op":"edits","count":250,"every":2})");
    // The page's own edits, each in a task of its own (message ports, which
    // the browser does not throttle as it does timers).
    const double pageLast = await(editor, QStringLiteral("(async () => { const yieldTask = () => new Promise((r) => { "
                                                         "const c = new MessageChannel(); c.port1.onmessage = r; "
                                                         "c.port2.postMessage(0); }); for (let n = 0; n < 250; ++n) { "
                                                         "document.execCommand('insertText', false, 'a'); await "
                                                         "yieldTask(); } return Date.now(); })()"))
                                .toDouble();
    const auto memberDone = other.program().command({{"op", "count"}, {"char", "b"}, {"count", 250}}, 30000);
    const auto memberAllA = other.program().command({{"op", "count"}, {"char", "a"}, {"count", 250}}, 30000);
    // The promise was set up before the edits began and keeps the time at which it resolved, so
    // asking for it this late does not lengthen the figure.
    const double pageAllB = await(editor, QStringLiteral("window.__allB")).toDouble();
    const double memberLast = memberDone.value("at", 0.0);
    const double last = std::max(pageLast, memberLast);
    // Convergence runs from the later of the two last edits to the later of the two complete
    // copies. With last edits at 5000 and 5200 and complete copies at 5300 and 5250, it is 5300 -
    // 5200 = 100 ms. One side's own figure can be negative, when it had the other's edits before
    // its own were done.
    const double both = std::max(pageAllB, memberAllA.value("at", 0.0));
    std::printf(
        "500 concurrent edits from two members: both hold all of them %.0f ms after the last (target <= "
        "1000 ms; the page %.0f ms, the member %.0f ms)\n",
        both - last, pageAllB - last, memberAllA.value("at", 0.0) - last);
    if (std::getenv("VD_BENCH_PROFILE"))
        std::printf("page: the program relayed %d frames, the last %.0f ms after the last edit\n", relayedFrames,
                    lastRelayed - last);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before anything starts the engine, which reads them from the environment. The final 0
    // keeps a value the caller has already set.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    // The exit code does not depend on the figures: a missed target shows in the printed lines
    // alone.
    return vd::test::runOnPrivateDisplay(argc, argv, "webnotes_bench", [] {
        editorFigures();
        return 0;
    });
}
