/*
 * Derives figures from stage timings, constructs speaker segments and maps the timing and
 * embedding records to JSON. One table of labelled stages feeds both the percentages and the
 * bottleneck, so their labels agree. The percentages rely on the stored total, so fromStages
 * should fill it first when a record is built by hand.
 */
#include "speech/Diarizer/Core/DiarizerTypes.hpp"

#include <array>
#include <utility>

#include "platform/json/Json.hpp"

namespace vd::speech {

namespace {

// The six stages in report order.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    // The order matters: bottleneckStage settles ties by it.
    return {{{"Model Compilation", t.modelCompilationSeconds},
             {"Audio Loading", t.audioLoadingSeconds},
             {"Segmentation", t.segmentationSeconds},
             {"Embedding Extraction", t.embeddingExtractionSeconds},
             {"Speaker Clustering", t.speakerClusteringSeconds},
             {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

PipelineTimings PipelineTimings::fromStages(PipelineTimings t) {
    // Inference covers three of the six stages. Stages of 2, 1, 3, 4, 1 and 0.5 s give 8 s of
    // inference and 11.5 s in total.
    t.totalInferenceSeconds = (t.segmentationSeconds + t.embeddingExtractionSeconds) + t.speakerClusteringSeconds;
    t.totalProcessingSeconds = ((((t.modelCompilationSeconds + t.audioLoadingSeconds) + t.segmentationSeconds) +
                                 t.embeddingExtractionSeconds) +
                                t.speakerClusteringSeconds) +
                               t.postProcessingSeconds;
    return t;
}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> out;
    // Written as a negation so that a NaN total also returns the empty map, and the division below
    // never sees zero.
    if (!(totalProcessingSeconds > 0)) return out;
    // A stage of 3 s in a total of 12 s gives 25. The shares add up to about 100 only if the
    // stored total matches the stages.
    for (const auto& [label, seconds] : stages(*this)) out[label] = seconds / totalProcessingSeconds * 100;
    return out;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all[0];
    for (const auto& stage : all) {
        // The strict comparison keeps the earlier stage on a tie, so a record of all zeros reports
        // "Model Compilation".
        if (stage.second > best.second) best = stage;
    }
    return best.first;
}

// Takes the fields by value and moves the string and embedding out of them. The random id is drawn
// here only, so copying a segment keeps its id.
TimedSpeakerSegment::TimedSpeakerSegment(Fields fields)
    : speakerId(std::move(fields.speakerId)),
      embedding(std::move(fields.embedding)),
      startTimeSeconds(fields.startTimeSeconds),
      endTimeSeconds(fields.endTimeSeconds),
      qualityScore(fields.qualityScore),
      id_(Uuid::random()) {}

// The quoted keys are the stored format: renaming one makes existing JSON fail to decode, as each
// key is required.
VD_JSON_FIELDS(PipelineTimings, json::field("modelCompilationSeconds", &PipelineTimings::modelCompilationSeconds),
               json::field("audioLoadingSeconds", &PipelineTimings::audioLoadingSeconds),
               json::field("segmentationSeconds", &PipelineTimings::segmentationSeconds),
               json::field("embeddingExtractionSeconds", &PipelineTimings::embeddingExtractionSeconds),
               json::field("speakerClusteringSeconds", &PipelineTimings::speakerClusteringSeconds),
               json::field("postProcessingSeconds", &PipelineTimings::postProcessingSeconds),
               json::field("totalInferenceSeconds", &PipelineTimings::totalInferenceSeconds),
               json::field("totalProcessingSeconds", &PipelineTimings::totalProcessingSeconds))

VD_JSON_FIELDS(ChunkEmbedding, json::field("speakerId", &ChunkEmbedding::speakerId),
               json::field("chunkIndex", &ChunkEmbedding::chunkIndex),
               json::field("speakerIndex", &ChunkEmbedding::speakerIndex),
               json::field("startTimeSeconds", &ChunkEmbedding::startTimeSeconds),
               json::field("endTimeSeconds", &ChunkEmbedding::endTimeSeconds),
               json::field("embedding256", &ChunkEmbedding::embedding256),
               json::field("rho128", &ChunkEmbedding::rho128))

}  // namespace vd::speech
