#pragma once

// Whole-recording diarization with the offline Sortformer model, which sees
// 30.72 s of mel frames at a time (384 output frames of 80 ms, four speaker
// slots). Longer recordings are cut into overlapping windows; the model
// numbers its slots afresh in each, so each window's slots are matched to
// the ones found so far by correlating the two windows over their overlap
// (SortformerSpeakerStitcher). The merged probabilities become a complete
// timeline. Nothing is streamed and no state survives a call.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioSampleSource.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

namespace vd::speech {

struct OfflineSortformerConfig {
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    explicit OfflineSortformerConfig(ModelPrecision precision = ModelPrecision::fp16,
                                     std::int64_t overlapOutputFrames = 100)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}
    // fp16, an overlap of 100 output frames.
    static OfflineSortformerConfig offlineV2_1() { return OfflineSortformerConfig(); }

    ModelPrecision precision;
    // Output frames shared by consecutive windows; kept within
    // 0 ... windowOutputFrames − 1 when used.
    std::int64_t overlapOutputFrames;

    std::int64_t windowOutputFrames() const noexcept { return 384; }
    std::int64_t subsamplingFactor() const noexcept { return 8; }
    std::int64_t numSpeakers() const noexcept { return 4; }
    std::int64_t melFeatures() const noexcept { return 128; }
    std::int64_t sampleRate() const noexcept { return 16000; }
    std::int64_t melWindow() const noexcept { return 400; }
    std::int64_t melStride() const noexcept { return 160; }
    // 384 × 8 = 3072.
    std::int64_t windowMelFrames() const noexcept { return windowOutputFrames() * subsamplingFactor(); }
    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor()) * static_cast<float>(melStride()) /
               static_cast<float>(sampleRate());
    }
};

struct OfflineSortformerModels {
    std::shared_ptr<vd::ml::Model> mainModel;
    double compilationDuration = 0;
    OfflineSortformerConfig config;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    // "mel" [1, 128, 3072] band-major, "mel_length" [1].
    vd::ml::MultiArray melArray;
    vd::ml::MultiArray melLengthArray;

    OfflineSortformerModels(OfflineSortformerConfig config, std::shared_ptr<vd::ml::Model> main,
                            double compilationDuration);

    // The model folder at MODEL_PATH, as it is (no compile step here).
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        vd::ml::ComputeUnits computeUnits);
    // The precision's offline bundle from the hub's Sortformer repository,
    // under CACHE_DIRECTORY (the models root), with the hub's one repair.
    // Without CANCEL, the calling thread's token.
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       vd::ml::ComputeUnits computeUnits,
                                                       const DownloadProgressHandler& progressHandler = {},
                                                       std::optional<vd::exec::CancelToken> cancel = std::nullopt);

    // One window: MEL_TIME_MAJOR holds at least VALID_MEL_FRAMES (at most
    // 3072 are used) frames of 128 values. Returns "speaker_preds" as
    // floats, four per output frame.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames);
};

namespace SortformerSpeakerStitcher {
// For each window slot w, the global slot it continues: the assignment
// whose summed correlation of global and window probabilities over the
// FRAMES overlap frames (both frame-major, NUM_SPEAKERS values a frame) is
// largest, the first visited among equals (the identity first). The
// identity when there is no overlap or the matrices are short.
std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers);
}  // namespace SortformerSpeakerStitcher

class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: the default one with the model's
    // four slots of 0.08 s.
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const noexcept { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }
    bool isAvailable() const;

    void initialize(const std::filesystem::path& modelPath, vd::ml::ComputeUnits computeUnits);
    void initializeFromHuggingFace(vd::ml::ComputeUnits computeUnits,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const std::optional<std::filesystem::path>& cacheDirectory = {});
    void initialize(OfflineSortformerModels models);

    // A new complete timeline of the recording. Samples at
    // SOURCE_SAMPLE_RATE (the model's rate when absent); empty audio gives an
    // empty timeline. Throws notInitialized without models, the converter's
    // and the model's errors, inferenceFailed for short model output, the
    // timeline's error when the timeline configuration's slots do not divide
    // the predictions, vd::exec::CancelledError between windows. The models
    // stay installed whatever happens.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile);
    // 16 kHz samples read a window at a time.
    std::shared_ptr<DiarizerTimeline> processComplete(const AudioSampleSource& source);

private:
    // Under the models' lock.
    std::shared_ptr<DiarizerTimeline> processLocked(
        OfflineSortformerModels& models, std::int64_t sampleCount,
        const std::function<void(float*, std::int64_t, std::int64_t)>& read);

    AppLogger logger_;
    const OfflineSortformerConfig config_;
    const DiarizerTimelineConfig timelineConfig_;
    // The calls run one at a time; the models stay installed whatever a
    // call meets.
    ManagerLife<OfflineSortformerModels> models_;
};

}  // namespace vd::speech
