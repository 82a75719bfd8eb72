// Speed of vocabulary rescoring on one core (processor time of the running
// thread): ctcTokenRescore of a 30-second utterance (375 frames of 1,025
// ids) for vocabularies of 10, 100 and 1,000 terms, the spelling similarity
// beside python3-levenshtein, and BK-tree searches beside a full scan.

#include <nlohmann/json.hpp>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "speech/Shared/StringUtils.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using namespace vd::speech;

// Waiting and the work of child processes are not counted, so a reading is useful just for the
// difference from another one on the same thread.
double now() {
    timespec spec{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return static_cast<double>(spec.tv_sec) + static_cast<double>(spec.tv_nsec) * 1e-9;
}

// Both length limits are included: for 5 and 10 the remainder of a division by 6 is 0 to 5, giving
// 5 to 10 letters. longest must not be below shortest, since a longest of shortest - 1 would
// divide by zero.
std::string randomWord(std::mt19937& random, int shortest, int longest) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::string out;
    const int length = shortest + static_cast<int>(random() % static_cast<unsigned>(longest - shortest + 1));
    for (int i = 0; i < length; ++i) out += letters[random() % letters.size()];
    return out;
}

// One id per letter and one per word-starting letter: every term encodes.
std::shared_ptr<const CtcTokenizer> letterTokenizer(const std::filesystem::path& folder) {
    nlohmann::json vocab = nlohmann::json::object();
    int id = 0;
    // Ids alternate between the plain and the word-starting form: a is 0 and 1, b is 2 and 3, and
    // z ends at 50 and 51. They all fit within the 1,025 columns of the frames.
    for (char c = 'a'; c <= 'z'; ++c) {
        vocab[std::string(1, c)] = id++;
        vocab["\xE2\x96\x81" + std::string(1, c)] = id++;
    }
    nlohmann::json merges = nlohmann::json::array();
    // The merges join the word marker to a letter and never two letters, so a term has about as
    // many ids as letters. A word-starting "cat" becomes 5, 0, 38.
    for (char c = 'a'; c <= 'z'; ++c) merges.push_back("\xE2\x96\x81 " + std::string(1, c));
    // The temporary stream closes at the end of this statement, so the load below reads a complete
    // file.
    std::ofstream(folder / "tokenizer.json")
        << nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}.dump();
    return CtcTokenizer::load(folder);
}

void rescoring(const std::filesystem::path& folder) {
    std::mt19937 random(11);
    const auto tokenizer = letterTokenizer(folder);
    // 375 frames at 0.08 s each make the 30 seconds that the word timings below cover.
    CtcLogProbs frames(375, std::vector<float>(1025));
    std::normal_distribution<float> logit(0.0f, 3.0f);
    for (auto& row : frames) {
        for (float& v : row) v = logit(random);
    }
    frames = CtcKeywordSpotter::applyLogSoftmax(frames, 1024, 1.0f, 0.0f);
    // Limits in milliseconds, one for each vocabulary size in the loop below and in the same
    // order. tier moves on once per size, so a size added there needs a target here.
    const double targets[] = {5, 50, 500};
    int tier = 0;
    for (const int size : {10, 100, 1000}) {
        CustomVocabularyContext vocabulary;
        for (int i = 0; i < size; ++i) {
            const std::string text = randomWord(random, 5, 10);
            // Each term carries its token ids from the start, so encoding the vocabulary is not
            // part of the timed work.
            vocabulary.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer->encode(text));
        }
        // 75 words over 30 s, every fifth a misspelling of a term.
        std::vector<TokenTiming> timings;
        std::string transcript;
        for (int w = 0; w < 75; ++w) {
            std::string word = randomWord(random, 2, 8);
            // This picks words 0, 5, 10 and so on, 15 of the 75. One letter of a term is
            // overwritten with x, so the word differs from its term in one place, or in none if
            // that letter was x already.
            if (w % 5 == 0) {
                word = vocabulary.terms[random() % vocabulary.terms.size()].text();
                word[random() % word.size()] = 'x';
            }
            // Word w starts at w × 0.4 s and lasts 0.3 s, so the last one, 74, runs from 29.6 to
            // 29.9 s and stays inside the frames. The timings and the transcript are built in the
            // same pass so that they hold the same words in the same order.
            timings.push_back(TokenTiming{"\xE2\x96\x81" + word, 0, w * 0.4, w * 0.4 + 0.3, 0.9f});
            transcript += (w ? " " : "") + word;
        }
        // The spotter gets empty models because the frames are passed in ready-made. Building the
        // rescorer happens before the clock starts.
        const VocabularyRescorer rescorer(CtcKeywordSpotter(CtcModels{}, 1024), vocabulary,
                                          VocabularyRescorer::Config::defaults(), tokenizer);
        const double start = now();
        // The largest vocabulary takes far longer per call, so it gets fewer rounds; the time is
        // divided by the number of rounds below.
        const int rounds = size >= 1000 ? 2 : 10;
        std::size_t replaced = 0;
        for (int r = 0; r < rounds; ++r) {
            replaced =
                rescorer.ctcTokenRescore(transcript, timings, frames, 0.08, 4.5f, 0.5, 0.52f).replacements.size();
        }
        const double ms = (now() - start) / rounds * 1e3;
        std::printf("ctcTokenRescore, 75 words, %4d terms: %7.1f ms (target <= %.0f ms) [%zu replacements]\n", size, ms,
                    targets[tier++], replaced);
    }
}

void similarity(const std::filesystem::path& folder) {
    std::mt19937 random(12);
    std::vector<std::pair<std::string, std::string>> pairs;
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 200000; ++i) {
        pairs.emplace_back(randomWord(random, 3, 12), randomWord(random, 3, 12));
        // Two plain strings in braces become a two-element JSON array, so the peer receives the
        // same pairs in the same order.
        list.push_back({pairs.back().first, pairs.back().second});
    }
    std::ofstream(folder / "pairs.json") << list.dump();
    const double start = now();
    float sum = 0;
    // The sum is printed at the end, which gives the calls a visible result and keeps them from
    // being removed as unused.
    for (const auto& [a, b] : pairs) sum += VocabularyRescorer::stringSimilarity(a, b);
    const double ours = now() - start;
    const std::string out =
        vd::test::runCommand("taskset -c 0 /usr/bin/python3 '" VD_BENCH_DIR "/peers.py' levenshtein '" +
                             (folder / "pairs.json").string() + "'");
    // Reading from the last brace skips earlier output and requires the peer to print one flat
    // object.
    const double peer = nlohmann::json::parse(out.substr(out.rfind('{')))["seconds"].get<double>();
    // Both rates cover the same pairs, so their ratio is the peer's time over ours: 0.04 s against
    // 0.02 s gives 2.00, and a value above 1 means this code is faster.
    std::printf("stringSimilarity: %.0f pairs/s; python3-levenshtein %.0f pairs/s (ratio %.2f) [%.1f]\n",
                static_cast<double>(pairs.size()) / ours, static_cast<double>(pairs.size()) / peer, peer / ours,
                static_cast<double>(sum));
}

// Names built from syllables, as product and project names are; queries
// are terms with one letter changed.
std::string syllableWord(std::mt19937& random) {
    static const char* syllables[] = {"ka", "ber", "ne",  "tes", "pos", "gre", "sql",   "mon", "go",  "dock", "er",
                                      "re", "act", "ang", "ul",  "ar",  "py",  "torch", "ten", "sor", "flow", "vice"};
    std::string out;
    // Two to four syllables of two to five letters give words of 4 to 20 letters. Many terms share
    // syllables and so lie closer together than random letters would.
    const int count = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) out += syllables[random() % (sizeof syllables / sizeof *syllables)];
    return out;
}

void bkTree() {
    std::mt19937 random(13);
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 10000; ++i) terms.emplace_back(syllableWord(random));
    // The tree is built before the clock starts, so the figure covers searches and not the cost of
    // the index.
    const BKTree tree(terms);
    std::vector<std::string> queries;
    for (int i = 0; i < 200; ++i) {
        std::string query = terms[random() % terms.size()].text();
        // One replaced letter puts the query at distance 1 at most from the term it came from, so
        // the scan below finds at least one match for each query.
        query[random() % query.size()] = 'x';
        queries.push_back(query);
    }
    double start = now();
    std::size_t found = 0;
    for (const auto& q : queries) found += tree.search(q, 1).size();
    const double indexed = now() - start;
    start = now();
    std::size_t scanned = 0;
    for (const auto& q : queries) {
        // The comparison adds 1 for a term within the radius and 0 otherwise. A word drawn more
        // than once is counted once per copy.
        for (const auto& term : terms) scanned += StringUtils::levenshteinDistance(q, term.textLowercased()) <= 1;
    }
    const double scan = now() - start;
    // The times are averaged over the 200 queries. The two counts are printed side by side so that
    // the index can be checked against the scan.
    std::printf(
        "BK-tree search over 10,000 terms at radius 1: %.2f ms a query; full scan %.2f ms (%.1fx, target >= 5x) "
        "[%zu = %zu]\n",
        indexed / 200 * 1e3, scan / 200 * 1e3, scan / indexed, found, scanned);
}

}  // namespace

int main() {
    vd::test::ProcessTempRoot temp;
    const auto folder = vd::test::makeTempFolder("rescorer-bench-");
    rescoring(folder);
    similarity(folder);
    bkTree();
    return 0;
}
