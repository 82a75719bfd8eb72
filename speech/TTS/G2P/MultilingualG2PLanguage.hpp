#pragma once

// The languages of the byte-level G2P model.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

// The nine languages of the byte-level G2P model, named by the codes of the
// CharsiuG2P convention.
class MultilingualG2PLanguage {
public:
    enum Case : int {
        americanEnglish,
        britishEnglish,
        spanish,
        french,
        hindi,
        italian,
        japanese,
        brazilianPortuguese,
        mandarinChinese,
    };
    static constexpr std::size_t caseCount = 9;

    constexpr MultilingualG2PLanguage(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
    std::string_view rawValue() const;
    std::string_view charsiuCode() const { return rawValue(); }
    // The prompt put in front of a word: "<" + code + ">: ".
    std::string prefix() const;

    // Exactly one of the nine codes; anything else gives none.
    static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view raw);
    // The language of a Kokoro voice id by its first two characters ("af",
    // "am" American English, "bf", "bm" British English, then "e", "f",
    // "h", "i", "j", "p", "z" with "f" or "m"); none for anything else.
    static std::optional<MultilingualG2PLanguage> fromKokoroDadez(std::string_view dadez);
    static const std::vector<MultilingualG2PLanguage>& allCases();

private:
    Case value_;
};

}  // namespace vd::speech
