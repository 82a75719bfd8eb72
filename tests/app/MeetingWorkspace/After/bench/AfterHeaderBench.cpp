// Figures for the after-meeting header of a three-hour meeting (6,000
// transcript blocks, three speakers, 20 screen clips): "Copy transcript"
// through the clipboard, and the header's first paint. Printed beside the
// targets; never a test.

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/MeetingWorkspace/After/view/AfterHeaderView.hpp"
#include "tests/support/BenchFigures.hpp"

using namespace vd::app;
using namespace vd::app::workspace;
using namespace vd::app::workspace::after;

using vd::test::median;

namespace {

// Spacing the 6,000 blocks 1,800 ms apart puts the last at 5,999 * 1,800 = 10,798,200 ms, just
// inside the 10,800 seconds that longMeeting() declares. Change the count or the spacing and that
// duration has to follow.
std::vector<panel::TranscriptBlock> longTranscript() {
    std::vector<panel::TranscriptBlock> blocks;
    const char* keys[] = {"mic", "s1", "s2"};
    for (int i = 0; i < 6000; ++i) {
        panel::TranscriptBlock block;
        // The speaker changes on every block (mic, s1, s2, mic, ...), so no two neighbours share a
        // key.
        block.speakerKey = keys[i % 3];
        block.atMs = i * 1800.0;
        block.text = "We looked at the numbers again and the second quarter still reads higher than planned.";
        blocks.push_back(block);
    }
    return blocks;
}

StoredMeeting longMeeting() {
    StoredMeeting meeting;
    meeting.id = "bench";
    meeting.title = "Quarterly planning";
    meeting.durationSeconds = 3 * 3600;
    meeting.speakerKeys = {"mic", "s1", "s2"};
    meeting.micFile = "bench.mic.wav";
    // The clip list is optional and starts out unset; it has to be engaged before the loop can
    // append through it.
    meeting.screenClips.emplace();
    for (int i = 0; i < 20; ++i) meeting.screenClips->push_back({"c" + std::to_string(i), "bench.c.mp4", "Screen"});
    return meeting;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this must come first. It
    // also replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto blocks = longTranscript();

    AfterHeaderModel::Services services;
    // The real clipboard function, so each timed copy includes handing the text over.
    services.copyText = copyToClipboard;
    services.directory = [] { return std::filesystem::temp_directory_path(); };
    AfterHeaderModel model(services);
    model.setMeeting(longMeeting());
    model.setTitle("Quarterly planning");
    model.setBlocks(vd::app::panel::TranscriptBlocks::shared(blocks));

    std::vector<double> copies;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        model.copyTranscript();
        copies.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("Copy transcript, 6,000 blocks: %.2f ms (median of 15; target 30 ms); %lld characters\n",
                median(copies), static_cast<long long>(QGuiApplication::clipboard()->text().size()));

    std::vector<double> paints;
    for (int run = 0; run < 7; ++run) {
        // The clock starts before the model exists: the figure covers building the meeting,
        // filling the model, constructing the view and drawing it. Tearing them down falls after
        // the reading.
        QElapsedTimer timer;
        timer.start();
        AfterHeaderModel fresh(services);
        fresh.setMeeting(longMeeting());
        fresh.setTitle("Quarterly planning");
        fresh.setBlocks(vd::app::panel::TranscriptBlocks::shared(blocks));
        AfterHeaderView view(fresh, {});
        view.resize(1400, 80);
        // Grabbing renders the widget at once, without showing it or running the event loop.
        const QPixmap frame = view.grab();
        paints.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf(
        "After header of a three-hour meeting to first paint: %.2f ms (median of 7; the whole after stage's "
        "target is 300 ms)\n",
        median(paints));
    return 0;
}
