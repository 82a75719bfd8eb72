// Figures of multilingual Nemotron streaming (not a test; it only prints
// them beside their targets and peers):
//
//   nemotron_multilingual_stream_bench
//       the recogniser's own cost per 1120 ms chunk: a stream through models
//       that answer at once, less the same model calls made alone, with
//       every chunk encoded on the calling thread and with the next one
//       encoded ahead on another (which adds that thread's hand-offs and
//       cold caches) (target: at most 1 ms); and the joint calls of the
//       speculative-blank search on mostly silent audio beside the greedy
//       loop's (target: at least 1.5x fewer)
//   nemotron_multilingual_stream_bench --end-to-end [threads [seconds [chunks]]]
//       a real-size random-weight set at 1120 ms on the whole chunks of the
//       first SECONDS (20) of the parity tests' speech: the real-time factor
//       of every arrangement, with the next chunk encoded ahead and without,
//       beside the python3-torch reference streaming the same folder over
//       the first CHUNKS (4) of them (targets: at least 5x real time, and
//       no slower than the reference)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/ScriptedMultilingualSet.hpp"
#include "tests/speech/ASR/Streaming/StreamingParity.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using Manager = StreamingNemotronMultilingualAsrManager;
using multilingual_test::ScriptedSet;
using multilingual_test::writeScriptedSet;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr std::int64_t kChunks = 60;
constexpr std::int64_t kFrames = 14;  // encoder frames of a 1120 ms chunk
constexpr std::size_t kChunkSamples = 17920;

// Every chunk: a token at its first frame, blank elsewhere (two arg-max
// steps at frame 0, one at each other frame).
ScriptedSet speechScript() {
    ScriptedSet set;
    set.chunkMelFrames = 112;
    set.melFeatures = 128;
    for (std::int64_t c = 0; c < kChunks + 2; ++c) {
        std::vector<double> row(kFrames, -1);
        row[0] = static_cast<double>(c % 2);
        set.script.push_back(row);
    }
    return set;
}

double overheadPerChunkMs(const fs::path& root) {
    const fs::path folder = writeScriptedSet(root / "instant", speechScript(), {"encoder", "decoder_joint_argmax"});
    const std::vector<float> audio(static_cast<std::size_t>(kChunks) * kChunkSamples, 0.3f);
    // The same model calls made alone.
    const auto encoder = vd::ml::loadModel(folder / "encoder.mlmodelc", {});
    const auto step = vd::ml::loadModel(folder / "decoder_joint_argmax.mlmodelc", {});
    const DictionaryFeatureProvider encoderInputs({
        {"mel", MultiArray({1, 128, 114}, DataType::float32)},
        {"mel_length", filledInt32Array({1}, 114)},
        {"cache_channel", MultiArray({1, 1, 2, 2}, DataType::float32)},
        {"cache_time", MultiArray({1, 1, 2, 2}, DataType::float32)},
        {"cache_len", filledInt32Array({1}, 1)},
        {"prompt_id", filledInt32Array({1}, 0)},
    });
    const DictionaryFeatureProvider stepInputs({
        {"token", filledInt32Array({1, 1}, 4)},
        {"token_length", filledInt32Array({1}, 1)},
        {"h_in", MultiArray({1, 1, 3}, DataType::float32)},
        {"c_in", MultiArray({1, 1, 3}, DataType::float32)},
        {"encoder", MultiArray({1, 2, 1}, DataType::float32)},
    });
    // Rounds of each in turn, their differences paired: on a shared machine
    // a busy moment slows both of a pair alike. The median pair is kept.
    std::vector<double> differences;
    double alone = 1e300;
    for (int round = 0; round < 15; ++round) {
        Manager asr;
        asr.loadModels(folder);
        double start = cpuSeconds();
        asr.process(audio);
        const double pipeline = cpuSeconds() - start;
        start = cpuSeconds();
        for (std::int64_t c = 0; c < kChunks; ++c) {
            (void)encoder->predict(encoderInputs);
            for (std::int64_t s = 0; s < kFrames + 1; ++s) (void)step->predict(stepInputs);
        }
        const double models = cpuSeconds() - start;
        alone = std::min(alone, models);
        differences.push_back(pipeline - models);
    }
    std::sort(differences.begin(), differences.end());
    std::printf("models alone: %.3f ms a chunk at best\n", 1000.0 * alone / kChunks);
    return 1000.0 * differences[differences.size() / 2] / kChunks;
}

void jointCalls(const fs::path& root) {
    // Mostly silent: a token every fifth chunk.
    ScriptedSet set;
    set.chunkMelFrames = 112;
    set.melFeatures = 128;
    set.k = 8;
    for (std::int64_t c = 0; c < kChunks + 2; ++c) {
        std::vector<double> row(kFrames, -1);
        if (c % 5 == 0) row[5] = 1;
        set.script.push_back(row);
    }
    const fs::path folder =
        writeScriptedSet(root / "silent", set, {"encoder", "decoder", "joint", "joint_noencproj_batched"});
    const std::vector<float> audio(static_cast<std::size_t>(kChunks) * kChunkSamples, 0.3f);
    const auto calls = [&](bool speculative) {
        std::optional<vd::test::ScopedEnv> off;
        if (!speculative) off.emplace("CORVELAUDIO_ENABLE_SMART_SPECULATIVE", "0");
        Manager asr;
        asr.loadModels(folder);
        const auto m = asr.models();
        const double before = multilingual_test::runsOf(m.joint) + multilingual_test::runsOf(m.jointNoEncProjBatched);
        asr.process(audio);
        // Each count ran its model once more to tell.
        return multilingual_test::runsOf(m.joint) + multilingual_test::runsOf(m.jointNoEncProjBatched) - before - 2;
    };
    const double greedy = calls(false);
    const double speculative = calls(true);
    std::printf(
        "mostly silent, %lld chunks of %lld frames, K = 8: joint calls %.0f speculative beside %.0f greedy, %.1fx "
        "fewer (target >= 1.5x)\n",
        static_cast<long long>(kChunks), static_cast<long long>(kFrames), speculative, greedy, greedy / speculative);
}

int overhead() {
    vd::ml::setIntraOpThreadCount(1);
    vd::test::TempDir dir;
    // The mel front end has a benchmark and a target of its own; its share
    // is shown apart.
    const auto extractor = NemotronMelExtractor::make(128);
    const std::vector<float> chunk(kChunkSamples, 0.3f);
    std::vector<double> mels;
    for (int round = 0; round < 61; ++round) {
        const double start = cpuSeconds();
        (void)extractor.melSpectrogram(chunk);
        mels.push_back(cpuSeconds() - start);
    }
    std::sort(mels.begin(), mels.end());
    const double mel = 1000.0 * mels[mels.size() / 2];
    std::printf("processor time of every thread, one intra-op thread, medians; models that answer at once\n");
    for (const bool ahead : {false, true}) {
        std::optional<vd::test::ScopedEnv> noAhead;
        if (!ahead) noAhead.emplace("CORVELAUDIO_DISABLE_TRIPLE_STAGE", "1");
        const double perChunk = overheadPerChunkMs(dir.path() / (ahead ? "ahead" : "alone"));
        std::printf(
            "1120 ms chunk, %s: %.3f ms a chunk beside the models (target <= 1 ms), of which the mel features "
            "%.3f ms and the rest of the pipeline %.3f ms\n",
            ahead ? "next chunk encoded ahead on another thread" : "every chunk on the calling thread", perChunk, mel,
            perChunk - mel);
    }
    jointCalls(dir.path());
    return 0;
}

fs::path script() {
    return vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_multilingual_parity.py";
}

int endToEnd(int threads, int seconds, int peerChunks) {
    // The reference decodes no stretch a second time.
    ::setenv("CORVELAUDIO_DISABLE_BLANK_RESCUE", "1", 1);
    vd::ml::setIntraOpThreadCount(threads);
    if (!vd::test::torchParityAvailable()) {
        std::printf("python3-torch and numpy are needed to write the set\n");
        return 1;
    }
    vd::test::TempDir dir;
    auto audio = vd::test::streaming::spokenAudio(dir.path());
    // Whole chunks only, so no padded chunk is counted as speech.
    const std::size_t chunks =
        std::max<std::size_t>(1, std::min(audio.size(), static_cast<std::size_t>(seconds) * 16000) / kChunkSamples);
    audio.resize(chunks * kChunkSamples);
    // The reference is timed on the first of those chunks: a Python loop
    // over a real-size set takes many times as long, and a real-time
    // factor is a rate whatever the length.
    const std::vector<float> peerAudio(
        audio.begin(),
        audio.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(peerChunks, chunks) * kChunkSamples));
    vd::test::writeNpy(dir / "audio.npy", peerAudio, {static_cast<std::int64_t>(peerAudio.size())});
    const fs::path set = dir.path() / "set";
    const nlohmann::json names = {{"size", "real"}, {"half", false}, {"chunk_mel_frames", 112}, {"batch_k", 8}};
    double start = wallSeconds();
    vd::test::exportTorchFolders(script(), set, names);
    std::printf("set written in %.0f s\n", wallSeconds() - start);
    const std::vector<std::pair<std::string, std::vector<std::string>>> arrangements = {
        {"B3+B1", {"encoder", "decoder_joint_noencproj"}},
        {"B2", {"encoder", "decoder_joint_argmax"}},
        {"B1", {"encoder", "decoder_joint"}},
        {"bare", {"encoder", "decoder", "joint"}},
        {"speculative", {"encoder", "decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"}},
    };
    nlohmann::json runs = nlohmann::json::array();
    for (const auto& [label, models] : arrangements) runs.push_back({{"models", models}, {"speculative", true}});
    start = wallSeconds();
    const auto peer =
        vd::test::runTorchReference(script(), "stream", set, names,
                                    {{"audio", (dir / "audio.npy").string()}, {"runs", runs}, {"threads", threads}});
    std::printf("reference ran in %.0f s\n", wallSeconds() - start);
    const double audioSeconds = static_cast<double>(audio.size()) / 16000.0;
    const double peerSeconds = static_cast<double>(peerAudio.size()) / 16000.0;
    std::printf(
        "real-size random-weight multilingual set, 1120 ms chunks, %d intra-op threads: ours on %.2f s of speech, "
        "the python3-torch reference on its first %.2f s\n",
        threads, audioSeconds, peerSeconds);
    for (std::size_t i = 0; i < arrangements.size(); ++i) {
        const auto& [label, models] = arrangements[i];
        const fs::path folder = multilingual_test::subsetOf(set, dir.path() / ("a" + std::to_string(i)), models);
        const double peerRtf = peerSeconds / peer[i].at("wall").get<double>();
        for (const bool ahead : {true, false}) {
            std::optional<vd::test::ScopedEnv> noAhead;
            if (!ahead) noAhead.emplace("CORVELAUDIO_DISABLE_TRIPLE_STAGE", "1");
            Manager asr;
            asr.loadModels(folder);
            start = wallSeconds();
            for (std::size_t at = 0; at < audio.size(); at += kChunkSamples) {
                asr.process(std::span<const float>(audio).subspan(at, std::min(kChunkSamples, audio.size() - at)));
            }
            (void)asr.finish();
            const double rtf = audioSeconds / (wallSeconds() - start);
            std::printf(
                "  %-12s %-24s %6.1fx real time (target >= 5x); reference %6.1fx; ours / reference %.2f "
                "(target >= 1)\n",
                label.c_str(), ahead ? "next chunk encoded ahead" : "no run ahead", rtf, peerRtf, rtf / peerRtf);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vd::speech::AppLogger::setMinimumLevel(vd::speech::AppLogger::Level::warning);
    if (argc > 1 && std::string(argv[1]) == "--end-to-end") {
        const int threads = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 8;
        const int seconds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 20;
        const int peerChunks = argc > 4 ? std::max(std::atoi(argv[4]), 1) : 4;
        return endToEnd(threads, seconds, peerChunks);
    }
    return overhead();
}
