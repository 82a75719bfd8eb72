// Figures, not a test: the meetings library at 10, 100 and 1,000 meetings
// (three of each set three hours long, the others 45 minutes) and the
// program at rest.
//   - Peak memory of a process that lists the meetings, draws the library,
//     builds every talk-print and searches, beside the same process with no
//     meeting (target: within 200 MB of it at 1,000 meetings).
//   - A search over every transcript, the first one after the listing and
//     the next (target: under 1 s).
//   - The program's UI thread wake-ups a second while nothing records,
//     plays or moves (target: at most 1), on a private X server.
// Each library size runs in a process of its own, so each peak is its own.
#include <QApplication>
#include <QTest>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/library/view/LibraryViews.hpp"
#include "tests/app/library/LibraryFixture.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

using namespace vd::app;
using namespace vd::app::library;
using namespace vd::test::library;
namespace fs = std::filesystem;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"); for a thread's
// status file, the context switches.
long statusField(const std::string& file, const std::string& field) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

const char* const kWords[] = {"roadmap", "hiring", "launch", "pricing", "customer", "budget", "design", "review"};

// N meetings in FOLDER: three of three hours, the rest of 45 minutes, one
// segment every five seconds of some 90 characters.
void seed(const fs::path& folder, int n) {
    const auto now = Clock::now();
    for (int m = 0; m < n; ++m) {
        const int segments = m < 3 ? 3 * 720 : 540;
        std::vector<LiveSegment> talk;
        talk.reserve(segments);
        for (int s = 0; s < segments; ++s) {
            std::string text = "so we talked about the " + std::string(kWords[(m * 7 + s) % 8]) +
                               " and what comes next, who takes it and by when, item " + std::to_string(s);
            talk.push_back(segment(s, s * 5000, s * 5000 + 4500, std::move(text), s % 3 ? "s1" : "mic"));
        }
        auto record = meeting("m" + std::to_string(m), "Meeting " + std::to_string(m),
                              now - std::chrono::hours(5 * m + 1), StoredMeeting::State::localOnly, {"mic", "s1"});
        record.durationSeconds = segments * 5.0;
        MeetingStore::save(folder, record, talk);
    }
}

// One library size, in this process: prints "peak_kb first_search_ms search_ms".
int child(int argc, char** argv, const fs::path& folder) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto listed = MeetingStore::list(folder).meetings;
    const std::size_t count = listed.size();
    auto store = std::make_shared<ListedStore>(folder, std::move(listed));
    MeetingsLibraryModel::Services services;
    services.store = store;
    services.transcripts = std::make_shared<TranscriptShelf>(folder);
    MeetingsLibraryModel model(services);
    MeetingsLibraryView view(model);
    view.resize(1280, 900);
    view.show();
    view.grab();
    if (!QTest::qWaitFor([&] { return model.talkPrints().size() == count; }, 600000)) {
        std::fprintf(stderr, "the talk-prints were not ready in 600 s\n");
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    model.setQuery("budget");
    const auto first = model.searchGroups();
    const double firstMs = msSince(start);
    start = std::chrono::steady_clock::now();
    model.setQuery("who takes it");
    const auto second = model.searchGroups();
    const double secondMs = msSince(start);
    view.grab();
    std::printf("%ld %.1f %.1f %zu %zu\n", statusField("/proc/self/status", "VmHWM"), firstMs, secondMs, first.size(),
                second.size());
    return 0;
}

// The UI thread's voluntary and involuntary context switches a second,
// counted over SECONDS once the program has settled.
double idleWakeups(const std::string& program, int seconds) {
    if (!vd::test::XvfbServer::installed()) return -1;
    vd::test::XvfbServer display;
    vd::test::TempDir home;
    fs::create_directories(home / ".config/vellumox-dadez");
    std::ofstream(home / ".config/vellumox-dadez/config.json") << R"({"hasChosenModel":true})";
    auto environment = vd::test::environmentWithout(
        {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "QT_QPA_PLATFORM", "DISPLAY"});
    environment.push_back("HOME=" + home.path().string());
    environment.push_back("DISPLAY=" + display.display());
    environment.push_back("QT_QPA_PLATFORM=xcb");
    const pid_t pid = vd::test::spawnChild({program}, environment, "", (home / "program.log").string());
    std::this_thread::sleep_for(std::chrono::seconds(15));
    const std::string status = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status";
    const auto switches = [&] {
        return statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    };
    const long before = switches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = switches();
    vd::test::stopChild(pid);
    if (before < 0 || after < 0) return -1;
    return static_cast<double>(after - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child") return child(argc, argv, argv[2]);

    vd::test::TempDir dir;
    std::printf("meetings  peak memory (beside none)  first search  next search  (targets: +200 MB, 1 s)\n");
    long empty = 0;
    for (const int n : {0, 10, 100, 1000}) {
        const fs::path folder = dir / ("library-" + std::to_string(n));
        fs::create_directories(folder);
        seed(folder, n);
        // runCommand's shell is the parent of the child: name this program by its path.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::istringstream fields(vd::test::runCommand("'" + self + "' --child '" + folder.string() + "'"));
        long peak = 0;
        double first = 0, next = 0;
        std::size_t groups = 0, other = 0;
        fields >> peak >> first >> next >> groups >> other;
        if (n == 0) {
            empty = peak;
            std::printf("%8d  %6.1f MB                    %6.1f ms     %6.1f ms\n", n, peak / 1024.0, first, next);
        } else {
            std::printf("%8d  %6.1f MB (+%.1f MB)          %6.1f ms     %6.1f ms   (%zu and %zu meetings found)\n", n,
                        peak / 1024.0, (peak - empty) / 1024.0, first, next, groups, other);
        }
    }
#ifdef VD_PROGRAM_PATH
    const double wakeups = idleWakeups(VD_PROGRAM_PATH, 10);
    if (wakeups < 0) {
        std::printf("idle wake-ups: not measured (no Xvfb, or the program did not run)\n");
    } else {
        std::printf("idle wake-ups of the program's UI thread: %.1f a second (target: at most 1)\n", wakeups);
    }
#endif
    return 0;
}
