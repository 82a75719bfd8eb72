#pragma once

// Chooses, among a decoder's top candidate tokens, the best one written in
// the script of the language the caller asked for.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::speech {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

// Every language, in declaration order.
const std::array<Language, 28>& allLanguages();
// The two-letter code ("en", "es", ...).
std::string_view rawValue(Language language);
// A language from its two-letter code; nothing for any other text.
std::optional<Language> languageFromRawValue(std::string_view code);
// The script the language is written in (Serbian counts as Cyrillic).
Script script(Language language);

struct TokenLanguageFilter {
    struct Choice {
        int tokenId;
        float probability;
    };

    // Whether every Unicode scalar of the UTF-8 text is acceptable for the
    // script: digits, blanks and ASCII punctuation for all three; ASCII and
    // Latin letters (with combining marks) only for Latin; currency symbols
    // for all three. An empty text matches every script.
    static bool matches(std::string_view text, Script script);

    // The candidate with the greatest logit whose piece (without word
    // boundary marks) is empty or matches the script, and its softmax
    // probability over all candidates. Only the first min(ids, logits)
    // positions count. Nothing when no candidate qualifies.
    static std::optional<Choice> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                            const std::unordered_map<int, std::string>& vocabulary,
                                            Script preferredScript);
};

}  // namespace vd::speech
