/*
 * Builds the speech package's model settings and composes the path of its model cache, holding no
 * state of its own.
 */
#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"

#include "platform/paths/Paths.hpp"

namespace vd::speech {

vd::ml::ModelConfiguration MLModelConfigurationUtils::defaultConfiguration(vd::ml::ComputeUnits computeUnits) {
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    std::filesystem::path folder = vd::paths::applicationSupportDirectory() / "CorvelAudio" / "Models";
    // Without a repository the result is the models root itself, shared by the repository folders.
    if (repo) folder /= repo->folderName();
    return folder;
}

}  // namespace vd::speech
