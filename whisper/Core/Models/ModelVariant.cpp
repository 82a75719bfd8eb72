/*
 * Names the model sizes and holds one loaded model per component behind a mutex. Loading works on
 * local copies and swaps the result in at the end through setModel, which unloading uses too.
 */
#include "whisper/Core/Models/ModelVariant.hpp"

#include "platform/exec/CancelToken.hpp"

namespace vd::whisper {

std::string_view description(ModelVariant variant) noexcept {
    switch (variant) {
        case ModelVariant::tiny: return "tiny";
        case ModelVariant::tinyEn: return "tiny.en";
        case ModelVariant::base: return "base";
        case ModelVariant::baseEn: return "base.en";
        case ModelVariant::small: return "small";
        case ModelVariant::smallEn: return "small.en";
        case ModelVariant::medium: return "medium";
        case ModelVariant::mediumEn: return "medium.en";
        case ModelVariant::large: return "large";
        case ModelVariant::largev2: return "large-v2";
        case ModelVariant::largev3: return "large-v3";
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return "base";
}

bool isMultilingual(ModelVariant variant) noexcept {
    switch (variant) {
        case ModelVariant::tinyEn:
        case ModelVariant::baseEn:
        case ModelVariant::smallEn:
        case ModelVariant::mediumEn: return false;
        // A new variant counts as multilingual unless it is listed above.
        default: return true;
    }
}

std::shared_ptr<vd::ml::Model> WhisperMLModel::model() const {
    std::lock_guard guard(modelMutex_);
    return model_;
}

void WhisperMLModel::setModel(std::shared_ptr<vd::ml::Model> model) {
    std::lock_guard guard(modelMutex_);
    model_ = std::move(model);
}

void WhisperMLModel::loadModel(const std::filesystem::path& modelURL, vd::ml::ComputeUnits computeUnits,
                               bool prewarmMode) {
    vd::exec::checkCurrent();
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    {
        // The lock covers only the copy of the thread count. Holding it further would block
        // readers during the load and deadlock in setModel, which takes the same mutex.
        std::lock_guard guard(modelMutex_);
        configuration.threadCount = threadCount_;
    }
    auto loaded = vd::ml::loadModel(modelURL, configuration);
    // Prewarming also lets go of a model held from before.
    setModel(prewarmMode ? nullptr : std::move(loaded));
}

void WhisperMLModel::unloadModel() { setModel(nullptr); }

void WhisperMLModel::setThreadCount(std::optional<int> threads) {
    std::lock_guard guard(modelMutex_);
    threadCount_ = threads;
}

ModelState WhisperMLModel::modelState() const { return model() ? ModelState::loaded : ModelState::unloaded; }

}  // namespace vd::whisper
