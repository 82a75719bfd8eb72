// The audio language model's input speed, each figure beside its target and
// its peer:
//
//   - the log-mel frames of 30 s (3,000 frames), at most 5 ms on 8 cores,
//     beside torchaudio computing the same frames;
//   - the tokenizer over 1 MB of English prose, warm, at most 300 ms, beside
//     the Python byte-level BPE reference and the Whisper tokenizer on the
//     same text and merges;
//   - planning and half conversion of one live encoder call (12 rows), at
//     most 50 µs, beside the tiny test model's own time.
//
// Peers need /usr/bin/python3 with numpy, torch, torchaudio and regex;
// without them only our figures print.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioEncoder.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLogMel.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioTokenizer.hpp"
#include "tests/speech/ASR/LFM3Audio/BpeTraining.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"

namespace {

using namespace vd::speech;
using Json = nlohmann::json;

// Both Python peers are run from this one script; its first argument, mel or bpe, picks the task
// and the second names the input file.
std::filesystem::path peerScript() { return vd::test::sourceRoot() / "tests/speech/ASR/LFM3Audio/bench/lfm3_peer.py"; }

void melFigure(const vd::test::TempDir& dir) {
    const LFM3AudioLogMel mel;
    // 400 samples make the first frame and 160 more each later one, so 400 + 160 × 2,999 = 480,280
    // samples give 3,000 frames.
    const auto audio = vd::test::speechLikeSignal(400 + 160 * 2999);
    const double ours = vd::test::medianMilliseconds(30, [&] { (void)mel(audio); });
    std::printf("LFM3 log-mel, 30 s (3,000 frames): %.2f ms (target at most 5 ms on 8 cores)", ours);
    if (vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        vd::test::writeNpy(dir / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
        // The script's output must begin with its time in milliseconds, as std::stod reads the
        // leading number and throws if there is none.
        const double peer = std::stod(vd::test::runPython(peerScript(), {"mel", (dir / "audio.npy").string()}));
        // Ours is divided by the peer's, so a ratio below 1 means this code is faster: 4 ms
        // against 8 ms prints 0.50.
        std::printf("; torchaudio: %.2f ms (ratio %.2f)", peer, ours / peer);
    }
    std::printf("\n");
}

// Builds lines of random sentences until they total at least the bytes asked for; the last line
// may run past that, so the result can be slightly longer. Asking for 0 gives no lines.
std::vector<std::string> prose(std::size_t bytes) {
    const std::vector<std::string> words = {"the",
                                            "of",
                                            "and",
                                            "to",
                                            "in",
                                            "a",
                                            "is",
                                            "that",
                                            "for",
                                            "it",
                                            "as",
                                            "was",
                                            "with",
                                            "be",
                                            "by",
                                            "on",
                                            "not",
                                            "he",
                                            "I",
                                            "this",
                                            "are",
                                            "or",
                                            "his",
                                            "from",
                                            "at",
                                            "which",
                                            "but",
                                            "have",
                                            "an",
                                            "had",
                                            "they",
                                            "you",
                                            "were",
                                            "their",
                                            "one",
                                            "all",
                                            "we",
                                            "can",
                                            "her",
                                            "has",
                                            "there",
                                            "been",
                                            "if",
                                            "more",
                                            "when",
                                            "will",
                                            "would",
                                            "who",
                                            "so",
                                            "no",
                                            "meeting",
                                            "agenda",
                                            "decided",
                                            "project",
                                            "quarterly",
                                            "results",
                                            "customer",
                                            "schedule",
                                            "review",
                                            "afterwards",
                                            "everyone",
                                            "Thursday",
                                            "London",
                                            "budget",
                                            "it's",
                                            "don't",
                                            "we'll",
                                            "2026",
                                            "12",
                                            "percent",
                                            "transcription",
                                            "recording",
                                            "notes",
                                            "people",
                                            "question"};
    // The seed is fixed and the draws use plain remainders rather than a standard distribution,
    // whose results may differ between libraries, so the text is the same from run to run.
    std::mt19937 random(11);
    std::vector<std::string> lines;
    std::size_t total = 0;
    while (total < bytes) {
        std::string line;
        // This gives 2 to 5 sentences a line and, below, 5 to 18 words a sentence.
        const int sentences = 2 + static_cast<int>(random() % 4);
        for (int s = 0; s < sentences; ++s) {
            const int length = 5 + static_cast<int>(random() % 14);
            for (int w = 0; w < length; ++w) {
                // Taken as a copy, so that the capital given to a first word does not alter the
                // list; a word such as 2026 passes through toupper unchanged.
                std::string word = words[random() % words.size()];
                if (w == 0) word[0] = static_cast<char>(std::toupper(word[0]));
                line += word;
                // The last word of a sentence gets a question mark about one time in five,
                // otherwise a full stop; between words a comma comes about one time in nine. Each
                // ending carries its own space, so a line closes with a space and a newline.
                line += w + 1 == length ? (random() % 5 == 0 ? "? " : ". ") : (random() % 9 == 0 ? ", " : " ");
            }
        }
        line += "\n";
        // The size is counted before the line is moved into the list, since a moved-from string
        // has no dependable length.
        total += line.size();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Trains merges on a part of the text, gives the same vocabulary and merges to each tokenizer and
// times them on the same text. The Whisper peer failing does not keep the Python one from running.
void tokenizerFigure(const vd::test::TempDir& dir) {
    const auto lines = prose(1 << 20);
    std::string text;
    for (const auto& line : lines) text += line;
    // Needs at least 200 lines. A line is at most 5 × 18 words of up to 13 letters with 2
    // characters after each, plus the newline, 1,351 bytes, so 1,048,576 bytes give 777 lines or
    // more; a far smaller text would put this end iterator past the list.
    std::vector<std::string> sample(lines.begin(), lines.begin() + 200);
    const auto trained = vd::test::trainByteLevelBpe(sample, 2000);
    const Json file = {{"model", {{"type", "BPE"}, {"vocab", trained.vocab}, {"merges", trained.merges}}},
                       {"added_tokens", Json::array()}};
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tokenizer opens it.
    std::ofstream(dir / "tokenizer.json") << file.dump();
    LFM3AudioTokenizer tokenizer(dir / "tokenizer.json");
    (void)tokenizer.encode(text);
    // The discarded encode above lets the tokenizer meet the text once, so that the five timed
    // runs are warm ones.
    const double ours = vd::test::medianMilliseconds(5, [&] { (void)tokenizer.encode(text); });
    std::printf("LFM3 tokenizer, 1 MB of prose, warm: %.1f ms (target at most 300 ms)", ours);

    try {
        // The vocabulary and merges are those of the file above, with the byte-level steps spelled
        // out for this tokenizer; add_prefix_space is off so that no space is put before the first
        // word.
        const Json whisperData = {{"model", {{"type", "BPE"}, {"vocab", trained.vocab}, {"merges", trained.merges}}},
                                  {"added_tokens", Json::array()},
                                  {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
                                  {"decoder", {{"type", "ByteLevel"}}}};
        const auto whisper = vd::whisper::tokenizers::PretrainedTokenizer::make(
            R"({"tokenizer_class": "GPT2Tokenizer"})", whisperData.dump(), false);
        (void)whisper->encodeWithoutSpecialTokens(text);
        const double peer = vd::test::medianMilliseconds(5, [&] { (void)whisper->encodeWithoutSpecialTokens(text); });
        std::printf("; Whisper tokenizer: %.1f ms", peer);
    } catch (const std::exception& error) {
        std::printf("; Whisper tokenizer: not run (%s)", error.what());
    }
    if (vd::test::pythonHas({"regex"})) {
        // The whole text goes in as a single entry of lines, newlines included, just as the encode
        // calls above take it.
        std::ofstream(dir / "request.json")
            << Json{{"tokenizer", (dir / "tokenizer.json").string()}, {"lines", Json::array({text})}}.dump();
        const double peer = std::stod(vd::test::runPython(peerScript(), {"bpe", (dir / "request.json").string()}));
        std::printf("; Python reference (cold, with its start-up): %.0f ms", peer);
    }
    std::printf("\n");
}

// A model that does nothing: what remains is our planning, conversion and
// row copying.
class IdleEncoder : public vd::ml::Model {
public:
    IdleEncoder() {
        const auto f = [](std::string name, std::vector<std::int64_t> shape) {
            vd::ml::FeatureDescription d;
            d.name = std::move(name);
            d.dataType = vd::ml::DataType::float16;
            d.shape = std::move(shape);
            return d;
        };
        // These shapes follow QuietEncoder's formulas at n = 12: mel 8 × 12 + 8 = 104, m1 52, m2
        // 26 and mask 12 by 12 + 31 = 43. conv, k and v have the shapes of their _out twins, so
        // one call's state fits the next call's input.
        description_.inputs = {f("mel", {1, 128, 104}), f("m1", {1, 52}),     f("m2", {1, 26}),    f("mask", {12, 43}),
                               f("conv", {1, 2048, 3}), f("k", {16, 43, 64}), f("v", {16, 43, 64})};
        description_.outputs = {f("emb", {1, 12, 2048}), f("conv_out", {1, 2048, 3}), f("k_out", {16, 43, 64}),
                                f("v_out", {16, 43, 64})};
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        return {};
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

void encoderFigure() {
    LFM3AudioCoreMLEncoder encoder({{12, std::make_shared<IdleEncoder>()}});
    const LFM3AudioLogMel mel;
    // 95 steps of 160 after the first 400 samples make 96 frames, which is 8 × 12, eight frames
    // for each of the 12 rows.
    const auto frames = mel(vd::test::speechLikeSignal(400 + 160 * 95));
    // Made once outside the timed calls, so the same planner takes the frames again and again as
    // one long stream.
    LFM3AudioEncoderPlanner planner(12);
    std::vector<LFM3AudioHalf> rows;
    const double ours = vd::test::medianMilliseconds(2000,
                                                     [&] {
                                                         // Clearing keeps the vector's capacity, so later
                                                         // runs can reuse its memory; left out, the rows
                                                         // would pile up over the 2,000 runs.
                                                         rows.clear();
                                                         encoder.run(planner.push(frames, false), 12, rows);
                                                     }) *
                        1000;
    std::printf(
        "LFM3 live encoder call (12 rows), planning and half conversion: %.1f µs (target at most 50 µs); "
        "the model's own time is not ours to measure here (no published weights in tests)\n",
        ours);
}

}  // namespace

// One temporary folder serves the first two figures, whose file names do not clash; encoderFigure
// writes no files.
int main() {
    vd::test::TempDir dir;
    melFigure(dir);
    tokenizerFigure(dir);
    encoderFigure();
    return 0;
}
