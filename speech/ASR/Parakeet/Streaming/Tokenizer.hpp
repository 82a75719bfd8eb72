#pragma once

// Token ids back to text through a model's vocabulary file: a JSON object
// mapping decimal ids (as strings) to word pieces, where a piece that
// starts a word carries the marker "▁". Decoding only; immutable after
// construction and safe to share between threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::speech {

class Tokenizer {
public:
    using IdTable = std::unordered_map<std::int64_t, std::string>;

    // Reads and parses the file. Throws the read error (std::runtime_error
    // naming the file), vd::json::JsonError, or std::runtime_error naming the
    // file when the top level is not an object of string values or a key
    // names an id outside 32 bits. Every id of the table fits an
    // std::int32_t.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // Pieces of the known ids joined, "▁" turned into spaces, horizontal
    // white space trimmed at both ends (line breaks stay).
    std::string decode(const std::vector<std::int64_t>& ids) const;

    // The piece exactly as stored, marker included.
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    const IdTable& vocabulary() const noexcept { return idToToken_; }

    // Helpers shared with the recognisers that assemble text themselves.
    static std::string replaceWordMarkers(std::string_view text);
    // Removes spaces and tabs (and other Unicode space separators) at both
    // ends; line breaks stay.
    static std::string trimHorizontalWhitespace(std::string_view text);
    // Parses a decimal integer with an optional sign; nothing on any other
    // text or on overflow.
    static std::optional<std::int64_t> parseId(std::string_view key);

private:
    std::map<std::string, std::string> vocab_;
    IdTable idToToken_;
};

}  // namespace vd::speech
