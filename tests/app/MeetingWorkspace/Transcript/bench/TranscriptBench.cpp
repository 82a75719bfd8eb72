// Figures, not a test: the transcript tab over a 2-hour meeting of 3,000
// segments. Prints the blocks merged and the tab first painted (target
// 300 ms) and one search keystroke over the blocks until its frame is drawn
// (target 16 ms), the search's share and the rows' apart, and the rows
// built under the list's end once the frame is drawn.
#include <QApplication>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"

using namespace vd::app;
using namespace vd::app::workspace::transcript;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const char* const kWords[] = {"roadmap", "hiring", "launch", "pricing", "customer", "budget", "design", "review"};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = 3000;
    std::vector<LiveSegment> segments;
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        LiveSegment s;
        s.seq = i;
        s.startMs = static_cast<std::int64_t>(i) * 2400;
        s.endMs = s.startMs + 2200;
        // Speakers take turns at every segment: one block a segment.
        s.speakerKey = i % 4 == 0 ? "mic" : "s" + std::to_string(i % 4);
        s.text =
            "we went over the " + std::string(kWords[(i * 5) % 8]) + " and what comes next, item " + std::to_string(i);
        segments.push_back(std::move(s));
    }
    StoredMeeting meeting;
    meeting.id = "bench";
    meeting.title = "Two hours";
    meeting.durationSeconds = 7200;
    meeting.speakerKeys = {"mic", "s1", "s2", "s3"};

    SpeakerNamingModel::Services ns;
    ns.accountName = [] { return std::optional<std::string>("Ana Lee"); };
    SpeakerNamingModel naming(ns);
    TranscriptTabModel::Services ts;
    ts.naming = &naming;
    TranscriptTabModel model(ts);

    const auto start = std::chrono::steady_clock::now();
    model.showStored(meeting, segments);
    const double merged = msSince(start);
    TranscriptTabView view(model);
    view.resize(420, 900);
    view.show();
    view.grab();
    const double painted = msSince(start);
    std::printf("transcript of %d segments → %zu blocks\n", count, model.blocks().size());
    std::printf("merged %.1f ms; merged and first painted %.1f ms (target 300 ms)\n", merged, painted);

    // The same search on a model no view listens to: the search alone.
    TranscriptTabModel searchOnly(ts);
    searchOnly.showStored(meeting, segments);

    const char* const queries[] = {"b", "bu", "bud", "budg", "budget", "budget and", "", "item 29", "zzz", ""};
    double worst = 0, worstFilter = 0, worstRows = 0, worstAfter = 0, total = 0;
    const char* worstQuery = "";
    for (const char* q : queries) {
        const auto f0 = std::chrono::steady_clock::now();
        searchOnly.setSearchQuery(QString::fromUtf8(q));
        const double filter = msSince(f0);
        worstFilter = std::max(worstFilter, filter);
        const auto t0 = std::chrono::steady_clock::now();
        model.setSearchQuery(QString::fromUtf8(q));
        worstRows = std::max(worstRows, msSince(t0));
        view.grab();
        const double all = msSince(t0);
        const std::size_t shown = view.rows().size();
        // What waits for the frame: the batch of rows under the list's end,
        // the rows put away.
        const auto a0 = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        const double after = msSince(a0);
        worstAfter = std::max(worstAfter, after);
        if (all > worst) worstQuery = q;
        if (getenv("VD_BENCH_EACH"))
            std::printf("  \"%s\": %.1f ms (the search %.2f ms), %zu rows built; after the frame %.1f ms, %zu rows\n",
                        q, all, filter, shown, after, view.rows().size());
        worst = std::max(worst, all);
        total += all;
    }
    const double n = static_cast<double>(std::size(queries));
    std::printf(
        "search keystroke over %zu blocks: mean %.1f ms, worst %.1f ms at \"%s\" (target 16 ms); "
        "the search alone worst %.1f ms, the search and the rows made worst %.1f ms; after the frame, the rows "
        "under the list's end worst %.1f ms\n",
        model.blocks().size(), total / n, worst, worstQuery, worstFilter, worstRows, worstAfter);
    return 0;
}
