// The sliding-window recogniser's own cost per window on a long live
// stream, with Parakeet models that answer at once: scheduling, buffer
// trimming, the seam drop and its text removal, mid-word joins, the
// confirmation rule, the token revisions and their lineage checks, and a
// subscriber applying them. The decoder's own work on a window (padding to
// the model's input, the fake models' arrays, the greedy loop) is timed
// apart by decoding the same windows directly, and taken off. Prints the
// time per window beside the target (at most 1 ms) and the resident memory
// along the stream, which must stay flat. Run by hand:
// sliding_window_bench [minutes] (120 by default).
//
// sliding_window_bench --end-to-end [seconds] [layers] [threads] (120 s,
// 24 layers, every core by default) decodes noise with a random-weight
// Parakeet set of the real 0.6B shape (bench/parakeet_tdt_peer.py, needs
// python3-torch; the folders are built once below the temporary folder)
// and prints the real-time factor beside the Python peer's, which runs the
// same TorchScript files over the same windows with the same greedy loop.
// Target: at least 8x real time on 8 cores, and no slower than the peer.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exec/Executor.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TorchParity.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "tests/speech/ASR/Parakeet/FakeModels.hpp"
#include "platform/sys/ProcessInfo.hpp"

namespace {

using namespace vd::speech;
using namespace vd::speech::test;

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long residentKiB() {
    const auto bytes = vd::sys::residentMemoryBytes();
    return bytes ? static_cast<long>(*bytes / 1024) : -1;
}

// One second of audio from SECOND on: a token marker every third frame,
// ids cycling through the vocabulary so that words, continuations and
// repeats all occur.
std::vector<float> second(std::int64_t index) {
    std::vector<float> audio(16000, 0.0f);
    const std::int64_t first = index * 16000;
    for (std::int64_t frame = (first + 1279) / 1280; frame * 1280 < first + 16000; ++frame) {
        if (frame % 3 != 0) continue;
        audio[static_cast<std::size_t>(frame * 1280 - first)] = static_cast<float>(1 + (frame / 3) % 40);
    }
    return audio;
}

vd::media::PcmBuffer buffer(const std::vector<float>& samples) {
    auto out = vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1),
                                          static_cast<std::uint32_t>(samples.size()));
    out->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), out->floatChannelData(0));
    return std::move(*out);
}

// The same windows decoded by the recogniser's decoder alone, tokens
// carried as the recogniser carries them: its processor seconds (this
// process's; nothing else runs meanwhile).
double decoderAlone(const AsrModels& models, std::int64_t seconds) {
    const SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
    AsrManager decoder(config.asrConfig(), models);
    TdtDecoderState state = TdtDecoderState::make(decoder.decoderLayerCount());
    const std::int64_t total = seconds * 16000;
    std::vector<float> audio;
    audio.reserve(static_cast<std::size_t>(total));
    for (std::int64_t s = 0; s < seconds; ++s) {
        const auto part = second(s);
        audio.insert(audio.end(), part.begin(), part.end());
    }
    std::vector<int> tokens;
    std::vector<int> frames;
    std::vector<float> window;  // reused, as the recogniser reuses its own
    const double start = processSeconds();
    for (std::int64_t center = 0; center < total; center += config.chunkSamples()) {
        const std::int64_t begin = std::max<std::int64_t>(0, center - config.leftContextSamples());
        const std::int64_t end = std::min(total, center + config.chunkSamples() + config.rightContextSamples());
        window.assign(audio.begin() + begin, audio.begin() + end);
        AsrManager::ChunkRequest request;
        request.previousTokens = tokens;
        request.previousTokenTimestamps = frames;
        request.globalFrameOffset = static_cast<int>(begin / 1280);
        request.isLastChunk = end == total;
        const auto result = decoder.transcribeChunk(window, state, request);
        if (result.droppedPreviousTokens > 0 && result.droppedPreviousTokens < static_cast<int>(tokens.size())) {
            tokens.resize(tokens.size() - static_cast<std::size_t>(result.droppedPreviousTokens));
            frames.resize(tokens.size());
        }
        tokens.insert(tokens.end(), result.tokens.begin(), result.tokens.end());
        for (std::size_t i = 0; i < result.tokens.size(); ++i)
            frames.push_back(i < result.timestamps.size() ? result.timestamps[i] + static_cast<int>(begin / 1280) : -1);
    }
    return processSeconds() - start;
}

struct StreamRun {
    double cpu = 0;  // processor seconds of the recogniser (the source's work taken off)
    double wall = 0;
    std::int64_t windows = 0;
    std::int64_t revisions = 0;
    std::size_t tokens = 0;
    bool subscriberAgrees = false;
};

// SECONDS of audio through a recogniser with a token subscriber, paced as a
// live source; with PRINT_MEMORY the resident memory every ten minutes.
StreamRun stream(const AsrModels& models, std::int64_t seconds, bool printMemory) {
    SlidingWindowAsrManager manager;
    manager.loadModels(models);
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();

    StreamRun run;
    std::vector<int> applied;
    auto takeRevisions = [&] {
        while (auto update = tokens.tryNext()) {
            applied.resize(static_cast<std::size_t>(update->revision.retainedTokenCount));
            for (const auto& token : update->tokens) applied.push_back(token.tokenId);
            ++run.revisions;
        }
    };

    double sourceWork = 0;
    const double cpuStart = processSeconds();
    const double wallStart = wallSeconds();
    for (std::int64_t s = 0; s < seconds; ++s) {
        // Making the audio is the source's work, not the recogniser's.
        const double making = threadSeconds();
        auto next = buffer(second(s));
        sourceWork += threadSeconds() - making;
        manager.streamAudio(std::move(next));
        // Keep pace with the stream as a live source would: the window the
        // audio so far completes is awaited before more audio comes.
        const std::int64_t received = (s + 1) * 16000;
        const std::int64_t due = received >= 208000 ? (received - 208000) / 176000 + 1 : 0;
        while (run.windows < due) {
            if (!updates.next()) break;
            ++run.windows;
            takeRevisions();
        }
        if (printMemory && (s + 1) % 600 == 0) {
            std::printf("%6lld min %12.1f\n", static_cast<long long>((s + 1) / 60),
                        static_cast<double>(residentKiB()) / 1024.0);
        }
    }
    manager.finish();
    while (updates.tryNext()) ++run.windows;
    takeRevisions();
    run.cpu = processSeconds() - cpuStart - sourceWork;
    run.wall = wallSeconds() - wallStart;
    const auto accumulated = manager.accumulatedTokens();
    run.tokens = accumulated.size();
    run.subscriberAgrees = applied == accumulated;
    return run;
}

int endToEnd(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::int64_t seconds = argc > 2 ? std::atoll(argv[2]) : 120;
    const int layers = argc > 3 ? std::atoi(argv[3]) : 24;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 0;
    if (!vd::test::torchParityAvailable()) {
        std::printf("end to end: not run (needs /usr/bin/python3 with torch and numpy)\n");
        return 0;
    }
    const fs::path script = fs::path(VD_SLIDING_WINDOW_BENCH_DIR) / "parakeet_tdt_peer.py";
    const auto version = AsrModelVersion::v3;
    const nlohmann::json names{{"preprocessor", "Preprocessor.mlmodelc"},
                               {"encoder", *encoderFileName(version, ParakeetEncoderPrecision::int8)},
                               {"decoder", decoderFileName(version)},
                               {"joint", jointFileName(version)},
                               {"vocabulary", vocabularyFileName(version)},
                               {"layers", layers}};
    const fs::path folder = fs::temp_directory_path() / ("sliding-window-bench-parakeet-" + std::to_string(layers));
    if (!fs::exists(folder / "complete")) {
        std::printf("building the random-weight set (%d layers) in %s...\n", layers, folder.c_str());
        fs::remove_all(folder);
        vd::test::exportTorchFolders(script, folder, names);
        std::ofstream(folder / "complete") << "1";
    }
    if (threads > 0) vd::ml::setIntraOpThreadCount(threads);
    const AsrModels models = AsrModels::loadLocal(folder, version);

    std::mt19937 random(59);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (auto& sample : audio) sample = noise(random);

    SlidingWindowAsrManager manager;
    manager.loadModels(models);
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    const double wallStart = wallSeconds();
    for (std::int64_t s = 0; s < seconds; ++s) {
        manager.streamAudio(buffer(std::vector<float>(audio.begin() + s * 16000, audio.begin() + (s + 1) * 16000)));
    }
    manager.finish();
    const double ours = wallSeconds() - wallStart;

    nlohmann::json windows = nlohmann::json::array();
    while (auto update = tokens.tryNext()) {
        if (!update->revision.isTerminal)
            windows.push_back({update->revision.window.lowerBound, update->revision.window.upperBound});
    }
    const fs::path npy =
        fs::temp_directory_path() / ("sliding-window-bench-audio-" + std::to_string(getpid()) + ".npy");
    vd::test::writeNpy(npy, audio, {static_cast<std::int64_t>(audio.size())});
    const nlohmann::json peer = vd::test::runTorchReference(
        script, "bench", folder, names, {{"audio", npy.string()}, {"windows", windows}, {"threads", threads}});
    fs::remove(npy);
    const double theirs = peer["wall"].get<double>();
    const double secondsOfAudio = static_cast<double>(seconds);
    std::printf("%zu windows over %lld s of audio, %zu tokens\n", windows.size(), static_cast<long long>(seconds),
                manager.accumulatedTokens().size());
    std::printf("ours: %.2f s, %.2fx real time (target >= 8x)\n", ours, secondsOfAudio / ours);
    std::printf("python3-torch peer: %.2f s, %.2fx real time (%lld tokens); ours / peer = %.2f (target <= 1)\n", theirs,
                secondsOfAudio / theirs, static_cast<long long>(peer["tokens"].get<std::int64_t>()), ours / theirs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--end-to-end") return endToEnd(argc, argv);
    const std::int64_t minutes = argc > 1 ? std::atoll(argv[1]) : 120;

    AsrModels models = fakeModels(AsrModelVersion::v3, markerScriptFor(AsrModelVersion::v3));
    for (const auto& model : {models.preprocessor, models.encoder, models.decoder, models.joint})
        std::static_pointer_cast<FakeModel>(model)->recording = false;
    // Every fifth piece continues a word, so windows open mid-word.
    for (int id = 5; id < 64; id += 5) models.vocabulary[id] = "ing";

    std::printf("%-12s %12s\n", "stream", "resident MiB");
    const StreamRun whole = stream(models, minutes * 60, true);
    std::printf("%lld windows, %lld token revisions, %zu tokens (subscriber %s)\n",
                static_cast<long long>(whole.windows), static_cast<long long>(whole.revisions), whole.tokens,
                whole.subscriberAgrees ? "agrees" : "DIFFERS");
    std::printf("per window: %.3f ms processor, %.3f ms wall, decoder included\n",
                1000.0 * whole.cpu / static_cast<double>(whole.windows),
                1000.0 * whole.wall / static_cast<double>(whole.windows));
    std::printf("resident at the end: %.1f MiB\n", static_cast<double>(residentKiB()) / 1024.0);

    // The recogniser's share: ten minutes through the recogniser and through
    // the decoder alone, in turns, the best of five each (a shared machine
    // only ever adds time). The decoder runs on the shared executor, as in
    // the recogniser: a worker thread's allocator behaves differently from
    // the main thread's.
    const std::int64_t part = std::min<std::int64_t>(600, minutes * 60);
    double withRecogniser = 1e300;
    double decoderOnly = 1e300;
    std::int64_t windows = 0;
    for (int round = 0; round < 5; ++round) {
        const StreamRun run = stream(models, part, false);
        windows = run.windows;
        withRecogniser = std::min(withRecogniser, run.cpu);
        decoderOnly = std::min(decoderOnly,
                               vd::exec::Executor::shared().submit([&] { return decoderAlone(models, part); }).get());
    }
    const double perWindow = 1000.0 / static_cast<double>(windows);
    std::printf("best of 5 over %lld s: %.3f ms a window, the decoder alone %.3f ms\n", static_cast<long long>(part),
                withRecogniser * perWindow, decoderOnly * perWindow);
    std::printf("bookkeeping per window: %.3f ms (target <= 1 ms)\n", (withRecogniser - decoderOnly) * perWindow);
    return whole.subscriberAgrees ? 0 : 1;
}
