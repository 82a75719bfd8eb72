/*
 * Checks the step from 256-value embeddings to 128-value PLDA rows, the decoding of the psi
 * parameters, and the loading of the model set from a folder. The transform runs on scripted
 * in-memory models, whose recorded calls and inputs reveal the batching and the warm-up. The
 * parameter and loading tests write real files into temporary folders and read them back through
 * `OfflineDiarizerModels`. Errors are mostly compared by their exact message, so a change of
 * wording there must be made here too.
 */
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "speech/Diarizer/Offline/PLDATransform.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/exec/CancelToken.hpp"
#include "platform/json/Json.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"
#include "tests/speech/Diarizer/Offline/OfflineTestSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/speech/Diarizer/CategoryLog.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using test::failureOf;
using test::ScriptedModel;

void writeText(const std::filesystem::path& file, const std::string& text) {
    test::writeFiles(file.parent_path(), {{file.filename().string(), text}});
}

// The PLDA model as a stand-in: rho[i] = 2 × embedding[i] for the first 128
// values, rows in order.
std::shared_ptr<ScriptedModel> doublingRho() {
    return std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider& inputs) {
        const vd::ml::MultiArray in = test::arrayOf(inputs, "embeddings");
        const std::int64_t rows = in.shape()[0];
        // The row count follows the input, so the same model answers the one-row warm-up, a full
        // batch and a short last one.
        vd::ml::MultiArray out({rows, 128}, vd::ml::DataType::float32);
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t d = 0; d < 128; ++d) out.set({r, d}, 2.0 * in.get({r, d}));
        }
        return vd::ml::DictionaryFeatureProvider({{"rho", vd::ml::FeatureValue(out)}});
    });
}

// Marks the first and the last of the 128 values that the doubling model reads, with opposite
// signs, so a shifted or shortened row is noticed. Marker 5 gives 10 at index 0 and -10 at index
// 127.
std::vector<float> embedding(float marker) {
    std::vector<float> e(256, 0.0f);
    e[0] = marker;
    e[127] = -marker;
    return e;
}

TEST(PLDATransform, ProjectsInBatchesOfAtMost32InInputOrder) {
    auto model = doublingRho();
    const PLDATransform plda(model, std::vector<double>(128, 1.0));
    std::vector<std::vector<float>> embeddings;
    // One more than a full batch, with the index as marker. Row 32 comes from the second batch and
    // must still read 64 and -64, which fails if batches are joined out of order.
    for (int i = 0; i < 33; ++i) embeddings.push_back(embedding(static_cast<float>(i)));
    const auto rows = plda.transform(embeddings);
    ASSERT_EQ(rows.size(), 33u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 128u);
        EXPECT_EQ(rows[i][0], 2.0 * static_cast<double>(i));
        EXPECT_EQ(rows[i][127], -2.0 * static_cast<double>(i));
    }
    // A warm-up of one row, then batches of 32 and 1.
    ASSERT_EQ(model->inputsSeen.size(), 3u);
    EXPECT_EQ(test::arrayOf(model->inputsSeen[1], "embeddings").shape()[0], 32);
    EXPECT_EQ(test::arrayOf(model->inputsSeen[2], "embeddings").shape()[0], 1);

    // The overload for a single embedding must agree with the batched one. It stands after the
    // checks on `inputsSeen` because it runs the model once more.
    EXPECT_EQ(plda.transform(embedding(5.0f)), rows[5]);
}

TEST(PLDATransform, RejectsBadInputBeforeRunningAndNeedsNoModelForNothing) {
    auto model = doublingRho();
    const PLDATransform plda(model, {});
    // The type is spelled out because a bare `{}` would fit both overloads of `transform`.
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    // The short embedding stands between two good ones, so the call count below also shows that
    // the whole list is checked before the first batch runs.
    std::vector<std::vector<float>> embeddings = {embedding(1), std::vector<float>(255, 0.0f), embedding(2)};
    EXPECT_EQ(failureOf([&] { plda.transform(embeddings); }),
              "Invalid configuration: Expected 256-dim embeddings, got 255");
    EXPECT_EQ(failureOf([&] { plda.transform(std::vector<float>(3, 0.0f)); }),
              "Invalid configuration: Expected 256-dim embedding, got 3");
    // Covers all three calls above; not even the warm-up ran.
    EXPECT_EQ(model->calls, 0);
}

TEST(PLDATransform, SurvivesAFailingWarmUpAndReportsAMissingOutput) {
    int calls = 0;
    auto flaky = std::make_shared<ScriptedModel>([&](const vd::ml::FeatureProvider& inputs) {
        // The first call is the warm-up. Its exception must be swallowed and the real run made
        // afterwards, or the expectation below would meet "cold start" instead of 0.5.
        if (++calls == 1) throw std::runtime_error("cold start");
        const vd::ml::MultiArray in = test::arrayOf(inputs, "embeddings");
        return vd::ml::DictionaryFeatureProvider(
            {{"rho", vd::ml::FeatureValue(test::floatArray({in.shape()[0], 128}, 0.5f))}});
    });
    EXPECT_EQ(PLDATransform(flaky, {}).transform(embedding(1)), std::vector<double>(128, 0.5));

    // Answers without throwing but under another name, so the reported error comes from the lookup
    // of `rho` and not from the model.
    auto silent = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider&) {
        return vd::ml::DictionaryFeatureProvider({{"other", vd::ml::FeatureValue(test::floatArray({1, 128}, 0.f))}});
    });
    EXPECT_EQ(failureOf([&] { PLDATransform(silent, {}).transform(embedding(1)); }),
              "Processing failed: PldaRho model did not produce rho output");
}

TEST(PLDATransform, StopsBetweenBatchesWhenCancelled) {
    auto model = doublingRho();
    vd::exec::CancelToken token;
    token.cancel();
    // `transform` takes no token; the scope is what brings this one to it, so it must be alive
    // during the call.
    vd::exec::CancelScope scope(token);
    EXPECT_THROW(PLDATransform(model, {}).transform(std::vector<std::vector<float>>(40, embedding(1))),
                 vd::exec::CancelledError);
}

TEST(PLDATransform, ScoresCosines) {
    std::vector<double> a(128, 0.0), zero(128, 0.0);
    a[3] = 2.0;
    a[7] = -1.0;
    // The dot product and both squared lengths are 4 + 1 = 5, giving 1 up to rounding.
    EXPECT_NEAR(PLDATransform::score(a, a), 1.0, 1e-12);
    // A zero vector has no direction and would mean dividing by zero; the score is defined as 0.
    EXPECT_EQ(PLDATransform::score(a, zero), 0.0);
    // Equal vectors would score 1 if they were compared at all, so 0 shows that a length other
    // than 128 is turned away without an exception.
    EXPECT_EQ(PLDATransform::score(std::vector<double>(64, 1.0), std::vector<double>(64, 1.0)), 0.0);
}

class PldaParameters : public ::testing::Test {
protected:
    vd::test::TempDir dir;
    // Initialised from `dir`, which therefore has to be declared first.
    std::filesystem::path repoFile = dir / "speaker-diarization" / "plda-parameters.json";
};

TEST_F(PldaParameters, ReadsLittleEndianFloatsAndPrefersTheRootFile) {
    writeText(repoFile, test::pldaParametersJson({1.5f, -2.25f, 3.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{1.5, -2.25, 3.0}));
    // The repository's file stays in place, so both exist now and the result tells which one wins.
    writeText(dir / "plda-parameters.json", test::pldaParametersJson({0.1f}));
    // 0.1 has no exact binary form: the stored float widens to about 0.1000000015, not to the
    // double 0.1, hence the cast.
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), std::vector<double>{static_cast<double>(0.1f)});
}

TEST_F(PldaParameters, DecodesAndRejectsAsTheFormatSays) {
    struct Case {
        std::string json;
        std::string outcome;
    };
    // "AACAPwAA": 6 bytes, one whole float (1.0) and a 2-byte remainder.
    const Case cases[] = {
        {R"({"tensors": {"psi": {"data_base64": "AACAPwAA"}}})", "1.0"},
        {R"({"tensors": {"psi": {"data_base64": "AAC\nAPw==\n"}}})", "1.0"},
        {R"({"tensors": {"psi": {"data_base64": "AAAA"}}})", "Processing failed: PLDA psi tensor is empty"},
        {R"({"tensors": {"psi": {"data_base64": ""}}})", "Processing failed: PLDA psi tensor is empty"},
        {R"({"tensors": {"psi": {"data_base64": 12}}})", "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"rho": {}}})", "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {"data_base64": "A"}}})", "Processing failed: Failed to decode PLDA psi parameters"},
    };
    // Four base64 characters carry three bytes, less than one 4-byte float, so "AAAA" decodes but
    // yields no value. The `\n` in the second case is a JSON escape, so the decoder meets real
    // line breaks and has to skip them.
    for (const Case& c : cases) {
        writeText(repoFile, c.json);
        std::string outcome;
        try {
            const auto psi = OfflineDiarizerModels::loadPLDAPsi(dir.path());
            // A single 1.0 prints as "1.000000" and is cut to "1.0". Any other number of values
            // becomes text such as "count 2", which matches no case and explains the failure.
            outcome = psi.size() == 1 ? std::to_string(psi[0]).substr(0, 3) : "count " + std::to_string(psi.size());
        } catch (const OfflineDiarizationError& e) {
            // Only the diarizer's own error is caught; text that is not JSON raises `JsonError`
            // unchanged, as checked after the loop.
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.json;
    }
    writeText(repoFile, "{not json");
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(dir.path()), vd::json::JsonError);
    std::filesystem::remove(repoFile);
    // The file is now in neither place, and the message names the folder passed in.
    EXPECT_EQ(failureOf([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); }),
              "Processing failed: PLDA parameters file not found in " + dir.path().string());
}

class ModelLoading : public ::testing::Test {
protected:
    vd::test::TempHome home;
    vd::test::TempDir root;
    vd::test::LogCapture log;
};

TEST_F(ModelLoading, LoadsTheFourModelsAndNamesTheirComputeUnits) {
    test::installTinyDiarizer(root.path());
    const OfflineDiarizerModels models = OfflineDiarizerModels::load(root.path());
    EXPECT_EQ(models.pldaPsi, std::vector<double>(128, 1.0));
    EXPECT_EQ(models.fbankModel->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, vd::ml::ComputeUnits::all);
    EXPECT_GT(models.compilationDuration, 0.0);

    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    const OfflineDiarizerModels ane = OfflineDiarizerModels::load(root.path(), configuration);
    EXPECT_EQ(ane.embeddingModel->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    // The caller's choice reaches the other models but not the fbank model, which stays on the
    // CPU.
    EXPECT_EQ(ane.fbankModel->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);

    std::vector<std::string> ready;
    for (const auto& line : test::categoryLines(log, "OfflineDiarizerModels", vd::sys::LogType::info)) {
        // Drops the text before the compute units. `substr` throws if that word is missing, so the
        // test then fails as well.
        if (line.rfind("Offline diarization models ready", 0) == 0)
            ready.push_back(line.substr(line.find("computeUnits")));
    }
    EXPECT_EQ(ready, (std::vector<std::string>{
                         "computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)",
                         "computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"}));
}

}  // namespace
}  // namespace vd::speech
