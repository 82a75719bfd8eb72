// Spoken cardinal numbers: the number readers every other tagger uses, and
// the tagger that writes a spoken cardinal in digits.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::cardinal {
namespace {

using Words = std::span<const std::string_view>;

const std::unordered_map<std::string_view, std::int64_t>& ONES() {
    static const std::unordered_map<std::string_view, std::int64_t> table{
        {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    };
    return table;
}

const std::unordered_map<std::string_view, std::int64_t>& TENS() {
    static const std::unordered_map<std::string_view, std::int64_t> table{
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
    };
    return table;
}

const std::unordered_map<std::string_view, i128>& SCALES() {
    static const std::unordered_map<std::string_view, i128> table{
        {"hundred", 100},
        {"thousand", 1000},
        {"million", 1000000},
        {"billion", 1000000000},
        {"trillion", 1000000000000},
        {"quadrillion", 1000000000000000},
        {"quintillion", 1000000000000000000},
        {"sextillion", static_cast<i128>(1000000000000000000) * 1000},
        {"lakh", 100000},
        {"crore", 10000000},
    };
    return table;
}

template <typename Table>
std::optional<typename Table::mapped_type> lookup(const Table& table, std::string_view word) {
    const auto found = table.find(word);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// The value a word before "hundred" multiplies: eleven to nineteen and the
// tens (fifteen hundred, twenty hundred).
std::optional<i128> hundredHead(std::string_view word) {
    if (const auto v = lookup(ONES(), word); v && *v >= 11 && *v <= 19) return *v;
    if (const auto v = lookup(TENS(), word)) return *v;
    return std::nullopt;
}

constexpr std::size_t kMaxDigits = 39;  // digits of the largest signed 128-bit value

// DIGITS (ASCII) as a value; none beyond the signed 128-bit range. The
// length is checked before anything is built, so a run of thousands of
// digits costs nothing.
std::optional<i128> readDigits(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > kMaxDigits) return std::nullopt;
    i128 value = 0;
    for (const char c : digits) {
        const auto next = checkedMul(value, 10);
        if (!next) return std::nullopt;
        const auto sum = checkedAdd(*next, c - '0');
        if (!sum) return std::nullopt;
        value = *sum;
    }
    return value;
}

// The digit rule: two or more digit words spelled out as one number.
std::optional<i128> digitRule(Words words) {
    std::size_t first = 0;
    while (first + 1 < words.size() && *single_digit_char(words[first]) == '0') ++first;
    if (words.size() - first > kMaxDigits) return std::nullopt;
    std::string digits;
    for (std::size_t i = first; i < words.size(); ++i) digits.push_back(*single_digit_char(words[i]));
    return readDigits(digits);
}

// Step 4 of the grammatical reader: left-to-right accumulation.
std::optional<i128> accumulate(Words words) {
    i128 total = 0;
    i128 pending = 0;
    for (const auto word : words) {
        if (const auto v = lookup(ONES(), word)) {
            const auto sum = checkedAdd(pending, *v);
            if (!sum) return std::nullopt;
            pending = *sum;
        } else if (const auto t = lookup(TENS(), word)) {
            const auto sum = checkedAdd(pending, *t);
            if (!sum) return std::nullopt;
            pending = *sum;
        } else if (word == "hundred") {
            const auto product = checkedMul(pending > 1 ? pending : 1, 100);
            if (!product) return std::nullopt;
            pending = *product;
        } else if (const auto s = lookup(SCALES(), word)) {
            const auto product = checkedMul(*s, pending > 1 ? pending : 1);
            if (!product) return std::nullopt;
            const auto sum = checkedAdd(total, *product);
            if (!sum) return std::nullopt;
            total = *sum;
            pending = 0;
        } else {
            return std::nullopt;
        }
    }
    return checkedAdd(total, pending);
}

// The grammatical reader over WORDS. "Fifteen hundred <rest>" reads the
// rest as a number of its own, which may again begin "fifteen hundred";
// that chain is walked in a loop rather than by recursion, so a hostile
// phrase of many such pairs costs neither stack nor quadratic time.
std::optional<i128> grammatical(Words words) {
    if (words.empty()) return std::nullopt;
    // digitsFrom[i]: whether every word from i on is a digit word.
    std::vector<bool> digitsFrom(words.size() + 1, true);
    for (std::size_t i = words.size(); i-- > 0;)
        digitsFrom[i] = digitsFrom[i + 1] && single_digit_char(words[i]).has_value();

    std::vector<i128> heads;  // the multipliers of the enclosing levels
    std::size_t start = 0;
    std::optional<i128> value;
    while (true) {
        const Words current = words.subspan(start);
        const auto head = current.size() >= 2 && current[1] == "hundred" ? hundredHead(current[0]) : std::nullopt;
        if (!head) {
            value = accumulate(current);
            break;
        }
        if (current.size() == 2) {
            value = *head * 100;
            break;
        }
        const Words rest = current.subspan(2);
        std::optional<i128> restValue;
        if (rest.size() == 1) {
            restValue = accumulate(rest);
        } else if (digitsFrom[start + 2]) {
            restValue = digitRule(rest);
        } else {
            heads.push_back(*head);
            start += 2;
            continue;
        }
        value = restValue ? checkedAdd(*head * 100, *restValue) : accumulate(current);
        break;
    }
    // Unwinding: a level whose rest reads adds it to its hundreds. A level
    // whose rest does not read would accumulate all its words instead, but
    // that fails too: its words hold the same unknown word, or reach a
    // larger value by the same monotone steps and overflow as well.
    while (!heads.empty()) {
        if (!value) return std::nullopt;
        value = checkedAdd(heads.back() * 100, *value);
        heads.pop_back();
    }
    return value;
}

struct Filtered {
    std::string lowered;
    std::vector<std::string_view> words;
};

Filtered filteredWords(std::string_view text) {
    Filtered out{lower(text), {}};
    for (const auto w : textnorm::words(out.lowered))
        if (w != "a" && w != "and") out.words.push_back(w);
    return out;
}

bool allDigitWords(Words words) {
    for (const auto w : words)
        if (!single_digit_char(w)) return false;
    return true;
}

// --- whole numbers ---
//
// A phrase of number words is read whole when it is a number as people say
// it and as the written-to-spoken side writes it: digit words one after the
// other, or groups below a thousand, each followed by a scale larger than the
// next one's, with "and" after a hundred or before the last group. The
// reader decides the value; the phrase is whole only when that value is the
// one its words say, so "fifteen hundred thousand" (which the reader adds
// up to 2500) is not.

struct Group {
    i128 value;
    std::size_t end;  // one past its last word
};

std::optional<Group> belowHundred(Words w, std::size_t p) {
    if (p >= w.size()) return std::nullopt;
    if (const auto v = lookup(ONES(), w[p]); v && *v >= 1) return Group{*v, p + 1};
    if (const auto t = lookup(TENS(), w[p])) {
        if (p + 1 < w.size()) {
            if (const auto o = lookup(ONES(), w[p + 1]); o && *o >= 1 && *o <= 9) return Group{*t + *o, p + 2};
        }
        return Group{*t, p + 1};
    }
    return std::nullopt;
}

// One group at P: "seven", "twenty six", "(a|one…nine) hundred [and] …";
// as the first group also "twelve hundred thirty four". A bare "a" is a
// group of one that only a scale may follow.
std::optional<Group> groupAt(Words w, std::size_t p, bool first) {
    if (p >= w.size()) return std::nullopt;
    const bool a = w[p] == "a";
    if (p + 1 < w.size() && w[p + 1] == "hundred") {
        std::optional<i128> head;
        if (a) {
            head = 1;
        } else if (const auto v = lookup(ONES(), w[p]); v && *v >= 1 && (*v <= 9 || first)) {
            head = *v;
        } else if (const auto t = lookup(TENS(), w[p]); t && first) {
            head = *t;
        }
        if (!head) return std::nullopt;
        Group g{*head * 100, p + 2};
        const std::size_t rest = g.end < w.size() && w[g.end] == "and" ? g.end + 1 : g.end;
        if (const auto r = belowHundred(w, rest)) {
            g.value += r->value;
            g.end = r->end;
        }
        return g;
    }
    if (a) return Group{1, p + 1};
    return belowHundred(w, p);
}

}  // namespace

std::size_t whole_number_length(std::span<const std::string_view> w) {
    std::size_t start = 0;
    if (!w.empty() && (w[0] == "minus" || w[0] == "negative")) start = 1;
    // Ends at which a whole number could stop, with the value its words say.
    std::vector<std::pair<std::size_t, i128>> ends;

    // Digit words spelled out: as many as the reader takes.
    std::size_t digits = start;
    while (digits < w.size() && single_digit_char(w[digits])) ++digits;
    if (digits - start >= 2) {
        for (std::size_t end = start + 2; end <= digits; ++end) {
            if (const auto v = digitRule(w.subspan(start, end - start))) ends.emplace_back(end, *v);
        }
    }

    // Groups and scales.
    std::size_t p = start;
    i128 total = 0;
    std::optional<i128> lastScale;
    while (true) {
        const bool first = !lastScale;
        std::size_t q = p;
        const bool anded = !first && q < w.size() && w[q] == "and";
        if (anded) ++q;
        const auto g = groupAt(w, q, first);
        if (!g) break;
        const bool bareA = w[q] == "a" && g->end == q + 1;
        std::optional<i128> scale;
        if (!anded && g->end < w.size()) {
            if (const auto s = lookup(SCALES(), w[g->end]); s && *s >= 1000 && (!lastScale || *s < *lastScale)) {
                scale = *s;
            }
        }
        if (!bareA) {
            if (const auto sum = checkedAdd(total, g->value)) ends.emplace_back(g->end, *sum);
        }
        if (!scale) break;
        const auto product = checkedMul(g->value, *scale);
        const auto sum = product ? checkedAdd(total, *product) : std::nullopt;
        if (!sum) break;
        total = *sum;
        lastScale = scale;
        p = g->end + 1;
        ends.emplace_back(p, total);
    }

    // The longest end whose reading is the value its words say.
    std::sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [end, value] : ends) {
        const std::vector<std::string_view> phrase(w.begin() + static_cast<std::ptrdiff_t>(start),
                                                   w.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<std::string_view> filtered;
        for (const auto word : phrase)
            if (word != "a" && word != "and") filtered.push_back(word);
        const auto read = filtered.size() >= 2 && allDigitWords(filtered) ? digitRule(filtered) : grammatical(filtered);
        if (read == value) return end;
    }
    return 0;
}

bool is_number_word(std::string_view word) {
    return ONES().contains(word) || TENS().contains(word) || SCALES().contains(word) || single_digit_char(word) ||
           word == "a" || word == "and" || word == "minus" || word == "negative";
}

bool is_whole_number(std::string_view text) {
    const std::string l = lower(trim(text));
    const auto w = textnorm::words(l);
    return !w.empty() && whole_number_length(w) == w.size();
}

std::optional<char> single_digit_char(std::string_view word) {
    if (word == "o" || word == "oh" || word == "zero") return '0';
    static constexpr std::string_view kDigits[] = {"one", "two",   "three", "four", "five",
                                                   "six", "seven", "eight", "nine"};
    for (std::size_t i = 0; i < 9; ++i)
        if (word == kDigits[i]) return static_cast<char>('1' + i);
    return std::nullopt;
}

std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view>& words) {
    return grammatical(words);
}

std::optional<i128> words_to_number(std::string_view text) {
    const Filtered f = filteredWords(text);
    if (f.words.empty()) return std::nullopt;
    if (f.words.size() >= 2 && allDigitWords(f.words)) return digitRule(f.words);
    return grammatical(f.words);
}

std::optional<i128> words_to_number_aviation(std::string_view text) {
    const Filtered f = filteredWords(text);
    const Words words = f.words;
    if (words.empty()) return std::nullopt;
    if (words.size() >= 2 && allDigitWords(words)) return digitRule(words);
    for (const auto w : words)
        if (SCALES().contains(w)) return grammatical(words);
    std::vector<std::int64_t> chunks;
    for (std::size_t i = 0; i < words.size();) {
        if (const auto t = lookup(TENS(), words[i])) {
            const auto next = i + 1 < words.size() ? lookup(ONES(), words[i + 1]) : std::nullopt;
            if (next && *next >= 1 && *next <= 9) {
                chunks.push_back(*t + *next);
                i += 2;
            } else {
                chunks.push_back(*t);
                i += 1;
            }
        } else if (const auto o = lookup(ONES(), words[i])) {
            chunks.push_back(*o);
            i += 1;
        } else {
            return grammatical(words);
        }
    }
    if (chunks.size() < 2) return grammatical(words);
    std::string digits;
    for (const auto c : chunks) {
        digits += std::to_string(c);
        // Leading zeros vanish; past that, a string this long is out of range.
        if (digits.size() > 2 * kMaxDigits) {
            const auto firstNonZero = digits.find_first_not_of('0');
            if (firstNonZero != std::string::npos && digits.size() - firstNonZero > kMaxDigits) return std::nullopt;
        }
    }
    return readDigits(digits);
}

Answer parse_with_reading(std::string_view text, Reader reader) {
    const std::string_view t = trim(text);
    const std::string l = lower(t);
    if (l == "zero") return std::string(t);
    if (l == "twelve" && startsUpper(t)) return std::string(t);
    bool negative = false;
    std::string_view rest = l;
    if (rest.starts_with("minus ")) {
        negative = true;
        rest.remove_prefix(6);
    } else if (rest.size() >= 9 && rest.starts_with("negative ")) {
        negative = true;
        rest.remove_prefix(9);
    }
    const auto value = reader(rest);
    if (!value) return std::nullopt;
    return negative ? "-" + decimalText(*value) : decimalText(*value);
}

}  // namespace vd::textnorm::itn::en::cardinal
