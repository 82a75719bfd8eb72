// The chat of a stored meeting's page in the running program, answered by a
// loopback service that streams long answers in paced deltas, as a service
// writes them: the UI thread's time, the longest a click waits, and how soon
// the page is quiet once the last delta is in, for an answer of one
// paragraph, an answer of one line per delta, and one of four megabytes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"
#include "app/MeetingWorkspace/Chat/view/MeetingChatDock.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/shell/RunningProgram.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/UiStall.hpp"

namespace vd::app {
namespace {

using vd::test::BodyPiece;
using vd::test::HttpTestServer;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;

bool waitUntil(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

QAbstractButton* findButton(QWidget* window, const QString& name) {
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->isEnabled() && (b->accessibleName() == name || b->text() == name)) return b;
    return nullptr;
}

// A meeting kept on this computer: two voices, a few seconds of audio.
StoredMeeting storedMeeting() {
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-0000000000C7";
    meeting.title = "Pilot planning call";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(2);
    meeting.durationSeconds = 6;
    meeting.speakerKeys = {"mic", "s1"};
    meeting.micFile = meeting.id + ".mic.wav";
    meeting.targetProjectId = "P";
    const auto folder = MeetingStore::directory();
    std::vector<LiveSegment> segments;
    for (int i = 0; i < 12; ++i)
        segments.push_back({i, i * 500, i * 500 + 450,
                            i % 2 ? "We should ship the pilot on Friday." : "Let us look at the budget first.",
                            i % 2 ? "s1" : "mic", true});
    MeetingStore::save(folder, meeting, segments);
    WavWriter mic(folder / meeting.micFile, WavWriter::Options::defaults());
    mic.appendSilence(48000 * 6);
    mic.finalizeFile();
    return meeting;
}

// One answer as the service streams it: UNIT repeated to BYTES, in DELTAS
// deltas (the last one shorter) or, with DELTA_PER_UNIT, one delta a UNIT;
// PER_PIECE deltas are written together, a millisecond apart.
struct Answer {
    const char* name;
    std::string text;
    std::vector<std::string> deltas;
    std::size_t perPiece = 1;
};

Answer answerOf(const char* name, const std::string& unit, std::size_t bytes, std::size_t deltas,
                std::size_t perPiece, bool deltaPerUnit) {
    Answer answer{name, {}, {}, perPiece};
    while (answer.text.size() < bytes) answer.text += unit;
    if (deltaPerUnit) {
        for (std::size_t at = 0; at < answer.text.size(); at += unit.size()) answer.deltas.push_back(unit);
    } else {
        answer.text.resize(bytes);
        const std::size_t step = answer.text.size() / deltas + 1;
        for (std::size_t at = 0; at < answer.text.size(); at += step)
            answer.deltas.push_back(answer.text.substr(at, step));
    }
    return answer;
}

ScriptedResponse streamed(const Answer& answer) {
    ScriptedResponse reply = ScriptedResponse::text(200, "", {{"Content-Type", "text/event-stream"}});
    reply.chunked = true;
    std::string piece;
    for (std::size_t i = 0; i < answer.deltas.size(); ++i) {
        piece += "event: text_delta\ndata: " + nlohmann::json{{"content", answer.deltas[i]}}.dump() + "\n\n";
        if ((i + 1) % answer.perPiece == 0 || i + 1 == answer.deltas.size()) {
            reply.pieces.push_back({std::move(piece), std::chrono::milliseconds(1)});
            piece.clear();
        }
    }
    reply.pieces.push_back({"event: done\ndata: {}\n\n", std::chrono::milliseconds(0)});
    return reply;
}

struct Figures {
    double uiSeconds = 0;      // the UI thread's time from the question to the answer shown whole
    double longestWaitMs = 0;  // the longest gap between beats of a 1 ms timer meanwhile
    double longestBusyMs = 0;  // the most of the UI thread's own time between two beats
    double quietAfterMs = 0;   // from the last delta in to the answer shown whole
    double busyAfterMs = 0;    // the UI thread's time in the half second after that
    double streamSeconds = 0;
};

TEST(MeetingChatPage, LongAnswersOfAnyShapeLeaveThePageResponsive) {
    test::DiarizerHub hub(true, false);
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string(); }};
    const std::string sentence =
        "The team **agreed** to ship the pilot on Friday [12:34] once Ana has checked the budget with finance. ";
    std::vector<Answer> answers;
    answers.push_back(answerOf("1 MB in 10,000 deltas, one paragraph", sentence, 1 << 20, 10000, 2, false));
    answers.push_back(answerOf("1 MB in one-line deltas", sentence.substr(0, sentence.size() - 1) + "\n", 1 << 20,
                               0, 2, true));
    // Just under the 4 MB an answer may hold.
    answers.push_back(answerOf("4 MB in 20,000 deltas, one paragraph", sentence, (4 << 20) - 64, 20000, 4, false));

    HttpTestServer server;
    const auto json = [](const std::string& body) {
        return ScriptedResponse::text(200, body, {{"Content-Type", "application/json"}});
    };
    server.on("GET", "/api/v1/users/me", [&](const RecordedRequest&) {
        return json(R"({"user":{"id":"u-ada","name":"Ada Lovelace","email":"ada@example.org"},"workspaces":[]})");
    });
    server.on("GET", "/api/v1/me/recording-consent",
              [&](const RecordedRequest&) { return json(R"({"acknowledged_at":"2026-01-05T10:00:00Z"})"); });
    server.on("GET", "/api/v1/projects",
              [&](const RecordedRequest&) { return json(R"({"projects":[{"id":"P","name":"Pilot"}]})"); });
    std::atomic<std::size_t> asked{0};
    server.on("POST", "/api/v1/ai/chat", [&](const RecordedRequest&) {
        const std::size_t i = asked++;
        return streamed(answers[std::min(i, answers.size() - 1)]);
    });
    const StoredMeeting meeting = storedMeeting();
    test::RunningProgram program(server.baseUrl(), QSize(1280, 800));
    ASSERT_NE(program.window, nullptr);
    program.delegate->model().setWorkspaceRoute(
        WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
    QAbstractButton* transcriptTab = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (transcriptTab = findButton(program.window, QStringLiteral("Transcript"))); }));
    if (!transcriptTab->isChecked()) transcriptTab->click();
    workspace::MeetingChatDock* dock = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* d : program.window->findChildren<workspace::MeetingChatDock*>())
            if (d->isVisible()) dock = d;
        return dock != nullptr;
    }));

    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Answer& answer = answers[i];
        SCOPED_TRACE(answer.name);
        Figures figures;
        // When the stream ended: the dock's Stop goes.
        QElapsedTimer clock;
        clock.start();
        bool streaming = false;
        qint64 streamEnd = -1;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const bool nowStreaming = dock->stopButton()->isVisible();
            if (streaming && !nowStreaming && streamEnd < 0) streamEnd = clock.nsecsElapsed();
            streaming = streaming || nowStreaming;
        });
        watch.start(1);
        const auto shownWhole = [&] {
            auto* view = dock->answerView(i);
            return streamEnd >= 0 && view && !view->catchingUp() && view->shownBytes() == answer.text.size();
        };
        const vd::test::UiStall stall = vd::test::watchUiThread(
            [&] { dock->send(QStringLiteral("Tell me everything, part %1").arg(i + 1)); }, shownWhole, 120000, 0);
        const qint64 done = clock.nsecsElapsed();
        ASSERT_TRUE(stall.done) << "the answer was not shown whole";
        figures.uiSeconds = stall.cpuMs / 1000;
        figures.longestWaitMs = stall.longestMs;
        figures.longestBusyMs = stall.longestBusyMs;
        figures.quietAfterMs = (done - streamEnd) / 1e6;
        figures.streamSeconds = streamEnd / 1e9;
        watch.stop();
        // Afterwards the page rests.
        const double settledCpu = vd::test::uiThreadCpuMs();
        vd::test::watchUiThread([] {}, [] { return false; }, 500, 0);
        figures.busyAfterMs = vd::test::uiThreadCpuMs() - settledCpu;
        std::printf("%s: UI thread %.2f s over a %.1f s stream, longest wait %.0f ms, longest busy %.0f ms, shown "
                    "whole %.0f ms after the last delta, then %.0f ms busy in half a second\n",
                    answer.name, figures.uiSeconds, figures.streamSeconds, figures.longestWaitMs,
                    figures.longestBusyMs, figures.quietAfterMs, figures.busyAfterMs);
        EXPECT_EQ(dock->answerView(i)->shownText().toStdString(),
                  meetings::plainText(meetings::MeetingChat::linkingCitations(answer.text)));
        if (answer.text.size() <= (std::size_t(1) << 20)) {
            EXPECT_LE(figures.uiSeconds, 1.0);
        }
        // The page's own work never holds the loop for long; a wait the
        // machine's other load makes longer is not the page's.
        EXPECT_LE(figures.longestBusyMs, 200.0) << "the longest wait: " << figures.longestWaitMs << " ms";
        EXPECT_LE(figures.quietAfterMs, 2000.0);
        EXPECT_LE(figures.busyAfterMs, 100.0) << "the page is still busy after the answer";
    }
}

}  // namespace
}  // namespace vd::app
