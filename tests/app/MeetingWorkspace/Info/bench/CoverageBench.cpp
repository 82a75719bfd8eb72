// Prints how long agenda coverage takes with 20 topics and 3,000 transcript
// blocks: one new block fed to the model, and the lexical pass of a rebuild.
// The targets are printed beside the figures. Run by hand.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Info/AgendaCoverageModel.hpp"

namespace {

using namespace vd::app::workspace::info;

const char* const kWords[] = {"budget",   "hiring",  "roadmap", "launch",   "design",  "review", "pricing",
                              "security", "support", "metrics", "customer", "release", "mobile", "partner",
                              "travel",   "office",  "quality", "training", "vendor",  "legal"};

std::string notesHTML(int topics, int lines) {
    std::string html;
    for (int i = 0; i < lines; ++i) {
        if (i % (lines / topics) == 0) {
            const auto t = (i / (lines / topics)) % topics;
            html += "<h2>" + std::string(kWords[t]) + " plan " + std::to_string(t) + "</h2>";
        }
        html += "<p>Line " + std::to_string(i) + " about the " + kWords[i % 20] + " and the " + kWords[(i * 7) % 20] +
                " work we agreed on.</p>";
    }
    return html;
}

std::vector<vd::app::panel::TranscriptBlock> blocks(int count) {
    std::vector<vd::app::panel::TranscriptBlock> out;
    for (int i = 0; i < count; ++i) {
        vd::app::panel::TranscriptBlock b;
        b.atMs = i * 4000.0;
        b.text = "So about the " + std::string(kWords[(i / 40) % 20]) + " we should check the " +
                 kWords[(i / 40 + 3) % 20] + " numbers again and talk to the team about timing and next steps.";
        out.push_back(std::move(b));
    }
    return out;
}

void coverageFigures() {
    const auto html = notesHTML(20, 400);
    const auto all = blocks(3000);
    AgendaCoverageModel model;
    QElapsedTimer timer;
    timer.start();
    model.notesChanged(html, all);
    const double rebuildMs = timer.nsecsElapsed() / 1e6;
    std::vector<vd::app::panel::TranscriptBlock> growing(all.begin(), all.end() - 1);
    model.blocksChanged(growing);
    timer.restart();
    model.blocksChanged(all);
    const double oneBlockMs = timer.nsecsElapsed() / 1e6;
    std::printf("coverage, 20 topics, 3,000 blocks: lexical rebuild %.1f ms (target <= 200 ms)\n", rebuildMs);
    std::printf("coverage, one new block: %.3f ms (target <= 2 ms)\n", oneBlockMs);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    coverageFigures();
    // The rebuild's background pass may still be scoring on the shared
    // executor as main returns, as when the program quits mid-pass: the
    // coverage's tables outlive main for it.
    return 0;
}
