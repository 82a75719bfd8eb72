/*
 * Finds the one short wording change made to text that was inserted earlier, as a pair of heard
 * and corrected words. findCorrection checks that the focus is still on the target element and
 * hands the end of its text to correction, which splits both texts into words and slides windows
 * over the current one to find the best match. Doubt gives no result: words only added or removed,
 * a change too large, or equally good candidates that differ.
 */
#include "app/dictation/desktop/CorrectionWatcher.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/text/Characters.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace correction_local {

// Marks count as well, so tokens() does not trim a combining accent off the end of a word.
bool isAlphanumeric(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

// The last COUNT user-perceived characters of TEXT.
std::string tail(const std::string& text, std::size_t count) {
    // Cutting by characters never splits a UTF-8 sequence, though the cut can fall inside a word.
    const auto chars = vd::unicode::characters(text);
    if (chars.size() <= count) return text;
    std::string out;
    for (std::size_t i = chars.size() - count; i < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace correction_local

// Splits at white space, then trims both ends down to a letter, mark or number: "(don't," gives
// "don't", and a lone dash gives no token.
std::vector<std::string> CorrectionWatcher::tokens(const std::string& input) {
    std::vector<std::string> out;
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(input);
    int32_t i = 0;
    while (i < s.length()) {
        while (i < s.length() && u_isUWhiteSpace(s.char32At(i))) i = s.moveIndex32(i, 1);
        int32_t end = i;
        while (end < s.length() && !u_isUWhiteSpace(s.char32At(end))) end = s.moveIndex32(end, 1);
        int32_t a = i, b = end;
        while (a < b && !correction_local::isAlphanumeric(s.char32At(a))) a = s.moveIndex32(a, 1);
        while (b > a) {
            const int32_t prev = s.moveIndex32(b, -1);
            if (correction_local::isAlphanumeric(s.char32At(prev))) break;
            b = prev;
        }
        if (b > a) {
            std::string piece;
            icu::UnicodeString(s, a, b - a).toUTF8String(piece);
            out.push_back(std::move(piece));
        }
        i = end;
    }
    return out;
}

bool CorrectionWatcher::isSubsequence(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    // Counts the words of x matched so far, in order: {a, c} against {a, b, c} takes j to 1, 1, 2.
    // An empty x always matches.
    std::size_t j = 0;
    for (const auto& token : y) {
        if (j < x.size() && x[j] == token) ++j;
    }
    return j == x.size();
}

bool CorrectionWatcher::isLearnable(const std::string& heard, const std::string& corrected) {
    // The corrected form needs at least three characters and the heard one at least two.
    if (vd::unicode::characterCount(corrected) <= 2 || vd::unicode::characterCount(heard) <= 1) return false;
    if (vd::unicode::equalsIgnoringCase(heard, corrected)) return false;
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(corrected);
    // At least one letter is required, so a correction to "2024" is not learned.
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        if (vd::unicode::isLetter(s.char32At(i))) return true;
    }
    return false;
}

std::optional<CorrectionWatcher::Correction> CorrectionWatcher::correction(const std::string& inserted,
                                                                           const std::string& current) {
    const auto A = tokens(inserted);
    const auto B = tokens(current);
    const std::size_t n = A.size();
    // At least three inserted words are needed, which also keeps the unsigned n - 2 below from
    // wrapping.
    if (n <= 2 || B.size() + 2 < n) return std::nullopt;
    std::vector<std::string> a, b;
    for (const auto& t : A) a.push_back(vd::unicode::lowercased(t));
    for (const auto& t : B) b.push_back(vd::unicode::lowercased(t));
    if (isSubsequence(a, b) || isSubsequence(b, a)) return std::nullopt;

    std::optional<Correction> best;
    std::size_t bestAnchor = 0, bestEdit = 0;
    bool tie = false;
    const std::size_t maxLength = std::min(n + 2, b.size());
    for (std::size_t L = n - 2; L <= maxLength; ++L) {
        for (std::size_t s = 0; s + L <= b.size(); ++s) {
            if (L == n && std::equal(a.begin(), a.end(), b.begin() + static_cast<std::ptrdiff_t>(s))) {
                return std::nullopt;  // the pasted words are still there unchanged
            }
            std::size_t p = 0;
            while (p < n && p < L && a[p] == b[s + p]) ++p;
            // The bounds keep a word already in the prefix out of the suffix. For "the data base
            // failed" changed to "the database failed", n is 4; the window with L = 3 gives p = 1,
            // q = 1, so two words became one.
            std::size_t q = 0;
            while (q < n - p && q < L - p && a[n - 1 - q] == b[s + L - 1 - q]) ++q;
            const std::size_t anchor = p + q;
            const std::size_t dA = n - anchor, dW = L - anchor;
            // Needs two unchanged words around the change, and one to three words replaced on each
            // side.
            if (anchor < 2 || dA < 1 || dA > 3 || dW < 1 || dW > 3) continue;
            // The lowercased lists match A and B index for index, so the pair keeps its original
            // spelling.
            Correction found{correction_local::joined(A, p, n - q), correction_local::joined(B, s + p, s + L - q)};
            if (!isLearnable(found.heard, found.corrected)) continue;
            const std::size_t edit = dA + dW;
            // More unchanged words win, then the smaller edit. The same pair found again elsewhere
            // is no tie.
            if (!best || anchor > bestAnchor || (anchor == bestAnchor && edit < bestEdit)) {
                best = found;
                bestAnchor = anchor;
                bestEdit = edit;
                tie = false;
            } else if (anchor == bestAnchor && edit == bestEdit && !(found == *best)) {
                tie = true;
            }
        }
    }
    if (tie) return std::nullopt;
    return best;
}

std::optional<vd::a11y::Element> CorrectionWatcher::focusedElement() {
    auto element = vd::a11y::focusedElement();
    // Password fields are never offered as a target.
    if (!element || element->isPasswordField()) return std::nullopt;
    return element;
}

std::optional<CorrectionWatcher::Correction> CorrectionWatcher::findCorrection(const std::string& inserted,
                                                                               const Target& target) {
    const auto now = vd::a11y::focusedElement();
    if (!now || !(*now == target.element)) return std::nullopt;
    const auto value = now->text();
    if (!value || value->empty()) return std::nullopt;
    // Bounds the window search on long documents: 100 inserted characters keep 2000, 600 keep
    // 2400.
    const std::size_t keep = std::max<std::size_t>(2000, 4 * vd::unicode::characterCount(inserted));
    return correction(inserted, correction_local::tail(*value, keep));
}

}  // namespace vd::app
