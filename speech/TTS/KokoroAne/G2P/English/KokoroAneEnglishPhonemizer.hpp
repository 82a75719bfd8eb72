#pragma once

// English text (already normalised: numbers and abbreviations spelled out)
// to the Kokoro phoneme string: phoneme words separated by single spaces,
// accepted punctuation glued to the word before it, in the alphabet of the
// Misaki lexicon.
//
// Each word is resolved in one fixed order: the caller's custom lexicon,
// the letter-name overrides ("AI", "US"), the two lexicon tables,
// initialisms read as letters, a hyphenated word's possessive, its pieces,
// the possessive of a known word, and only then the caller's fallback (the
// neural model), asked one word at a time. The value is immutable and cheap
// to copy (the tables are shared).

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/TTS/Shared/LexiconAssetCache.hpp"

namespace vd::speech {

class KokoroAneEnglishPhonemizer {
public:
    using WordTable = LexiconAssetCache::WordTable;
    // One word's normalised key → its phoneme pieces (joined without
    // separator), or nothing when it has no answer. Blocks; may throw, and
    // the error then ends phonemize(). An empty function never answers.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    // Null tables are empty ones. ALLOWED_PUNCTUATION holds the characters
    // (UTF-8) the acoustic vocabulary accepts; BRITISH picks the British
    // form of the sibilant possessive ending.
    KokoroAneEnglishPhonemizer(std::shared_ptr<const WordTable> wordToPhonemes,
                               std::shared_ptr<const WordTable> caseSensitiveWordToPhonemes,
                               std::unordered_map<std::string, std::string> customLexicon,
                               std::set<std::string, std::less<>> allowedPunctuation, bool british);

    // Throws KokoroAneError inputProcessingFailed "(empty input)" for blank
    // text and "produced no phonemes for input '<text>'" when no word
    // resolves; the fallback's own error passes through.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    const WordTable& wordToPhonemes() const { return *wordToPhonemes_; }
    const WordTable& caseSensitiveWordToPhonemes() const { return *caseSensitive_; }
    const std::unordered_map<std::string, std::string>& customLexicon() const { return *customLexicon_; }
    const std::set<std::string, std::less<>>& allowedPunctuation() const { return *allowedPunctuation_; }
    bool british() const { return british_; }

    // The possessive ending after PHONEMES: "s" after a voiceless
    // non-sibilant, "ᵻz" ("ɪz" when British) after a sibilant, else "z".
    static std::string clitic(std::string_view phonemes, bool british);
    // Typographic apostrophes (’ ‘ ʼ) as "'".
    static std::string normalizeApostrophes(std::string_view text);
    // Words (letters, digits, hyphens, inner apostrophes and the leading one
    // of 'twas and its kin) and single punctuation characters.
    static std::vector<std::string> splitWords(std::string_view text);
    // Lower-cased, keeping only letters, marks, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);

private:
    // The tokens of splitWords, handed over one by one.
    static void forEachToken(std::string_view text, const std::function<void(std::string&&)>& visit);
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word,
                                                              const std::string& lowered) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const Fallback& fallback) const;
    // LOWERED is WORD lower-cased.
    std::optional<std::string> lookupMisakiWord(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;

    std::shared_ptr<const WordTable> wordToPhonemes_;
    std::shared_ptr<const WordTable> caseSensitive_;
    std::shared_ptr<const std::unordered_map<std::string, std::string>> customLexicon_;
    std::shared_ptr<const std::set<std::string, std::less<>>> allowedPunctuation_;
    bool british_ = false;
};

}  // namespace vd::speech
