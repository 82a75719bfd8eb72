#pragma once

// The Paraformer model set: the preprocessor (waveform to features), the
// encoder, the integrate-and-fire weights model and the decoder, with the
// vocabulary; their file names per precision, download and loading.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcTypes.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
}  // namespace ModelNames::ParaformerZh

// Selects the encoder and decoder files; the other files serve both.
enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision);

struct ParaformerModels {
    // CPU only.
    std::shared_ptr<vd::ml::Model> preprocessor;
    // CPU and Neural Engine, as are the two below.
    std::shared_ptr<vd::ml::Model> encoder;
    std::shared_ptr<vd::ml::Model> cifAlphas;
    std::shared_ptr<vd::ml::Model> decoder;
    CtcVocabulary vocabulary;

    // The "paraformer-large-zh" repository's family, registered on first use.
    static const ModelFamily& family();
    // The five files a model set of PRECISION needs.
    static ModelFamily::NameSet requiredFiles(ParaformerPrecision precision);

    // The set under MODELS_ROOT (default: the model cache), downloaded when
    // incomplete; a set that fails to load is fetched again once.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                            const DownloadProgressHandler& progressHandler = {},
                                            const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                            const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The set's folder, filled when incomplete; FORCE deletes it first and
    // always downloads. Download errors pass through.
    static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::fp16, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The four models (each compiled, or compiled from its package) and the
    // vocabulary from FOLDER. A model in neither form throws
    // ASRError::processingFailed "Paraformer model not found: <name>".
    static ParaformerModels load(const std::filesystem::path& folder,
                                 ParaformerPrecision precision = ParaformerPrecision::fp16);
    static bool modelsExist(const std::filesystem::path& folder,
                            ParaformerPrecision precision = ParaformerPrecision::fp16);
};

}  // namespace vd::speech
