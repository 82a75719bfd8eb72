#pragma once

// The Chatterbox Nano text front end: punctuation clean-up (puncNorm), then
// GPT-2 style byte-level BPE from the repository's "vocab.json",
// "merges.txt" and "added_tokens.json". Added tokens are cut out wherever
// they occur (longest first); the rest is split by the GPT-2 pattern, each
// piece's bytes written in the byte alphabet and merged; symbols the
// vocabulary lacks are dropped. Immutable once loaded; encode and puncNorm
// may run on any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/Bpe.hpp"
#include "platform/text/Regex.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.hpp"

namespace vd::speech {

class ChatterboxNanoTokenizer {
public:
    using AddedToken = ChatterboxAddedToken;

    // Files that cannot be read and JSON that does not parse give those
    // errors as they are; a JSON file that is no object of integers gives
    // ChatterboxError malformedAsset naming the file.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabFile, const std::filesystem::path& mergesFile,
                            const std::filesystem::path& addedTokensFile);
    // The same over the files' texts; the names stand for them in messages.
    static ChatterboxNanoTokenizer fromTexts(std::string_view vocab, std::string_view merges,
                                             std::string_view addedTokens);

    std::vector<std::int64_t> encode(std::string_view text) const;
    // Every id of the vocabulary, then of the added tokens, below
    // EMBEDDING_ROWS and not negative, else ChatterboxError malformedAsset.
    void validate(std::int64_t embeddingRows) const;

    static std::string puncNorm(std::string_view text);

    // Longest first.
    const std::vector<AddedToken>& addedTokens() const { return addedTokens_; }

private:
    ChatterboxNanoTokenizer() = default;
    void load(std::string_view vocab, std::string_view vocabName, std::string_view merges, std::string_view addedTokens,
              std::string_view addedName);
    void appendPiece(std::string_view piece, std::vector<std::int64_t>& ids) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<AddedToken> addedTokens_;
    vd::text::bpe::MergeRanks mergeRanks_;
    std::shared_ptr<const vd::text::Regex> splitRegex_;
};

}  // namespace vd::speech
