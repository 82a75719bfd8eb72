#pragma once

// The multilingual Chatterbox text front end: punctuation and sentence-end
// clean-up (puncNorm), then grapheme-level BPE over Unicode scalars from a
// tokenizer file in the layout the model hub publishes (a vocabulary, an
// ordered merge list, added tokens). The text is tagged with its language
// ("[fr]"), lower-cased, decomposed (NFKD), every space becomes "[SPACE]",
// added tokens are cut out, and the rest is split into runs of word
// characters and runs of other non-space characters, each encoded by BPE.
// Immutable once loaded; encode and puncNorm may run on any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/Bpe.hpp"
#include "platform/text/Regex.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.hpp"

namespace vd::speech {

class ChatterboxTokenizer {
public:
    using AddedToken = ChatterboxAddedToken;

    // A file that cannot be read or is no JSON gives that error as it is;
    // a layout it does not have gives ChatterboxError malformedAsset.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJson);
    // The same over the file's text.
    static ChatterboxTokenizer fromJson(std::string_view json);

    // Every id (vocabulary, added tokens, the unknown token) below
    // EMBEDDING_ROWS and not negative; the first that is not gives
    // ChatterboxError malformedAsset naming it.
    void validate(std::int64_t embeddingRows) const;

    // The ids of TEXT in LANGUAGE_ID (compared in lower case). Never fails:
    // what the vocabulary lacks becomes unkId().
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    // TEXT with its first letter capitalised, white space collapsed, the
    // punctuation the model never saw replaced and a sentence end added.
    static std::string puncNorm(std::string_view text);

    std::int64_t unkId() const { return unkId_; }
    // Longest first.
    const std::vector<AddedToken>& addedTokens() const { return addedTokens_; }

private:
    ChatterboxTokenizer() = default;
    void load(std::string_view json);
    void appendBpe(std::string_view word, std::vector<std::int64_t>& ids) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<AddedToken> addedTokens_;
    vd::text::bpe::MergeRanks mergeRanks_;
    std::int64_t unkId_ = 1;
    std::shared_ptr<const vd::text::Regex> splitRegex_;
};

}  // namespace vd::speech
