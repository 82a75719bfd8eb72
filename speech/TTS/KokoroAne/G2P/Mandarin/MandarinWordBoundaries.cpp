/*
 * Finds prosodic boundaries by merging neighbouring words and flagging where the surviving units
 * start. A chain of passes takes a list of units and returns a shorter or equal one in the same
 * text order, so a later pass sees what earlier ones built. Joining keeps the left unit's first
 * word index, which is how the final flags map back to the input words.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinWordBoundaries.hpp"

#include <algorithm>
#include <functional>
#include <optional>

namespace vd::speech::MandarinWordBoundaries {

namespace {

struct Unit {
    std::vector<std::string> text;
    std::vector<int> tones;
    // Index of the unit's earliest input word; join leaves it alone.
    std::size_t first = 0;
};

using Units = std::vector<Unit>;

// B appended to A: A's text and tones then B's, A's first word.
void join(Unit& a, const Unit& b) {
    a.text.insert(a.text.end(), b.text.begin(), b.text.end());
    a.tones.insert(a.tones.end(), b.tones.begin(), b.tones.end());
}

bool isExactly(const Unit& unit, const char* character) {
    return unit.text.size() == 1 && unit.text.front() == character;
}

Units mergeBu(const Units& units) {
    Units out;
    out.reserve(units.size());
    std::optional<Unit> held;
    for (std::size_t i = 0; i < units.size(); ++i) {
        Unit current = units[i];
        if (held) {
            Unit joined = std::move(*held);
            held.reset();
            join(joined, current);
            current = std::move(joined);
        }
        // Held back and put in front of the next unit. The last unit is not held, so nothing is
        // lost at the end. In 不 不 the pair becomes one two-character unit and is not held again.
        if (isExactly(current, "不") && i + 1 < units.size()) held = std::move(current);
        else out.push_back(std::move(current));
    }
    return out;
}

Units mergeYi(const Units& units) {
    Units firstPass;
    firstPass.reserve(units.size());
    for (std::size_t b = 0; b < units.size();) {
        // 看 一 看 becomes one unit before the second pass could attach 一 to the right-hand 看 alone.
        if (b > 0 && b + 1 < units.size() && isExactly(units[b], "一") && units[b - 1].text.size() == 1 &&
            units[b + 1].text == units[b - 1].text && !firstPass.empty()) {
            join(firstPass.back(), units[b]);
            join(firstPass.back(), units[b + 1]);
            b += 2;
        } else {
            firstPass.push_back(units[b]);
            b += 1;
        }
    }
    Units out;
    out.reserve(units.size());
    for (auto& unit : firstPass) {
        if (!out.empty() && isExactly(out.back(), "一")) join(out.back(), unit);
        else out.push_back(std::move(unit));
    }
    return out;
}

Units mergeReduplication(const Units& units) {
    Units out;
    out.reserve(units.size());
    for (const auto& unit : units) {
        // Three single 看 give 看看 and 看, since the joined text no longer equals the third.
        if (!out.empty() && out.back().text == unit.text) join(out.back(), unit);
        else out.push_back(unit);
    }
    return out;
}

bool allThirdTones(const Unit& a, const Unit& b) {
    const auto third = [](int tone) { return tone == 3; };
    return !a.tones.empty() && !b.tones.empty() && std::all_of(a.tones.begin(), a.tones.end(), third) &&
           std::all_of(b.tones.begin(), b.tones.end(), third);
}

bool thirdToneSeam(const Unit& a, const Unit& b) {
    return !a.tones.empty() && !b.tones.empty() && a.tones.back() == 3 && b.tones.front() == 3;
}

// JOINS sees the input units, not the merged ones, and a unit just joined to its left takes no
// further one in the same pass. So 我 很 好, in third tones, becomes 我很 and 好 in the first call, and
// one unit of three characters in the second.
Units mergeThreeTones(const Units& units, const std::function<bool(const Unit&, const Unit&)>& joins) {
    Units out;
    out.reserve(units.size());
    std::vector<bool> joined(units.size(), false);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0 && !joined[i - 1] && joins(units[i - 1], units[i])) {
            const Unit& before = units[i - 1];
            const bool reduplication = before.text.size() == 2 && before.text[0] == before.text[1];
            if (!reduplication && before.text.size() + units[i].text.size() <= 3) {
                join(out.back(), units[i]);
                joined[i] = true;
                continue;
            }
        }
        out.push_back(units[i]);
    }
    return out;
}

Units mergeEr(const Units& units) {
    Units out;
    out.reserve(units.size());
    for (const auto& unit : units) {
        // As this pass runs last, 儿 does not count towards the three-character limit. A leading 儿
        // stays on its own.
        if (!out.empty() && (isExactly(unit, "儿") || isExactly(unit, "兒"))) join(out.back(), unit);
        else out.push_back(unit);
    }
    return out;
}

}  // namespace

std::vector<bool> separators(const std::vector<Word>& words) {
    if (words.empty()) return {};
    if (words.size() == 1) return {false};
    Units units;
    units.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) units.push_back({words[i].text, words[i].tones, i});
    units = mergeBu(units);
    units = mergeYi(units);
    units = mergeReduplication(units);
    units = mergeThreeTones(units, allThirdTones);
    units = mergeThreeTones(units, thirdToneSeam);
    units = mergeEr(units);
    std::vector<bool> flags(words.size(), false);
    // 我 不 去 ends as the units 我 and 不去, which gives false, true, false.
    for (const auto& unit : units)
        if (unit.first > 0) flags[unit.first] = true;
    return flags;
}

}  // namespace vd::speech::MandarinWordBoundaries
