/*
 * Converts English text to phonemes word by word, trying the cheapest and most specific source
 * first. The normalised text is split into words and single symbols; each then passes through
 * punctuation, letter-name overrides, the lexicons, initialisms and finally the G2P callback,
 * stopping at the first that answers. Results are joined with spaces, and encode hands that string
 * to the text cleaner. A word without an answer is kept as written, and the call fails if nothing
 * at all was resolved.
 */
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include <set>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech {
namespace {

// Pieces are joined before the shorthand is expanded, with no separator, because spaces mark word
// boundaries in the output.
std::string joinPieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece;
    return out;
}

// Built once from the cleaner's punctuation string, split into whole characters so that multi-byte
// marks compare correctly with those of a token.
const std::set<std::string, std::less<>>& punctuationSet() {
    static const std::set<std::string, std::less<>> set = [] {
        std::set<std::string, std::less<>> out;
        for (auto& c : vd::unicode::characters(StyleTTS2TextCleaner::punctuation)) out.insert(std::move(c));
        return out;
    }();
    return set;
}

// Classifies a character by its first code point, so a letter followed by combining marks still
// counts as a letter. An undecodable one becomes U+FFFD, which splitWords emits as a token of its
// own.
char32_t firstScalar(const std::string& character) {
    const auto cp = vd::text::codePointAt(character, 0);
    return cp ? cp->first : 0xFFFD;
}

}  // namespace

// A null lexicon is replaced by an empty one, so lookups can dereference both pointers without a
// test. An empty g2p is allowed and checked at its call.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                                         std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes, WordG2P g2p)
    : wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<const Lexicon>()),
      caseSensitiveWordToPhonemes_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                               : std::make_shared<const Lexicon>()),
      g2p_(std::move(g2p)) {}

// Apostrophes and hyphens stay inside words; any other symbol ends the word and stands alone.
// "don't stop!" gives "don't", "stop" and "!".
std::vector<std::string> StyleTTS2Phonemizer::splitWords(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (auto& character : vd::unicode::characters(text)) {
        const char32_t c = firstScalar(character);
        if (vd::text::isWhitespace(c)) {
            // A moved-from string has an unspecified value, so the clear is what guarantees that
            // the next word starts empty.
            if (!current.empty()) tokens.push_back(std::move(current)), current.clear();
        } else if (vd::unicode::isLetter(c) || vd::unicode::isNumberCategory(c) || c == U'\'' || c == U'-') {
            current += character;
        } else {
            if (!current.empty()) tokens.push_back(std::move(current)), current.clear();
            tokens.push_back(std::move(character));
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Drops hyphens and symbols, so "Well-known" becomes "wellknown". Only decimal digits survive, a
// narrower test than in splitWords: "x²" is one word there but has the key "x". The result can be
// empty, for instance for "-".
std::string StyleTTS2Phonemizer::normalizeKey(const std::string& word) {
    std::u32string kept;
    for (const char32_t c : vd::text::codePoints(vd::unicode::lowercased(word))) {
        if (vd::unicode::isLetter(c) || vd::unicode::isDecimalDigit(c) || c == U'\'') kept += c;
    }
    return vd::text::encodeUtf8(kept);
}

// Scanning bytes works on UTF-8 because the bytes of a multi-byte character are all above the
// ASCII range and cannot match a capital. "hO" becomes "hoʊ".
std::string StyleTTS2Phonemizer::expandMisakiShorthand(const std::string& phonemes) {
    std::string out;
    out.reserve(phonemes.size() + 8);
    for (const char c : phonemes) {
        switch (c) {
            case 'A': out += "e\u026A"; break;
            case 'I': out += "a\u026A"; break;
            case 'O': out += "o\u028A"; break;
            case 'W': out += "a\u028A"; break;
            case 'Y': out += "\u0254\u026A"; break;
            default: out += c;
        }
    }
    return out;
}

// The exact spelling is tried before the normalised key, so a cased entry for "Polish" wins over
// one for "polish". The returned pointer refers into a lexicon this object holds; null means no
// entry.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    const Lexicon& cased = *caseSensitiveWordToPhonemes_;
    const Lexicon& lower = *wordToPhonemes_;
    if (!cased.empty()) {
        if (const auto it = cased.find(word); it != cased.end()) return &it->second;
    }
    const std::string key = normalizeKey(word);
    if (key.empty()) return nullptr;
    if (!cased.empty()) {
        if (const auto it = cased.find(key); it != cased.end()) return &it->second;
    }
    if (!lower.empty()) {
        if (const auto it = lower.find(key); it != lower.end()) return &it->second;
    }
    return nullptr;
}

// All or nothing: one character without a usable entry gives up the whole word, so no word is half
// spelled. Letters are looked up in the case given, and their names are separated by spaces.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
    const auto characters = vd::unicode::characters(word);
    if (characters.empty()) return std::nullopt;
    std::string out;
    for (const auto& character : characters) {
        const auto it = caseSensitiveWordToPhonemes_->find(character);
        if (it == caseSensitiveWordToPhonemes_->end() || it->second.empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += expandMisakiShorthand(joinPieces(it->second));
    }
    return out;
}

std::string StyleTTS2Phonemizer::phonemize(const std::string& text) const {
    const std::string trimmed = vd::unicode::trimWhitespace(text);
    if (trimmed.empty()) return "";
    const std::vector<std::string> tokens = splitWords(EnglishTextNormalizer::normalizeForFrontend(trimmed));
    std::vector<std::string> out;
    out.reserve(tokens.size());
    int hits = 0;
    int fallbacks = 0;
    bool resolved = false;
    const auto& punctuation = punctuationSet();
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        // Punctuation passes through unchanged and counts as resolved, so a text of marks alone
        // does not fail.
        bool allPunctuation = true;
        for (const auto& c : vd::unicode::characters(token)) allPunctuation = allPunctuation && punctuation.contains(c);
        if (allPunctuation) {
            out.push_back(token);
            resolved = true;
            continue;
        }
        // Checked ahead of the lexicon because a lexicon may hold an ordinary word under the same
        // key, as "us" for "US". If a letter is lacking, the token goes on to the normal lookup.
        if (EnglishInitialisms::letterNameOverrides().contains(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                out.push_back(std::move(*spelled));
                ++hits, resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                           "pronunciation");
        }
        // An entry without pieces is treated as missing, so later sources still get their turn.
        if (const auto* entry = lookupLexicon(token); entry != nullptr && !entry->empty()) {
            out.push_back(expandMisakiShorthand(joinPieces(*entry)));
            ++hits, resolved = true;
            continue;
        }
        // Comes after the lexicon, so an initialism with an entry of its own keeps that
        // pronunciation.
        if (EnglishInitialisms::isCandidate(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                out.push_back(std::move(*spelled));
                ++hits, resolved = true;
                continue;
            }
        }
        // The try block covers a single token, so a G2P exception costs that word and the loop
        // goes on. Passing the letters on leaves resolved untouched.
        try {
            const auto pieces = g2p_ ? g2p_(token) : std::nullopt;
            if (pieces && !pieces->empty()) {
                out.push_back(expandMisakiShorthand(joinPieces(*pieces)));
                ++fallbacks, resolved = true;
            } else {
                logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
                out.push_back(token);
            }
        } catch (const std::exception& e) {
            logger_.warning("G2P failed for '" + token + "': " + e.what() + "; passing graphemes");
            out.push_back(token);
        }
    }
    if (!wordToPhonemes_->empty()) {
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                      std::to_string(hits) + ", G2P fallback: " + std::to_string(fallbacks));
    }
    // Also thrown when normalisation leaves no tokens. One resolved item is enough to avoid it: an
    // unreadable word followed by "!" is returned as its letters, a space and the mark.
    if (!resolved) {
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  vd::unicode::firstCharacters(text, 40) + "')");
    }
    // Punctuation is spaced like a word, so the entry "hI" followed by "!" gives "haɪ !".
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += out[i];
    }
    return joined;
}

// Blank text reaches the cleaner as an empty string, while a phonemizationFailed error passes
// through to the caller.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(const std::string& text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace vd::speech
