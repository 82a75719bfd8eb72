// Prints the player's figures on a two-hour meeting (an M4A mix and 40
// screen clips): the time from load to a playable meeting; the time from a
// seek to the first audio heard (median of 20) beside ffmpeg decoding the
// same point from the command line; and the CPU used while playing at 1×
// with video. Targets: open ≤ 500 ms, seek ≤ 100 ms, playing ≤ 15 % of one
// core. "--minutes N" shortens the meeting (default 120).

#include <QCoreApplication>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

using namespace vd::app;
using namespace vd::app::workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vd::test::median;

namespace {

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double minutes = 120;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::stod(argv[i + 1]);
    const double seconds = minutes * 60;

    vd::test::TempHome home;
    vd::test::PulseTestServer pulse;
    const fs::path dir = home.path() / "recordings";
    fs::create_directories(dir);
    std::printf("making a %.0f-minute M4A mix and 40 clips…\n", minutes);
    const fs::path mix = vd::test::writeSwitchingTone(dir / "mix.m4a", 440, 880, seconds / 2, seconds);
    vd::test::ffmpegWrite("-f lavfi -i testsrc=size=1280x720:rate=15:duration=20", "-c:v mpeg4 -q:v 5",
                          dir / "clip.mov");
    StoredMeeting meeting;
    meeting.id = "bench";
    meeting.mixFile = "mix.m4a";
    std::vector<ScreenCaptureClip> clips;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "clip" + std::to_string(i) + ".mov";
        fs::copy_file(dir / "clip.mov", dir / name);
        const double start = seconds * i / 40;
        clips.push_back({"c" + std::to_string(i), name, "Screen", start, start + 20, std::nullopt});
    }
    meeting.screenClips = clips;

    // Load to available.
    std::vector<double> opens;
    for (int round = 0; round < 5; ++round) {
        PlaybackController::Services services;
        services.directory = dir;
        services.makePlayer = [](const PlaybackComposition& composition) {
            return std::make_unique<MeetingPlayer>(composition);
        };
        services.loadEnvelope = nullptr;
        PlaybackController controller(services);
        const auto start = Clock::now();
        controller.load(meeting);
        while (!controller.available() && !controller.error() && since(start) < 10000) QTest::qWait(1);
        opens.push_back(since(start));
    }

    // Seek to the first audio heard: the clock moves once the server plays.
    const auto asset = MeetingPlaybackAsset::build(meeting, dir, mix);
    MeetingPlayer player(asset.item);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anywhere(10, seconds - 10);
    std::vector<double> seeks, peers;
    for (int round = 0; round < 20; ++round) {
        const double at = anywhere(random);
        player.pause();
        const auto start = Clock::now();
        player.seek(at);
        player.play();
        while (player.currentSeconds() <= at && since(start) < 5000) QCoreApplication::processEvents();
        seeks.push_back(since(start));
        const auto peerStart = Clock::now();
        vd::test::runCommand("ffmpeg -nostdin -loglevel error -ss " + std::to_string(at) + " -i '" + mix.string() +
                             "' -t 0.05 -f null -");
        peers.push_back(since(peerStart));
    }

    // Playing at 1× with video: over a clip, 20 s.
    player.seek(clips[10].startSeconds);
    player.play();
    const double cpuStart = cpuSeconds();
    const auto wall = Clock::now();
    QTest::qWait(20000);
    const double cpu = (cpuSeconds() - cpuStart) / (since(wall) / 1000) * 100;
    player.pause();

    std::printf("open to available:      %7.1f ms (median of %zu; target ≤ 500)\n", median(opens), opens.size());
    std::printf("seek to first audio:    %7.1f ms (median of 20; target ≤ 100)   ffmpeg -ss: %7.1f ms\n", median(seeks),
                median(peers));
    std::printf("playing at 1× with video: %5.1f %% of one core (target ≤ 15; whole process)\n", cpu);
    return 0;
}
