// Cohere Transcribe's speed, each figure beside its target and its peer:
//
//   - the mel features of one 35 s window on one thread (target at most
//     15 ms), beside torchaudio's MelSpectrogram on the same audio;
//   - the decoding work of one step outside the model (the self-attention
//     mask, the step's inputs, 16,384 half-precision scores read, the
//     repetition penalty and the 3-gram ban, the choice): at most 0.2 ms;
//   - with --rtf, the real-time factor of 70 s on random-weight models of
//     the real decoder's size (and a reduced encoder), beside the Python
//     reference on the same folders with libtorch's default threads.
//
// Peers need /usr/bin/python3 with numpy, torch and torchaudio; without
// them only our figures print.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dsp/VectorOps.hpp"
#include "speech/ASR/Cohere/CoherePipeline.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using namespace vd::speech;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

fs::path peerScript() { return vd::test::sourceRoot() / "tests/speech/ASR/Cohere/bench/cohere_peer.py"; }

bool havePeer() { return vd::test::pythonHas({"numpy", "torch", "torchaudio"}); }

void melFigure(const vd::test::TempDir& dir) {
    const CohereMelSpectrogram mel(CohereMelSpectrogram::Config::cohere());
    const auto audio = vd::test::speechLikeSignal(CohereAsrConfig::maxSamples);
    (void)mel.compute(audio);
    const double ours = vd::test::medianMilliseconds(30, [&] { (void)mel.compute(audio); });
    std::printf("Cohere mel, one 35 s window, one thread: %.2f ms (target at most 15 ms)", ours);
    if (havePeer()) {
        vd::test::writeNpy(dir / "audio35.npy", audio, {static_cast<std::int64_t>(audio.size())});
        const double peer = std::stod(vd::test::runPython(peerScript(), {"mel", (dir / "audio35.npy").string()}));
        std::printf("; torchaudio MelSpectrogram (power spectrum only, no normalisation): %.2f ms", peer);
    }
    std::printf("\n");
}

void stepFigure() {
    // A window well into its decode: 60 tokens seen, scores in half
    // precision as the published decoder gives them.
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    vd::ml::MultiArray logits({1, 1, CohereAsrConfig::vocabSize}, vd::ml::DataType::float16);
    for (int i = 0; i < CohereAsrConfig::vocabSize; ++i) logits.set(i, normal(random));
    std::vector<int> history = CohereAsrConfig::Language(CohereAsrConfig::Language::english).promptSequence();
    for (int i = 0; i < 50; ++i) history.push_back(static_cast<int>(random() % 16384));
    long long sink = 0;
    const int steps = 20000;
    const auto start = Clock::now();
    for (int step = 0; step < steps; ++step) {
        const auto mask = CoherePipeline::buildSelfAttentionMask(59, 108, true, vd::ml::DataType::float16);
        vd::ml::MultiArray inputId({1, 1}, vd::ml::DataType::int32);
        vd::ml::MultiArray position({1, 1}, vd::ml::DataType::int32);
        inputId.dataAs<std::int32_t>()[0] = history.back();
        position.dataAs<std::int32_t>()[0] = 59;
        auto scores = CoherePipeline::copyLogitsFloat32(logits);
        CoherePipeline::applyRepetitionPenalty(scores, history, 1.3f);
        CoherePipeline::applyNoRepeatNgram(scores, history, 3);
        sink += static_cast<long long>(vd::dsp::maxIndex(scores.data(), scores.size())) + mask.count();
    }
    const double perStep = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / steps;
    std::printf("Decoding work per step outside the model: %.4f ms (target at most 0.2 ms)%s\n", perStep,
                sink == 42 ? " " : "");
}

void rtfFigure(const vd::test::TempDir& dir) {
    if (!havePeer()) {
        std::printf("Real-time factor: skipped (the Python peer needs numpy, torch and torchaudio)\n");
        return;
    }
    const fs::path models = dir / "models";
    vd::test::runPython(peerScript(), {"export", models.string()});
    const auto audio = vd::test::speechLikeSignal(70 * 16000);
    vd::test::writeNpy(dir / "audio70.npy", audio, {static_cast<std::int64_t>(audio.size())});

    const auto loaded = CoherePipeline::loadModels(models, models, models, CoherePipeline::DecoderVariant::v3);
    CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere()));
    const auto start = Clock::now();
    const auto result =
        pipeline.transcribeLong(audio, loaded, CohereAsrConfig::Language::english, std::nullopt, 1.3f, 3);
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();

    std::istringstream peerOutput(
        vd::test::runPython(peerScript(), {"decode", models.string(), (dir / "audio70.npy").string()}));
    double peer = 0;
    std::size_t peerTokens = 0;
    peerOutput >> peer >> peerTokens;
    std::printf(
        "Real-time factor, 70 s, real-size decoder, reduced encoder: ours %.2fx (%zu tokens in %.1f s), "
        "python3-torch %.2fx (%zu tokens in %.1f s); ours / peer = %.2f\n",
        70.0 / ours, result.tokenIds.size(), ours, 70.0 / peer, peerTokens, peer, peer / ours);
}

}  // namespace

int main(int argc, char** argv) {
    vd::test::ProcessTempRoot temporary;
    vd::test::TempDir dir;
    melFigure(dir);
    stepFigure();
    if (argc > 1 && std::strcmp(argv[1], "--rtf") == 0) rtfFigure(dir);
    return 0;
}
