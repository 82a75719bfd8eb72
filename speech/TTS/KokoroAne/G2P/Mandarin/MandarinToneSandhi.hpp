#pragma once

// Tones that change in context: 不 and 一 before certain tones, and a third
// tone before another third tone. A syllable "bu" in tone 4 counts as 不 and
// "yi" in tone 1 as 一, whatever character it came from.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinSyllables.hpp"

namespace vd::speech {

namespace MandarinToneSandhi {

// The rules over one stretch of syllables, with no word boundaries.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace MandarinToneSandhi

// The same rules refined by words and their part-of-speech tags, for a
// caller that has them.
namespace MandarinToneSandhiPOS {

// Syllable indices [first, second) of one word.
using WordRange = std::pair<std::size_t, std::size_t>;

// WORDS and TAGS run in parallel, one entry per word in text order; throws
// std::invalid_argument when their lengths differ.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
           const std::vector<std::string>& tags);

}  // namespace MandarinToneSandhiPOS

}  // namespace vd::speech
