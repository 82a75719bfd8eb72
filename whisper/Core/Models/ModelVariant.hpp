#pragma once

// Whisper model sizes, compute units per model, the per-model load
// protocol and the chunk record of the dadez-activity chunker.

#include "whisper/ThessicCore/MLModelLoading.hpp"
#include "whisper/ThessicCore/ModelState.hpp"

#include "platform/ml/Model.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace vd::whisper {

enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };

inline constexpr std::array<ModelVariant, 11> kAllModelVariants = {
    ModelVariant::tiny,  ModelVariant::tinyEn,  ModelVariant::base,   ModelVariant::baseEn,
    ModelVariant::small, ModelVariant::smallEn, ModelVariant::medium, ModelVariant::mediumEn,
    ModelVariant::large, ModelVariant::largev2, ModelVariant::largev3};

// "tiny", "tiny.en", "base", …, "large-v2", "large-v3".
std::string_view description(ModelVariant variant) noexcept;
bool isMultilingual(ModelVariant variant) noexcept;

// The compute units each of the four models runs on.
struct ModelComputeOptions {
    vd::ml::ComputeUnits melCompute = vd::ml::ComputeUnits::cpuAndGPU;
    vd::ml::ComputeUnits audioEncoderCompute = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    vd::ml::ComputeUnits textDecoderCompute = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    vd::ml::ComputeUnits prefillCompute = vd::ml::ComputeUnits::cpuOnly;
    // Intra-op threads for every model's predictions; nothing lets the
    // runtime choose from the machine's cores.
    std::optional<int> threadCount;

    static ModelComputeOptions defaults() { return {}; }
};

// A component that holds one model: loaded, prewarmed (loaded once and let
// go, so a later load is fast) and unloaded through this one interface. The
// model is guarded: a call reads it once and keeps that model for its whole
// run even if another thread replaces it meanwhile.
class WhisperMLModel : public MLModelLoading {
public:
    ~WhisperMLModel() override = default;

    std::shared_ptr<vd::ml::Model> model() const;
    void setModel(std::shared_ptr<vd::ml::Model> model);

    // Loads the model folder with the compute units; with PREWARM_MODE the
    // freshly loaded model is dropped and none is held. A load error passes
    // on and leaves the held model as it was.
    void loadModel(const std::filesystem::path& modelURL, vd::ml::ComputeUnits computeUnits, bool prewarmMode) override;
    void unloadModel() override;
    using MLModelLoading::loadModel;
    // Intra-op threads for the models loaded from now on (nothing: the
    // runtime's choice).
    void setThreadCount(std::optional<int> threads);

    // Loaded while a model is held, unloaded otherwise.
    ModelState modelState() const;

private:
    mutable std::mutex modelMutex_;
    std::shared_ptr<vd::ml::Model> model_;
    std::optional<int> threadCount_;
};

// A chunk of a long recording: where its first sample lies in the whole
// audio, and its samples.
struct AudioChunk {
    std::int64_t seekOffsetIndex = 0;
    std::vector<float> audioSamples;
};

}  // namespace vd::whisper
