// How fast the Sembrik normaliser reads English: the first use of its
// tables (in this fresh process), a megabyte of mixed text, and the median
// sentence. Run on one core (taskset -c 0); prints each figure beside its
// target.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "speech/PocketTts.hpp"
#include "tests/speech/TTS/PocketTTS/Sembrik/SembrikCorpus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename F>
double timed(F&& f) {
    const auto start = Clock::now();
    f();
    return secondsSince(start);
}

}  // namespace

int main() {
    using vd::speech::SembrikTextNormalizer::normalize;
    // Touches every table: abbreviations, slash units, top-level domains,
    // the character tables.
    const std::string warmup = "On Dec. 5 visit example.com and/or pay $5m ★★ at 25°C, Ōsaka α.";
    std::string sink;
    const double first = timed([&] { sink = normalize(warmup); });
    double again = 1e9;
    for (int i = 0; i < 20; ++i) again = std::min(again, timed([&] { sink = normalize(warmup); }));
    std::printf("tables, first use:  %8.3f ms   (target <= 5 ms)\n", (first - again) * 1e3);

    const std::string text = vd::speech::test::corpusText(1 << 20);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) best = std::min(best, timed([&] { sink = normalize(text); }));
    const double megabytes = static_cast<double>(text.size()) / (1 << 20);
    std::printf("1 MB mixed English: %8.3f s    (target <= 0.5 s), %.1f MB/s (target >= 2 MB/s)\n", best / megabytes,
                megabytes / best);

    const auto sentences = vd::speech::test::corpusSentences(5000, 21);
    std::vector<double> times;
    times.reserve(sentences.size());
    std::size_t bytes = 0;
    for (const auto& sentence : sentences) {
        bytes += sentence.text.size();
        times.push_back(timed([&] { sink = normalize(sentence.text); }));
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    std::printf("median sentence:    %8.2f us   (target <= 30 us), %zu sentences of about %zu bytes\n",
                times[times.size() / 2] * 1e6, sentences.size(), bytes / sentences.size());
    return sink.empty() ? 1 : 0;
}
