// The rescorer's text functions: the one normalisation and the one
// spelling similarity of vocabulary rescoring, capitalisation transfer, and
// the location of transcript words as UTF-8 byte ranges.

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"

namespace vd::speech {

using Range = VocabularyRescorer::Range;

namespace {

// The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and pass
// as ASCII.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Characters counted as user-perceived characters; ASCII text without a
// carriage return has one per byte.
std::size_t characterCountOf(std::string_view text) {
    // A carriage return and line feed together form one character of two bytes, so text holding a
    // carriage return has to take the full count.
    if (isAscii(text) && text.find('\r') == std::string_view::npos) return text.size();
    return vd::unicode::characterCount(text);
}

// Entries are whole characters in UTF-8, compared with whole characters by in(), so a multi-byte
// quote is never matched by halves.
const std::set<std::string>& leadingQuotationWrappers() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& set = *new const std::set<std::string>{"\"",           "\xE2\x80\x9C", "\xC2\xAB",
                                              "\xE2\x80\xB9", "\xE3\x80\x8C", "\xE3\x80\x8E"};
    return set;
}

const std::set<std::string>& trailingQuotationWrappers() {
    static const auto& set = *new const std::set<std::string>{"\"",           "\xE2\x80\x9D", "\xC2\xBB",
                                              "\xE2\x80\xBA", "\xE3\x80\x8D", "\xE3\x80\x8F"};
    return set;
}

// The full stop is here and in technicalPunctuation() too. lexicalRange strips this set from the
// end only, before it tests the ends, so "end." loses its dot while ".net" keeps the leading one.
const std::set<std::string>& trailingSentencePunctuation() {
    static const auto& set = *new const std::set<std::string>{
        ".",           ",", ";", "\xE2\x80\xA6", "\xE3\x80\x82", "\xE3\x80\x81",
        "\xEF\xBC\x9B"
    };
    return set;
}

// Marks that may open or close a word as part of its spelling, as in "C#"; isSafeLexicalBoundary
// accepts them.
const std::set<std::string>& technicalPunctuation() {
    static const auto& set = *new const std::set<std::string>{
        "#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\xE2\x80\x99", "^"};
    return set;
}

// Whether a user-perceived character is a letter or a number: its first
// scalar's category.
bool isLetterOrNumber(std::string_view character) {
    // Going by the first scalar, a letter followed by combining accents still counts as a letter.
    // Empty input gives false.
    const std::u32string scalars = vd::text::codePoints(character);
    return !scalars.empty() && (vd::unicode::isLetter(scalars.front()) || vd::unicode::isNumeric(scalars.front()));
}

// A character is upper-case when lower-casing changes it and upper-casing
// does not; lower-case the other way round.
bool isUppercaseCharacter(const std::string& character) {
    // Both halves are needed: a digit or a sign is unchanged by either conversion, so it is
    // neither upper-case nor lower-case.
    return vd::unicode::uppercased(character) == character && vd::unicode::lowercased(character) != character;
}
bool isLowercaseCharacter(const std::string& character) {
    return vd::unicode::lowercased(character) == character && vd::unicode::uppercased(character) != character;
}

// Character boundaries of a text, and the character that starts or ends at
// a boundary.
class Characters {
public:
    // The text is held as a view and must outlive this object. The boundaries are found once here
    // and then searched by bisection, which relies on their ascending order.
    explicit Characters(std::string_view text) : text_(text), bounds_(vd::unicode::characterBoundaries(text)) {}

    bool isBoundary(std::size_t offset) const { return std::binary_search(bounds_.begin(), bounds_.end(), offset); }
    // The boundary after / before OFFSET (itself a boundary).
    std::size_t next(std::size_t offset) const {
        // Strictly after OFFSET, so a walk with next() moves on until the end of the text, where
        // it stays.
        const auto it = std::upper_bound(bounds_.begin(), bounds_.end(), offset);
        return it == bounds_.end() ? text_.size() : *it;
    }
    std::size_t previous(std::size_t offset) const {
        // Strictly before OFFSET; at 0 it stays at 0, which makes endingAt(0) empty.
        const auto it = std::lower_bound(bounds_.begin(), bounds_.end(), offset);
        return it == bounds_.begin() ? 0 : *(it - 1);
    }
    // OFFSET may equal the size of the text, giving an empty view, but must not exceed it, since
    // substr throws then.
    std::string_view startingAt(std::size_t offset) const { return text_.substr(offset, next(offset) - offset); }
    std::string_view endingAt(std::size_t offset) const {
        const std::size_t start = previous(offset);
        return text_.substr(start, offset - start);
    }
    // The first letter or number at or after OFFSET; the end when none.
    std::size_t firstLetterOrNumberFrom(std::size_t offset) const {
        for (std::size_t at = offset; at < text_.size(); at = next(at)) {
            if (isLetterOrNumber(startingAt(at))) return at;
        }
        return text_.size();
    }
    std::size_t size() const { return text_.size(); }

private:
    std::string_view text_;
    std::vector<std::size_t> bounds_;
};

// The set is keyed by std::string with the plain comparison, so the view has to be copied for the
// lookup.
bool in(const std::set<std::string>& set, std::string_view character) {
    return set.find(std::string(character)) != set.end();
}

// Trims quotes from the front, quotes and sentence punctuation from the back, then tests what is
// left at both ends. For the seven bytes "Node", with its quotes and comma, 0..7 becomes 1..5: the
// front quote goes, then the comma, then the back quote.
std::optional<Range> lexicalRange(std::size_t lower, std::size_t upper, const Characters& characters) {
    if (lower >= upper) return std::nullopt;
    while (in(leadingQuotationWrappers(), characters.startingAt(lower))) {
        lower = characters.next(lower);
        if (lower >= upper) return std::nullopt;
    }
    // Quotes and punctuation may alternate at the end, so both sets are tried on each pass. The
    // check before each cut keeps at least one character: "..." shrinks from 3 to 2 to 1 and then
    // yields nothing.
    while (true) {
        const std::string_view last = characters.endingAt(upper);
        if (!in(trailingQuotationWrappers(), last) && !in(trailingSentencePunctuation(), last)) break;
        const std::size_t before = characters.previous(upper);
        if (lower >= before) return std::nullopt;
        upper = before;
    }
    // No further trimming happens here. "Node!" has no range at all, because the exclamation mark
    // is in neither stripped set and is no acceptable end.
    if (!VocabularyRescorer::isSafeLexicalBoundary(characters.startingAt(lower)) ||
        !VocabularyRescorer::isSafeLexicalBoundary(characters.endingAt(upper))) {
        return std::nullopt;
    }
    return Range{static_cast<int>(lower), static_cast<int>(upper)};
}

}  // namespace

bool isWordBoundary(std::string_view token) {
    return token.starts_with(ASRConstants::sentencePieceWordBoundary) || token.starts_with(' ');
}

// Removes one marker or one space at most; a second leading space stays in the result.
std::string stripWordBoundaryPrefix(std::string_view token) {
    if (token.starts_with(ASRConstants::sentencePieceWordBoundary)) {
        return std::string(token.substr(ASRConstants::sentencePieceWordBoundary.size()));
    }
    if (token.starts_with(' ')) return std::string(token.substr(1));
    return std::string(token);
}

// Lower-cases, keeps letters, digits, apostrophes and hyphens, and folds runs of separators into
// one space. Other characters vanish without leaving a gap: "  Foo,  Bar!" becomes "foo bar", but
// "foo/bar" becomes "foobar".
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    const std::string lowered = vd::unicode::lowercased(text);
    std::string out;
    out.reserve(lowered.size());
    // Starting as if after a space keeps leading separators out of the result.
    bool afterSpace = true;
    const auto separator = [&] {
        if (!afterSpace && !out.empty()) out += ' ';
        afterSpace = true;
    };
    // The test is on the lower-cased text, since that is what the loops read. The ASCII branch
    // spares decoding and the Unicode category lookups.
    if (isAscii(lowered)) {
        for (const char c : lowered) {
            const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (alphanumeric || c == '\'' || c == '-') {
                out += c;
                afterSpace = false;
            } else if (c == '\t' || c == '\n' || c == ' ') {
                separator();
            }
        }
    } else {
        for (const char32_t c : vd::text::codePoints(lowered)) {
            // Marks are kept along with letters, so an accent written as a separate scalar stays
            // on its letter.
            if (vd::unicode::isLetterOrMark(c) || vd::unicode::isNumeric(c) || c == U'\'' || c == U'-') {
                out += vd::text::encodeUtf8(c);
                afterSpace = false;
            } else if (c == U'\t' || c == U'\n' || c == U' ') {
                separator();
            }
        }
    }
    // A separator at the end of the text has already added its space, which is removed here.
    return std::string(vd::text::trimWhitespace(out));
}

// One minus the edit distance over the longer length, ignoring case. "Kitten" and "sitting" differ
// by 3 edits over 7 characters, about 0.57. The length is in characters, so accented text is not
// diluted by its extra bytes.
float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    const std::string x = vd::unicode::lowercased(a);
    const std::string y = vd::unicode::lowercased(b);
    const std::size_t longer = std::max(characterCountOf(x), characterCountOf(y));
    // Two empty texts count as equal; this also avoids dividing zero by zero.
    if (longer == 0) return 1.0f;
    const int distance = StringUtils::levenshteinDistance(x, y);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}

// Only the first character is considered: "Tenser" heard and "tensor" as the term give "Tensor".
std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement) {
    if (original.empty() || replacement.empty()) return std::string(replacement);
    const auto originalCharacters = vd::unicode::characterBoundaries(original);
    const auto replacementCharacters = vd::unicode::characterBoundaries(replacement);
    // The second boundary is where the first character ends. Without one the piece is empty, which
    // is neither upper-case nor lower-case, so the replacement stays as it is.
    const std::string first(original.substr(0, originalCharacters.size() > 1 ? originalCharacters[1] : 0));
    const std::size_t split = replacementCharacters.size() > 1 ? replacementCharacters[1] : 0;
    const std::string head(replacement.substr(0, split));
    if (!isUppercaseCharacter(first) || !isLowercaseCharacter(head)) return std::string(replacement);
    // The head is converted as a string because upper-casing can lengthen it, as one letter
    // turning into two.
    return vd::unicode::uppercased(head) + std::string(replacement.substr(split));
}

// Gives nothing for a range that is reversed, out of bounds or cuts through a character; an empty
// range on a boundary gives an empty string.
std::optional<std::string> VocabularyRescorer::substring(std::string_view text, Range utf8Range) {
    // Negative bounds are refused before the casts, which would turn them into huge offsets.
    if (utf8Range.lowerBound < 0 || utf8Range.upperBound < utf8Range.lowerBound ||
        static_cast<std::size_t>(utf8Range.upperBound) > text.size()) {
        return std::nullopt;
    }
    const Characters characters(text);
    if (!characters.isBoundary(static_cast<std::size_t>(utf8Range.lowerBound)) ||
        !characters.isBoundary(static_cast<std::size_t>(utf8Range.upperBound))) {
        return std::nullopt;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(utf8Range.lowerBound), static_cast<std::size_t>(utf8Range.count())));
}

bool VocabularyRescorer::isSafeLexicalBoundary(std::string_view character) {
    if (character.empty()) return false;
    if (isLetterOrNumber(character)) return true;
    if (in(technicalPunctuation(), character)) return true;
    // Here the character is no letter, number or listed mark, so every scalar must be a
    // mathematical or currency symbol or a combining mark. Marks alone are not enough: at least
    // one symbol has to set this flag. The last plus of "C++" passes, "!" does not.
    bool safe = false;
    for (const char32_t c : vd::text::codePoints(character)) {
        if (vd::unicode::isMark(c)) continue;
        if (vd::unicode::isMathSymbol(c) || vd::unicode::isCurrencySymbol(c)) {
            safe = true;
            continue;
        }
        return false;
    }
    return safe;
}

// Both ends are expected on character boundaries. An empty or reversed range is not refused here
// but in lexicalRange, which returns nothing for it.
std::optional<Range> VocabularyRescorer::lexicalUTF8Range(Range located, std::string_view text) {
    if (located.lowerBound < 0 || located.upperBound < 0 || static_cast<std::size_t>(located.upperBound) > text.size())
        return std::nullopt;
    const Characters characters(text);
    return lexicalRange(static_cast<std::size_t>(located.lowerBound), static_cast<std::size_t>(located.upperBound),
                        characters);
}

// Depth-first search that places the words in order, with gaps that may hold anything except
// letters and numbers. "Hi, Bob." with "Hi," and "Bob." places 0..3 and 4..8, trimmed to 0..2 and
// 4..7. If no placement covers the text, or more than one does, every entry is absent: in "..a"
// the words "." and "a" fit with either dot.
std::vector<std::optional<Range>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    std::string_view baseText, const std::vector<std::string>& words) {
    const std::size_t n = words.size();
    if (n == 0) return {};
    std::vector<std::optional<Range>> absent(n);
    // An empty word would match at any offset, so no placement could be told from another.
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.empty(); })) return absent;

    const Characters characters(baseText);
    const std::size_t end = baseText.size();
    // One step of the search: the word to place, where the previous one ended, the last offset it
    // may start at, the next offset to try, and the number of complete placements when the step
    // was entered. Comparing that number on leaving shows whether the step led anywhere.
    struct State {
        std::size_t k;
        std::size_t cursor;
        std::size_t limit;
        std::optional<std::size_t> nextStart;
        int completeOnEntry;
    };
    // Placements that led nowhere; a state reached again is not explored.
    std::set<std::pair<std::size_t, std::size_t>> dead;
    // The root has no placement, so placed holds one entry fewer than the stack; each push and pop
    // has to keep that.
    std::vector<State> stack{{0, 0, characters.firstLetterOrNumberFrom(0), 0, 0}};
    std::vector<std::pair<std::size_t, std::size_t>> placed;
    std::optional<std::vector<std::pair<std::size_t, std::size_t>>> found;
    int complete = 0;
    bool ambiguous = false;

    while (!stack.empty() && !ambiguous) {
        // This reference is not used after the push at the end of the pass, which may move the
        // stack's storage.
        State& top = stack.back();
        if (top.k == n) {
            // Complete only when no letter or number follows the last word.
            if (top.limit == end) {
                // The first placement is kept while the search goes on, because only a second one
                // can show that the words do not settle their own position.
                if (!found) found = placed;
                else ambiguous = true;
                ++complete;
            }
            stack.pop_back();
            placed.pop_back();
            continue;
        }
        if (!top.nextStart || *top.nextStart >= end) {
            // Only a step without any completion is marked dead. One that did complete must stay
            // open, since reaching it again by another route is exactly the ambiguity to detect.
            if (complete == top.completeOnEntry) dead.emplace(top.k, top.cursor);
            stack.pop_back();
            // The root has no placement to take back, hence the check for an empty stack.
            if (!placed.empty() && !stack.empty()) placed.pop_back();
            continue;
        }
        const std::size_t start = *top.nextStart;
        // Moved on before the match is tried, so a failed match still advances. The limit itself
        // is the last start tried; going past it would skip a letter or number of the text.
        top.nextStart = start < top.limit ? std::optional<std::size_t>(characters.next(start)) : std::nullopt;
        const std::string& word = words[top.k];
        if (start + word.size() > end || baseText.compare(start, word.size(), word) != 0) continue;
        const std::size_t stop = start + word.size();
        // A match must end between characters: a plain "e" must not match the start of an "e"
        // followed by a combining accent.
        if (!characters.isBoundary(stop) || dead.contains({top.k + 1, stop})) continue;
        const State next{top.k + 1, stop, characters.firstLetterOrNumberFrom(stop), stop, complete};
        placed.emplace_back(start, stop);
        stack.push_back(next);
    }
    if (!found || ambiguous) return absent;
    std::vector<std::optional<Range>> out(n);
    // A placed word can still end up absent, when trimming leaves nothing or an end is not
    // acceptable.
    for (std::size_t i = 0; i < n; ++i) out[i] = lexicalRange((*found)[i].first, (*found)[i].second, characters);
    return out;
}

}  // namespace vd::speech
