// Spoken telephone numbers, social-security numbers, dotted numbers and
// letter-and-digit codes.

#include <algorithm>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::telephone {
namespace {

constexpr std::string_view kTeens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                       "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kTens[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::string_view kScaleWords[] = {"hundred",     "thousand",    "million",    "billion", "trillion",
                                            "quadrillion", "quintillion", "sextillion", "lakh",    "crore"};

bool isDigitWord(std::string_view w) { return word_to_digit(w).has_value(); }

bool isLetterWord(std::string_view lowerWord) {
    return lowerWord.size() == 1 && isAsciiLower(lowerWord[0]) && lowerWord[0] != 'o';
}

bool inPhoneVocabulary(std::string_view w) {
    return isDigitWord(w) || w == "double" || w == "triple" || is_teen_word(w) || is_tens_word(w);
}

bool isScaleWord(std::string_view w) {
    return std::find(std::begin(kScaleWords), std::end(kScaleWords), w) != std::end(kScaleWords);
}

std::optional<i128> reads(std::string_view text) { return cardinal::words_to_number(text); }

std::string joined(std::string_view a, std::string_view b) {
    std::string out(a);
    out.push_back(' ');
    out.append(b);
    return out;
}

// A digit reading skips no word but a leading "plus": a word it cannot
// read would otherwise vanish from the written number ("call five five
// five one two three four" losing "call"), so the reading declines and
// the text stays as it was spoken.
bool skippable(std::span<const std::string_view> ws, std::size_t i) { return i == 0 && ws[i] == "plus"; }

// "double" and the word after it: a digit twice, or a number read twice
// ("double ten" is 1010). Advances I past both when it applies.
bool readDouble(std::span<const std::string_view> ws, std::size_t& i, std::string& out) {
    if (ws[i] != "double" || i + 1 >= ws.size()) return false;
    if (const auto d = word_to_digit(ws[i + 1])) {
        out.append(2, *d);
    } else if (const auto n = reads(ws[i + 1])) {
        out += decimalText(*n) + decimalText(*n);
    } else {
        return false;
    }
    i += 2;
    return true;
}

// The dotted reading of one group: pairs first, no "triple".
std::optional<std::string> dottedGroup(std::span<const std::string_view> ws) {
    std::string out;
    for (std::size_t i = 0; i < ws.size();) {
        if (const auto d = word_to_digit(ws[i])) {
            out.push_back(*d);
            i += 1;
            continue;
        }
        if (readDouble(ws, i, out)) continue;
        if (i + 1 < ws.size()) {
            if (const auto pair = reads(joined(ws[i], ws[i + 1]))) {
                out += decimalText(*pair);
                i += 2;
                continue;
            }
        }
        if (const auto n = reads(ws[i])) {
            out += decimalText(*n);
            i += 1;
            continue;
        }
        if (!skippable(ws, i)) return std::nullopt;
        i += 1;
    }
    return out;
}

Answer dottedNumber(std::string_view t) {
    const auto pieces = splitAll(t, " dot ");
    if (pieces.size() < 2) return std::nullopt;
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const auto ws = words(pieces[k]);
        if (ws.empty()) return std::nullopt;
        const auto group = dottedGroup(ws);
        if (!group || group->empty()) return std::nullopt;
        if (k > 0) out.push_back('.');
        out += *group;
    }
    return out;
}

Answer socialSecurity(std::string_view input, std::string_view t) {
    const auto q = t.find("ssn");
    std::string_view rest = trim(t.substr(q + 3));
    if (rest.starts_with("is ")) rest.remove_prefix(3);
    // The label in the speaker's own case, found where the lower-cased text
    // has it (no other character lower-cases to these letters).
    const std::string_view spoken = trim(input);
    const auto at = findNoCase(spoken, "ssn");
    const std::string_view label = at != std::string_view::npos ? spoken.substr(at, 3) : t.substr(q, 3);
    const auto digits = parse_digit_sequence_with_double(rest);
    // Exactly nine digits: the written form has no place for more, and
    // dropping them would lose what was said.
    if (!digits || digits->size() != 9) return std::nullopt;
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    if (q == 0) return std::string(label) + " is " + number;
    return std::string(trim(t.substr(0, q))) + " " + std::string(label) + " is " + number;
}

Answer letterAndDigit(std::string_view input) {
    const auto ws = words(input);
    if (ws.size() < 2) return std::nullopt;
    std::vector<std::string> lowered;
    lowered.reserve(ws.size());
    for (const auto w : ws) lowered.push_back(lower(w));
    const auto numeric = [](std::string_view w) { return isDigitWord(w) || is_teen_word(w) || is_tens_word(w); };
    const bool anyLetter = std::any_of(lowered.begin(), lowered.end(), [](const auto& w) { return isLetterWord(w); });
    const bool anyNumeric = std::any_of(lowered.begin(), lowered.end(), [&](const auto& w) { return numeric(w); });
    if (!anyLetter || !anyNumeric) return std::nullopt;
    const bool compact = isDigitWord(lowered[0]) && std::all_of(lowered.begin(), lowered.end(), [&](const auto& w) {
                             return isLetterWord(w) || numeric(w);
                         });

    std::string out;
    std::string letters;
    bool glued = false;
    const auto cased = [](const std::string& l) {
        if (!should_uppercase_abbrev(l)) return l;
        std::string up = l;
        for (auto& c : up) c = asciiUpper(c);
        return up;
    };
    for (std::size_t i = 0; i < ws.size();) {
        const std::string& w = lowered[i];
        if (isLetterWord(w)) {
            letters += w;
            i += 1;
            continue;
        }
        if (!letters.empty()) {
            glued = glued || compact;
            if (!glued && !out.empty() && out.back() != ' ') out.push_back(' ');
            out += cased(letters);
            if (!glued && letters != "x") out.push_back(' ');
            letters.clear();
        }
        const bool hasNext = i + 1 < ws.size();
        const std::string* next = hasNext ? &lowered[i + 1] : nullptr;
        if (hasNext && is_tens_word(w) && is_tens_word(*next)) {
            const auto a = reads(w);
            const auto b = reads(*next);
            if (a && b) {
                out += decimalText(*a * 100 + *b);
                i += 2;
                glued = true;
                continue;
            }
        }
        if (hasNext && is_teen_word(w) && is_tens_word(*next)) {
            const auto a = reads(w);
            const auto b = reads(*next);
            if (a && b) {
                out += decimalText(*a * 100 + *b);
                i += 2;
                glued = true;
                continue;
            }
        }
        if (hasNext && is_tens_word(w)) {
            const auto m = reads(joined(w, *next));
            const auto alone = reads(w);
            if (m && alone && *m > *alone) {
                out += decimalText(*m);
                i += 2;
                glued = true;
                continue;
            }
        }
        if (const auto d = word_to_digit(w)) {
            out.push_back(*d);
            i += 1;
            glued = true;
            continue;
        }
        if (const auto n = reads(w); n && *n >= 10 && *n <= 99) {
            out += decimalText(*n);
            i += 1;
            glued = true;
            continue;
        }
        if (!out.empty() && out.back() != ' ') out.push_back(' ');
        out += ws[i];
        i += 1;
        glued = false;
    }
    if (!letters.empty()) out += cased(letters);
    if (out.empty() || out == input) return std::nullopt;
    return out;
}

std::string grouped(const std::string& d) {
    const std::size_t n = d.size();
    if (n <= 3) return d;
    if (n == 7) return d.substr(0, 3) + "-" + d.substr(3);
    if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    if (n >= 12) return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
    return d.substr(0, 3) + "-" + d.substr(3);
}

}  // namespace

std::optional<char> word_to_digit(std::string_view word) { return cardinal::single_digit_char(word); }

bool is_teen_word(std::string_view word) {
    return std::find(std::begin(kTeens), std::end(kTeens), word) != std::end(kTeens);
}

bool is_tens_word(std::string_view word) {
    return std::find(std::begin(kTens), std::end(kTens), word) != std::end(kTens);
}

bool should_uppercase_abbrev(std::string_view letters) {
    for (const std::string_view a : {"rx", "rtx", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"})
        if (letters == a) return true;
    return false;
}

Answer parse_digit_sequence_with_double(std::string_view text) {
    const auto ws = words(text);
    if (ws.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < ws.size();) {
        const bool hasNext = i + 1 < ws.size();
        if (readDouble(ws, i, out)) continue;
        if (ws[i] == "triple" && hasNext) {
            if (const auto d = word_to_digit(ws[i + 1])) {
                out.append(3, *d);
                i += 2;
                continue;
            }
        }
        if (const auto d = word_to_digit(ws[i])) {
            out.push_back(*d);
            i += 1;
            continue;
        }
        if (const auto n = reads(ws[i])) {
            if (hasNext) {
                if (const auto m = reads(joined(ws[i], ws[i + 1])); m && *m != *n) {
                    out += decimalText(*m);
                    i += 2;
                    continue;
                }
            }
            out += decimalText(*n);
            i += 1;
            continue;
        }
        if (!skippable(ws, i)) return std::nullopt;
        i += 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

Answer parse_phone_number(std::string_view t) {
    bool plus = false;
    std::string code;
    std::string_view digitText = t;
    if (t.size() >= 5 && t.starts_with("plus ")) {
        plus = true;
        const auto ws = words(t.substr(5));
        std::size_t consumed = 0;
        if (!ws.empty()) {
            const auto pair = ws.size() >= 2 && is_tens_word(ws[0]) ? reads(joined(ws[0], ws[1])) : std::nullopt;
            if (pair && *pair >= 10 && *pair <= 999) {
                code = decimalText(*pair);
                consumed = 2;
            } else if (const auto d = word_to_digit(ws[0])) {
                code.push_back(*d);
                consumed = 1;
                if (ws.size() >= 2) {
                    if (const auto d2 = word_to_digit(ws[1])) {
                        code.push_back(*d2);
                        consumed = 2;
                    }
                }
            } else if (const auto v = is_tens_word(ws[0]) ? reads(ws[0]) : std::nullopt; v && *v >= 10 && *v <= 99) {
                code = decimalText(*v);
                consumed = 1;
            }
        }
        if (!code.empty()) {
            const std::string remaining = join(std::span(ws).subspan(consumed));
            const auto at = remaining.empty() ? std::string_view::npos : t.find(remaining);
            digitText = at == std::string_view::npos ? std::string_view() : t.substr(at);
            code = "+" + code;
        }
    }
    const auto digits = parse_digit_sequence_with_double(digitText);
    if (!digits) return std::nullopt;
    if (!plus && digits->size() < 3) return std::nullopt;
    const std::string written = grouped(*digits);
    if (!code.empty()) return code + " " + written;
    return written;
}

Answer parse(std::string_view text) {
    const std::string lowered = lower(text);
    const std::string_view t = trim(lowered);
    if (t.find(',') != std::string_view::npos) return std::nullopt;
    if (t.find(" point ") != std::string_view::npos) return std::nullopt;
    if (t.find(" dot ") != std::string_view::npos) return dottedNumber(t);
    if (t.find("ssn") != std::string_view::npos) return socialSecurity(text, t);
    if (auto code = letterAndDigit(text)) return code;
    const auto ws = words(t);
    if (std::none_of(ws.begin(), ws.end(), inPhoneVocabulary)) return std::nullopt;
    if (std::any_of(ws.begin(), ws.end(), isScaleWord)) return std::nullopt;
    return parse_phone_number(t);
}

}  // namespace vd::textnorm::itn::en::telephone
