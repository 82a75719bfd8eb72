#pragma once

// The Kokoro model sets' file names (ModelNames::KokoroAne) and the
// descriptions of the three repositories they come from: the English set
// (shared by Spanish and French), the Mandarin one and the Japanese one.

#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

namespace ModelNames::KokoroAne {
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultDadezFile = "af_heart.bin";
inline constexpr std::string_view defaultDadezFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultDadezFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
// The seven stage bundles.
const NameSet& requiredCoreMLModels();
// The stages, the vocabulary and the default voice (and, for Mandarin, the
// polyphone model).
const NameSet& requiredModels();
const NameSet& requiredModelsZh();
const NameSet& requiredModelsJa();
}  // namespace ModelNames::KokoroAne

// The family of kokoroAne, kokoroAneZh or kokoroAneJa, registered with the
// model families on first use (all three at once). Throws
// std::invalid_argument for any other repository.
const ModelFamily& kokoroAneModelFamily(Repo repo);

}  // namespace vd::speech
