/*
 * Corrects dictated text towards a user's vocabulary and closes sentences with a full stop.
 * snappingToVocabulary() handles terms containing a space first, by pattern, then passes each
 * space-separated piece to snapPiece(), which strips the surrounding punctuation and asks match()
 * for a replacement. match() prefers equality ignoring case and otherwise uses distance() to find
 * a single closest term. finishingSentence() is a separate step that works on text alone.
 */
#include "app/dictation/TranscriptPolish.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>

#include "app/dictation/UnicodeText.hpp"

namespace vd::app {
namespace polish_local {

// Only the first code point is judged, so a letter followed by combining marks still counts as a
// letter.
UChar32 firstCodePoint(const std::string& character) {
    return icu::UnicodeString::fromUTF8(character).char32At(0);
}
bool isLetter(const std::string& character) {
    return (U_GET_GC_MASK(firstCodePoint(character)) & U_GC_L_MASK) != 0;
}
bool isDigit(const std::string& character) { return u_isdigit(firstCodePoint(character)) != 0; }

std::vector<std::string> cleanTerms(const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms) {
        std::string cleaned = text::trimSpacesAndTabs(t);
        if (!cleaned.empty()) out.push_back(std::move(cleaned));
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += parts[i];
    return out;
}

// One space-separated piece with its core snapped to a term, if one fits.
std::string snapPiece(const std::string& piece, const std::vector<std::string>& candidates,
                      const TranscriptPolish::KnownWordTest& isKnownWord) {
    const auto chars = text::characters(piece);
    const auto firstLetter = std::find_if(chars.begin(), chars.end(), isLetter);
    // Numbers and bare punctuation have no letter and come back unchanged, as does the empty piece
    // between two spaces.
    if (firstLetter == chars.end()) return piece;
    const auto lastWordChar = std::find_if(chars.rbegin(), chars.rend(),
                                           [](const std::string& c) { return isLetter(c) || isDigit(c); });
    const auto begin = static_cast<std::size_t>(firstLetter - chars.begin());
    // A letter exists by now, so the reverse search has succeeded. In "(Grafena)," begin is 1 and
    // end is 8; the bracket before and the "),"  after are put back around the term.
    const auto end = static_cast<std::size_t>(chars.rend() - lastWordChar);  // one past the last
    for (std::size_t i = begin; i < end; ++i) {
        // A core with anything else inside, such as "don't" or "e-mail", is left alone.
        if (!isLetter(chars[i]) && !isDigit(chars[i])) return piece;
    }
    const auto term = TranscriptPolish::match(join(chars, begin, end), candidates, isKnownWord);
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
        out = text::replaceLiterally(out, "\\b" + text::escapePattern(term) + "\\b", term);
    }
    std::vector<std::string> candidates;
    for (const auto& term : cleaned) {
        // Terms of three characters or fewer are not candidates, so they are not even corrected
        // for case.
        if (term.find(' ') == std::string::npos && text::characterCount(term) > 3) candidates.push_back(term);
    }
    if (candidates.empty()) return out;

    std::string result;
    std::size_t pos = 0;
    // Splitting at single spaces and putting one back before every piece but the first keeps runs
    // of spaces as they were.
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
    // Equality ignoring case is tried on all terms before the known-word test, so an ordinary word
    // that is also a term still gets the term's capitals. A word already spelled like the term
    // needs no change and gives nullopt.
    for (const auto& term : terms) {
        if (text::equalsIgnoringCase(term, word)) {
            if (term == word) return std::nullopt;
            return term;
        }
    }
    if (text::characterCount(word) <= 3 || terms.empty() || (isKnownWord && isKnownWord(word))) return std::nullopt;

    const std::string lowerWord = text::lowercased(word);
    const auto wordChars = text::characters(lowerWord);
    std::optional<std::string> best;
    int bestDistance = 0;
    bool tie = false;
    for (const auto& term : terms) {
        const std::string lowerTerm = text::lowercased(term);
        const auto termChars = text::characters(lowerTerm);
        // A different first character rules a term out, however close the rest is.
        if (termChars.empty() || wordChars.empty() || termChars.front() != wordChars.front()) continue;
        const std::size_t length = termChars.size();
        // Longer terms tolerate more edits: 7 characters allow 1, 9 allow 2, 10 or more allow 3.
        // "Grafena" against "Grafana" is one edit at length 7, so it fits.
        const int allowed = length <= 7 ? 1 : length <= 9 ? 2 : 3;
        const int d = distance(lowerWord, lowerTerm, allowed);
        if (d > allowed) continue;
        if (!best || d < bestDistance) {
            best = term;
            bestDistance = d;
            // A strictly closer term also cancels a tie found among the farther ones.
            tie = false;
        } else if (d == bestDistance && !text::equalsIgnoringCase(*best, term)) {
            tie = true;
        }
    }
    // Two different terms equally close leave the word as it is: "stark" is one edit from both
    // "Start" and "Stars".
    if (tie) return std::nullopt;
    return best;
}

// Edit distance by insertions, deletions and substitutions, keeping only two rows of the table. A
// result above limit means just "too far" and need not be the exact distance.
int TranscriptPolish::distance(const std::string& a, const std::string& b, int limit) {
    const auto x = text::characters(a);
    const auto y = text::characters(b);
    const int n = static_cast<int>(x.size());
    const int m = static_cast<int>(y.size());
    // Each missing character costs at least one edit, so the length gap alone can settle it.
    if (std::abs(n - m) > limit) return limit + 1;
    if (n == 0) return m;
    std::vector<int> previous(static_cast<std::size_t>(m) + 1), current(previous.size());
    for (int j = 0; j <= m; ++j) previous[static_cast<std::size_t>(j)] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        int rowMin = i;
        for (int j = 1; j <= m; ++j) {
            const int cost = x[static_cast<std::size_t>(i - 1)] == y[static_cast<std::size_t>(j - 1)] ? 0 : 1;
            const auto uj = static_cast<std::size_t>(j);
            current[uj] = std::min({previous[uj] + 1, current[uj - 1] + 1, previous[uj - 1] + cost});
            rowMin = std::min(rowMin, current[uj]);
        }
        // Later rows cannot fall below this row's minimum, so the limit is already out of reach.
        if (rowMin > limit) return limit + 1;
        // The swap leaves the finished row in previous, which is why the result is read from
        // there.
        std::swap(previous, current);
    }
    return previous[static_cast<std::size_t>(m)];
}

std::string TranscriptPolish::finishingSentence(const std::string& input, int minWords) {
    if (input.empty()) return input;
    const auto chars = text::characters(input);
    // Text ending in punctuation, a quote or a space is returned untouched.
    if (!polish_local::isLetter(chars.back()) && !polish_local::isDigit(chars.back())) return input;
    int words = 0;
    bool inWord = false;
    // Scanning bytes is enough, since a space byte never occurs inside a multi-byte UTF-8
    // character. With minWords 3, "send it now" gains a full stop and "send it" does not.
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
