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
#include <vector>

#include "tests/textnorm/bench/Throughput.hpp"
#include "textnorm/textnorm.h"

namespace {

const char* const kPlain[] = {"the",    "meeting", "moved",  "to",    "please", "send",   "notes",  "about",
                              "budget", "review",  "with",   "team",  "after",  "lunch",  "we",     "should",
                              "call",   "client",  "report", "shows", "growth", "before", "launch", "and"};
// An entry may hold several words, so dictation counts the words inside it, while main times each
// entry as a single expression.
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

// Builds sentences until they hold at least the requested number of words. The fixed seed gives
// the same text on every run, so figures from different runs can be compared. The last sentence is
// finished even when the count is reached partway, so the total may end a little above the
// request.
std::vector<std::string> dictation(std::size_t words) {
    std::mt19937 random(7);
    std::vector<std::string> sentences;
    std::size_t count = 0;
    while (count < words) {
        std::string s;
        // Gives 8 to 19 slots, not words: a slot filled with an expression adds several words at
        // once.
        const int length = 8 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            if (!s.empty()) s.push_back(' ');
            // About one slot in five gets an expression; a second draw then picks which one.
            if (random() % 5 == 0) {
                const std::string e = kExpressions[random() % std::size(kExpressions)];
                s += e;
                // Words are the spaces plus one: "five dollars and fifty cents" has four spaces
                // and counts as five.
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

// Each answer is freed as soon as it is made, so memory doesn't pile up during the timing. The
// sentences are only read, which lets eight threads run this over the same vector at once.
void normalizeAll(const std::vector<std::string>& sentences) {
    for (const auto& s : sentences) nemo_free_string(nemo_normalize_sentence(s.c_str()));
}

}  // namespace

int main() {
    using vd::textnorm::bench::secondsSince;
    const std::size_t kWords = 10000;
    const auto text = dictation(kWords);
    // The work runs ten times in all: once to warm up, once alone and once on each of eight
    // threads.
    vd::textnorm::bench::printThroughput("nemo_normalize_sentence", "word", kWords, 3000, [&] { normalizeAll(text); });

    // 2,000 rounds over the 20 phrases make 40,000 calls, which at the target rate take 0.8
    // seconds.
    const int rounds = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const char* e : kExpressions) nemo_free_string(nemo_normalize(e));
    const double expressions = rounds * std::size(kExpressions) / secondsSince(start);
    std::printf("nemo_normalize: %10.0f expressions/s (target >= 50,000)\n", expressions);
    return 0;
}
