// Figures of the meeting panel's faces on a real X server (a private Xvfb):
// reconfiguring the live transcript when only its newest line changed, and
// the recording capsule's share of one core while levels arrive 20 times a
// second; the whole panel fed 3,000 segments one by one, and its share of a
// core under level updates. Printed beside their targets; never a test.

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/MeetingPanel/view/FloatingMeetingPanel.hpp"
#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"
#include "app/core/Notifier.hpp"
#include "tests/app/MeetingPanel/FakePanelSession.hpp"
#include "app/MeetingPanel/view/TranscriptView.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace {

using vd::app::panel::TranscriptLine;

std::vector<TranscriptLine> lines(int count, int generation) {
    std::vector<TranscriptLine> out;
    for (int i = 0; i < count; ++i)
        out.push_back({i % 2 ? "s1" : "mic", i % 2 ? "Speaker 1" : "You",
                       "Something said in the meeting, long enough to wrap onto a second line of the panel " +
                           std::to_string(i) + (i + 1 == count ? " " + std::to_string(generation) : ""),
                       double(i) * 4000});
    return out;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one core the process uses while PUSH gets new levels 20
// times a second (VD_BENCH_SECONDS long, 10 s by default); N counts them.
double shareUnderLevels(QApplication& app, int& n, const std::function<void(double mic, double system)>& push) {
    QTimer levels;
    QObject::connect(&levels, &QTimer::timeout, [&] {
        ++n;
        push(0.5 + 0.4 * std::sin(n * 0.7), 0.5 + 0.4 * std::cos(n * 0.3));
    });
    levels.start(50);
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(getenv("VD_BENCH_SECONDS") ? atoi(getenv("VD_BENCH_SECONDS")) * 1000 : 10000, &app,
                       &QApplication::quit);
    app.exec();
    return (cpuSeconds() - cpuStart) / (wall.nsecsElapsed() / 1e9) * 100;
}

class NoNotifications : public vd::app::Notifier {
public:
    void post(const std::string&, const std::string&) override {}

protected:
    bool openCheckedWebPage(const std::string&) override { return true; }
};

// The whole panel shown while a meeting records: each new segment goes
// through the echo filter over the whole list, the merge and a render.
void wholePanel(QApplication& app) {
    using Kind = vd::app::RecordingState::Kind;
    vd::test::FakePanelSession session;
    NoNotifications notifier;
    vd::app::panel::MeetingPanelCoordinator::Services services{session};
    services.accountName = [] { return std::optional<std::string>("Ana"); };
    vd::app::panel::FloatingMeetingPanel panel(std::move(services), notifier, {});
    session.set(Kind::warming);
    session.set(Kind::recording);
    QApplication::processEvents();
    const int segments = getenv("VD_BENCH_SEGMENTS") ? atoi(getenv("VD_BENCH_SEGMENTS")) : 3000;
    QElapsedTimer timer;
    qint64 last = 0;
    for (int i = 0; i < segments; ++i) {
        const std::int64_t start = std::int64_t(i) * 3000;
        timer.start();
        session.add(start, start + 2500,
                    "Something said in the meeting, number " + std::to_string(i) + ", long enough to wrap once",
                    i % 3 == 0 ? "mic" : "s" + std::to_string(i % 3));
        QApplication::processEvents();
        last = timer.nsecsElapsed();
    }
    std::printf("whole panel, segment %d fed one by one: %.3f ms for the last feed and render (target: at most 5 ms)\n",
                segments, last / 1e6);

    int n = 0;
    const double share =
        shareUnderLevels(app, n, [&](double mic, double system) { session.levels(float(mic), float(system)); });
    std::printf("whole panel, %d level updates at 20 a second: %.2f %% of one core (target: at most 2 %%)\n", n, share);
}

}  // namespace

int main(int argc, char** argv) {
    vd::test::ProcessTempRoot temporaryRoot;
    auto display = std::make_unique<vd::test::XvfbServer>(1280, 800);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);

    {
        vd::app::panel::TranscriptView view;
        view.resize(360, 300);
        view.show();
        view.configure(lines(40, 0), false);
        QApplication::processEvents();
        const int rounds = getenv("VD_BENCH_ROUNDS") ? atoi(getenv("VD_BENCH_ROUNDS")) : 500;
        std::size_t kept = 0;
        QElapsedTimer timer;
        qint64 nanos = 0;
        for (int r = 1; r <= rounds; ++r) {
            const auto before = view.lineViews();
            timer.start();
            view.configure(lines(40, r), false);
            nanos += timer.nsecsElapsed();
            const auto after = view.lineViews();
            kept = 0;
            for (std::size_t i = 0; i + 1 < after.size(); ++i) kept += after[i] == before[i];
            QApplication::processEvents();
        }
        std::printf(
            "transcript face, 40 lines, only the last changed: %.3f ms per configure, %zu rows kept "
            "(target: at most 1 ms, 39 kept)\n",
            nanos / 1e6 / rounds, kept);
    }

    {
        vd::app::panel::MeetingPanelActions actions;
        vd::app::panel::RecordingCapsuleView capsule(actions);
        capsule.resize(380, 40);
        capsule.show();
        const double now =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        capsule.configure({now - 5000, getenv("VD_BENCH_PAUSED") != nullptr, 0.2, 0.2, false, std::nullopt});
        QApplication::processEvents();
        int n = 0;
        const double share =
            shareUnderLevels(app, n, [&](double mic, double system) { capsule.updateLevels(mic, system); });
        std::printf("recording capsule, %d level updates at 20 a second: %.2f %% of one core (target: at most 1 %%)\n",
                    n, share);
    }
    wholePanel(app);
    return 0;
}
