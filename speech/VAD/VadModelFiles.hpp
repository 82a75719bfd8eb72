#pragma once

// The Silero detector's one model file and the download code's description
// of the repository it comes from.

#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

namespace ModelNames::VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace ModelNames::VAD

namespace vad {
// The "silero-vad" repository's family, registered on first use.
const ModelFamily& modelFamily();
}  // namespace vad

}  // namespace vd::speech
