#pragma once

// The Canary model set: preprocessor (audio to mel features), encoder (mel
// features to encoder frames), decoder (prompt and tokens over the encoder
// frames to hidden states), projection (a hidden state to vocabulary
// logits) and the vocabulary. Its download into the model cache's
// "canary-1b-v2" folder and its loading, per precision.
//
// The compute units of each precision are recorded in the model
// configurations; on this platform every model runs on the CPU.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

struct CanaryModels {
    std::shared_ptr<vd::ml::Model> preprocessor;
    std::shared_ptr<vd::ml::Model> encoder;
    std::shared_ptr<vd::ml::Model> decoder;
    std::shared_ptr<vd::ml::Model> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // The "canary-1b-v2" folder under MODELS_ROOT (default: the model
    // cache), filled with PRECISION's five files when any is missing; with
    // FORCE it is deleted and filled again. Download errors pass through.
    static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // PRECISION's four models from FOLDER (each compiled or, when only its
    // package is there, compiled first) and its vocabulary. A model in
    // neither form throws ASRError::processingFailed "Canary model not
    // found: <name>"; compile, load and vocabulary errors pass through.
    static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);
    static CanaryModels downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler = {},
                                        const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Every file of PRECISION is in FOLDER (packages do not count).
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
};

}  // namespace vd::speech
