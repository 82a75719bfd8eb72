/*
 * Converts Mandarin syllables between pinyin with tone marks, pinyin with a tone digit, and
 * bopomofo. The normalizers reduce written pinyin to a plain base, with v for ü, and a separate
 * tone. From such a base encode builds a symbol for the initial and one for the final, while
 * decode turns ordinary bopomofo into a base and tone. The two directions use different final
 * tables, so encode's output is not generally valid input for decode. The tables are built on
 * first use and then only read.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinSyllables.hpp"

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace vd::speech {

namespace {

struct ToneMark {
    char base;
    int tone;  // 0 leaves the tone as it is
};

// Letters compared after canonical composition, so a base letter followed by
// a combining tone mark finds its precomposed row.
const std::map<std::string, ToneMark, std::less<>>& toneMarks() {
    static const std::map<std::string, ToneMark, std::less<>> table = {
        {"ā", {'a', 1}}, {"á", {'a', 2}}, {"ǎ", {'a', 3}}, {"à", {'a', 4}}, {"ē", {'e', 1}}, {"é", {'e', 2}},
        {"ě", {'e', 3}}, {"è", {'e', 4}}, {"ī", {'i', 1}}, {"í", {'i', 2}}, {"ǐ", {'i', 3}}, {"ì", {'i', 4}},
        {"ō", {'o', 1}}, {"ó", {'o', 2}}, {"ǒ", {'o', 3}}, {"ò", {'o', 4}}, {"ū", {'u', 1}}, {"ú", {'u', 2}},
        {"ǔ", {'u', 3}}, {"ù", {'u', 4}}, {"ǖ", {'v', 1}}, {"ǘ", {'v', 2}}, {"ǚ", {'v', 3}}, {"ǜ", {'v', 4}},
        {"ü", {'v', 0}}, {"ń", {'n', 2}}, {"ň", {'n', 3}}, {"ǹ", {'n', 4}}, {"ḿ", {'m', 2}},
    };
    return table;
}

MandarinBopomofoMap::Table inverted(const MandarinBopomofoMap::Table& table) {
    MandarinBopomofoMap::Table result;
    for (const auto& [key, value] : table) result.emplace(value, key);
    return result;
}

// A tone written as one ASCII digit 1–5.
std::optional<int> toneDigit(std::string_view character) {
    if (character.size() != 1 || character[0] < '1' || character[0] > '5') return std::nullopt;
    return character[0] - '0';
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
    for (auto option : options)
        if (value == option) return true;
    return false;
}

}  // namespace

namespace MandarinPinyinNormalizer {

// Splits tone-marked pinyin into base and tone: "lǜ" gives lv and 4. Letter case is kept, and
// characters without a row pass into the base unchanged. With several tone marks the last one
// wins; without any, the tone stays at the default of Syllable.
Syllable normalize(std::string_view pinyin) {
    Syllable result;
    // ASCII can't hold a tone mark, so the text is the base as it stands, digits included: "ma3"
    // keeps its 3.
    if (g2p::isAscii(pinyin)) {
        result.base = std::string(pinyin);
        return result;
    }
    const auto& marks = toneMarks();
    // Dictionary readings are ASCII letters and precomposed marked vowels,
    // each scalar a whole character already in composed form: read them
    // scalar by scalar. Anything else (a combining mark, another letter)
    // takes the full grapheme and normalisation rules below.
    {
        // A separate result lets the fast pass be abandoned halfway: for ü followed by a combining
        // caron it has already taken ü as v when the mark fails the lookup, and the full pass must
        // start from nothing.
        Syllable fast;
        bool plain = true;
        for (std::size_t at = 0; at < pinyin.size() && plain;) {
            if (static_cast<unsigned char>(pinyin[at]) < 0x80) {
                fast.base += pinyin[at++];
                continue;
            }
            const auto scalar = text::codePointAt(pinyin, at);
            const auto found = scalar ? marks.find(pinyin.substr(at, scalar->second)) : marks.end();
            if (found == marks.end()) {
                plain = false;
                break;
            }
            fast.base += found->second.base;
            if (found->second.tone != 0) fast.tone = found->second.tone;
            at += scalar->second;
        }
        if (plain) return fast;
    }
    // Composing each whole character lets a plus a combining acute find the row for á. Where no
    // row matches, the original character is added, not its composed form.
    for (const auto& character : unicode::characters(pinyin)) {
        const auto composed = unicode::normalized(character, unicode::NormalizationForm::nfc);
        const auto found = marks.find(composed);
        if (found == marks.end()) {
            result.base += character;
            continue;
        }
        result.base += found->second.base;
        if (found->second.tone != 0) result.tone = found->second.tone;
    }
    return result;
}

// Reads pinyin ending in a digit 1–5, so "Lü4" gives lv and 4. It is stricter than normalize: a
// missing digit, a digit alone, or anything but a–z and ü left before it after lowercasing refuses
// the whole text.
std::optional<Syllable> parseDigitForm(std::string_view pinyin) {
    if (pinyin.empty()) return std::nullopt;
    const auto boundaries = unicode::characterBoundaries(pinyin);
    const auto lastStart = boundaries[boundaries.size() - 2];
    const auto tone = toneDigit(pinyin.substr(lastStart));
    if (!tone) return std::nullopt;
    const auto rest =
        unicode::lowercased(unicode::normalized(pinyin.substr(0, lastStart), unicode::NormalizationForm::nfc));
    if (rest.empty()) return std::nullopt;
    Syllable result;
    result.tone = *tone;
    for (const auto& character : unicode::characters(rest)) {
        if (character == "ü") {
            result.base += 'v';
        } else if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            result.base += character;
        } else {
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace MandarinPinyinNormalizer

namespace MandarinBopomofoMap {

// Two-letter initials stand first because encode takes the first prefix that fits; with z ahead,
// zhang would be split as z and hang. Each entry needs a row in initialMap, or encode refuses its
// syllables.
const std::vector<std::string>& initials() {
    static const std::vector<std::string> list = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                  "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
    return list;
}

const Table& initialMap() {
    static const Table table = {{"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"},  {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},
                                {"n", "ㄋ"}, {"l", "ㄌ"}, {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"},  {"j", "ㄐ"},
                                {"q", "ㄑ"}, {"x", "ㄒ"}, {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"},
                                {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
    return table;
}

const Table& bopomofoInitialMap() {
    static const Table table = inverted(initialMap());
    return table;
}

// Each final maps to a single character, partly bopomofo and partly Han characters used as plain
// symbols: ian is 言, not ㄧㄢ. The keys ii and iii come from sibilantIFix, not from pinyin spelling.
const Table& finalMap() {
    static const Table table = {
        {"a", "ㄚ"},    {"o", "ㄛ"},   {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
        {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
        {"u", "ㄨ"},    {"v", "ㄩ"},   {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"},  {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
        {"ua", "穵"},   {"uai", "外"}, {"uan", "万"}, {"uang", "王"}, {"uei", "为"},  {"uen", "文"}, {"ueng", "瓮"},
        {"uo", "我"},   {"van", "元"}, {"vn", "云"},
    };
    return table;
}

const Table& bopomofoFinalMap() {
    static const Table table = {
        {"ㄚ", "a"},     {"ㄛ", "o"},      {"ㄜ", "e"},     {"ㄞ", "ai"},    {"ㄟ", "ei"},     {"ㄠ", "ao"},
        {"ㄡ", "ou"},    {"ㄢ", "an"},     {"ㄣ", "en"},    {"ㄤ", "ang"},   {"ㄥ", "eng"},    {"ㄦ", "er"},
        {"ㄧ", "i"},     {"ㄧㄚ", "ia"},   {"ㄧㄝ", "ie"},  {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iou"},  {"ㄧㄢ", "ian"},
        {"ㄧㄣ", "in"},  {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"}, {"ㄨ", "u"},     {"ㄨㄚ", "ua"},   {"ㄨㄛ", "uo"},
        {"ㄨㄞ", "uai"}, {"ㄨㄟ", "uei"},  {"ㄨㄢ", "uan"}, {"ㄨㄣ", "uen"}, {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ueng"},
        {"ㄩ", "v"},     {"ㄩㄝ", "ve"},   {"ㄩㄢ", "van"}, {"ㄩㄣ", "vn"},  {"ㄩㄥ", "iong"},
    };
    return table;
}

const Table& standaloneFinalSpelling() {
    static const Table table = {
        {"i", "yi"},      {"ia", "ya"},     {"ie", "ye"},    {"iao", "yao"},   {"iou", "you"}, {"ian", "yan"},
        {"in", "yin"},    {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"}, {"u", "wu"},    {"ua", "wa"},
        {"uo", "wo"},     {"uai", "wai"},   {"uei", "wei"},  {"uan", "wan"},   {"uen", "wen"}, {"uang", "wang"},
        {"ueng", "weng"}, {"v", "yu"},      {"ve", "yue"},   {"van", "yuan"},  {"vn", "yun"},
    };
    return table;
}

const Table& canonicalFinalForStandalone() {
    static const Table table = inverted(standaloneFinalSpelling());
    return table;
}

const std::set<std::string, std::less<>>& allowedPunctuation() {
    static const std::set<std::string, std::less<>> set = {";", ":",  ",", ".", "!", "?", "/", "—",
                                                           "…", "\"", "(", ")", "“", "”", " "};
    return set;
}

// The letter i stands for different sounds: in zi it becomes ii, in zhi it becomes iii, and in ji
// it stays i. Finals that merely start with i are left alone.
void sibilantIFix(std::string_view initial, std::string& final) {
    if (final != "i") return;
    if (isOneOf(initial, {"z", "c", "s"})) {
        final = "ii";
    } else if (isOneOf(initial, {"zh", "ch", "sh", "r"})) {
        final = "iii";
    }
}

// Joins initial, final, optional R and tone digit in that order: hua with tone 1 and erhua gives
// ㄏ穵R1. A tone outside 1–5 just leaves the digit out, while a spelling whose final has no symbol
// gives no result.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    std::string spelled(syllable);
    // Only a whole syllable is replaced, so yuan becomes van and you becomes iou before the search
    // for an initial.
    if (const auto canonical = canonicalFinalForStandalone().find(spelled);
        canonical != canonicalFinalForStandalone().end())
        spelled = canonical->second;

    std::string initial;
    for (const auto& candidate : initials()) {
        if (spelled.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    }
    std::string final = spelled.substr(initial.size());
    sibilantIFix(initial, final);
    // After j, q and x a written u means ü. This must run before the un rule below: jun has to
    // become vn, whereas dun becomes uen.
    if (isOneOf(initial, {"j", "q", "x"}) && final.starts_with('u')) final[0] = 'v';
    if (!initial.empty()) {
        if (final == "ui") final = "uei";
        else if (final == "un") final = "uen";
        else if (final == "iu") final = "iou";
    }
    bool marker = false;
    if (erhua) {
        // A bare e after an initial merges with the erhua, so ge ends in ㄦ and gets no R.
        if (!initial.empty() && final == "e") final = "er";
        else marker = true;
    }

    std::string out;
    if (!initial.empty()) {
        const auto found = initialMap().find(initial);
        if (found == initialMap().end()) return std::nullopt;
        out += found->second;
    }
    if (!final.empty()) {
        const auto found = finalMap().find(final);
        if (found == finalMap().end()) return std::nullopt;
        out += found->second;
    }
    if (marker) out += 'R';
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

// Turns ordinary bopomofo into written pinyin: ㄐㄩㄝˊ becomes ㄐㄩㄝ2, then j and ve, then jue with
// tone 2. Unmarked text counts as tone 1.
std::optional<MandarinPinyinNormalizer::Syllable> decode(std::string_view bopomofo) {
    const auto digitForm = MandarinPolyphoneCatalog::toneDigitForm(bopomofo);
    if (digitForm.empty()) return std::nullopt;
    const auto boundaries = unicode::characterBoundaries(digitForm);
    const auto lastStart = boundaries[boundaries.size() - 2];
    const auto tone = toneDigit(std::string_view(digitForm).substr(lastStart));
    // A tone with nothing before it is no syllable. Past this check at least one character
    // precedes the digit, so boundaries[1] is the end of the first one.
    if (!tone || lastStart == 0) return std::nullopt;
    const std::string_view text = std::string_view(digitForm).substr(0, lastStart);

    std::string initial;
    std::string_view finalSpelling = text;
    const auto firstEnd = boundaries[1];
    if (const auto found = bopomofoInitialMap().find(text.substr(0, firstEnd)); found != bopomofoInitialMap().end()) {
        initial = found->second;
        finalSpelling = text.substr(firstEnd);
    }

    std::string final;
    if (!finalSpelling.empty()) {
        const auto found = bopomofoFinalMap().find(finalSpelling);
        if (found == bopomofoFinalMap().end()) return std::nullopt;
        final = found->second;
    } else if (isOneOf(initial, {"zh", "ch", "sh", "r", "z", "c", "s"})) {
        // These initials can stand without a final, and pinyin then writes i: ㄓ alone is zhi.
        // Others, such as ㄅ alone, are refused.
        final = "i";
    } else {
        return std::nullopt;
    }

    if (!initial.empty()) {
        // Pinyin shortens these finals after an initial: ㄉㄨㄥ is dong, ㄌㄧㄡ is liu.
        if (final == "ueng") final = "ong";
        else if (final == "iou") final = "iu";
        else if (final == "uei") final = "ui";
        else if (final == "uen") final = "un";
        // The dots are dropped after j, q and x only; ㄌㄩ stays lv, distinct from lu.
        if (isOneOf(initial, {"j", "q", "x"}) && final.starts_with('v')) final[0] = 'u';
    } else if (const auto spelled = standaloneFinalSpelling().find(final); spelled != standaloneFinalSpelling().end()) {
        final = spelled->second;
    }
    MandarinPinyinNormalizer::Syllable result;
    result.base = initial + final;
    result.tone = *tone;
    return result;
}

}  // namespace MandarinBopomofoMap

}  // namespace vd::speech
