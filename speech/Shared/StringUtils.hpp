#pragma once

// Text comparisons and the Unicode character classes and foldings the
// recognisers need beyond white space (which platform/text answers without
// Unicode tables), over UTF-8 strings.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

namespace unicode {

// Every scalar punctuation or symbol (false for the empty text).
bool isPunctuationOrSymbolOnly(std::string_view text);
// Every scalar punctuation (false for the empty text).
bool isPunctuationOnly(std::string_view text);

// Case-, diacritic- and width-insensitive folding without locale.
std::string folded(std::string_view text);
// Only the diacritical marks removed (no locale): "Zoë" gives "Zoe", case
// and width stay.
std::string diacriticsFolded(std::string_view text);

}  // namespace unicode

struct StringUtils {
    // Edit distance between two texts counted in user-perceived characters
    // (extended grapheme clusters); canonically equivalent characters are
    // equal. Invalid UTF-8 bytes count as U+FFFD.
    static int levenshteinDistance(std::string_view a, std::string_view b);

    // Edit distance between two sequences: insertions, deletions and
    // substitutions cost 1 each.
    template <typename T>
    static int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
        const std::size_t m = a.size(), n = b.size();
        if (m == 0) return static_cast<int>(n);
        if (n == 0) return static_cast<int>(m);
        // Two rows of the table suffice.
        std::vector<int> previous(n + 1), current(n + 1);
        std::iota(previous.begin(), previous.end(), 0);
        for (std::size_t i = 1; i <= m; ++i) {
            current[0] = static_cast<int>(i);
            for (std::size_t j = 1; j <= n; ++j) {
                const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            }
            std::swap(previous, current);
        }
        return previous[n];
    }
};

}  // namespace vd::speech
