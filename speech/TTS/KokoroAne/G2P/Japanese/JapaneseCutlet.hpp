#pragma once

// Japanese text to the phoneme string Kokoro speaks: the text normalised
// (half-width forms folded, numbers read in kana), segmented by the
// tokenizer, each word's reading converted kana by kana (digraphs with
// small kana, the geminate as a glottal stop, long vowels, iteration marks,
// the moraic nasal by place), listed compounds kept together, punctuation
// spaced. Stateless; the tables are built once.

#include <string>
#include <string_view>
#include <unordered_set>

#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

namespace vd::speech::JapaneseCutlet {

struct Word {
    std::string surface;
    std::string hira;
    // 6: converted through its reading; 3: a symbol word, character by
    // character; anything else gives no phonemes (unless ASCII).
    int charType = 6;
};

using WordList = std::unordered_set<std::string>;

// The phonemes of TEXT; empty for an empty text. Never throws.
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordList& words);

// ァ ... ヶ moved down to ぁ ... ゖ; everything else unchanged.
std::string katakanaToHiragana(std::string_view text);

// Half-width katakana and marks folded to full width a run at a time, a
// full-width tilde before a digit turned into a wave dash.
std::string foldingHalfWidthForms(std::string_view text);
// A wave dash or tilde before a digit read から, small katakana extensions
// made full size, NFKC, and every run of ASCII digits replaced by a space
// and its kana reading.
std::string normalize(std::string_view text);
// One scalar whose numeric type is decimal, of any script.
bool isDecimalDigit(std::string_view character);

}  // namespace vd::speech::JapaneseCutlet
