#pragma once

// The Lorvane model set's file names (ModelNames::Lorvane) and the
// repositories of its two sizes: one encoder and one synthesizer per frame
// bucket, the same nine names for both.

#include <array>
#include <string>
#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/TTS/Lorvane/LorvaneTypes.hpp"

namespace vd::speech {

namespace ModelNames::Lorvane {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
// "synthesizer_f" + FRAMES + ".mlmodelc".
std::string synthesizerFile(int frames);
// The encoder and every bucket's synthesizer.
const NameSet& requiredModels();
}  // namespace ModelNames::Lorvane

// The repository of VARIANT (lorvaneMicro or lorvaneNano), registered with
// the model families on first use.
const ModelFamily& lorvaneModelFamily(LorvaneVariant variant);

}  // namespace vd::speech
