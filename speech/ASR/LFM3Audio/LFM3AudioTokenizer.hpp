#pragma once

// The audio language model's byte-level BPE tokenizer, read from its
// "tokenizer.json": added tokens (the chat markers) are found first and
// become their ids; the text between them is cut by the pre-tokenizer
// pattern, each piece spelled byte by byte in the 256-character byte
// alphabet and merged pairwise by rank.
//
// encode() keeps a cache of encoded pieces and so serves one caller at a
// time; decode() only reads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/text/UnicodeText.hpp"
#include "platform/text/Bpe.hpp"
#include "platform/text/Regex.hpp"

namespace vd::speech {

class LFM3AudioTokenizer {
public:
    struct Options {
        // Bound on one match of the pre-tokenizer pattern, in ICU's steps
        // (roughly milliseconds): a pattern from the file that backtracks
        // without end stops encoding with an error instead of hanging it.
        std::int32_t matchTimeLimit = 5000;

        static Options defaults() { return {}; }
    };

    // The pattern used when the file names none.
    static constexpr std::string_view defaultPattern =
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
    // Pieces whose ids are kept for reuse.
    static constexpr std::size_t cacheLimit = 50000;

    // Throws std::filesystem::filesystem_error when the file cannot be read
    // (or is not a regular file of at most 512 MB), vd::json::FastJsonError
    // when it is not JSON, vd::text::RegexError when ICU refuses its
    // pattern, and LFM3AudioError invalidModel "<name> is not a BPE
    // tokenizer.json" when it has no model vocabulary of integers, or naming
    // an id outside the signed 32-bit range.
    explicit LFM3AudioTokenizer(const std::filesystem::path& path, Options options = Options::defaults());
    ~LFM3AudioTokenizer();
    LFM3AudioTokenizer(LFM3AudioTokenizer&&) noexcept;
    LFM3AudioTokenizer& operator=(LFM3AudioTokenizer&&) noexcept;

    // Added tokens become their ids; the rest goes through the pattern and
    // the merges (a symbol outside the vocabulary becomes 0). Text the
    // pattern leaves uncovered is kept as pieces of its own. Throws
    // LFM3AudioError processingFailed naming the pattern when a match runs
    // over the time limit.
    std::vector<std::int32_t> encode(std::string_view text);
    // The text of IDS; with SKIPSPECIAL, special added tokens give nothing.
    // Unknown ids give nothing; broken UTF-8 becomes U+FFFD.
    std::string decode(std::span<const std::int32_t> ids, bool skipSpecial = true) const;

    std::optional<std::int32_t> tokenId(std::string_view token) const;
    const std::string& pattern() const noexcept { return pattern_; }
    bool ignoresMerges() const noexcept { return ignoreMerges_; }
    std::size_t cachedPieces() const noexcept { return cache_.size(); }

private:
    struct Added {
        std::string content;
        std::int32_t id = 0;
        // The content in decomposed form, which text is searched in when it
        // is not plain ASCII, so that canonically equivalent spellings match.
        std::string decomposed;
    };

    void encodeOrdinary(std::string_view text, std::vector<std::int32_t>& out);
    void encodePiece(std::string_view piece, std::vector<std::int32_t>& out);
    std::vector<std::int32_t> bpe(std::string_view piece) const;
    // The earliest added token in TEXT at or after FROM: its start, its end
    // and its index in added_; none when no added token occurs. TEXT is
    // plain ASCII, or the decomposed form of the text with its CUTS, where
    // a match must begin and end.
    struct AddedMatch {
        std::size_t begin = 0, end = 0, index = 0;
    };
    std::optional<AddedMatch> findAdded(std::string_view text, std::size_t from,
                                        const vd::unicode::DecomposedText* cuts) const;

    std::unordered_map<std::string, std::int32_t> vocab_;
    std::unordered_map<std::int32_t, std::string> idToToken_;
    vd::text::bpe::MergeRanks ranks_;
    std::vector<Added> added_;
    // For each first byte of the decomposed content, the added tokens
    // starting with it, in added_ order.
    std::array<std::vector<std::uint32_t>, 256> addedByFirstByte_;
    std::unordered_set<std::int32_t> addedIds_;
    std::unordered_set<std::int32_t> specialIds_;
    std::string pattern_;
    std::optional<vd::text::Regex> regex_;
    bool ignoreMerges_ = false;
    std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

}  // namespace vd::speech
