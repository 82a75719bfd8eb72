/*
 * Rewrites tones in place, from the dictionary tone to the one spoken in context. Both entry
 * points walk left to right settling 不 and 一 by the syllable that follows, then reduce runs of
 * third tones through one shared helper. The variant with words limits those runs to single words
 * and afterwards treats the seams between neighbours.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <optional>
#include <stdexcept>

namespace vd::speech {

namespace {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;

bool isBu(const MandarinPinyinNormalizer::Syllable& s) { return s.base == "bu" && s.tone == 4; }
bool isYi(const MandarinPinyinNormalizer::Syllable& s) { return s.base == "yi" && s.tone == 1; }

// 一 takes tone 4 before tones 1–3 and tone 2 before tone 4.
void yiBefore(MandarinPinyinNormalizer::Syllable& yi, int nextTone) {
    // A neutral follower (5) matches neither branch and leaves 一 in tone 1.
    if (nextTone >= 1 && nextTone <= 3) yi.tone = 4;
    else if (nextTone == 4) yi.tone = 2;
}

// Every run of two or more third tones in [begin, end) keeps tone 3 only on
// its last syllable.
void thirdToneRuns(Syllables& syllables, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end;) {
        if (syllables[i].tone != 3) {
            ++i;
            continue;
        }
        std::size_t runEnd = i;
        while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
        // Tones 3 3 3 become 2 2 3; a run of one stays 3.
        for (std::size_t k = i; k + 1 < runEnd; ++k) syllables[k].tone = 2;
        i = runEnd;
    }
}

}  // namespace

namespace MandarinToneSandhi {

void apply(Syllables& syllables) {
    if (syllables.size() < 2) return;
    for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
        // The follower is still unvisited here, so this is its original tone.
        const int next = syllables[i + 1].tone;
        if (isBu(syllables[i]) && next == 4) syllables[i].tone = 2;
        else if (isYi(syllables[i])) yiBefore(syllables[i], next);
    }
    thirdToneRuns(syllables, 0, syllables.size());
}

}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {

void apply(Syllables& syllables, const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    if (words.size() != tags.size())
        throw std::invalid_argument("MandarinToneSandhiPOS: " + std::to_string(words.size()) + " words but " +
                                    std::to_string(tags.size()) + " tags");
    if (words.empty()) return;
    const std::size_t count = syllables.size();
    const auto clamp = [count](std::size_t index) { return std::min(index, count); };

    // A syllable outside the words has no entry and cannot count as a numeral; where ranges
    // overlap, the later word wins.
    std::vector<std::optional<std::size_t>> wordOf(count);
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t i = clamp(words[w].first); i < clamp(words[w].second); ++i) wordOf[i] = w;

    for (std::size_t i = 0; i + 1 < count; ++i) {
        const int next = syllables[i + 1].tone;
        if (isBu(syllables[i]) && next == 4) {
            // In A-not-A questions such as shi bu shi, 不 keeps tone 4; the comparison ignores
            // tones.
            const bool xBuX = i > 0 && syllables[i - 1].base == syllables[i + 1].base;
            if (!xBuX) syllables[i].tone = 2;
        } else if (isYi(syllables[i])) {
            const auto w = wordOf[i];
            const bool numeral =
                w && words[*w].second > words[*w].first && words[*w].second - words[*w].first == 1 && tags[*w] == "m";
            if (!numeral) yiBefore(syllables[i], next);
        }
    }

    for (const auto& [first, second] : words)
        thirdToneRuns(syllables, clamp(first), std::max(clamp(first), clamp(second)));
    // Needs the in-word pass first: 3 3 | 3 is 2 3 | 3 by now and ends as 2 2 | 3. Going left to
    // right reads a word's first syllable before its last can change, so 3 | 3 | 3 also gives 2 2
    // 3.
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const std::size_t aBegin = clamp(words[w].first), aEnd = clamp(words[w].second);
        const std::size_t bBegin = clamp(words[w + 1].first), bEnd = clamp(words[w + 1].second);
        if (aBegin >= aEnd || bBegin >= bEnd) continue;
        if (syllables[aEnd - 1].tone == 3 && syllables[bBegin].tone == 3) syllables[aEnd - 1].tone = 2;
    }
}

}  // namespace MandarinToneSandhiPOS

}  // namespace vd::speech
