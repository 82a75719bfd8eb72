/*
 * Handles UTF-8 text by Unicode's rules through ICU: characters as a reader sees them, trimming,
 * case, normal forms and pattern replacement. The usual path is to UTF-16, through an ICU call and
 * back, but characterBoundaries and decomposedWithCuts work on the bytes because they hand out
 * byte offsets. The character functions share one break iterator per thread, and each must give it
 * its own text before moving it. ICU failures are not reported: a function falls back to code
 * points, to the text as given or to another plainer answer.
 */
#include "platform/text/UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/text/Text.hpp"
#include "platform/text/IcuStrings.hpp"

namespace vd::unicode {
namespace {

using icu::UnicodeString;

using icu_strings::fromUtf8;
using icu_strings::toUtf8;

// A character break iterator of this thread's own: making one costs far
// more than using it, and the passes ask for characters word by word.
icu::BreakIterator* characterBreaks() {
    // The iterator still refers to the last text it was given, which may be gone by the next call,
    // so setText has to come before any movement. A loop over it must not call another function
    // that uses it, as that would move it to a different text.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is remembered as null for the rest of the thread, so every user needs a path
        // for null.
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return iterator.get();
}

// TRIM applied to UTF8 as it is when well formed; otherwise to UTF8 with
// every malformed sequence replaced by U+FFFD as ICU does it, so these trims
// always hand back well-formed text (the byte trims keep malformed bytes).
template <typename Trim>
std::string trimmedWellFormed(std::string_view utf8, Trim trim) {
    // TRIM must return a view into its argument. In the second return that argument is a
    // temporary, which lives just long enough for std::string to copy the view.
    if (vd::text::decodeUtf8(utf8, false)) return std::string(trim(utf8));
    return std::string(trim(toUtf8(fromUtf8(utf8))));
}

// Every match of PATTERN in TEXT replaced by what MAKE returns for it.
std::string replaceEach(std::string_view text, std::string_view pattern, uint32_t flags,
                        const std::function<UnicodeString(const UnicodeString& matched)>& make) {
    const UnicodeString input = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(fromUtf8(pattern), input, flags, status);
    // An invalid pattern, like an error during matching, gives back the caller's bytes unchanged
    // and drops replacements already made.
    if (U_FAILURE(status)) return std::string(text);
    UnicodeString out;
    int32_t copied = 0;
    while (matcher.find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher.start(status);
        const int32_t end = matcher.end(status);
        if (U_FAILURE(status)) break;
        // `copied` is the end of the previous match. For "a-b" and the pattern "-", this adds "a",
        // the next line adds the replacement, and the code after the loop adds "b" from index 2.
        out.append(input, copied, start - copied);
        out.append(make(UnicodeString(input, start, end - start)));
        copied = end;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.append(input, copied, input.length() - copied);
    return toUtf8(out);
}

}  // namespace

// The pieces are adjacent and leave nothing out, so joined together they give the converted text.
// An "e" followed by U+0301 is one piece.
std::vector<std::string> characters(std::string_view utf8) {
    const UnicodeString s = fromUtf8(utf8);
    std::vector<std::string> out;
    icu::BreakIterator* it = characterBreaks();
    if (!it) {
        // Without an iterator, each code point counts as a character. moveIndex32 steps over
        // surrogate pairs whole, so none is split.
        for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
            out.push_back(toUtf8(UnicodeString(s, i, s.moveIndex32(i, 1) - i)));
        }
        return out;
    }
    it->setText(s);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(toUtf8(UnicodeString(s, start, end - start)));
    }
    return out;
}

// Gives every character start plus the end of the text, so n characters yield n + 1 offsets: "abc"
// gives {0, 1, 2, 3}, and empty text gives {0}.
std::vector<std::size_t> characterBoundaries(std::string_view utf8) {
    std::vector<std::size_t> starts{0};
    if (utf8.empty()) return starts;
    UErrorCode status = U_ZERO_ERROR;
    // A UText over UTF-8 counts in bytes, so the iterator's positions are byte offsets already and
    // the text needs no conversion.
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    icu::BreakIterator* it = characterBreaks();
    if (U_SUCCESS(status) && it) {
        it->setText(text, status);
        if (U_SUCCESS(status)) {
            it->first();
            for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next())
                starts.push_back(static_cast<std::size_t>(end));
        }
    }
    utext_close(text);
    // If a step failed, the list does not reach the end of the text. The whole text then counts as
    // one character, which keeps 0 and the size as first and last entries.
    if (starts.back() != utf8.size()) starts = {0, utf8.size()};
    return starts;
}

std::string firstCharacters(std::string_view utf8, std::size_t count) {
    return trimmedWellFormed(utf8, [count](std::string_view text) {
        const auto starts = characterBoundaries(text);
        // There are starts.size() - 1 characters, so the whole text is returned when it has COUNT
        // or fewer. For "abc" and 2, it is cut at starts[2] = 2, giving "ab".
        return starts.size() <= count + 1 ? text : text.substr(0, starts[count]);
    });
}

std::string lastCharacters(std::string_view utf8, std::size_t count) {
    return trimmedWellFormed(utf8, [count](std::string_view text) {
        const auto starts = characterBoundaries(text);
        // Counts back from the end entry: for "abc" and 2 the index is 4 - 1 - 2 = 1, so the
        // result starts at byte 1 and is "bc".
        return starts.size() <= count + 1 ? text : text.substr(starts[starts.size() - 1 - count]);
    });
}

// Offsets are in UTF-16 units and, unlike those of characterBoundaries, leave out the leading 0:
// "a😀" gives {1, 3}.
std::vector<std::size_t> characterEnds(std::u16string_view text) {
    std::vector<std::size_t> out;
    if (text.empty()) return out;
    // Read-only alias: no copy of the text for the iterator.
    const UnicodeString s(false, text.data(), static_cast<int32_t>(text.size()));
    icu::BreakIterator* it = characterBreaks();
    if (!it) {
        for (int32_t i = 0; i < s.length();) out.push_back(static_cast<std::size_t>(i = s.moveIndex32(i, 1)));
        return out;
    }
    it->setText(s);
    it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        out.push_back(static_cast<std::size_t>(end));
    }
    return out;
}

std::size_t characterCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    const UnicodeString s = fromUtf8(utf8);
    icu::BreakIterator* it = characterBreaks();
    // Counts code points instead, so an "e" with a separate accent is 2 here and 1 with the
    // iterator.
    if (!it) return static_cast<std::size_t>(s.countChar32());
    it->setText(s);
    std::size_t n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

std::string trimWhitespace(std::string_view utf8) {
    return trimmedWellFormed(utf8, [](std::string_view s) { return vd::text::trimWhitespace(s); });
}

// Removes every space separator, such as U+00A0 and U+3000, not just ' ' and the tab. The function
// of the same name in vd::text removes only those two.
std::string trimSpacesAndTabs(std::string_view utf8) {
    return trimmedWellFormed(utf8, [](std::string_view s) { return vd::text::trimBlanks(s); });
}

std::string lowercased(std::string_view utf8) {
    // Most text the recognisers compare is ASCII, where ICU's answer is the
    // plain byte mapping.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return vd::text::lowerAscii(utf8);
    UnicodeString s = fromUtf8(utf8);
    // The root locale keeps the result independent of the user's language: "I" becomes "i" even on
    // a Turkish system.
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

// The result can be longer than the input, since "ß" becomes "SS"; offsets into the input do not
// carry over.
std::string uppercased(std::string_view utf8) {
    UnicodeString s = fromUtf8(utf8);
    s.toUpper(icu::Locale::getRoot());
    return toUtf8(s);
}

// Compares by full case folding, so "ß" equals "ss". Nothing is normalized first: a composed "é"
// and an "e" with a separate accent stay different.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string normalized(std::string_view utf8, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nullptr;
    switch (form) {
        case NormalizationForm::nfc: normalizer = icu::Normalizer2::getNFCInstance(status); break;
        case NormalizationForm::nfd: normalizer = icu::Normalizer2::getNFDInstance(status); break;
        case NormalizationForm::nfkc: normalizer = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalizationForm::nfkd: normalizer = icu::Normalizer2::getNFKDInstance(status); break;
    }
    const UnicodeString s = fromUtf8(utf8);
    // The fallback is the converted text, so malformed input comes back with U+FFFD even when no
    // normalizer is available.
    if (U_FAILURE(status) || !normalizer) return toUtf8(s);
    // Text already in the form (most ASCII text) comes back as it is.
    if (normalizer->isNormalized(s, status) && U_SUCCESS(status)) return toUtf8(s);
    // isNormalized may have left an error, and ICU functions do nothing when handed a failed
    // status.
    status = U_ZERO_ERROR;
    const UnicodeString out = normalizer->normalize(s, status);
    return U_SUCCESS(status) ? toUtf8(out) : toUtf8(s);
}

// The binary search relies on `cuts` being in ascending order of decomposed offset, as
// decomposedWithCuts appends them. An offset inside a piece has no counterpart in the original and
// gives nullopt.
std::optional<std::size_t> DecomposedText::originalOffset(std::size_t at) const {
    const auto found = std::lower_bound(
        cuts.begin(), cuts.end(), at,
        [](const std::pair<std::size_t, std::size_t>& cut, std::size_t offset) { return cut.first < offset; });
    if (found == cuts.end() || found->first != at) return std::nullopt;
    return found->second;
}

// Decomposes the text piece by piece and notes after each piece where both texts stand. "aé" (3
// bytes) becomes "a", "e" and U+0301 (4 bytes) with cuts (0,0), (1,1) and (4,3): offset 4 leads
// back to 3, while 2, between the "e" and its accent, leads nowhere.
DecomposedText decomposedWithCuts(std::string_view utf8) {
    DecomposedText out;
    out.text.reserve(utf8.size());
    out.cuts.emplace_back(0, 0);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) nfd = nullptr;
    std::size_t open = 0;  // where the piece being gathered starts in UTF8
    // Ends the current piece at END, writes it out and records the cut. Called where a piece has
    // just ended, it does nothing, which avoids duplicate cuts.
    const auto close = [&](std::size_t end) {
        if (end == open) return;
        const std::string_view piece = utf8.substr(open, end - open);
        const bool ascii = std::all_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) == 0; });
        bool done = false;
        if (!ascii && nfd) {
            UErrorCode pieceStatus = U_ZERO_ERROR;
            const UnicodeString decomposed = nfd->normalize(
                UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size()))),
                pieceStatus);
            if (U_SUCCESS(pieceStatus)) {
                decomposed.toUTF8String(out.text);
                done = true;
            }
        }
        // ASCII is its own decomposition. A piece that cannot be normalized is also copied as it
        // is, so the cuts still cover the whole text.
        if (!done) out.text.append(piece);
        out.cuts.emplace_back(out.text.size(), end);
        open = end;
    };
    std::size_t at = 0;
    while (at < utf8.size()) {
        const std::size_t start = at;
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            // An ASCII character starts a new piece but does not end it yet, because combining
            // marks may follow.
            close(start);
            ++at;
            continue;
        }
        // One well-formed sequence, or a single invalid byte.
        const std::size_t remaining = std::min<std::size_t>(utf8.size() - at, 4);
        // `i` counts from `at`, within a window of at most four bytes, the longest sequence.
        int32_t i = 0;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data() + at), i, static_cast<int32_t>(remaining), c);
        if (c < 0) {
            // Ends the piece before the malformed bytes, so that the normalizer never sees them.
            // They are copied unchanged with a cut of their own, and the next piece starts behind
            // them.
            close(start);
            at += static_cast<std::size_t>(std::max<int32_t>(i, 1));
            out.text.append(utf8.substr(start, at - start));
            out.cuts.emplace_back(out.text.size(), at);
            open = at;
            continue;
        }
        // A combining mark has no boundary before it and stays with its base, because the
        // normalizer may have to reorder several marks. Without a normalizer every character is
        // closed off by itself.
        if (!nfd || nfd->hasBoundaryBefore(c)) close(start);
        at += static_cast<std::size_t>(i);
    }
    close(utf8.size());
    return out;
}

// "a.b" becomes "a\.b". Letters and digits must stay bare, since a backslash gives many of them a
// meaning, as in "\d". Bytes from 80 up are left alone, so longer characters stay whole.
std::string escapePattern(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (const char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Every ASCII character that is not a letter, digit or space may mean
        // something to the pattern syntax; quoted it always means itself.
        const bool plain =
            u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == ' ';
        if (!plain) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string regexReplace(std::string_view text, std::string_view pattern, std::string_view replacement,
                         bool ignoreCase) {
    // REPLACEMENT is an ICU template, so "$1" inserts group 1. A bad pattern or a reference to a
    // group that does not exist returns TEXT unchanged.
    const UnicodeString input = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(fromUtf8(pattern), input, ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, status);
    if (U_FAILURE(status)) return std::string(text);
    const UnicodeString out = matcher.replaceAll(fromUtf8(replacement), status);
    if (U_FAILURE(status)) return std::string(text);
    return toUtf8(out);
}

// Knows only "$0" for the matched text and a backslash that makes the next character literal.
// "\$0" gives "$0", "$1" stays "$1", and a lone backslash at the end is kept.
std::string expandUserTemplate(std::string_view replacement, std::string_view matched) {
    std::string out;
    out.reserve(replacement.size() + matched.size());
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        if (c == '\\' && i + 1 < replacement.size()) {
            // Takes one byte only. The remaining bytes of a longer character are copied by the
            // following rounds, as none of them can equal a backslash or a dollar sign.
            out.push_back(replacement[++i]);
        } else if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] == '0') {
            out.append(matched);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string replacePhrase(std::string_view text, std::string_view phrase, std::string_view replacement) {
    // Escaping makes the phrase match only itself, and the word boundaries keep "cat" from
    // matching inside "concatenate".
    const std::string pattern = "\\b" + escapePattern(phrase) + "\\b";
    const std::string templ(replacement);
    // `matched` keeps the text's own casing: with the phrase "bob" and the replacement "<$0>", "Hi
    // Bob" becomes "Hi <Bob>".
    return replaceEach(text, pattern, UREGEX_CASE_INSENSITIVE, [&](const UnicodeString& matched) {
        return fromUtf8(expandUserTemplate(templ, toUtf8(matched)));
    });
}

// PATTERN is a regular expression here; only REPLACEMENT is literal, so "$1" or a backslash in it
// is inserted as written. It is converted once and reused for every match.
std::string replaceLiterally(std::string_view text, std::string_view pattern, std::string_view replacement) {
    const UnicodeString with = fromUtf8(replacement);
    return replaceEach(text, pattern, UREGEX_CASE_INSENSITIVE, [&](const UnicodeString&) { return with; });
}

}  // namespace vd::unicode
