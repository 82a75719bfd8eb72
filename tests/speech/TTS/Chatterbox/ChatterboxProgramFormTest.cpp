// Chatterbox and Chatterbox Nano over their small random-weight sets
// (ChatterboxFixtures.hpp, ChatterboxNanoFixtures.hpp: a decoder-only
// transformer saved as the prefill and as the stateful decode over float16
// key/value states; the echoing flow and vocoder stay TorchScript), written
// again as Core ML programs of the same weights: both forms draw the same speech
// tokens and give the same samples.

#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxNanoFixtures.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace fixture = vd::test::chatterbox;

// The flows and vocoders are echoing stand-ins and stay in TorchScript; the
// prefill's example holds five rows (none would take its empty branch only).
vd::ml::test::ProgramTwinOptions twinOptions(const std::string& prefill, const std::vector<std::string>& echoes) {
    vd::ml::test::ProgramTwinOptions options;
    vd::ml::MultiArray length({1}, vd::ml::DataType::int32);
    length.set(0, 5);
    options.examples[prefill][""].emplace("input_len", length);
    for (const auto& echo : echoes) options.keepAsTorchScript.insert(echo);
    return options;
}

void expectAlike(const ChatterboxSynthesis& ours, const ChatterboxSynthesis& reference) {
    ASSERT_FALSE(reference.speechTokens.empty());
    EXPECT_EQ(ours.speechTokens, reference.speechTokens);
    EXPECT_EQ(ours.decodeSteps, reference.decodeSteps);
    ASSERT_EQ(ours.samples.size(), reference.samples.size());
    EXPECT_LT(vd::test::maxAbsDifference(ours.samples, reference.samples), 1e-3);
}

TEST(ChatterboxProgramForm, BothFormsOfTheRandomWeightSetSpeakAlike) {
    const ChatterboxGeometry g = fixture::smallGeometry();
    vd::test::TempDir dir;
    fixture::writeRepository(dir / "torch", g);
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program",
                                                twinOptions("T3-Prefill-T256-M1024-fp16.mlmodelc",
                                                            {"Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"})),
              2);
    const ChatterboxRequest request{
        .cfgWeight = 1.5f, .temperature = 1.3f, .repetitionPenalty = 1.2f, .minP = 0.0f, .topP = 0.8f, .seed = 4};
    const auto reference =
        ChatterboxSynthesizer(fixture::loadRepository(dir / "torch"), g).synthesize("hello there", request);
    const auto ours =
        ChatterboxSynthesizer(fixture::loadRepository(dir / "program"), g).synthesize("hello there", request);
    expectAlike(ours, reference);
}

TEST(ChatterboxProgramForm, BothFormsOfTheNanoSetSpeakAlike) {
    const ChatterboxGeometry g = fixture::smallNanoGeometry();
    vd::test::TempDir dir;
    fixture::writeNanoRepository(dir / "torch", g);
    namespace Names = ModelNames::ChatterboxNano;
    const auto options = twinOptions(std::string(Names::prefillFile),
                                     {std::string(Names::flowFile), std::string(Names::vocoderFile),
                                      std::string(Names::flowFileExtended), std::string(Names::vocoderFileExtended)});
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 2);
    const ChatterboxNanoRequest request{
        .temperature = 1.3f, .topK = 8, .topP = 0.8f, .repetitionPenalty = 1.5f, .seed = 4};
    const auto reference =
        ChatterboxNanoSynthesizer(fixture::loadNanoModels(dir / "torch"), g).synthesize("hello there", request);
    const auto ours =
        ChatterboxNanoSynthesizer(fixture::loadNanoModels(dir / "program"), g).synthesize("hello there", request);
    expectAlike(ours, reference);
    // Sampled tokens seldom turn on a small error of a kernel: the prefill
    // and the decoder give the same numbers in both forms too (half floats:
    // within a few of their last places).
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 2e-3, options));
}

}  // namespace
}  // namespace vd::speech
