/*
 * Text helpers that take and return UTF-8 but work on ICU strings, whose offsets count UTF-16
 * units. Counting, cutting and splitting go through forEachCharacter, so an accented letter or
 * joined emoji is handled as one character and never cut in two. cleanTranscript builds on trimmed
 * and hasLetterOrNumber to turn raw recogniser output into a line, or into an empty string when
 * nothing was said.
 */
#include "app/Meetings/TranscriptText.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace vd::app::transcript {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isWhite(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

bool isLetterOrNumber(UChar32 c) {
    // The number mask takes in letter-like and other numbers as well as decimal digits, so "½"
    // counts.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Calls VISIT(start, end) for every character of TEXT in order; stops early
// when VISIT returns false.
template <typename Visit>
void forEachCharacter(const icu::UnicodeString& text, Visit visit) {
    // The iterator is made per call because one holds its position and text, and so cannot be
    // shared between threads.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data, code points stand in for characters.
        for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
            if (!visit(at, text.moveIndex32(at, 1))) return;
        }
        return;
    }
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (!visit(start, end)) return;
    }
}

}  // namespace

std::string trimmed(std::string_view text) {
    const icu::UnicodeString u = unicode(text);
    int32_t begin = 0;
    int32_t end = u.length();
    while (begin < end && isWhite(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
    while (end > begin) {
        // Steps back by a whole code point, so a surrogate pair is never split.
        const int32_t last = u.moveIndex32(end, -1);
        if (!isWhite(u.char32At(last))) break;
        end = last;
    }
    return utf8(u.tempSubStringBetween(begin, end));
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    // The root locale keeps the result the same on every machine: "I" becomes "i" even where the
    // user's language is Turkish.
    return utf8(u.toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    return utf8(u.toUpper(icu::Locale::getRoot()));
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    // The temporary string lives until the walk returns, which is as long as the iterator refers
    // to it.
    forEachCharacter(unicode(text), [&](int32_t, int32_t) {
        ++count;
        return true;
    });
    return count;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString u = unicode(text);
    int32_t cut = 0;
    std::size_t taken = 0;
    forEachCharacter(u, [&](int32_t, int32_t end) {
        // Tested before taking, so a count of 0 leaves cut at 0 and gives an empty string; text
        // shorter than count comes back whole.
        if (taken == count) return false;
        ++taken;
        cut = end;
        return true;
    });
    return utf8(u.tempSubStringBetween(0, cut));
}

bool hasLetterOrNumber(std::string_view text) {
    const icu::UnicodeString u = unicode(text);
    bool found = false;
    forEachCharacter(u, [&](int32_t start, int32_t) {
        // Only the first code point decides for the character; combining marks after it do not
        // matter. The walk stops at the first hit, so found keeps it.
        found = isLetterOrNumber(u.char32At(start));
        return !found;
    });
    return found;
}

std::vector<std::string> letterOrNumberRuns(std::string_view text) {
    const icu::UnicodeString u = unicode(text);
    std::vector<std::string> runs;
    int32_t runStart = -1;
    int32_t runEnd = -1;
    forEachCharacter(u, [&](int32_t start, int32_t end) {
        if (isLetterOrNumber(u.char32At(start))) {
            if (runStart < 0) runStart = start;
            // Moves on only with letters and numbers, so the separator that closes a run stays out
            // of it: "it's 5" gives "it", "s" and "5".
            runEnd = end;
        } else if (runStart >= 0) {
            runs.push_back(utf8(u.tempSubStringBetween(runStart, runEnd)));
            runStart = -1;
        }
        return true;
    });
    // Text that ends inside a run has no separator to close it.
    if (runStart >= 0) runs.push_back(utf8(u.tempSubStringBetween(runStart, runEnd)));
    return runs;
}

std::string cleanTranscript(std::string_view text) {
    // Compiled once; a matcher per call keeps concurrent calls apart.
    struct Patterns {
        std::unique_ptr<icu::RegexPattern> annotation, spaces, spaceBeforeMark;
    };
    static const Patterns patterns = [] {
        auto compile = [](const char* source) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError where;
            std::unique_ptr<icu::RegexPattern> p(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, where, status));
            // A pattern that fails to compile stays null, and replaceAll then passes the text
            // through unchanged.
            if (U_FAILURE(status)) p.reset();
            return p;
        };
        return Patterns{compile(R"([\(\[][^)\]]*[\)\]])"), compile(" {2,}"), compile(" ([,.!?])")};
    }();
    auto replaceAll = [](const std::unique_ptr<icu::RegexPattern>& pattern, const icu::UnicodeString& input,
                         const char* replacement) {
        if (!pattern) return input;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
        if (U_FAILURE(status)) return input;
        icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
        return U_FAILURE(status) ? input : out;
    };
    icu::UnicodeString u = unicode(text);
    // The order matters, as each step tidies what the one before leaves: "So [noise] , yes"
    // becomes "So  , yes", then "So , yes", then "So, yes".
    u = replaceAll(patterns.annotation, u, "");
    u = replaceAll(patterns.spaces, u, " ");
    u = replaceAll(patterns.spaceBeforeMark, u, "$1");
    std::string result = trimmed(utf8(u));
    // Punctuation alone, such as "...", counts as nothing said.
    return hasLetterOrNumber(result) ? result : std::string();
}

}  // namespace vd::app::transcript
