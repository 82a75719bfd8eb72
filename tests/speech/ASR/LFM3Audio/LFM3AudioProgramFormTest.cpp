// The LFM3 backbone over the random-weight pack the parity test exports
// with python3-torch (two stage folders of decode and prefill functions
// over half-precision caches carried as states, and the head), written
// again as Core ML programs of the same weights: the prompt's hidden row,
// twenty greedy tokens and the hidden row after them agree between the
// two forms.

#include "platform/ml/DataType.hpp"
#include "tests/speech/ASR/LFM3Audio/BackbonePack.hpp"
#include "tests/support/ProgramTwins.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

std::vector<float> widenedHalves(const std::vector<LFM3AudioHalf>& halves) {
    std::vector<float> values(halves.size());
    vd::ml::halfToFloat(halves.data(), values.data(), halves.size());
    return values;
}

struct Run {
    std::vector<float> promptHidden, endHidden;
    std::vector<std::int32_t> tokens;
};

Run run(const test::BackbonePack& pack) {
    Run out;
    auto backbone = pack.backbone();
    out.promptHidden = widenedHalves(backbone->feed(pack.prompt(), {LFM3AudioWant::Hidden{}}).hidden);
    backbone->reset();
    const LFM3AudioWant want{LFM3AudioWant::Token{{0}}};
    out.tokens.push_back(backbone->feed(pack.prompt(), want).token);
    for (int step = 0; step < 20; ++step)
        out.tokens.push_back(backbone->feed({LFM3AudioRows::Tokens{{out.tokens.back()}}}, want).token);
    out.endHidden =
        widenedHalves(backbone->feed({LFM3AudioRows::Tokens{{out.tokens.back()}}}, {LFM3AudioWant::Hidden{}}).hidden);
    return out;
}

TEST(LFM3AudioProgramForm, BothFormsOfTheRandomWeightPackAgree) {
    const auto* folder = test::backbonePackFolder();
    if (!folder) GTEST_SKIP() << "python3-torch is not installed";
    vd::test::TempDir dir;
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(*folder, dir / "program"), 3);
    const auto reference = run(test::openBackbonePack(*folder));
    const auto program = run(test::openBackbonePack(dir / "program"));
    ASSERT_EQ(program.promptHidden.size(), 2048u);
    // Half-precision rows: within a few of their last places.
    EXPECT_LE(vd::test::maxAbsDifference(program.promptHidden, reference.promptHidden), 2e-3);
    EXPECT_EQ(program.tokens, reference.tokens);
    EXPECT_LE(vd::test::maxAbsDifference(program.endHidden, reference.endHidden), 2e-3);
}

}  // namespace
}  // namespace vd::speech
