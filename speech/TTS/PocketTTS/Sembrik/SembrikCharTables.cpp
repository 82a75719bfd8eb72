/*
 * Maps single scalars to what should be read in their place and sorts out those that are mere
 * pauses or gaps. Each lookup is a pure function of one scalar: the mapping ones return nothing
 * for a scalar outside their table, so a caller can try them in turn, and the last two answer yes
 * or no. Accented letters go through a sorted table of runs checked at compile time, Greek letters
 * through an index into a list of names, and the rest through switches and ranges.
 */
#include "speech/TTS/PocketTTS/Sembrik/SembrikCharTables.hpp"

#include <array>

#include "speech/TTS/PocketTTS/Sembrik/SembrikScalar.hpp"

namespace vd::speech::SembrikCharTables {
namespace {

// Runs of consecutive keys with their base letters, one letter per key.
struct FoldRun {
    // Both ends are inclusive, and the letter for key c sits at bases[c - first].
    char32_t first;
    char32_t last;
    std::string_view bases;
};

// Runs must stay in ascending order without overlap, because fold() gives up at the first run that
// starts above its key. The compile-time check covers lengths and the key total, not the order.
constexpr std::array<FoldRun, 28> kFoldRuns{{
    {0x00CC, 0x00CC, "I"},
    {0x00D2, 0x00D2, "O"},
    {0x00DD, 0x00DD, "Y"},
    {0x00EC, 0x00EC, "i"},
    {0x00F2, 0x00F2, "o"},
    {0x00FD, 0x00FD, "y"},
    {0x00FF, 0x010F, "yAaAaAaCcCcCcCcDd"},
    {0x0112, 0x0125, "EeEeEeEeEeGgGgGgGgHh"},
    {0x0128, 0x0130, "IiIiIiIiI"},
    {0x0134, 0x0137, "JjKk"},
    {0x0139, 0x013E, "LlLlLl"},
    {0x0143, 0x0148, "NnNnNn"},
    {0x014C, 0x0151, "OoOoOo"},
    {0x0154, 0x0165, "RrRrRrSsSsSsSsTtTt"},
    {0x0168, 0x017E, "UuUuUuUuUuUuWwYyYZzZzZz"},
    {0x01A0, 0x01A1, "Oo"},
    {0x01AF, 0x01B0, "Uu"},
    {0x01CD, 0x01DC, "AaIiOoUuUuUuUuUu"},
    {0x01DE, 0x01E1, "AaAa"},
    {0x01E6, 0x01ED, "GgKkOoOo"},
    {0x01F0, 0x01F0, "j"},
    {0x01F4, 0x01F5, "Gg"},
    {0x01F8, 0x01FB, "NnAa"},
    {0x0200, 0x021B, "AaAaEeEeIiIiOoOoRrRrUuUuSsTt"},
    {0x021E, 0x021F, "Hh"},
    {0x0226, 0x0233, "AaEeOoOoOoOoYy"},
    {0x1E00, 0x1E99,
     "AaBbBbBbCcDdDdDdDdDdEeEeEeEeEeFfGgHhHhHhHhHhIiIiKkKkKkLlLlLlLlMmMmMmNnNnNnNnOoOoOoOoPpPpRrRrRrRrSsSsSsSsSsTtTtTt"
     "TtUuUuUuUuUuVvVvWwWwWwWwWwXxXxYyZzZzZzhtwy"},
    {0x1EA0, 0x1EF9, "AaAaAaAaAaAaAaAaAaAaAaAaEeEeEeEeEeEeEeEeIiIiOoOoOoOoOoOoOoOoOoOoOoOoUuUuUuUuUuUuUuYyYyYyYy"},
}};

// Every run must hold one base letter per key.
constexpr bool foldRunsAreWhole() {
    std::size_t keys = 0;
    for (const auto& run : kFoldRuns) {
        // fold() indexes bases without a bounds check, so a run one letter short would read past
        // its end.
        if (run.bases.size() != run.last - run.first + 1) return false;
        keys += run.bases.size();
    }
    // The fixed total catches a run that was dropped, or resized together with its letters. Change
    // it along with the table.
    return keys == 442;
}
static_assert(foldRunsAreWhole());

// In alphabet order without a final sigma; greek() relies on sigma being at index 17.
constexpr std::array<std::string_view, 24> kGreekNames{
    "alpha", "beta", "gamma",   "delta", "epsilon", "zeta",  "eta", "theta",   "iota", "kappa", "lambda", "mu",
    "nu",    "xi",   "omicron", "pi",    "rho",     "sigma", "tau", "upsilon", "phi",  "chi",   "psi",    "omega"};

}  // namespace

std::optional<char32_t> fold(char32_t c) {
    // These bounds repeat the table's first and last keys and its widest gap, sparing most text
    // the loop. A run added outside them would never be reached.
    if (c < 0x00CC || (c > 0x0233 && c < 0x1E00) || c > 0x1EF9) return std::nullopt;
    for (const auto& run : kFoldRuns) {
        if (c < run.first) return std::nullopt;
        // U+014D falls in the run from U+014C, "OoOoOo", at index 1, and gives "o".
        if (c <= run.last) return static_cast<char32_t>(run.bases[c - run.first]);
    }
    return std::nullopt;
}

std::optional<char32_t> subscriptBase(char32_t c) {
    if (c >= 0x2080 && c <= 0x2089) return U'0' + (c - 0x2080);
    switch (c) {
        case 0x208A: return U'+';
        case 0x208B: return U'-';
        case 0x2090: return U'a';
        case 0x2091: return U'e';
        case 0x2092: return U'o';
        case 0x2093: return U'x';
        case 0x2095: return U'h';
        case 0x2096: return U'k';
        case 0x2097: return U'l';
        case 0x2098: return U'm';
        case 0x2099: return U'n';
        case 0x209A: return U'p';
        case 0x209B: return U's';
        case 0x209C: return U't';
        case 0x1D62: return U'i';
        case 0x2C7C: return U'j';
        default: return std::nullopt;
    }
}

std::optional<char32_t> superscriptBase(char32_t c) {
    // Only 4 to 9 are consecutive here; 0 to 3 are scattered and need cases of their own.
    if (c >= 0x2074 && c <= 0x2079) return U'4' + (c - 0x2074);
    switch (c) {
        case 0x00B2: return U'2';
        case 0x00B3: return U'3';
        case 0x00B9: return U'1';
        case 0x2070: return U'0';
        case 0x207A: return U'+';
        case 0x207B: return U'-';
        case 0x207F: return U'n';
        default: return std::nullopt;
    }
}

std::optional<std::string_view> greek(char32_t c) {
    // Lower case α–ω with the final sigma at U+03C2; upper case Α–Ω with a
    // hole at U+03A2, where the final sigma would be.
    if (c >= 0x03B1 && c <= 0x03C9) {
        const unsigned index = c - 0x03B1;
        if (c == 0x03C2) return kGreekNames[17];
        // Past the final sigma the index is one too high: U+03C3 is 18 places from alpha and must
        // give name 17.
        return kGreekNames[c < 0x03C2 ? index : index - 1];
    }
    if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) {
        const unsigned index = c - 0x0391;
        return kGreekNames[c < 0x03A2 ? index : index - 1];
    }
    return std::nullopt;
}

std::optional<std::string_view> symbol(char32_t c) {
    switch (c) {
        case 0x00D7: return "times";
        case 0x00F7: return "divided by";
        case 0x2030: return "per mille";
        case 0x2211: return "sigma";
        case 0x221A: return "square root of";
        case 0x221E: return "infinity";
        case 0x2248: return "approximately";
        case 0x2260: return "is not equal to";
        case 0x2264: return "less than or equal to";
        case 0x2265: return "greater than or equal to";
        default: return std::nullopt;
    }
}

constexpr std::u32string_view kSpaceLike =
    U"*[]{}\u00B7\u2013\u2014\u2022\u2023\u2190\u2191\u2192\u2193\u25E6\u279C\u27A1";

// U+279C and U+27A1 also lie in a range of isSeparator(), so both tests accept them and a caller
// that treats the two differently has to choose which to ask first.
bool isSpaceLike(char32_t c) { return kSpaceLike.find(c) != std::u32string_view::npos; }

bool isSeparator(char32_t c) {
    // The Control category is closed by Unicode's stability policy: exactly
    // C0, DEL and C1.
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    return control || SembrikScalar::isWhitespace(c) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || c == 0x200D || c == 0xFE0F;
}

}  // namespace vd::speech::SembrikCharTables
