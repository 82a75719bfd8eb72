// Prints how long the meeting chat takes where it is felt: the last delta
// of an answer that has grown to 20,000 characters (appending it, linking
// the citations again and laying out and painting the answer; target
// 8 ms), and the first question's prompt over a 120,000-character
// transcript (target 20 ms). Run by hand, offscreen.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Chat/view/ChatWidgets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void streamingAnswer() {
    vd::app::workspace::AnswerText view;
    view.resize(420, 100);
    view.show();
    QImage canvas(420, 4000, QImage::Format_ARGB32_Premultiplied);
    // Sentences with a citation, emphasis and code, as answers read.
    const std::string sentence = "The team **agreed** to ship on Friday [12:34] after the `build` passes. ";
    std::string answer;
    while (answer.size() < 20000 - sentence.size()) answer += sentence;
    std::vector<double> runs;
    for (int run = 0; run < 30; ++run) {
        const std::string delta = run % 2 ? "More text [1:02:03]. " : "Next *part* ";
        const auto start = Clock::now();
        const std::string grown = answer + delta;
        view.setAnswer(grown);
        QPainter painter(&canvas);
        view.render(&painter);
        runs.push_back(msSince(start));
    }
    std::printf("answer of %zu characters: one delta applied, re-linked and redrawn: median %.2f ms (target 8 ms)\n",
                answer.size(), median(runs));
}

void prompt() {
    std::string transcript;
    for (int i = 0; transcript.size() < 130000; ++i)
        transcript += "[" + std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
                      "] Speaker " + std::to_string(i % 4) + ": We went over the launch plan and the budget.\n";
    transcript.resize(120000);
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
    streamingAnswer();
    prompt();
    return 0;
}
