// Figures, not a test: the Recent page over a full history of 200
// dictations on the offscreen platform. Prints the time to the page's first
// paint (target 150 ms) and of one search keystroke (target 10 ms), each the
// median of a few rounds.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/core/DictationStatusModel.hpp"
#include "app/library/History/view/RecentDictationsView.hpp"
#include "tests/app/library/History/HistoryFixture.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using namespace vd::app::history;
using namespace vd::test::history;

using vd::test::median;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Notes when its widget is first painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

const char* const kApps[] = {"Mail", "Notes", "Slack", "Editor", "Browser", "Terminal", "Docs"};
const char* const kWords[] = {"send", "the", "proposal", "tomorrow", "review", "design", "meeting", "caf\xC3\xA9"};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vd::test::ProcessTempRoot root;
    vd::test::TempHome home;
    QApplication app(argc, argv);

    std::vector<DictationEntry> history;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int w = 0; w < 12 + i % 30; ++w) text += std::string(w ? " " : "") + kWords[(i * 7 + w) % 8];
        history.push_back(entry("id" + std::to_string(i), text, kNow - std::chrono::minutes(37 * i),
                                i % 9 ? std::optional<std::string>(kApps[i % 7]) : std::nullopt,
                                i % 13 ? DictationMode::dictate : DictationMode::todo));
    }
    DictationStatusModel dictation({}, history);

    std::vector<double> opens, keys;
    for (int round = 0; round < 7; ++round) {
        RecentHistoryModel::Services s;
        s.dictation = &dictation;
        s.copyText = [](const std::string&) { return true; };
        const auto start = std::chrono::steady_clock::now();
        RecentDictationsView view({s});
        PaintWatch watch;
        view.installEventFilter(&watch);
        view.resize(1280, 800);
        view.show();
        while (!watch.painted) QApplication::processEvents();
        opens.push_back(msSince(start));

        QTest::keyClicks(view.searchField(), "pro");
        QApplication::processEvents();
        // Through the relayout and a full repaint of the page, not just the
        // filter.
        const auto key = std::chrono::steady_clock::now();
        QTest::keyClick(view.searchField(), 'p');
        QApplication::processEvents();
        view.repaint();
        keys.push_back(msSince(key));
    }
    std::printf("history first paint (200 entries): %.1f ms  (target 150 ms)\n", median(opens));
    std::printf("history search keystroke:          %.2f ms  (target 10 ms)\n", median(keys));
    return 0;
}
