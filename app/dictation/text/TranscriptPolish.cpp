/*
 * Snaps misheard words to a list of terms and closes an unfinished last sentence.
 * snappingToVocabulary() first re-cases the phrases over the whole text, then prepares the single
 * words once as candidates, cuts the text at spaces and passes the pieces through snapPiece() to
 * matchPrepared(). That tries equality ignoring case before the edit distance of distanceOf(). The
 * public match() and distance() enter the same helpers directly, without the trimming and
 * filtering of terms.
 */
#include "app/dictation/text/TranscriptPolish.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>

#include "platform/text/Characters.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace polish_local {

// A user-perceived character is judged by its first code point, so a letter with combining marks
// after it is still a letter.
UChar32 firstCodePoint(const std::string& character) { return icu::UnicodeString::fromUTF8(character).char32At(0); }
bool isLetter(const std::string& character) { return vd::unicode::isLetter(firstCodePoint(character)); }
bool isDigit(const std::string& character) { return u_isdigit(firstCodePoint(character)) != 0; }

std::vector<std::string> cleanTerms(const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms) {
        std::string cleaned = vd::unicode::trimSpacesAndTabs(t);
        if (!cleaned.empty()) out.push_back(std::move(cleaned));
    }
    return out;
}

// A single-word term with what the fuzzy comparison needs of it, worked out
// once per text rather than once per word.
struct Candidate {
    std::string term;
    std::vector<std::string> lowerChars;
    int allowed = 1;
};

std::vector<Candidate> prepare(const std::vector<std::string>& terms) {
    std::vector<Candidate> out;
    for (const auto& term : terms) {
        Candidate c{term, vd::unicode::characters(vd::unicode::lowercased(term)), 1};
        const std::size_t length = c.lowerChars.size();
        // Longer terms may differ more: 7 characters allow 1 edit, 8 or 9 allow 2, and 10 or more
        // allow 3.
        c.allowed = length <= 7 ? 1 : length <= 9 ? 2 : 3;
        out.push_back(std::move(c));
    }
    return out;
}

// Levenshtein distance that keeps two rows of the table instead of all of it. Results above LIMIT
// are not exact, so callers may only compare them with LIMIT.
int distanceOf(const std::vector<std::string>& x, const std::vector<std::string>& y, int limit) {
    const int n = static_cast<int>(x.size());
    const int m = static_cast<int>(y.size());
    // The distance is never less than the difference in length.
    if (std::abs(n - m) > limit) return limit + 1;
    if (n == 0) return m;
    std::vector<int> previous(static_cast<std::size_t>(m) + 1), current(previous.size());
    for (int j = 0; j <= m; ++j) previous[static_cast<std::size_t>(j)] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        int rowMin = i;
        for (int j = 1; j <= m; ++j) {
            const auto uj = static_cast<std::size_t>(j);
            const int cost = x[static_cast<std::size_t>(i - 1)] == y[uj - 1] ? 0 : 1;
            current[uj] = std::min({previous[uj] + 1, current[uj - 1] + 1, previous[uj - 1] + cost});
            rowMin = std::min(rowMin, current[uj]);
        }
        // The smallest value of a row never falls in later rows, so the end result cannot come
        // back under the limit.
        if (rowMin > limit) return limit + 1;
        // The finished row is now in previous, which is why the result is read from there; current
        // is overwritten in the next round.
        std::swap(previous, current);
    }
    return previous[static_cast<std::size_t>(m)];
}

// Returns the replacement for WORD, or nothing when it should stay. For example "kubernets"
// against the term "Kubernetes" has distance 1 where 3 are allowed, so the term is returned.
std::optional<std::string> matchPrepared(const std::string& word, const std::vector<Candidate>& candidates,
                                         const TranscriptPolish::KnownWordTest& isKnownWord) {
    for (const auto& c : candidates) {
        // This pass runs before the length and known-word tests, so a known word still gets the
        // term's letter case. A word already spelled like the term needs no replacement.
        if (vd::unicode::equalsIgnoringCase(c.term, word)) {
            if (c.term == word) return std::nullopt;
            return c.term;
        }
    }
    const auto wordChars = vd::unicode::characters(vd::unicode::lowercased(word));
    // An empty isKnownWord is allowed and rules out no word.
    if (wordChars.size() <= 3 || candidates.empty() || (isKnownWord && isKnownWord(word))) return std::nullopt;
    const Candidate* best = nullptr;
    int bestDistance = 0;
    bool tie = false;
    for (const auto& c : candidates) {
        // Both sides are lower-cased, so the first letter is compared without regard to case.
        if (c.lowerChars.empty() || c.lowerChars.front() != wordChars.front()) continue;
        const int d = distanceOf(wordChars, c.lowerChars, c.allowed);
        if (d > c.allowed) continue;
        if (!best || d < bestDistance) {
            best = &c;
            bestDistance = d;
            // A closer term ends an earlier tie: distances 2, 2 and 1 leave the third term as the
            // clear winner.
            tie = false;
        } else if (d == bestDistance && !vd::unicode::equalsIgnoringCase(best->term, c.term)) {
            // Two different terms equally close leave the word alone. The same term listed twice
            // in different case is no tie, and the first one listed wins.
            tie = true;
        }
    }
    if (tie || !best) return std::nullopt;
    return best->term;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += parts[i];
    return out;
}

// One space-separated piece with its core snapped to a term, if one fits.
std::string snapPiece(const std::string& piece, const std::vector<Candidate>& candidates,
                      const TranscriptPolish::KnownWordTest& isKnownWord) {
    const auto chars = vd::unicode::characters(piece);
    const auto firstLetter = std::find_if(chars.begin(), chars.end(), isLetter);
    // Past this point a letter exists, so the search from the back also succeeds and the core is
    // never empty.
    if (firstLetter == chars.end()) return piece;
    const auto lastWordChar =
        std::find_if(chars.rbegin(), chars.rend(), [](const std::string& c) { return isLetter(c) || isDigit(c); });
    // The core runs from the first letter to the last letter or digit; what surrounds it is put
    // back unchanged. In a piece of 11 characters made of a quote, "kubernets" and a comma, begin
    // is 1 and end is 10.
    const auto begin = static_cast<std::size_t>(firstLetter - chars.begin());
    const auto end = static_cast<std::size_t>(chars.rend() - lastWordChar);  // one past the last
    // An apostrophe, hyphen or line break inside the core leaves the whole piece as it is.
    for (std::size_t i = begin; i < end; ++i) {
        if (!isLetter(chars[i]) && !isDigit(chars[i])) return piece;
    }
    const auto term = matchPrepared(join(chars, begin, end), candidates, isKnownWord);
    if (!term) return piece;
    return join(chars, 0, begin) + *term + join(chars, end, chars.size());
}

}  // namespace polish_local

std::string TranscriptPolish::snappingToVocabulary(const std::string& input, const std::vector<std::string>& terms,
                                                   const KnownWordTest& isKnownWord) {
    const auto cleaned = polish_local::cleanTerms(terms);
    std::string out = input;
    for (const auto& term : cleaned) {
        if (term.find(' ') == std::string::npos) continue;
        // The word boundaries keep "new york" from matching inside "new yorkers".
        out = vd::unicode::replaceLiterally(out, "\\b" + vd::unicode::escapePattern(term) + "\\b", term);
    }
    std::vector<std::string> words;
    for (const auto& term : cleaned) {
        // Single words of up to 3 characters are dropped here, so they are not even re-cased.
        if (term.find(' ') == std::string::npos && vd::unicode::characterCount(term) > 3) words.push_back(term);
    }
    if (words.empty()) return out;
    const auto candidates = polish_local::prepare(words);

    std::string result;
    std::size_t pos = 0;
    // Empty pieces are kept and a space goes before every piece but the first, so runs of spaces
    // survive: "a  b" gives "a", "" and "b" and is joined as it was.
    for (bool first = true;; first = false) {
        const std::size_t space = out.find(' ', pos);
        const std::string piece = out.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        if (!first) result += ' ';
        result += polish_local::snapPiece(piece, candidates, isKnownWord);
        if (space == std::string::npos) break;
        pos = space + 1;
    }
    return result;
}

std::optional<std::string> TranscriptPolish::match(const std::string& word, const std::vector<std::string>& terms,
                                                   const KnownWordTest& isKnownWord) {
    return polish_local::matchPrepared(word, polish_local::prepare(terms), isKnownWord);
}

// Case counts here, since nothing is lower-cased first.
int TranscriptPolish::distance(const std::string& a, const std::string& b, int limit) {
    return polish_local::distanceOf(vd::unicode::characters(a), vd::unicode::characters(b), limit);
}

std::string TranscriptPolish::finishingSentence(const std::string& input, int minWords) {
    if (input.empty()) return input;
    const auto chars = vd::unicode::characters(input);
    // A text ending in a mark, a quote or a space is returned unchanged.
    if (!polish_local::isLetter(chars.back()) && !polish_local::isDigit(chars.back())) return input;
    int words = 0;
    bool inWord = false;
    // Words are split at the space character alone; a tab or line break does not start a new word.
    for (const char c : input) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words >= minWords ? input + "." : input;
}

}  // namespace vd::app
