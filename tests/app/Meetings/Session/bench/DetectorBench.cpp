// Prints the cost of one meeting-detector poll while no program holds a
// microphone (target ≤ 1 ms), against a private sound server, beside the
// same question asked by running `pactl list short source-outputs`; and the
// poll's cost when no sound server runs at all.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/Meetings/Session/DesktopMeetingDetector.hpp"
#include "app/Meetings/Session/DesktopMeetingProbe.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures summary(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100]};
}

// Times ROUNDS idle polls of a detector over the real probe, run where the
// timer's decision runs.
Figures idlePolls(int rounds) {
    DesktopMeetingDetector::Services services;
    services.probe = std::make_shared<DesktopMeetingProbe>();
    services.probeInline = true;
    DesktopMeetingDetector detector(std::move(services));
    detector.poll();  // connects
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        detector.poll();
        ms.push_back(since(start));
    }
    return summary(std::move(ms));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    vd::test::TempHome home;
    {
        vd::test::PulseTestServer server;
        server.addMicrophone();
        const Figures ours = idlePolls(2000);
        std::vector<double> peer;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            server.pactl("list short source-outputs");
            peer.push_back(since(start));
        }
        const Figures pactl = summary(std::move(peer));
        std::printf("detector poll, microphone idle: median %.3f ms, p95 %.3f ms (target <= 1 ms)\n", ours.median,
                    ours.p95);
        std::printf("   pactl list short source-outputs: median %.3f ms\n", pactl.median);
    }
    vd::test::ScopedEnv none("PULSE_SERVER", vd::test::kNoSoundServer);
    const Figures offline = idlePolls(200);
    std::printf("detector poll, no sound server: median %.3f ms, p95 %.3f ms\n", offline.median, offline.p95);
    return 0;
}
