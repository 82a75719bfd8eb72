#pragma once

// The text side of Supertonic-3: cutting a text into chunks the engine
// speaks one at a time, and turning one chunk into the text encoder's fixed
// row of character ids with its mask.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

namespace Supertonic3TextChunker {

// TEXT in trimmed, non-empty chunks of at most MAX_LEN characters (grapheme
// clusters), cut at blank lines, then sentence ends, then commas, then
// white space; a single word longer than MAX_LEN stands alone, uncut.
// Nothing for empty or blank text. Linear in the text's length.
std::vector<std::string> chunk(std::string_view text, int maxLen);

}  // namespace Supertonic3TextChunker

class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        // One row of textTFixed ids per text.
        std::vector<std::vector<std::int64_t>> ids;
        // One [1, textTFixed] mask per text.
        std::vector<std::vector<std::vector<float>>> mask;
    };

    // INDEXER[v] is the text encoder's id of the scalar v.
    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    // TEXT normalised for the model (compatibility decomposition, emoji and
    // decorative symbols dropped, typographic punctuation folded, a few
    // written expressions spelled out, white space collapsed, a final full
    // stop when it ends without punctuation) between <LANG> and </LANG>.
    static std::string preprocess(std::string_view text, std::string_view lang);

    // Each text normalised, tagged and mapped scalar by scalar to ids, cut
    // or padded with 0 to textTFixed; scalars past the indexer give -1.
    // TEXTS and LANGUAGES pair up (std::invalid_argument when their counts
    // differ). Throws Supertonic3Error: unsupportedLanguage for the first
    // code outside the 32, emptyText for a text that normalises to nothing.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // One [1, MAX_LEN] row per length: 1 for the first min(length, MAX_LEN)
    // positions, 0 after.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths, int maxLen);

    const std::vector<std::int64_t>& indexer() const { return indexer_; }

private:
    std::vector<std::int64_t> indexer_;
};

}  // namespace vd::speech
