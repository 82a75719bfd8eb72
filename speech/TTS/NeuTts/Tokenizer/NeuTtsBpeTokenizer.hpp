#pragma once

// The byte-level BPE tokenizer of the NeuTTS language model, read from the
// repository's "tokenizer.json": a regular-expression pre-split (the file's
// "Split" pre-tokenizer, else the default pattern), each piece's UTF-8
// bytes written in the byte alphabet, merged one pair a pass by rank, and
// looked up in the vocabulary (symbols it lacks are dropped). No
// normaliser, no special-token splitting, no decoding back to text; special
// tokens are found by their exact text with tokenId. Immutable once made;
// any number of threads may encode with one at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/Bpe.hpp"
#include "platform/text/Regex.hpp"
#include "speech/TTS/NeuTts/NeuTtsTypes.hpp"

namespace vd::speech {

class NeuTtsBpeTokenizer {
public:
    using TokenizerError = NeuTtsTokenizerError;

    // Used when the file names no "Split" pattern.
    static constexpr std::string_view defaultSplitPattern =
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

    struct Options {
        // Bound on one match of the split pattern, in ICU's steps (about a
        // millisecond each): a pattern from the file that backtracks without
        // end stops encode with vd::text::RegexError timeOut naming it.
        std::int32_t matchTimeLimit = 1000;

        static Options defaults() { return {}; }
    };

    // Reads FILE (a regular file of at most 256 MiB; file errors as the
    // file system gives them), parses it (vd::json::FastJsonError) and
    // builds the tables: TokenizerError for the three structural faults,
    // vd::text::RegexError invalidPattern for a split pattern that does not
    // compile.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& file, Options options = Options::defaults());
    // The same over the file's text.
    static NeuTtsBpeTokenizer fromJson(std::string_view json, Options options = Options::defaults());

    // The id of exactly TEXT: the added tokens first, then the vocabulary.
    std::optional<std::int64_t> tokenId(std::string_view text) const;
    // The ids of TEXT; empty for an empty text.
    std::vector<std::int64_t> encode(std::string_view text) const;

    const std::string& splitPattern() const { return splitRegex_->pattern(); }

private:
    NeuTtsBpeTokenizer() = default;
    void load(std::string_view json, const Options& options);

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    vd::text::bpe::MergeRanks mergeRanks_;
    std::shared_ptr<const vd::text::Regex> splitRegex_;
};

}  // namespace vd::speech
