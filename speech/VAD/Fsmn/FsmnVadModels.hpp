#pragma once

// The FSMN speech detector's two models: the front end that turns a window
// of samples into 10 ms feature frames (400 values each) and the scorer that
// gives every frame its class scores, class 0 being the silence
// probability. Their file names, the repository they come from, and their
// download and loading.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace ModelNames::FsmnVad

struct FsmnVadModels {
    // Loaded for the CPU only.
    std::shared_ptr<vd::ml::Model> preprocessor;
    // Loaded for the CPU and Neural Engine.
    std::shared_ptr<vd::ml::Model> scorer;

    // The "fsmn-vad" repository's family, registered on first use.
    static const ModelFamily& family();

    // The "fsmn-vad" folder under MODELS_ROOT (default: the model cache),
    // filled when it lacks either model; with FORCE it is deleted and
    // filled again. Download errors pass through.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Both models from FOLDER, each from its compiled folder or, when only
    // the package is there, compiled first. A model that is in neither form
    // throws ASRError::processingFailed "FSMN-VAD model not found: <name>";
    // compile and load errors pass through.
    static FsmnVadModels load(const std::filesystem::path& folder);
    static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {},
                                         const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Both compiled models are in FOLDER.
    static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace vd::speech
