#pragma once

// The fixed numbers of vocabulary rescoring (context biasing), the
// vocabulary-size tiers that pick the rescorer's similarity threshold and
// boost weight, and the tuning switches an operator sets through the
// environment. The switches are read at every access; a value that cannot
// be parsed counts as unset, silently, and the default stands.

#include <cstdint>
#include <optional>

namespace vd::speech {

struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;

    friend bool operator==(const VocabSizeConfig&, const VocabSizeConfig&) = default;
};

struct ContextBiasingConstants {
    static constexpr int wildcardTokenId = -1;
    // The blank of a head model of 1,024 tokens follows the last token.
    static constexpr int defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float confidentWordMinConfidence = 0.99f;
    static constexpr float closeSpellingSimilarity = 0.8f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    static constexpr int largeVocabThreshold = 10;
    static constexpr int extraLargeVocabThreshold = 100;
    // A caller-given minimum spotting score drops by thresholdRelaxationPerToken
    // for each keyword id beyond baselineTokenCountForThreshold.
    static constexpr int baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr int bkTreeMaxDistance = 3;

    // The similarity threshold and weight for a vocabulary of VOCAB_SIZE
    // terms: 0.50 up to 10 terms, 0.55 up to 100, 0.60 beyond; weight 4.5.
    static VocabSizeConfig rescorerConfig(int vocabSize);

    // CORVEL_CBW_TAPER_PIVOT (integer), default 1.
    static std::int64_t defaultShortTermCbwTaperPivot();
    // CORVEL_CBW_TAPER_EXP (float), default 2.0.
    static float defaultShortTermCbwTaperExponent();
    // CORVEL_SPOTTER_MIN_SIM (float), default 0.0.
    static float defaultSpotterRescueMinSimilarity();
    // CORVEL_SPOTTER_MIN_SIM_MULTI (float), default 0.0.
    static float defaultSpotterRescueMultiWordMinSimilarity();
    // CORVEL_SPOTTER_RESCUE (boolean), default true.
    static bool defaultSpotterRescueEnabled();

    // The readers behind them: nothing when NAME is unset or unparsable.
    // An integer is a sign and digits only, within 64 bits; a float is what
    // the C library's conversion reads whole in the C locale, not starting
    // with white space; a boolean is 1/true/yes/on or 0/false/no/off in any
    // case.
    static std::optional<std::int64_t> envInt(const char* name);
    static std::optional<float> envFloat(const char* name);
    static std::optional<bool> envBool(const char* name);
};

}  // namespace vd::speech
