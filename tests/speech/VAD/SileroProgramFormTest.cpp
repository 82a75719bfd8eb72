// The Silero detector over the random-weight model of its real layers that
// python3-torch exports for the benchmark (a learned short-time transform,
// four convolutions, an LSTM cell carried over the chunk, a sigmoid head),
// written again as a Core ML program of the same weights: every chunk's
// probability agrees to 1e-5 between the two forms.

#include "speech/VAD/VadManager.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

TEST(SileroProgramForm, BothFormsOfTheRandomWeightModelGiveTheSameProbabilities) {
    if (!vd::test::pythonHas({"torch"})) GTEST_SKIP() << "needs /usr/bin/python3 with torch";
    vd::test::TempDir dir;
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/VAD/bench/silero_export.py",
                        {(dir / "silero.mlmodelc").string()});
    vd::ml::test::writeProgramTwin(dir / "silero.mlmodelc", dir / "program.mlmodelc");

    std::vector<float> samples(16 * 4096);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((i / 8192) % 2 ? 0.4 * std::sin(0.07 * i) * std::sin(0.0013 * i)
                                                       : 0.01 * std::sin(0.3 * i));
    const auto run = [&](const fs::path& folder) {
        VadManager manager(VadConfig::defaults(), vd::ml::loadModel(folder));
        return manager.process(std::span<const float>(samples));
    };
    const auto reference = run(dir / "silero.mlmodelc");
    const auto program = run(dir / "program.mlmodelc");
    ASSERT_EQ(reference.size(), 16u);
    ASSERT_EQ(program.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        EXPECT_NEAR(program[i].probability, reference[i].probability, 1e-5) << i;
        EXPECT_EQ(program[i].isDadezActive, reference[i].isDadezActive) << i;
    }
}

}  // namespace
}  // namespace vd::speech
