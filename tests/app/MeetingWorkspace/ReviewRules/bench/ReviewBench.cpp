// Prints how long the review's pure rules take: rebuilding 300 action items
// with matches into their groups and lines (beside the 2 ms target), and a
// title suggestion over 20,000 characters of transcript with the installed
// WordNet, its first call (which reads the dictionary) and the median of
// later ones (beside the 50 ms target). Run by hand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/ReviewRules/MeetingActionItems.hpp"
#include "app/MeetingWorkspace/ReviewRules/MeetingTitleSuggestion.hpp"
#include "platform/nl/WordTagger.hpp"
#include "tests/support/BenchFigures.hpp"

using vd::test::median;

namespace {

// Times the whole rebuild from 150 suggestions and 150 markers, 300 items together. The input is
// built once, before the clock starts, so the figure holds the rules and not the setup.
void actionItems() {
    namespace AI = vd::app::workspace::MeetingActionItems;
    std::vector<vd::app::meetings::Suggestion> suggestions;
    std::vector<vd::app::MeetingMarker> markers;
    std::map<std::string, vd::app::meetings::VellumoxLookup::Hit> matches;
    for (int i = 0; i < 150; ++i) {
        vd::app::meetings::Suggestion s;
        s.id = "s" + std::to_string(i);
        // The kinds take turns, which gives 50 of each and keeps the grouping from having a single
        // kind to deal with.
        s.kind = i % 3 == 0 ? "ticket" : i % 3 == 1 ? "task" : "update";
        s.status = "pending";
        s.payload.title = "Suggestion " + std::to_string(i);
        suggestions.push_back(s);
        vd::app::MeetingMarker m;
        m.id = "m" + std::to_string(i);
        m.text = "Marker " + std::to_string(i);
        // The board id below is written through fields, so fields must hold a value first.
        m.fields = vd::app::MarkerTaskFields{};
        // Five boards, b0 to b4, with 30 markers each; b0 is also the board handed to the items
        // call below.
        m.fields->boardId = "b" + std::to_string(i % 5);
        markers.push_back(m);
        // A match is keyed by "m:" and the marker's id, such as "m:m4". Every fourth marker gets
        // one, 38 of the 150.
        if (i % 4 == 0) matches["m:m" + std::to_string(i)] = {};
    }
    vd::app::meetings::ProjectReference reference;
    std::vector<double> runs;
    std::size_t groups = 0;
    // Fifty runs on the same input, reported by their median, so a single run interrupted by the
    // system does not move the figure.
    for (int run = 0; run < 50; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto items = AI::items(suggestions, {}, markers, {}, std::string("b0"), reference, 0);
        const auto built = AI::groups(items, {}, matches, {});
        // The text lines are part of the measured work: one for the selection and one for each
        // group.
        std::string lines = AI::selectionLine(built, {});
        for (const auto& g : built) lines += AI::countLine(g);
        groups = built.size();
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("action items, 300 with matches into %zu groups and their lines: median %.2f ms (target 2 ms)\n",
                groups, median(runs));
}

}  // namespace

int main() {
    actionItems();
    const std::vector<std::string> lines = {
        "So the budget for the migration is mostly settled, we still need the pricing from Lisbon. ",
        "Einstein said the United Nations office wants the roadmap before the review next week. ",
        "I think the vendor contract covers the servers, but the storage pricing is open. ",
        "Let's move the migration to March and keep the budget review on the agenda. ",
    };
    std::string transcript;
    // Repeats the four sentences until there are at least 20,000 characters; the resize then cuts
    // to exactly that, possibly in the middle of a word. The sentences are plain ASCII, so bytes
    // and characters agree.
    for (std::size_t i = 0; transcript.size() < 20000; ++i) transcript += lines[i % lines.size()];
    transcript.resize(20000);
    const std::string summary = "The team discussed the migration budget and pricing with the Lisbon office.";

    // One tagger serves every timed call, so what the first call loads is there for the later
    // ones.
    const auto tagger = vd::nl::wordNetTagger();
    const auto time = [&] {
        const auto start = std::chrono::steady_clock::now();
        // No topics are passed, since a usable topic would give the title without the summary and
        // transcript being weighed.
        const auto title =
            vd::app::workspace::MeetingTitleSuggestion::suggest({}, summary, transcript, {"Dana Smith"}, *tagger);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return std::make_pair(ms, title.value_or("(none)"));
    };
    // Must stay ahead of the loop below: this is the call that pays for reading the dictionary,
    // and it is kept out of the median.
    const auto [first, title] = time();
    std::vector<double> runs;
    // Twenty further calls, keeping the time and dropping the title, which was already taken from
    // the first.
    for (int i = 0; i < 20; ++i) runs.push_back(time().first);
    std::printf(
        "title suggestion, 20,000 characters: first call %.1f ms (reads WordNet), median %.1f ms "
        "(target 50 ms); suggested \"%s\"\n",
        first, median(runs), title.c_str());
}
