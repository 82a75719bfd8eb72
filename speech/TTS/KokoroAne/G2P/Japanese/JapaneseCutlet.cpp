/*
 * Turns Japanese text into phonemes by way of kana readings. phonemize normalises the text, has
 * the tokenizer split it into words with readings, folds those readings to hiragana, joins
 * neighbouring words that the word list knows as one, and maps each word kana by kana while
 * looking at the kana on either side. Spaces are decided per token and tidied on the finished
 * string, so the order of these steps matters. The tables are constant after their first use and
 * are the only state shared between calls.
 */
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

namespace vd::speech::JapaneseCutlet {

namespace {

using Set = std::unordered_set<std::string>;
using Map = std::unordered_map<std::string, std::string>;

// These are compared with the tokenizer's charType. romajiWord renders only the symbol and
// hiragana classes; phonemize uses the katakana value to move unknown katakana words into the
// hiragana class.
constexpr int symbolType = 3;
constexpr int hiraganaType = 6;
constexpr int katakanaType = 7;

// The surface sets are matched against a word as written, the phoneme sets against its converted
// form, so a bracket is recognised by either.
struct Tables {
    Map kana;
    Set smallKana{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    Set iterationMarks{"〃", "々", "ゝ", "ゞ", "ヽ", "ヾ"};
    Map voiced;
    Set openingSurfaces{"「", "『", "«"};
    Set openingPhonemes{"(", "["};
    Set closingSurfaces{"」", "』", "»"};
    Set closingPhonemes{"]", ")", ".", ",", "?", "!", ":"};
    // A space before ʔ survives after these; a space after ʔ before these.
    Set keepBeforeGlottal{"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
    Set keepAfterGlottal{"\"", "«", "“"};
    Map smallKatakanaExtensions;
};

const Tables& tables() {
    // Initialisation of a function-local static is thread-safe, and the tables are never changed
    // afterwards, so pointers into them stay valid.
    static const Tables t = [] {
        Tables t;
        // Keys are precomposed characters, which is why charactersOf composes its clusters. Each
        // two-kana key ends in a member of smallKana, and each kana value ends in its vowel;
        // singleMapping relies on both. A sound mark standing alone maps to nothing.
        t.kana = {
            {"ぁ", "a"},     {"あ", "a"},     {"ぃ", "i"},     {"い", "i"},     {"ぅ", "ɯ"},     {"う", "ɯ"},
            {"ぇ", "e"},     {"え", "e"},     {"ぉ", "o"},     {"お", "o"},     {"か", "ka"},    {"が", "ɡa"},
            {"き", "kʲi"},   {"ぎ", "ɡʲi"},   {"く", "kɯ"},    {"ぐ", "ɡɯ"},    {"け", "ke"},    {"げ", "ɡe"},
            {"こ", "ko"},    {"ご", "ɡo"},    {"さ", "sa"},    {"ざ", "ʣa"},    {"し", "ɕi"},    {"じ", "ʥi"},
            {"す", "sɨ"},    {"ず", "zɨ"},    {"せ", "se"},    {"ぜ", "ʣe"},    {"そ", "so"},    {"ぞ", "ʣo"},
            {"た", "ta"},    {"だ", "da"},    {"ち", "ʨi"},    {"ぢ", "ʥi"},    {"つ", "ʦɨ"},    {"づ", "zɨ"},
            {"て", "te"},    {"で", "de"},    {"と", "to"},    {"ど", "do"},    {"な", "na"},    {"に", "ɲi"},
            {"ぬ", "nɯ"},    {"ね", "ne"},    {"の", "no"},    {"は", "ha"},    {"ば", "ba"},    {"ぱ", "pa"},
            {"ひ", "çi"},    {"び", "bʲi"},   {"ぴ", "pʲi"},   {"ふ", "ɸɯ"},    {"ぶ", "bɯ"},    {"ぷ", "pɯ"},
            {"へ", "he"},    {"べ", "be"},    {"ぺ", "pe"},    {"ほ", "ho"},    {"ぼ", "bo"},    {"ぽ", "po"},
            {"ま", "ma"},    {"み", "mʲi"},   {"む", "mɯ"},    {"め", "me"},    {"も", "mo"},    {"ゃ", "ja"},
            {"や", "ja"},    {"ゅ", "jɯ"},    {"ゆ", "jɯ"},    {"ょ", "jo"},    {"よ", "jo"},    {"ら", "ɾa"},
            {"り", "ɾʲi"},   {"る", "ɾɯ"},    {"れ", "ɾe"},    {"ろ", "ɾo"},    {"ゎ", "βa"},    {"わ", "βa"},
            {"ゐ", "i"},     {"ゑ", "e"},     {"を", "o"},     {"ゔ", "vɯ"},    {"ゕ", "ka"},    {"ゖ", "ke"},
            {"ヷ", "va"},    {"ヸ", "vʲi"},   {"ヹ", "ve"},    {"ヺ", "vo"},    {"いぇ", "je"},  {"うぃ", "βi"},
            {"うぇ", "βe"},  {"うぉ", "βo"},  {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"},
            {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"},
            {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"},
            {"しゃ", "ɕa"},  {"しゅ", "ɕɨ"},  {"しょ", "ɕo"},  {"じぇ", "ʥe"},  {"じゃ", "ʥa"},  {"じゅ", "ʥɨ"},
            {"じょ", "ʥo"},  {"ちぇ", "ʨe"},  {"ちゃ", "ʨa"},  {"ちゅ", "ʨɨ"},  {"ちょ", "ʨo"},  {"ぢゃ", "ʥa"},
            {"ぢゅ", "ʥɨ"},  {"ぢょ", "ʥo"},  {"つぁ", "ʦa"},  {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"},  {"つぉ", "ʦo"},
            {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"},  {"どぅ", "dɯ"},
            {"にぇ", "ɲe"},  {"にゃ", "ɲa"},  {"にゅ", "ɲɨ"},  {"にょ", "ɲo"},  {"ひぇ", "çe"},  {"ひゃ", "ça"},
            {"ひゅ", "çɨ"},  {"ひょ", "ço"},  {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"}, {"びょ", "bʲo"}, {"ぴゃ", "pʲa"},
            {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"},  {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"},  {"ふぉ", "ɸo"},
            {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"},
            {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"},  {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"},  {"ゔぉ", "vo"},
            {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"}, {"。", "."},     {"、", ","},     {"？", "?"},     {"！", "!"},
            {"「", "“"},     {"」", "”"},     {"『", "“"},     {"』", "”"},     {"：", ":"},     {"；", ";"},
            {"（", "("},     {"）", ")"},     {"《", "("},     {"》", ")"},     {"【", "["},     {"】", "]"},
            {"・", " "},     {"，", ","},     {"～", "—"},     {"〜", "—"},     {"—", "—"},      {"«", "“"},
            {"»", "”"},      {"\u309A", ""},  {"\u3099", ""},
        };
        // The two lists are parallel: entry i of the first is voiced as entry i of the second (か
        // to が, ほ to ぼ), so they must keep the same length and order.
        const std::vector<std::string> plain = {"か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ",
                                                "た", "ち", "つ", "て", "と", "は", "ひ", "ふ", "へ", "ほ"};
        const std::vector<std::string> voiced = {"が", "ぎ", "ぐ", "げ", "ご", "ざ", "じ", "ず", "ぜ", "ぞ",
                                                 "だ", "ぢ", "づ", "で", "ど", "ば", "び", "ぶ", "べ", "ぼ"};
        for (std::size_t i = 0; i < plain.size(); ++i) t.voiced[plain[i]] = voiced[i];
        // A flat list of pairs, small form and then full form, read two at a time below; an odd
        // number of entries would read past the end.
        const char* small[] = {"ㇰ", "ク", "ㇱ", "シ", "ㇲ", "ス", "ㇳ", "ト", "ㇴ", "ヌ", "ㇵ",
                               "ハ", "ㇶ", "ヒ", "ㇷ", "フ", "ㇸ", "ヘ", "ㇹ", "ホ", "ㇺ", "ム",
                               "ㇻ", "ラ", "ㇼ", "リ", "ㇽ", "ル", "ㇾ", "レ", "ㇿ", "ロ"};
        for (std::size_t i = 0; i < std::size(small); i += 2) t.smallKatakanaExtensions[small[i]] = small[i + 1];
        return t;
    }();
    return t;
}

// Extended grapheme clusters. Text of printable ASCII, the phonetic
// letters of the tables, CJK punctuation, kana, ideographs and full-width
// forms without combining marks (all but a sliver of what passes here) is
// one cluster per scalar, found without the general segmenter.
std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                                                 : 0;
        // Continuation bytes, four-byte sequences and truncated ones all go to the general
        // segmenter. It restarts on the whole text, because a later combining mark may belong to a
        // cluster already collected here.
        if (length == 0 || i + length > text.size()) return vd::unicode::characters(text);
        char32_t c = lead;
        if (length == 2) c = static_cast<char32_t>(lead & 0x1F) << 6 | static_cast<char32_t>(text[i + 1] & 0x3F);
        // For example が is E3 8C preceded by 81 in the middle, that is E3 81 8C: 0x3000 | 0x40 |
        // 0x0C = U+304C.
        if (length == 3)
            c = static_cast<char32_t>(lead & 0x0F) << 12 | static_cast<char32_t>(text[i + 1] & 0x3F) << 6 |
                static_cast<char32_t>(text[i + 2] & 0x3F);
        // The gaps matter: control characters (CR LF is one cluster), the combining marks from
        // U+0300, the kana sound marks U+3099 and U+309A and the tone marks U+302A to U+302F can
        // all join a neighbour, so they must not pass as simple.
        const bool simple = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0x2FF) || (c >= 0x370 && c <= 0x3FF) ||
                            (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
                            (c >= 0x3000 && c <= 0x9FFF && c != 0x3099 && c != 0x309A && (c < 0x302A || c > 0x302F)) ||
                            (c >= 0xFF01 && c <= 0xFF9D);
        if (!simple) return vd::unicode::characters(text);
        out.emplace_back(text.substr(i, length));
        i += length;
    }
    return out;
}

// Extended grapheme clusters, each composed, so a kana written with a
// combining sound mark finds the table's precomposed key.
std::vector<std::string> charactersOf(std::string_view text) {
    std::vector<std::string> out = graphemes(text);
    for (std::string& c : out)
        if (c.size() > 1 && vd::text::codePoints(c).size() > 1)
            c = vd::unicode::normalized(c, vd::unicode::NormalizationForm::nfc);
    return out;
}

const std::string* lookup(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// A missing neighbour (null) and a character without an entry both give an empty string, so
// callers need no checks of their own.
std::string kanaOf(const std::string* character) {
    if (character == nullptr) return {};
    const std::string* value = lookup(tables().kana, *character);
    return value ? *value : std::string();
}

// Used to strip the vowel from a kana's phonemes: "kʲi" becomes "kʲ", and a bare vowel becomes
// empty.
std::string withoutLastCharacter(const std::string& text) {
    const auto characters = graphemes(text);
    std::string out;
    for (std::size_t i = 0; i + 1 < characters.size(); ++i) out += characters[i];
    return out;
}

// Gives what the kana K contributes between its neighbours P and N, either of which may be null at
// a word's edge. A pair is written by its second kana while the first stays silent: in きゃ, き
// returns nothing and ゃ returns "kʲa". The order of the tests is therefore part of the result.
std::string singleMapping(const std::string* p, const std::string& k, const std::string* n) {
    const Tables& t = tables();
    if (t.iterationMarks.contains(k)) {
        if (k == "ゝ" || k == "ヽ") return kanaOf(p);
        // The voiced mark repeats the previous kana with voicing: after か it gives "ɡa". It gives
        // nothing when that kana has no entry in the voiced table.
        if (k == "ゞ" || k == "ヾ") {
            const std::string* voiced = p ? lookup(t.voiced, *p) : nullptr;
            return kanaOf(voiced);
        }
        return {};
    }
    // This has to come before the small-kana test further down, which would otherwise drop the
    // second half of every listed pair.
    if (p != nullptr)
        if (const std::string* pair = lookup(t.kana, *p + k)) return *pair;
    if (n != nullptr && t.kana.contains(k + *n)) return {};
    // A small kana that forms no listed pair replaces the vowel of the kana before it: ぬぁ gives
    // "n" + "a". The small kana itself then returns nothing, so its vowel is not written twice.
    if (n != nullptr && t.smallKana.contains(*n)) {
        if (k == "っ") return {};
        return withoutLastCharacter(kanaOf(&k)) + kanaOf(n);
    }
    if (t.smallKana.contains(k)) return {};
    if (k == "ー") return "ː";
    if (k == "っ") return "ʔ";
    // The nasal takes its place of articulation from the next kana's first phoneme: さんぽ gives
    // "sampo", and before か it is "ŋ". At the end of a word, or before a kana without an entry
    // such as っ, it stays "ɴ"; that early return also keeps front() off an empty list.
    if (k == "ん") {
        const std::string next = kanaOf(n);
        if (next.empty()) return "ɴ";
        const std::string first = graphemes(next).front();
        if (first == "m" || first == "p" || first == "b") return "m";
        if (first == "k" || first == "ɡ") return "ŋ";
        if (first == "ɲ" || first == "ʨ" || first == "ʥ") return "ɲ";
        if (first == "n" || first == "t" || first == "d" || first == "ɾ" || first == "z") return "n";
        return "ɴ";
    }
    return kanaOf(&k);
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII words pass through as written, whatever their reading. Symbols are mapped from the surface
// and kept when the table lacks them, while hiragana-class words are mapped from the reading. Any
// other class yields an empty string.
std::string romajiWord(const Word& word) {
    if (isAscii(word.surface)) return word.surface;
    std::string out;
    if (word.charType == symbolType) {
        for (const std::string& c : charactersOf(word.surface)) {
            const std::string* value = lookup(tables().kana, c);
            out += value ? *value : c;
        }
    } else if (word.charType == hiraganaType) {
        const std::vector<std::string> chars = charactersOf(word.hira);
        for (std::size_t i = 0; i < chars.size(); ++i)
            out += singleMapping(i > 0 ? &chars[i - 1] : nullptr, chars[i],
                                 i + 1 < chars.size() ? &chars[i + 1] : nullptr);
    }
    return out;
}

struct Token {
    std::string surface;
    bool space = false;
};

// Works in two passes: first it merges words into the longest listed joins, then it converts each
// merged word and decides whether a space follows it.
std::vector<Token> romajiTokens(const std::vector<Word>& words, const WordList& list) {
    // No join longer than the longest listed word can be in the list, so
    // the search never builds one: the result is the same, in linear time.
    std::size_t longest = 0;
    for (const auto& entry : list) longest = std::max(longest, entry.size());
    std::vector<Word> merged;
    for (std::size_t i = 0; i < words.size();) {
        // Only words of one class are joined, because the merged word carries a single charType.
        std::size_t runEnd = i + 1;
        while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
        // Sizes are in bytes on both sides. With a longest entry of 9 bytes and words of 3, 6 and
        // 3, reach stops after the second word.
        std::size_t reach = i + 1;
        std::size_t length = words[i].surface.size();
        while (reach < runEnd && length + words[reach].surface.size() <= longest)
            length += words[reach++].surface.size();
        std::size_t groupEnd = i + 1;
        // Longest join first, so a listed phrase wins over its own listed beginning. Without any
        // match groupEnd stays at one word, which guarantees progress.
        for (std::size_t e = reach; e > i; --e) {
            std::string joined;
            for (std::size_t k = i; k < e; ++k) joined += words[k].surface;
            if (list.contains(joined)) {
                groupEnd = e;
                break;
            }
        }
        Word group{"", "", words[i].charType};
        for (std::size_t k = i; k < groupEnd; ++k) {
            group.surface += words[k].surface;
            group.hira += words[k].hira;
        }
        merged.push_back(std::move(group));
        i = groupEnd;
    }

    const Tables& t = tables();
    std::vector<Token> tokens;
    for (const Word& word : merged) {
        Token token{romajiWord(word), false};
        // Brackets change the token before them as well: an opening one puts a space before itself
        // and none after, a closing one the reverse. A, 「, B, 」, C thus comes out as A “B” C.
        if (t.openingSurfaces.contains(word.surface) || t.openingPhonemes.contains(token.surface)) {
            if (!tokens.empty()) tokens.back().space = true;
            token.space = false;
        } else if (t.closingSurfaces.contains(word.surface) || t.closingPhonemes.contains(token.surface)) {
            if (!tokens.empty()) tokens.back().space = false;
            token.space = true;
        } else {
            // A token that is itself a space, as ・ becomes, gets no second one.
            token.space = token.surface != " ";
        }
        tokens.push_back(std::move(token));
    }
    for (Token& token : tokens) {
        // っ can only survive in a symbol-class word, where unmapped characters are copied. It
        // takes three bytes in UTF-8, hence the erase length.
        for (std::size_t at; (at = token.surface.find("っ")) != std::string::npos;) token.surface.erase(at, 3);
    }
    return tokens;
}

// Attaches ʔ to the sounds around it: "ka ʔta" becomes "kaʔta", while "ka. ʔta" keeps its space
// because of the full stop. Neighbours are read from the input, not from the output built so far,
// and a space after a final ʔ is dropped.
std::string removingSpacesAroundGlottalStop(const std::string& text) {
    const Tables& t = tables();
    const std::vector<std::string> chars = graphemes(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != " ") {
            out += chars[i];
            continue;
        }
        const std::string* p = i > 0 ? &chars[i - 1] : nullptr;
        const std::string* n = i + 1 < chars.size() ? &chars[i + 1] : nullptr;
        if (n != nullptr && *n == "ʔ" && p != nullptr && !t.keepBeforeGlottal.contains(*p)) continue;
        if (p != nullptr && *p == "ʔ") {
            if (n != nullptr && t.keepAfterGlottal.contains(*n)) out += ' ';
            continue;
        }
        out += ' ';
    }
    return out;
}

// Stepping over the inserted text keeps it from being searched again. FROM must not be empty,
// since an empty string is found at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

// Accepts one scalar of any script, so a full-width digit counts even before normalisation.
bool isDecimalDigit(std::string_view character) {
    const std::u32string scalars = vd::text::codePoints(character);
    return scalars.size() == 1 && vd::unicode::isDecimalDigit(scalars[0]);
}

std::string katakanaToHiragana(std::string_view text) {
    std::u32string scalars = vd::text::codePoints(text);
    // Shifts ァ to ヶ onto ぁ to ゖ, for example カ U+30AB to か U+304B. ー, ヽ, ヾ and ヷ to ヺ lie outside
    // the range and stay as they are, which is why singleMapping and the kana table handle those
    // forms directly.
    for (char32_t& c : scalars)
        if (c >= 0x30A1 && c <= 0x30F6) c -= 0x60;
    return vd::text::encodeUtf8(scalars);
}

// Widens only U+FF61 to U+FF9F and leaves other full-width forms alone. A run is collected and
// normalised as a whole so that ｶ followed by ﾞ composes into ガ.
std::string foldingHalfWidthForms(std::string_view text) {
    const std::u32string scalars = vd::text::codePoints(text);
    std::u32string out, pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        out += vd::text::codePoints(
            vd::unicode::normalized(vd::text::encodeUtf8(pending), vd::unicode::NormalizationForm::nfkc));
        pending.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c >= 0xFF61 && c <= 0xFF9F) {
            pending += c;
            continue;
        }
        flush();
        const bool digitNext = i + 1 < scalars.size() && vd::unicode::isDecimalDigit(scalars[i + 1]);
        // NFKC would turn ～ into an ASCII tilde but leaves 〜 alone, so the range sign before a
        // digit survives a later normalisation.
        out += c == 0xFF5E && digitNext ? char32_t{0x301C} : c;
    }
    flush();
    return vd::text::encodeUtf8(out);
}

std::string normalize(std::string_view text) {
    const Tables& t = tables();
    const std::vector<std::string> chars = graphemes(text);
    std::string first;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        // A wave dash before a digit is read as "from … to": 3〜5 becomes 3から5. This must precede
        // the NFKC step, after which ～ would no longer be recognised.
        if ((c == "〜" || c == "～") && i + 1 < chars.size() && isDecimalDigit(chars[i + 1])) first += "から";
        else if (const std::string* full = lookup(t.smallKatakanaExtensions, c)) first += *full;
        else first += c;
    }
    // NFKC also makes full-width digits ASCII, so the digit test below catches both kinds.
    const std::string folded = vd::unicode::normalized(first, vd::unicode::NormalizationForm::nfkc);
    std::string out, digits;
    const auto flush = [&] {
        if (digits.empty()) return;
        // A whole run of digits is read as one number, so 120 is not read digit by digit. The
        // leading space separates the reading from the text before it.
        out += " " + JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (const std::string& c : graphemes(folded)) {
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits += c;
            continue;
        }
        flush();
        out += c;
    }
    // Writes out a number that ends the text.
    flush();
    return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordList& list) {
    if (text.empty()) return {};
    std::vector<Word> words;
    for (const JapaneseTokenizer::Word& w : tokenizer.tokenize(normalize(text))) {
        // The pronunciation is preferred, then the kana reading; the surface is the last resort.
        const std::string& reading = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
        // Known words and unknown katakana words are treated as hiragana, since their reading has
        // just been folded to it. Other unknown words keep their class, which decides in
        // romajiWord whether they are written at all.
        words.push_back({w.surface, katakanaToHiragana(reading),
                         w.isUnknown && w.charType != katakanaType ? w.charType : hiraganaType});
    }
    std::string joined;
    for (const Token& token : romajiTokens(words, list)) joined += token.surface + (token.space ? " " : "");
    // Splits at spaces and rejoins with single ones, which also trims both ends: "a  b " becomes
    // "a b".
    std::string collapsed;
    for (std::size_t i = 0; i < joined.size();) {
        const std::size_t end = joined.find(' ', i);
        const std::size_t stop = end == std::string::npos ? joined.size() : end;
        if (stop > i) collapsed += (collapsed.empty() ? "" : " ") + joined.substr(i, stop - i);
        i = stop + 1;
    }
    // Parentheses change only now because romajiTokens recognises them as "(" and ")" when it sets
    // spaces. It must still happen before the last step, whose keep sets hold « and » instead.
    replaceAll(collapsed, "(", "«");
    replaceAll(collapsed, ")", "»");
    return removingSpacesAroundGlottalStop(collapsed);
}

}  // namespace vd::speech::JapaneseCutlet
