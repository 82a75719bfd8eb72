#pragma once

// The core of byte-pair encoding, shared by every tokenizer that merges
// symbols by ranked rules: the rule table, the merge loop, and the
// byte-level alphabet in which each of the 256 byte values is written as
// one printable character.
//
// The merge loop finds the best pair through a heap of candidate pairs, so
// long texts and rule tables of 100,000 entries stay fast; its result is the
// one of the textbook loop (rescan every adjacent pair, merge the
// lowest-ranked one, repeat).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::text::bpe {

// Merge rules by rank: a pair (left, right) maps to the position of its
// first rule (0 for the first rule added).
class MergeRanks {
public:
    // Adds a rule ranked after every rule before it. A pair already present
    // keeps its first rank (the later rule still takes a rank).
    void add(std::string_view left, std::string_view right);
    // The same, except that a pair already present takes this later rank
    // (for rule files where the last listing of a pair counts).
    void addReplacing(std::string_view left, std::string_view right);
    void reserve(std::size_t rules) { ranks_.reserve(rules); }
    std::optional<std::size_t> rank(std::string_view left, std::string_view right) const;
    // How many rules were added.
    std::size_t size() const noexcept { return next_; }
    bool empty() const noexcept { return next_ == 0; }

private:
    std::unordered_map<std::string, std::size_t> ranks_;
    std::size_t next_ = 0;
};

enum class MergeScope {
    // Each pass merges every non-overlapping occurrence of the best pair,
    // scanning from the left (in a run a a a with the rule a + a, the first
    // two merge and the third stays for a later pass).
    everyOccurrence,
    // Each pass merges only the leftmost occurrence of the best pair.
    leftmost,
};

// SYMBOLS merged by RANKS: while two adjacent symbols form a ranked pair,
// the lowest-ranked pair is merged (in SCOPE); the symbols that remain.
std::vector<std::string> merge(std::vector<std::string> symbols, const MergeRanks& ranks,
                               MergeScope scope = MergeScope::everyOccurrence);

// The byte-level alphabet: the printable bytes of Latin-1 ('!'…'~', '¡'…'¬',
// '®'…'ÿ') stand for themselves, the other bytes for U+0100 onwards in
// byte order.
char32_t byteSymbol(std::uint8_t byte) noexcept;
// The byte a symbol stands for; none for a character outside the alphabet.
std::optional<std::uint8_t> symbolByte(char32_t symbol) noexcept;
// Each byte of BYTES as its symbol, one UTF-8 string per byte.
std::vector<std::string> byteSymbols(std::string_view bytes);

}  // namespace vd::text::bpe
