// SenseDadez's speed, each figure beside its target and its peer:
//
//   - the greedy decoding of 1,804 rows (the largest frame count and the
//     four query rows) of 25,055 logits on one thread, best ids, collapse
//     and pieces (target at most 20 ms), in single and half precision,
//     beside numpy's argmax and collapse over the same single-precision
//     rows;
//   - with --rtf [seconds] [threads], the real-time factor of a clip
//     (20 s by default) on a random-weight model of sensevoice-small's size
//     (70 SAN-M layers of 512, 25,055 pieces; built once below the
//     temporary folder), beside the python3-torch reference running the
//     same model.pt files by the same rules, as a ratio (both with every
//     core unless THREADS says otherwise).
//
// Peers need /usr/bin/python3 with numpy and torch; without them only our
// figures print.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/SenseDadez/SenseDadezManager.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace {

using namespace vd::speech;
namespace fs = std::filesystem;

constexpr int vocabularySize = 25055;
constexpr int rowCount = SenseDadezConfig::maxFrames + SenseDadezConfig::numQueryTokens;

fs::path script() { return vd::test::sourceRoot() / "tests/speech/ASR/SenseDadez/reference/sensedadez_torch.py"; }

nlohmann::json names(int layers) {
    return {{"preprocessor", ModelNames::SenseDadez::preprocessorFile},
            {"encoder", ModelNames::SenseDadez::encoderFile},
            {"vocabulary", ModelNames::SenseDadez::vocabularyFile},
            {"layers", layers},
            {"frameCounts", {128, 256, 512, 1024, 1800}}};
}

// Decoding needs only the vocabulary; the encoder is described, never run.
class UnusedEncoder : public vd::ml::Model {
public:
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        throw std::logic_error("the benchmark runs no encoder");
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

void decodeFigure(const vd::test::TempDir& dir) {
    SenseDadezModels models;
    models.encoder = std::make_shared<UnusedEncoder>();
    for (int id = 1; id < vocabularySize; ++id) models.vocabulary[id] = "\xE2\x96\x81w" + std::to_string(id);
    SenseDadezManager manager(models);

    // Random logits with the blank ahead on about half the rows.
    std::mt19937 random(144);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(static_cast<std::size_t>(rowCount) * vocabularySize);
    for (float& v : values) v = normal(random);
    for (int row = 0; row < rowCount; row += 2) values[static_cast<std::size_t>(row) * vocabularySize] = 10.0f;
    vd::ml::MultiArray singles({1, rowCount, vocabularySize}, vd::ml::DataType::float32);
    vd::ml::MultiArray halves({1, rowCount, vocabularySize}, vd::ml::DataType::float16);
    std::copy(values.begin(), values.end(), singles.dataAs<float>());
    for (std::size_t i = 0; i < values.size(); ++i) halves.set(static_cast<std::int64_t>(i), values[i]);

    std::size_t length = 0;
    const double single =
        vd::test::medianMilliseconds(30, [&] { length = manager.decodeRaw(singles, rowCount).size(); });
    const double half = vd::test::medianMilliseconds(30, [&] { (void)manager.decodeRaw(halves, rowCount); });
    std::printf(
        "Greedy decoding of 1,804 rows x 25,055 logits, one thread (%zu bytes of text): %.2f ms in single "
        "precision, %.2f ms in half (target at most 20 ms)",
        length, single, half);
    if (vd::test::torchParityAvailable()) {
        vd::test::writeNpy(dir.path() / "logits.npy", values, {rowCount, vocabularySize});
        const nlohmann::json peer = vd::test::runTorchReference(
            script(), "steps", dir.path(), names(0), {{"logits", (dir.path() / "logits.npy").string()}, {"runs", 20}});
        std::printf("; numpy argmax and collapse: %.2f ms", peer["decode"].get<double>());
    }
    std::printf("\n");
}

int realTimeFactor(double seconds, int threads) {
    if (!vd::test::torchParityAvailable()) {
        std::printf("Real-time factor: not run (needs /usr/bin/python3 with torch and numpy)\n");
        return 0;
    }
    const nlohmann::json set = names(70);
    const fs::path folder = fs::temp_directory_path() / "sensedadez-bench-small";
    if (!fs::exists(folder / "complete")) {
        std::printf("building the random-weight set in %s...\n", folder.c_str());
        fs::remove_all(folder);
        vd::test::exportTorchFolders(script(), folder, set);
        std::ofstream(folder / "complete") << "1";
    }
    if (threads > 0) vd::ml::setIntraOpThreadCount(threads);
    SenseDadezManager manager(SenseDadezModels::load(folder));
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
    const bool same = peer["runs"][0][0]["text"].get<std::string>() == text;
    std::printf("End to end, %.0f s clip, sensevoice-small size, random weights (%s text):\n", seconds,
                same ? "same" : "DIFFERENT");
    std::printf("  ours: %.3f s, %.1fx real time\n", ours, seconds / ours);
    std::printf(
        "  python3-torch reference (same model.pt files): %.3f s, %.1fx real time; ours / peer = %.2f "
        "(target at most 1)\n",
        theirs, seconds / theirs, ours / theirs);
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--rtf") {
        return realTimeFactor(argc > 2 ? std::atof(argv[2]) : 20.0, argc > 3 ? std::atoi(argv[3]) : 0);
    }
    vd::test::TempDir dir;
    decodeFigure(dir);
    std::printf("(--rtf [seconds] [threads] adds the real-time factor on real-size random-weight models)\n");
    return 0;
}
