#pragma once

// The text operations the dictation passes share, over UTF-8 strings:
// counting user-perceived characters, trimming, case-insensitive
// comparison, and regular-expression replacement in ICU syntax. ICU stays
// in UnicodeText.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::unicode {

// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view utf8);
// The user-perceived characters, each as its own UTF-8 string.
std::vector<std::string> characters(std::string_view utf8);
// Byte offsets in UTF8 where user-perceived characters begin, 0 and the end
// included.
std::vector<std::size_t> characterBoundaries(std::string_view utf8);
// The first / the last COUNT user-perceived characters (all of UTF8 when
// shorter), always well formed: malformed sequences become U+FFFD.
std::string firstCharacters(std::string_view utf8, std::size_t count);
std::string lastCharacters(std::string_view utf8, std::size_t count);

// The UTF-16 offsets where the user-perceived characters of TEXT end, in
// order (the last is TEXT's length; none for empty text).
std::vector<std::size_t> characterEnds(std::u16string_view text);

// Without white space and line breaks (every Unicode kind) at both ends.
std::string trimWhitespace(std::string_view utf8);
// Without spaces (every Unicode space separator) and tabs at both ends; line
// breaks stay.
std::string trimSpacesAndTabs(std::string_view utf8);

// Lower and upper case by Unicode's default rules ("ß" upper-cases to "SS").
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
// Whether A and B are equal once case-folded.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Unicode's normalisation forms: canonical composition and decomposition,
// and their compatibility counterparts (which also fold full-width letters,
// ligatures and the like into their plain forms).
enum class NormalizationForm { nfc, nfd, nfkc, nfkd };
// UTF8 in FORM; invalid bytes become U+FFFD first.
std::string normalized(std::string_view utf8, NormalizationForm form);

// UTF8 in the canonical decomposed form (NFD), with every place the
// decomposed text may be cut without splitting a character of UTF8 apart
// from its combining marks: pairs of (offset in `text`, offset in UTF8),
// ascending, from (0, 0) to the two ends. A search in `text` whose match
// begins and ends at cuts finds text canonically equivalent to what it
// looked for ("é" as one character or as "e" and a combining accent), and
// the cuts give its bytes in UTF8. Invalid bytes are kept as they are, each
// a piece of its own.
struct DecomposedText {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    // The offset in the original text of decomposed offset AT, when AT is
    // a cut.
    std::optional<std::size_t> originalOffset(std::size_t at) const;
};
DecomposedText decomposedWithCuts(std::string_view utf8);

// LITERAL with every regular-expression metacharacter quoted, so the result
// matches LITERAL exactly.
std::string escapePattern(std::string_view literal);

// Replaces every match of PATTERN in TEXT with REPLACEMENT, an ICU
// replacement template ("$1" is group 1). For the program's own patterns;
// a pattern that does not compile leaves TEXT unchanged.
std::string regexReplace(std::string_view text, std::string_view pattern, std::string_view replacement,
                         bool ignoreCase = false);

// Expands a user's replacement text for one match: "$0" is the matched text
// and a backslash makes the next character literal; every other character,
// "$1"…"$9" included, is inserted as it is (a user's "costs $5" stays
// "costs $5").
std::string expandUserTemplate(std::string_view replacement, std::string_view matched);

// Replaces every case-insensitive whole-word occurrence of PHRASE ("\b" +
// the escaped phrase + "\b") with the user's REPLACEMENT template.
std::string replacePhrase(std::string_view text, std::string_view phrase, std::string_view replacement);

// Replaces every case-insensitive match of PATTERN with REPLACEMENT inserted
// literally.
std::string replaceLiterally(std::string_view text, std::string_view pattern, std::string_view replacement);

}  // namespace vd::unicode
