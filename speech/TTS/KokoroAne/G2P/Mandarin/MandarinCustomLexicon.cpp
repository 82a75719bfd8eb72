/*
 * Builds a map from words to checked pronunciation tokens and finds the longest mapped word at a
 * position in a text. A file is read and checked as UTF-8, split into lines and fields, and then
 * goes through the same token parsing as entries handed over directly. The constructor measures
 * the longest word, which bounds the search, and the search itself relies on the map's sorted
 * order. Bad content ends in an exception before any lexicon is returned.
 */
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <algorithm>
#include <set>

#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

namespace {

using Token = MandarinCustomLexicon::Token;

[[noreturn]] void fail(const std::string& detail) {
    throw KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + detail);
}

// What a phoneme token may hold: the voices' initials and finals, tone
// digits, the erhua marker and the punctuation a phoneme string may carry.
const std::set<std::string, std::less<>>& allowedPhonemeCharacters() {
    // Built on first use and kept. The elements are strings because one character may take several
    // UTF-8 bytes.
    static const std::set<std::string, std::less<>> set = [] {
        std::set<std::string, std::less<>> all;
        for (const auto& [initial, letter] : MandarinBopomofoMap::initialMap()) all.insert(letter);
        for (const auto& [final, symbol] : MandarinBopomofoMap::finalMap()) all.insert(symbol);
        for (const char* extra : {"1", "2", "3", "4", "5", "R"}) all.insert(extra);
        for (const auto& mark : MandarinBopomofoMap::allowedPunctuation()) all.insert(mark);
        return all;
    }();
    return set;
}

// A leading "@" decides the kind: "zi4" becomes a syllable with base and tone, while "@R5" becomes
// the literal text "R5", as both characters are allowed. WORD serves only the error messages.
Token parseToken(std::string_view token, const std::string& word) {
    if (token.empty()) fail("'" + mandarinQuoted(word) + "' has an empty token");
    if (token.front() == '@') {
        const auto rest = token.substr(1);
        if (rest.empty()) fail("'" + mandarinQuoted(word) + "' has a bare '@' token");
        // Each character is checked alone; their order is not, so the text need not form a real
        // syllable.
        for (const auto& character : unicode::characters(rest)) {
            if (!allowedPhonemeCharacters().contains(character))
                fail("'" + mandarinQuoted(word) + "' bopomofo token contains char '" + mandarinQuoted(character) +
                     "' that is not in the v1.1-zh vocab");
        }
        return Token::ofBopomofo(std::string(rest));
    }
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        fail("'" + mandarinQuoted(word) + "' has invalid pinyin token '" + mandarinQuoted(token) +
             "' (expected base+tone-digit, e.g. 'zi4')");
    // A token can have the right form and still have no encoding. The result is thrown away: the
    // attempt is made so that the error appears while loading and can name the word.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        fail("'" + mandarinQuoted(word) + "' token '" + mandarinQuoted(token) +
             "' parsed but MandarinBopomofoMap can't encode it");
    return Token::ofSyllable(*syllable);
}

}  // namespace

// Lengths are counted in characters, not bytes, because the search steps through a vector of
// characters.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    for (const auto& [word, tokens] : entries_)
        maxKeyCharCount_ = std::max(maxKeyCharCount_, static_cast<int>(mandarinCharacterCount(word)));
}

// The result is built only after every token has parsed, so one bad token rejects the whole set.
// Entries are visited in the map's order, so the first error reported need not be the first in a
// file.
MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(
    const std::map<std::string, std::vector<std::string>>& entries) {
    Entries parsed;
    for (const auto& [word, texts] : entries) {
        if (word.empty()) fail("empty word");
        if (texts.empty()) fail("'" + mandarinQuoted(word) + "' has no tokens");
        std::vector<Token> tokens;
        tokens.reserve(texts.size());
        for (const auto& text : texts) tokens.push_back(parseToken(text, word));
        parsed.emplace(word, std::move(tokens));
    }
    return MandarinCustomLexicon(std::move(parsed));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::map<std::string, std::vector<std::string>> entries;
    std::size_t lineNumber = 0;
    // Text without a final newline still yields its last line, since the end is clamped to the
    // text's size. After "a b\n" one more, empty line is seen at offset 4 and skipped; then the
    // offset becomes 5 and the loop ends.
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = std::min(text.find('\n', at), text.size());
        ++lineNumber;
        const auto line = unicode::trimSpacesAndTabs(text.substr(at, end - at));
        at = end + 1;
        // "#" marks a comment only as the first character after leading blanks; further along the
        // line it is read as part of a token.
        if (line.empty() || line.front() == '#') continue;
        const auto fields = text::splitWhitespace(line);
        if (fields.size() < 2)
            fail("line " + std::to_string(lineNumber) + " has no tokens: '" + mandarinQuoted(line) + "'");
        const std::string word(fields.front());
        // Checked here because emplace would silently keep the first entry and drop the second.
        if (entries.contains(word))
            fail("duplicate word '" + mandarinQuoted(word) + "' on line " + std::to_string(lineNumber));
        entries.emplace(word, std::vector<std::string>(fields.begin() + 1, fields.end()));
    }
    return fromTokenTexts(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const auto bytes = paths::readFile(file);
    // Checked before parsing, since parse itself does not test the encoding.
    if (!text::isValidUtf8(bytes)) fail("file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

// Works on a copy, so both lexicons stay as they were. A word in both takes all its tokens from
// OTHER, and the constructor measures the longest word anew.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    Entries entries = entries_;
    for (const auto& [word, tokens] : other.entries_) entries.insert_or_assign(word, tokens);
    return MandarinCustomLexicon(std::move(entries));
}

template <typename Character>
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatchIn(
    const std::vector<Character>& characters, std::size_t from) const {
    if (entries_.empty() || from >= characters.size()) return std::nullopt;
    // Grow the candidate a character at a time while some word still starts
    // with it: the same answer as trying every length from the longest down,
    // without rebuilding a long candidate at every position of the text.
    const std::size_t limit = std::min(characters.size() - from, static_cast<std::size_t>(maxKeyCharCount_));
    std::string candidate;
    std::optional<Match> best;
    // With the words 重庆 and 重庆大学 and the text 重庆大人, length 2 is a match, length 3 is still the
    // start of a word, and length 4 is not. The loop stops there and the match of length 2 stands.
    for (std::size_t length = 1; length <= limit; ++length) {
        candidate += characters[from + length - 1];
        // Words starting with the candidate sort directly from this position on, so if the first
        // one here does not start with it, none does.
        const auto next = entries_.lower_bound(candidate);
        if (next == entries_.end() || !next->first.starts_with(candidate)) break;
        // The match points at tokens inside this lexicon, so it is valid only while the lexicon
        // lives and keeps its entries.
        if (next->first == candidate) best = Match{length, &next->second};
    }
    return best;
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& characters, std::size_t from) const {
    return longestMatchIn(characters, from);
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string_view>& characters, std::size_t from) const {
    return longestMatchIn(characters, from);
}

}  // namespace vd::speech
