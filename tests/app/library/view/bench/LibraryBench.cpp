// Figures, not a test: the meetings library over 1,000 meetings of 300
// segments each. Prints the first paint of the library (target 400 ms), the
// talk-prints and ordinals that follow it, search keystrokes with drawing
// (target 50 ms): one warm, and a word typed letter by letter and taken
// back; the search alone cold and warm, beside grep -rilF over the same
// transcripts.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/library/view/LibraryViews.hpp"
#include "tests/app/library/LibraryFixture.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using namespace vd::app::library;
using namespace vd::test::library;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

const char* const kWords[] = {"roadmap", "hiring", "launch", "pricing", "customer", "budget", "design", "review"};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vd::test::TempDir dir;
    const int meetings = 1000, segments = 300;
    const auto now = Clock::now();
    for (int m = 0; m < meetings; ++m) {
        std::vector<LiveSegment> talk;
        talk.reserve(segments);
        for (int s = 0; s < segments; ++s) {
            std::string text = "we talked about the " + std::string(kWords[(m * 7 + s) % 8]) + " and what comes next " +
                               std::to_string(s);
            talk.push_back(segment(s, s * 4000, s * 4000 + 3500, std::move(text), s % 3 ? "s1" : "mic"));
        }
        auto record =
            meeting("m" + std::to_string(m), "Meeting " + std::to_string(m), now - std::chrono::hours(5 * m + 1),
                    m % 3 ? StoredMeeting::State::localOnly : StoredMeeting::State::inVellumox, {"mic", "s1"});
        MeetingStore::save(dir.path(), record, talk);
    }
    std::printf("library of %d meetings × %d segments\n", meetings, segments);

    // Listing runs on the library's own queue, before the view is made.
    auto start = std::chrono::steady_clock::now();
    auto listed = MeetingStore::list(dir.path()).meetings;
    std::printf("listing the folder (library queue): %.1f ms\n", msSince(start));
    auto store = std::make_shared<ListedStore>(dir.path(), std::move(listed));
    MeetingsLibraryModel::Services services;
    services.store = store;
    services.transcripts = std::make_shared<TranscriptShelf>(dir.path());

    const auto paintStart = std::chrono::steady_clock::now();
    MeetingsLibraryModel model(services);
    const double modelMs = msSince(paintStart);
    MeetingsLibraryView view(model);
    const double viewMs = msSince(paintStart);
    view.resize(1280, 900);
    view.show();
    view.grab();
    const double firstPaint = msSince(paintStart);
    std::printf("  model %.1f ms, widgets %.1f ms, shown and drawn %.1f ms\n", modelMs, viewMs - modelMs,
                firstPaint - viewMs);
    if (!QTest::qWaitFor([&] { return model.talkPrints().size() == static_cast<std::size_t>(meetings); }, 120000)) {
        std::fprintf(stderr, "the talk-prints were not ready in 120 s\n");
        return 1;
    }
    const double prints = msSince(paintStart);
    std::printf("first paint: %.1f ms (target 400 ms); talk-prints and ordinals ready after %.1f ms\n", firstPaint,
                prints);

    // The same again in a process whose fonts, symbols and formatters are
    // loaded: what showing the library costs once the program runs.
    const auto againStart = std::chrono::steady_clock::now();
    {
        MeetingsLibraryModel second(services);
        MeetingsLibraryView secondView(second);
        secondView.resize(1280, 900);
        secondView.show();
        secondView.grab();
        std::printf("first paint of a second library view: %.1f ms\n", msSince(againStart));
    }

    // One keystroke: the query changes and the list card is drawn again.
    const auto keystroke = [&](const std::string& query) {
        const auto start = std::chrono::steady_clock::now();
        model.setQuery(query);
        view.grab();
        return msSince(start);
    };
    keystroke("budg");  // the first keystroke fills the search's caches
    const double warm = keystroke("budget");
    const double warm2 = keystroke("budge");
    // A word typed letter by letter and taken back, from a cleared field:
    // the first letter searches every transcript, the rest narrow down.
    keystroke("");
    std::vector<double> typed;
    for (const char* q : {"p", "pr", "pri", "pric", "prici", "pricin", "pricing", "pricin", "prici", "pric"})
        typed.push_back(keystroke(q));
    const double firstLetter = typed.front();
    keystroke("budget");
    std::sort(typed.begin(), typed.end());
    TranscriptShelf cold(dir.path());
    start = std::chrono::steady_clock::now();
    const auto groups = searchResults(model.meetings(), Filter::all, "budget", cold.source());
    const double coldSearch = msSince(start);
    start = std::chrono::steady_clock::now();
    const auto again = searchResults(model.meetings(), Filter::all, "budget", cold.source());
    const double warmSearch = msSince(start);

    const std::string grep = "grep -rilF budget '" + dir.path().string() + "' --include='*.segments.json' > /dev/null";
    start = std::chrono::steady_clock::now();
    const int status = std::system(grep.c_str());
    const double grepMs = msSince(start);
    std::printf("search keystroke with drawing: %.1f ms, %.1f ms (target 50 ms)\n", warm, warm2);
    std::printf(
        "typing and taking back a word, keystroke with drawing: median %.1f ms, worst %.1f ms, first letter %.1f ms "
        "(target 50 ms)\n",
        typed[typed.size() / 2], typed.back(), firstLetter);
    std::printf(
        "search alone: %.1f ms cold (every file read), %.1f ms warm (cache by modification time); "
        "%zu meetings, %zu groups again\n",
        coldSearch, warmSearch, groups.size(), again.size());
    std::printf("grep -rilF over the same files: %.1f ms (status %d)\n", grepMs, status);
    // The cached results must be those of a fresh read.
    const auto shown = model.searchGroups();
    bool same = shown.size() == groups.size();
    for (std::size_t i = 0; same && i < shown.size(); ++i) {
        same = shown[i].meeting.id == groups[i].meeting.id && shown[i].total == groups[i].total &&
               shown[i].hits == groups[i].hits;
    }
    std::printf("the view's results equal a fresh read: %s\n", same ? "yes" : "NO");
    return 0;
}
