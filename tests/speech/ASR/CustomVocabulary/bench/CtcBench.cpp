// Speed of CTC keyword spotting and decoding on one core (processor time
// of the running thread), each figure printed beside its target and, where there is one, its Python peer
// (peers.py, run by /usr/bin/python3 with one thread).

#include <nlohmann/json.hpp>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "platform/paths/Files.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
// The thread's processor time: figures that hold on a busy machine.
struct Clock {
    using time_point = double;
    // Thread processor time leaves out time spent sleeping, waiting for the disk or waiting for a
    // child process. Whole seconds and nanoseconds are joined into one double, so 2 s and
    // 500,000,000 ns read as 2.5. The starting point has no meaning of its own; use differences
    // between two readings taken on the same thread.
    static double now() {
        timespec spec{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return static_cast<double>(spec.tv_sec) + static_cast<double>(spec.tv_nsec) * 1e-9;
    }
};

double secondsSince(double start) { return Clock::now() - start; }

// The arguments are pasted into a shell command as they are, so a caller puts its own quotes
// around paths. The environment variables hold the peer to one thread and taskset keeps it on core
// 0, to match the one-thread figures measured here.
nlohmann::json peer(const std::string& arguments) {
    const std::string out =
        vd::test::runCommand("OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 VD_CTC_REFERENCE='" VD_CTC_REFERENCE
                             "' taskset -c 0 /usr/bin/python3 '" VD_BENCH_DIR "/peers.py' " +
                             arguments);
    // Parsing starts at the last opening brace, so anything printed before the result is skipped.
    // The result must therefore be one flat object, because a nested one would move the starting
    // point inside it. Output without a brace makes substr throw.
    return nlohmann::json::parse(out.substr(out.rfind('{')));
}

// A fixed seed gives the same frames on each run with the same standard library, so figures can be
// compared between runs. The random logits pass through the log-softmax because the spotter and
// the beam search take log-probabilities.
CtcLogProbs randomLogProbs(std::size_t frames, std::size_t width, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> logit(0.0f, 3.0f);
    CtcLogProbs rows(frames, std::vector<float>(width));
    for (auto& row : rows) {
        for (float& v : row) v = logit(random);
    }
    return CtcKeywordSpotter::applyLogSoftmax(rows, -1, 1.0f, 0.0f);
}

void keywordAlignment() {
    CtcLogProbs frames = randomLogProbs(45000, 1025, 1);
    std::mt19937 random(2);
    CustomVocabularyContext vocabulary;
    for (int term = 0; term < 100; ++term) {
        std::vector<int> ids;
        // The remainder keeps ids within 0 to 1023, so the last of the 1,025 columns, 1024, is not
        // used by a term.
        for (int i = 0; i < 5; ++i) ids.push_back(static_cast<int>(random() % 1024));
        vocabulary.terms.emplace_back("term " + std::to_string(term), std::nullopt, std::nullopt, std::nullopt, ids);
    }
    // The spotter's own pass over its terms; its models are not needed for
    // frames already computed.
    const CtcKeywordSpotter spotter(CtcModels{}, 1024);
    // This first pass is not timed. It takes over the frames and gives them back in its result,
    // from where the timed pass takes them, so frames must not be read after this line. At 0.08 s
    // a frame, 45,000 frames stand for 3,600 s of audio.
    auto warm = spotter.spotKeywordsFromLogProbs(std::move(frames), 0.08, vocabulary, -15.0f);
    const auto start = Clock::now();
    const auto result = spotter.spotKeywordsFromLogProbs(std::move(warm.logProbs), 0.08, vocabulary, -15.0f);
    const double ours = secondsSince(start);
    const double numpy = peer("dp")["seconds"].get<double>();
    std::printf(
        "keyword alignment, 100 terms of 5 ids over 45,000 frames: %.3f s (target <= 0.3 s; numpy %.3f s, "
        "%.1fx) [%zu detections]\n",
        ours, numpy, numpy / ours, result.detections.size());
}

void logSoftmax() {
    std::mt19937 random(3);
    std::normal_distribution<float> logit(0.0f, 3.0f);
    CtcLogProbs raw(45000, std::vector<float>(1025));
    for (auto& row : raw) {
        for (float& v : row) v = logit(random);
    }
    // The transform itself, in place over frames already in memory.
    const auto start = Clock::now();
    // The random rows are filled before the clock starts, so their cost stays out of the figure.
    // At the target rate the 45,000 rows take 0.225 s.
    for (auto& row : raw) CtcKeywordSpotter::logSoftmaxInPlace(row.data(), row.size(), 1.0f);
    const double seconds = secondsSince(start);
    std::printf("log-softmax: %.0f frames of 1,025 per second (target >= 200,000)\n",
                static_cast<double>(raw.size()) / seconds);
}

void beamSearch() {
    const std::vector<std::string> words = {"the", "cat", "sat", "on", "mat", "a", "dog", "ran", "far", "away"};
    CtcVocabulary vocabulary;
    int id = 0;
    for (const auto& word : words) {
        // Each word takes two ids, the marked whole word and the word without its first letter:
        // "cat" gives "▁cat" as id 2 and "at" as id 3. The one-letter word "a" gives an empty
        // second piece. The ten words fill ids 0 to 19, and filler pieces take the rest up to
        // 1023.
        vocabulary[id++] = "▁" + word;
        vocabulary[id++] = word.substr(1);
    }
    while (id < 1024) vocabulary[id] = "x" + std::to_string(id), ++id;
    std::string arpa = "\\data\\\n\n\\1-grams:\n";
    for (const auto& word : words) arpa += "-1.0\t" + word + "\t-0.3\n";
    arpa += "\n\\2-grams:\n";
    // Each ordered pair is listed, a word with itself included, so the ten words give 100 bigrams.
    for (const auto& a : words) {
        for (const auto& b : words) arpa += "-0.7\t" + a + " " + b + "\n";
    }
    arpa += "\\end\\\n";
    vd::test::TempDir dir;
    vd::paths::writeFileAtomically(dir / "lm.arpa", arpa);
    const ARPALanguageModel lm = ARPALanguageModel::load(dir / "lm.arpa");
    const CtcLogProbs frames = randomLogProbs(500, 1025, 4);

    const auto start = Clock::now();
    std::string text;
    const int rounds = 20;
    // The inputs do not change between rounds, so the text of the last round can stand for all
    // twenty when it is compared with the peer's.
    for (int i = 0; i < rounds; ++i) text = ctcBeamSearch(frames, vocabulary, &lm, 8, 0.5f, 1.0f, 1024, 8);
    const double ours = secondsSince(start) / rounds;

    // JSON object keys are strings, so the integer ids are written in decimal.
    nlohmann::json vocabularyJson = nlohmann::json::object();
    for (const auto& [key, piece] : vocabulary) vocabularyJson[std::to_string(key)] = piece;
    nlohmann::json input;
    // These settings repeat the arguments of the ctcBeamSearch call above. Change both together,
    // or the two decoders do different work and neither the times nor the texts can be compared.
    input["cases"].push_back({{"op", "beam"},
                              {"logProbs", vd::test::jsonRows(frames)},
                              {"vocab", vocabularyJson},
                              {"arpa", arpa},
                              {"beamWidth", 8},
                              {"lmWeight", 0.5},
                              {"wordBonus", 1.0},
                              {"blankId", 1024},
                              {"tokenCandidates", 8}});
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the peer opens it.
    std::ofstream(dir / "beam.json") << input.dump();
    const auto python = peer("beam '" + (dir / "beam.json").string() + "'");
    std::printf(
        "beam search, width 8, 8 candidates, bigram model, 500 frames: %.1f ms (target <= 50 ms; Python "
        "reference %.1f ms, %.0fx)%s\n",
        ours * 1e3, python["seconds"].get<double>() * 1e3, python["seconds"].get<double>() / ours,
        python["text"].get<std::string>() == text ? "" : " [texts differ]");
}

void encode() {
    vd::test::TempDir dir;
    // The peer has to run first: it fills the folder from which the tokenizer and words.json are
    // read below.
    const double sentencepiece = peer("sentencepiece '" + dir.path().string() + "'")["seconds"].get<double>();
    const auto tokenizer = BpeTokenizer::load(dir.path());
    const auto words = nlohmann::json::parse(vd::paths::readFile(dir / "words.json")).get<std::vector<std::string>>();
    const auto start = Clock::now();
    std::size_t ids = 0;
    for (const auto& word : words) ids += tokenizer->encode(word, false, true).size();
    const double ours = secondsSince(start);
    // Here the ratio is our time over the peer's, so a value below 1 means this tokenizer is
    // faster: 10 ms against 20 ms prints 0.50. The alignment and beam figures divide the other way
    // round.
    std::printf("encode of 10,000 terms (%zu merges): %.1f ms; python3-sentencepiece %.1f ms (ratio %.2f) [%zu ids]\n",
                tokenizer->mergeCount(), ours * 1e3, sentencepiece * 1e3, ours / sentencepiece, ids);
}

void arpaLoad() {
    vd::test::TempDir dir;
    {
        // The enclosing block ends the stream's life, so the whole file is written out before the
        // load is timed.
        std::ofstream out(dir / "big.arpa");
        out << "\\data\\\nngram 1=1000\nngram 2=1000000\n\n\\1-grams:\n";
        for (int i = 0; i < 1000; ++i) out << "-2.5\tw" << i << "\t-0.4\n";
        out << "\n\\2-grams:\n";
        for (int i = 0; i < 1000; ++i) {
            // The two loops write 1,000 × 1,000 lines, which agrees with the count of 1,000,000
            // declared in the header.
            for (int j = 0; j < 1000; ++j) out << "-1.25\tw" << i << " w" << j << "\n";
        }
        out << "\n\\end\\\n";
    }
    const auto start = Clock::now();
    const ARPALanguageModel lm = ARPALanguageModel::load(dir / "big.arpa");
    const double seconds = secondsSince(start);
    // Bigrams are grouped under their first word, so the total is the sum of the group sizes.
    // Printing it shows how many of the million entries were loaded.
    std::size_t bigrams = 0;
    for (const auto& [word, next] : lm.bigrams) bigrams += next.size();
    std::printf("ARPA load of %zu bigrams: %.2f s (target <= 2 s)\n", bigrams, seconds);
}

}  // namespace

// Every figure, or those named on the command line (softmax, alignment,
// beam, encode, arpa).
int main(int argc, char** argv) {
    vd::test::ProcessTempRoot temp;
    const std::vector<std::string> wanted(argv + 1, argv + argc);
    // With no names given, each figure runs. A name that matches none of those below runs nothing,
    // and the order is that of the calls below, whatever the order on the command line.
    const auto run = [&](const char* name, void (*figure)()) {
        if (wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end()) figure();
    };
    run("softmax", logSoftmax);
    run("alignment", keywordAlignment);
    run("beam", beamSearch);
    run("encode", encode);
    run("arpa", arpaLoad);
    return 0;
}
