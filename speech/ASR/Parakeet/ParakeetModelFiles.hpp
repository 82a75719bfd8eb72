#pragma once

// The file names of the Parakeet TDT model sets: the encoder precisions of
// the v3 set, the English and multilingual sets (ModelNames::ASR) and the
// Japanese set (ModelNames::TDTJa). Values are paths relative to a
// repository's folder; a name ending ".mlmodelc" is a compiled model folder.
// parakeetModelFamily() describes the repositories they come from.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

// Encoder weights of the Parakeet TDT v3 model set.
class ParakeetEncoderPrecision {
public:
    enum Case : int { int8, int8V2, int4 };
    constexpr ParakeetEncoderPrecision(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // "int8", "int8-v2", "int4".
    std::string_view rawValue() const;
    // "Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc".
    std::string_view encoderFileName() const;

    static std::optional<ParakeetEncoderPrecision> fromRawValue(std::string_view raw);
    static const std::array<ParakeetEncoderPrecision, 3>& allCases();

    friend constexpr bool operator==(ParakeetEncoderPrecision a, ParakeetEncoderPrecision b) {
        return a.value_ == b.value_;
    }
    friend constexpr bool operator==(ParakeetEncoderPrecision a, Case b) { return a.value_ == b; }

private:
    Case value_;
};

namespace ModelNames {

namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
const NameSet& requiredModels();
const NameSet& requiredModelsFused();
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

}  // namespace ModelNames

// The download code's description of a Parakeet TDT repository (parakeetV2,
// parakeetV3 and its relatives Varnel, Ostrel, Sembrik-2, Sembrik-2.5,
// Zarn 3.0 and Zarn 3.0 Clean, the fused parakeetTdtCtc110m and parakeetJa),
// registered with the model families on first use. The variant text only
// matters for parakeetV3: the raw value of its encoder precision ("int8-v2",
// "int4"; anything else is int8). Any other repository is looked up among
// the registered families (the catalogue's included); throws
// std::out_of_range when it has none.
const ModelFamily& parakeetModelFamily(Repo repo);

}  // namespace vd::speech
