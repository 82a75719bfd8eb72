#pragma once

// Spanish text (normalised: numbers spelled out) to the Kokoro phoneme
// string. Words are read by rule: letters to sounds, syllables, the stress
// of the written accent or of the penultimate/final rule, falling diphthongs
// as one symbol. Function words go unstressed unless a pause follows them,
// all-consonant capitals are spelled as letters, the lexicon overrides the
// rules for stressed words, and the Castilian allophones (β ð ɣ, nasal
// assimilation) apply within and across words. Pure functions over tables
// built once; never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

namespace vd::speech::SpanishG2P {

enum class Stress { primary, secondary, none };
enum class SegmentKind { consonant, vowel, glide };

// One sound of a word; an inner silent h has an empty phone but still keeps
// the vowels around it in separate syllables.
struct Segment {
    std::string phone;
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;
};

// Indices into the word's segments, in increasing order.
struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
};

// A run of letters (a word) or one punctuation character.
struct Token {
    std::string text;
    bool isWord = false;
};

// The whole text. Empty when it holds no letters and no punctuation.
std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon);

std::vector<Token> tokenize(std::string_view text);
// All capitals, all Spanish letters, and no vowel or y among two to five
// letters (a lone capital that is not a vowel or y too): read as letters.
bool isAcronym(std::string_view token);
// The letter names of WORD, the last with primary stress, the others with
// secondary.
std::string spell(std::string_view word);
// The allophones of PHONES after the phone PREVIOUS (none at the start or
// after a pause); with FIRST_PHONE_ONLY only the first phone may change.
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly);

// One word by rule, with the stress level asked for.
std::string phonemizeWord(std::string_view word, Stress stress);
// Letters outside the Spanish alphabet without their accents (ç → c, ö → o),
// or dropped when nothing Spanish remains (ø, ß).
std::u32string foldForeign(std::string_view lowered);
std::vector<Segment> segment(const std::u32string& letters);
// Adjusts glides into vowels where they are syllabic; none when the word has
// no vowel or glide.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
std::size_t stressedSyllable(std::string_view lowered, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables);
// The on-glides, then the vowel with its off-glide (a falling diphthong as
// its one symbol).
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);

}  // namespace vd::speech::SpanishG2P
