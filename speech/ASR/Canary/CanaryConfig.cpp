/*
 * Turns languages and precisions into the strings and token ids the recogniser uses, and assembles
 * the decoder prompt from them. One constant table holds a row per language; the code, token and
 * language list are all read from it, so they cannot disagree. Lookups by language index the
 * table, lookups by text scan it and give nothing on a miss. makePrompt refuses untrained language
 * pairs before it builds anything.
 */
#include "speech/ASR/Canary/CanaryConfig.hpp"

#include <limits>
#include <string>

#include "speech/Shared/ASRError.hpp"

namespace vd::speech {

namespace {

struct LanguageRow {
    CanaryLanguage language;
    std::string_view code;
    std::int32_t token;
};

// Row order must follow the enum's declaration order, because rowOf uses the enum value as the
// index. English, for instance, has value 5 and must stay the sixth row; a swapped row would
// silently give another language's code and token.
constexpr std::array<LanguageRow, kCanaryLanguageCount> kLanguages = {{
    {CanaryLanguage::bulgarian, "bg", 46},   {CanaryLanguage::croatian, "hr", 58},
    {CanaryLanguage::czech, "cs", 59},       {CanaryLanguage::danish, "da", 60},
    {CanaryLanguage::dutch, "nl", 62},       {CanaryLanguage::english, "en", 64},
    {CanaryLanguage::estonian, "et", 66},    {CanaryLanguage::finnish, "fi", 70},
    {CanaryLanguage::french, "fr", 71},      {CanaryLanguage::german, "de", 78},
    {CanaryLanguage::greek, "el", 79},       {CanaryLanguage::hungarian, "hu", 89},
    {CanaryLanguage::italian, "it", 99},     {CanaryLanguage::latvian, "lv", 117},
    {CanaryLanguage::lithuanian, "lt", 120}, {CanaryLanguage::maltese, "mt", 127},
    {CanaryLanguage::polish, "pl", 150},     {CanaryLanguage::portuguese, "pt", 151},
    {CanaryLanguage::romanian, "ro", 154},   {CanaryLanguage::russian, "ru", 157},
    {CanaryLanguage::slovak, "sk", 167},     {CanaryLanguage::slovenian, "sl", 168},
    {CanaryLanguage::spanish, "es", 171},    {CanaryLanguage::swedish, "sv", 175},
    {CanaryLanguage::ukrainian, "uk", 192},
}};

// Unchecked: LANGUAGE must be one of the declared enumerators, since a cast value of 25 or more
// would read past the table.
const LanguageRow& rowOf(CanaryLanguage language) { return kLanguages[static_cast<std::size_t>(language)]; }

}  // namespace

std::string_view rawValue(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    // Reached only by a value outside the enumerators, which a cast can produce.
    return "int4";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw) {
    for (CanaryPrecision p : kAllCanaryPrecisions) {
        if (rawValue(p) == raw) return p;
    }
    return std::nullopt;
}

const std::array<CanaryLanguage, kCanaryLanguageCount>& allCanaryLanguages() {
    // Built once, on the first call; the returned reference stays valid until static objects are
    // destroyed at program exit.
    static const std::array<CanaryLanguage, kCanaryLanguageCount> all = [] {
        std::array<CanaryLanguage, kCanaryLanguageCount> out{};
        for (std::size_t i = 0; i < kLanguages.size(); ++i) out[i] = kLanguages[i].language;
        return out;
    }();
    return all;
}

std::string_view rawValue(CanaryLanguage language) { return rowOf(language).code; }

std::optional<CanaryLanguage> canaryLanguageFromRawValue(std::string_view raw) {
    for (const auto& row : kLanguages) {
        if (row.code == raw) return row.language;
    }
    return std::nullopt;
}

std::int32_t tokenId(CanaryLanguage language) { return rowOf(language).token; }

std::vector<std::int32_t> CanaryConfig::makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc) {
    // German to German and German to English pass, while German to French throws, as the two
    // differ and neither is English.
    if (source != target && source != CanaryLanguage::english && target != CanaryLanguage::english) {
        throw ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " +
                                         std::string(rawValue(source)) + "\u2192" + std::string(rawValue(target)) +
                                         " is not a trained task");
    }
    // The two language tokens must stay at indices 4 and 5, where promptSourceLangIndex and
    // promptTargetLangIndex read them. English to English with PNC gives 16053, 7, 4, 16, 64, 64,
    // 5, 9, 11, 13, the same as promptEnTranscribePnc.
    return {16053, 7, bosId, 16, tokenId(source), tokenId(target), pnc ? 5 : 6, 9, 11, 13};
}

VadSegmentationConfig CanaryConfig::vadSegmentation(double minSilence) {
    return VadSegmentationConfig(0.15, minSilence, std::numeric_limits<double>::infinity(), 0.1, 0.3f, std::nullopt,
                                 0.15f, 0.098, true);
}

}  // namespace vd::speech
