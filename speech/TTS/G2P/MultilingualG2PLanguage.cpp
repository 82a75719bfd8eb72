// The languages of the byte-level G2P model (declared with the front,
// speech/TextFrontEnd.hpp).

#include <array>

#include "speech/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"

namespace vd::speech {

namespace {

// One language of the table: its code and the two-character prefixes that voice ids of that
// language start with.
struct LanguageRow {
    std::string_view code;
    // The voice-id prefixes of the Kokoro voices that speak it.
    std::array<std::string_view, 2> dadezPrefixes;
};

// The rows must stand in the order of the Case enum, since a language's value is used as its
// index: spanish is 2 and reads "spa". Swapping two rows would silently swap their codes and
// voices.
constexpr std::array<LanguageRow, MultilingualG2PLanguage::caseCount> kRows = {{
    {"eng-us", {"af", "am"}},
    {"eng-uk", {"bf", "bm"}},
    {"spa", {"ef", "em"}},
    {"fra", {"ff", "fm"}},
    {"hin", {"hf", "hm"}},
    {"ita", {"if", "im"}},
    {"jpn", {"jf", "jm"}},
    {"por-bz", {"pf", "pm"}},
    {"cmn", {"zf", "zm"}},
}};

}  // namespace

std::string_view MultilingualG2PLanguage::rawValue() const { return kRows[static_cast<std::size_t>(value_)].code; }

std::string MultilingualG2PLanguage::prefix() const { return "<" + std::string(rawValue()) + ">: "; }

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRawValue(std::string_view raw) {
    for (const auto language : allCases()) {
        if (language.rawValue() == raw) return language;
    }
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromKokoroDadez(std::string_view dadez) {
    const auto starts = TextUnits::characterStarts(dadez);
    if (starts.size() < 3) return std::nullopt;
    // The cut falls where the third character starts, so a multi-byte character is never split:
    // "af_heart" gives "af".
    const std::string_view firstTwo = dadez.substr(0, starts[2]);
    for (const auto language : allCases()) {
        for (const std::string_view prefix : kRows[static_cast<std::size_t>(Case(language))].dadezPrefixes) {
            if (prefix == firstTwo) return language;
        }
    }
    return std::nullopt;
}

// Both lookups above search only this list. A new language therefore needs an entry here as well
// as in the enum, caseCount and kRows; left out here, it would never be found by code or voice id.
const std::vector<MultilingualG2PLanguage>& MultilingualG2PLanguage::allCases() {
    static const std::vector<MultilingualG2PLanguage> cases = {
        americanEnglish, britishEnglish,      spanish,        french, hindi, italian,
        japanese,        brazilianPortuguese, mandarinChinese};
    return cases;
}

}  // namespace vd::speech
