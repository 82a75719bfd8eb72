// NeuTTS over its small random-weight set (NeuTtsFixtures.hpp: a
// decoder-only transformer with rotary positions and grouped key/value
// heads saved as the prefill and as the stateful decode over float16
// key/value states, and the codec), written again as Core ML programs of
// the same weights: both forms draw the same tokens and give the same
// samples.

#include "speech/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "tests/speech/TTS/NeuTts/NeuTtsFixtures.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace fixture = vd::test::neutts;

NeuTtsModels modelsIn(const fs::path& root) {
    NeuTtsModels models;
    models.prefill = vd::ml::loadModel(root / fixture::kPrefill);
    models.decode = vd::ml::loadModel(root / fixture::kDecode);
    models.codec = vd::ml::loadModel(root / fixture::kCodec);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(root / "tokenizer.json");
    models.repoDir = root;
    return models;
}

TEST(NeuTtsProgramForm, BothFormsOfTheRandomWeightSetSpeakAlike) {
    const auto g = fixture::smallGeometry();
    vd::test::TempDir dir;
    fixture::writeRepository(dir / "torch", g);
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 3);
    NeuTtsRequest request;
    request.seed = 5;
    const auto reference = NeuTtsSynthesizer(modelsIn(dir / "torch"), g).synthesize("hello world", request);
    const auto ours = NeuTtsSynthesizer(modelsIn(dir / "program"), g).synthesize("hello world", request);
    ASSERT_FALSE(reference.tokens.empty());
    EXPECT_EQ(ours.tokens, reference.tokens);
    ASSERT_EQ(ours.samples.size(), reference.samples.size());
    EXPECT_LT(vd::test::maxAbsDifference(ours.samples, reference.samples), 1e-5);
}

}  // namespace
}  // namespace vd::speech
