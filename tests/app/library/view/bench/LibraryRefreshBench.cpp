// Figures, not a test: what a very large library (20,000 meetings, eight
// speakers each) costs the UI thread when the folder is listed again, once
// unchanged and once with one meeting renamed, the library's model
// observing it as the window's does. Prints the longest the UI thread was
// held at once (target: 100 ms at most).
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/library/MeetingsLibraryModel.hpp"
#include "tests/app/library/LibraryFixture.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/UiStall.hpp"

using namespace vd::app;
using namespace vd::app::library;
using namespace vd::test::library;

namespace {

// The longest the UI thread was held from START until DONE held.
double longestStall(const std::function<void()>& start, const std::function<bool()>& done) {
    return vd::test::watchUiThread(start, done).longestMs;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vd::test::TempDir dir;
    const int count = 20000;
    const auto now = Clock::now();
    std::vector<std::string> speakers = {"mic", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
    for (int m = 0; m < count; ++m) {
        auto record = meeting("m" + std::to_string(m), "Weekly planning and review " + std::to_string(m),
                              now - std::chrono::hours(m + 1), StoredMeeting::State::localOnly, speakers);
        record.speakerNames.emplace();
        for (const auto& key : speakers) (*record.speakerNames)[key] = "Person " + key + " " + std::to_string(m);
        MeetingStore::save(dir.path(), record, {});
    }
    std::printf("load before: %s on %u cores\n", vd::test::loadAverageText().c_str(), std::thread::hardware_concurrency());

    MeetingLibraryActor::Services storeServices;
    storeServices.directory = [folder = dir.path()] { return folder; };
    auto store = std::make_shared<MeetingLibraryActor>(storeServices);
    MeetingsLibraryModel::Services services;
    services.store = store;
    MeetingsLibraryModel model(services);
    const double first =
        longestStall([] {}, [&] { return model.meetings().size() == static_cast<std::size_t>(count); });
    std::printf("library of %d meetings × %zu speakers, first listing: longest UI stall %.1f ms\n", count,
                speakers.size(), first);

    std::vector<double> unchanged, renamed;
    for (int run = 0; run < 5; ++run) {
        // Listed again with nothing changed: nothing is announced, so the
        // listing's 1.5 s (it takes under a second) are watched whole.
        QElapsedTimer since;
        unchanged.push_back(longestStall(
            [&] {
                since.start();
                store->refresh();
            },
            [&] { return since.elapsed() > 1500; }));
        // One meeting renamed on disk.
        auto record = MeetingStore::load(dir.path(), "m0");
        record.title = "Renamed " + std::to_string(run);
        MeetingStore::save(dir.path(), record, {});
        const std::string title = record.title;
        renamed.push_back(longestStall([&] { store->refresh(); }, [&] {
            const auto& list = model.meetings();
            return std::any_of(list.begin(), list.end(),
                               [&](const StoredMeeting& m) { return m.id == "m0" && m.title == title; });
        }));
    }
    std::sort(unchanged.begin(), unchanged.end());
    std::sort(renamed.begin(), renamed.end());
    std::printf("listed again, unchanged: longest UI stall median %.1f ms, worst %.1f ms (target 100 ms)\n",
                unchanged[2], unchanged[4]);
    std::printf("listed again, one meeting renamed: longest UI stall median %.1f ms, worst %.1f ms (target 100 ms)\n",
                renamed[2], renamed[4]);
    std::printf("load after: %s\n", vd::test::loadAverageText().c_str());
    return 0;
}
