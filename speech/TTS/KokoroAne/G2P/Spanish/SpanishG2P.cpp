/*
 * Turns Spanish text into a phone string by letter-to-sound rules, with a lexicon consulted first
 * for fully stressed words. Text is composed and split into tokens, which get a stress level; then
 * words become phones one after another, with the last phone of the preceding word carried along
 * so that sounds adapt across word boundaries. Inside a word, letters become segments, segments
 * become syllables, and the stressed syllable gets its mark. Syllabification also changes the
 * segments' kinds, so stress placement and nucleus spelling must run after it, on the same
 * segments.
 */
#include "speech/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <map>
#include <set>
#include <unordered_set>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"

namespace vd::speech::SpanishG2P {

namespace {

using StringSet = std::set<std::string, std::less<>>;
using ScalarSet = std::unordered_set<char32_t>;

constexpr char32_t kPrimary = U'\u02C8';
constexpr char32_t kSecondary = U'\u02CC';

// Matched with accents intact, so "el", "si" and "tu" are unstressed while "él", "sí" and "tú" are
// not found here and take primary stress.
const StringSet& unstressedWords() {
    static const StringSet set{"de", "la",  "el",  "en", "que", "y",  "los", "a",   "las", "se",   "del", "con",
                               "su", "por", "o",   "al", "sus", "si", "lo",  "le",  "sin", "tras", "e",   "quien",
                               "u",  "nos", "mis", "me", "te",  "mi", "tu",  "tus", "les", "os"};
    return set;
}

// These get a secondary mark. Like the unstressed words, they bypass the lexicon unless a pause
// after them raises them to primary.
const StringSet& secondaryWords() {
    static const StringSet set{"para",   "como",     "entre",   "pero",    "cuando",   "sobre", "desde",
                               "hacia",  "hasta",    "quienes", "bajo",    "aunque",   "donde", "mientras",
                               "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
    return set;
}

const StringSet& attachLeft() {
    static const StringSet set{",", ".", "!", "?", ";", ":", "\u2026", ")", "»", "\u201D"};
    return set;
}

const StringSet& attachRight() {
    static const StringSet set{"¿", "¡", "(", "«", "\u201C"};
    return set;
}

const ScalarSet& nasals() {
    static const ScalarSet set{U'm', U'n', U'ɲ', U'ŋ'};
    return set;
}

// What may follow d or ɡ for them to soften. The capitals belong here because diphthongs are
// written as single symbols: fallingDiphthongs yields I, W and A.
const ScalarSet& vocalicPhones() {
    static const ScalarSet set{U'a', U'e', U'i', U'o', U'u', U'ɛ', U'I', U'A', U'W', U'O', U'ɪ', U'ʊ'};
    return set;
}

// Names are ordinary spellings that spell() sends through phonemizeWord, so they follow the same
// rules as words. The keys also decide which letters an acronym may contain. "uvedoble" and
// "igriega" are one word here and so get one primary stress.
const std::map<char32_t, std::string>& letterNames() {
    static const std::map<char32_t, std::string> names{
        {U'a', "a"},     {U'b', "be"},      {U'c', "ce"},  {U'd', "de"},   {U'e', "e"},   {U'f', "efe"},
        {U'g', "ge"},    {U'h', "ache"},    {U'i', "i"},   {U'j', "jota"}, {U'k', "ka"},  {U'l', "ele"},
        {U'm', "eme"},   {U'n', "ene"},     {U'ñ', "eñe"}, {U'o', "o"},    {U'p', "pe"},  {U'q', "cu"},
        {U'r', "ere"},   {U's', "ese"},     {U't', "te"},  {U'u', "u"},    {U'v', "uve"}, {U'w', "uvedoble"},
        {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"}};
    return names;
}

const std::u32string& spanishLetters() {
    static const std::u32string letters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
    return letters;
}

bool isSpanishLetter(char32_t c) { return spanishLetters().find(c) != std::u32string::npos; }

bool isVowelLetter(char32_t c) { return std::u32string_view(U"aeiouáéíóúü").find(c) != std::u32string_view::npos; }

bool isFrontVowelLetter(char32_t c) { return c == U'e' || c == U'i' || c == U'é' || c == U'í'; }

// Pairs that stay together at the start of a syllable. They are phones as segment() writes them,
// not letters, so ɡ must be the IPA character and r the tap ɾ.
const StringSet& onsetClusters() {
    static const StringSet set{"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ", "pl", "bl", "kl", "ɡl", "fl", "tl"};
    return set;
}

// Keyed by the phones of a vowel and the glide after it. Phones carry no accent, so "ái" in
// "cantáis" and plain "ai" share the entry that gives I.
const std::map<std::string, std::string, std::less<>>& fallingDiphthongs() {
    static const std::map<std::string, std::string, std::less<>> table{
        {"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    return table;
}

bool isStressMark(char32_t c) { return c == kPrimary || c == kSecondary; }

std::string stripStress(std::string_view phones) {
    std::string out;
    for (const char32_t c : vd::text::codePoints(phones)) {
        if (!isStressMark(c)) out += vd::text::encodeUtf8(c);
    }
    return out;
}

std::string replaceAllScalars(std::string_view text, char32_t from, char32_t to) {
    std::u32string scalars = vd::text::codePoints(text);
    for (auto& c : scalars) {
        if (c == from) c = to;
    }
    return vd::text::encodeUtf8(scalars);
}

// The flag tells words from punctuation, so a word's phones are not mistaken for a mark. Closing
// marks swallow the space before them and opening marks add none after: "¿", "ke", "?" gives
// "¿ke?". Other marks, such as a dash, keep a space on both sides.
std::string join(const std::vector<std::pair<bool, std::string>>& items) {
    std::string result;
    for (const auto& [isWord, text] : items) {
        if (!isWord && attachLeft().contains(text)) {
            while (!result.empty() && result.back() == ' ') result.pop_back();
            result += text;
            result += ' ';
        } else if (!isWord && attachRight().contains(text)) {
            result += text;
        } else {
            result += text;
            result += ' ';
        }
    }
    return std::string(vd::text::trimSpacesAndTabs(result));
}

std::string phonesOf(const std::vector<std::size_t>& indices, const std::vector<Segment>& segments) {
    std::string out;
    for (const auto i : indices) out += segments[i].phone;
    return out;
}

}  // namespace

std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon) {
    // Composition comes first because the word lists and letter rules match á or ñ as one scalar;
    // a decomposed accent would be stripped in foldForeign and its stress lost.
    std::string prepared = vd::unicode::normalized(g2p::repairedUtf8(text), vd::unicode::NormalizationForm::nfc);
    prepared = vd::text::replaceAll(prepared, "«", "\u201C");
    prepared = vd::text::replaceAll(prepared, "»", "\u201D");
    // An apostrophe splits a word in two instead of becoming a punctuation token.
    prepared = vd::text::replaceAll(prepared, "'", " ");
    const auto tokens = tokenize(prepared);

    // Stress and kind are settled for the whole text before any phones are made, since stress
    // depends on the token that follows.
    enum class Kind { word, acronym, punctuation };
    struct Item {
        Kind kind;
        std::string text;
        Stress stress;
    };
    std::vector<Item> items;
    items.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (!token.isWord) {
            items.push_back({Kind::punctuation, token.text, Stress::primary});
            continue;
        }
        std::string lowered = vd::unicode::lowercased(token.text);
        Stress stress = Stress::primary;
        if (unstressedWords().contains(lowered)) {
            stress = Stress::none;
        } else if (secondaryWords().contains(lowered)) {
            stress = Stress::secondary;
        }
        // A function word right before a pause is spoken in full, so it rises to primary. The end
        // of the text is looked up as a full stop. Only the very next token is examined.
        if (stress != Stress::primary) {
            const std::string_view next = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
            if (g2p::pauseMarks().contains(next)) stress = Stress::primary;
        }
        // The acronym test needs the original capitals; later steps work on the lower-case form.
        items.push_back({isAcronym(token.text) ? Kind::acronym : Kind::word, std::move(lowered), stress});
    }

    std::vector<std::pair<bool, std::string>> output;
    output.reserve(items.size());
    // Last phone of the preceding word without stress marks, or nothing at the start and after a
    // pause mark. Other punctuation leaves it set, so a word after such a mark still adapts its
    // first phone, while the word before the mark is not changed.
    std::optional<char32_t> previous;
    for (const auto& item : items) {
        if (item.kind == Kind::punctuation) {
            output.emplace_back(false, item.text);
            if (g2p::pauseMarks().contains(item.text)) previous.reset();
            continue;
        }
        std::string phones;
        bool firstPhoneOnly = false;
        if (item.kind == Kind::acronym) {
            phones = spell(item.text);
        } else if (const auto stored = item.stress == Stress::primary ? lexicon.lookup(item.text) : std::nullopt) {
            phones = std::string(*stored);
            // A stored pronunciation is taken as finished inside; just its first phone still has
            // to adapt to the preceding word.
            firstPhoneOnly = true;
        } else if (item.text == "y") {
            phones = "i";
        } else {
            phones = phonemizeWord(item.text, item.stress);
        }
        std::string result = applyAllophones(phones, previous, firstPhoneOnly);
        const std::u32string bare = vd::text::codePoints(stripStress(result));
        // A word's final phone can be settled only once the next word is known, so it is changed
        // here in the output already stored. "un beso" turns its n into m, and a final d becomes ð
        // before a plain vowel. Stress marks are ignored when looking at the next word's first
        // phone.
        if (previous && !output.empty() && output.back().first && !bare.empty()) {
            std::u32string last = vd::text::codePoints(output.back().second);
            if (!last.empty()) {
                const char32_t first = bare.front();
                char32_t& end = last.back();
                if (end == U'n' && (first == U'p' || first == U'b')) {
                    end = U'm';
                } else if (end == U'n' && (first == U'ɡ' || first == U'x')) {
                    end = U'ŋ';
                } else if (end == U'd' && std::u32string_view(U"aeiou").find(first) != std::u32string_view::npos) {
                    end = U'ð';
                }
                output.back().second = vd::text::encodeUtf8(last);
            }
        }
        output.emplace_back(true, std::move(result));
        // A word that produced no phones leaves the earlier context in place.
        if (!bare.empty()) previous = bare.back();
    }
    return join(output);
}

// Walks user-perceived characters, so a letter and its combining marks stay together. Whitespace,
// numbers and underscores end a word without leaving a token, which means digits are not spoken.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::string current;
    const g2p::CharacterView chars(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view c = chars[i];
        if (g2p::isLetter(c)) {
            current += c;
            continue;
        }
        if (!current.empty()) tokens.push_back({std::move(current), true});
        // A moved-from string has an unspecified value, so it is emptied before the next word is
        // collected.
        current.clear();
        if (!g2p::isWhitespace(c) && !g2p::isNumber(c) && c != "_") tokens.push_back({std::string(c), false});
    }
    if (!current.empty()) tokens.push_back({std::move(current), true});
    return tokens;
}

// True for one to five capitals that cannot be read as a word. "DVD" is spelled out, while "ONU"
// contains vowels and is read as a word. A lone consonant such as "B" counts, but lone vowels and
// "Y" do not, since they are words.
bool isAcronym(std::string_view token) {
    if (token.empty() || token.size() > 5 * 8) return false;
    // A word that starts in lower case is no acronym: most words, answered
    // without the case mapping.
    if (token[0] >= 'a' && token[0] <= 'z') return false;
    const std::string lower = vd::unicode::lowercased(token);
    // The second comparison rejects text without case, which equals its own upper-case form too.
    if (vd::unicode::uppercased(token) != token || lower == token) return false;
    const auto chars = g2p::characters(lower);
    if (chars.size() > 5) return false;
    for (const auto c : chars) {
        const std::u32string scalars = vd::text::codePoints(c);
        if (scalars.size() != 1 || !letterNames().contains(scalars[0])) return false;
        if (chars.size() == 1 && std::u32string_view(U"aeiouy").find(scalars[0]) != std::u32string_view::npos) {
            return false;
        }
        if (chars.size() >= 2 && (isVowelLetter(scalars[0]) || scalars[0] == U'y')) return false;
    }
    return true;
}

// Joins the letter names with one primary stress, on the last: "DVD" gives "dˌeˌubedˈe", which
// applyAllophones then adapts. Characters without a name are skipped.
std::string spell(std::string_view word) {
    std::vector<std::string> names;
    for (const char32_t c : vd::text::codePoints(vd::unicode::lowercased(word))) {
        if (const auto it = letterNames().find(c); it != letterNames().end()) {
            names.push_back(phonemizeWord(it->second, Stress::primary));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += i + 1 < names.size() ? replaceAllScalars(names[i], kPrimary, kSecondary) : names[i];
    }
    return out;
}

// Adapts phones to their neighbours. PREVIOUS is the phone before the string, empty after a pause.
// The left neighbour is read from the output, so it reflects changes already made, while the right
// one is read from the input. With no PREVIOUS, "dˈedo" becomes "dˈeðo": the first d stays hard
// and the second softens between vowels.
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const std::u32string scalars = vd::text::codePoints(phones);
    std::u32string out;
    out.reserve(scalars.size() + 2);
    std::optional<char32_t> before = previous;
    bool firstSeen = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        // Marks are copied but neither count as the first phone nor become a neighbour.
        if (isStressMark(c)) {
            out += c;
            continue;
        }
        if (firstPhoneOnly && firstSeen) {
            out += c;
            continue;
        }
        firstSeen = true;
        std::optional<char32_t> next;
        for (std::size_t j = i + 1; j < scalars.size(); ++j) {
            if (!isStressMark(scalars[j])) {
                next = scalars[j];
                break;
            }
        }
        // A pause acts like a nasal: b, d and ɡ stay hard after either.
        const bool afterNasal = !before || nasals().contains(*before);
        const auto lenites = [&] {
            if (!next || afterNasal) return false;
            const char32_t n = *next;
            return vocalicPhones().contains(n) || n == U'ɾ' || n == U'l' || n == U'w' || n == U'j' || n == U'r';
        };
        // b needs no particular follower, so a final one softens as well; an empty next compares
        // unequal to t. In contrast, lenites() refuses a final d or ɡ, and phonemize handles a
        // final d once it knows the next word.
        if (c == U'b' && !afterNasal && next != U't') {
            out += U'β';
        } else if (c == U'd' && lenites()) {
            out += U'ð';
        } else if (c == U'ɡ' && lenites()) {
            out += U'ɣ';
        } else if (c == U'n' && (next == U'b' || next == U'p' || next == U'f')) {
            out += U'm';
        } else if (c == U'n' && (next == U'ɡ' || next == U'x')) {
            out += U'ŋ';
        } else if (c == U'p' && next == U't') {
            out += U"pː";
        } else {
            out += c;
        }
        before = out.back();
    }
    return vd::text::encodeUtf8(out);
}

// Lower-cases and composes the word itself, so it can be called with raw text. Without a syllable
// nucleus, as in "pst", the bare phones come back with no stress mark.
std::string phonemizeWord(std::string_view word, Stress stress) {
    // Plain ASCII is already composed.
    const std::string lowered = vd::unicode::lowercased(
        g2p::isAscii(word) ? std::string(word)
                           : vd::unicode::normalized(g2p::repairedUtf8(word), vd::unicode::NormalizationForm::nfc));
    // Adverbs in -mente carry two stresses, so the stem is done as a word of its own: "lentamente"
    // gives "lˈɛnta" plus "mˈente". The minimum of seven characters leaves a stem of at least two
    // and keeps "mente" itself out.
    if (stress == Stress::primary && lowered.ends_with("mente") && vd::unicode::characterCount(lowered) >= 7) {
        return phonemizeWord(std::string_view(lowered).substr(0, lowered.size() - 5), Stress::primary) + "mˈente";
    }
    // Not const: syllabify turns some glides into vowels here, and nucleus() relies on the result.
    std::vector<Segment> segments = segment(foldForeign(lowered));
    const auto syllables = syllabify(segments);
    if (!syllables) {
        std::string out;
        for (const auto& s : segments) out += s.phone;
        return out;
    }
    // Takes the original spelling besides the segments because the default stress depends on the
    // last written letter.
    const std::size_t stressed = stressedSyllable(lowered, segments, *syllables);
    std::string out;
    for (std::size_t i = 0; i < syllables->size(); ++i) {
        const Syllable& syllable = (*syllables)[i];
        auto [glides, vowel] = nucleus(syllable, segments);
        std::string_view mark;
        if (i == stressed) {
            if (stress == Stress::secondary) mark = "ˌ";
            if (stress == Stress::primary) {
                mark = "ˈ";
                // Open e before an n that closes the syllable: a longer coda,
                // or an n followed by a syllable that starts with a consonant;
                // a word-final stressed -en keeps e.
                const auto& coda = syllable.coda;
                if (vowel == "e" && !coda.empty() && segments[coda.front()].phone == "n" &&
                    (coda.size() >= 2 || (i + 1 < syllables->size() && !(*syllables)[i + 1].onset.empty()))) {
                    vowel = "ɛ";
                }
            }
        } else if (stress == Stress::primary && i % 2 == 0 && i + 1 < stressed) {
            // Secondary stress falls on the even syllables counted from 0, but not on the one
            // directly before the main stress. In "universidad" the main stress is on syllable 4,
            // so 0 and 2 are marked: "ˌunibˌeɾsidˈad".
            mark = "ˌ";
        }
        // The mark goes right before the vowel, after onset and glides: "bueno" gives "bwˈeno".
        out += phonesOf(syllable.onset, segments);
        out += glides;
        out += mark;
        out += vowel;
        out += phonesOf(syllable.coda, segments);
    }
    return out;
}

// Reduces a word to the letters segment() knows. Spanish letters pass unchanged, so ñ and á keep
// their marks; a foreign one loses its diacritics, as "à" becomes "a". A character that still
// holds something else is dropped whole.
std::u32string foldForeign(std::string_view lowered) {
    std::u32string out;
    if (g2p::isAscii(lowered)) {
        // Nothing ASCII but the letters folds to a Spanish letter.
        for (const char c : lowered) {
            if (c >= 'a' && c <= 'z') out += static_cast<char32_t>(c);
        }
        return out;
    }
    for (const auto c : g2p::characters(lowered)) {
        const std::u32string scalars = vd::text::codePoints(c);
        if (scalars.size() == 1 && isSpanishLetter(scalars[0])) {
            out += scalars[0];
            continue;
        }
        std::u32string kept;
        for (const char32_t s : vd::text::codePoints(vd::unicode::normalized(c, vd::unicode::NormalizationForm::nfd))) {
            if (!vd::unicode::isDiacritic(s)) kept += s;
        }
        if (kept.empty()) continue;
        bool spanish = true;
        for (const char32_t s : kept) spanish = spanish && isSpanishLetter(s);
        if (spanish) out += kept;
    }
    return out;
}

// Maps letters to phones and a first guess at their role. Unaccented i, u and ü start as glides,
// and syllabify decides which of them are really vowels; accented vowels are fixed as vowels and
// flagged for stress.
std::vector<Segment> segment(const std::u32string& letters) {
    std::vector<Segment> out;
    out.reserve(letters.size() + 2);
    const std::size_t n = letters.size();
    const auto consonant = [&](std::string phone) { out.push_back({std::move(phone), SegmentKind::consonant, false}); };
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = letters[i];
        const bool last = i + 1 == n;
        // Zero at the end of the word matches no letter, so the comparisons below need no extra
        // end check.
        const char32_t next = last ? 0 : letters[i + 1];
        switch (c) {
            case U'a':
            case U'e':
            case U'o': out.push_back({vd::text::encodeUtf8(c), SegmentKind::vowel, false}); break;
            case U'á': out.push_back({"a", SegmentKind::vowel, true}); break;
            case U'é': out.push_back({"e", SegmentKind::vowel, true}); break;
            case U'ó': out.push_back({"o", SegmentKind::vowel, true}); break;
            case U'í': out.push_back({"i", SegmentKind::vowel, true}); break;
            case U'ú': out.push_back({"u", SegmentKind::vowel, true}); break;
            case U'i': out.push_back({"i", SegmentKind::glide, false}); break;
            case U'u':
            case U'ü': out.push_back({"u", SegmentKind::glide, false}); break;
            case U'y':
                // In "muy" the u carries the syllable and y closes it, giving "mˈuj". After other
                // vowels a final y is a glide that can form a diphthong: "rey" ends in ei.
                if (last && !out.empty() && out.back().phone == "u") {
                    out.back().kind = SegmentKind::vowel;
                    consonant("j");
                } else if (last) {
                    out.push_back({"i", SegmentKind::glide, false});
                } else if (isVowelLetter(next)) {
                    consonant("ʝ");
                } else {
                    out.push_back({"i", SegmentKind::glide, false});
                }
                break;
            case U'c':
                // Deciding letter by letter also covers double c: in "acción" the first c sees
                // another c and gives k, the second sees i and gives θ.
                if (last) {
                    consonant("k");
                } else if (next == U'h') {
                    consonant("ʧ");
                    ++i;
                } else if (isFrontVowelLetter(next)) {
                    consonant("θ");
                } else {
                    consonant("k");
                }
                break;
            case U'q':
                consonant("k");
                if (next == U'u') ++i;
                break;
            case U'g':
                if (last && !out.empty() && out.back().phone == "n") {
                    // Final ng is one sound, so the n already written is replaced and no ɡ is
                    // added.
                    out.back().phone = "ŋ";
                } else if (last) {
                    consonant("ɡ");
                } else if (isFrontVowelLetter(next)) {
                    // In "guerra" the u just keeps g hard and is skipped. In "pingüino" the ü is
                    // not matched here, so it is kept and later spoken as w.
                    consonant("x");
                } else if (next == U'u' && i + 2 < n && isFrontVowelLetter(letters[i + 2])) {
                    consonant("ɡ");
                    ++i;
                } else {
                    consonant("ɡ");
                }
                break;
            case U'j': consonant("x"); break;
            case U'h':
                // A silent h inside a word leaves an empty consonant that keeps the vowels around
                // it apart. Without it "prohibir" would read o and i as one diphthong; with it the
                // i becomes a vowel of its own.
                if (i != 0 && !last) consonant("");
                break;
            case U'l':
                if (next == U'l') {
                    consonant("ʎ");
                    ++i;
                } else {
                    consonant("l");
                }
                break;
            case U'r':
                if (next == U'r') {
                    consonant("r");
                    // Single r is trilled at the start of a word and after n, l or s, as in
                    // "honra"; elsewhere it is a tap. The test reads the phone before it, not the
                    // letter.
                    ++i;
                } else if (i == 0 || (!out.empty() && (out.back().phone == "n" || out.back().phone == "l" ||
                                                       out.back().phone == "s"))) {
                    consonant("r");
                } else {
                    consonant("ɾ");
                }
                break;
            case U'ñ': consonant("ɲ"); break;
            case U'v': consonant("b"); break;
            case U'z': consonant("θ"); break;
            case U'x':
                // Two segments, so that a syllable break can fall between them: "taxi" is divided
                // tak-si.
                consonant("k");
                consonant("s");
                break;
            // The letters left over, such as b, m and t, are their own phones.
            default: consonant(vd::text::encodeUtf8(c)); break;
        }
    }
    return out;
}

// Groups segment indices into syllables, after promoting glides that must carry one. Returns
// nothing for an empty list or one without any vowel or glide. The promotions run in order, each
// seeing the kinds left by those before it.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& s) {
    const std::size_t n = s.size();
    if (n == 0) return std::nullopt;
    const auto is = [&](std::size_t i, SegmentKind kind) { return s[i].kind == kind; };
    using K = SegmentKind;

    // A glide with no vowel beside it has to be the vowel, at the start as in "isla", and in the
    // loop below after a consonant as in "casi".
    if (is(0, K::glide) && (n == 1 || is(1, K::consonant))) s[0].kind = K::vowel;
    for (std::size_t i = 1; i < n; ++i) {
        if (is(i, K::glide) && is(i - 1, K::consonant) && (i == n - 1 || is(i + 1, K::consonant))) {
            s[i].kind = K::vowel;
        }
    }
    // After a consonant plus l or ɾ, or after initial l or r or any trill, i and u before a vowel
    // form their own syllable: "cliente" is cli-en-te. In "serio" a vowel stands before the ɾ, so
    // the i remains a glide.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const std::string& before = s[i - 1].phone;
        if (is(i, K::glide) && is(i + 1, K::vowel) && (before == "l" || before == "r" || before == "ɾ") &&
            (i == 1 || is(i - 2, K::consonant) || before == "r")) {
            s[i].kind = K::vowel;
        }
    }
    if (n >= 2) {
        for (std::size_t i = 1; i < n; ++i) {
            // Of two adjacent glides the second becomes the vowel: "ciudad" starts with θju.
            // Changing it at once keeps a third glide in a row from being promoted too.
            if (is(i - 1, K::glide) && is(i, K::glide)) s[i].kind = K::vowel;
        }
    }

    // Nucleus groups: each holds at most one vowel with its glides.
    std::vector<std::vector<std::size_t>> groups;
    bool inRun = false;
    bool groupHasVowel = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (is(i, K::consonant)) {
            inRun = false;
            continue;
        }
        const bool vowel = is(i, K::vowel);
        // A second vowel opens a new syllable even without a consonant between, as in "pa-ís". A
        // glide between two vowels stays with the first.
        if (!inRun || (vowel && groupHasVowel)) {
            groups.emplace_back();
            groupHasVowel = false;
            inRun = true;
        }
        groups.back().push_back(i);
        groupHasVowel = groupHasVowel || vowel;
    }
    if (groups.empty()) return std::nullopt;

    std::vector<Syllable> syllables(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) syllables[g].nucleus = groups[g];
    // Consonants before the first nucleus and after the last have just one syllable to go to;
    // those in between are divided below.
    for (std::size_t i = 0; i < groups.front().front(); ++i) syllables.front().onset.push_back(i);
    for (std::size_t i = groups.back().back() + 1; i < n; ++i) syllables.back().coda.push_back(i);
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        const std::size_t from = groups[g].back() + 1;
        const std::size_t to = groups[g + 1].front();
        const std::size_t count = to - from;
        std::size_t onsetStart = from;
        // None or one goes to the next syllable. Of two or more, the last two move on if they form
        // an onset cluster, otherwise just the last: "hombre" is om-bre, while "instante" starts
        // ins-tan.
        if (count >= 2) {
            onsetStart = onsetClusters().contains(s[to - 2].phone + s[to - 1].phone) ? to - 2 : to - 1;
        }
        for (std::size_t i = from; i < onsetStart; ++i) syllables[g].coda.push_back(i);
        for (std::size_t i = onsetStart; i < to; ++i) syllables[g + 1].onset.push_back(i);
    }
    return syllables;
}

// A written accent decides first. Otherwise a word ending in an unaccented vowel, n or s is
// stressed on the last but one syllable ("casa") and others on the last ("reloj").
std::size_t stressedSyllable(std::string_view lowered, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        for (const auto index : syllables[i].nucleus) {
            if (segments[index].accented) return i;
        }
    }
    // From here on there are at least two syllables, so subtracting 2 below cannot wrap.
    if (syllables.size() <= 1) return 0;
    if (lowered.empty()) return syllables.size() - 1;
    // Two ASCII bytes always end a character between them: the last byte
    // is then the last character, with no need to find the boundaries.
    const bool asciiEnd = static_cast<unsigned char>(lowered.back()) < 0x80 &&
                          (lowered.size() == 1 || static_cast<unsigned char>(lowered[lowered.size() - 2]) < 0x80) &&
                          lowered.back() != '\n';
    // A final newline takes the slow path because CR and LF together are one character.
    const std::string_view last = asciiEnd ? lowered.substr(lowered.size() - 1) : g2p::characters(lowered).back();
    static const std::set<std::string_view> penultimateEndings{"a", "e", "i", "o", "u", "n", "s"};
    return penultimateEndings.contains(last) ? syllables.size() - 2 : syllables.size() - 1;
}

// Splits a nucleus into the glides spoken before the stress mark and the part after it. Requires
// the kinds that syllabify has settled.
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
    const auto& indices = syllable.nucleus;
    const auto mapped = [&](std::size_t index) -> std::string {
        const Segment& s = segments[index];
        if (s.kind != SegmentKind::glide) return s.phone;
        return s.phone == "i" ? "j" : "w";
    };
    const std::size_t n = indices.size();
    if (n >= 2 && segments[indices[n - 1]].kind == SegmentKind::glide &&
        segments[indices[n - 2]].kind == SegmentKind::vowel) {
        const std::string key = segments[indices[n - 2]].phone + segments[indices[n - 1]].phone;
        // In "buey" the nucleus is u, e, i: "ei" gives A, and the u before it gives w, so the
        // result is w and A.
        if (const auto it = fallingDiphthongs().find(key); it != fallingDiphthongs().end()) {
            std::string before;
            for (std::size_t k = 0; k + 2 < n; ++k) before += mapped(indices[k]);
            return {before, it->second};
        }
    }
    // Without a vowel the last segment takes the stress mark. Otherwise the split falls at the
    // first vowel, and a glide after it stays in the second part, written as j or w.
    std::size_t split = n == 0 ? 0 : n - 1;
    for (std::size_t k = 0; k < n; ++k) {
        if (segments[indices[k]].kind == SegmentKind::vowel) {
            split = k;
            break;
        }
    }
    std::pair<std::string, std::string> out;
    for (std::size_t k = 0; k < n; ++k) (k < split ? out.first : out.second) += mapped(indices[k]);
    return out;
}

}  // namespace vd::speech::SpanishG2P
