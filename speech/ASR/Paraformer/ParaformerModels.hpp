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
#include "speech/ASR/Shared/CtcTypes.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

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

struct ParaformerModels : VariantModelSet<ParaformerModels, ParaformerPrecision> {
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

    // How the set speaks of itself in the log.
    static ModelSet::Naming naming();

    // The four models (each compiled, or compiled from its package) and the
    // vocabulary from FOLDER. A model in neither form throws
    // ASRError::processingFailed "Paraformer model not found: <name>".
    static ParaformerModels load(const std::filesystem::path& folder,
                                 ParaformerPrecision precision = ParaformerPrecision::fp16);
};

}  // namespace vd::speech
