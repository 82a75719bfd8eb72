// Figures of the multilingual Nemotron recogniser's custom-vocabulary bias
// and blank-span rescue (not a test; it only prints them beside their
// targets and peers):
//
//   nemotron_multilingual_bias_rescue_bench
//       the bias of 1,000 terms over a vocabulary of 13,087 pieces: its
//       build (target: at most 50 ms), a cached candidate list per decode
//       step (at most 2 µs), the list made again after an emitted token (at
//       most 50 µs), each beside the plain-python3 reference of the same
//       rules; and the span tracker per 80 ms window (at most 1 µs)
//   nemotron_multilingual_bias_rescue_bench --rescue [threads]
//       a real-size random-weight set at 1120 ms (vocabulary pieces without
//       letters, so every span is decoded again): the rescue of a span of
//       187 windows (14.96 s) beside a live decode of as long (target: no
//       more) and beside the python3-torch reference decoding what the
//       rescue decodes

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

using vd::test::median;

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using Bias = NemotronVocabularyBias;
using Manager = StreamingNemotronMultilingualAsrManager;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const std::string mark = "\xE2\x96\x81";

std::string letters(std::mt19937& random, std::size_t from, std::size_t to) {
    std::string word(std::uniform_int_distribution<std::size_t>(from, to)(random), 'a');
    for (auto& c : word) c = static_cast<char>('a' + random() % 26);
    return word;
}

// The plain-python3 reference timing the same work: the build, a cached
// list, and a list made again after each emitted token.
const char* peerSource = R"(
import json, sys, time
sys.path.insert(0, sys.argv[1])
import nemotron_vocabulary_bias as v
with open(sys.argv[2], encoding="utf-8") as f:
    r = json.load(f)
pieces = [(int(i), p) for i, p in r["pieces"]]
start = time.perf_counter()
bias = v.Bias(r["terms"], pieces, 4.5)
build = time.perf_counter() - start
bias.candidates()
start = time.perf_counter()
for _ in range(1000):
    bias.candidates()
cached = (time.perf_counter() - start) / 1000
rebuilds = []
for token in r["emitted"]:
    start = time.perf_counter()
    bias.observe(token)
    bias.candidates()
    rebuilds.append(time.perf_counter() - start)
rebuilds.sort()
print(build, cached, rebuilds[len(rebuilds) // 2], rebuilds[-1])
)";

void biasFigures() {
    std::mt19937 random(1000);
    // Words of the terms, and a vocabulary that can spell them: word starts
    // of one to four letters after the mark, fragments, and filler.
    std::vector<std::string> words;
    for (int i = 0; i < 1300; ++i) words.push_back(letters(random, 4, 10));
    std::vector<std::string> pieces = {mark};
    for (const auto& word : words) {
        for (std::size_t n = 2; n <= 4; ++n) pieces.push_back(mark + word.substr(0, n));
        for (std::size_t at = 2; at < word.size(); at += 3) pieces.push_back(word.substr(at, 3));
    }
    while (pieces.size() < 13087) pieces.push_back((random() % 2 ? mark : std::string()) + letters(random, 1, 6));
    pieces.resize(13087);
    std::vector<std::pair<std::int64_t, std::string>> table;
    for (std::size_t i = 0; i < pieces.size(); ++i) table.emplace_back(static_cast<std::int64_t>(i), pieces[i]);
    std::vector<CustomVocabularyTerm> terms;
    nlohmann::json termsJson = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) {
        std::string text = words[static_cast<std::size_t>(i)];
        if (i % 3 == 0) text += " " + words[1000 + random() % 300];
        terms.emplace_back(text);
        termsJson.push_back({{"text", text}});
    }

    std::vector<double> builds;
    std::optional<Bias> bias;
    for (int round = 0; round < 5; ++round) {
        const double start = seconds();
        bias = Bias::make(terms, table, 4.5f);
        builds.push_back(seconds() - start);
    }
    (void)bias->candidates();
    const int calls = 100000;
    double start = seconds();
    std::size_t sink = 0;
    for (int i = 0; i < calls; ++i) sink += bias->candidates().size();
    const double cached = (seconds() - start) / calls;
    // A decode step's whole choice: the plain arg-max over every score and
    // the candidates' boosts.
    std::vector<float> scores(13088);
    std::normal_distribution<float> score(0.0f, 2.0f);
    for (auto& s : scores) s = score(random);
    start = seconds();
    for (int i = 0; i < 10000; ++i) {
        const auto plain = static_cast<std::int64_t>(vd::dsp::maxIndex(scores.data(), scores.size()));
        sink += static_cast<std::size_t>(bias->choose(plain, 13088, [&](std::int64_t k) { return scores[k]; }));
    }
    const double step = (seconds() - start) / 10000;
    // Emitted tokens spelling terms on (the candidate with the best score),
    // the mark alone now and then: the tail then ends in a mark, which
    // every term begins with.
    std::vector<std::int64_t> emitted;
    std::vector<double> rebuilds;
    for (int i = 0; i < 2000; ++i) {
        const auto& list = bias->candidates();
        std::int64_t token = list.empty() ? 0 : list[random() % list.size()].tokenId;
        if (i % 7 == 0) token = 0;  // "▁"
        emitted.push_back(token);
        start = seconds();
        bias->observe(token);
        sink += bias->candidates().size();
        rebuilds.push_back(seconds() - start);
    }
    std::sort(rebuilds.begin(), rebuilds.end());

    nlohmann::json piecesJson = nlohmann::json::array();
    for (const auto& [id, piece] : table) piecesJson.push_back({id, piece});
    vd::test::TempDir dir;
    const fs::path request = dir.path() / "bias.json";
    std::ofstream(request) << nlohmann::json{{"pieces", piecesJson}, {"terms", termsJson}, {"emitted", emitted}}.dump();
    double peerBuild = NAN, peerCached = NAN, peerRebuild = NAN, peerWorst = NAN;
    try {
        const std::string answer = vd::test::runPythonSource(
            peerSource, {(vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference").string(), request.string()});
        std::sscanf(answer.c_str(), "%lf %lf %lf %lf", &peerBuild, &peerCached, &peerRebuild, &peerWorst);
    } catch (const std::exception& error) {
        std::printf("(no python3 reference: %s)\n", error.what());
    }
    std::printf("custom vocabulary bias: 1,000 terms (%zu entries) over 13,087 pieces, %zu fresh-start candidates\n",
                bias->entryCount(), bias->freshStartCandidates().size());
    std::printf("  build                  %9.3f ms (target <= 50 ms); python3 reference %9.3f ms\n",
                1000.0 * median(builds), 1000.0 * peerBuild);
    std::printf("  cached list, a step    %9.3f us (target <= 2 us); python3 reference %9.3f us\n", 1e6 * cached,
                1e6 * peerCached);
    const auto over =
        static_cast<std::size_t>(std::count_if(rebuilds.begin(), rebuilds.end(), [](double t) { return t > 50e-6; }));
    std::printf(
        "  list after a token     %9.3f us median, %.3f us at the 99th percentile, %.3f us at worst, %zu of "
        "%zu over 50 us (target <= 50 us); python3 reference %9.3f us median, %.3f us at worst\n",
        1e6 * rebuilds[rebuilds.size() / 2], 1e6 * rebuilds[rebuilds.size() * 99 / 100], 1e6 * rebuilds.back(), over,
        rebuilds.size(), 1e6 * peerRebuild, 1e6 * peerWorst);
    std::printf("  a whole decode step's choice over 13,088 scores, cached list: %.3f us\n", 1e6 * step);
    if (sink == 42) std::printf(" ");
}

void trackingFigures() {
    // Runs of speech and silence, as a stream hears them; a manager without
    // models tracks them (a span it would decode again returns at once).
    std::mt19937 random(80);
    std::vector<float> audio;
    std::normal_distribution<float> noise(0.0f, 0.05f);
    while (audio.size() < 20000 * 1280) {
        const std::size_t speech = (1 + random() % 20) * 1280;
        for (std::size_t i = 0; i < speech; ++i) audio.push_back(noise(random));
        audio.resize(audio.size() + (1 + random() % 6) * 1280, 0.0f);
    }
    // Each chunk as the tracker meets it, just decoded and in the cache.
    const std::size_t chunk = 17920;
    std::vector<float> hot(chunk);
    std::vector<double> rounds, levels;
    float sink = 0;
    for (int round = 0; round < 5; ++round) {
        Manager manager;
        double tracking = 0, level = 0;
        std::int64_t frame = 0;
        for (std::size_t at = 0; at + chunk <= audio.size(); at += chunk, frame += 14) {
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), chunk, hot.begin());
            double start = seconds();
            manager.updateRescueSpans(hot, frame);
            tracking += seconds() - start;
            // The level of each window alone (the shared root mean square).
            start = seconds();
            for (std::size_t w = 0; w < chunk; w += 1280) sink += vd::dsp::rootMeanSquare(&hot[w], 1280);
            level += seconds() - start;
        }
        const auto windows = static_cast<double>(audio.size() / chunk * 14);
        rounds.push_back(tracking / windows);
        levels.push_back(level / windows);
    }
    std::printf(
        "span tracking: %.3f us an 80 ms window (target <= 1 us), of which the window's level %.3f us; %zu "
        "windows of speech and silence%s\n",
        1e6 * median(rounds), 1e6 * median(levels), audio.size() / 1280, sink == 42 ? " " : "");
}

fs::path script() {
    return vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_multilingual_parity.py";
}

int rescueFigures(int threads) {
    vd::ml::setIntraOpThreadCount(threads);
    if (!vd::test::torchParityAvailable()) {
        std::printf("python3-torch and numpy are needed to write the set\n");
        return 1;
    }
    vd::test::TempDir dir;
    const fs::path set = dir.path() / "set";
    const nlohmann::json names = {{"size", "real"}, {"half", false}, {"chunk_mel_frames", 112}, {"batch_k", 8}};
    vd::test::exportTorchFolders(script(), set, names);
    // Pieces without letters or digits: no span ever heard a word.
    nlohmann::json pieces = nlohmann::json::parse(std::ifstream(set / "tokenizer.json"));
    for (auto& [id, piece] : pieces.items()) {
        if (!piece.get<std::string>().starts_with("<")) piece = ",";
    }
    std::ofstream(set / "tokenizer.json") << pieces.dump();
    const fs::path folder = multilingual_test::subsetOf(set, dir.path() / "b1", {"encoder", "decoder_joint"});
    // Three quiet windows, then 182 of noise at a level of 0.05; the zeros
    // that pad the last chunk close the span after two more: 187 windows,
    // 14.96 s, the longest span a rescue takes.
    std::mt19937 random(15);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(3 * 1280, 0.0f);
    for (std::size_t i = 0; i < 182 * 1280; ++i) audio.push_back(noise(random));
    // What the rescue decodes: the span, zeros to whole chunks, and one
    // chunk of zeros more.
    std::vector<float> span = audio;
    span.resize((187 * 1280 + 17919) / 17920 * 17920 + 17920, 0.0f);
    vd::test::writeNpy(dir / "span.npy", span, {static_cast<std::int64_t>(span.size())});

    Manager asr;
    asr.loadModels(folder);
    double start = seconds();
    asr.process(audio);
    const double live = seconds() - start;
    const auto liveChunks = static_cast<double>(audio.size() / 17920);
    start = seconds();
    (void)asr.finish();
    const double finish = seconds() - start;
    const auto stats = asr.statistics();
    // finish() decoded the padded rest (one chunk) live, then the span.
    const double rescue = finish - live / liveChunks;
    const double live15 = live / (liveChunks * 1.12) * 14.96;
    const auto peer =
        vd::test::runTorchReference(script(), "stream", set, names,
                                    {{"audio", (dir / "span.npy").string()},
                                     {"runs", {{{"models", {"encoder", "decoder_joint"}}, {"speculative", false}}}},
                                     {"threads", threads}});
    std::printf(
        "real-size random-weight set, 1120 ms chunks, %d intra-op threads, B1; spans found %lld, with "
        "words %lld\n",
        threads, static_cast<long long>(stats.detectedBlankSpanCount), static_cast<long long>(stats.blankRescueCount));
    std::printf(
        "  rescue of a 14.96 s span (%zu chunk decodes): %.2f s; a live decode of 14.96 s: %.2f s (%.0f "
        "chunks took %.2f s); rescue / live %.2f (target <= 1); python3-torch reference decoding the same "
        "%zu chunks %.2f s, ours / reference %.2f\n",
        span.size() / 17920, rescue, live15, liveChunks, live, rescue / live15, span.size() / 17920,
        peer[0].at("wall").get<double>(), rescue / peer[0].at("wall").get<double>());
    return stats.detectedBlankSpanCount == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    vd::speech::AppLogger::setMinimumLevel(vd::speech::AppLogger::Level::warning);
    if (argc > 1 && std::string(argv[1]) == "--rescue") {
        return rescueFigures(argc > 2 ? std::max(std::atoi(argv[2]), 1) : 8);
    }
    biasFigures();
    trackingFigures();
    return 0;
}
