// Prints the peak memory of the program's meeting page (the window's own
// wiring, in a process of its own) holding a giant meeting, beside an
// ordinary one: a transcript segment of 20 MB, 200,000 voices who all
// spoke, a record naming 200,000 speakers of whom 2,000 spoke. Each page is
// shown on its transcript tab with its people list open, its speakers'
// lanes laid out once its audio's length is known, and answering
// (wiring_tests' WiringSmoke.ChildOpensAGiantMeeting); the meeting is
// written by this process beforehand. Target: 300 MB at most for each.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/wiring/GiantMeeting.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace {

struct Beat {
    int beats = 0, stage = 0;
    long peakKb = 0;
    long longestStallMs = 0;
    long openMs = -1;
};

struct Figures {
    long peakMb = -1;
    long longestStallMs = -1;
    long openMs = -1;
};

// The page's peak, and the longest its UI thread was held at once, once it
// has shown everything and answered 15 beats more; none when it never did
// within three minutes.
Figures figures(const std::string& kind) {
    // The meeting is on disk before the page's process starts, as a user's
    // is: writing it costs that process nothing.
    vd::test::TempHome home;
    vd::test::writeGiantMeeting(kind);
    vd::test::TempDir dir;
    const auto beats = dir / "beats";
    auto environment = vd::test::environmentWithout({"VD_GIANT_MEETING", "VD_GIANT_BEATS", "VD_GIANT_DATA_HOME"});
    environment.push_back("VD_GIANT_MEETING=" + kind);
    environment.push_back("VD_GIANT_BEATS=" + beats.string());
    environment.push_back(std::string("VD_GIANT_DATA_HOME=") + std::getenv("XDG_DATA_HOME"));
    const pid_t child = vd::test::spawnChild({VD_WIRING_TESTS, "--gtest_filter=WiringSmoke.ChildOpensAGiantMeeting"},
                                             environment, "", (dir / "child.log").string());
    int shownAt = -1;
    Figures out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < until) {
        Beat b;
        std::ifstream(beats) >> b.beats >> b.stage >> b.peakKb >> b.longestStallMs >> b.openMs;
        if (b.stage == 3 && shownAt < 0) shownAt = b.beats;
        if (shownAt >= 0 && b.beats >= shownAt + 15) {
            out = {b.peakKb / 1024, b.longestStallMs, b.openMs};
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    vd::test::stopChild(child);
    return out;
}

// The machine's load over the last minute, as uptime gives it.
std::string load() {
    return vd::test::loadAverageText() + " on " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

}  // namespace

// With arguments, only the kinds they name ("segment", "voices", "keys")
// are measured, beside the ordinary meeting.
int main(int argc, char** argv) {
    std::vector<std::string> kinds = {"segment", "voices", "keys"};
    if (argc > 1) kinds.assign(argv + 1, argv + argc);
    std::printf("load before: %s\n", load().c_str());
    const Figures small = figures("small");
    std::printf("an ordinary meeting: peak %ld MB, longest UI stall %ld ms\n", small.peakMb, small.longestStallMs);
    for (const std::string& kind : kinds) {
        const Figures f = figures(kind);
        const char* what = kind == "segment"  ? "one segment of 20 MB"
                           : kind == "voices" ? "200,000 voices who spoke"
                                              : "200,000 speaker keys, 2,000 who spoke";
        if (f.peakMb < 0) {
            std::printf("%s: the page never answered (target: it does, at 300 MB at most)\n", what);
        } else {
            std::printf(
                "%s: peak %ld MB, longest UI stall %ld ms, opening the people list %ld ms (targets: 300 MB and "
                "100 ms at most; an ordinary meeting: %ld MB, %ld ms, %ld ms)\n",
                what, f.peakMb, f.longestStallMs, f.openMs, small.peakMb, small.longestStallMs, small.openMs);
        }
    }
    std::printf("load after: %s\n", load().c_str());
    return 0;
}
