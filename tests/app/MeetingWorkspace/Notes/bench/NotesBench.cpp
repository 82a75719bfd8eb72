// Prints how long 2,000 lines of meeting notes take to read into the rich
// text and write back, to turn into agenda HTML (beside cmark converting the
// same text, when it is installed) and one keystroke in the native editor,
// whose change callback writes the whole note. Run by hand.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "app/MeetingWorkspace/Notes/NotesDocument.hpp"
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesTextView.hpp"
#include "tests/support/BenchFigures.hpp"

namespace {

using namespace Qt::StringLiterals;
using namespace vd::app::notes;

// Cycles through the 14 patterns until the count is reached. For 2,000 lines that is 142 full
// rounds and 12 lines more, so the text ends on a table row. The round number goes into the topic,
// link and task lines, which keeps them from being identical.
QString sampleNotes(int lineCount) {
    const QStringList pattern = {
        u"## Topic %1"_s,
        u"Discussed the **budget** for *Q3* with ~~old~~ new numbers and a [link](https://example.com/%1)."_s,
        u"- follow up with %%{text-blue-500 dark:text-blue-400}design%% on ==the mockups=="_s,
        u"- keep `config.yaml` in sync"_s,
        u"1. first step"_s,
        u"2. second step with @@{16}larger@@ text"_s,
        u"- [ ] **TASK** Send the agenda to the team %1"_s,
        u"- [ ] **DECISION** Ship on Friday"_s,
        u"> A quote from the transcript — Ana, 12:03"_s,
        u"| Owner | Item |"_s,
        u"|---|---|"_s,
        u"| Ana | !!{bg-blue-100 dark:bg-blue-900/80}Budget |"_s,
        u"Plain body text that runs on for a while, as meeting notes do, with nothing special in it."_s,
        u""_s,
    };
    QStringList lines;
    for (int i = 0; lines.size() < lineCount; ++i) {
        const QString& line = pattern[i % pattern.size()];
        // QString::arg prints a warning when the string has no place marker, so lines without one
        // are passed through untouched.
        lines.push_back(line.contains(u"%1"_s) ? line.arg(i / pattern.size()) : line);
    }
    return lines.join(u'\n');
}

// The median of RUNS timings of WORK, in milliseconds.
double medianMs(int runs, const std::function<void()>& work) {
    // Every run is timed separately, so one slow run, such as the first with cold caches, hardly
    // moves the median.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return vd::test::median(std::move(times));
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while constructing QApplication, so this has to be set first.
    // The offscreen plugin lets the editor view run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString notes = sampleNotes(2000);

    // Filled by the read timing and then used as input by the write timing, so these two must stay
    // in this order.
    AttributedText rich;
    std::printf("  read alone: %.2f ms\n", medianMs(21, [&] { rich = attributed(notes); }));
    std::printf("  write alone: %.2f ms\n", medianMs(21, [&] { (void)markdown(rich); }));
    QString back;
    const double roundTrip = medianMs(21, [&] { back = markdown(attributed(notes)); });
    std::printf("2,000 lines, Markdown to rich text and back: %.2f ms (target 20 ms)\n", roundTrip);

    QString html;
    const double agenda = medianMs(21, [&] { html = agendaHtml(notes, {}); });
    std::printf("2,000 lines to agenda HTML: %.2f ms (target 10 ms)\n", agenda);

    const QString cmark = QStandardPaths::findExecutable(u"cmark"_s);
    if (cmark.isEmpty()) {
        std::printf("cmark: not installed (apt-get install cmark), no peer figure\n");
    } else {
        const QByteArray input = notes.toUtf8();
        // Closing the write channel gives cmark its end of input; without it the process would
        // keep waiting for more. The time covers starting the process, converting and exiting.
        const auto runCmark = [&] {
            QProcess p;
            p.start(cmark, {});
            p.write(input);
            p.closeWriteChannel();
            p.waitForFinished();
        };
        // The same process with no input gives the cost of starting it. That is subtracted from
        // the full run, and the result is held at 0 because noise can make the difference
        // negative.
        const double empty = medianMs(11, [&] {
            QProcess p;
            p.start(cmark, {});
            p.closeWriteChannel();
            p.waitForFinished();
        });
        const double whole = medianMs(11, runCmark);
        std::printf("cmark, the same text: %.2f ms as a process (%.2f ms beyond starting it)\n", whole,
                    std::max(0.0, whole - empty));
    }

    NotesEditorController controller({[](const QString&) {}, nullptr, nullptr, nullptr});
    // Adds up the characters handed to the change callback. It stays 0 if typing never reaches the
    // callback, which the exit code picks up.
    std::size_t written = 0;
    NotesEditorController typingController(
        {[&](const QString& md) { written += static_cast<std::size_t>(md.size()); }, nullptr, nullptr, nullptr});
    // Declared after its controller, whose address it is given, so it is destroyed first.
    NotesTextView view(&typingController, notes);
    view.resize(800, 600);
    view.show();
    QTextCursor c = view.textCursor();
    c.movePosition(QTextCursor::End);
    view.setTextCursor(c);
    // Handles the pending show and layout events now, so that their cost does not land in the
    // timings below.
    QApplication::processEvents();
    std::printf("  read the editor's document: %.2f ms\n", medianMs(21, [&] { (void)readDocument(*view.document()); }));
    // Each run types one more letter at the end and handles the events it causes, so the figure
    // includes the callback and the follow-up work, not just the insertion. The note grows by 41
    // letters in total.
    const double keystroke = medianMs(41, [&] {
        QTest::keyClick(&view, Qt::Key_A);
        QApplication::processEvents();
    });
    std::printf("one keystroke in the editor, whole note written: %.2f ms (target 16 ms)\n", keystroke);
    // Fails if any measured path produced nothing, since its timing would mean little. Missing a
    // target does not change the exit code.
    return back.isEmpty() || html.isEmpty() || written == 0 ? 1 : 0;
}
