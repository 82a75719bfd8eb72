#pragma once

// Repairs the default recogniser's text after clean-up: words heard
// slightly wrong snap onto the user's vocabulary, vocabulary words get
// their own letter case, and the last sentence gets its full stop. Pure
// functions; lengths count user-perceived characters.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd::app {

class TranscriptPolish {
public:
    TranscriptPolish() = delete;

    using KnownWordTest = std::function<bool(const std::string& word)>;

    // Phrases (terms with a space) are re-cased wherever they occur as whole
    // words; single words of more than 3 characters replace a word that
    // equals them ignoring case, or that is within a small edit distance,
    // starts with the same letter, is not a known word and matches no other
    // term as closely.
    static std::string snappingToVocabulary(const std::string& text, const std::vector<std::string>& terms,
                                            const KnownWordTest& isKnownWord);

    // TEXT with "." appended when it ends in a letter or digit and has at
    // least MIN_WORDS words.
    static std::string finishingSentence(const std::string& text, int minWords);

    // The term that should replace WORD, if any.
    static std::optional<std::string> match(const std::string& word, const std::vector<std::string>& terms,
                                            const KnownWordTest& isKnownWord);
    // Levenshtein distance of A and B in characters, or any value above
    // LIMIT once it is clear the distance exceeds it.
    static int distance(const std::string& a, const std::string& b, int limit);
};

}  // namespace vd::app
