/*
 * Cleans recognised text and splits it into words, working on whole user-perceived characters. One
 * letter-or-number test underlies the splitting, the check that a text says anything, and the
 * joining of cut sentences.
 */
#include "app/Meetings/Transcription/TranscriptText.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::transcript {
namespace {

bool isLetterOrNumber(const std::string& character) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(character);
    if (u.isEmpty()) return false;
    const UChar32 c = u.char32At(0);
    // Only the first code point counts, so an accent written as a combining mark stays with its
    // letter.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool opensInLowerCase(std::string_view text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return !u.isEmpty() && u_isULowercase(u.char32At(0));
}

}  // namespace

bool hasLetterOrNumber(std::string_view text) {
    for (const auto& character : vd::unicode::characters(text)) {
        if (isLetterOrNumber(character)) return true;
    }
    return false;
}

std::vector<std::string> letterOrNumberRuns(std::string_view text) {
    std::vector<std::string> runs;
    std::string run;
    for (const auto& character : vd::unicode::characters(text)) {
        if (isLetterOrNumber(character)) {
            run += character;
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            // A moved-from string has an unspecified value, so it is emptied before the next run.
            run.clear();
        }
    }
    if (!run.empty()) runs.push_back(std::move(run));
    return runs;
}

std::string cleanTranscript(std::string_view text) {
    std::string out = vd::unicode::regexReplace(text, R"([\(\[][^)\]]*[\)\]])", "");
    // Squeezing must come before the next step, which removes a single space: "Well (laughs) ,
    // yes" leaves two spaces, then one, then "Well, yes".
    out = vd::unicode::regexReplace(out, " {2,}", " ");
    out = vd::unicode::regexReplace(out, " ([,.!?])", "$1");
    out = vd::unicode::trimWhitespace(out);
    // "[noise] ..." is reduced to "..." and so returns empty.
    return hasLetterOrNumber(out) ? out : std::string();
}

std::string continuedBy(std::string first, std::string_view next) {
    if (first.size() < 2 || first.back() != '.' || !opensInLowerCase(next)) return first;
    // One full stop after a word, not an ellipsis.
    const auto before = vd::unicode::lastCharacters(std::string_view(first).substr(0, first.size() - 1), 1);
    if (!isLetterOrNumber(before)) return first;
    first.pop_back();
    return first;
}

}  // namespace vd::app::transcript
