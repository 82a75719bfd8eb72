/*
 * Builds the relative paths that make up one variant's model set and registers the repository that
 * holds them. An explicit variant wins over the environment, which wins over "gpu". The choice
 * becomes the folder prefix of the encoder and decoder paths, while the vocoders, token table and
 * configuration are named without it.
 */
#include "speech/TTS/LuxTts/LuxTtsModelFiles.hpp"

#include <cstdlib>

#include "platform/text/Text.hpp"

namespace vd::speech {

namespace ModelNames::LuxTts {

std::optional<std::string> variantOverride() {
    const char* raw = std::getenv("CORVELAUDIO_LUXTTS_VARIANT");
    if (raw == nullptr) return std::nullopt;
    const std::string lowered = vd::text::lowerAscii(vd::text::trimAsciiWhitespace(raw));
    // Any other value counts as unset: " ANE " selects ane, "cuda" falls back to the default.
    if (lowered == gpuVariant || lowered == aneVariant) return lowered;
    return std::nullopt;
}

std::string defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

std::string textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }

std::string fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }

NameSet requiredFiles(VariantText variant) {
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    NameSet s = ModelNames::nameSet({vocoder282File, vocoder555File, tokensFile, configFile});
    s.insert(textEncoderFile(chosen));
    s.insert(fmDecoderFile(chosen));
    return s;
}

}  // namespace ModelNames::LuxTts

const ModelFamily& luxTtsModelFamily() {
    // A function-local static, so add() runs once even when several threads make the first call.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "LuxTTS",
        .repo = Repo::luxtts,
        .requiredFiles = [](ModelFamily::VariantText variant) { return ModelNames::LuxTts::requiredFiles(variant); },
    });
    return family;
}

}  // namespace vd::speech
