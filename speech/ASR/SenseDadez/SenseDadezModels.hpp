#pragma once

// The SenseDadez model set: the preprocessor (waveform to features) and the
// encoder (features, a language id and a text-normalisation id to CTC
// logits led by four query rows), with the vocabulary; the constants of the
// family, its file names per precision, download and loading.

#include <array>
#include <cstdint>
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

namespace ModelNames::SenseDadez {
inline constexpr std::string_view preprocessor = "SenseDadezPreprocessor";
inline constexpr std::string_view encoder = "SenseDadezSmall";
inline constexpr std::string_view encoderInt8 = "SenseDadezSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseDadezSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseDadezPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseDadezSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseDadezSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseDadezSmall_fp32.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
}  // namespace ModelNames::SenseDadez

struct SenseDadezConfig {
    static constexpr int featureDim = 560;
    // Encoder frame counts when the encoder declares none.
    static constexpr std::array<int, 5> buckets = {128, 256, 512, 1024, 1800};
    // Leading rows of the encoder output before the frame rows.
    static constexpr int numQueryTokens = 4;
    static constexpr int blankId = 0;
    static constexpr std::int32_t defaultLanguage = 0;
    static constexpr std::int32_t defaultTextNorm = 15;
    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int maxFrames = 1800;

    // The first bucket of at least FRAMES frames; 1800 when none is.
    static int pickBucket(std::int64_t frames);
};

// Selects the encoder file and names the download variant.
enum class SenseDadezEncoderPrecision { fp16, int8, fp32 };

std::string_view rawValue(SenseDadezEncoderPrecision precision);

struct SenseDadezModels : VariantModelSet<SenseDadezModels, SenseDadezEncoderPrecision> {
    // CPU only.
    std::shared_ptr<vd::ml::Model> preprocessor;
    // All compute units for fp32, CPU and Neural Engine otherwise.
    std::shared_ptr<vd::ml::Model> encoder;
    // Includes the tag pieces "<|…|>".
    CtcVocabulary vocabulary;

    // The "sensevoice-small" repository's family, registered on first use.
    static const ModelFamily& family();
    static ModelFamily::NameSet requiredFiles(SenseDadezEncoderPrecision precision);

    // How the set speaks of itself in the log.
    static ModelSet::Naming naming();

    // A model in neither form throws ASRError::processingFailed "SenseDadez
    // model not found: <name>".
    static SenseDadezModels load(const std::filesystem::path& folder,
                                 SenseDadezEncoderPrecision precision = SenseDadezEncoderPrecision::fp16);
};

}  // namespace vd::speech
