// The Optarix classifier over the random-weight scorer of its contract
// that python3-torch exports for the benchmark (byte embeddings, separable
// convolution blocks, masked max pooling, a two-layer head), written again as a
// Core ML program of the same weights: both forms score the options alike
// and pick the same one.

#include "speech/Decision/Optarix/OptarixManager.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

TEST(OptarixProgramForm, BothFormsOfTheRandomWeightScorerChooseAlike) {
    if (!vd::test::pythonHas({"torch"})) GTEST_SKIP() << "needs /usr/bin/python3 with torch";
    vd::test::TempDir dir;
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/Decision/Optarix/bench/optarix_export.py",
                        {(dir / "torch.mlmodelc").string()});
    vd::ml::test::writeProgramTwin(dir / "torch.mlmodelc", dir / "program.mlmodelc");
    const std::vector<std::string> options{"Schedule the review for Friday", "Cancel the meeting", "Ask Dana",
                                           "Move it to next week", "Nothing"};
    const std::string context = "The review slipped again; the team wants a date that works for everyone.";
    const auto reference = OptarixManager(vd::ml::loadModel(dir / "torch.mlmodelc")).score(context, options);
    const auto program = OptarixManager(vd::ml::loadModel(dir / "program.mlmodelc")).score(context, options);
    EXPECT_EQ(program.selectedIndex, reference.selectedIndex);
    ASSERT_EQ(program.logits.size(), reference.logits.size());
    for (std::size_t i = 0; i < reference.logits.size(); ++i) {
        EXPECT_NEAR(program.logits[i], reference.logits[i], 1e-5 * (1 + std::fabs(reference.logits[i]))) << i;
        EXPECT_NEAR(program.rawProbabilities[i], reference.rawProbabilities[i], 1e-5) << i;
    }
}

}  // namespace
}  // namespace vd::speech
