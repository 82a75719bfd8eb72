// Prints how much of one core the meeting capture chain takes with echo
// cancellation on (both tracks at 48 kHz), and the frame rate a 1080p screen
// recording holds on two cores (the whole process and its X server on the
// two idlest). Run it on an otherwise idle machine.

#include <X11/Xlib.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/ScreenRecorder.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

using namespace vd::app;

namespace {

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double processSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The engine with its two sound-server sources replaced by this program.
class FedEngine : public CaptureEngine {
public:
    using CaptureEngine::CaptureEngine;
    ~FedEngine() override { stop(); }
    ChunkHandler mic, system;

protected:
    void openMicrophone(const std::string&, ChunkHandler h, EndHandler) override { mic = std::move(h); }
    void openSystemAudio(ChunkHandler h, EndHandler) override { system = std::move(h); }
    void closeSources() override {}
};

void captureShare() {
    vd::test::TempDir dir;
    CaptureEngine::Config config;
    config.directory = dir.path();
    FedEngine engine(config);
    std::size_t frames = 0;
    engine.onMicFrame = [&](const std::vector<float>&) { ++frames; };
    engine.onSystemFrame = [&](const std::vector<float>&) { ++frames; };
    engine.setOptions({"", true, true});
    engine.start();

    // A minute of far-end speech-like noise and its echo in the room, in the
    // sound server's 50 ms chunks.
    constexpr int rate = 48000, chunk = 2400;
    constexpr double seconds = 60;
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> far(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < far.size(); ++i) {
        far[i] = noise(rng) * static_cast<float>(0.5 + 0.5 * std::sin(i * 2 * M_PI * 3 / rate));
    }
    std::vector<float> near(far.size());
    for (std::size_t i = 960; i < far.size(); ++i) near[i] = 0.4f * far[i - 960] + 0.02f * noise(rng);

    const double before = threadSeconds();
    for (std::size_t at = 0; at + chunk <= far.size(); at += chunk) {
        engine.system(far.data() + at, chunk, std::nullopt);
        engine.mic(near.data() + at, chunk, std::nullopt);
    }
    const double cpu = threadSeconds() - before;
    engine.stop();
    std::printf(
        "capture with echo cancellation, both tracks at 48 kHz: %.2f %% of one core (target <= 5 %%); %zu frames\n",
        100.0 * cpu / seconds, frames);
}

// Each core's idle share over the next half second, as /proc/stat counts it.
std::vector<double> idleShares() {
    auto sample = [] {
        std::vector<std::pair<double, double>> cores;  // idle, total
        std::ifstream stat("/proc/stat");
        std::string line;
        while (std::getline(stat, line)) {
            if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
                continue;
            std::istringstream fields(line.substr(line.find(' ')));
            double value = 0, total = 0, idle = 0;
            for (int i = 0; fields >> value; ++i) {
                total += value;
                if (i == 3 || i == 4) idle += value;  // idle, iowait
            }
            cores.emplace_back(idle, total);
        }
        return cores;
    };
    const auto before = sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto after = sample();
    std::vector<double> shares;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        const double total = after[i].second - before[i].second;
        shares.push_back(total > 0 ? (after[i].first - before[i].first) / total : 0.0);
    }
    return shares;
}

// Keeps every thread of this process, and what it starts later, on CORES:
// threads the executor started earlier would otherwise run anywhere.
void pinProcess(const cpu_set_t& cores) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        sched_setaffinity(tid, sizeof cores, &cores);
    }
}

void screenRate() {
    if (!vd::test::XvfbServer::installed()) {
        std::printf("screen capture at 1920 x 1080: Xvfb is not installed\n");
        return;
    }
    // Two cores, as the target says: the two idlest of this shared machine,
    // for the whole process and the X server it starts.
    // Only among the cores this run was given (taskset), so a pinned run
    // stays where it was pinned.
    const std::vector<double> idle = idleShares();
    cpu_set_t given;
    CPU_ZERO(&given);
    sched_getaffinity(0, sizeof given, &given);
    std::vector<int> order;
    for (std::size_t i = 0; i < idle.size(); ++i)
        if (CPU_ISSET(i, &given)) order.push_back(static_cast<int>(i));
    std::sort(order.begin(), order.end(), [&](int a, int b) { return idle[a] > idle[b]; });
    if (order.size() < 2) order = {0, 1};
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(order[0], &two);
    CPU_SET(order[1], &two);
    pinProcess(two);
    const double load = vd::test::loadAverage();
    std::printf("screen capture runs on cores %d and %d (idle %.0f %% and %.0f %% before), load average %.1f\n",
                order[0], order[1], idle.empty() ? 0.0 : 100 * idle[order[0]],
                idle.size() < 2 ? 0.0 : 100 * idle[order[1]], load);

    vd::test::XvfbServer server(1920, 1080);
    vd::test::TempDir dir;
    // A window that changes all the time, as a shared document or video does.
    auto o = vd::test::TestWindow::Options::defaults();
    o.x = 100;
    o.y = 100;
    o.width = 1200;
    o.height = 800;
    vd::test::TestWindow window(o);
    std::atomic<bool> running{true};
    std::thread painter([&] {
        std::uint32_t colour = 0x204080;
        while (running) {
            colour = colour * 1103515245u + 12345u;
            window.paint(colour & 0xFFFFFF);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });

    ScreenRecorder::Dependencies deps;
    deps.directory = dir.path();
    deps.chooser = [](ScreenSourceKind, bool, std::function<void(std::optional<ChosenScreenSource>)> done) {
        struct Immediate : SourceChooser {
            std::function<void(std::optional<ChosenScreenSource>)> done;
            void present() override {
                if (auto d = std::exchange(done, nullptr)) {
                    const auto content = vd::screen::shareableContent();
                    const auto& display = content.displays.front();
                    d(ChosenScreenSource{"display", "Screen", {vd::screen::Target::Kind::display, display.id}});
                }
            }
            void cancel() override {}
        };
        auto chooser = std::make_unique<Immediate>();
        chooser->done = std::move(done);
        return chooser;
    };
    ScreenRecorder recorder(deps);
    recorder.chooseSource(ScreenSourceKind::display);
    const auto begun = std::chrono::steady_clock::now();
    auto clock = [begun]() -> std::optional<double> {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    constexpr double seconds = 10;
    const double cpuBefore = processSeconds();
    recorder.start(ScreenRecordingQuality::full, clock);
    // The HEVC encoder's workers place themselves on every core of the
    // machine when they start: back onto the two.
    pinProcess(two);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto counters = recorder.counters();
    const double span = counters.lastTime.value_or(0) - counters.firstTime.value_or(0);
    const auto clip = recorder.finish(clock());
    const double cpu = processSeconds() - cpuBefore;
    running = false;
    painter.join();
    std::printf(
        "screen capture at 1920 x 1080 on 2 cores: %.1f frames/s (target 30), %lld dropped, %.0f %% CPU of the 2 "
        "cores, %.1f ms of CPU a frame written (%.1f ms at most for 30 frames/s)\n",
        span > 0 ? static_cast<double>(counters.framesWritten - 1) / span : 0.0,
        static_cast<long long>(recorder.counters().framesDropped), 100.0 * cpu / (2 * seconds),
        counters.framesWritten > 0 ? 1000.0 * cpu / static_cast<double>(counters.framesWritten) : 0.0, 2000.0 / 30);
    if (clip && clip->endSeconds > clip->startSeconds) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(dir.path() / clip->file, ec);
        if (!ec) {
            std::printf("the clip: %.2f MB a minute (%.1f s, %llu bytes)\n",
                        static_cast<double>(bytes) * 60 / (clip->endSeconds - clip->startSeconds) / 1e6,
                        clip->endSeconds - clip->startSeconds, static_cast<unsigned long long>(bytes));
        }
    }
}

}  // namespace

int main() {
    vd::test::TempHome home;
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    captureShare();
    screenRate();
    return 0;
}
