#pragma once

// Where prosodic words begin in one stretch of Mandarin text between
// punctuation. Dictionary words are often smaller than what is spoken as a
// unit: 不 and 一 lean on the word after them, reduplications (看看) and
// short runs of third tones are one unit, and an erhua 儿 leans on the word
// before it.

#include <string>
#include <vector>

namespace vd::speech::MandarinWordBoundaries {

struct Word {
    std::vector<std::string> text;  // its characters
    std::vector<int> tones;         // one per syllable, 1–4 or 5 for neutral
    bool operator==(const Word&) const = default;
};

// One flag per word: true when a prosodic boundary stands before it. The
// first word never has one.
std::vector<bool> separators(const std::vector<Word>& words);

}  // namespace vd::speech::MandarinWordBoundaries
