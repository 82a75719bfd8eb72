#pragma once

// The file tables of the model families whose code has not landed yet:
// file names and the sets of files each model set needs, and one
// ModelFamily description per repository, registered by
// catalogue::registerFamilies(). Values are paths relative to a
// repository's local folder; a name ending ".mlmodelc" is a compiled model
// folder: as the hub publishes it, the program form ("model.mil", its
// weights under "weights/", "metadata.json"); one our own tools converted
// holds TorchScript ("model.pt" and "metadata.json"). The model layer runs
// either. Nothing here touches the disk.
//
// When a family lands, it takes its namespace below and its row of the
// registration list (ModelNames.cpp) into its own folder, and registers its
// description there, as the recognisers do (ParakeetModelFiles.hpp,
// UnifiedModelFiles.hpp).

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

struct SortformerConfig;

namespace catalogue {
// Registers the descriptions of the families below with ModelFamilies
// (once; later calls do nothing).
void registerFamilies();
// registerFamilies(), then the registered family of REPO (also one that
// registered from its own folder); throws std::out_of_range when REPO has
// none.
const ModelFamily& family(Repo repo);
}  // namespace catalogue

namespace ModelNames {

// The set of files that must be present for a repository's model set: the
// required files of its registered family for the variant (which only
// matters for the families that define one). The families above register
// here; a recogniser's family registers once its code is first reached
// (its modelFamily accessor), and until then its repository throws
// std::out_of_range.
NameSet getRequiredModelNames(Repo repo, VariantText variant = std::nullopt);

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

// Diarization.

namespace Sortformer {

class ModelPrecision {
public:
    enum Case : int { fp16, palettized };
    constexpr ModelPrecision(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }
    std::string_view rawValue() const;      // "fp16", "palettized"
    std::string_view subdirectory() const;  // "v3/fp16", "v3/palettized"
    static std::optional<ModelPrecision> fromRawValue(std::string_view raw);
    static const std::array<ModelPrecision, 2>& allCases();
    friend constexpr bool operator==(ModelPrecision a, ModelPrecision b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(ModelPrecision a, Case b) { return a.value_ == b; }

private:
    Case value_;
};

class Variant {
public:
    enum Case : int { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
    constexpr Variant(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    std::string_view name() const;
    // Precision subdirectory, "/", name, ".mlmodelc".
    std::string fileName(ModelPrecision precision) const;
    std::string fileName() const { return fileName(ModelPrecision::fp16); }
    // The configuration preset of the same name. This and the two below
    // that take a configuration live with the presets, in
    // speech/Diarizer/Sortformer (link vd_speech_diarizer_sortformer).
    SortformerConfig defaultConfiguration() const;
    // Same mel window, FIFO length and speaker-cache length as the preset.
    bool isCompatible(const SortformerConfig& config) const;

    static const std::array<Variant, 7>& allCases();
    friend constexpr bool operator==(Variant a, Variant b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(Variant a, Case b) { return a.value_ == b; }

private:
    Case value_;
};

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
inline constexpr Variant defaultVariant = Variant::fastV2_1;

std::string bundle(Variant variant);
std::string bundle(Variant variant, ModelPrecision precision);
// Absent when the configuration names no model variant.
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
const NameSet& requiredModels();

}  // namespace Sortformer

namespace LSEEND {

class StepSize {
public:
    enum Case : int { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
    constexpr StepSize(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }
    int rawValue() const { return static_cast<int>(value_); }
    std::string description() const;  // "100ms" … "500ms"
    static std::optional<StepSize> fromRawValue(int raw);
    static const std::array<StepSize, 5>& allCases();
    friend constexpr bool operator==(StepSize a, StepSize b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(StepSize a, Case b) { return a.value_ == b; }

private:
    Case value_;
};

class Variant {
public:
    enum Case : int { ami, callhome, dihard2, dihard3 };
    constexpr Variant(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }
    std::string_view description() const;  // "ls_eend_ami" …
    std::string_view name() const { return description(); }
    Repo repo() const;
    std::string name(StepSize step) const;      // description, "_", step
    std::string fileName(StepSize step) const;  // step, "/", name(step), ".mlmodelc"
    static const std::array<Variant, 4>& allCases();
    friend constexpr bool operator==(Variant a, Variant b) { return a.value_ == b.value_; }
    friend constexpr bool operator==(Variant a, Case b) { return a.value_ == b; }

private:
    Case value_;
};

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
std::vector<std::string> bundle(Variant variant, StepSize step);
const std::vector<std::string>& defaultBundle();
const NameSet& requiredModels();

}  // namespace LSEEND

namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".corvelaudio-nemotron3-weights";
const NameSet& requiredAssets();
}  // namespace Nemotron3

// Speech synthesis and grapheme-to-phoneme front ends.

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

}  // namespace ModelNames

}  // namespace vd::speech
