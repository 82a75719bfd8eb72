// How much the Kokoro engine adds to its models' time, each figure beside
// its target: the seven-stage chain's own work (array conversions, pause
// forcing and silencing, the result) for a 510-phoneme piece of 2,000
// frames, printed beside the time the tiny stage models took and with the
// per-stage times of the run's timings record; and the cache repair's check
// of a folder whose bundles are all current. Single-threaded; run on one
// core (taskset -c 0).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "tests/speech/TTS/KokoroAne/Pipeline/KokoroAneTinyStages.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;

struct Stages : KokoroAneStageModels {
    std::map<int, std::shared_ptr<vd::ml::Model>> models;
    std::shared_ptr<vd::ml::Model> model(KokoroAneStage stage) const override { return models.at(stage); }
};

void chainFigures(const fs::path& dir) {
    // "a" (id 1) lasts 4 frames, everything else 1: 496 "a", 10 "b" and 4
    // commas paused at one frame make 2 + 1,984 + 10 + 4 = 2,000 frames.
    vd::speech::test::writeTinyKokoroStages(dir / "stages", {"(input_ids == 1).float() * 3.0 + 1.0"});
    Stages stages;
    for (const auto stage : KokoroAneStage::allCases()) {
        stages.models[stage] = vd::ml::loadModel(dir / "stages" / std::string(stage.bundleName()));
    }
    const KokoroAneVocab vocab(KokoroAneVocab::Map{{"a", 1}, {"b", 2}, {",", 5}});
    std::string phonemes;
    for (int i = 0; i < 4; ++i) phonemes += std::string(123, 'a') + ",";
    phonemes += std::string(4, 'a') + std::string(10, 'b');
    const auto ids = vocab.encode(phonemes);
    const auto spans = KokoroAnePauses::spans(phonemes, vocab, nullptr, {{",", 1}});
    const std::vector<float> style(128, 0.25F);

    double bestOwn = 1e9;
    KokoroAneSynthesisResult best;
    double bestWall = 0;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto result = KokoroAneSynthesizer::synthesize(ids, style, style, 1.0F, spans, stages);
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double own = wall - result.timings.totalMs();
        if (own < bestOwn) {
            bestOwn = own;
            bestWall = wall;
            best = std::move(result);
        }
    }
    const auto& t = best.timings;
    std::printf(
        "chain's own work, %zu phonemes, %lld frames: %.2f ms (target <= 3 ms) beside %.2f ms in the models "
        "(%.2f ms in all)\n",
        KokoroAneVocab::phonemeLength(phonemes), best.acousticFrames, bestOwn, t.totalMs(), bestWall);
    std::printf(
        "  per stage (ms): albert %.2f, postAlbert %.2f, alignment %.2f, prosody %.2f, noise %.2f, vocoder "
        "%.2f, tail %.2f\n",
        t.albert, t.postAlbert, t.alignment, t.prosody, t.noise, t.vocoder, t.tail);
}

void repairCheckFigures(const fs::path& dir) {
    const fs::path models = dir / "models";
    const fs::path folder = models / Repo(Repo::kokoroAne).folderName();
    vd::speech::test::writeTinyKokoroStages(folder);
    auto& coordinator = KokoroAneModelCacheMigrationCoordinator::shared();
    coordinator.repairIfNeeded(Repo::kokoroAne, models, folder);
    const double seconds =
        vd::test::bestOfSeconds(50, [&] { coordinator.repairIfNeeded(Repo::kokoroAne, models, folder); });
    std::printf("repair check of a current folder (7 bundles): %.3f ms (target <= 2 ms)\n", seconds * 1e3);
}

}  // namespace

int main() {
    vd::test::TempDir dir;
    chainFigures(dir.path());
    repairCheckFigures(dir.path());
    return 0;
}
