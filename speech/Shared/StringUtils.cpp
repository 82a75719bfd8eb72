#include "speech/Shared/StringUtils.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"

namespace vd::speech {
namespace {

// The text's grapheme clusters, each in its canonical composed form so that
// equivalent spellings compare equal.
std::vector<std::u16string> characters(std::string_view text) {
    std::vector<std::u16string> out;
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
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
        out.emplace_back(reinterpret_cast<const char16_t*>(composed.getBuffer()),
                         static_cast<std::size_t>(composed.length()));
    }
    return out;
}

// DECOMPOSED without its non-spacing (combining) marks, composed again.
std::string composedWithoutMarks(const icu::UnicodeString& decomposed) {
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) stripped = nfc->normalize(stripped, status);
    std::string out;
    stripped.toUTF8String(out);
    return out;
}

}  // namespace

namespace unicode {

bool isPunctuationOrSymbolOnly(std::string_view text) {
    if (text.empty()) return false;
    const auto scalars = vd::text::codePoints(text);
    return std::all_of(scalars.begin(), scalars.end(),
                       [](char32_t c) { return vd::unicode::isPunctuation(c) || vd::unicode::isSymbol(c); });
}

bool isPunctuationOnly(std::string_view text) {
    if (text.empty()) return false;
    const auto scalars = vd::text::codePoints(text);
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return vd::unicode::isPunctuation(c); });
}

std::string folded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Width and compatibility forms, then case, then strip combining marks.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_SUCCESS(status)) u = nfkd->normalize(u, status);
    u.foldCase();
    return composedWithoutMarks(u);
}

std::string diacriticsFolded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) u = nfd->normalize(u, status);
    return composedWithoutMarks(u);
}

}  // namespace unicode

namespace {

// Text whose every byte is its own user-perceived character: ASCII without
// carriage returns (a CR LF pair is one character).
bool bytesAreCharacters(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

}  // namespace

int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    // Most words the recognisers compare are plain ASCII: no break
    // iterator and no normalisation needed.
    if (bytesAreCharacters(a) && bytesAreCharacters(b)) {
        return levenshteinDistance(std::vector<char>(a.begin(), a.end()), std::vector<char>(b.begin(), b.end()));
    }
    return levenshteinDistance(characters(a), characters(b));
}

}  // namespace vd::speech
