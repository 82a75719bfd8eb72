// The diarization records: the default settings, the timing totals and
// their summaries, the serialised forms and the segment identity.

#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "speech/Diarizer/Core/DiarizerTypes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vd::speech {
namespace {

// Checks the plain records of the diarizer without running a model or reading audio. Timings reach
// their record by two routes: fromStages computes the totals from the stages, while decoding from
// JSON keeps the totals it finds. The tests give both routes totals that disagree with the stages,
// so a mix-up of the two shows. The remaining tests cover JSON round trips, segment ids and error
// texts.
TEST(DiarizerConfigTest, DefaultsHoldThePresetValues) {
    const DiarizerConfig c = DiarizerConfig::defaults();
    EXPECT_FLOAT_EQ(c.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(c.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(c.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(c.minSilenceGap, 0.5f);
    EXPECT_EQ(c.numClusters, -1);
    EXPECT_FLOAT_EQ(c.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(c.debugMode);
    EXPECT_FLOAT_EQ(c.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(c.chunkOverlap, 0.0f);
    EXPECT_FALSE(c.exposeChunkEmbeddings);
}

TEST(PipelineTimingsTest, TotalsPercentagesAndBottleneck) {
    // The two 99s are there to be overwritten: fromStages ignores totals passed in.
    const auto t = PipelineTimings::fromStages({.modelCompilationSeconds = 1,
                                                .audioLoadingSeconds = 2,
                                                .segmentationSeconds = 3,
                                                .embeddingExtractionSeconds = 4,
                                                .speakerClusteringSeconds = 5,
                                                .postProcessingSeconds = 6,
                                                .totalInferenceSeconds = 99,
                                                .totalProcessingSeconds = 99});
    // Inference covers segmentation, embedding extraction and clustering: 3 + 4 + 5 = 12.
    // Processing adds the other three stages: 12 + 1 + 2 + 6 = 21.
    EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, 12);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, 21);
    EXPECT_EQ(t.bottleneckStage(), "Post Processing");
    const auto percentages = t.stagePercentages();
    ASSERT_EQ(percentages.size(), 6u);
    // Shares are on a scale of 0 to 100 and relative to the processing total, so segmentation gets
    // about 14.29.
    EXPECT_DOUBLE_EQ(percentages.at("Segmentation"), 3.0 / 21.0 * 100);
    EXPECT_DOUBLE_EQ(percentages.at("Model Compilation"), 1.0 / 21.0 * 100);
}

TEST(PipelineTimingsTest, ZeroTimingsAndTiesFavourTheEarlierStage) {
    // With a total of zero there is no share to compute, so the map is empty instead of holding
    // the results of a division by zero.
    const auto zero = PipelineTimings::fromStages({});
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");

    // A later stage must be strictly longer to take over, so clustering with 5 does not displace
    // segmentation with 5.
    const auto tie = PipelineTimings::fromStages({.segmentationSeconds = 5, .speakerClusteringSeconds = 5});
    EXPECT_EQ(tie.bottleneckStage(), "Segmentation");
}

TEST(PipelineTimingsTest, DecodingKeepsTheStoredTotals) {
    // Recomputed from these stages, the totals would be 2 + 3 + 4 = 9 and 15, far from the stored
    // 100 and 200.
    const auto j = nlohmann::json::parse(R"({"modelCompilationSeconds": 1, "audioLoadingSeconds": 0,
        "segmentationSeconds": 2, "embeddingExtractionSeconds": 3, "speakerClusteringSeconds": 4,
        "postProcessingSeconds": 5, "totalInferenceSeconds": 100, "totalProcessingSeconds": 200})");
    const auto t = j.get<PipelineTimings>();
    EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, 100);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, 200);
    EXPECT_EQ(nlohmann::json(t), j);
}

TEST(ChunkEmbeddingTest, RoundTripsAndRequiresEveryKey) {
    // The fractions used here are exact in binary, so the round trip can be compared with plain
    // equality.
    const ChunkEmbedding e{.speakerId = "3",
                           .chunkIndex = 2,
                           .speakerIndex = 1,
                           .startTimeSeconds = 20.5,
                           .endTimeSeconds = 27.25,
                           .embedding256 = {0.25f, -0.5f},
                           .rho128 = {1.5}};
    const nlohmann::json j = e;
    EXPECT_EQ(j.get<ChunkEmbedding>(), e);

    for (const char* key :
         {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds", "embedding256", "rho128"}) {
        SCOPED_TRACE(key);
        // A new copy for each key keeps the others present, so the throw can only come from the
        // one erased.
        nlohmann::json lacking = j;
        lacking.erase(key);
        EXPECT_ANY_THROW(lacking.get<ChunkEmbedding>());
    }
    nlohmann::json wrongType = j;
    // A numeral inside a string is refused, not converted to a number.
    wrongType["chunkIndex"] = "2";
    EXPECT_ANY_THROW(wrongType.get<ChunkEmbedding>());
}

TEST(TimedSpeakerSegmentTest, EachSegmentHasItsOwnIdAndADuration) {
    const TimedSpeakerSegment::Fields fields{
        .speakerId = "1", .embedding = {1, 0}, .startTimeSeconds = 2.5f, .endTimeSeconds = 4.0f, .qualityScore = 0.5f};
    // Both segments come from the same fields, so the differing ids cannot derive from the
    // content.
    const TimedSpeakerSegment a(fields);
    const TimedSpeakerSegment b(fields);
    EXPECT_NE(a.id(), b.id());
    EXPECT_FLOAT_EQ(a.durationSeconds(), 1.5f);
    // The usual UUID text has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(a.id().uuidString().size(), 36u);
}

TEST(DiarizerErrorTest, Descriptions) {
    const std::pair<DiarizerError, const char*> cases[] = {
        {DiarizerError::processingFailed("boom"), "Processing failed: boom"},
        {DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
        {DiarizerError::modelDownloadFailed(), "Failed to download required models."},
        {DiarizerError::modelCompilationFailed(), "Failed to compile CoreML models."},
        {DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
        {DiarizerError::invalidAudioData(), "Invalid audio data provided."},
        {DiarizerError::memoryAllocationFailed(), "Failed to allocate ANE-aligned memory."},
        {DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."},
    };
    // The texts are C strings, so they are compared by content; EXPECT_EQ would compare the
    // pointers.
    for (const auto& [error, description] : cases) EXPECT_STREQ(error.what(), description);
    EXPECT_EQ(DiarizerError::processingFailed("boom").message(), "boom");
}

}  // namespace
}  // namespace vd::speech
