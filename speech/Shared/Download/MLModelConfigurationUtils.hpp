#pragma once

// The default model configuration of the speech package and the folder its
// models are cached in.

#include <filesystem>
#include <optional>

#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

class MLModelConfigurationUtils {
public:
    // A new configuration with the given compute units and low-precision
    // accumulation on the GPU switched on.
    static vd::ml::ModelConfiguration defaultConfiguration(vd::ml::ComputeUnits computeUnits);

    // <application support>/CorvelAudio/Models, then the repository's
    // folder when one is given. Nothing is created on disk.
    static std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);
};

}  // namespace vd::speech
