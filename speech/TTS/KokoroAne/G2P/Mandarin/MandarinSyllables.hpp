#pragma once

// Mandarin syllables and their spellings: tone-mark pinyin as the pinyin
// dictionaries store it, tone-digit pinyin as users write it, bopomofo with a
// tone mark or digit, and the phoneme string of the Kokoro Mandarin voices,
// where every initial and every final is one symbol.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

namespace MandarinPinyinNormalizer {

// One syllable as the Mandarin front end passes it along.
struct Syllable {
    std::string base;  // toneless pinyin, v for ü ("lv", "zhong")
    int tone = 5;      // 1–4, 5 for the neutral tone
    bool erhua = false;
    bool isErhuaSuffix = false;  // an 儿 to fold into the syllable before it
    bool operator==(const Syllable&) const = default;
};

// Tone-mark pinyin ("lǘ") as a syllable ("lv", 2); the last marked letter
// sets the tone, an unmarked syllable is neutral, everything else is copied.
Syllable normalize(std::string_view pinyin);

// Tone-digit pinyin ("Lü4") as a syllable, or nothing when the last
// character is not a tone 1–5 or the rest is not letters a–z and ü.
std::optional<Syllable> parseDigitForm(std::string_view pinyin);

}  // namespace MandarinPinyinNormalizer

namespace MandarinBopomofoMap {

using Table = std::map<std::string, std::string, std::less<>>;

// Initials in matching order, two-letter ones first.
const std::vector<std::string>& initials();
// Pinyin initial → bopomofo letter, and back.
const Table& initialMap();
const Table& bopomofoInitialMap();
// Pinyin final → the voices' single symbol for it.
const Table& finalMap();
// Bopomofo spelling of a final → pinyin final.
const Table& bopomofoFinalMap();
// Final → its spelling without an initial (i → yi, v → yu), and back.
const Table& standaloneFinalSpelling();
const Table& canonicalFinalForStandalone();
// Punctuation that may stand in a phoneme string.
const std::set<std::string, std::less<>>& allowedPunctuation();

// The phoneme string of toneless pinyin SYLLABLE with TONE ("zhi", 1 →
// "ㄓ十1"), "R" after the final for erhua; nothing for an empty syllable or
// one whose initial or final has no symbol. A tone outside 1–5 is left out.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

// Bopomofo with an optional tone mark or digit ("ㄐㄩㄝˊ") as a syllable
// ("jue", 2), or nothing when it spells no syllable.
std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo);

// The apical vowel: a bare "i" after z, c, s is "ii", after zh, ch, sh, r "iii".
void sibilantIFix(std::string_view initial, std::string& final);

}  // namespace MandarinBopomofoMap

}  // namespace vd::speech
