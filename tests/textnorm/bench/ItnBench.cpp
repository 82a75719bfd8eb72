// Speed of the spoken-to-written side through the C interface: words per
// second of nemo_normalize_sentence over a 10,000-word dictation-like text
// on one thread and on eight at once, and expressions per second of
// nemo_normalize over the example phrases of each kind. Run by hand; no
// spoken-to-written normalizer of English is packaged for a side-by-side
// run, so the figures stand beside their targets.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "textnorm/textnorm.h"

namespace {

const char* const kPlain[] = {"the",    "meeting", "moved",  "to",    "please", "send",   "notes",  "about",
                              "budget", "review",  "with",   "team",  "after",  "lunch",  "we",     "should",
                              "call",   "client",  "report", "shows", "growth", "before", "launch", "and"};
const char* const kExpressions[] = {"twenty five",
                                    "two hundred five",
                                    "five dollars and fifty cents",
                                    "three thirty p m",
                                    "january fifth",
                                    "twenty first",
                                    "three point one four",
                                    "sixty kilometers per hour",
                                    "three quarters",
                                    "nineteen eighty four",
                                    "quarter past two",
                                    "ten minutes to five",
                                    "fifty cents",
                                    "two point five million dollars",
                                    "user dot name at example dot com",
                                    "one nine two dot one six eight dot zero dot one",
                                    "five five five one two three four",
                                    "the fifth of january twenty twenty",
                                    "minus five degrees celsius",
                                    "doctor smith"};

std::vector<std::string> dictation(std::size_t words) {
    std::mt19937 random(7);
    std::vector<std::string> sentences;
    std::size_t count = 0;
    while (count < words) {
        std::string s;
        const int length = 8 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            if (!s.empty()) s.push_back(' ');
            if (random() % 5 == 0) {
                const std::string e = kExpressions[random() % std::size(kExpressions)];
                s += e;
                count += static_cast<std::size_t>(std::count(e.begin(), e.end(), ' ')) + 1;
            } else {
                s += kPlain[random() % std::size(kPlain)];
                ++count;
            }
        }
        s.push_back('.');
        sentences.push_back(std::move(s));
    }
    return sentences;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of the whole process so far: on a busy machine eight
// threads may get fewer than eight cores, and the time each word costs
// shows whether they slowed one another down.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void normalizeAll(const std::vector<std::string>& sentences) {
    for (const auto& s : sentences) nemo_free_string(nemo_normalize_sentence(s.c_str()));
}

}  // namespace

int main() {
    const std::size_t kWords = 10000;
    const auto text = dictation(kWords);
    normalizeAll(text);  // tables built, caches warm

    auto start = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    normalizeAll(text);
    const double one = kWords / seconds(start);
    const double cpuOne = (cpuSeconds() - cpu) / kWords;

    start = std::chrono::steady_clock::now();
    cpu = cpuSeconds();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&] { normalizeAll(text); });
    for (auto& thread : threads) thread.join();
    const double eight = 8 * kWords / seconds(start);
    const double cpuEight = (cpuSeconds() - cpu) / (8 * kWords);

    const int rounds = 2000;
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const char* e : kExpressions) nemo_free_string(nemo_normalize(e));
    const double expressions = rounds * std::size(kExpressions) / seconds(start);

    std::printf("nemo_normalize_sentence, one thread:    %10.0f words/s   (target >= 3,000)\n", one);
    std::printf("nemo_normalize_sentence, eight threads: %10.0f words/s   (%.1fx one; target >= 6x)\n", eight,
                eight / one);
    std::printf("processor time per word: %.1f us on one thread, %.1f us on eight (%.2fx; %u cores here)\n",
                cpuOne * 1e6, cpuEight * 1e6, cpuEight / cpuOne, std::thread::hardware_concurrency());
    std::printf("nemo_normalize:                         %10.0f expressions/s (target >= 50,000)\n", expressions);
    return 0;
}
