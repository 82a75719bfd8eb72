#pragma once

// English text to the space-separated IPA string the StyleTTS2 and Lorvane
// acoustic models read: lexicon first (case-sensitive entries, then the
// word's normalised key), initialisms and "AI"/"US" letter by letter, the
// neural G2P only for words the lexicon cannot answer, and a word nobody
// can read passed on as its letters. Misaki's diphthong capitals (A I O W
// Y) are expanded to plain IPA. Immutable; any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class StyleTTS2Phonemizer {
public:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    // One word to its phoneme pieces (joined without a separator), or none;
    // an exception costs only that word.
    using WordG2P = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    StyleTTS2Phonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                        std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes, WordG2P g2p);

    // The phonemes of TEXT, punctuation as items of their own; "" for a
    // blank text. StyleTTS2Error phonemizationFailed when no word resolved.
    std::string phonemize(const std::string& text) const;
    // phonemize, encoded with the pad first.
    std::vector<std::int32_t> encode(const std::string& text) const;

    static std::vector<std::string> splitWords(const std::string& text);
    static std::string normalizeKey(const std::string& word);
    static std::string expandMisakiShorthand(const std::string& phonemes);

private:
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;

    AppLogger logger_{"StyleTTS2Phonemizer"};
    std::shared_ptr<const Lexicon> wordToPhonemes_;
    std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes_;
    WordG2P g2p_;
};

}  // namespace vd::speech
