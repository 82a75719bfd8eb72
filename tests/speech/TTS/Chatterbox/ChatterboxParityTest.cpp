/*
 * Runs the whole synthesis on small models and holds it to a separate Python reference. A test
 * writes a model folder, loads it, exports the loaded tables and voice as npy files, then gathers
 * one JSON case per text while it collects its own results. The reference is started once, at the
 * end, with that JSON as its input, so results and cases must stay in the same order.
 */
#include <gtest/gtest.h>

#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxNanoFixtures.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace fixture = vd::test::chatterbox;

void table(const fs::path& file, const ChatterboxTables::Table& t) {
    vd::test::writeNpy(file, t.values, {t.rows, t.cols});
}

// The voice's four tensors as the reference reads them.
void writeVoice(const fs::path& npy, const ChatterboxTables::Dadez& voice) {
    table(npy / "cond.npy", voice.condEmb);
    table(npy / "prompt_feat.npy", voice.promptFeat);
    vd::test::writeNpy(npy / "prompt_tokens.npy", std::span<const std::int32_t>(voice.promptTokens),
                       {static_cast<std::int64_t>(voice.promptTokens.size())});
    vd::test::writeNpy(npy / "embedding.npy", std::span<const float>(voice.embedding),
                       {static_cast<std::int64_t>(voice.embedding.size())});
}

// The reference's input for ENGINE over the repository FOLDER of G.
nlohmann::json referenceInput(const std::string& engine, const fs::path& folder, const fs::path& npy,
                              const ChatterboxGeometry& g) {
    // The sizes travel with the paths because the test geometry is a small one and the reference
    // has to work with the same windows. The case list starts empty, and the tests append to it.
    return {{"engine", engine},
            {"folder", folder.string()},
            {"tables", npy.string()},
            {"hidden", g.hiddenSize},
            {"layers", g.layerCount},
            {"prefill", g.prefillLength},
            {"context", g.maxContext},
            {"vocab", g.outputVocabSize},
            {"speech_vocab", g.speechVocabSize},
            {"flow_bucket", g.flowTokenBucket},
            {"mel_bucket", g.melFrameBucket},
            {"channels", g.melChannels},
            {"harmonics", g.hiftHarmonics},
            {"cases", nlohmann::json::array()}};
}

// Our RESULTS beside the reference's for INPUT, case by case (their texts
// name them): the same tokens and steps, samples within 1e-4.
template <typename Case>
void expectReference(const nlohmann::json& input, const std::vector<ChatterboxSynthesis>& results,
                     const std::vector<Case>& cases) {
    const auto reference = vd::test::runPythonReference(
        vd::test::sourceRoot() / "tests/speech/TTS/Chatterbox/chatterbox_reference.py", input);
    // A fatal assertion leaves this helper, not the test that called it, so nothing that relies on
    // a match may follow the call. Equal counts make reference[i] valid for the whole loop.
    ASSERT_EQ(reference.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& result = results[i];
        const auto& text = cases[i].text;
        // Two empty token lists would compare equal and prove nothing.
        EXPECT_FALSE(result.speechTokens.empty()) << text;
        // Tokens must match exactly: a drawn token is fed back into the next step, so one
        // different pick changes what follows.
        EXPECT_EQ(result.speechTokens, reference[i]["tokens"].get<std::vector<std::int32_t>>()) << text;
        EXPECT_EQ(result.decodeSteps, reference[i]["steps"].get<std::int64_t>()) << text;
        const auto samples = reference[i]["samples"].get<std::vector<float>>();
        ASSERT_EQ(result.samples.size(), samples.size()) << text;
        EXPECT_LT(vd::test::maxAbsDifference(result.samples, samples), 1e-4) << text;
    }
}

// The whole synthesis over the random-weight transformer beside a reference
// written from the equations on the same model files: the same tokens and
// decode steps, the same samples.
TEST(ChatterboxParityTest, SynthesisMatchesTheReferenceTokenForToken) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
    const ChatterboxGeometry g = fixture::smallGeometry();
    vd::test::TempDir folder;
    fixture::writeRepository(folder.path(), g);
    const ChatterboxModels models = fixture::loadRepository(folder.path());

    // The tables are written into this folder, so it has to exist before the first of them.
    const fs::path npy = folder / "npy";
    fs::create_directories(npy);
    // Exported from the loaded tables, so both sides start from the values as our loader read
    // them.
    table(npy / "text_emb.npy", models.tables->textEmb);
    table(npy / "speech_emb.npy", models.tables->speechEmb);
    table(npy / "text_pos.npy", models.tables->textPos);
    table(npy / "speech_pos.npy", models.tables->speechPos);
    writeVoice(npy, *models.dadez);

    struct Case {
        std::string text;
        ChatterboxRequest request;
    };
    // Defaults first, then guidance, temperature and penalty above 1, then the edges: a negative
    // guidance weight, temperature 0, where a plain division by it would break down, and a penalty
    // of 1, which changes no logit. Fields left out, such as topP in the last case, keep the
    // request's defaults.
    const std::vector<Case> cases = {
        {"the cat", {.seed = 11}},
        {"hello there, friend",
         {.cfgWeight = 1.5f, .temperature = 1.3f, .repetitionPenalty = 1.2f, .minP = 0.0f, .topP = 0.8f, .seed = 4}},
        {"a", {.cfgWeight = -0.5f, .temperature = 0.0f, .repetitionPenalty = 1.0f, .minP = 0.2f, .seed = 9}},
    };
    auto input = referenceInput("multilingual", folder.path(), npy, g);
    std::vector<ChatterboxSynthesizer::Result> results;
    for (const auto& [text, request] : cases) {
        results.push_back(ChatterboxSynthesizer(models, g).synthesize(text, request));
        // The reference gets finished ids, not text, so the path to them is repeated here:
        // puncNorm, encode, then a frame token at either end. The request keeps its default
        // language, which must lead to the same ids as the "en" written out below.
        std::vector<std::int64_t> ids{g.startTextToken};
        const auto encoded = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), "en");
        ids.insert(ids.end(), encoded.begin(), encoded.end());
        ids.push_back(g.stopTextToken);
        input["cases"].push_back({{"ids", ids},
                                  {"cfg", request.cfgWeight},
                                  {"temperature", request.temperature},
                                  {"penalty", request.repetitionPenalty},
                                  {"min_p", request.minP},
                                  {"top_p", request.topP},
                                  {"seed", request.seed}});
    }
    expectReference(input, results, cases);
}

// The same for Nano: one row, temperature, top-k, top-p and the penalty,
// three silence tokens.
TEST(ChatterboxParityTest, NanoSynthesisMatchesTheReferenceTokenForToken) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
    const ChatterboxGeometry g = fixture::smallNanoGeometry();
    // Named, so that the folder lasts to the end of the test, when the reference is handed its
    // path.
    vd::test::TempDir temp;
    const fs::path folder = temp.path();
    fixture::writeNanoRepository(folder, g);
    const auto models = fixture::loadNanoModels(folder);

    const fs::path npy = folder / "npy";
    fs::create_directories(npy);
    // Nano hands over two embedding tables and no position tables, so the reference cannot count
    // on text_pos.npy or speech_pos.npy for this engine.
    table(npy / "text_emb.npy", models.tables->textEmb);
    table(npy / "speech_emb.npy", models.tables->speechEmb);
    writeVoice(npy, *models.dadez);

    struct Case {
        std::string text;
        ChatterboxNanoRequest request;
    };
    // Temperature 0 and top-k 0 are the edges. The penalty runs from 0.7, which favours tokens
    // already spoken, over the neutral 1.0 to 1.5.
    const std::vector<Case> cases = {
        {"the cat", {.seed = 11}},
        {"hello there, friend", {.temperature = 1.3f, .topK = 8, .topP = 0.8f, .repetitionPenalty = 1.5f, .seed = 4}},
        {"a", {.temperature = 0.0f, .topK = 3, .topP = 1.0f, .repetitionPenalty = 1.0f, .seed = 9}},
        {"[laugh] The cat!", {.temperature = 0.5f, .topK = 0, .topP = 0.3f, .repetitionPenalty = 0.7f, .seed = 21}},
    };
    auto input = referenceInput("nano", folder, npy, g);
    std::vector<ChatterboxSynthesis> results;
    for (const auto& [text, request] : cases) {
        results.push_back(ChatterboxNanoSynthesizer(models, g).synthesize(text, request));
        // The encoded ids go in bare, with no start or stop token around them as in the
        // multilingual test.
        input["cases"].push_back({{"ids", models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text))},
                                  {"temperature", request.temperature},
                                  {"top_k", request.topK},
                                  {"top_p", request.topP},
                                  {"penalty", request.repetitionPenalty},
                                  {"seed", request.seed}});
    }
    expectReference(input, results, cases);
}

}  // namespace
}  // namespace vd::speech
