// Spoken ordinals: "twenty first" becomes 21st.

#include <unordered_map>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::ordinal {
namespace {

using Table = std::unordered_map<std::string_view, std::int64_t>;

const Table& ORDINAL_ONES() {
    static const Table table{
        {"zeroth", 0},     {"first", 1},      {"second", 2},       {"third", 3},       {"fourth", 4},
        {"fifth", 5},      {"sixth", 6},      {"seventh", 7},      {"eighth", 8},      {"ninth", 9},
        {"tenth", 10},     {"eleventh", 11},  {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},
        {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},
    };
    return table;
}

const Table& ORDINAL_TENS() {
    static const Table table{
        {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
        {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90},
    };
    return table;
}

const Table& ORDINAL_SCALES() {
    static const Table table{
        {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}};
    return table;
}

}  // namespace

Answer parse(std::string_view text) {
    const std::string l = lower(text);
    const auto ws = words(l);
    if (ws.empty()) return std::nullopt;
    const std::string_view last = ws.back();
    std::optional<std::int64_t> m;
    bool scale = false;
    if (const auto f = ORDINAL_ONES().find(last); f != ORDINAL_ONES().end()) {
        m = f->second;
    } else if (const auto t = ORDINAL_TENS().find(last); t != ORDINAL_TENS().end()) {
        m = t->second;
    } else if (const auto s = ORDINAL_SCALES().find(last); s != ORDINAL_SCALES().end()) {
        m = s->second;
        scale = true;
    }
    if (!m) return std::nullopt;
    std::int64_t n = *m;
    if (ws.size() >= 2) {
        const auto read = cardinal::words_to_number(join(std::span(ws).first(ws.size() - 1)));
        if (!read) return std::nullopt;
        const auto u = narrow64(*read);
        if (!u) return std::nullopt;
        if (scale) {
            if (__builtin_mul_overflow(*u, *m, &n)) return std::nullopt;
        } else {
            const std::int64_t step = *m < 10 ? 10 : 100;
            if (*u % step != 0) return std::nullopt;
            if (__builtin_add_overflow(*u, *m, &n)) return std::nullopt;
        }
    }
    return std::to_string(n) + std::string(ordinalSuffix(n));
}

}  // namespace vd::textnorm::itn::en::ordinal
