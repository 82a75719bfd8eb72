#pragma once

// The multilingual Nemotron model writes a language tag (a piece such as
// "<en>") into its own output beside the word pieces. This tokenizer turns
// emitted ids into display text and the language the model announced, and
// finds the tag id of a language. Both fields are fixed at construction, so
// one tokenizer is shared read-only by every recogniser on a model set.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace vd::speech {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
public:
    // Reads the vocabulary file; its errors (Tokenizer's) are passed on.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    // Text of the ids that are not tags (pieces joined, markers turned into
    // spaces, spaces and tabs trimmed at both ends, runs of spaces made
    // one), and the language of the first tag id that has a piece, wherever
    // it stands.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    // The piece exactly as stored, marker and brackets kept.
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
    // The tag id whose piece is "<" + LANGUAGE + ">" (case as given), among
    // the tag ids only.
    std::optional<std::int64_t> langTagTokenId(std::string_view language) const;

    const Tokenizer& base() const noexcept { return base_; }
    const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

    // TEXT without one enclosing pair of angle brackets, when it has one and
    // more than one character.
    static std::string stripAngleBrackets(std::string_view text);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace vd::speech
