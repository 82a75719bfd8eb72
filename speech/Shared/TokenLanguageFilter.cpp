/*
 * Picks the best-scoring candidate token whose text fits a script, and looks up languages by code.
 * filterTopK strips the word marks from each vocabulary piece and has matches test it scalar by
 * scalar, then works out a softmax probability for the winner. The language functions read one
 * constant table, and nothing here keeps state between calls.
 */
#include "speech/Shared/TokenLanguageFilter.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace vd::speech {
namespace {

struct LanguageInfo {
    Language language;
    std::string_view code;
    Script script;
};

// Rows must stay in the declaration order of Language: rawValue and script use the enum's number
// as the index, so a misplaced row would answer with another language's code and script. A new
// language needs a row here and a larger count in both array types.
constexpr std::array<LanguageInfo, 28> kLanguages = {{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

bool isCurrency(UChar32 c) { return u_charType(c) == U_CURRENCY_SYMBOL; }

bool isAsciiLetter(UChar32 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool inRange(UChar32 c, UChar32 low, UChar32 high) { return c >= low && c <= high; }

bool accepts(UChar32 c, Script script) {
    switch (script) {
        case Script::latin:
            // 0x80 to 0x9F is left out because it holds control characters. The range from 0x300
            // lets a letter followed by a separate combining accent pass.
            return inRange(c, 0x20, 0x7F) || inRange(c, 0xA0, 0xFF) || inRange(c, 0x100, 0x17F) ||
                   inRange(c, 0x180, 0x24F) || inRange(c, 0x300, 0x36F) || inRange(c, 0x1E00, 0x1EFF) || isCurrency(c);
        case Script::cyrillic:
            // ASCII letters are refused but the rest of printable ASCII passes: "7" and "," are
            // accepted, "a" is not.
            return inRange(c, 0x400, 0x4FF) || isCurrency(c) || (inRange(c, 0x20, 0x7F) && !isAsciiLetter(c));
        case Script::greek:
            // Starting at 0x300 takes in the combining marks as well as the Greek block.
            return inRange(c, 0x300, 0x3FF) || inRange(c, 0x1F00, 0x1FFF) || isCurrency(c) ||
                   (inRange(c, 0x20, 0x7F) && !isAsciiLetter(c));
    }
    return false;
}

// Removes the mark wherever it occurs, not just at the front. A piece made only of marks becomes
// empty, and filterTopK accepts it for every script.
std::string withoutBoundaryMarks(std::string_view piece) {
    static constexpr std::string_view mark = "\xE2\x96\x81";
    std::string out;
    out.reserve(piece.size());
    std::size_t i = 0;
    while (i < piece.size()) {
        if (piece.compare(i, mark.size(), mark) == 0) {
            i += mark.size();
        } else {
            out.push_back(piece[i++]);
        }
    }
    return out;
}

}  // namespace

const std::array<Language, 28>& allLanguages() {
    static const std::array<Language, 28> all = [] {
        std::array<Language, 28> out{};
        for (std::size_t i = 0; i < kLanguages.size(); ++i) out[i] = kLanguages[i].language;
        return out;
    }();
    return all;
}

std::string_view rawValue(Language language) { return kLanguages[static_cast<std::size_t>(language)].code; }

Script script(Language language) { return kLanguages[static_cast<std::size_t>(language)].script; }

// The comparison is exact, so "EN" and "en-US" both give nothing.
std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto& info : kLanguages) {
        if (info.code == code) return info.language;
    }
    return std::nullopt;
}

bool TokenLanguageFilter::matches(std::string_view text, Script script) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves i past the whole scalar, and sets c negative when the bytes are malformed.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;  // not valid UTF-8
        if (!accepts(c, script)) return false;
    }
    return true;
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::filterTopK(
    const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<int, std::string>& vocabulary, Script preferredScript) {
    const std::size_t k = std::min(topKIds.size(), topKLogits.size());
    if (k == 0) return std::nullopt;

    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < k; ++i) {
        const auto entry = vocabulary.find(topKIds[i]);
        // An id without a vocabulary entry cannot be chosen, but its logit still counts in the
        // softmax sum below.
        if (entry == vocabulary.end()) continue;
        const std::string text = withoutBoundaryMarks(entry->second);
        if (!text.empty() && !matches(text, preferredScript)) continue;
        // The strict comparison keeps the earlier candidate when logits are equal.
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return std::nullopt;

    // Subtracting the largest logit keeps the exponents at or below zero, so exp cannot overflow.
    // With logits 2, 1, 0 and the second chosen, the sum is 1 + 0.368 + 0.135 = 1.503 and the
    // probability 0.368 / 1.503, about 0.245.
    float largest = topKLogits[0];
    for (std::size_t i = 1; i < k; ++i) largest = std::max(largest, topKLogits[i]);
    float probability = 0;
    // When the largest logit is infinite or NaN the probability stays 0, yet the chosen token is
    // still returned.
    if (std::isfinite(largest)) {
        float sum = 0;
        for (std::size_t i = 0; i < k; ++i) sum += std::exp(topKLogits[i] - largest);
        if (sum > 0) {
            const float p = std::exp(topKLogits[*best] - largest) / sum;
            probability = std::isnan(p) ? 0.0f : std::min(p, 1.0f);
        }
    }
    return Choice{topKIds[*best], probability};
}

}  // namespace vd::speech
