#pragma once

// The online diarizer's model pair, the powerset segmentation model and the
// speaker-embedding model, and how they are found, downloaded and loaded:
// through the model hub, with one purge and retry when a cached copy will
// not load. The repository's model family (its file lists) lives here.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

struct DiarizerModels {
    // Input "audio", output "segments".
    static constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
    // Inputs "waveform" and "mask", output "embedding".
    static constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";

    std::shared_ptr<vd::ml::Model> segmentationModel;
    std::shared_ptr<vd::ml::Model> embeddingModel;
    // Seconds from the start of the download call (or local load) until both
    // models were loaded.
    double compilationDuration = 0;

    // The two compiled model folders.
    static const std::set<std::string>& requiredModelNames();
    // The repository's family: the online pair, or, for the variant
    // "offline", the offline pipeline's files (ModelNames::OfflineDiarizer),
    // which share the repository.
    static const ModelFamily& family();
    // <models root>/speaker-diarization.
    static std::filesystem::path defaultModelsDirectory();
    // All compute units, or CPU and Neural Engine when the environment holds
    // a variable named CI; low-precision accumulation on the GPU allowed.
    static vd::ml::ModelConfiguration defaultConfiguration();

    // Brings the two models into the repository folder beside TO's parent
    // (the default folder when absent; its last component is replaced by
    // the repository's folder name), downloading what is missing, and loads
    // them with the configuration's compute units. Throws the hub's download
    // and load errors, and DiarizerError::modelDownloadFailed when a model
    // is missing after a successful load.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same as download.
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                               const DownloadProgressHandler& progressHandler = {},
                               const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {},
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Loads the pair from two compiled model folders, without download,
    // purge or retry. Throws the model layer's error.
    static DiarizerModels load(const ModelPaths& paths,
                               const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt);
};

// The offline diarizer's files, kept in the same repository.
namespace ModelNames::OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view segmentationPath = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankPath = "FBank.mlmodelc";
inline constexpr std::string_view embeddingPath = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoPath = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();
}  // namespace ModelNames::OfflineDiarizer

}  // namespace vd::speech
