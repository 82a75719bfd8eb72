// Prints how long the meeting chat takes where it is felt: the last delta
// of an answer that has grown to 20,000 characters (appending it, linking
// the citations again and laying out and painting the answer; target
// 8 ms), a 4 MB answer streamed into the chat dock in 40,000 deltas (the
// UI thread's time in all, target 1 s, and the longest a click would have
// waited meanwhile, target 100 ms), answers paced as a service streams
// them into the dock: 1 MB in 10,000 deltas over 10 s as one paragraph and
// as one line a delta, 1 MB at once, and a 4 MB paragraph in 40,000 deltas
// over 40 s (for each the UI thread's time, target 1 s for 1 MB; the
// longest a click waits, target 200 ms; and from the last delta to the
// answer shown whole, target 2 s), and the first question's prompt over a
// 120,000-character transcript (target 20 ms). Run by hand, offscreen
// (CHAT_BENCH_STREAM_ONLY=1: the streamed answers only).
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <ctime>
#include <memory>

#include "app/MeetingWorkspace/Chat/ChatInterfaces.hpp"
#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/support/BenchFigures.hpp"

using vd::test::median;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void streamingAnswer() {
    vd::app::workspace::AnswerText view;
    view.resize(420, 100);
    view.show();
    QImage canvas(420, 4000, QImage::Format_ARGB32_Premultiplied);
    // Paragraphs and list lines with citations, emphasis and code, as
    // answers read.
    const std::string paragraph =
        "The team **agreed** to ship on Friday [12:34] after the `build` passes. Ana owns the release notes "
        "[15:02], and *Bo* checks the budget with finance before then [1:02:03].\n- Follow up with legal "
        "[20:11]\n\n";
    std::string answer;
    while (answer.size() < 20000 - paragraph.size()) answer += paragraph;
    std::vector<double> runs, linking;
    for (int run = 0; run < 30; ++run) {
        const std::string delta = run % 2 ? "More text [1:02:03]. " : "Next *part* ";
        const auto start = Clock::now();
        const std::string grown = answer + delta;
        view.setAnswer(grown);
        // What the turn list shows: the last 300 points, where the answer grows.
        QPainter painter(&canvas);
        view.render(&painter, QPoint(), QRegion(0, std::max(0, view.height() - 300), view.width(), 300));
        runs.push_back(msSince(start));

        const auto linkStart = Clock::now();
        const auto styled = vd::app::meetings::MeetingChat::linkingCitations(grown);
        linking.push_back(msSince(linkStart));
    }
    std::printf(
        "answer of %zu characters: one delta applied, re-linked and redrawn: median %.2f ms (target 8 ms); "
        "of which citations and Markdown %.2f ms\n",
        answer.size(), median(runs), median(linking));
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The answer a service streams, its deltas fed as fast as the service's
// reader hands them over, into the dock the meeting page shows.
void streamedAnswer() {
    using vd::app::meetings::ChatStream;
    using vd::app::meetings::MeetingChat;
    using vd::app::meetings::MeetingChatController;
    std::shared_ptr<ChatStream::Channel> channel;
    MeetingChatController::Services services;
    services.stream = [&channel](const std::string&, const std::optional<std::string>&,
                                 const std::optional<std::string>&, const vd::exec::CancelToken& token) {
        channel = std::make_shared<ChatStream::Channel>(token.child());
        return ChatStream(channel);
    };
    services.stop = [](const std::string&) {};
    MeetingChatController chat(std::move(services));
    vd::app::workspace::MeetingChatDock dock(chat, {});
    dock.resize(480, 700);
    dock.show();
    const std::string paragraph =
        "The team **agreed** to ship on Friday [12:34] after the `build` passes. Ana owns the *release notes* "
        "[15:02], see [the plan](https://example.com/plan).\n- Follow up with legal [20:11]\n\n";
    std::string answer;
    while (answer.size() < (std::size_t(4) << 20)) answer += paragraph;
    const std::size_t step = answer.size() / 40000 + 1;

    dock.send(QStringLiteral("Tell me everything"));
    while (!channel) QCoreApplication::processEvents();
    // A click's wait: a 10 ms timer's lateness, as an event the user posts.
    double longestWaitMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer clicks;
    QObject::connect(&clicks, &QTimer::timeout, [&] {
        longestWaitMs = std::max(longestWaitMs, static_cast<double>(sinceTick.elapsed()) - 10);
        sinceTick.restart();
    });
    clicks.start(10);
    const double cpuStart = threadCpuSeconds();
    const auto start = Clock::now();
    std::thread service([&] {
        channel->yield(MeetingChat::StreamItem::started(std::nullopt, std::nullopt));
        for (std::size_t at = 0; at < answer.size(); at += step)
            channel->yield(MeetingChat::StreamItem::of(MeetingChat::Event::delta(answer.substr(at, step))));
        channel->finish();
    });
    auto* view = dock.answerView(0);
    while (chat.streaming() || !view || view->catchingUp() || view->shownBytes() < answer.size()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        view = dock.answerView(0);
    }
    service.join();
    const double cpu = threadCpuSeconds() - cpuStart;
    {
        vd::app::workspace::AnswerText once;
        once.resize(view->width(), 100);
        const double onceStart = threadCpuSeconds();
        once.setAnswer(answer, 0);
        while (once.catchingUp()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::printf("the same answer shown at once: %.2f s of CPU\n", threadCpuSeconds() - onceStart);
    }
    std::printf(
        "a %.1f MB answer in 40,000 deltas into the chat dock: UI thread %.2f s of CPU (target 1 s) over %.2f s; "
        "longest wait of a click %.0f ms (target 100 ms)\n",
        static_cast<double>(answer.size()) / (1 << 20), cpu, msSince(start) / 1000, longestWaitMs);
}

// ANSWER streamed into the dock the page shows, in DELTAS pieces spread
// evenly over SECONDS (all at once when 0), from a service's thread.
void pacedAnswer(const char* name, const std::string& answer, std::size_t deltas, double seconds) {
    using vd::app::meetings::ChatStream;
    using vd::app::meetings::MeetingChat;
    using vd::app::meetings::MeetingChatController;
    std::shared_ptr<ChatStream::Channel> channel;
    MeetingChatController::Services services;
    services.stream = [&channel](const std::string&, const std::optional<std::string>&,
                                 const std::optional<std::string>&, const vd::exec::CancelToken& token) {
        channel = std::make_shared<ChatStream::Channel>(token.child());
        return ChatStream(channel);
    };
    services.stop = [](const std::string&) {};
    MeetingChatController chat(std::move(services));
    vd::app::workspace::MeetingChatDock dock(chat, {});
    dock.resize(480, 700);
    dock.show();
    dock.send(QStringLiteral("Tell me everything"));
    while (!channel) QCoreApplication::processEvents();
    // A click's wait: the longest gap between beats of a 1 ms timer.
    double longestWaitMs = 0;
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestWaitMs = std::max(longestWaitMs, static_cast<double>(sinceBeat.nsecsElapsed()) / 1e6 - 1);
        sinceBeat.restart();
    });
    beat.start(1);
    const std::size_t step = answer.size() / deltas + 1;
    std::atomic<bool> finished{false};
    Clock::time_point lastDelta;
    const double cpuStart = threadCpuSeconds();
    const auto start = Clock::now();
    std::thread service([&] {
        channel->yield(MeetingChat::StreamItem::started(std::nullopt, std::nullopt));
        std::size_t sent = 0;
        for (std::size_t at = 0; at < answer.size(); at += step, ++sent) {
            if (seconds > 0)
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds * sent / deltas)));
            channel->yield(MeetingChat::StreamItem::of(MeetingChat::Event::delta(answer.substr(at, step))));
        }
        lastDelta = Clock::now();
        channel->finish();
        finished = true;
    });
    // The event loop as the program runs it: asleep until something comes.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        auto* view = dock.answerView(0);
        if (finished && !chat.streaming() && view && !view->catchingUp() && view->shownBytes() == answer.size())
            loop.quit();
    });
    check.start(5);
    loop.exec();
    const double cpu = threadCpuSeconds() - cpuStart;
    const double quietMs = msSince(lastDelta);
    service.join();
    std::printf(
        "%s: UI thread %.2f s of CPU over %.1f s (target 1 s a megabyte); longest wait of a click %.0f ms (target "
        "200 ms); shown whole %.0f ms after the last delta (target 2000 ms)\n",
        name, cpu, msSince(start) / 1000, longestWaitMs, quietMs);
}

void pacedAnswers() {
    const std::string sentence =
        "The team **agreed** to ship the pilot on Friday [12:34] once Ana has checked the budget with finance. ";
    std::string paragraph, lines;
    while (paragraph.size() < (std::size_t(1) << 20)) paragraph += sentence;
    while (lines.size() < (std::size_t(1) << 20)) lines += sentence.substr(0, sentence.size() - 1) + "\n";
    pacedAnswer("1 MB in 10,000 deltas over 10 s, one paragraph", paragraph, 10000, 10);
    pacedAnswer("1 MB in 10,000 one-line deltas over 10 s", lines, 10000, 10);
    pacedAnswer("1 MB at once, one paragraph", paragraph, 1, 0);
    // Just under the 4 MB an answer may hold.
    std::string large;
    while (large.size() < (std::size_t(4) << 20)) large += sentence;
    large.resize((std::size_t(4) << 20) - 64);
    pacedAnswer("4 MB in 40,000 deltas over 40 s, one paragraph", large, 40000, 40);
}

void prompt() {
    std::string transcript;
    for (int i = 0; transcript.size() < 130000; ++i)
        transcript += "[" + std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
                      "] Ren\u00E9e " + std::to_string(i % 4) + ": We went over the caf\u00E9 launch plan.\n";
    transcript = vd::unicode::firstCharacters(transcript, 120000);
    const vd::app::meetings::MeetingChat::Meeting meeting{"Weekly sync", transcript, "Notes", std::nullopt};
    std::vector<double> runs;
    std::size_t size = 0;
    for (int run = 0; run < 30; ++run) {
        const auto start = Clock::now();
        size = vd::app::meetings::MeetingChat::firstQuestionPrompt("What did we decide?", meeting).size();
        runs.push_back(msSince(start));
    }
    std::printf(
        "first-question prompt over a 120,000-character transcript (%zu bytes): median %.2f ms (target 20 ms)\n", size,
        median(runs));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("CHAT_BENCH_STREAM_ONLY")) streamingAnswer();
    streamedAnswer();
    pacedAnswers();
    if (!qEnvironmentVariableIsSet("CHAT_BENCH_STREAM_ONLY")) prompt();
    return 0;
}
