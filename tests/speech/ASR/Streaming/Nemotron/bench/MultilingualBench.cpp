// Figures of the shared multilingual Nemotron model sets (not a test; it
// only prints them beside their targets and the peer), on a real-size,
// random-weight set at 1120 ms written by the parity script:
//
//   nemotron_multilingual_bench [threads]
//     - the preload of the whole set, best of 3, beside python3-torch's
//       torch.jit.load of the same files (target: at most 3 s on 8 cores);
//     - the adoption of the set by a further recogniser (target: at most
//       50 ms), with resident memory before and after, which shows that no
//       weights are copied;
//     - four recognisers on one set, each making the model calls of a
//       chunk (the encoder, then a decoder step and a joint per frame) at
//       the same time: each one's time beside one recogniser alone, the
//       difference being the wait at the shared models.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"
#include "platform/sys/ProcessInfo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using Manager = StreamingNemotronMultilingualAsrManager;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

double residentMegabytes() {
    const auto bytes = vd::sys::residentMemoryBytes();
    return bytes ? static_cast<double>(*bytes) / (1024.0 * 1024.0) : -1;
}

fs::path script() {
    return vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_multilingual_parity.py";
}

// The model calls of one chunk on one recogniser's state and options.
void chunkCalls(Manager& recogniser) {
    const auto c = recogniser.config();
    const auto m = recogniser.models();
    const auto state = recogniser.streamState();
    const auto options = recogniser.predictionOptions();
    const DictionaryFeatureProvider encoderInputs({
        {"mel", MultiArray({1, c.melFeatures, c.totalMelFrames}, DataType::float32)},
        {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(c.totalMelFrames))},
        {"cache_channel", *state.cacheChannel},
        {"cache_time", *state.cacheTime},
        {"cache_len", *state.cacheLen},
        {"prompt_id", filledInt32Array({1}, 0)},
    });
    const auto encoded = m.encoder->predict(encoderInputs, options.encoder.value_or(vd::ml::PredictionOptions{}));
    const auto frames = encoded.multiArray("encoded")->shape()[2];
    const auto buffers = recogniser.stepBuffers();
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto d = m.decoder->predict(DictionaryFeatureProvider({{"token", *buffers.tokenInputBuf},
                                                                     {"token_length", *buffers.tokenLenBuf},
                                                                     {"h_in", *state.hState},
                                                                     {"c_in", *state.cState}}),
                                          options.decoder.value_or(vd::ml::PredictionOptions{}));
        (void)m.joint->predict(DictionaryFeatureProvider(
                                   {{"encoder", *buffers.encoderStepBuf}, {"decoder", *d.multiArray("decoder_out")}}),
                               options.joint.value_or(vd::ml::PredictionOptions{}));
    }
}

}  // namespace

int main(int argc, char** argv) {
    vd::speech::AppLogger::setMinimumLevel(vd::speech::AppLogger::Level::warning);
    const int threads = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 8;
    vd::ml::setIntraOpThreadCount(threads);
    if (!vd::test::torchParityAvailable()) {
        std::printf("python3-torch and numpy are needed to write the set\n");
        return 1;
    }
    vd::test::TempDir dir;
    const fs::path set = dir.path() / "set";
    const nlohmann::json names = {{"size", "real"}, {"half", false}, {"chunk_mel_frames", 112}};
    vd::test::exportTorchFolders(script(), set, names);
    std::printf("real-size random-weight multilingual set (1120 ms), %d threads\n", threads);

    const double ours = vd::test::bestOfSeconds(3, [&] { (void)Manager::preloadShared(set); });
    const auto peer = vd::test::runTorchReference(script(), "load", set, names, {{"threads", threads}, {"rounds", 3}});
    std::printf("preload: %.2f s (target <= 3 s on 8 cores); python3-torch torch.jit.load: %.2f s; ratio %.2f\n", ours,
                peer.at("seconds").get<double>(), ours / peer.at("seconds").get<double>());

    const auto shared = Manager::preloadShared(set);
    std::vector<std::unique_ptr<Manager>> recognisers;
    recognisers.push_back(std::make_unique<Manager>());
    recognisers[0]->loadFromShared(shared);
    const double before = residentMegabytes();
    recognisers.push_back(std::make_unique<Manager>());
    const double adoption = vd::test::medianMilliseconds(5, [&] { recognisers[1]->loadFromShared(shared); });
    const double after = residentMegabytes();
    std::printf("adoption by a further recogniser: %.1f ms (target <= 50 ms); resident %.0f MB before, %.0f MB after\n",
                adoption, before, after);
    for (int i = 2; i < 4; ++i) {
        recognisers.push_back(std::make_unique<Manager>());
        recognisers.back()->loadFromShared(shared);
    }

    chunkCalls(*recognisers[0]);
    const double alone = 1000.0 * vd::test::bestOfSeconds(3, [&] { chunkCalls(*recognisers[0]); });
    std::vector<double> each(4);
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&, i] {
            each[static_cast<std::size_t>(i)] =
                1000.0 * vd::test::bestOfSeconds(3, [&] { chunkCalls(*recognisers[static_cast<std::size_t>(i)]); });
        });
    }
    for (auto& worker : workers) worker.join();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 3;
    std::printf("one chunk's model calls: %.1f ms alone (best of 3)\n", alone);
    for (int i = 0; i < 4; ++i) {
        std::printf("  recogniser %d of 4 on one set: %.1f ms, of which waiting at the shared models ~%.1f ms\n", i + 1,
                    each[static_cast<std::size_t>(i)], each[static_cast<std::size_t>(i)] - alone);
    }
    std::printf("  four chunks in %.1f ms of wall time (%.1fx one alone)\n", wall, wall / alone);
    return 0;
}
