#pragma once

// The speech package's text normalizer: the normalizer library's C
// interface as package strings, with every answer released, and nine
// spoken punctuation names kept as words where a word tagger classes them
// as ordinary words of the sentence ("the period of time" keeps "period").
// Word classes come from WordNet, which sees no context: in a text of
// several words those names are kept whenever WordNet knows them as
// nouns, verbs, adjectives or adverbs, which it does for all nine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/Shared/ASRTypes.hpp"

namespace vd::nl {
class WordTagger;
}

namespace vd::speech {

class TextNormalizer {
public:
    // The package's instance, over the system's WordNet.
    static const TextNormalizer& shared();
    // An instance over TAGGER (tests pass their own).
    explicit TextNormalizer(std::shared_ptr<const nl::WordTagger> tagger);

    static constexpr bool isNativeAvailable = true;
    bool isTnAvailable() const { return true; }

    // Spoken to written, the whole text as one expression. A text holding
    // a NUL (which would reach the library cut short) comes back unchanged,
    // here and in every member below.
    std::string normalize(std::string_view text) const;
    // Spoken to written, a sentence, with the ambiguous names masked.
    std::string normalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
    // The result with its text normalized as a sentence: the same result
    // when nothing changed; otherwise its fields, the token timings as they
    // were (of the old text), and no performance metrics.
    ASRResult normalize(const ASRResult& result) const;
    // Written to spoken (English).
    std::string tnNormalize(std::string_view text) const;
    std::string tnNormalizeSentence(std::string_view text) const;

    // The library's process-wide custom rules. A text holding a NUL is no
    // rule: adding does nothing, removing answers false.
    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    std::size_t ruleCount() const;
    std::optional<std::string> version() const;

private:
    std::optional<std::string> sentence(std::string_view text, std::optional<std::uint32_t> maxSpanTokens) const;
    std::shared_ptr<const nl::WordTagger> tagger_;
};

}  // namespace vd::speech
