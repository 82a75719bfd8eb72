// Figure of the work-item edit card on a real X server (a private Xvfb):
// the time from making the card to its first paint for a project of 200
// boards and 500 members whose chosen board has 30 fields. Printed beside
// its target; never a test.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/MeetingWorkspace/Assistant/view/WorkItemEditCard.hpp"
#include "tests/support/XvfbMain.hpp"

namespace {

using vd::app::WorkItemDraft;
using vd::app::meetings::BoardDetail;
using vd::app::meetings::ProjectReference;

// Only b0 gets a detail; the other 199 boards are bare names. So the board list and member list
// are at full size, while the fields come from the one board the draft chooses.
ProjectReference bigProject() {
    ProjectReference reference;
    for (int i = 0; i < 200; ++i) reference.boards.push_back({"b" + std::to_string(i), "Board " + std::to_string(i)});
    for (int i = 0; i < 500; ++i)
        reference.members.push_back({"u" + std::to_string(i), "Member " + std::to_string(i), std::nullopt});
    BoardDetail detail;
    detail.id = "b0";
    detail.groups = {{"g1", "Now", std::nullopt}, {"g2", "Next", std::nullopt}, {"g3", "Later", std::nullopt}};
    const char* types[] = {"status", "priority", "assignee", "due_date", "text", "number"};
    for (int i = 0; i < 30; ++i) {
        // The type cycles through the six names, so 30 fields give five of each: f0 is a status,
        // f7 a priority, f29 a number.
        BoardDetail::Field field{"f" + std::to_string(i), "Field " + std::to_string(i), types[i % 6], std::nullopt};
        // Remainders 0 and 1 are status and priority, the two types given options. That makes ten
        // fields with eight options each, the first option of each flagged true.
        if (i % 6 < 2) {
            std::vector<BoardDetail::Option> options;
            for (int o = 0; o < 8; ++o)
                options.push_back({"o" + std::to_string(o), "Option " + std::to_string(o), o == 0});
            field.options = options;
        }
        detail.fields.push_back(field);
    }
    // The key must match the boardId set on the draft below, or the card would have no fields to
    // lay out for its chosen board.
    reference.boardDetails["b0"] = detail;
    return reference;
}

// Notes the first paint of the widget it watches.
struct FirstPaint : QObject {
    bool painted = false;
    // Returning false lets the event go on to the card. A filter runs before its target, so the
    // flag is set just ahead of the painting; the processEvents call in progress still finishes
    // that paint before the loop below looks at the flag.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

double openToFirstPaintMs(const ProjectReference& reference, WorkItemDraft::Kind kind) {
    WorkItemDraft draft;
    draft.sourceId = "s1";
    draft.kind = kind;
    draft.title = "Ship the release notes";
    draft.boardId = "b0";
    draft.assigneeUserId = "u250";
    QElapsedTimer timer;
    // The draft is ready before the clock starts, so the figure covers filling the inputs,
    // building the card, showing it and painting it.
    timer.start();
    vd::app::workspace::WorkItemEditCard card(
        {draft, reference, false, std::nullopt, std::nullopt, "From the AI review", {}, {}});
    FirstPaint watch;
    card.installEventFilter(&watch);
    card.show();
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Nanoseconds divided by a floating-point million keep the fraction: 12,340,000 ns gives 12.34
    // ms.
    return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    return vd::test::runOnPrivateDisplay(argc, argv, "edit_card_bench", [] {
        const auto reference = bigProject();
        openToFirstPaintMs(reference, WorkItemDraft::Kind::task);  // warm-up: fonts, styles, symbols
        for (const auto kind : {WorkItemDraft::Kind::task, WorkItemDraft::Kind::ticket}) {
            std::vector<double> runs;
            for (int i = 0; i < 9; ++i) runs.push_back(openToFirstPaintMs(reference, kind));
            // Sorting puts the median at index 9 / 2 = 4, the fifth of nine runs, and the slowest
            // run last.
            std::sort(runs.begin(), runs.end());
            std::printf(
                "edit card (%s; 200 boards, 500 members, 30 fields) to first paint: median %.1f ms, worst "
                "%.1f ms (target <= 100 ms)\n",
                kind == WorkItemDraft::Kind::task ? "task" : "ticket", runs[runs.size() / 2], runs.back());
        }
        // The result is 0 however slow the runs were; a missed target shows only in the printed
        // line.
        return 0;
    });
}
