/*
 * Four requests are synthesized on the models of the written repository, then a Python script
 * computes the same four from the prompt ids and settings it is handed as JSON. The script runs
 * once for the whole batch, so results and reference answers are matched by index and must keep
 * the order of the cases. Tokens must be equal, samples only close to within 1e-6.
 */
#include <gtest/gtest.h>

#include "speech/TTS/NeuTts/NeuTtsModelFiles.hpp"
#include "speech/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "speech/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "tests/speech/TTS/NeuTts/NeuTtsFixtures.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fixture = vd::test::neutts;

class NeuTtsParityTest : public fixture::WrittenRepository {};

// The whole synthesis over the random-weight transformer beside a reference
// written from the equations on the same model files: the same drawn tokens,
// the same samples.
TEST_F(NeuTtsParityTest, SynthesisMatchesTheReferenceTokenForToken) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
    const NeuTtsGeometry g = fixture::smallGeometry();
    NeuTtsModels models;
    models.prefill = vd::ml::loadModel(written() / fixture::kPrefill);
    models.decode = vd::ml::loadModel(written() / fixture::kDecode);
    models.codec = vd::ml::loadModel(written() / fixture::kCodec);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(written() / "tokenizer.json");
    models.repoDir = written();

    struct Case {
        std::string text;
        NeuTtsRequest request;
    };
    // A field left out keeps the default of NeuTtsRequest. The cases spread over the sampler's
    // settings: the third has temperature 0, which picks the top score, and the last wraps its
    // text in curly quotes, so it is not plain ASCII.
    const std::vector<Case> cases = {
        {"hello world", {.seed = 11}},
        {"we", {.speaker = "paul", .emotion = "angry", .temperature = 0.7f, .topK = 5, .seed = 4}},
        {"or the", {.speaker = "steven", .emotion = "sad", .temperature = 0.0f, .topK = 3, .seed = 9}},
        {"\u201cHi\u201d", {.speaker = "sophie", .temperature = 1.6f, .topK = 500, .seed = 2}},
    };
    // A braced list of pairs that each start with a string becomes a JSON object; the "cases"
    // array starts empty and is filled in the loop below.
    nlohmann::json input = {{"folder", written().string()},     {"window", g.prefillLength},
                            {"context", g.maxContext},          {"layers", g.layerCount},
                            {"min_new", g.minNewTokens},        {"codebook", g.codebookSize},
                            {"max_codes", g.maxCodecCodes},     {"end", fixture::ids::speechEnd},
                            {"speech0", fixture::ids::speech0}, {"cases", nlohmann::json::array()}};
    std::vector<NeuTtsSynthesizer::Result> results;
    for (const auto& [text, request] : cases) {
        results.push_back(NeuTtsSynthesizer(models, g).synthesize(text, request));
        const auto reference = NeuTtsPrompt::readReference(
            written() / ModelNames::NeuTts::speakerReferenceFile(request.speaker), g.codebookSize);
        // The script gets finished prompt ids, not the text, so a mismatch points at the models or
        // the drawing rather than at tokenizing.
        input["cases"].push_back(
            {{"ids", NeuTtsPrompt::buildIds(*models.tokenizer, text, reference, request.emotion, g.prefillLength)},
             {"top_k", request.topK},
             {"temperature", request.temperature},
             {"seed", request.seed}});
    }
    const auto reference =
        vd::test::runPythonReference(vd::test::sourceRoot() / "tests/speech/TTS/NeuTts/neutts_reference.py", input);
    // The loop indexes the answers by case, so a short reply has to stop the test here.
    ASSERT_EQ(reference.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& result = results[i];
        const auto& text = cases[i].text;
        EXPECT_EQ(result.tokens, reference[i]["tokens"].get<std::vector<std::int64_t>>()) << text;
        const auto samples = reference[i]["samples"].get<std::vector<float>>();
        // The lengths have to agree before the samples are compared one by one.
        ASSERT_EQ(result.samples.size(), samples.size()) << text;
        EXPECT_LT(vd::test::maxAbsDifference(result.samples, samples), 1e-6) << text;
    }
}

}  // namespace
}  // namespace vd::speech
