#pragma once

// Erhua: a 儿 after a syllable is usually no syllable of its own but an
// r-colouring of the one before it (哪儿 is one syllable, nǎr); in listed
// words (女儿, 婴儿, 花儿 …) it keeps its full syllable.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinSyllables.hpp"

namespace vd::speech::MandarinErhua {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;

// Words always read with erhua, and words (and endings) never read so.
const std::set<std::string, std::less<>>& mustErhua();
const std::set<std::string, std::less<>>& notErhua();

// Whether the 儿 (or 兒) ending WORD (its characters) is an erhua suffix,
// given the characters PRECEDING it in the same stretch.
bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);

// Folds every 儿 syllable marked as a suffix into the syllable before it
// (which gets `erhua`); returns the removed indices, highest first.
std::vector<std::size_t> mergeReportingRemovals(Syllables& syllables);
void merge(Syllables& syllables);
// The same, keeping SLASHES (one boundary flag per syllable) in step: a
// boundary before a removed 儿 moves to the syllable after it.
void merge(Syllables& syllables, std::vector<bool>& slashes);

}  // namespace vd::speech::MandarinErhua
