// Figures, not a test: the after header of a meeting with 200,000 named
// voices who all spoke. Prints how long opening the people popover holds
// the UI thread (until it is drawn), and how long "Copy recap" holds it and
// how long until the recap is on the clipboard. Target: no stall over
// 100 ms.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/MeetingWorkspace/After/view/AfterHeaderView.hpp"
#include "app/MeetingWorkspace/After/view/MeetingPeoplePopover.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/UiStall.hpp"

using namespace vd::app;
using namespace vd::app::workspace;
using namespace vd::app::workspace::after;

using vd::test::median;

namespace {

constexpr int kVoices = 200000;

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless a display is given (the popover is a window of its
    // own there, as users see it).
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("load before: %s on %u cores\n", vd::test::loadAverageText().c_str(), std::thread::hardware_concurrency());
    std::vector<panel::TranscriptBlock> blocks;
    StoredMeeting meeting;
    meeting.id = "bench";
    meeting.title = "All hands";
    meeting.durationSeconds = 3600;
    meeting.micFile = "bench.mic.wav";
    meeting.speakerNames.emplace();
    for (int i = 0; i < kVoices; ++i) {
        const std::string key = "s" + std::to_string(i + 1);
        panel::TranscriptBlock block;
        block.speakerKey = key;
        block.atMs = i * 10.0;
        block.text = "Yes.";
        blocks.push_back(std::move(block));
        meeting.speakerKeys.push_back(key);
        (*meeting.speakerNames)[key] = "Participant number " + std::to_string(i + 1);
    }
    std::vector<timeline::Dadez> voices;

    AfterHeaderModel::Services services;
    services.copyText = copyToClipboard;
    services.voices = [&]() -> const std::vector<timeline::Dadez>& { return voices; };
    AfterHeaderModel model(services);
    model.setMeeting(meeting);
    model.setTitle("All hands");
    model.setBlocks(panel::TranscriptBlocks::shared(blocks));
    AfterHeaderView view(model, {});
    view.resize(1400, 80);
    view.show();
    view.grab();

    std::vector<double> opens;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        view.togglePeople();
        MeetingPeoplePopover* popover = view.peoplePopover();
        if (popover) popover->window()->grab();
        opens.push_back(timer.nsecsElapsed() / 1e6);
        view.togglePeople();  // closed again
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("opening the people popover of %d voices, drawn: first %.1f ms, median of 7 %.1f ms (target 100 ms)\n",
                kVoices, opens.front(), median(opens));

    // The longest the UI thread is held at once from the press until the
    // recap is on the clipboard, by the gaps of a 1 ms timer.
    std::vector<double> held, landed;
    for (int run = 0; run < 5; ++run) {
        QGuiApplication::clipboard()->clear();
        const auto stall = vd::test::watchUiThread([&] { model.copyRecap(); },
                                                   [] { return !QGuiApplication::clipboard()->text().isEmpty(); },
                                                   60000, 20);
        held.push_back(stall.longestMs);
        landed.push_back(stall.doneMs);
    }
    std::printf(
        "Copy recap naming %d voices: longest UI stall %.1f ms, on the clipboard after %.1f ms (medians of 5; "
        "target: no stall over 100 ms); %lld characters\n",
        kVoices, median(held), median(landed), static_cast<long long>(QGuiApplication::clipboard()->text().size()));
    std::printf("load after: %s\n", vd::test::loadAverageText().c_str());
    return 0;
}
