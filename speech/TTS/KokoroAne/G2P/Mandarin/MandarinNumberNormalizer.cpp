/*
 * Rewrites numbers in a text as Chinese words by running an ordered list of pattern rules, each
 * over the result of the one before. Order carries the meaning: dates, times, money, percentages
 * and fractions go first, and the plain decimal and integer rules take the digits left over. Years
 * are spelled digit by digit, other integers go through the cardinal reading, which works in
 * groups of four digits, and decimals combine a cardinal with spelled digits. An integer too large
 * for 64 bits stays as written in the integer rules, while the decimal reading spells it out.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "platform/text/Characters.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech::MandarinNumberNormalizer {

namespace {

constexpr std::array<std::string_view, 10> kDigits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by four-digit group, lowest first. Four units cover sixteen digits; cardinal() spells
// longer values digit by digit.
constexpr std::array<std::string_view, 4> kGroupUnits = {"", "万", "亿", "兆"};

using Groups = std::vector<std::string_view>;

// The transform gets the whole match at index 0 and the captures from 1. They are views into the
// text being scanned, so the result has to be a string of its own.
struct Rule {
    text::Regex pattern;
    std::function<std::string(const Groups&)> transform;
};

// TEXT as a signed 64-bit integer: an optional sign, then ASCII digits only.
std::optional<std::int64_t> readInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // The negative side reaches one further than the positive. That one magnitude, max + 1,
    // doesn't fit a signed value before negation, so the minimum is returned directly.
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > max) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max + 1) return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// An integer the cardinal reading can take; the most negative value stays
// as written, like any other text that is no readable integer.
std::optional<std::int64_t> readableInteger(std::string_view text) {
    // cardinal() throws for the minimum; filtering it here keeps intToHanzi() and decimal() from
    // passing it on.
    const auto value = readInteger(text);
    if (!value || *value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return value;
}

// Leading zeros disappear, as the text goes through a number: "05" becomes 五.
std::string intToHanzi(std::string_view text) {
    const auto value = readableInteger(text);
    return value ? cardinal(*value) : std::string(text);
}

// Takes 0 to 9999 and returns nothing for 0. 1005 gives 一千零五, 1050 gives 一千零五十 and 110 gives 一百一十.
std::string fourDigitChunk(int n, bool isHighest) {
    if (n == 0) return {};
    const int t = n / 1000, h = n / 100 % 10, d = n / 10 % 10, o = n % 10;
    std::string out;
    // Tens and ones after a written hundreds or thousands place.
    const auto tail = [&](bool zeroBefore) {
        if (d > 0) {
            if (zeroBefore) out += "零";
            out += kDigits[d];
            out += "十";
            if (o > 0) out += kDigits[o];
        } else if (o > 0) {
            out += "零";
            out += kDigits[o];
        }
    };
    if (n >= 1000) {
        out += kDigits[t];
        out += "千";
        if (h > 0) {
            out += kDigits[h];
            out += "百";
            tail(false);
        } else {
            tail(true);
        }
    } else if (n >= 100) {
        out += kDigits[h];
        out += "百";
        tail(false);
    } else if (n >= 10) {
        // Ten drops its leading 一 only at the very front of a number: 12 is 十二, but 100012 is
        // 十万零一十二.
        if (!(d == 1 && isHighest)) out += kDigits[d];
        out += "十";
        if (o > 0) out += kDigits[o];
    } else {
        out += kDigits[o];
    }
    return out;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto part : parts) out += part;
    return out;
}

// Built on the first call and shared afterwards; initialisation of a local static is thread-safe.
// If building throws, the next call tries again.
const std::vector<Rule>& pipeline() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> list;
        const auto add = [&](std::string_view pattern, std::function<std::string(const Groups&)> transform) {
            try {
                list.push_back({text::Regex(pattern), std::move(transform)});
            } catch (const text::RegexError&) {
                throw std::logic_error("MandarinNumberNormalizer: invalid regex " + std::string(pattern));
            }
        };
        const auto fullDate = [](const Groups& g) {
            return joined({digitString(g[1]), "年", intToHanzi(g[2]), "月", intToHanzi(g[3]), "日"});
        };
        // The longest date form comes first; the shorter ones below would otherwise consume the
        // year and month and strand the day. Both day endings come out as 日.
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", fullDate);
        add(R"((\d{4})年(\d{1,2})月)", [](const Groups& g) {
            return joined({digitString(g[1]), "年", intToHanzi(g[2]), "月"});
        });
        // Has to run before the fraction rule, which would take 2024/1 out of 2024/1/15. The
        // closing word boundary keeps a three-digit last part from matching by its first two
        // digits.
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", fullDate);
        add(R"((\d{4})年)", [](const Groups& g) { return joined({digitString(g[1]), "年"}); });
        // Comes before the two-part time, which would turn 12:30 of 12:30:45 into words and leave
        // ":45" behind.
        add(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Groups& g) {
            return joined({intToHanzi(g[1]), "点", intToHanzi(g[2]), "分", intToHanzi(g[3]), "秒"});
        });
        add(R"((\d{1,2}):(\d{2}))", [](const Groups& g) {
            return joined({intToHanzi(g[1]), "点", intToHanzi(g[2]), "分"});
        });
        // Money and percent rules need the digits still next to their sign, so they precede the
        // plain number rules. ¥3.50 becomes 三点五元.
        add(R"([¥￥](\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "元"; });
        add(R"(\$(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "美元"; });
        add(R"(€(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "欧元"; });
        add(R"(£(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "英镑"; });
        add(R"((\d+(?:\.\d+)?)%)", [](const Groups& g) { return "百分之" + decimal(g[1]); });
        // The denominator is spoken first: 3/4 becomes 四分之三.
        add(R"((\d+)/(\d+))", [](const Groups& g) { return joined({intToHanzi(g[2]), "分之", intToHanzi(g[1])}); });
        // Ahead of the integer rule, which would read 3.14 as two numbers around a dot, 三.十四.
        add(R"(\d+\.\d+)", [](const Groups& g) { return decimal(g[0]); });
        add(R"(\d+)", [](const Groups& g) { return intToHanzi(g[0]); });
        return list;
    }();
    return rules;
}

std::string applyRule(const Rule& rule, std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    bool any = false;
    rule.pattern.forEachMatch(text, [&](const text::Regex::Match& match) {
        any = true;
        Groups groups;
        groups.reserve(match.groups.size());
        for (std::size_t i = 0; i < match.groups.size(); ++i) groups.push_back(match.text(i));
        // Copies the untouched text between the previous match and this one. Replacements go to a
        // separate string, so a rule doesn't match its own output.
        out.append(text.substr(copied, match[0].byteBegin - copied));
        out += rule.transform(groups);
        copied = match[0].byteEnd;
        return true;
    });
    if (!any) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string current(text);
    for (const auto& rule : pipeline()) current = applyRule(rule, current);
    return current;
}

std::string cardinal(std::int64_t value) {
    if (value == std::numeric_limits<std::int64_t>::min())
        throw KokoroAneError::inputProcessingFailed("MandarinNumberNormalizer: " + std::to_string(value) +
                                                    " has no cardinal reading");
    if (value == 0) return std::string(kDigits[0]);
    // The minimum was rejected above, so the negation can't overflow.
    if (value < 0) return "负" + cardinal(-value);
    std::vector<int> groups;
    // Lowest group first: 10005 is stored as 5, 1.
    for (std::int64_t rest = value; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
    if (groups.size() > kGroupUnits.size()) return digitString(std::to_string(value));
    std::string out;
    bool higherWritten = false;
    for (std::size_t i = groups.size(); i-- > 0;) {
        const int group = groups[i];
        if (group == 0) continue;
        // A group below 1000 after a written one needs a 零 for its missing places: 10005 is 一万零五.
        // Empty groups are skipped, so 100000005 gets a single 零, 一亿零五.
        if (higherWritten && group < 1000) out += "零";
        out += fourDigitChunk(group, !higherWritten);
        out += kGroupUnits[i];
        higherWritten = true;
    }
    return out;
}

std::string decimal(std::string_view text) {
    const auto dot = text.find('.');
    const auto integerPart = text.substr(0, dot);
    const auto integer = readableInteger(integerPart);
    // An integer part beyond 64 bits is spelled digit by digit, so a decimal gets a reading at any
    // length.
    std::string out = integer ? cardinal(*integer) : digitString(integerPart);
    if (dot == std::string_view::npos) return out;
    std::string_view fraction = text.substr(dot + 1);
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
    // The trimming above leaves one digit, so "5.00" arrives here as "0" and reads just 五, while
    // "3.10" reads 三点一.
    if (fraction.empty() || fraction == "0") return out;
    return out + "点" + digitString(fraction);
}

// Spells digits one by one without place values, so 2024 is 二零二四 and leading zeros are kept.
// Characters other than digits, '-' and '.' are dropped.
std::string digitString(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = text::codePointAt(text, at);
        const char32_t c = scalar ? scalar->first : U'\uFFFD';
        // A byte that can't be decoded advances by one, so the loop still reaches the end.
        at += scalar ? scalar->second : 1;
        if (c == '-') {
            out += "负";
        } else if (c == '.') {
            // The range test protects the index into kDigits, as a character's numeric value need
            // not be a single digit.
            out += "点";
        } else if (const auto value = unicode::wholeNumberValue(c); value && *value >= 0 && *value <= 9) {
            out += kDigits[static_cast<std::size_t>(*value)];
        }
    }
    return out;
}

}  // namespace vd::speech::MandarinNumberNormalizer
