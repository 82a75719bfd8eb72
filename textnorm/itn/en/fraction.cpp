// Spoken fractions: "three quarters" becomes 3/4.

#include <algorithm>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::fraction {
namespace {

// Keeps the number form beside the value, because parse must check that the denominator agrees
// with the numerator.
struct Denominator {
    std::int64_t value;
    bool plural;
};

struct Form {
    std::string_view word;
    std::int64_t value;
    bool singular;  // also accepted without the final "s"
};

// There is no entry for "second", so "one second" is not taken for a half; the value 2 comes only
// from "half" and "halves".
constexpr Form kForms[] = {
    {"third", 3, true},
    {"fourth", 4, true},
    {"fifth", 5, true},
    {"sixth", 6, true},
    {"seventh", 7, true},
    {"eighth", 8, true},
    {"ninth", 9, true},
    {"tenth", 10, true},
    {"eleventh", 11, true},
    {"twelfth", 12, true},
    {"thirteenth", 13, true},
    {"fourteenth", 14, true},
    {"fifteenth", 15, true},
    {"sixteenth", 16, true},
    {"seventeenth", 17, true},
    {"eighteenth", 18, true},
    {"nineteenth", 19, true},
    {"twentieth", 20, true},
    {"thirtieth", 30, true},
    {"fortieth", 40, true},
    {"fiftieth", 50, true},
    {"sixtieth", 60, true},
    {"seventieth", 70, true},
    {"eightieth", 80, true},
    {"ninetieth", 90, true},
    {"hundredth", 100, false},
    {"thousandth", 1000, false},
    {"millionth", 1000000, false},
    {"billionth", 1000000000, false},
};

// Halves and quarters are matched whole, since cutting the "s" from "halves" would leave "halve".
// Other words lose a final "s" and are looked up by stem: "eighths" gives 8, plural.
std::optional<Denominator> denominator(std::string_view word) {
    if (word == "half") return Denominator{2, false};
    if (word == "halves") return Denominator{2, true};
    if (word == "quarter") return Denominator{4, false};
    if (word == "quarters") return Denominator{4, true};
    const bool plural = word.ends_with('s');
    const std::string_view stem = plural ? word.substr(0, word.size() - 1) : word;
    for (const auto& form : kForms) {
        if (stem != form.word) continue;
        // The large denominators need their plural: "hundredths" gives 100, while "hundredth" is
        // refused.
        if (!plural && !form.singular) return std::nullopt;
        return Denominator{form.value, plural};
    }
    return std::nullopt;
}

}  // namespace

// The last word is the denominator and all words before it form the numerator: "twenty one
// hundredths" splits into 21 and 100 and gives 21/100. The word views point into l, which must
// outlive them.
Answer parse(std::string_view text) {
    const std::string l = lower(text);
    const auto ws = words(l);
    if (ws.size() < 2) return std::nullopt;
    const auto d = denominator(ws.back());
    if (!d) return std::nullopt;
    const auto numeratorWords = std::span(ws).first(ws.size() - 1);
    // A whole number joined to a fraction ("one and a half") is a mixed
    // number, which a plain n/d cannot write: the reader would drop "and a"
    // and give 1/2.
    if (std::find(numeratorWords.begin(), numeratorWords.end(), "and") != numeratorWords.end()) return std::nullopt;
    const auto numerator = cardinal::words_to_number(join(numeratorWords));
    // Zero and negative numerators are refused.
    if (!numerator || *numerator < 1) return std::nullopt;
    // A numerator above one needs a plural denominator, so "three quarter" does not read.
    if (*numerator != 1 && !d->plural) return std::nullopt;
    return textnorm::decimalText(*numerator) + "/" + std::to_string(d->value);
}

}  // namespace vd::textnorm::itn::en::fraction
