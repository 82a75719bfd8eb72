// How fast NeuTTS's host work runs, each figure beside its target and a
// peer: one top-k draw over a 100,000-entry vocabulary with k 50 (numpy's
// argpartition, softmax and draw beside it), copying the production prefill
// cache (2 x 28 x 1,048,576 values) into the float16 decode state (numpy's
// float16 conversion of as many values beside it), and byte-level BPE over
// 100 kB of English text. Usage: neutts_bench.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/MultiArray.hpp"
#include "platform/text/Bpe.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "speech/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/FunctionModel.hpp"
#include "tests/support/PythonReference.hpp"

namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::test::bestOfSeconds;
using vd::test::printFigure;

// NUMPY's printed seconds as a peer note beside OURS.
std::string numpyPeer(const std::string& source, double ours) {
    // Without numpy the peer is only a note, so the benchmark still runs on a machine that lacks
    // it.
    if (!vd::test::pythonHas({"numpy"})) return "numpy not available";
    // The script prints its best time in seconds. The ratio is numpy's time over ours, so above 1
    // means ours is faster: 0.0006 s against 0.0003 s reads "numpy 0.600 ms (ours x2.00)".
    const double numpy = std::atof(vd::test::runPythonSource(source).c_str());
    char text[96];
    std::snprintf(text, sizeof text, "numpy %.3f ms (ours x%.2f)", numpy * 1000, numpy / ours);
    return text;
}

// Joins the printable symbols that stand for the bytes of the text. The result can be longer than
// the input, since a space, for one, becomes the two-byte U+0120.
std::string symbols(std::string_view text) {
    std::string out;
    for (const auto& symbol : vd::text::bpe::byteSymbols(text)) out += symbol;
    return out;
}

// A tokenizer whose merges build each of WORDS (and its form after a
// space) left to right, as a trained vocabulary holds its common words.
std::string tokenizerJson(const std::vector<std::string>& words) {
    nlohmann::json vocab = nlohmann::json::object();
    std::int64_t next = 0;
    // All 256 single bytes get ids first, so no byte of the text is dropped for want of one.
    for (int b = 0; b < 256; ++b) vocab[symbols(std::string(1, static_cast<char>(b)))] = next++;
    nlohmann::json merges = nlohmann::json::array();
    for (const auto& word : words) {
        // Inside running text a word's piece starts with its space, so both forms need their own
        // chain of merges.
        for (const std::string& form : {word, " " + word}) {
            std::string built = symbols(form.substr(0, 1));
            for (std::size_t i = 1; i < form.size(); ++i) {
                const std::string piece = symbols(form.substr(i, 1));
                // Chains share prefixes: after "the", the word "they" adds only the rule "the y".
                // The check also keeps a repeated word such as "between" from adding its rules
                // twice, which would move them to a later rank.
                if (!vocab.contains(built + piece)) {
                    // One space parts the two halves of a rule. That is unambiguous because the
                    // symbol for a space byte is not itself a space.
                    merges.push_back(built + " " + piece);
                    vocab[built + piece] = next++;
                }
                built += piece;
            }
        }
    }
    return nlohmann::json{{"model", {{"vocab", vocab}, {"merges", merges}}}}.dump();
}

}  // namespace

int main() {
    using namespace vd::speech;
    const NeuTtsGeometry g = NeuTtsGeometry::production();
    // Every timed result feeds this sum, which decides the exit code, so the compiler cannot drop
    // the work as unused.
    std::size_t sink = 0;

    // One draw over 100,000 scores, k 50.
    std::mt19937 random(7);
    // The seeds are fixed, so each run of the program measures the same scores.
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> logits(100000);
    for (auto& l : logits) l = normal(random);
    SplitMix64 rng(1);
    // The generator carries on from one draw to the next, so the 300 draws differ. The best time
    // is kept, as the one least disturbed by other load.
    const double draw = bestOfSeconds(
        300, [&] { sink += static_cast<std::size_t>(NeuTtsSynthesizer::sampleTopK(logits, 50, 1.0f, 99999, rng)); });
    // numpy makes its own scores from the same distribution. The two sides match in size and
    // spread, not in the values themselves.
    printFigure("top-k draw, 100,000 scores, k 50", draw * 1000, "ms", "<= 0.3 ms",
                numpyPeer(R"(
import time
import numpy as np
rng = np.random.default_rng(7)
logits = rng.normal(0, 3, 100000).astype(np.float32)
best = 1e9
for _ in range(300):
    t = time.perf_counter()
    top = np.argpartition(logits, -50)[-50:]
    w = np.exp(logits[top] - logits[top].max())
    w /= w.sum()
    i = top[np.searchsorted(np.cumsum(w), rng.random())]
    best = min(best, time.perf_counter() - t)
print(best)
)",
                          draw));

    // The production prefill cache into the float16 state.
    const std::int64_t layer = g.layerElements();
    // Each of the two caches takes 28 x 1,048,576 x 4 bytes, or 112 MiB, with the layers one after
    // another along the first axis.
    MultiArray kvK({g.layerCount, 1, g.kvHeads, g.maxContext, g.headDim}, DataType::float32);
    MultiArray kvV({g.layerCount, 1, g.kvHeads, g.maxContext, g.headDim}, DataType::float32);
    // One value in 4099 is set and the rest stay as allocated. The step does not divide the layer
    // size, so the positions shift from layer to layer. Both values are exact in float16.
    for (std::int64_t i = 0; i < g.layerCount * layer; i += 4099) {
        kvK.dataAs<float>()[i] = 0.5f;
        kvV.dataAs<float>()[i] = -0.25f;
    }
    vd::test::FunctionModel::State state;
    // The state holds one pair of buffers per layer, named kv_k_0, kv_v_0 and so on, each without
    // the leading layer axis of the prefill arrays.
    for (int i = 0; i < g.layerCount; ++i)
        for (const char* kind : {"kv_k_", "kv_v_"})
            state.buffers.emplace(kind + std::to_string(i),
                                  MultiArray({1, g.kvHeads, g.maxContext, g.headDim}, DataType::float16));
    // The buffers are allocated beforehand and overwritten on each run, so the time covers
    // conversion and copying only. The numpy script sets its arrays up outside the clock too.
    const double seed = bestOfSeconds(5, [&] {
        NeuTtsSynthesizer::seedState(state, kvK, kvV, g);
        sink += state.buffers.size();
    });
    printFigure("prefill cache into the float16 state (2 x 28 x 1M)", seed * 1000, "ms", "<= 80 ms",
                numpyPeer(R"(
import time
import numpy as np
k = np.zeros((28, 1048576), np.float32)
v = np.zeros((28, 1048576), np.float32)
a = np.empty((28, 1048576), np.float16)
b = np.empty((28, 1048576), np.float16)
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    a[...] = k
    b[...] = v
    best = min(best, time.perf_counter() - t)
print(best)
)",
                          seed));

    // Byte-level BPE over 100 kB of text.
    const std::vector<std::string> words = {
        "the",      "of",       "and",     "to",      "in",     "is",      "that",     "for",     "it",
        "as",       "was",      "with",    "be",      "by",     "on",      "not",      "he",      "this",
        "are",      "or",       "his",     "from",    "at",     "which",   "but",      "have",    "an",
        "had",      "they",     "you",     "were",    "their",  "one",     "all",      "we",      "can",
        "her",      "has",      "there",   "been",    "if",     "more",    "when",     "will",    "would",
        "who",      "so",       "no",      "morning", "speech", "voice",   "meeting",  "weather", "tomorrow",
        "question", "answer",   "people",  "number",  "before", "after",   "through",  "between", "without",
        "under",    "children", "machine", "written", "spoken", "quickly", "language", "station", "between"};
    std::string text;
    std::mt19937 pick(11);
    std::uniform_int_distribution<std::size_t> which(0, words.size() - 1);
    std::uniform_int_distribution<int> shape(0, 99);
    while (text.size() < 100'000) {
        std::string word = words[which(pick)];
        // One number from 0 to 99 settles both the word's shape and what follows it: below 8 a
        // capital, 8 a "'s", 9 a number. After it comes a full stop for 0 to 5, a comma for 6 to
        // 11, a newline for 12 and a plain space otherwise.
        const int s = shape(pick);
        if (s < 8) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        if (s == 8) word += "'s";
        // The number replaces the word and is the same each time, 9 x 1234 = 11106.
        if (s == 9) word = std::to_string(s * 1234);
        text += word;
        text += s < 6 ? ". " : s < 12 ? ", " : s == 12 ? "\n" : " ";
    }
    // The loop overshoots by part of a word. Since the text is plain ASCII, cutting at exactly
    // 100,000 bytes cannot split a character.
    text.resize(100'000);
    // Parsing the JSON and compiling the pattern happen here, outside the timed part.
    const auto tokenizer = NeuTtsBpeTokenizer::fromJson(tokenizerJson(words));
    std::size_t count = 0;
    const double bpe = bestOfSeconds(5, [&] {
        // Assigned, not added up, so the figure printed is the number of ids from a single pass.
        count = tokenizer.encode(text).size();
        sink += count;
    });
    printFigure("byte-level BPE over 100 kB of text", bpe * 1000, "ms", "<= 50 ms",
                std::to_string(count) + " ids; no peer at hand");
    return sink == 0 ? 1 : 0;
}
