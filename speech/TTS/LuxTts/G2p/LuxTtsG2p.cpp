/*
 * Turns English text into a string of IPA phonemes with punctuation. The constructor loads a
 * compressed lexicon and a JSON file of phrases, homographs, flag words and letter names; the
 * const methods afterwards only read these tables. phonemize normalises the text and hands it to
 * phonemizeNormalized, which cuts it into words, hyphenated compounds and marks and gathers items
 * until a mark ends the clause. flush passes each clause to phonemizeClause, where three passes
 * match phrases, track homograph context and pauses, and then choose pronunciations from right to
 * left, since a form depends on the sounds after it. Words the lexicon lacks go through oovPron.
 */
#include "speech/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/compression/Inflate.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrimary = "\u02C8";
constexpr std::string_view kSecondary = "\u02CC";
constexpr std::string_view kCurlyApostrophe = "\u2019";
// The compressed lexicon may be at most this large on disk.
constexpr std::uintmax_t kMaxCompressedLexicon = 64u << 20;

bool isStressMark(char32_t c) { return c == 0x02C8 || c == 0x02CC; }

// Lists bare vowel symbols only. The length mark is a code point of its own and not a vowel, so a
// long vowel is recognised by its first symbol.
bool isVowelScalar(char32_t c) {
    switch (c) {
        case U'a':
        case U'e':
        case U'i':
        case U'o':
        case U'u':
        case 0x00E6:
        case 0x0251:
        case 0x0250:
        case 0x0254:
        case 0x0259:
        case 0x025B:
        case 0x025C:
        case 0x026A:
        case 0x028A:
        case 0x028C:
        case 0x0289:
        case 0x0252:
        case 0x025A:
        case 0x1D7B: return true;
        default: return false;
    }
}

// Overlaps with isSibilant on s and U+0283, so suffixS has to test for sibilants first.
bool isVoiceless(char32_t c) {
    return c == U'p' || c == U't' || c == U'k' || c == U'f' || c == 0x03B8 || c == U's' || c == 0x0283;
}

bool isSibilant(char32_t c) { return c == U's' || c == U'z' || c == 0x0283 || c == 0x0292; }

// One user-perceived character of phoneme text: a code point with the
// combining marks after it.
struct Character {
    // Byte offsets into the string given to characterAt; end is exclusive.
    std::size_t begin = 0;
    std::size_t end = 0;
    char32_t base = 0;
    bool single = true;  // no mark follows the base
};

// Returns none only at or past the end of the string. A malformed byte comes back as U+FFFD one
// byte long, so a loop that steps to the end offset always advances.
std::optional<Character> characterAt(std::string_view s, std::size_t at) {
    if (at >= s.size()) return std::nullopt;
    const auto first = vd::text::codePointAt(s, at);
    Character c;
    c.begin = at;
    if (!first) {
        c.base = 0xFFFD;
        c.end = at + 1;
        return c;
    }
    c.base = first->first;
    c.end = at + first->second;
    while (c.end < s.size()) {
        const auto next = vd::text::codePointAt(s, c.end);
        if (!next || !vd::unicode::isMark(next->first)) break;
        c.end += next->second;
        c.single = false;
    }
    return c;
}

// Scans from the front, because a combining mark belongs to the code point before it and cannot be
// placed by looking at the tail alone. Empty text gives none.
std::optional<Character> lastCharacter(std::string_view s) {
    std::optional<Character> last;
    for (std::size_t at = 0; at < s.size();) {
        last = characterAt(s, at);
        at = last->end;
    }
    return last;
}

// A vowel that carries a combining mark, such as a nasal tilde, does not count as a vowel here.
bool isVowelCharacter(const Character& c) { return c.single && isVowelScalar(c.base); }

bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text takes the short path; other text needs the Unicode case tables.
std::string lower(std::string_view s) { return isAscii(s) ? vd::text::lowerAscii(s) : vd::unicode::lowercased(s); }

std::string upper(std::string_view s) {
    if (!isAscii(s)) return vd::unicode::uppercased(s);
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string straightApostrophes(std::string_view s) { return vd::text::replaceAll(s, kCurlyApostrophe, "'"); }

// The result of characterAt can be dereferenced without a check because the loop condition keeps
// the offset inside the string.
std::size_t characterCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < s.size(); at = characterAt(s, at)->end) ++n;
    return n;
}

bool containsPrimary(std::string_view s) { return s.find(kPrimary) != std::string_view::npos; }

std::string dropLastCharacter(const std::string& s) {
    const auto last = lastCharacter(s);
    return last ? s.substr(0, last->begin) : s;
}

std::string lastCharacterText(const std::string& s) {
    const auto last = lastCharacter(s);
    return last ? s.substr(last->begin) : std::string();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Empty fields are kept, so the position of a lexicon column holds even when earlier columns are
// blank: "a", tab, tab, "b" gives three fields. The views point into TEXT, which must outlive
// them.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

LuxTtsError malformedAux() { return LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// A value of another type is treated as absent, not as an error.
std::optional<std::string> optionalString(const vd::json::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing set leaves INTO as it was, while a set of the wrong shape throws. Words are added to
// what INTO already holds, so two keys can feed one set.
void readWordSet(const vd::json::Json& flagSets, const char* key, std::unordered_set<std::string>& into) {
    const auto it = flagSets.find(key);
    if (it == flagSets.end()) return;
    if (!it->is_array()) throw malformedAux();
    for (const auto& word : *it) {
        if (!word.is_string()) throw malformedAux();
        into.insert(word.get<std::string>());
    }
}

// A token of the text pass: its text and its span in Unicode scalars.
struct RawToken {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Letters with inner or trailing apostrophes form one token, digits form another, and anything
// else that is not whitespace is a token by itself: "don't 42!" gives "don't", "42" and "!".
// Whitespace produces no token, but the spans still show the gap it left, which
// phonemizeNormalized uses to see what touches.
std::vector<RawToken> rawTokens(std::string_view text) {
    const std::u32string scalars = vd::text::codePoints(text);
    std::vector<RawToken> tokens;
    std::size_t i = 0;
    while (i < scalars.size()) {
        const char32_t c = scalars[i];
        if (vd::text::isWhitespace(c)) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (isAsciiLetter(c)) {
            while (j < scalars.size() && (isAsciiLetter(scalars[j]) || scalars[j] == U'\'')) ++j;
        } else if (vd::unicode::isDecimalDigit(c)) {
            while (j < scalars.size() && vd::unicode::isDecimalDigit(scalars[j])) ++j;
        }
        tokens.push_back({vd::text::encodeUtf8(std::u32string_view(scalars).substr(i, j - i)), i, j});
        i = j;
    }
    return tokens;
}

// Gives 0 for empty text, which is neither a letter nor a digit.
char32_t firstScalar(std::string_view s) {
    const auto cp = vd::text::codePointAt(s, 0);
    return cp ? cp->first : 0;
}

// A text unit: an item or a punctuation mark, with its span.
struct TextUnit {
    // When this is empty the unit is a mark and its text is in punct.
    std::optional<LuxTtsG2p::Item> item;
    std::string punct;
    std::size_t start = 0;
    std::size_t end = 0;
};

}  // namespace

// Skips leading stress marks, so callers can compare the sound itself: "ˈæt" gives "æ". Text that
// is empty or holds nothing but stress marks gives none.
std::optional<std::string> luxTtsFirstPhone(const std::string& pron) {
    for (std::size_t at = 0; at < pron.size();) {
        const auto c = characterAt(pron, at);
        if (!(c->single && isStressMark(c->base))) return pron.substr(c->begin, c->end - c->begin);
        at = c->end;
    }
    return std::nullopt;
}

// Reduces a contraction to the word that influences what follows: "didn't" gives "did", "she'll"
// gives "will". A lower-case "i" gives none, so it never acts as a flag word.
std::optional<std::string> luxTtsFlagWord(const std::string& token) {
    const std::string w = lower(straightApostrophes(token));
    if (w == "i" && token != "I") return std::nullopt;
    // These three must come before the general "n't" rule, which would cut them to "wo", "ca" and
    // "sha".
    if (w == "won't") return "will";
    if (w == "can't") return "can";
    if (w == "shan't") return "shall";
    if (w.ends_with("n't")) return w.substr(0, w.size() - 3);
    if (w.ends_with("'ll")) return "will";
    if (w.ends_with("'ve")) return "have";
    if (w.ends_with("'s")) return "is";
    return w;
}

fs::path LuxTtsG2p::resourceFolder() {
    // A set, non-empty variable wins over every other location and is not checked for existence
    // here.
    if (const char* folder = std::getenv("VD_LUXTTS_G2P_DIR"); folder != nullptr && *folder != '\0') return folder;
    Dl_info info{};
    // The file this code was linked into: the program, or a shared library.
    if (dladdr(reinterpret_cast<const void*>(&luxTtsFlagWord), &info) == 0 || info.dli_fname == nullptr) {
        return fs::path("luxtts");
    }
    std::error_code error;
    // Follows symbolic links, so a program started through a link still looks next to its real
    // file. If that fails, the path is used as reported.
    fs::path own = fs::weakly_canonical(fs::path(info.dli_fname), error);
    if (error) own = info.dli_fname;
    const fs::path beside = own.parent_path();
    // Climbs to the nearest folder named like an install directory and looks for the share tree
    // beside it, so a library in /usr/lib/x leads to /usr/share. Only that nearest folder is
    // tried; without the tree there, the folder beside the binary is returned.
    for (fs::path p = beside; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        const std::string name = p.filename().string();
        if (name == "bin" || name == "lib" || name == "lib64" || name == "libexec") {
            const fs::path installed = p.parent_path() / "share" / "vellumox-dadez" / "luxtts";
            if (fs::is_directory(installed, error)) return installed;
            break;
        }
    }
    return beside / "luxtts";
}

LuxTtsG2p::LuxTtsG2p() : LuxTtsG2p(resourceFolder() / lexiconFileName, resourceFolder() / auxFileName) {}

// Loads both files completely or throws, so a constructed object has all its tables. Missing
// files, a lexicon that cannot be inflated and JSON of the wrong shape raise LuxTtsError; JSON
// that does not parse raises a runtime_error naming the file.
LuxTtsG2p::LuxTtsG2p(const fs::path& lexicon, const fs::path& aux) {
    std::error_code error;
    if (!fs::exists(lexicon, error) || !fs::exists(aux, error)) {
        throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    }
    const std::string compressed = vd::paths::readRegularFile(lexicon, kMaxCompressedLexicon);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = vd::compression::inflate(
            std::span(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()),
            vd::compression::Framing::raw, maxLexiconBytes);
    } catch (const vd::compression::InflateError& e) {
        throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + e.what());
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Checked once for the whole text, before any row is stored, so pronunciations in the table
    // are valid UTF-8.
    if (!vd::text::isValidUtf8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");

    // Sized once for every line (the shipped lexicon has about 75,000), so
    // building the table never rehashes.
    entries_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    // The comparison includes the end so that a last line without a newline is read too. A final
    // newline only yields an empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const auto fields = splitOn(line, '\t');
        if (fields.size() < 2) continue;
        Row row;
        row.mid = std::string(fields[1]);
        // The order must match the columns that follow the word and its mid form in a lexicon
        // line; field 2 goes to the first pointer, field 7 to the last, and further fields are
        // ignored.
        std::optional<std::string>* optionals[] = {&row.final, &row.unstr, &row.vowel,
                                                   &row.pause, &row.start, &row.rvar};
        for (std::size_t f = 2; f < std::min<std::size_t>(fields.size(), 8); ++f) {
            // A blank column stays unset instead of becoming an empty string, since the selection
            // code falls back to mid only when the optional has no value.
            if (!fields[f].empty()) *optionals[f - 2] = std::string(fields[f]);
        }
        // If a word is listed twice, the later line replaces the earlier one.
        entries_.insert_or_assign(std::string(fields[0]), std::move(row));
    }

    const std::string auxText = vd::paths::readRegularFile(aux, 16u << 20);
    vd::json::Json root;
    try {
        root = vd::json::parse(auxText);
    } catch (const vd::json::JsonError& e) {
        throw std::runtime_error(aux.string() + ": " + e.what());
    }
    if (!root.is_object()) throw malformedAux();
    // All four sections are checked up front, so the indexing below cannot meet a missing one.
    // Single word sets inside flag_sets may be absent.
    for (const char* key : {"phrases", "homographs", "flag_sets", "letters"}) {
        const auto it = root.find(key);
        if (it == root.end() || !it->is_object()) throw malformedAux();
    }
    for (const auto& [key, value] : root["phrases"].items()) {
        if (!value.is_object()) throw malformedAux();
        PhraseEntry entry;
        entry.mid = optionalString(value, "mid");
        entry.midcap = optionalString(value, "midcap");
        entry.final = optionalString(value, "final");
        entry.vowel = optionalString(value, "vowel");
        entry.start = optionalString(value, "start");
        entry.startcap = optionalString(value, "startcap");
        entry.rvar = optionalString(value, "r");
        if (const auto flags = value.find("flags"); flags != value.end() && flags->is_array()) {
            for (const auto& flag : *flags)
                if (flag.is_string() && flag.get<std::string>() == "$atend") entry.atEndOnly = true;
        }
        for (const auto word : vd::text::splitWhitespace(key))
            if (!word.empty()) entry.flagWords.emplace_back(word);
        // Bounds the phrase search in phonemizeClause, so it must cover the longest key.
        maxPhraseLength_ = std::max(maxPhraseLength_, entry.flagWords.size());
        // The key is stored as written, while phonemizeClause looks up lower-case words joined by
        // single spaces. A key in any other shape is never found.
        phrases_.emplace(key, std::move(entry));
    }
    for (const auto& [word, forms] : root["homographs"].items()) {
        if (!forms.is_object()) throw malformedAux();
        auto& byKey = homographs_[word];
        for (const auto& [key, pron] : forms.items()) {
            if (!pron.is_string()) throw malformedAux();
            // The inner keys that homographKey can ask for are "verb", "past" and "noun".
            byKey[key] = pron.get<std::string>();
        }
    }
    const auto& flagSets = root["flag_sets"];
    readWordSet(flagSets, "verbf", verbf_);
    readWordSet(flagSets, "verbsf", verbsf_);
    readWordSet(flagSets, "nounf", nounf_);
    readWordSet(flagSets, "pastf", pastf_);
    readWordSet(flagSets, "verbextend", verbextend_);
    // Both sets end up in pauseWords_ and are treated alike afterwards.
    readWordSet(flagSets, "pause", pauseWords_);
    readWordSet(flagSets, "brk", pauseWords_);
    std::unordered_set<std::string> abbrev;
    readWordSet(flagSets, "allcaps", allcapsWords_);
    readWordSet(flagSets, "abbrev", abbrev);
    // What remains are the words that are read as words even when written in capitals; a word also
    // listed under abbrev is taken out and spelled letter by letter.
    for (const auto& word : abbrev) allcapsWords_.erase(word);
    for (const auto& [letter, pron] : root["letters"].items()) {
        if (!pron.is_string()) throw malformedAux();
        letters_[letter] = pron.get<std::string>();
    }
}

// The spelling as written comes first, so an entry with a capital wins over its lower-case twin.
// The pointer refers to the table of this object; null means the word is not listed.
const LuxTtsG2p::Row* LuxTtsG2p::lookup(const std::string& word) const {
    const std::string key = straightApostrophes(word);
    if (const auto it = entries_.find(key); it != entries_.end()) return &it->second;
    if (const auto it = entries_.find(lower(key)); it != entries_.end()) return &it->second;
    return nullptr;
}

// Adds the English s ending by the last sound: a final s, z, ʃ or ʒ takes ɪz, another voiceless
// consonant takes s, and everything else takes z, so kæt becomes kæts and dɔɡ becomes dɔɡz. Empty
// input is returned unchanged.
std::string LuxTtsG2p::suffixS(const std::string& pron) {
    const auto last = lastCharacter(pron);
    if (!last) return pron;
    if (last->single && isSibilant(last->base)) return pron + "\u026Az";
    if (last->single && isVoiceless(last->base)) return pron + "s";
    return pron + "z";
}

// Existing stress is removed first so that exactly one mark remains. It goes directly before the
// first vowel, not before the syllable: "biː" with the primary mark gives "bˈiː". Without a vowel
// the mark leads the text.
std::string LuxTtsG2p::letterNameWithStress(const std::string& name, const std::string& mark) {
    std::string bare = vd::text::replaceAll(vd::text::replaceAll(name, kPrimary, ""), kSecondary, "");
    for (std::size_t at = 0; at < bare.size();) {
        const auto c = characterAt(bare, at);
        if (isVowelCharacter(*c)) return bare.substr(0, c->begin) + mark + bare.substr(c->begin);
        at = c->end;
    }
    return mark + bare;
}

std::string LuxTtsG2p::spellLetters(const std::string& word) const {
    std::vector<std::string> kept;
    for (const char32_t c : vd::text::codePoints(lower(word))) {
        // Apostrophes and digits are dropped here, so a run of digits yields an empty string.
        if (vd::unicode::isLetter(c)) kept.push_back(vd::text::encodeUtf8(c));
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto it = letters_.find(kept[i]);
        const std::string name = it == letters_.end() ? std::string() : it->second;
        // The last letter carries the primary stress and the others the secondary one: in "FBI"
        // that is the I.
        out += letterNameWithStress(name, std::string(i + 1 == kept.size() ? kPrimary : kSecondary));
    }
    return out;
}

// Splits a word where its capitalisation changes: "iPhone" gives "i" and "Phone", "HTMLParser"
// gives "HTML" and "Parser". A word in one case comes back as a single part.
std::vector<std::string> LuxTtsG2p::camelParts(const std::string& word) {
    const std::u32string s = vd::text::codePoints(word);
    const auto isLower = [](char32_t c) { return vd::unicode::isLowercase(c); };
    const auto isUpper = [](char32_t c) { return vd::unicode::isUppercaseLetter(c); };
    std::vector<std::u32string> parts;
    std::u32string current;
    std::size_t j = 0;
    while (j < s.size()) {
        if (isUpper(s[j])) {
            std::size_t i = j;
            while (i < s.size() && isUpper(s[i])) ++i;
            const std::u32string run = s.substr(j, i - j);
            if (i == s.size()) {
                parts.push_back(run);
                break;
            }
            if (isLower(s[i]) || s[i] == U'\'') {
                // The last capital of a run belongs to the lower-case letters after it: from the
                // run "HTMLP", "HTML" is a part and "P" is carried over in current to start
                // "Parser".
                if (run.size() > 1) parts.push_back(run.substr(0, run.size() - 1));
                current = run.substr(run.size() - 1);
            } else {
                parts.push_back(run);
            }
            j = i;
            continue;
        }
        current += s[j];
        ++j;
        while (j < s.size() && (isLower(s[j]) || s[j] == U'\'')) current += s[j++];
        parts.push_back(current);
        current.clear();
    }
    std::vector<std::string> out;
    for (const auto& part : parts)
        if (!part.empty()) out.push_back(vd::text::encodeUtf8(part));
    return out;
}

// Tries the cheapest explanation first: a possessive or plural of a listed word, then capitals
// spelled out, then the parts of a mixed-case word, and last the letters one by one.
std::string LuxTtsG2p::oovPron(const std::string& word) const {
    const std::string w = lower(straightApostrophes(word));
    for (const std::string_view ending : {std::string_view("'s"), std::string_view("s'")}) {
        if (w.ends_with(ending)) {
            // Both endings are two bytes long, so "boys'" is looked up as "boy" and gets its
            // ending from suffixS.
            if (const Row* row = lookup(w.substr(0, w.size() - 2))) return suffixS(row->mid);
        }
    }
    if (w.ends_with('s')) {
        if (const Row* row = lookup(w.substr(0, w.size() - 1))) return suffixS(row->mid);
    }
    if (characterCount(word) > 1 && word == upper(word) && word.find('\'') == std::string::npos) {
        return spellLetters(word);
    }
    const std::vector<std::string> parts = camelParts(word);
    // This ends the recursion: with two or more parts each one is shorter than the word, and a
    // word that does not split is spelled.
    if (parts.size() < 2) return spellLetters(word);
    std::vector<std::string> readings;
    for (const auto& part : parts) {
        const auto only = vd::text::codePoints(part);
        // A single letter is named with primary stress before the lexicon is asked, so the "i" of
        // "iPhone" is read as a letter.
        if (only.size() == 1 && vd::unicode::isLetter(only[0])) {
            const auto it = letters_.find(lower(part));
            readings.push_back(
                letterNameWithStress(it == letters_.end() ? std::string() : it->second, std::string(kPrimary)));
        } else if (const Row* row = lookup(part)) {
            readings.push_back(row->mid);
        } else {
            readings.push_back(oovPron(part));
        }
    }
    return joined(readings, " ");
}

// True for words that are to be spelled letter by letter. Callers ask this before using the
// lexicon, so a listed word in capitals is still spelled unless allcapsWords_ holds it.
bool LuxTtsG2p::readsAsCapitals(const std::string& word) const {
    // Word tokens are ASCII letters (and apostrophes), digit runs or single
    // characters, so a word of capitals is ASCII.
    if (word.size() < 2) return false;
    for (char c : word)
        if (c < 'A' || c > 'Z') return false;
    return !allcapsWords_.contains(lower(word));
}

// How many coming words are still coloured by a flag word.
struct LuxTtsG2p::Counters {
    // A count above zero means the next word is read in that role; homographKey reads the counts
    // and the second pass of phonemizeClause sets them.
    int verb = 0, verbs = 0, noun = 0, past = 0;

    void decrease() {
        verb = std::max(verb - 1, 0);
        verbs = std::max(verbs - 1, 0);
        noun = std::max(noun - 1, 0);
        past = std::max(past - 1, 0);
    }
};

// A stretch of the clause that is pronounced as one: start and length count items, and length
// exceeds 1 only for phrases. The phrase pointer refers into phrases_ and is null for the other
// kinds.
struct LuxTtsG2p::Unit {
    enum class Kind { phrase, word, hyph, literal };
    Kind kind = Kind::word;
    const PhraseEntry* phrase = nullptr;
    std::size_t start = 0;
    std::size_t length = 1;
    std::optional<std::string> homographKey;
    bool pausePlaced = false;
};

// The order decides when several counts run together, which can happen because a verbf word leaves
// past untouched: verb then wins. The verbs count applies only to a word ending in s, such as
// "reads"; other words fall through to the remaining checks.
std::optional<std::string> LuxTtsG2p::homographKey(const Counters& counters, const std::string& token) const {
    if (counters.verb > 0) return "verb";
    if (counters.verbs > 0 && lower(token).ends_with('s')) return "verb";
    if (counters.past > 0) return "past";
    if (counters.noun > 0) return "noun";
    return std::nullopt;
}

// Picks a form of a listed compound from its surroundings. The end of the clause outranks
// everything, and a following pause outranks the forms that link to the next sound. A column that
// is not set falls back to mid or to the next test.
std::string LuxTtsG2p::compoundForm(const Row& row, bool atEnd, bool atStart, bool allowStart,
                                    const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                                    bool stressedAfter) const {
    if (atEnd) return row.final.value_or(row.mid);
    const auto next = nextFirstPhone ? characterAt(*nextFirstPhone, 0) : std::nullopt;
    const bool vowelNext = next && isVowelCharacter(*next);
    // The unstr form applies when no primary stress comes later in the clause and no pause
    // follows.
    if (row.unstr && !nextIsBreak && !stressedAfter) {
        std::string w = *row.unstr;
        if (row.vowel && vowelNext && !row.mid.empty()) {
            const std::string m = lastCharacterText(row.mid);
            // The vowel column is derived from mid, so its change is carried over to unstr when
            // both end in the same character. Here it adds a linking ɹ.
            if (*row.vowel == row.mid + "\u0279" && w.ends_with(m)) return w + "\u0279";
            // The other change replaces the last character by a flap: with mid "ɪt", vowel "ɪɾ"
            // and unstr "ˈɪt", the result before a vowel is "ˈɪɾ".
            if (*row.vowel == dropLastCharacter(row.mid) + "\u027E" && w.ends_with(m)) {
                return dropLastCharacter(w) + "\u027E";
            }
        }
        return w;
    }
    if (nextIsBreak) return row.pause.value_or(row.mid);
    if (row.rvar && nextFirstPhone && *nextFirstPhone == "\u0279") return *row.rvar;
    if (row.vowel && vowelNext) return *row.vowel;
    if (allowStart && atStart && row.start) return *row.start;
    return row.mid;
}

// Tries the recorded forms from the most specific position to the most general: start, end, next
// sound, then mid. The capital variants depend on the first letter of the first word.
std::string LuxTtsG2p::selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd,
                                    bool atStart, const std::optional<std::string>& nextFirstPhone,
                                    bool nextIsBreak) const {
    const bool cap = !tokens.empty() && !tokens[0].empty() && vd::unicode::isUppercaseLetter(firstScalar(tokens[0]));
    if (atStart) {
        if (cap && entry.startcap) return *entry.startcap;
        if (entry.start) return *entry.start;
    }
    if (atEnd && entry.final) return *entry.final;
    // The next sound matters only if speech runs on; across a pause the linking forms are not
    // used.
    if (nextFirstPhone && !atEnd && !nextIsBreak) {
        if (*nextFirstPhone == "\u0279" && entry.rvar) return *entry.rvar;
        const auto next = characterAt(*nextFirstPhone, 0);
        if (next && isVowelCharacter(*next) && entry.vowel) return *entry.vowel;
    }
    // mid is not used at the end of a clause. A phrase that stands there without a final form is
    // read word by word below.
    if (!atEnd) {
        if (cap && entry.midcap) return *entry.midcap;
        if (entry.mid) return *entry.mid;
    }
    std::vector<std::string> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (const Row* row = lookup(tokens[i])) {
            // Only the last word of the phrase takes its own final form, and only when the phrase
            // closes the clause.
            words.push_back(atEnd && i + 1 == tokens.size() ? row->final.value_or(row->mid) : row->mid);
        } else {
            words.push_back(oovPron(tokens[i]));
        }
    }
    return joined(words, " ");
}

// A compound listed with its hyphens is used whole. Otherwise the parts are run together without a
// space, and only the last one adapts to what follows, since the others are followed by their own
// partner.
std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, bool atEnd, bool atStart,
                                  const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                                  bool stressedAfter) const {
    if (const Row* whole = lookup(joined(parts, "-"))) {
        return compoundForm(*whole, atEnd, atStart, true, nextFirstPhone, nextIsBreak, stressedAfter);
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const Row* row = lookup(part);
        if (i + 1 < parts.size()) {
            out += row ? row->mid : oovPron(part);
        } else if (readsAsCapitals(part)) {
            out += spellLetters(part);
        } else if (row) {
            // The start form is disallowed because this part never opens the compound, even if the
            // compound opens the clause.
            out += compoundForm(*row, atEnd, atStart, false, nextFirstPhone, nextIsBreak, stressedAfter);
        } else {
            out += oovPron(part);
        }
    }
    return out;
}

// Returns one string per unit, so a matched phrase yields one entry for several items. breakBefore
// runs parallel to items and marks those with a break in front; a missing entry counts as no
// break.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    const auto breakAt = [&](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };
    // Pass 1: phrases and single items.
    std::vector<Unit> units;
    for (std::size_t j = 0; j < items.size();) {
        const Item& item = items[j];
        if (item.kind != Item::Kind::word) {
            units.push_back({item.kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, nullptr, j, 1});
            ++j;
            continue;
        }
        bool matched = false;
        const std::size_t maxLen = std::min(items.size() - j, maxPhraseLength_);
        // Longest phrase first, so a longer entry wins over a shorter one with the same beginning.
        // Lengths below two are left to the single-word case.
        for (std::size_t len = maxLen; len >= 2 && !matched; --len) {
            std::string key;
            bool usable = true;
            for (std::size_t k = j; k < j + len; ++k) {
                // A phrase may follow a break but not span one, and it consists of plain words
                // only.
                if (items[k].kind != Item::Kind::word || (k > j && breakAt(k))) {
                    usable = false;
                    break;
                }
                if (k > j) key += ' ';
                key += lower(items[k].text);
            }
            if (!usable) continue;
            const auto it = phrases_.find(key);
            if (it == phrases_.end()) continue;
            const PhraseEntry& e = it->second;
            const bool atStart = clauseInitial && j == 0;
            const bool atEnd = j + len == items.size();
            const bool anywhere = e.mid || e.midcap || e.vowel || e.rvar;
            // A phrase that has only start or final forms is accepted just at that end of the
            // clause. If it is rejected, shorter phrases from the same word are still tried.
            const bool usableHere = anywhere || (atEnd && e.final) || (atStart && (e.start || e.startcap));
            if (usableHere && (!e.atEndOnly || atEnd || anywhere)) {
                units.push_back({Unit::Kind::phrase, &e, j, len});
                j += len;
                matched = true;
            }
        }
        if (!matched) {
            units.push_back({Unit::Kind::word, nullptr, j, 1});
            ++j;
        }
    }

    // Pass 2: homograph keys and pauses, left to right.
    Counters counters;
    // Items since the last break or placed pause.
    std::size_t count = 0;
    for (Unit& unit : units) {
        const std::size_t p = breakAt(unit.start) ? 0 : count;
        if (unit.kind == Unit::Kind::word) {
            const std::string& text = items[unit.start].text;
            // Read before this word updates the counters below, so a word is coloured by the words
            // to its left and not by itself.
            unit.homographKey = homographKey(counters, text);
            if (pauseWords_.contains(lower(text))) {
                if (p < 2) {
                    count = p;
                } else if (unit.start + 1 != items.size()) {
                    unit.pausePlaced = true;
                    count = 0;
                }
            } else {
                count = p;
            }
        } else {
            count = p;
        }
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            const Item& item = items[k];
            if (item.kind == Item::Kind::word) {
                const auto flag = luxTtsFlagWord(item.text);
                if (flag) {
                    // The first matching set decides, so a word listed in several acts by the
                    // earliest test. Words inside a phrase pass through here too, while compounds
                    // and literals leave the counters alone.
                    if (pastf_.contains(*flag)) {
                        counters.past = 3, counters.verb = 0, counters.noun = 0;
                    } else if (verbf_.contains(*flag)) {
                        counters.verb = 2, counters.verbs = 0, counters.noun = 0;
                    } else if (verbsf_.contains(*flag)) {
                        counters.verbs = 2, counters.verb = 0, counters.noun = 0, counters.past = 0;
                    } else if (nounf_.contains(*flag)) {
                        counters.noun = 2, counters.verb = 0, counters.verbs = 0, counters.past = 0;
                    }
                    // The flag word itself uses up one count, so a verb count of 2 colours one
                    // following word and a past count of 3 colours two. A word in verbextend uses
                    // up none and passes the colouring on.
                    if (!verbextend_.contains(*flag)) counters.decrease();
                } else {
                    counters.decrease();
                }
            }
            // A word with a pause in front is not counted, so the next pause needs two further
            // items after it.
            if (!unit.pausePlaced) ++count;
        }
    }

    // Pass 3: forms, right to left, each seeing what follows it.
    std::vector<std::string> out(units.size());
    // These four describe what stands to the right of the current unit and are updated at the end
    // of each turn; at the last unit nothing follows, which is their starting state.
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressedAfter = false;
    bool stressSinceWeak = false;
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit& unit = units[u];
        const std::size_t s = unit.start;
        const bool atEnd = s + unit.length == items.size();
        const bool atStart = clauseInitial && s == 0;
        std::string x;
        switch (unit.kind) {
            case Unit::Kind::literal: x = items[s].text; break;
            case Unit::Kind::phrase: {
                std::vector<std::string> tokens;
                for (std::size_t k = s; k < s + unit.length; ++k) tokens.push_back(items[k].text);
                x = selectPhrase(*unit.phrase, tokens, atEnd, atStart, nextFirstPhone, nextIsBreak);
                break;
            }
            case Unit::Kind::hyph:
                x = selectHyph(items[s].parts, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter);
                stressSinceWeak = stressedAfter;
                break;
            case Unit::Kind::word: {
                const std::string& t = items[s].text;
                const Row* row = nullptr;
                // Capitals are spelled before homographs and the lexicon are considered.
                if (readsAsCapitals(t)) {
                    x = spellLetters(t);
                } else if (const auto hk = unit.homographKey;
                           hk && homographs_.contains(lower(t)) && homographs_.at(lower(t)).contains(*hk)) {
                    // A homograph form is used as it is, without the variants for position or next
                    // sound. If the word has no form for the key, the lexicon decides.
                    x = homographs_.at(lower(t)).at(*hk);
                } else if ((row = lookup(t)) != nullptr) {
                    const auto next = nextFirstPhone ? characterAt(*nextFirstPhone, 0) : std::nullopt;
                    const bool vowelNext = next && isVowelCharacter(*next);
                    // The same order of choice as in compoundForm; the two have to be changed
                    // together to keep words and compounds consistent.
                    if (atEnd) {
                        x = row->final.value_or(row->mid);
                    } else if (row->unstr && !nextIsBreak && !stressSinceWeak) {
                        x = *row->unstr;
                        if (row->vowel && vowelNext && !row->mid.empty()) {
                            const std::string m = lastCharacterText(row->mid);
                            if (*row->vowel == row->mid + "\u0279" && x.ends_with(m)) {
                                x += "\u0279";
                            } else if (*row->vowel == dropLastCharacter(row->mid) + "\u027E" && x.ends_with(m)) {
                                x = dropLastCharacter(x) + "\u027E";
                            }
                        }
                        stressSinceWeak = false;
                    } else if (nextIsBreak) {
                        x = row->pause.value_or(row->mid);
                    } else if (row->rvar && nextFirstPhone && *nextFirstPhone == "\u0279") {
                        x = *row->rvar;
                    } else if (row->vowel && vowelNext) {
                        x = *row->vowel;
                    } else if (atStart && row->start) {
                        x = *row->start;
                    } else {
                        x = row->mid;
                    }
                } else {
                    x = oovPron(t);
                }
                break;
            }
        }
        if (containsPrimary(x)) stressedAfter = stressSinceWeak = true;
        // Taken from the form just chosen, which is why the pass runs backwards. A unit without
        // sound leaves none, so its left neighbour links to nothing.
        nextFirstPhone = luxTtsFirstPhone(x);
        // A pause in front of this unit is what the unit to its left sees as a break. Pauses shape
        // the forms only; no mark for them is written to the output.
        nextIsBreak = unit.pausePlaced || breakAt(s);
        out[u] = std::move(x);
    }
    return out;
}

// Ends the current clause: its non-empty pronunciations are joined by spaces into one piece. Both
// vectors are cleared together because they run in parallel. An empty clause adds nothing.
void LuxTtsG2p::flush(std::vector<Item>& clause, std::vector<bool>& breaks, std::vector<std::string>& pieces) const {
    if (!clause.empty()) {
        std::vector<std::string> kept;
        for (auto& pron : phonemizeClause(clause, true, breaks))
            if (!pron.empty()) kept.push_back(std::move(pron));
        std::string piece = joined(kept, " ");
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    clause.clear();
    breaks.clear();
}

// Expects text that has been through the normaliser. Builds units from the tokens, then walks
// them, collecting items and closing a clause at each mark that ends one.
std::string LuxTtsG2p::phonemizeNormalized(const std::string& text) const {
    const std::vector<RawToken> tokens = rawTokens(text);
    std::vector<TextUnit> units;
    units.reserve(tokens.size());
    const auto startsWithLetter = [](const RawToken& t) { return vd::unicode::isLetter(firstScalar(t.text)); };
    for (std::size_t i = 0; i < tokens.size();) {
        const RawToken& t = tokens[i];
        if (startsWithLetter(t)) {
            std::vector<std::string> parts{t.text};
            std::size_t end = t.end;
            std::size_t j = i + 1;
            // The spans must meet on both sides of the hyphen: "well-known" has "-" at 4 to 5 and
            // "known" from 5, and becomes one compound. In "well - known" the hyphen stays a
            // separate mark, which the loop below passes over.
            while (j + 1 < tokens.size() && tokens[j].text == "-" && tokens[j].start == end &&
                   startsWithLetter(tokens[j + 1]) && tokens[j + 1].start == tokens[j].end) {
                parts.push_back(tokens[j + 1].text);
                end = tokens[j + 1].end;
                j += 2;
            }
            if (parts.size() > 1) {
                units.push_back({Item::hyph(std::move(parts)), {}, t.start, end});
            } else {
                units.push_back({Item::word(t.text), {}, t.start, t.end});
            }
            i = j;
            continue;
        }
        if (vd::unicode::isDecimalDigit(firstScalar(t.text))) {
            units.push_back({Item::word(t.text), {}, t.start, t.end});
        } else {
            units.push_back({std::nullopt, t.text, t.start, t.end});
        }
        ++i;
    }

    std::vector<std::string> pieces;
    std::vector<Item> clause;
    std::vector<bool> breaks;
    // Set by a quote or bracket inside a clause; the next item then gets a break in front without
    // the clause ending.
    bool pending = false;
    for (std::size_t u = 0; u < units.size(); ++u) {
        TextUnit& unit = units[u];
        if (unit.item) {
            clause.push_back(std::move(*unit.item));
            breaks.push_back(pending);
            pending = false;
            continue;
        }
        std::string c = unit.punct;
        // Dashes are treated as a semicolon: they end the clause and appear as "; " in the output.
        if (c == "\u2014" || c == "\u2013") c = ";";
        // True when no whitespace separates the mark from the units on both sides. The first and
        // last unit of a text cannot be touching.
        const bool touching =
            u > 0 && unit.start == units[u - 1].end && u + 1 < units.size() && unit.end == units[u + 1].start;
        const bool clausePunct = c == "," || c == "." || c == "!" || c == "?" || c == ";" || c == ":";
        if (clausePunct || c == "\u2026") {
            if (touching && c == ".") {
                // In "example.com" the dot spans 7 to 8 between units ending at 7 and starting at
                // 8, so it is spoken as the word "dot" and the clause goes on. An entry in breaks
                // goes with it to keep both vectors the same length.
                clause.push_back(Item::literal("d\u02C8\u0251\u02D0t"));
                breaks.push_back(false);
            } else if (touching && c == "!") {
                clause.push_back(Item::literal("\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n"));
                breaks.push_back(false);
            } else if (touching && c == ",") {
                // "1,2" style commas inside a word run say nothing.
            } else if (touching && c == "?") {
                // Ends the clause like any question mark but writes no mark.
                flush(clause, breaks, pieces);
                pending = false;
            } else {
                flush(clause, breaks, pieces);
                // The ellipsis ends the clause silently. Comma, semicolon and colon carry a space
                // after them; full stop, exclamation mark and question mark do not.
                if (c != "\u2026") pieces.push_back(c == "," || c == ";" || c == ":" ? c + " " : c);
                pending = false;
            }
        } else if (c == "\"" || c == "'" || c == "(" || c == ")" || c == "[" || c == "]" || c == "\u00AB" ||
                   c == "\u00BB") {
            if (!clause.empty()) pending = true;
        }
    }
    flush(clause, breaks, pieces);

    // Runs of spaces become one (the normaliser frames its words in spaces).
    std::string out;
    for (const auto& piece : pieces) {
        for (char ch : piece) {
            if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
            out += ch;
        }
    }
    // Also removes the space left by a comma, semicolon or colon at the very end.
    return std::string(vd::text::trimBlanks(out));
}

// The normaliser has to come first: a digit run left in the text and not listed in the lexicon
// would be spelled by its letters and so produce no sound.
std::string LuxTtsG2p::phonemize(const std::string& text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

}  // namespace vd::speech
