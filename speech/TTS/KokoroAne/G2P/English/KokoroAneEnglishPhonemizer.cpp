/*
 * Turns English text into one phoneme string for synthesis. The text is repaired, trimmed and
 * given straight apostrophes, then cut into tokens that are resolved and appended in text order. A
 * word runs down a fixed ladder, from the custom lexicon through the bundled tables, letter names,
 * compounds and possessives to the caller's fallback, and the first rung that answers wins.
 * Compounds and possessives re-enter that ladder with shorter pieces, so a change in its order
 * affects them too. A word no rung answers is left out, and a text that yields nothing is an
 * error.
 */
#include "speech/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"

#include <algorithm>
#include <exception>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"

namespace vd::speech {

namespace {

using StringSet = std::set<std::string_view, std::less<>>;

const AppLogger& logger() {
    static const AppLogger shared("KokoroAneEnglishPhonemizer");
    return shared;
}

// Words quoted in log lines and messages: a hostile text must not put
// megabytes into the log.
std::string quotedWord(std::string_view word) { return vd::text::excerpt(word, 200); }

// The views point at string literals, which live as long as the program, so the set may keep them
// without owning any text. The same holds for the sets below.
const StringSet& smartApostrophes() {
    static const StringSet set{"\u2019", "\u2018", "\u02BC"};
    return set;
}

// Entries are matched against a lowercased run of letters after a straight apostrophe, so they
// must be written that way. An entry longer than the 16-byte limit in
// startsKnownLeadingApostropheWord would never match.
const StringSet& knownLeadingApostropheWords() {
    static const StringSet set{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return set;
}

const StringSet& voicelessNonSibilants() {
    static const StringSet set{"p", "t", "k", "f", "θ"};
    return set;
}

// Kept apart from the voiceless set because these endings need an extra vowel before the "z". A
// final sound in neither set takes a plain "z".
const StringSet& sibilants() {
    static const StringSet set{"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
    return set;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece;
    return out;
}

// WORD without its last two characters (the "'s" of a possessive).
std::string withoutLastTwoCharacters(const std::string& word) {
    const auto chars = g2p::characters(word);
    if (chars.size() < 2) return {};
    // Characters are counted but bytes are summed, because substr cuts by bytes and a character
    // may take several. For "dog's" the loop adds the first three sizes and keeps "dog".
    std::size_t keep = 0;
    for (std::size_t i = 0; i + 2 < chars.size(); ++i) keep += chars[i].size();
    return word.substr(0, keep);
}

// Tells an apostrophe that belongs to the word, as in "'Tis", from an opening quote, as in
// "'hello'". The whole run of letters must match, so "'tistle" is not taken for "'tis".
bool startsKnownLeadingApostropheWord(const g2p::CharacterView& chars, std::size_t apostrophe) {
    std::size_t i = apostrophe + 1;
    if (i >= chars.size() || !g2p::isLetter(chars[i])) return false;
    // The set's longest word is short: a longer run cannot be one of them,
    // and reading no further keeps a long run from being read twice.
    std::string run = "'";
    for (; i < chars.size() && g2p::isLetter(chars[i]); ++i) {
        run += chars[i];
        if (run.size() > 16) return false;
    }
    return knownLeadingApostropheWords().contains(vd::unicode::lowercased(run));
}

}  // namespace

// A null table becomes an empty one here, so the lookups can dereference both pointers without a
// check. The bundled tables are shared with the caller and not copied.
KokoroAneEnglishPhonemizer::KokoroAneEnglishPhonemizer(std::shared_ptr<const WordTable> wordToPhonemes,
                                                       std::shared_ptr<const WordTable> caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::set<std::string, std::less<>> allowedPunctuation,
                                                       bool british)
    : wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<const WordTable>()),
      caseSensitive_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                 : std::make_shared<const WordTable>()),
      customLexicon_(std::make_shared<const std::unordered_map<std::string, std::string>>(std::move(customLexicon))),
      allowedPunctuation_(std::make_shared<const std::set<std::string, std::less<>>>(std::move(allowedPunctuation))),
      british_(british) {}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const std::string repaired = g2p::repairedUtf8(text);
    const std::string trimmed(vd::text::trimWhitespace(std::string_view(repaired)));
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");

    // The phoneme words are joined as they come: a word after the first
    // gets its space first, accepted punctuation joins the word before it.
    std::string result;
    std::size_t elements = 0;
    // The normalised text is a temporary that lives until this whole call ends, which is long
    // enough for the views the tokenizer takes of it. Apostrophes must be straight by now, since
    // the tokenizer and the possessive rules compare with "'" alone.
    forEachToken(normalizeApostrophes(trimmed), [&](std::string&& token) {
        if (token.empty()) return;
        // A token that starts with a letter or a digit is a word; only the
        // rest need their characters counted.
        const bool startsAlphanumeric = (token[0] >= 'a' && token[0] <= 'z') || (token[0] >= 'A' && token[0] <= 'Z') ||
                                        (token[0] >= '0' && token[0] <= '9');
        const auto chars = startsAlphanumeric ? std::vector<std::string_view>{} : g2p::characters(token);
        // One character that is neither letter nor number is punctuation, and a lone "-" counts as
        // such. It is dropped without a log line unless the allowed set holds it.
        if (chars.size() == 1 && !g2p::isLetter(chars[0]) && !g2p::isNumber(chars[0])) {
            if (!allowedPunctuation_->contains(token)) return;
            // Leading punctuation counts as an element, so the next word still gets its space:
            // with "(" allowed, "(hi" gives "(", a space, then the phonemes of "hi". Later marks
            // leave the count alone.
            if (elements == 0) elements = 1;
            result += token;
            return;
        }
        if (auto phonemes = resolveWord(token, true, fallback)) {
            if (elements++ > 0) result += ' ';
            result += *phonemes;
        }
    });
    // Reached when each word was skipped and no mark was accepted. Accepted punctuation alone is a
    // valid result and does not throw.
    if (result.empty()) {
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + quotedWord(trimmed) + "'");
    }
    return result;
}

// The rungs go from most to least specific, and nullopt means the word has no pronunciation here.
// With allowFallback false the fallback is never asked, which lets a caller test whether the
// lexicons and rules know a word.
std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    const std::string lowered = vd::unicode::lowercased(word);
    // The key costs a pass over the word: made only when a rule needs it.
    std::optional<std::string> keyStorage;
    const auto key = [&]() -> const std::string& {
        if (!keyStorage) keyStorage = normalizeKey(word);
        return *keyStorage;
    };

    // The caller's own entries come first and override all the rules below. The exact spelling is
    // tried before the key, so entries differing only in case can coexist.
    if (!customLexicon_->empty()) {
        if (const auto it = customLexicon_->find(word); it != customLexicon_->end()) return it->second;
        if (const auto it = customLexicon_->find(key()); it != customLexicon_->end()) return it->second;
    }
    // Must precede the table lookup, or a bundled pronunciation of the same spelling would win
    // over the letter names.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        logger().warning("Letter-name override '" + word +
                         "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                         "pronunciation");
    }
    // Comes before the initialism test, so a capitalised word that the tables list is read as they
    // give it and not spelled out.
    if (auto found = lookupMisakiWord(word, lowered)) return found;
    if (EnglishInitialisms::isCandidate(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    // Must run before the hyphen split: a compound listed as a whole keeps its own pronunciation
    // plus the ending. Otherwise "mother-in-law's" is split, and "law's" takes the possessive path
    // by itself.
    if (auto found = resolveWholeCompoundPossessive(word, lowered)) return found;
    if (word.find('-') != std::string::npos) {
        if (auto found = resolveHyphenatedCompound(word, allowFallback, fallback)) return found;
    }
    if (auto found = resolvePossessive(word, lowered, fallback)) return found;
    // The key is empty for a token such as "--", which holds nothing to pronounce, so the fallback
    // is not called for it.
    if (!allowFallback || key().empty()) return std::nullopt;

    std::optional<std::vector<std::string>> answer;
    try {
        if (fallback) answer = fallback(key());
    } catch (const std::exception& e) {
        logger().warning("G2P failed on word '" + quotedWord(key()) + "': " + e.what());
        // A throwing fallback ends the whole phonemize call, while one that returns nothing costs
        // just this word.
        throw;
    }
    if (!answer || answer->empty()) {
        logger().warning("G2P returned nil for word '" + quotedWord(key()) + "' — skipping");
        return std::nullopt;
    }
    return joined(*answer);
}

// Looks the base up directly and not through resolveWord, so only an entry for the complete
// compound counts and no piecewise reading can slip in.
std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWholeCompoundPossessive(
    const std::string& word, const std::string& lowered) const {
    if (word.find('-') == std::string::npos || !lowered.ends_with("'s")) return std::nullopt;
    const std::string base = withoutLastTwoCharacters(word);
    if (base.empty() || base.ends_with('\'')) return std::nullopt;
    std::optional<std::string> phonemes;
    if (const auto it = customLexicon_->find(base); it != customLexicon_->end()) {
        phonemes = it->second;
    } else if (const auto it = customLexicon_->find(normalizeKey(base)); it != customLexicon_->end()) {
        phonemes = it->second;
    } else {
        phonemes = lookupMisakiWord(base, vd::unicode::lowercased(base));
    }
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + clitic(*phonemes, british_);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Runs once more when start equals the size, which ends the loop cleanly after a trailing
    // hyphen. Empty pieces are skipped: "a--b" gives "a" and "b", while "-5" gives one piece and
    // is no compound.
    while (start <= word.size()) {
        const std::size_t dash = std::min(word.find('-', start), word.size());
        if (dash > start) pieces.push_back(word.substr(start, dash - start));
        start = dash + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string out;
    for (const auto& piece : pieces) {
        const auto phonemes = resolveWord(piece, allowFallback, fallback);
        // All or nothing: one unresolved piece rejects the compound, and the caller goes on with
        // the whole word instead of speaking half of it.
        if (!phonemes || phonemes->empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += *phonemes;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const Fallback& fallback) const {
    if (!lowered.ends_with("'s") || g2p::characters(lowered).size() <= 2) return std::nullopt;
    const std::string base = withoutLastTwoCharacters(word);
    if (base.empty() || base.ends_with('\'')) return std::nullopt;
    // The base is resolved without the fallback. If no lexicon or rule knows it, the fallback
    // later receives the full word with its "'s" and no ending is added here.
    const auto phonemes = resolveWord(base, false, fallback);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + clitic(*phonemes, british_);
}

// Tries the case-sensitive table before the lowercase one, each first by spelling and then by key.
// An entry with no phonemes counts as not found.
std::optional<std::string> KokoroAneEnglishPhonemizer::lookupMisakiWord(const std::string& word,
                                                                        const std::string& lowered) const {
    const std::vector<std::string>* found = nullptr;
    if (!caseSensitive_->empty()) {
        if (const auto it = caseSensitive_->find(word); it != caseSensitive_->end()) {
            found = &it->second;
        } else if (const auto it2 = caseSensitive_->find(normalizeKey(word)); it2 != caseSensitive_->end()) {
            found = &it2->second;
        }
    }
    if (!found && !wordToPhonemes_->empty()) {
        if (const auto it = wordToPhonemes_->find(lowered); it != wordToPhonemes_->end()) {
            found = &it->second;
        } else if (const auto it2 = wordToPhonemes_->find(normalizeKey(word)); it2 != wordToPhonemes_->end()) {
            found = &it2->second;
        }
    }
    if (!found || found->empty()) return std::nullopt;
    return joined(*found);
}

// Each letter's name is looked up in the case-sensitive table under the character as written, and
// the names are joined with spaces. One missing letter rejects the whole spelling.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    const auto chars = g2p::characters(word);
    if (chars.empty()) return std::nullopt;
    std::string out;
    for (const auto c : chars) {
        const auto it = caseSensitive_->find(std::string(c));
        if (it == caseSensitive_->end() || it->second.empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += joined(it->second);
    }
    return out;
}

// Picks the possessive ending from the last phoneme, not the last letter: after "t" it is "s",
// after "ɡ" it is "z", and after "s" it is "ɪz" for British or "ᵻz" otherwise.
std::string KokoroAneEnglishPhonemizer::clitic(std::string_view phonemes, bool british) {
    if (phonemes.empty()) return "z";
    const auto chars = g2p::characters(phonemes);
    const std::string_view last = chars.back();
    if (voicelessNonSibilants().contains(last)) return "s";
    if (sibilants().contains(last)) return british ? "ɪz" : "ᵻz";
    return "z";
}

std::string KokoroAneEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    // None of the marks is ASCII, so plain text returns at once. The search below likewise spares
    // other texts the split into characters.
    if (g2p::isAscii(text)) return std::string(text);
    bool any = false;
    for (const auto& mark : smartApostrophes()) any = any || text.find(mark) != std::string_view::npos;
    if (!any) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const auto c : g2p::characters(text)) {
        if (smartApostrophes().contains(c)) {
            out += '\'';
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view text) {
    std::vector<std::string> tokens;
    forEachToken(text, [&](std::string&& token) { tokens.push_back(std::move(token)); });
    return tokens;
}

void KokoroAneEnglishPhonemizer::forEachToken(std::string_view text, const std::function<void(std::string&&)>& visit) {
    const g2p::CharacterView chars(text);
    std::string current;
    const auto emit = [&] {
        // The visitor may move the string away, which leaves its content unspecified, so it is
        // cleared before the next token is gathered.
        if (!current.empty()) visit(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view c = chars[i];
        if (g2p::isWhitespace(c)) {
            emit();
        } else if (c == "'") {
            if (!current.empty()) {
                // Inside a word an apostrophe stays only when a letter or number follows: "don't"
                // is one token, but "dogs'" gives "dogs" and then "'".
                if (i + 1 < chars.size() && (g2p::isLetter(chars[i + 1]) || g2p::isNumber(chars[i + 1]))) {
                    current += c;
                } else {
                    emit();
                    visit(std::string(c));
                }
            } else if (startsKnownLeadingApostropheWord(chars, i)) {
                current += c;
            } else {
                visit(std::string(c));
            }
        } else if (g2p::isLetter(c) || g2p::isNumber(c) || c == "-") {
            current += c;
        } else {
            emit();
            visit(std::string(c));
        }
    }
    // Text that ends in a word has no separator after it, so the last token is delivered here.
    emit();
}

// Makes the lookup key by lowercasing and dropping all but letters, digits and apostrophes, so
// "Well-Known" becomes "wellknown". Outside ASCII, combining marks are kept too, or a decomposed
// accented letter would lose its accent.
std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    const std::string lowered = vd::unicode::lowercased(word);
    std::string out;
    out.reserve(lowered.size());
    if (g2p::isAscii(lowered)) {
        for (const char c : lowered) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') out += c;
        }
        return out;
    }
    for (const char32_t c : vd::text::codePoints(lowered)) {
        if (vd::unicode::isLetter(c) || vd::unicode::isMark(c) || vd::unicode::isDecimalDigit(c) || c == U'\'') {
            out += vd::text::encodeUtf8(c);
        }
    }
    return out;
}

}  // namespace vd::speech
