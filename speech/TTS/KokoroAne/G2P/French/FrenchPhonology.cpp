#include "speech/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include <map>
#include <set>
#include <unordered_set>

#include "platform/text/Regex.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"

namespace vd::speech::FrenchPhonology {

namespace {

using StringSet = std::set<std::string, std::less<>>;
using StringMap = std::map<std::string, std::string, std::less<>>;
using ScalarSet = std::unordered_set<char32_t>;

constexpr char32_t kPrimary = U'\u02C8';
constexpr char32_t kSecondary = U'\u02CC';
constexpr char32_t kTilde = U'\u0303';

struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

const std::vector<Phrase>& phrases() {
    static const std::vector<Phrase> table{
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"}, {{"parce", "que"}, "paʁskˌə"}, {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},       {{"etc"}, "ɛtseteʁˈa"},
    };
    return table;
}

const StringMap& letterNames() {
    static const StringMap names{{"a", "a"},     {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"},       {"f", "ɛf"},
                                 {"g", "ʒe"},    {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"}, {"k", "ka"},      {"l", "ɛl"},
                                 {"m", "ɛm"},    {"n", "ɛn"}, {"o", "o"},  {"p", "pe"}, {"q", "ky"},      {"r", "ɛʁ"},
                                 {"s", "ɛs"},    {"t", "te"}, {"u", "y"},  {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"},
                                 {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return names;
}

const StringMap& elisionPrefixes() {
    static const StringMap table{{"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"},
                                 {"qu", "k"},       {"l", "l"},          {"c", "s"},          {"d", "d"},
                                 {"j", "ʒ"},        {"m", "m"},          {"n", "n"},          {"s", "s"},
                                 {"t", "t"}};
    return table;
}

const StringSet& unstressedWords() {
    static const StringSet set{
        "de",    "les",    "la",     "et",     "le",    "des",    "à",      "un",   "est", "du",     "en",     "une",
        "que",   "qui",    "a",      "il",     "pour",  "dans",   "plus",   "sur",  "au",  "ce",     "ou",     "se",
        "qu",    "leur",   "aux",    "par",    "comme", "mais",   "autres", "vous", "ne",  "tout",   "y",      "ils",
        "on",    "leurs",  "peu",    "tous",   "son",   "elle",   "cette",  "car",  "ces", "sa",     "autre",  "elles",
        "toute", "ses",    "chaque", "sans",   "sous",  "nous",   "entre",  "très", "nos", "dont",   "où",     "vos",
        "tel",   "quand",  "lors",   "vers",   "eu",    "toutes", "tels",   "près", "non", "celles", "furent", "me",
        "ceux",  "notre",  "quel",   "cet",    "telle", "quelle", "je",     "ni",   "mes", "chez",   "ça",     "quant",
        "dès",   "votre",  "faut",   "sommes", "l",     "d",      "j",      "m",    "n",   "s",      "t",      "c",
        "jusqu", "lorsqu", "puisqu", "te",     "tu",    "mon",    "ma",     "ton",  "ta",  "pas",    "contre"};
    return set;
}

const StringSet& secondaryWords() {
    static const StringSet set{"avec",    "aussi",     "plusieurs", "cela",    "ainsi",     "beaucoup", "après",
                               "plupart", "quelques",  "encore",    "soit",    "assez",     "parmi",    "toujours",
                               "afin",    "presque",   "alors",     "avant",   "mieux",     "durant",   "tandis",
                               "rien",    "depuis",    "comment",   "quelque", "néanmoins", "jamais",   "loin",
                               "autour",  "toutefois", "lorsque",   "puisque", "lui"};
    return set;
}

const StringSet& unstressedClitics() {
    static const StringSet set{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return set;
}

const StringMap& reducedClitics() {
    static const StringMap table{{"je", "ʒ"}, {"ce", "s"}};
    return table;
}

const ScalarSet& vowels() {
    static const ScalarSet set = [] {
        ScalarSet s;
        for (const char32_t c : std::u32string_view(U"aeiouyøœɛɔɑəɜ")) s.insert(c);
        return s;
    }();
    return set;
}

const ScalarSet& consonants() {
    static const ScalarSet set = [] {
        ScalarSet s;
        for (const char32_t c : std::u32string_view(U"bdfɡklmnpstvzʃʒʁjwɲŋ")) s.insert(c);
        return s;
    }();
    return set;
}

bool isOnsetSecond(char32_t c) { return c == U'ʁ' || c == U'l' || c == U'j'; }

const StringMap& citationOverrides() {
    static const StringMap table{{"est", "ɛ"}, {"dix", "dis"}, {"es", "ɛ"},    {"plus", "ply"}, {"fils", "fis"},
                                 {"as", "a"},  {"tous", "tu"}, {"y", "i"},     {"eu", "y"},     {"eus", "y"},
                                 {"eut", "y"}, {"un", "œ̃"},    {"os", "ɔs"},   {"août", "ut"},  {"six", "sis"},
                                 {"ai", "e"},  {"ces", "se"},  {"pays", "pɛi"}};
    return table;
}

const StringSet& sLiaisonWords() {
    static const StringSet set{"plus",     "nous",   "vous",  "sous",  "dans", "pas",    "mais",
                               "très",     "jamais", "trois", "moins", "puis", "depuis", "alors",
                               "toujours", "après",  "dès",   "chez",  "assez"};
    return set;
}

const StringSet& tLiaisonWords() {
    static const StringSet set{"tout", "sont",  "ont",    "fait",  "peut",  "doit",    "vont",   "font",
                               "dont", "quand", "grand",  "petit", "avant", "pendant", "devant", "était",
                               "est",  "soit",  "furent", "sept",  "huit",  "vingt",   "fort",   "trop"};
    return set;
}

const StringSet& nasalLiaisonWords() {
    static const StringSet set{"en",    "on",   "un",  "bien",    "son",   "mon", "ton",
                               "aucun", "rien", "bon", "certain", "plein", "lun"};
    return set;
}

const StringSet& voicedFinalS() {
    static const StringSet set{"six", "dix"};
    return set;
}

// The patterns are the program's own; one that does not compile (an ICU
// without look-behind, say) leaves its step out rather than failing words.
class Pattern {
public:
    explicit Pattern(std::string_view pattern) {
        try {
            regex_.emplace(pattern);
        } catch (const vd::text::RegexError&) {
        }
    }
    const vd::text::Regex* operator->() const { return regex_ ? &*regex_ : nullptr; }
    explicit operator bool() const { return regex_.has_value(); }

private:
    std::optional<vd::text::Regex> regex_;
};

bool contains(const Pattern& pattern, std::string_view text) { return pattern && pattern->contains(text); }

// The text of capture group 1 of every match of PATTERN in TEXT.
std::vector<std::string> allMatches(std::string_view text, const Pattern& pattern) {
    std::vector<std::string> out;
    if (!pattern) return out;
    for (const auto& match : pattern->matches(text)) {
        if (match.matched(1)) out.emplace_back(match.text(1));
    }
    return out;
}

bool isStressMark(char32_t c) { return c == kPrimary || c == kSecondary; }

std::u32string scalarsOf(std::string_view text) { return vd::text::codePoints(text); }

std::string lowered(std::string_view text) { return vd::unicode::lowercased(text); }

std::string withoutApostrophes(std::string_view word) { return vd::text::replaceAll(word, "'", ""); }

// TEXT without its last character.
std::string dropLastCharacter(std::string_view text) {
    const auto chars = g2p::characters(text);
    if (chars.empty()) return {};
    return std::string(text.substr(0, text.size() - chars.back().size()));
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

std::pair<std::string, bool> compoundPhonemes(const std::string& remainder, const Lookup& lookup) {
    const auto pieces = splitDroppingEmpty(remainder, "-");
    if (pieces.empty()) return {"", false};
    std::vector<std::pair<std::string, bool>> spoken;
    spoken.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        if (i == 0) {
            spoken.push_back(
                wordPhonemes(piece, unstressedWords().contains(piece) ? Stress::none : Stress::primary, lookup));
        } else if (piece == "t") {
            spoken.emplace_back("t", false);
        } else if (const auto it = reducedClitics().find(piece); it != reducedClitics().end()) {
            spoken.emplace_back(it->second, false);
        } else if (unstressedClitics().contains(piece)) {
            spoken.push_back(wordPhonemes(piece, Stress::none, lookup));
        } else if (piece == "moi" || piece == "toi") {
            spoken.push_back(wordPhonemes(piece, Stress::secondary, lookup));
        } else {
            spoken.push_back(wordPhonemes(piece, Stress::primary, lookup));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        std::string phonemes = spoken[i].first;
        if (i + 1 < spoken.size() && !spoken[i + 1].second && startsWithVowel(spoken[i + 1].first)) {
            phonemes = applyLiaison(pieces[i], phonemes);
        }
        out += phonemes;
    }
    return {out, spoken.front().second};
}

}  // namespace

std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup) {
    std::string prepared = vd::unicode::normalized(g2p::repairedUtf8(text), vd::unicode::NormalizationForm::nfc);
    prepared = vd::text::replaceAll(prepared, "\u2019", "'");
    prepared = vd::text::replaceAll(prepared, "«", "\u201C");
    prepared = vd::text::replaceAll(prepared, "»", "\u201D");
    const auto tokens = tokenize(prepared);

    std::vector<Item> items;
    items.reserve(tokens.size());
    std::size_t skip = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (skip > 0) {
            --skip;
            continue;
        }
        const Token& token = tokens[i];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        if (const auto phrase = matchPhrase(tokens, i)) {
            items.push_back(
                {true, phrase->second, lowered(tokens[i + phrase->first - 1].text), false, token.spaceBefore});
            skip = phrase->first - 1;
            continue;
        }
        std::string form = lowered(token.text);
        const bool endedWithApostrophe = form.ends_with('\'');
        while (form.ends_with('\'')) form.pop_back();

        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(form), form, false, token.spaceBefore});
            continue;
        }

        std::string elided;
        std::string remainder = form;
        if (endedWithApostrophe && elisionPrefixes().contains(form)) {
            elided = elisionPrefixes().find(form)->second;
            remainder.clear();
        } else if (const auto apostrophe = form.find('\'');
                   apostrophe != std::string::npos && !(isLexiconEntry && isLexiconEntry(form))) {
            if (const auto it = elisionPrefixes().find(form.substr(0, apostrophe)); it != elisionPrefixes().end()) {
                elided = it->second;
                remainder = form.substr(apostrophe + 1);
            }
        }

        std::string core = remainder;
        if (const auto apostrophe = remainder.find('\'');
            apostrophe != std::string::npos && elisionPrefixes().contains(remainder.substr(0, apostrophe))) {
            core = remainder.substr(apostrophe + 1);
        }

        Stress stress = Stress::primary;
        if (unstressedWords().contains(core)) {
            stress = Stress::none;
        } else if (secondaryWords().contains(core)) {
            stress = Stress::secondary;
        }
        const std::string_view next = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
        if (stress != Stress::primary && g2p::pauseMarks().contains(next)) stress = Stress::primary;

        std::pair<std::string, bool> spoken{"", false};
        if (remainder.find('-') != std::string::npos && stress == Stress::primary) {
            spoken = compoundPhonemes(remainder, lookup);
        } else if (!remainder.empty()) {
            spoken = wordPhonemes(remainder, stress, lookup);
        }
        if (!elided.empty()) spoken.first = mapToEspeak(elided, "") + spoken.first;
        items.push_back({true, std::move(spoken.first), std::move(core), spoken.second, token.spaceBefore});
    }

    std::vector<Piece> pieces;
    pieces.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.isWord && i + 1 < items.size()) {
            const Item& next = items[i + 1];
            if (next.isWord && !next.hAspire && startsWithVowel(next.phonemes)) {
                item.phonemes = applyLiaison(item.word, item.phonemes);
            }
        }
        pieces.push_back({item.isWord, std::move(item.phonemes), item.spaceBefore});
    }
    return join(pieces);
}

std::vector<Token> tokenize(std::string_view text) {
    const g2p::CharacterView chars(text);
    std::vector<Token> tokens;
    bool pendingSpace = false;
    std::size_t i = 0;
    while (i < chars.size()) {
        const std::string_view c = chars[i];
        if (g2p::isWhitespace(c)) {
            pendingSpace = true;
            ++i;
        } else if (g2p::isLetter(c)) {
            std::string word;
            while (i < chars.size() && g2p::isLetter(chars[i])) word += chars[i++];
            while (i + 1 < chars.size() && (chars[i] == "'" || chars[i] == "-") && g2p::isLetter(chars[i + 1])) {
                word += chars[i++];
                while (i < chars.size() && g2p::isLetter(chars[i])) word += chars[i++];
            }
            if (i < chars.size() && chars[i] == "'") word += chars[i++];
            tokens.push_back({std::move(word), true, pendingSpace});
            pendingSpace = false;
        } else if (g2p::isNumber(c) || c == "_") {
            ++i;
        } else {
            tokens.push_back({std::string(c), false, pendingSpace});
            pendingSpace = false;
            ++i;
        }
    }
    return tokens;
}

std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t start) {
    for (const auto& phrase : phrases()) {
        const std::size_t count = phrase.words.size();
        if (start + count > tokens.size()) continue;
        bool matches = true;
        for (std::size_t k = 0; k < count && matches; ++k) {
            const Token& token = tokens[start + k];
            // The phrases' words are short: a long token is none of them.
            matches = token.isWord && token.text.size() <= 64 && lowered(token.text) == phrase.words[k];
        }
        if (matches) return std::make_pair(count, phrase.phonemes);
    }
    return std::nullopt;
}

bool isSpelledAcronym(std::string_view text) {
    if (text.empty() || text.size() > 5 * 8) return false;
    if (vd::unicode::uppercased(text) != text || lowered(text) == text) return false;
    const auto chars = g2p::characters(text);
    if (chars.size() == 1) {
        return letterNames().contains(lowered(chars[0])) && text != "A" && text != "Y";
    }
    if (chars.size() < 2 || chars.size() > 5) return false;
    static const std::set<std::string_view> vowelCapitals{"A", "E", "I", "O", "U", "Y", "À", "Â", "É",
                                                          "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û", "Ù", "Ü"};
    for (const char32_t c : scalarsOf(text)) {
        if (vowelCapitals.contains(vd::text::encodeUtf8(c))) return false;
    }
    return true;
}

std::string spell(std::string_view word) {
    std::vector<std::string> names;
    for (const auto c : g2p::characters(word)) {
        if (const auto it = letterNames().find(c); it != letterNames().end()) names.push_back(it->second);
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += i + 1 < names.size() ? addStress(names[i], Stress::secondary) : addStress(names[i], Stress::primary);
    }
    return out;
}

std::string join(const std::vector<Piece>& pieces) {
    std::string result;
    bool pendingSpace = false;
    bool previousWasWord = false;
    for (const auto& piece : pieces) {
        pendingSpace = pendingSpace || piece.spaceBefore;
        if (piece.text.empty()) continue;
        if (!result.empty() && ((previousWasWord && piece.isWord) || pendingSpace)) result += ' ';
        result += piece.text;
        previousWasWord = piece.isWord;
        pendingSpace = false;
    }
    return result;
}

std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon) {
    if (const auto it = citationOverrides().find(word); it != citationOverrides().end()) {
        return Pronunciation::fromIpa(it->second);
    }
    if (const auto entry = lexicon.lookup(word)) {
        const bool hAspire =
            !lexicon.hAspireWords().empty() && lexicon.hAspireWords().contains(vd::unicode::lowercased(word));
        return Pronunciation::lexicon(std::string(*entry), hAspire);
    }
    return std::nullopt;
}

std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup) {
    const auto found = lookup ? lookup(word) : std::nullopt;
    if (!found) {
        if (word.find_first_of("-'") == std::string::npos) return {"", false};
        std::string joined;
        for (const auto& piece : splitDroppingEmpty(word, "-'")) {
            joined += wordPhonemes(piece, Stress::none, lookup).first;
        }
        return {addStress(joined, stress), false};
    }
    if (found->kind == Pronunciation::Kind::ipa) {
        const bool hAspire = found->phonemes.starts_with("\u02BC");
        return {addStress(mapToEspeak(found->phonemes, word), stress), hAspire};
    }
    if (stress == Stress::primary && found->phonemes.find("ˈ") != std::string::npos) {
        return {found->phonemes, found->hAspire};
    }
    return {addStress(stripStress(found->phonemes), stress), found->hAspire};
}

std::string addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none) return std::string(phonemes);
    std::u32string scalars = scalarsOf(phonemes);
    const int index = lastVowelIndex(scalars);
    if (index < 0) return std::string(phonemes);
    scalars.insert(scalars.begin() + index, stress == Stress::primary ? kPrimary : kSecondary);
    return vd::text::encodeUtf8(scalars);
}

int lastVowelIndex(const std::u32string& scalars) {
    for (int i = static_cast<int>(scalars.size()) - 1; i >= 0; --i) {
        if (!vowels().contains(scalars[i])) continue;
        if (scalars[i] == U'ə') {
            for (int j = i - 1; j >= 0; --j) {
                if (vowels().contains(scalars[j])) return j;
            }
        }
        return i;
    }
    return -1;
}

std::string stripStress(std::string_view phonemes) {
    std::string out;
    out.reserve(phonemes.size());
    for (const char32_t c : scalarsOf(phonemes)) {
        if (!isStressMark(c)) out += vd::text::encodeUtf8(c);
    }
    return out;
}

bool startsWithVowel(std::string_view phonemes) {
    for (const char32_t c : scalarsOf(phonemes)) {
        if (isStressMark(c)) continue;
        return vowels().contains(c) || c == U'w' || c == U'j';
    }
    return false;
}

std::string mapToEspeak(std::string_view ipa, std::string_view word) {
    static const Pattern voicedBefore("b[tsc]");
    static const Pattern devoicedP("p(?=[tsk])");
    static const Pattern doubledAfterE("e(ll|ss|tt|nn|mm|rr)");
    static const Pattern doubledAfterO("o(mm|nn|pp|ll|tt|rr|ff|cc)");
    static const Pattern palatalInside("ɲ(?!$)");
    static const Pattern palatalFinal("(?<=[aeɛ])ɲ$");
    static const Pattern glideAfterCluster("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
    static const Pattern longFinal("[ôû][^aeiouyéèêàâîôû]*e?s?$");

    // 1. Notation: the IPA g, ɥ as y, no h-aspiré or liaison marks.
    std::string out;
    out.reserve(ipa.size());
    for (const char32_t c : scalarsOf(ipa)) {
        if (c == U'g') {
            out += "ɡ";
        } else if (c == U'ɥ') {
            out += "y";
        } else if (c != U'\u02BC' && c != U'\u203F') {
            out += vd::text::encodeUtf8(c);
        }
    }

    // 2. A written b before t, s or c is heard voiced.
    if (contains(voicedBefore, word) && devoicedP) {
        if (const auto match = devoicedP->firstMatch(out)) {
            out.replace(match->groups[0].byteBegin, match->groups[0].byteLength(), "b");
        }
    }

    // 3. The schwa of a first syllable written consonant + e + consonant.
    const auto letters = g2p::characters(word);
    std::u32string scalars = scalarsOf(out);
    if (letters.size() >= 3 && letters[1] == "e" &&
        std::string_view("aeiouy").find(letters[0]) == std::string_view::npos &&
        std::string_view("aeiouysxz").find(letters[2]) == std::string_view::npos &&
        (letters.size() == 3 || letters[2] != letters[3]) && scalars.size() >= 2 && consonants().contains(scalars[0]) &&
        consonants().contains(scalars[1]) && !isOnsetSecond(scalars[1])) {
        scalars.insert(scalars.begin() + 1, U'ə');
    }
    out = vd::text::encodeUtf8(scalars);

    // 4. Open e before a written double consonant. A replaced "e" leaves no
    // earlier match of its pair, so each pair's search goes on from the last
    // one it replaced, and a long word costs one pass over the IPA per pair.
    std::map<std::string, std::size_t, std::less<>> searchFrom;
    for (const auto& capture : allMatches(word, doubledAfterE)) {
        const std::string pair = "e" + (capture == "rr" ? std::string("ʁ") : capture.substr(1));
        auto& from = searchFrom.try_emplace(pair, 0).first->second;
        if (from == std::string::npos) continue;
        from = out.find(pair, from);
        if (from == std::string::npos) continue;
        out.replace(from, 1, "ɛ");
    }

    // 5. Vowel quality before the stress.
    scalars = scalarsOf(out);
    const int stressed = lastVowelIndex(scalars);
    const bool noDoubledO = !contains(doubledAfterO, word);
    const bool writtenOe = word.find("œ") != std::string_view::npos;
    for (std::size_t p = 0; p < scalars.size(); ++p) {
        const std::optional<char32_t> next = p + 1 < scalars.size() ? std::optional(scalars[p + 1]) : std::nullopt;
        const int position = static_cast<int>(p);
        if (scalars[p] == U'œ' && next != kTilde) {
            if (position < stressed) {
                scalars[p] = U'ø';
            } else if (position == stressed && next &&
                       (*next == U'v' || *next == U'p' || *next == U't' || *next == U'b') && !writtenOe) {
                scalars[p] = U'ø';
            }
        } else if (scalars[p] == U'ɔ' && next != kTilde && position < stressed) {
            const bool closed = p + 2 < scalars.size() && consonants().contains(scalars[p + 1]) &&
                                consonants().contains(scalars[p + 2]) && !isOnsetSecond(scalars[p + 2]);
            if (!closed && noDoubledO) scalars[p] = U'o';
        }
    }

    // 6. A schwa between single consonants inside vowels is not spoken.
    if (scalars.size() >= 5) {
        for (std::size_t i = 2; i + 2 < scalars.size(); ++i) {
            if (scalars[i] == U'ə' && consonants().contains(scalars[i - 1]) && consonants().contains(scalars[i + 1]) &&
                vowels().contains(scalars[i - 2]) && vowels().contains(scalars[i + 2])) {
                scalars.erase(scalars.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    out = vd::text::encodeUtf8(scalars);

    // 7. The palatal nasal as n + j, and no glide after an obstruent + liquid.
    if (palatalInside) out = palatalInside->replaceAll(out, "nj");
    if (palatalFinal) out = palatalFinal->replaceAll(out, "nj");
    if (glideAfterCluster) out = glideAfterCluster->replaceAll(out, "i");

    // 8. A written ô or û in the last syllable is long.
    if (contains(longFinal, word)) {
        scalars = scalarsOf(out);
        const int last = lastVowelIndex(scalars);
        if (last >= 0 && (scalars[last] == U'o' || scalars[last] == U'y')) {
            scalars.insert(scalars.begin() + last + 1, U'\u02D0');
            out = vd::text::encodeUtf8(scalars);
        }
    }
    return out;
}

std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    const std::string liaisonWord = withoutApostrophes(word);
    std::optional<char32_t> finalSound;
    const std::u32string scalars = scalarsOf(phonemes);
    for (auto it = scalars.rbegin(); it != scalars.rend(); ++it) {
        if (!isStressMark(*it)) {
            finalSound = *it;
            break;
        }
    }
    const auto chars = g2p::characters(liaisonWord);
    if (chars.empty() || !finalSound) return std::string(phonemes);
    static const Pattern sSilent("(is|us|és)$");
    static const Pattern tAudible("(ait|aient|eut|ont)$");
    const std::string_view last = chars.back();
    const std::string base(phonemes);
    if (last == "s" || last == "x" || last == "z") {
        if (*finalSound == U's' || *finalSound == U'z') {
            if (voicedFinalS().contains(liaisonWord)) return dropLastCharacter(base) + "z";
            if (liaisonWord.ends_with("es")) return base + "z";
            return base;
        }
        if (sLiaisonWords().contains(liaisonWord)) return base + "z";
        if (contains(sSilent, liaisonWord)) return base;
        return base + "z";
    }
    if (last == "n") {
        return nasalLiaisonWords().contains(liaisonWord) && *finalSound == kTilde ? base + "n" : base;
    }
    if (last == "t" || last == "d") {
        if (liaisonWord.ends_with("ent") && consonants().contains(*finalSound)) return base + "t";
        if (*finalSound == U'd' || *finalSound == U't') return base;
        if (tLiaisonWords().contains(liaisonWord) || contains(tAudible, liaisonWord)) return base + "t";
        return base;
    }
    if (last == "f") {
        return liaisonWord == "neuf" && *finalSound == U'f' ? dropLastCharacter(base) + "v" : base;
    }
    if (last == "p") {
        return (liaisonWord == "trop" || liaisonWord == "beaucoup") && *finalSound != U'p' ? base + "p" : base;
    }
    return base;
}

}  // namespace vd::speech::FrenchPhonology
