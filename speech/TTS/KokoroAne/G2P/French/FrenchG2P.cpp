#include "speech/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"

#include <vector>

#include "speech/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"

namespace vd::speech {

namespace {

bool allLetters(std::string_view word) {
    for (const auto c : g2p::characters(word)) {
        if (!g2p::isLetter(c)) return false;
    }
    return true;
}

}  // namespace

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

std::size_t FrenchG2P::cachedWordCount() const {
    const std::lock_guard lock(mutex_);
    return fallbackCache_.size();
}

std::string FrenchG2P::phonemize(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const auto isLexiconEntry = [this](const std::string& word) { return lexicon_.lookup(word).has_value(); };

    // First pass: only to learn which words no table knows.
    std::vector<std::string> missing;
    FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (!found) missing.push_back(word);
        return found;
    });

    // Whole words only: a word with an apostrophe or a hyphen is asked for
    // by its parts. A word asked once is never asked again, answered or not.
    for (const auto& word : missing) {
        if (fallbackCache_.contains(word) || !allLetters(word)) continue;
        std::optional<std::string> answer;
        if (fallback_) answer = fallback_(word);
        fallbackCache_.insert_or_assign(word, answer.value_or(std::string()));
    }

    return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (found) return found;
        if (const auto it = fallbackCache_.find(word); it != fallbackCache_.end() && !it->second.empty()) {
            return std::optional(FrenchPhonology::Pronunciation::fromIpa(it->second));
        }
        return std::optional<FrenchPhonology::Pronunciation>();
    });
}

}  // namespace vd::speech
