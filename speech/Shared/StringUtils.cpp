#include "speech/Shared/StringUtils.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace vd::speech {
namespace {

// The text's grapheme clusters, each in its canonical composed form so that
// equivalent spellings compare equal.
std::vector<std::u16string> characters(std::string_view text) {
    std::vector<std::u16string> out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !breaks || !nfc) {
        // Without ICU's data fall back to code units.
        for (int32_t i = 0; i < u.length(); ++i) out.emplace_back(1, static_cast<char16_t>(u.charAt(i)));
        return out;
    }
    breaks->setText(u);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        icu::UnicodeString cluster = u.tempSubStringBetween(start, end);
        UErrorCode normalizeStatus = U_ZERO_ERROR;
        icu::UnicodeString composed = nfc->normalize(cluster, normalizeStatus);
        if (U_FAILURE(normalizeStatus)) composed = cluster;
        out.emplace_back(reinterpret_cast<const char16_t*>(composed.getBuffer()), static_cast<std::size_t>(composed.length()));
    }
    return out;
}

}  // namespace

int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(characters(a), characters(b));
}

}  // namespace vd::speech
