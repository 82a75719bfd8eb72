#pragma once

// The Sembrik pack's text front end as its callers use it: written English
// read aloud, and long texts cut into whole-sentence chunks within a token
// budget.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

namespace SembrikTextNormalizer {

// A normalised text made ready for the model, with the number of frames the
// synthesiser runs on after it detects the end of speech (short prompts need
// a longer tail to finish their last word).
struct TextPrompt {
    std::string text;
    int framesAfterEos = 3;

    bool operator==(const TextPrompt&) const = default;
};

// The spoken form of TEXT: typographic quotes and dashes become ASCII,
// symbols become words, the accents of the folding table go, white space
// collapses, and numbers, amounts, digit groups, addresses and
// abbreviations are read out.
std::string normalize(std::string_view text);

// The prompt form of an already normalised text: white space collapsed,
// the first character upper-cased, a full stop added after a final letter or
// digit. An empty text gives "" and 3 frames; fewer than five words 3
// frames, otherwise 1.
TextPrompt prepareTextPrompt(std::string_view text);

}  // namespace SembrikTextNormalizer

// What the chunker needs of a tokenizer: both directions. Either may throw;
// the chunker passes the error on unchanged.
class SembrikChunkTokenizer {
public:
    virtual ~SembrikChunkTokenizer() = default;
    // The token ids of TEXT.
    virtual std::vector<int> encode(const std::string& text) const = 0;
    // The text of a run of token ids.
    virtual std::string decode(std::span<const int> ids) const = 0;
};

namespace SembrikTextChunker {

// The budget callers usually pass; the functions below use only the one
// they are given.
inline constexpr int maxTokensPerChunk = 50;

// TEXT normalised, then cut as splitIntoBestSentences does.
std::vector<std::string> chunk(std::string_view text, const SembrikChunkTokenizer& tokenizer, int maxTokens);

// Cuts an already normalised TEXT into chunks of whole sentences, packed in
// order while their token counts stay within MAX_TOKENS. Sentence ends are
// found in token space (the tokens the tokenizer gives for ".", "!", "?" and
// "..."), so any vocabulary works. A sentence longer than the budget stays
// whole; a budget of 0 or less gives one chunk per sentence.
std::vector<std::string> splitIntoBestSentences(std::string_view text, const SembrikChunkTokenizer& tokenizer,
                                                int maxTokens);

}  // namespace SembrikTextChunker

}  // namespace vd::speech
