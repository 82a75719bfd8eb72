// Prints what one new live segment costs the meeting page late in a
// three-hour meeting (6,000 segments, eight speakers): merging it into the
// transcript and redrawing the page (lanes included), median and worst of
// 200 segments. Target: ≤ 5 ms each. "--segments N" changes the count.

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Page/view/MeetingWorkspaceView.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFakes.hpp"

using namespace vd::app;
using namespace vd::app::workspace;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::size_t count = 6000;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--segments")) count = std::stoul(argv[i + 1]);

    testing::PageSession session;
    MeetingWorkspaceModel::Services services;
    services.session = &session;
    MeetingWorkspaceModel model(std::move(services));
    MeetingWorkspaceView view(model);
    view.resize(1352, 850);
    view.show();
    model.showLive();
    session.startRecording("BENCH", std::chrono::system_clock::now());

    // Three hours: a segment every 1.8 s, speakers taking turns of a few
    // segments each.
    std::vector<LiveSegment> segments;
    const auto segmentAt = [](std::size_t i) {
        const std::int64_t at = static_cast<std::int64_t>(i) * 1800;
        return LiveSegment{static_cast<std::int64_t>(i),      at,  at + 1600, "a few words of the meeting go here",
                           "s" + std::to_string((i / 3) % 8), true};
    };
    const std::size_t measured = 200;
    for (std::size_t i = 0; i + measured < count; ++i) segments.push_back(segmentAt(i));
    session.segmentsHandler(segments);
    QApplication::processEvents();

    std::vector<double> costs;
    std::vector<double> mergeCosts;
    for (std::size_t i = segments.size(); i < count; ++i) {
        segments.push_back(segmentAt(i));
        const auto start = Clock::now();
        session.segmentsHandler(segments);
        mergeCosts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // What a real update costs: the changed widgets repaint on the next pass.
        QApplication::processEvents();
        costs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(costs.begin(), costs.end());
    std::sort(mergeCosts.begin(), mergeCosts.end());
    std::printf(
        "page: one live segment merged and the page redrawn at %zu segments (%zu blocks): median %.2f ms, "
        "worst %.2f ms (target 5 ms)\n",
        count, model.blocks().size(), costs[costs.size() / 2], costs.back());
    std::printf("page: of which the merge and the page's state: median %.2f ms\n", mergeCosts[mergeCosts.size() / 2]);
    return 0;
}
