// Prints how long a title suggestion takes over 20,000 characters of
// transcript with the installed WordNet: the first call (which reads the
// dictionary) and the median of later ones, beside the 50 ms target. Run by
// hand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/core/MeetingTitleSuggestion.hpp"
#include "platform/nl/WordTagger.hpp"

// Builds a synthetic transcript by cycling four sentences, then times the same suggest call
// through one lambda that returns the elapsed milliseconds with the title. The order matters: the
// call that pays for loading must come before the twenty repeats.
int main() {
    const std::vector<std::string> lines = {
        "So the budget for the migration is mostly settled, we still need the pricing from Lisbon. ",
        "Einstein said the United Nations office wants the roadmap before the review next week. ",
        "I think the vendor contract covers the servers, but the storage pricing is open. ",
        "Let's move the migration to March and keep the budget review on the agenda. ",
    };
    std::string transcript;
    // The loop stops at or just past 20,000, overshooting by less than one sentence; the resize
    // below then cuts the text to the exact length, possibly in the middle of a word.
    for (std::size_t i = 0; transcript.size() < 20000; ++i) transcript += lines[i % lines.size()];
    transcript.resize(20000);
    const std::string summary = "The team discussed the migration budget and pricing with the Lisbon office.";

    const auto tagger = vd::nl::wordNetTagger();
    // The tagger is obtained before the clock starts, so fetching it is not part of any figure.
    const auto time = [&] {
        const auto start = std::chrono::steady_clock::now();
        const auto title =
            vd::app::workspace::MeetingTitleSuggestion::suggest({}, summary, transcript, {"Dana Smith"}, *tagger);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return std::make_pair(ms, title.value_or("(none)"));
    };
    const auto [first, title] = time();
    std::vector<double> runs;
    for (int i = 0; i < 20; ++i) runs.push_back(time().first);
    // With 20 sorted runs, index 20 / 2 = 10 is the eleventh smallest, the upper of the two middle
    // values.
    std::sort(runs.begin(), runs.end());
    std::printf(
        "title suggestion, 20,000 characters: first call %.1f ms (reads WordNet), median %.1f ms "
        "(target 50 ms); suggested \"%s\"\n",
        first, runs[runs.size() / 2], title.c_str());
}
