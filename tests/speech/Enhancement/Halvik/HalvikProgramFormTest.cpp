// The Halvik enhancer over the random-weight model of its real shape that
// python3-torch exports for the parity test (its states carried by the
// model), written again as a Core ML program of the same weights: a
// streamed clip comes out the same from both forms.

#include "speech/Enhancement/Halvik/HalvikStream.hpp"
#include "tests/speech/Enhancement/Halvik/HalvikTestModels.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

std::vector<float> seededNoise(std::size_t count, unsigned seed, float scale) {
    std::mt19937 random(seed);
    std::normal_distribution<float> d(0.0f, scale);
    std::vector<float> out(count);
    for (auto& v : out) v = d(random);
    return out;
}

TEST(HalvikProgramForm, BothFormsOfTheRandomWeightModelEnhanceAlike) {
    if (!vd::test::pythonHas({"numpy", "torch"})) GTEST_SKIP() << "python3 with numpy and torch is missing";
    vd::test::TempDir dir;
    const fs::path torch = vd::test::exportRandomHalvik(dir / "torch.mlmodelc", 21, 256);
    vd::ml::test::writeProgramTwin(torch, dir / "program.mlmodelc");
    const auto mic = seededNoise(3 * 16000, 11, 0.2f);
    const auto ref = seededNoise(3 * 16000, 12, 0.2f);
    const auto enhance = [&](const fs::path& folder) {
        HalvikStream stream(vd::ml::loadModel(folder), 256);
        std::vector<float> out;
        for (std::size_t at = 0; at < mic.size(); at += 3000) {
            const std::size_t n = std::min<std::size_t>(3000, mic.size() - at);
            const auto part =
                stream.enhance(std::span<const float>(mic).subspan(at, n), std::span<const float>(ref).subspan(at, n));
            out.insert(out.end(), part.begin(), part.end());
        }
        const auto tail = stream.flush();
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const auto reference = enhance(torch);
    const auto program = enhance(dir / "program.mlmodelc");
    ASSERT_EQ(reference.size(), mic.size());
    ASSERT_EQ(program.size(), reference.size());
    EXPECT_LE(vd::test::maxAbsDifference(program, reference), 1e-5);
}

}  // namespace
}  // namespace vd::speech
