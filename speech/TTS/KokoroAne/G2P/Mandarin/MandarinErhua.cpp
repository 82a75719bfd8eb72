/*
 * Decides from word lists whether a final 儿 colours the syllable before it or stands on its own,
 * and folds the colouring ones away. isSuffix gives the verdict and its caller stores it as a mark
 * on the syllable; the merge functions go by that mark and look at no characters, so marking has
 * to come before merging. The merge that takes boundary flags shortens both lists together, so an
 * index still means the same syllable in each.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"

#include <stdexcept>

namespace vd::speech::MandarinErhua {

const std::set<std::string, std::less<>>& mustErhua() {
    static const std::set<std::string, std::less<>> words = {"小院儿", "胡同儿",   "范儿",   "老汉儿",
                                                             "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

const std::set<std::string, std::less<>>& notErhua() {
    static const std::set<std::string, std::less<>> words = {
        "虐儿",
        "为儿",
        "护儿",
        "瞒儿",
        "救儿",
        "替儿",
        "有儿",
        "一儿",
        "我儿",
        "俺儿",
        "妻儿",
        "拐儿",
        "聋儿",
        "乞儿",
        "患儿",
        "幼儿",
        "孤儿",
        "婴儿",
        "婴幼儿",
        "连体儿",
        "脑瘫儿",
        "流浪儿",
        "体弱儿",
        "混血儿",
        "舫儿",
        "祖儿",
        "美儿",
        "可儿",
        "侄儿",
        "孙儿",
        "侄孙儿",
        "女儿",
        "男儿",
        "红孩儿",
        "花儿",
        "虫儿",
        "马儿",
        "鸟儿",
        "猪儿",
        "猫儿",
        "狗儿",
        "少儿",
        // Two personal names ending in 儿: a full name and a transliterated given name.
        "王乐儿",
        "艾莉儿",
    };
    return words;
}

namespace {

bool isEr(const std::string& character) { return character == "儿" || character == "兒"; }

std::string joinedTail(const std::vector<std::string>& characters, std::size_t count) {
    std::string out;
    const std::size_t from = characters.size() > count ? characters.size() - count : 0;
    for (std::size_t i = from; i < characters.size(); ++i) out += characters[i];
    return out;
}

template <typename List>
void compact(List& list, const std::vector<bool>& gone) {
    // Kept elements slide down in their order over the removed ones; `gone` needs one entry per
    // element of the list.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!gone[i]) {
            if (kept != i) list[kept] = std::move(list[i]);
            ++kept;
        }
    list.resize(kept);
}

}  // namespace

// A lone 儿 is judged with up to two characters before it, a longer word by itself. 小女儿 is not
// listed whole, but its last two characters 女儿 are, so it keeps the full syllable; an ending in
// neither list counts as a suffix.
bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty() || !isEr(word.back())) return false;
    std::vector<std::string> text;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        const std::size_t from = preceding.size() > 2 ? preceding.size() - 2 : 0;
        text.assign(preceding.begin() + static_cast<std::ptrdiff_t>(from), preceding.end());
        text.push_back(word.front());
    } else {
        text = word;
    }
    // The lists spell the character 儿, so the traditional form has to be unified before the
    // lookups.
    for (auto& character : text)
        if (character == "兒") character = "儿";
    const std::string whole = joinedTail(text, text.size());
    if (mustErhua().contains(whole)) return true;
    const auto& never = notErhua();
    return !(never.contains(whole) || never.contains(joinedTail(text, 2)) || never.contains(joinedTail(text, 3)));
}

std::vector<std::size_t> mergeReportingRemovals(Syllables& syllables) {
    std::vector<std::size_t> removed;
    if (syllables.size() < 2) return removed;
    // Removals never shift the syllables before them, so they are marked on
    // the walk and the list is compacted once: linear however many 儿 there are.
    std::vector<bool> gone(syllables.size(), false);
    for (std::size_t a = syllables.size() - 1; a > 0;) {
        auto& before = syllables[a - 1];
        if (syllables[a].base == "er" && syllables[a].isErhuaSuffix && !before.base.empty() && before.base != "er") {
            before.erhua = true;
            gone[a] = true;
            removed.push_back(a);
            // The syllable just coloured is not er itself, so the walk skips it: after a merge at
            // 3 it goes on at 1. From 1 the subtraction would wrap around, hence the break.
            if (a < 2) break;
            a -= 2;
        } else {
            a -= 1;
        }
    }
    compact(syllables, gone);
    return removed;
}

void merge(Syllables& syllables) { mergeReportingRemovals(syllables); }

void merge(Syllables& syllables, std::vector<bool>& slashes) {
    // Checked before anything is folded, so a throw leaves both lists as they were.
    if (slashes.size() != syllables.size())
        throw std::invalid_argument("MandarinErhua: " + std::to_string(slashes.size()) + " boundary flags for " +
                                    std::to_string(syllables.size()) + " syllables");
    const auto removed = mergeReportingRemovals(syllables);
    std::vector<bool> gone(slashes.size(), false);
    // The syllable after a removed one is never removed itself, so the moved
    // boundary lands on a syllable that stays.
    for (const auto r : removed) {
        // With flags 0, 1, 0 and syllable 1 removed, the flag moves to syllable 2 and the list
        // becomes 0, 1. A removed last syllable has no successor, and its boundary goes with it.
        if (slashes[r] && r + 1 < slashes.size()) slashes[r + 1] = true;
        gone[r] = true;
    }
    compact(slashes, gone);
}

}  // namespace vd::speech::MandarinErhua
