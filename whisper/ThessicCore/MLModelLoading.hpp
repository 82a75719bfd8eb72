#pragma once

#include "platform/ml/Model.hpp"

#include <filesystem>

namespace vd::whisper {

// Something that loads a compiled model and can let it go again.
class MLModelLoading {
public:
    virtual ~MLModelLoading() = default;
    virtual void loadModel(const std::filesystem::path& modelURL, vd::ml::ComputeUnits computeUnits,
                           bool prewarmMode) = 0;
    virtual void unloadModel() = 0;

    // Loads for use (no prewarm).
    void loadModel(const std::filesystem::path& modelURL, vd::ml::ComputeUnits computeUnits) {
        loadModel(modelURL, computeUnits, false);
    }
};

}  // namespace vd::whisper
