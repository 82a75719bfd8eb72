#pragma once

// The CAM++ speaker-embedding models: a feature extractor and the embedding
// network, downloaded into "campplus" under the models root and loaded from
// there. The model family (its file list) lives here.

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

struct CampPlusModels {
    // "waveform" [1, N] in, "features" [1, T, 80] out.
    static constexpr std::string_view preprocessorName = "CamPlusPreprocessor_v2";
    // "feats" [1, T, 80] in, "embedding" (192 values) out.
    static constexpr std::string_view modelName = "CamPlusPlus_v2";

    std::shared_ptr<vd::ml::Model> preprocessor;
    std::shared_ptr<vd::ml::Model> model;

    // The repository's family: the two compiled models.
    static const ModelFamily& family();
    // <models root>/campplus.
    static std::filesystem::path defaultFolder();

    // Makes sure the folder holds both compiled models, downloading them
    // from the model hub when missing (after deleting the folder when FORCE
    // is set). Returns the folder. Throws the hub's errors.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Loads the preprocessor on the CPU and the network on CPU and GPU, each
    // from its compiled folder or else its model package. Throws ASRError
    // processingFailed ("CAM++ model not found: <name>") and the model
    // layer's errors.
    static CampPlusModels load(const std::filesystem::path& folder);
    static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {},
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // True when both compiled model folders are there (model packages alone
    // do not count).
    static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace vd::speech
