#pragma once

// The loaded model set of the offline pipeline: segmentation, filter bank,
// speaker embedding and PLDA projection, plus the PLDA between-speaker
// variances, all from the diarization repository's "offline" variant.
// Copying the record shares the models.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

struct OfflineDiarizerModels {
    std::shared_ptr<vd::ml::Model> segmentationModel;
    std::shared_ptr<vd::ml::Model> fbankModel;
    std::shared_ptr<vd::ml::Model> embeddingModel;
    std::shared_ptr<vd::ml::Model> pldaRhoModel;
    // One variance per rho dimension.
    std::vector<double> pldaPsi;
    // Seconds the whole load took (cache checks and downloads included).
    double compilationDuration = 0;

    // The speech package's models root (not the repository folder).
    static std::filesystem::path defaultModelsDirectory();

    // Fetches what is missing of the five files below FROM (the models
    // root; the default root when absent) and loads them: the three main
    // models with the configuration's compute units (all when absent), the
    // filter bank on the CPU. Blocks; the calling thread's cancel token
    // stops a download. Errors of the model hub pass through unchanged.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                      const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                                      const DownloadProgressHandler& progressHandler = {});

    // One more copy of the speaker-embedding model below FROM, as load
    // makes it: for a run beside another, since one model object runs one
    // prediction at a time.
    static std::shared_ptr<vd::ml::Model> loadEmbeddingModel(
        const std::filesystem::path& from, const std::optional<vd::ml::ModelConfiguration>& configuration);

    // The PLDA variances from the first of "plda-parameters.json" at the
    // root or in the repository folders below it: tensors.psi.data_base64,
    // little-endian 32-bit floats.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& root);

};

}  // namespace vd::speech
