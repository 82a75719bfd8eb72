/*
 * Classifies, trims, folds, counts and replaces text held as UTF-8, leaving Unicode data to ICU.
 * Class tests and trimming decode the text to code points and, where needed, encode it again,
 * while lower-casing, folding and character counting go through ICU's UTF-16 strings. The
 * functions share no state and can be called in any order. Malformed input raises no error, but a
 * decoded and re-encoded string may differ from its source bytes.
 */
#include "speech/ASR/Parakeet/SlidingWindow/TDT/TextUnicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace vd::speech::asrtext {

// Each malformed sequence becomes U+FFFD, since U8_NEXT reports it as a negative value. The byte
// length is enough to reserve, as every code point takes at least one byte.
std::vector<char32_t> codePoints(std::string_view utf8)
{
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// Values that UTF-8 cannot encode, such as surrogates or anything above U+10FFFF, are left out of
// the result.
std::string fromCodePoints(const std::vector<char32_t>& scalars)
{
    std::string out;
    for (char32_t c : scalars) {
        char buffer[4];
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, static_cast<UChar32>(c), error);
        if (!error) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Signs such as "$" and "+" are symbols in Unicode and return false here.
bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

bool isSymbol(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0; }

bool isHorizontalSpace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

bool isPunctuationOrSymbolOnly(std::string_view text)
{
    if (text.empty()) return false;
    for (char32_t c : codePoints(text))
        if (!isPunctuation(c) && !isSymbol(c)) return false;
    return true;
}

bool isPunctuationOnly(std::string_view text)
{
    if (text.empty()) return false;
    for (char32_t c : codePoints(text))
        if (!isPunctuation(c)) return false;
    return true;
}

namespace {

// Returns the empty string when the predicate drops every scalar.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop)
{
    auto scalars = codePoints(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && drop(scalars[begin])) ++begin;
    while (end > begin && drop(scalars[end - 1])) --end;
    return fromCodePoints(std::vector<char32_t>(scalars.begin() + static_cast<std::ptrdiff_t>(begin),
                                                scalars.begin() + static_cast<std::ptrdiff_t>(end)));
}

}  // namespace

std::string trimHorizontalSpace(std::string_view text)
{
    // Fast path for the common ASCII case.
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    bool ascii = true;
    // Only the two end bytes matter, because trimming stops at the first character that stays. A
    // non-ASCII byte there may belong to a wide space such as U+3000, so the original text then
    // takes the full Unicode pass.
    if (b < e && (static_cast<unsigned char>(text[b]) >= 0x80 || static_cast<unsigned char>(text[e - 1]) >= 0x80)) {
        ascii = false;
    }
    if (ascii) return std::string(text.substr(b, e - b));
    return trimmed(text, isHorizontalSpace);
}

std::string trimWhitespaceAndNewlines(std::string_view text)
{
    return trimmed(text, [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; });
}

std::string lowercased(std::string_view text)
{
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system language; a Turkish setting would
    // otherwise change how "I" is lowered.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Decomposition must come before the mark removal, since a precomposed "é" has no separate mark to
// drop. "É" becomes "E" plus U+0301, then "e" plus U+0301, then "e".
std::string folded(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Width and compatibility forms, then case, then strip combining marks.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_SUCCESS(status)) u = nfkd->normalize(u, status);
    u.foldCase();
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        // Characters outside the basic plane take two UTF-16 units, so the step is 1 or 2.
        i += U16_LENGTH(c);
    }
    // ICU calls do nothing when handed a failed status, so it is reset first. Recomposition is
    // needed because decomposition also splits Hangul syllables into parts that are not marks.
    status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) stripped = nfc->normalize(stripped, status);
    std::string out;
    stripped.toUTF8String(out);
    return out;
}

// Counts the steps between grapheme boundaries, so "e" plus U+0301 is 1 and empty text is 0. If
// ICU cannot create the iterator, the code point count stands in, which would give 2 for the same
// text.
std::size_t characterCount(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return codePoints(text).size();
    it->setText(u);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

// substr clamps to the text's length, so a prefix longer than the text simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Scans left to right and never rescans what it inserted: "aaa" with "aa" replaced by "b" gives
// "ba". An empty `from` leaves the text unchanged.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!from.empty() && text.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace vd::speech::asrtext
