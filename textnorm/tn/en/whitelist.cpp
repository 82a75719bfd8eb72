// Common abbreviations and titles ("Dr." as "doctor") and runs of initials
// ("U.S.A." as "USA").

#include <unordered_map>

#include "textnorm/tn/en/taggers.hpp"

namespace vd::textnorm::tn::en::whitelist {
namespace {

const std::unordered_map<std::string_view, std::string_view>& WHITELIST() {
    // The table is built once, on first use, and its views point at string literals, so they stay
    // valid. Keys match exactly, with case and full stop: "Prof." is found, "Prof" and "prof." are
    // not.
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"Dr.", "doctor"},
        {"Dr", "doctor"},
        {"Mrs.", "misses"},
        {"Mrs", "misses"},
        {"Mr.", "mister"},
        {"Mr", "mister"},
        {"Ms.", "miss"},
        {"Ms", "miss"},
        {"St.", "saint"},
        {"St", "saint"},
        {"Prof.", "professor"},
        {"Jr.", "junior"},
        {"Sr.", "senior"},
        {"Gen.", "general"},
        {"Gov.", "governor"},
        {"Sgt.", "sergeant"},
        {"Capt.", "captain"},
        {"Lt.", "lieutenant"},
        {"Rev.", "reverend"},
        {"e.g.", "for example"},
        {"i.e.", "that is"},
        {"etc.", "et cetera"},
        {"vs.", "versus"},
        {"vs", "versus"},
        {"ft.", "feet"},
        {"in.", "inches"},
        {"oz.", "ounces"},
        {"lb.", "pounds"},
        {"lbs.", "pounds"},
        {"Ave.", "avenue"},
        {"Blvd.", "boulevard"},
        {"Dept.", "department"},
        {"Inc.", "incorporated"},
        {"Corp.", "corporation"},
        {"Ltd.", "limited"},
        {"Co.", "company"},
        {"No.", "number"},
        {"approx.", "approximately"},
        {"tv", "TV"},
        {"ssn", "SSN"},
        {"401(k)", "four oh one k"},
    };
    return table;
}

}  // namespace

Answer merge_initials(std::string_view key) {
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // The loop runs one step past the last character, so that the end closes a piece as a full
    // stop does. "U.S.A." gives U, S, A and an empty piece, which is skipped.
    for (std::size_t i = 0; i <= key.size(); ++i) {
        if (i < key.size() && key[i] != '.' && key[i] != ' ') continue;
        const std::string_view piece = key.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        // One piece that is not a single capital refuses the whole key, as in "3.5" or "Ph.D.".
        if (piece.size() != 1 || !isAsciiUpper(piece[0])) return std::nullopt;
        letters.push_back(piece[0]);
        ++pieces;
    }
    // A lone initial such as "A." is not a run.
    if (pieces < 2) return std::nullopt;
    return letters;
}

Answer parse(std::string_view text) {
    const std::string_view key = trim(text);
    if (const auto found = WHITELIST().find(key); found != WHITELIST().end()) return std::string(found->second);
    // The table is asked first, so "e.g." gets its own wording. The full stop is required here, so
    // "U S A" is not merged, though merge_initials also splits at blanks.
    if (key.find('.') != std::string_view::npos) return merge_initials(key);
    return std::nullopt;
}

}  // namespace vd::textnorm::tn::en::whitelist
