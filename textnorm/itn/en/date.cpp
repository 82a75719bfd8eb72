// Spoken dates: quarters, eras, decades, days of months and years.

#include <algorithm>

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::date {
namespace {

struct Named {
    std::string_view word;
    std::int64_t value;
};

constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};

constexpr Named kDecades[] = {{"twenties", 20}, {"thirties", 30},  {"forties", 40},  {"fifties", 50},
                              {"sixties", 60},  {"seventies", 70}, {"eighties", 80}, {"nineties", 90}};

// Compared with the whole text before the decade word, which is why "twenty one" can be a single
// key.
constexpr Named kCenturies[] = {{"ten", 10},      {"eleven", 11},   {"twelve", 12},  {"thirteen", 13},
                                {"fourteen", 14}, {"fifteen", 15},  {"sixteen", 16}, {"seventeen", 17},
                                {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},  {"twenty one", 21}};

// First words that stand for hundreds. "ten" is absent, so parse_year_number finds no year in "ten
// sixty six", whose words add up to 76; era() has its own rule for it.
constexpr Named kYearHeads[] = {{"eleven", 1100},   {"twelve", 1200},  {"thirteen", 1300},  {"fourteen", 1400},
                                {"fifteen", 1500},  {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800},
                                {"nineteen", 1900}, {"twenty", 2000}};

constexpr std::string_view kTeenWords[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kTensWords[] = {"twenty", "thirty",  "forty",  "fifty",
                                           "sixty",  "seventy", "eighty", "ninety"};

template <std::size_t N>
std::optional<std::int64_t> valueOf(const Named (&table)[N], std::string_view word) {
    for (const auto& entry : table)
        if (entry.word == word) return entry.value;
    return std::nullopt;
}

template <std::size_t N>
bool among(const std::string_view (&table)[N], std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// "ten" may end a spoken year (nineteen ten) but not begin one, in step with kYearHeads.
bool isTeenFromEleven(std::string_view w) { return w != "ten" && among(kTeenWords, w); }

// Drops "a" and "and", and joins two or more digit words into one number: "one nine eight four" is
// 1984. Other phrases are added up by the rules of number words, with no value if a word is
// unknown.
std::optional<i128> reads(std::string_view text) { return cardinal::words_to_number(text); }

using Words = std::span<const std::string_view>;

// The digits of a written ordinal ("21st" gives "21").
std::optional<std::string> ordinalDay(Words ws) {
    const auto written = ordinal::parse(join(ws));
    if (!written) return std::nullopt;
    std::string digits;
    for (const char c : *written)
        if (isAsciiDigit(c)) digits.push_back(c);
    return digits;
}

// The month as the speaker wrote it: the first word of T that lower-cases
// to the month word.
std::string monthAsSpoken(Words spoken, std::string_view month) {
    for (const auto w : spoken)
        if (lower(w) == month) return std::string(w);
    return std::string(month);
}

Answer quarter(std::string_view l) {
    static constexpr std::pair<std::string_view, std::string_view> kQuarters[] = {{"first quarter of ", "Q1"},
                                                                                  {"second quarter of ", "Q2"},
                                                                                  {"third quarter of ", "Q3"},
                                                                                  {"fourth quarter of ", "Q4"}};
    // The shortest prefix has 17 characters, so nothing this short can match.
    if (l.size() <= 16) return std::nullopt;
    for (const auto& [prefix, label] : kQuarters) {
        if (!l.starts_with(prefix)) continue;
        // "second quarter of twenty twenty two" becomes "Q2 2022". A quarter whose year does not
        // read gives no answer.
        const auto year = parse_year_number(l.substr(prefix.size()));
        if (!year) return std::nullopt;
        return std::string(label) + " " + decimalText(*year);
    }
    return std::nullopt;
}

Answer era(std::string_view l) {
    // The leading space means that a bare "bc" never matches, and it puts the letter that tells
    // the eras apart at suffix[1].
    for (const std::string_view suffix : {" b c", " bc", " a d", " ad"}) {
        if (!l.ends_with(suffix)) continue;
        const std::string_view p = l.substr(0, l.size() - suffix.size());
        const auto ws = words(p);
        std::optional<i128> year;
        if (ws.size() >= 2) {
            const auto a = reads(ws[0]);
            const auto b = reads(join(Words(ws).subspan(1)));
            // The first word counts as hundreds when both parts are below 100: "ten sixty six a d"
            // gives 10 * 100 + 66, "1066AD". In "five hundred bc" the second part is 100, so the
            // phrase is read as a whole below, as 500.
            if (a && *a >= 1 && *a <= 99 && b && *b >= 0 && *b <= 99) year = *a * 100 + *b;
        }
        if (!year) year = reads(p);
        if (!year) return std::nullopt;
        return decimalText(*year) + (suffix[1] == 'b' ? "BC" : "AD");
    }
    return std::nullopt;
}

Answer decade(std::string_view l) {
    for (const auto& d : kDecades) {
        if (!l.ends_with(d.word)) continue;
        // No decade word ends in another, so the first match decides. "nineteen eighties" leaves
        // "nineteen" and gives "1980s"; "eighties" alone gives "80s".
        const std::string_view before = trim(l.substr(0, l.size() - d.word.size()));
        if (before.empty()) return std::to_string(d.value) + "s";
        if (const auto century = valueOf(kCenturies, before))
            return std::to_string(*century) + std::to_string(d.value) + "s";
        return std::nullopt;
    }
    return std::nullopt;
}

Answer ordinalDayOfMonth(std::string_view l, Words spoken) {
    if (!l.starts_with("the ")) return std::nullopt;
    const std::string_view rest = l.substr(4);
    // The first " of " splits day from month; a text without one is left to the later readers.
    const auto of = rest.find(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    const auto day = ordinal::parse(rest.substr(0, of));
    if (!day) return std::nullopt;
    std::string digits;
    for (const char c : *day)
        if (isAsciiDigit(c)) digits.push_back(c);
    const auto second = words(rest.substr(of + 4));
    if (second.empty() || !find_month(second[0])) return std::nullopt;
    const std::string month = monthAsSpoken(spoken, second[0]);
    if (second.size() == 1) return digits + " " + month;
    // Words after the month must read as a year, or the whole phrase is refused rather than cut
    // short.
    const auto year = parse_year_number(join(Words(second).subspan(1)));
    if (!year) return std::nullopt;
    return digits + " " + month + " " + decimalText(*year);
}

Answer monthAndYear(Words ws, Words spoken) {
    if (ws.size() < 2 || !find_month(ws[0])) return std::nullopt;
    // Runs before monthAndDay, so words after the month that read as a year are taken as one.
    // "july five" passes on to the day reader, because 5 is below the least year accepted.
    const auto year = parse_year_number(join(ws.subspan(1)));
    if (!year) return std::nullopt;
    // The month keeps the speaker's capitals. Index 0 fits both lists because parse() has checked
    // that they are equally long.
    return std::string(spoken[0]) + " " + decimalText(*year);
}

Answer monthAndDay(Words ws, Words spoken) {
    if (ws.size() < 2 || !find_month(ws[0])) return std::nullopt;
    const std::string month(spoken[0]);
    const std::size_t n = ws.size();
    // Tries one, two, then three words as an ordinal day, with the rest as the year. In "july
    // twenty first nineteen eighty" the day ends at k = 3 and the rest gives 1980. If the rest
    // does not read, a longer day is tried.
    for (std::size_t k = 2; k <= 4 && k <= n; ++k) {
        const auto day = ordinalDay(ws.subspan(1, k - 1));
        if (!day) continue;
        if (k == n) return month + " " + *day;
        if (const auto year = parse_year_number(join(ws.subspan(k))))
            return month + " " + *day + " " + decimalText(*year);
    }
    // No ordinal fitted, so the day may be one plain number word: "july five twenty twenty" gives
    // "july 5 2020".
    const auto d = reads(ws[1]);
    if (!d || *d < 1 || *d > 31) return std::nullopt;
    if (n == 2) return month + " " + decimalText(*d);
    const auto year = parse_year_number(join(ws.subspan(2)));
    if (!year) return std::nullopt;
    return month + " " + decimalText(*d) + " " + decimalText(*year);
}

Answer yearAlone(std::string_view l, Words ws) {
    std::optional<i128> year;
    if (l.size() >= 12 && (l.starts_with("two thousand") || l.starts_with("one thousand"))) {
        year = parse_year_number(l);
    } else if (ws.size() == 2) {
        // Two words are a year only in shapes like "twenty ten" or "nineteen eighty". "twenty
        // five" must stay out, since parse_year_number would make it 2005.
        if ((ws[0] == "twenty" && among(kTeenWords, ws[1])) ||
            (isTeenFromEleven(ws[0]) && (among(kTeenWords, ws[1]) || among(kTensWords, ws[1]))))
            year = parse_year_number(l);
    } else if (ws.size() >= 3) {
        if (ws[0] == "twenty" || isTeenFromEleven(ws[0])) year = parse_year_number(l);
    }
    if (!year) return std::nullopt;
    return decimalText(*year);
}

}  // namespace

bool find_month(std::string_view word) { return among(kMonths, word); }

std::optional<i128> parse_year_number(std::string_view text) {
    const auto ws = words(text);
    if (ws.empty()) return std::nullopt;
    for (const auto& [prefix, base] :
         {std::pair<std::string_view, i128>{"two thousand", 2000}, {"one thousand", 1000}}) {
        if (text.size() < 12 || !text.starts_with(prefix)) continue;
        // Both prefixes are 12 characters long, so one offset serves the two.
        std::string_view rest = trim(text.substr(12));
        if (base == 2000) rest = trim(stripPrefixes(rest, "and "));
        if (rest.empty()) return base;
        const auto n = reads(rest);
        if (!n) return std::nullopt;
        return checkedAdd(base, *n);
    }
    if (ws.size() >= 2) {
        if (const auto h = valueOf(kYearHeads, ws[0])) {
            const std::string r = join(Words(ws).subspan(1));
            const std::string_view rv = r;
            // "nineteen oh five" skips the "oh" and gives 1900 + 5. If the remainder does not
            // read, there is no second try with the whole text.
            if (rv.starts_with("oh ") || rv.starts_with("o ")) {
                const auto n = reads(rv.substr(rv.starts_with("oh ") ? 3 : 2));
                if (!n) return std::nullopt;
                return checkedAdd(*h, *n);
            }
            // A rest of 100 or more is not the second half of a year. "nineteen hundred" has the
            // rest 100, falls through, and is read whole as 1900.
            if (const auto n = reads(rv); n && *n >= 0 && *n < 100) return *h + *n;
        }
    }
    // The bounds apply to this last reading only; the "thousand" forms above return without them.
    const auto n = reads(text);
    if (n && *n >= 100 && *n <= 9999) return n;
    return std::nullopt;
}

// The readers run in a fixed order and the first answer wins. WS views the local lower-cased copy
// and SPOKEN the caller's text, so answers are built as strings of their own.
Answer parse(std::string_view text) {
    const std::string_view t = trim(text);
    const std::string lowered = lower(t);
    const std::string_view l = lowered;
    const auto ws = words(l);
    const auto spoken = words(t);
    if (spoken.size() != ws.size()) return std::nullopt;  // lower-casing never adds or removes white space
    if (auto a = quarter(l)) return a;
    if (auto a = era(l)) return a;
    if (auto a = decade(l)) return a;
    if (auto a = ordinalDayOfMonth(l, spoken)) return a;
    if (auto a = monthAndYear(ws, spoken)) return a;
    if (auto a = monthAndDay(ws, spoken)) return a;
    return yearAlone(l, ws);
}

}  // namespace vd::textnorm::itn::en::date
