#pragma once

// What the SSML reduction gives: the plain text and the phonemes its
// "phoneme" elements give their words.

#include <string>
#include <vector>

namespace vd::speech {

// The phonemes an SSML "phoneme" element gives its word.
struct TtsPhoneticOverride {
    // The number of words before the element in the text as written.
    int wordIndex = 0;
    // The phonemes of "ph": split at spaces when it holds any, else the
    // whole value (trimmed of blanks) as one token.
    std::vector<std::string> tokens;
    // Every Unicode scalar of "ph", one per entry.
    std::vector<std::string> scalarTokens;
    // "ph" as the element gives it (character references decoded).
    std::string raw;
    // The element's inner text, trimmed of blanks.
    std::string word;

    bool operator==(const TtsPhoneticOverride&) const = default;
};

// A text with its SSML elements reduced, and the phoneme overrides in
// ascending word order.
struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;

    bool operator==(const SSMLProcessingResult&) const = default;
};

}  // namespace vd::speech
