// The streaming Sortformer diarizer over the random-weight model of the
// real architecture that python3-torch exports for the parity test,
// written again as a Core ML program of the same weights: every window's
// speaker probabilities, and the confirmed timeline, agree to 1e-5 between
// the two forms.

#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "tests/speech/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vd::speech::test {
namespace {

// Sends the same noise through the diarizer twice, once for each form of the model, and compares
// the two runs. diarize puts a RelayModel between the diarizer and the loaded model, so that the
// outputs of each window are recorded on the way back, and returns them with the finalized
// predictions as vectors that outlive the diarizer. The test exports the torch bundle before it
// writes the program twin, because the twin is made from that bundle.
struct Run {
    std::vector<RecordedInputs> outputs;
    std::vector<float> confirmed;
};

Run diarize(const fs::path& bundle, const std::vector<float>& audio) {
    const auto config = SortformerConfig::fastV2_1();
    SortformerDiarizer diarizer(config);
    auto loaded = SortformerModels::load(config, bundle);
    auto relay = std::make_shared<RelayModel>(loaded.mainModel);
    diarizer.initialize(SortformerModels(config, relay, 0));
    // The last piece may be short: 189480 samples make 47 pieces of 4000 and one of 1480. The
    // session is not finalized here, so predictions that are still tentative at the end do not
    // reach the confirmed vector.
    for (std::size_t at = 0; at < audio.size(); at += 4000)
        diarizer.process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(4000, audio.size() - at)),
                         std::nullopt);
    const auto confirmed = diarizer.timeline()->finalizedPredictions();
    return {relay->outputsSeen, std::vector<float>(confirmed.begin(), confirmed.end())};
}

TEST(SortformerProgramForm, BothFormsOfTheParityModelGiveTheSamePredictions) {
    if (!vd::test::pythonHas({"numpy", "torch"})) GTEST_SKIP() << "needs /usr/bin/python3 with numpy and torch";
    vd::test::TempDir dir;
    const fs::path torch = dir / "torch" / "Sortformer_v2.1.mlmodelc";
    const fs::path program = dir / "program" / "Sortformer_v2.1.mlmodelc";
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/Diarizer/Sortformer/reference/sortformer_parity.py",
                        {"export", torch.string(), "11"});
    vd::ml::test::writeProgramTwin(torch, program);

    // 23 windows of noise whose loudness changes every second.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> d(-0.4f, 0.4f);
    std::vector<float> audio(1183 * 160 + 200);
    // The factor cycles through 0.2, 0.6 and 1.0, so the peaks are about 0.08, 0.24 and 0.4.
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = d(random) * (0.2f + static_cast<float>((i / 16000) % 3) * 0.4f);
    const auto reference = diarize(torch, audio);
    const auto ours = diarize(program, audio);
    // Without a lower bound, two runs that produced no windows would agree and pass.
    ASSERT_GE(reference.outputs.size(), 20u);
    // The loop below indexes both runs with the same k, so the counts must match first.
    ASSERT_EQ(ours.outputs.size(), reference.outputs.size());
    for (std::size_t k = 0; k < reference.outputs.size(); ++k) {
        for (const auto& [name, values] : reference.outputs[k]) {
            const auto& mine = ours.outputs[k].at(name);
            ASSERT_EQ(mine.size(), values.size()) << name << " of window " << k;
            EXPECT_LE(vd::test::maxAbsDifference(mine, values), 1e-5) << name << " of window " << k;
        }
    }
    ASSERT_FALSE(reference.confirmed.empty());
    ASSERT_EQ(ours.confirmed.size(), reference.confirmed.size());
    EXPECT_LE(vd::test::maxAbsDifference(ours.confirmed, reference.confirmed), 1e-5);
}

}  // namespace
}  // namespace vd::speech::test
