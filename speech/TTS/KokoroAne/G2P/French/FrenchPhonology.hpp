#pragma once

// The pure half of the French phonemiser: sentence work (tokens, fixed
// phrases, spelled acronyms, elision, stress classes, hyphenated compounds,
// liaison, spacing) and word work (where a pronunciation comes from, the
// stress mark, IPA brought into the model's notation, the liaison
// consonant). Words are never read by letter-to-sound rules: a word no
// source knows is left out. Tables are built once; everything here may be
// called from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

namespace vd::speech::FrenchPhonology {

// Where a word's pronunciation came from: a lexicon entry, already in the
// model's notation, or IPA (the citation table's or the neural model's) that
// mapToEspeak brings into it. A leading "ʼ" in IPA marks an h aspiré.
struct Pronunciation {
    enum class Kind { lexiconEntry, ipa };
    Kind kind = Kind::lexiconEntry;
    std::string phonemes;
    bool hAspire = false;

    static Pronunciation lexicon(std::string phonemes, bool hAspire) {
        return {Kind::lexiconEntry, std::move(phonemes), hAspire};
    }
    static Pronunciation fromIpa(std::string ipa) { return {Kind::ipa, std::move(ipa), false}; }
};

enum class Stress { primary, secondary, none };

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
};

// One piece of the output: a word's phonemes or a punctuation character.
struct Piece {
    bool isWord = false;
    std::string text;
    bool spaceBefore = false;
};

using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;
using IsLexiconEntry = std::function<bool(const std::string& text)>;

// The whole text; empty when it holds no words and no punctuation. Words
// that LOOKUP cannot pronounce (nor split at hyphens and apostrophes) are
// left out.
std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup);

std::vector<Token> tokenize(std::string_view text);
// The number of tokens and the phonemes of the fixed phrase that starts at
// token START ("tout le monde", "est-ce que", …).
std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t start);
bool isSpelledAcronym(std::string_view text);
std::string spell(std::string_view word);
std::string join(const std::vector<Piece>& pieces);

// The citation table's IPA, else the lexicon's entry (with its h aspiré).
std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon);
// WORD's phonemes with STRESS, and whether it begins with an h aspiré.
std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
std::string addStress(std::string_view phonemes, Stress stress);
// The stressed vowel's index among SCALARS (a final schwa passes the stress
// to the vowel before it); -1 without a vowel.
int lastVowelIndex(const std::u32string& scalars);
std::string stripStress(std::string_view phonemes);
bool startsWithVowel(std::string_view phonemes);
// IPA in the lexicon's notation, corrected by the written WORD (lower case;
// empty for an elided prefix).
std::string mapToEspeak(std::string_view ipa, std::string_view word);
// PHONEMES with the consonant that liaison makes audible after WORD.
std::string applyLiaison(std::string_view word, std::string_view phonemes);

}  // namespace vd::speech::FrenchPhonology
