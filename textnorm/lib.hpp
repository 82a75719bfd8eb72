#pragma once

// The normalizer's drivers. The expression drivers hand a whole trimmed
// text to a fixed chain of taggers, the first answer winning; the sentence
// drivers cut the text into tokens, take at each position the longest run
// of tokens a tagger rewrites, and glue the pieces back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::textnorm {

// One token of the sentence drivers: never empty, never holding white
// space, with the separator that stood before it (empty or one space).
// Both views point into the text given to `pretokenize`.
struct Pretoken {
    std::string_view text;
    std::string_view space_before;
};

std::vector<Pretoken> pretokenize(std::string_view text);
// Appends TEXT to OUT after SEPARATOR; with no separator, a space still
// parts a closer (")", "!", …) from a letter or digit glued to it.
void push_detokenized(std::string& out, std::string_view separator, std::string_view text);

// Spoken to written, one expression.
std::string normalize_inner(std::string_view text);
// Spoken to written, a sentence; MAX_SPAN tokens at most per span (0 and 1
// both mean one token).
std::string normalize_sentence_inner(std::string_view text, std::size_t max_span, bool aviation, bool keep_second);

// Written to spoken (English), one expression.
std::string tn_normalize(std::string_view text);
// The written-to-spoken span chain: the first answer and its score.
std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view text);
// Written to spoken (English), a sentence.
std::string tn_normalize_sentence_with_max_span(std::string_view text, std::size_t max_span);

}  // namespace vd::textnorm
