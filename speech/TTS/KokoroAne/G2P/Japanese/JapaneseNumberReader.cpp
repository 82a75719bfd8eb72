/*
 * Spells a digit string in kana by splitting it into groups of up to four digits and joining table
 * readings. hiragana() drops commas and leading zeros, convert() picks a helper by length, and
 * longer() reuses the smaller helpers around まん and おく. Helpers may leave spaces between parts,
 * since hiragana() removes them at the end. Inputs of more than nine characters skip all this and
 * are read one by one.
 */
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include <map>
#include <vector>

#include "platform/text/UnicodeText.hpp"

namespace vd::speech::JapaneseNumberReader {

namespace {

using Digits = std::vector<std::string>;

// Holds the irregular sound changes as whole entries, such as 300 and 8000. The key "01000" is not
// a number form but a second reading of one thousand, chosen by four().
const std::map<std::string, std::string, std::less<>>& table() {
    static const std::map<std::string, std::string, std::less<>> entries = {
        {".", "てん"},         {"0", "ゼロ"},         {"1", "いち"},         {"2", "に"},
        {"3", "さん"},         {"4", "よん"},         {"5", "ご"},           {"6", "ろく"},
        {"7", "なな"},         {"8", "はち"},         {"9", "きゅう"},       {"10", "じゅう"},
        {"100", "ひゃく"},     {"1000", "せん"},      {"10000", "まん"},     {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"},  {"01000", "いっせん"},
    };
    return entries;
}

// An unknown key gives an empty string, so a character without an entry vanishes from the reading.
std::string reading(std::string_view key) {
    const auto found = table().find(key);
    return found == table().end() ? std::string() : found->second;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

// Callers must not pass two zeros, which would be read as ゼロ; three() and four() handle those
// cases before calling.
std::string two(const std::string& a, const std::string& b) {
    if (a == "0") return reading(b);
    if (a == "1" && b == "0") return reading("10");
    if (a == "1") return joined({reading("10"), reading(b)});
    if (b == "0") return joined({reading(a), reading("10")});
    return joined({reading(a), reading("10"), reading(b)});
}

std::string three(const std::string& a, const std::string& b, const std::string& c) {
    std::string head;
    if (a == "1") head = reading("100");
    else if (a == "3") head = reading("300");
    else if (a == "6") head = reading("600");
    else if (a == "8") head = reading("800");
    else head = reading(a) + reading("100");
    std::string tail;
    if (b == "0" && c == "0") tail.clear();
    else if (b == "0") tail = reading(c);
    else tail = two(b, c);
    return joined({head, tail});
}

// STANDALONE affects only a leading 1: 1000 alone is せん, but inside a longer number it is いっせん, so
// 11000 becomes いちまんいっせん. Four zeros give nothing, which lets longer() drop an empty group.
std::string four(const Digits& d, bool standalone) {
    if (d[0] == "0" && d[1] == "0" && d[2] == "0" && d[3] == "0") return {};
    std::size_t dropped = 0;
    while (dropped < d.size() && d[dropped] == "0") ++dropped;
    // Leading zeros are skipped by passing on the shorter tail: 0050 reaches two() as 5 and 0.
    if (dropped == 1) return three(d[1], d[2], d[3]);
    if (dropped == 2) return two(d[2], d[3]);
    if (dropped == 3) return reading(d[3]);
    std::string head;
    if (d[0] == "1") head = standalone ? reading("1000") : reading("01000");
    else if (d[0] == "3") head = reading("3000");
    else if (d[0] == "8") head = reading("8000");
    else head = reading(d[0]) + reading("1000");
    std::string tail;
    if (d[1] == "0" && d[2] == "0" && d[3] == "0") tail.clear();
    else if (d[1] == "0") tail = two(d[2], d[3]);
    else tail = three(d[1], d[2], d[3]);
    return joined({head, tail});
}

// Needs five to nine digits. The last four form the low group and the one to five before them the
// lead.
std::string longer(const Digits& d) {
    const Digits last(d.end() - 4, d.end());
    const Digits lead(d.begin(), d.end() - 4);
    std::vector<std::string> parts;
    const std::string man = reading("10000");
    switch (lead.size()) {
        case 1: parts.push_back(reading(lead[0]) + " " + man); break;
        case 2: parts.push_back(two(lead[0], lead[1]) + " " + man); break;
        case 3: parts.push_back(three(lead[0], lead[1], lead[2]) + " " + man); break;
        case 4: parts.push_back(four(lead, false) + " " + man); break;
        default: {
            const Digits rest(lead.begin() + 1, lead.end());
            parts.push_back(reading(lead[0]));
            parts.push_back(reading("100000000"));
            parts.push_back(four(rest, false));
            // まん is said only when its group is not zero: 100002000 reads いちおくにせん.
            if (!(rest[0] == "0" && rest[1] == "0" && rest[2] == "0" && rest[3] == "0")) parts.push_back(man);
        }
    }
    parts.push_back(four(last, false));
    return joined(parts);
}

std::string convert(const Digits& d) {
    switch (d.size()) {
        case 1: return reading(d[0]);
        case 2: return two(d[0], d[1]);
        case 3: return three(d[0], d[1], d[2]);
        case 4: return four(d, true);
        default: return longer(d);
    }
}

}  // namespace

std::string hiragana(std::string_view text) {
    Digits digits;
    for (std::string& c : vd::unicode::characters(text))
        if (c != ",") digits.push_back(std::move(c));
    if (digits.empty()) return {};
    // Counted before leading zeros are removed, so a ten-digit string starting with zeros has each
    // zero read aloud.
    if (digits.size() > 9) {
        std::string out;
        for (const auto& c : digits) out += reading(c);
        return out;
    }
    // Keeps at least one digit: 007 becomes 7, while 000 becomes 0 and reads ゼロ.
    std::size_t zeros = 0;
    while (digits.size() - zeros > 1 && digits[zeros] == "0") ++zeros;
    digits.erase(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(zeros));
    std::string out;
    // Working byte by byte cannot damage the kana, because no byte of a multi-byte UTF-8 character
    // equals a space.
    for (char c : convert(digits))
        if (c != ' ') out += c;
    return out;
}

}  // namespace vd::speech::JapaneseNumberReader
