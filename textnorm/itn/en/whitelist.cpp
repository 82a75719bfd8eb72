// Fixed phrases in their usual written form: "doctor" as "dr.".

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::whitelist {
namespace {

struct Replacement {
    std::string_view spoken;
    std::string_view written;
    bool exact;
};

const std::vector<Replacement>& REPLACEMENTS() {
    static const std::vector<Replacement> table{
        {"l g a eleven fifty", "LGA 1150", false},
        {"p c i e x eight", "PCIe x8", true},
        {"s and p five hundred", "S&P 500", false},
        {"seven eleven", "7-eleven", false},
        {"cat five e", "CAT5e", true},
        {"c u d n n", "cuDNN", true},
        {"r t x", "RTX", true},
        {"for example", "e.g.", false},
        {"doctor", "dr.", false},
        {"misses", "mrs.", false},
        {"mister", "mr.", false},
        {"saint", "st.", false},
    };
    return table;
}

// The first occurrence of PHRASE in TEXT (compared case-insensitively)
// that is neither preceded nor followed by an ASCII letter or digit: a
// phrase inside a longer word ("saints", "doctoral") is not the phrase.
std::size_t findWord(std::string_view text, std::string_view phrase, bool lowerCase = false) {
    const auto find = [&](std::size_t from) {
        return lowerCase ? text.find(phrase, from) : findNoCase(text, phrase, from);
    };
    for (std::size_t at = find(0); at != std::string_view::npos; at = find(at + 1)) {
        const bool before = at > 0 && isAsciiAlnum(text[at - 1]);
        const std::size_t end = at + phrase.size();
        const bool after = end < text.size() && isAsciiAlnum(text[end]);
        if (!before && !after) return at;
    }
    return std::string_view::npos;
}

}  // namespace

Answer parse(std::string_view text) {
    const std::string lowered = lower(text);
    const std::string_view key = trim(lowered);
    std::string current(text);
    bool changed = false;
    for (const auto& row : REPLACEMENTS()) {
        if (row.exact) {
            if (key == row.spoken) return std::string(row.written);
            continue;
        }
        if (findWord(lowered, row.spoken, true) == std::string_view::npos) continue;
        changed = true;
        const std::size_t at = findWord(current, row.spoken);
        // An earlier row may have rewritten this phrase already.
        if (at == std::string_view::npos) continue;
        std::string written(row.written);
        if (startsUpper(std::string_view(current).substr(at))) written[0] = asciiUpper(written[0]);
        current = current.substr(0, at) + written + current.substr(at + row.spoken.size());
    }
    if (!changed) return std::nullopt;
    return current;
}

}  // namespace vd::textnorm::itn::en::whitelist
