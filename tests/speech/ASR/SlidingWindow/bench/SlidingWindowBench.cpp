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

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exec/Executor.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "tests/speech/ASR/Parakeet/FakeModels.hpp"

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
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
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

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t minutes = argc > 1 ? std::atoll(argv[1]) : 120;
    const std::int64_t seconds = minutes * 60;

    AsrModels models = fakeModels(AsrModelVersion::v3, markerScriptFor(AsrModelVersion::v3));
    for (const auto& model : {models.preprocessor, models.encoder, models.decoder, models.joint})
        std::static_pointer_cast<FakeModel>(model)->recording = false;
    // Every fifth piece continues a word, so windows open mid-word.
    for (int id = 5; id < 64; id += 5) models.vocabulary[id] = "ing";

    SlidingWindowAsrManager manager;
    manager.loadModels(models);
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();

    std::int64_t windows = 0;
    std::int64_t revisions = 0;
    std::vector<int> applied;
    auto takeRevisions = [&] {
        while (auto update = tokens.tryNext()) {
            applied.resize(static_cast<std::size_t>(update->revision.retainedTokenCount));
            for (const auto& token : update->tokens) applied.push_back(token.tokenId);
            ++revisions;
        }
    };

    double sourceWork = 0;
    const double cpuStart = processSeconds();
    const double wallStart = wallSeconds();
    std::printf("%-12s %12s\n", "stream", "resident MiB");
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
        while (windows < due) {
            if (!updates.next()) break;
            ++windows;
            takeRevisions();
        }
        if ((s + 1) % 600 == 0) {
            std::printf("%6lld min %12.1f\n", static_cast<long long>((s + 1) / 60),
                        static_cast<double>(residentKiB()) / 1024.0);
        }
    }
    manager.finish();
    while (updates.tryNext()) ++windows;
    takeRevisions();
    const double cpu = processSeconds() - cpuStart - sourceWork;
    const double wall = wallSeconds() - wallStart;

    const auto accumulated = manager.accumulatedTokens();
    std::printf("%lld windows, %lld token revisions, %zu tokens (subscriber %s)\n", static_cast<long long>(windows),
                static_cast<long long>(revisions), accumulated.size(), applied == accumulated ? "agrees" : "DIFFERS");
    // On the shared executor, as the recogniser decodes: a worker thread's
    // allocator behaves differently from the main thread's.
    const double decoding = vd::exec::Executor::shared().submit([&] { return decoderAlone(models, seconds); }).get();
    std::printf("per window: %.3f ms processor (%.3f ms wall), of which the decoder alone %.3f ms\n",
                1000.0 * cpu / windows, 1000.0 * wall / windows, 1000.0 * decoding / windows);
    std::printf("bookkeeping per window: %.3f ms (target <= 1 ms)\n", 1000.0 * (cpu - decoding) / windows);
    std::printf("resident at the end: %.1f MiB\n", static_cast<double>(residentKiB()) / 1024.0);
    return applied == accumulated ? 0 : 1;
}
