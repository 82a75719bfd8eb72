/*
 * Reads strict decimal text into a 64-bit integer and turns integers into English cardinal or
 * ordinal words. spellOut() formats through a per-thread clone of one shared ICU formatter.
 * ordinal() takes 1 to 19 from a table and otherwise rewrites the ending of what spellOut() gives.
 * When no formatter could be built, spellOut() gives nullopt and ordinal() falls back to digits.
 */
#include "speech/TTS/SSML/NumberWords.hpp"

#include <unicode/locid.h>
#include <unicode/rbnf.h>

#include <array>
#include <charconv>
#include <memory>

#include "platform/text/IcuStrings.hpp"

namespace vd::speech::NumberWords {

namespace {

// The formatter is built once; each thread formats with its own clone, as
// ICU formatters keep working state while they format.
const icu::RuleBasedNumberFormat* prototypeFormatter() {
    static const std::unique_ptr<icu::RuleBasedNumberFormat> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"),
                                                                  status);
        // A failed build leaves null in the static, so it is not tried again and later calls see
        // null too.
        if (U_FAILURE(status)) made.reset();
        if (made) {
            made->setMaximumFractionDigits(0);
            made->setRoundingMode(icu::NumberFormat::kRoundDown);
        }
        return made;
    }();
    return prototype.get();
}

icu::RuleBasedNumberFormat* threadFormatter() {
    // Cloned on a thread's first use and destroyed when the thread ends.
    thread_local std::unique_ptr<icu::RuleBasedNumberFormat> formatter = []() -> std::unique_ptr<icu::RuleBasedNumberFormat> {
        const icu::RuleBasedNumberFormat* prototype = prototypeFormatter();
        if (prototype == nullptr) return nullptr;
        return std::unique_ptr<icu::RuleBasedNumberFormat>(prototype->clone());
    }();
    return formatter.get();
}

// Indexed by the number itself; slot 0 is a filler that ordinal() does not read, as it admits 1 to
// 19.
constexpr std::array<std::string_view, 20> kOrdinalWords = {
    "",           "first",      "second",  "third",     "fourth",     "fifth",     "sixth",
    "seventh",    "eighth",     "ninth",   "tenth",     "eleventh",   "twelfth",   "thirteenth",
    "fourteenth", "fifteenth",  "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

// On false WORDS is untouched, so callers can chain several endings with "||" and stop at the
// first that fits.
bool replaceEnding(std::string& words, std::string_view ending, std::string_view replacement) {
    if (!words.ends_with(ending)) return false;
    words.replace(words.size() - ending.size(), ending.size(), replacement);
    return true;
}

std::string addOrdinalSuffix(std::string words, std::int64_t n) {
    // The last two digits are tested before the last one: 112 ends in 2, yet "one hundred twelve"
    // needs "twelfth", not "second".
    const std::int64_t lastTwo = n % 100;
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        if (replaceEnding(words, "eleven", "eleventh") || replaceEnding(words, "twelve", "twelfth") ||
            replaceEnding(words, "thirteen", "thirteenth")) {
            return words;
        }
        return words + "th";
    }
    bool done = false;
    switch (n % 10) {
        // Tens end in "y", so "twenty" becomes "twentieth"; "one hundred" and "one hundred ten" do
        // not match and take the plain "th" below.
        case 0: done = replaceEnding(words, "y", "ieth"); break;
        case 1: done = replaceEnding(words, "one", "first"); break;
        case 2: done = replaceEnding(words, "two", "second"); break;
        case 3: done = replaceEnding(words, "three", "third"); break;
        case 5: done = replaceEnding(words, "five", "fifth"); break;
        case 8: done = replaceEnding(words, "eight", "eighth"); break;
        case 9: done = replaceEnding(words, "nine", "ninth"); break;
        default: break;
    }
    // Digits 4, 6 and 7 have no case because adding "th" is enough: "twenty-four" becomes
    // "twenty-fourth".
    return done ? words : words + "th";
}

}  // namespace

std::optional<std::string> spellOut(std::int64_t value) {
    icu::RuleBasedNumberFormat* formatter = threadFormatter();
    if (formatter == nullptr) return std::nullopt;
    icu::UnicodeString out;
    formatter->format(static_cast<int64_t>(value), out);
    if (out.isBogus() || out.isEmpty()) return std::nullopt;
    return vd::unicode::icu_strings::toUtf8(out);
}

std::optional<std::int64_t> readWholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        // Refuses "1,000", "5 " and "+-5" alike, so callers must strip blanks and grouping marks
        // first.
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsed as its negative so that the most negative value fits too.
    std::uint64_t magnitude = 0;
    // The sign is already off, so this reads an unsigned magnitude; one too large for 64 bits
    // reports an error and gives none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMaxPositive + 1) return std::nullopt;
        // The magnitude 9223372036854775808 has no positive int64_t, so INT64_MIN is returned
        // directly; negating a converted value would overflow.
        return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::string ordinal(std::int64_t n) {
    if (n >= 1 && n <= 19) return std::string(kOrdinalWords[static_cast<std::size_t>(n)]);
    if (auto words = spellOut(n)) return addOrdinalSuffix(std::move(*words), n);
    return std::to_string(n) + "th";
}

}  // namespace vd::speech::NumberWords
