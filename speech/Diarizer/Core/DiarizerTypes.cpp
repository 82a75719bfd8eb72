#include "speech/Diarizer/Core/DiarizerTypes.hpp"

#include <array>
#include <utility>

#include "platform/json/Json.hpp"

namespace vd::speech {

namespace {

// The six stages in report order.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    return {{{"Model Compilation", t.modelCompilationSeconds},
             {"Audio Loading", t.audioLoadingSeconds},
             {"Segmentation", t.segmentationSeconds},
             {"Embedding Extraction", t.embeddingExtractionSeconds},
             {"Speaker Clustering", t.speakerClusteringSeconds},
             {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

PipelineTimings PipelineTimings::fromStages(PipelineTimings t) {
    t.totalInferenceSeconds = (t.segmentationSeconds + t.embeddingExtractionSeconds) + t.speakerClusteringSeconds;
    t.totalProcessingSeconds = ((((t.modelCompilationSeconds + t.audioLoadingSeconds) + t.segmentationSeconds) +
                                 t.embeddingExtractionSeconds) +
                                t.speakerClusteringSeconds) +
                               t.postProcessingSeconds;
    return t;
}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> out;
    if (!(totalProcessingSeconds > 0)) return out;
    for (const auto& [label, seconds] : stages(*this)) out[label] = seconds / totalProcessingSeconds * 100;
    return out;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all[0];
    for (const auto& stage : all) {
        if (stage.second > best.second) best = stage;
    }
    return best.first;
}

TimedSpeakerSegment::TimedSpeakerSegment(Fields fields)
    : speakerId(std::move(fields.speakerId)),
      embedding(std::move(fields.embedding)),
      startTimeSeconds(fields.startTimeSeconds),
      endTimeSeconds(fields.endTimeSeconds),
      qualityScore(fields.qualityScore),
      id_(Uuid::random()) {}

void to_json(nlohmann::json& j, const PipelineTimings& v) {
    j = nlohmann::json::object();
    json::put(j, "modelCompilationSeconds", v.modelCompilationSeconds);
    json::put(j, "audioLoadingSeconds", v.audioLoadingSeconds);
    json::put(j, "segmentationSeconds", v.segmentationSeconds);
    json::put(j, "embeddingExtractionSeconds", v.embeddingExtractionSeconds);
    json::put(j, "speakerClusteringSeconds", v.speakerClusteringSeconds);
    json::put(j, "postProcessingSeconds", v.postProcessingSeconds);
    json::put(j, "totalInferenceSeconds", v.totalInferenceSeconds);
    json::put(j, "totalProcessingSeconds", v.totalProcessingSeconds);
}

void from_json(const nlohmann::json& j, PipelineTimings& v) {
    json::require(j, "modelCompilationSeconds", v.modelCompilationSeconds);
    json::require(j, "audioLoadingSeconds", v.audioLoadingSeconds);
    json::require(j, "segmentationSeconds", v.segmentationSeconds);
    json::require(j, "embeddingExtractionSeconds", v.embeddingExtractionSeconds);
    json::require(j, "speakerClusteringSeconds", v.speakerClusteringSeconds);
    json::require(j, "postProcessingSeconds", v.postProcessingSeconds);
    json::require(j, "totalInferenceSeconds", v.totalInferenceSeconds);
    json::require(j, "totalProcessingSeconds", v.totalProcessingSeconds);
}

void to_json(nlohmann::json& j, const ChunkEmbedding& v) {
    j = nlohmann::json::object();
    json::put(j, "speakerId", v.speakerId);
    json::put(j, "chunkIndex", v.chunkIndex);
    json::put(j, "speakerIndex", v.speakerIndex);
    json::put(j, "startTimeSeconds", v.startTimeSeconds);
    json::put(j, "endTimeSeconds", v.endTimeSeconds);
    json::put(j, "embedding256", v.embedding256);
    json::put(j, "rho128", v.rho128);
}

void from_json(const nlohmann::json& j, ChunkEmbedding& v) {
    json::require(j, "speakerId", v.speakerId);
    json::require(j, "chunkIndex", v.chunkIndex);
    json::require(j, "speakerIndex", v.speakerIndex);
    json::require(j, "startTimeSeconds", v.startTimeSeconds);
    json::require(j, "endTimeSeconds", v.endTimeSeconds);
    json::require(j, "embedding256", v.embedding256);
    json::require(j, "rho128", v.rho128);
}

}  // namespace vd::speech
