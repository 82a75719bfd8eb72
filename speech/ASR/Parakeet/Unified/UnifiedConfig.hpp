#pragma once

// Geometry and file names of the unified speech models: the English
// Parakeet family and the multilingual Nemotron family (with a language
// prompt). Plain values, safe to copy and share. File names are derived
// here and nowhere else, so downloading, checking and loading agree.

#include "speech/Shared/Download/Repo.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::speech {

// Weights of the unified recognisers' encoders.
enum class UnifiedEncoderPrecision { int8, fp16 };

struct ModelFamily;

}  // namespace vd::speech

namespace vd::speech::unified {

// "int8" / "fp16".
std::string_view rawValue(UnifiedEncoderPrecision precision);
// Exactly "int8" or "fp16"; anything else (capitals included) gives none.
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view raw);
const std::array<UnifiedEncoderPrecision, 2>& allUnifiedEncoderPrecisions();

// Languages of the multilingual family. `auto_` has the raw value "auto".
enum class NemotronUnifiedLanguage {
    auto_,
    bg,
    cs,
    da,
    de,
    el,
    en,
    es,
    et,
    fi,
    fr,
    hr,
    hu,
    it,
    lt,
    lv,
    mt,
    nl,
    pl,
    pt,
    ro,
    ru,
    sk,
    sl,
    sv,
    uk,
};

std::string_view rawValue(NemotronUnifiedLanguage language);
std::optional<NemotronUnifiedLanguage> nemotronUnifiedLanguageFromRawValue(std::string_view raw);
const std::array<NemotronUnifiedLanguage, 26>& allNemotronUnifiedLanguages();
// The id that selects the language in the multilingual encoder's prompt.
std::int32_t promptId(NemotronUnifiedLanguage language);

class UnifiedModelFamily {
public:
    enum class Kind { nemotronMultilingual, parakeetEnglish };

    static UnifiedModelFamily parakeetEnglish() { return UnifiedModelFamily(Kind::parakeetEnglish, {}); }
    static UnifiedModelFamily nemotronMultilingual(NemotronUnifiedLanguage language) {
        return UnifiedModelFamily(Kind::nemotronMultilingual, language);
    }

    Kind kind() const noexcept { return kind_; }
    // The language of the multilingual family; none for English.
    std::optional<NemotronUnifiedLanguage> language() const noexcept { return language_; }

    std::string displayName() const;
    std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;
    std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) const;
    std::string decoderFile() const;
    std::string jointDecisionFile() const;
    std::string vocab() const { return "vocab.json"; }
    std::string metadata() const { return "metadata.json"; }
    std::optional<std::int32_t> promptId() const;
    Repo repo() const;
    // The download code's description of the family's repository and files
    // (the same for every language).
    const ModelFamily& modelFiles() const;
    std::int64_t blankIdx() const;

    friend bool operator==(const UnifiedModelFamily&, const UnifiedModelFamily&) = default;

private:
    UnifiedModelFamily(Kind kind, std::optional<NemotronUnifiedLanguage> language) : kind_(kind), language_(language) {}
    std::string prefix() const;

    Kind kind_;
    std::optional<NemotronUnifiedLanguage> language_;
};

// The recogniser's geometry. Fill it with designated initialisers naming
// only what differs from defaults(): the English model at 70 frames of left
// context, 13-frame chunks and 13 frames of look-ahead, as the application
// runs it.
struct UnifiedConfig {
    UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish();
    std::int64_t leftFrames = 70;
    std::int64_t chunkFrames = 13;
    std::int64_t rightFrames = 13;
    std::int64_t sampleRate = 16000;
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    // The joint's blank id; none: the family's blank.
    std::optional<std::int64_t> blankIdx;
    std::int64_t maxSymbolsPerFrame = 10;
    bool seamTimingRealignment = true;

    static UnifiedConfig defaults() { return UnifiedConfig(); }

    // blankIdx, or the family's blank when it is not set.
    std::int64_t blank() const { return blankIdx.value_or(family.blankIdx()); }

    std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const { return rightFrames * frameSamples; }
    std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
    std::string contextSuffix() const;

    friend bool operator==(const UnifiedConfig&, const UnifiedConfig&) = default;
};

}  // namespace vd::speech::unified
