// Paraformer's speed, each figure beside its target and its peer:
//
//   - integrate-and-fire over 512 frames of 512 values (target at most
//     0.3 ms), beside the numpy replay of the same rule;
//   - the timed segments of 60 s of audio, 128 tokens (at most 2 ms),
//     beside the numpy replay;
//   - the best id of 128 rows of 8,404 half-precision logits (at most
//     0.3 ms), beside numpy's argmax over the widened rows;
//   - with --rtf [seconds] [threads], the real-time factor of a clip
//     (20 s by default) on a random-weight set of paraformer-large's size
//     (50 encoder and 16 decoder layers of 512, 8,404 pieces; built once
//     below the temporary folder), beside the python3-torch reference
//     running the same model.pt files by the same rules, as a ratio (both
//     with every core unless THREADS says otherwise).
//
// Peers need /usr/bin/python3 with numpy and torch; without them only our
// figures print.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/Paraformer/ParaformerConfig.hpp"
#include "speech/ASR/Paraformer/ParaformerManager.hpp"
#include "speech/ASR/Shared/LogitsArgmax.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace {

using namespace vd::speech;
namespace fs = std::filesystem;

// Width of every logits row and the exclusive bound of the vocabulary's ids. The label printed for
// the argmax figure spells the number out, so the two change together.
constexpr int vocabularySize = 8404;

fs::path script() { return vd::test::sourceRoot() / "tests/speech/ASR/Paraformer/reference/paraformer_torch.py"; }

// Maps the roles the reference script asks for to the file names our loader uses, so that both
// sides work on one folder. The step figures pass 0 layers because no encoder or decoder runs
// there.
nlohmann::json names(int encoderLayers, int decoderLayers) {
    return {{"preprocessor", ModelNames::ParaformerZh::preprocessorFile},
            {"encoder", ModelNames::ParaformerZh::encoderFile},
            {"cifAlphas", ModelNames::ParaformerZh::cifAlphasFile},
            {"decoder", ModelNames::ParaformerZh::decoderFile},
            {"vocabulary", ModelNames::ParaformerZh::vocabularyFile},
            {"encoderLayers", encoderLayers},
            {"decoderLayers", decoderLayers}};
}

CtcVocabulary benchVocabulary() {
    CtcVocabulary vocabulary;
    // Ids 0 to 2 get no entry, so at() would throw for them; stepFigures skips them before it
    // looks up pieces.
    for (int id = 3; id < vocabularySize; ++id) {
        // Both kinds of piece occur, so joining them is part of the timed work: id 7 becomes
        // "w7@@" and id 8 the word-start mark followed by "e8". The literal is split before the
        // "e" because a hex escape takes in every hex digit after it, and "\x81e" would be read as
        // one escape.
        vocabulary[id] = id % 7 == 0 ? "w" + std::to_string(id) + "@@"
                                     : "\xE2\x96\x81"
                                       "e" +
                                           std::to_string(id);
    }
    return vocabulary;
}

void stepFigures(const vd::test::TempDir& dir) {
    // A fixed seed keeps the inputs equal from run to run, so figures of the same build can be
    // compared.
    std::mt19937 random(141);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> normal(0.0f, 1.0f);

    // 512 frames whose weights fire about 150 tokens.
    std::vector<std::vector<float>> rows(512, std::vector<float>(512));
    // The same values as rows, laid end to end in row order, since writeNpy takes a flat vector
    // with its shape.
    std::vector<float> rowValues;
    std::vector<float> cifAlphas;
    for (auto& row : rows) {
        for (float& v : row) rowValues.push_back(v = normal(random));
        // Weights spread evenly over 0 to 0.6 average 0.3, so 512 of them add up to about 154.
        cifAlphas.push_back(0.6f * unit(random));
    }
    const double cif = vd::test::medianMilliseconds(
        200, [&] { (void)ParaformerCif::integrateAndFireWithFireFrames(rows, cifAlphas); });

    // 60 s: a weight per 60 ms frame, 128 tokens, speech-like audio.
    const auto audio = vd::test::speechLikeSignal(60 * 16000);
    std::vector<float> alphas(1000);
    // The average weight is 0.13, so 1000 frames add up to about 130, close to the 128 tokens of
    // the logits.
    for (float& a : alphas) a = 0.26f * unit(random);
    ParaformerModels models;
    // Nothing but the vocabulary is filled in: decodeWithTimestamps is handed finished logits, so
    // no model has to be loaded for this figure.
    models.vocabulary = benchVocabulary();
    ParaformerManager manager(models);
    vd::ml::MultiArray logits({1, 128, vocabularySize}, vd::ml::DataType::float32);
    vd::ml::MultiArray halves({1, 128, vocabularySize}, vd::ml::DataType::float16);
    std::vector<float> logitValues(static_cast<std::size_t>(128 * vocabularySize));
    for (std::size_t i = 0; i < logitValues.size(); ++i) {
        // One draw goes to three places: the float32 array for the timed segments, the float16
        // array for the argmax figure, and the flat vector that the peer reads from disk.
        logitValues[i] = normal(random);
        logits.dataAs<float>()[i] = logitValues[i];
        halves.set(static_cast<std::int64_t>(i), logitValues[i]);
    }
    std::vector<std::string> pieces;
    // The peer gets its tokens as text, so the greedy ids are turned into pieces here, outside any
    // timed block.
    for (int id : LogitsArgmax::argmaxPerFrame(logits, 128)) {
        if (id > 2) pieces.push_back(models.vocabulary.at(id));
    }
    // Set inside the timed lambda and printed later, which also shows that the decoding gave a
    // result.
    std::size_t segments = 0;
    const double timestamps = vd::test::medianMilliseconds(
        100, [&] { segments = manager.decodeWithTimestamps(logits, 128, alphas, audio).size(); });
    const double argmax = vd::test::medianMilliseconds(1000, [&] { (void)LogitsArgmax::argmaxPerFrame(halves, 128); });

    // Stays null when torch is missing, which peerText takes as the sign to print nothing.
    nlohmann::json peer;
    if (vd::test::torchParityAvailable()) {
        vd::test::writeNpy(dir.path() / "rows.npy", rowValues, {512, 512});
        vd::test::writeNpy(dir.path() / "alphas.npy", alphas, {1000});
        vd::test::writeNpy(dir.path() / "cif-alphas.npy", cifAlphas, {512});
        vd::test::writeNpy(dir.path() / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
        vd::test::writeNpy(dir.path() / "logits.npy", logitValues, {128, vocabularySize});
        // The script's "alphas" must match the figure: this run passes the 512 weights that belong
        // to the 512 rows, and its cif and argmax times are the ones printed.
        peer = vd::test::runTorchReference(script(), "steps", dir.path(), names(0, 0),
                                           {{"rows", (dir.path() / "rows.npy").string()},
                                            {"alphas", (dir.path() / "cif-alphas.npy").string()},
                                            {"audio", (dir.path() / "audio.npy").string()},
                                            {"logits", (dir.path() / "logits.npy").string()},
                                            {"pieces", pieces},
                                            {"runs", 20}});
        // The timestamps' peer runs on the 60 s weights.
        const nlohmann::json timed = vd::test::runTorchReference(script(), "steps", dir.path(), names(0, 0),
                                                                 {{"rows", (dir.path() / "rows.npy").string()},
                                                                  {"alphas", (dir.path() / "alphas.npy").string()},
                                                                  {"audio", (dir.path() / "audio.npy").string()},
                                                                  {"logits", (dir.path() / "logits.npy").string()},
                                                                  {"pieces", pieces},
                                                                  {"runs", 5}});
        // Only this entry is replaced; the second run's other times are dropped.
        peer["timestamps"] = timed["timestamps"];
    }
    // Gives the text to append to a figure, or an empty string without a peer. The returned string
    // is a temporary that lives until the calling printf ends, so its c_str() may be passed
    // directly.
    auto peerText = [&](const char* key, const char* what) {
        if (peer.is_null()) return std::string();
        char text[160];
        std::snprintf(text, sizeof text, "; %s: %.3f ms", what, peer[key].get<double>());
        return std::string(text);
    };
    std::printf("Integrate-and-fire, 512 frames x 512 values: %.3f ms (target at most 0.3 ms)%s\n", cif,
                peerText("cif", "numpy replay").c_str());
    std::printf("Timed segments of 60 s, 128 tokens (%zu segments): %.3f ms (target at most 2 ms)%s\n", segments,
                timestamps, peerText("timestamps", "numpy replay").c_str());
    std::printf("Best ids of 128 rows x 8,404 half-precision logits: %.4f ms (target at most 0.3 ms)%s\n", argmax,
                peerText("argmax", "numpy argmax over the widened rows").c_str());
}

// Returns the process's exit code: 0 when the texts agree or the peer is missing, 1 when they
// differ. Speed does not affect it, so a run slower than the target still returns 0.
int realTimeFactor(double seconds, int threads) {
    if (!vd::test::torchParityAvailable()) {
        std::printf("Real-time factor: not run (needs /usr/bin/python3 with torch and numpy)\n");
        return 0;
    }
    const nlohmann::json set = names(50, 16);
    const fs::path folder = fs::temp_directory_path() / "paraformer-bench-large";
    // The marker is written last, so an export that was cut short is removed and built again. A
    // finished folder is reused as it stands: after a change to the script or the layer counts it
    // has to be deleted by hand.
    if (!fs::exists(folder / "complete")) {
        std::printf("building the random-weight set in %s...\n", folder.c_str());
        fs::remove_all(folder);
        vd::test::exportTorchFolders(script(), folder, set);
        std::ofstream(folder / "complete") << "1";
    }
    // 0 leaves our thread setting untouched; the same number is handed to the peer below.
    if (threads > 0) vd::ml::setIntraOpThreadCount(threads);
    ParaformerManager manager(ParaformerModels::load(folder));
    const auto audio = vd::test::speechLikeSignal(static_cast<std::size_t>(seconds * 16000));
    std::string text = manager.transcribe(audio);  // first run: the runtime's warm-up
    // The fastest of five, as the peer reports (a shared machine only ever adds time).
    double ours = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        text = manager.transcribe(audio);
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    vd::test::TempDir dir;
    vd::test::writeNpy(dir.path() / "clip.npy", audio, {static_cast<std::int64_t>(audio.size())});
    const nlohmann::json peer = vd::test::runTorchReference(
        script(), "transcribe", folder, set,
        {{"audio", nlohmann::json::array({(dir.path() / "clip.npy").string()})}, {"threads", threads}, {"repeats", 5}});
    const double theirs = peer["seconds"].get<double>();
    // The exact text of the last timed run is compared, since a ratio means little if the two
    // sides did different work.
    const bool same = peer["clips"][0]["text"].get<std::string>() == text;
    std::printf("End to end, %.0f s clip, paraformer-large size, random weights (%s text):\n", seconds,
                same ? "same" : "DIFFERENT");
    // Clip length over run time: 20 s transcribed in 0.5 s prints 40.0x. In the ratio below, a
    // value under 1 means ours is the faster.
    std::printf("  ours: %.3f s, %.1fx real time\n", ours, seconds / ours);
    std::printf(
        "  python3-torch reference (same model.pt files): %.3f s, %.1fx real time; ours / peer = %.2f "
        "(target at most 1)\n",
        theirs, seconds / theirs, ours / theirs);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // With --rtf only the real-time factor runs and its result becomes the exit code. "--rtf 30 4"
    // times a 30 s clip on 4 threads; a thread argument that is no number reads as 0, the default.
    if (argc > 1 && std::string(argv[1]) == "--rtf") {
        return realTimeFactor(argc > 2 ? std::atof(argv[2]) : 20.0, argc > 3 ? std::atoi(argv[3]) : 0);
    }
    vd::test::TempDir dir;
    stepFigures(dir);
    std::printf("(--rtf [seconds] [threads] adds the real-time factor on real-size random-weight models)\n");
    return 0;
}
