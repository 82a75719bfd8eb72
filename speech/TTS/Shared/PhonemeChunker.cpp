/*
 * Splits a long text into trimmed pieces of bounded length. chunk turns the text into a list of
 * character views, chunkRanges chooses index ranges over that list, and chunk maps the ranges back
 * to bytes through the same table of starts. The limit therefore counts list entries, not bytes.
 */
#include "speech/TTS/Shared/PhonemeChunker.hpp"

#include <stdexcept>

#include "platform/text/Text.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"

namespace vd::speech::PhonemeChunker {

namespace {

// The white-space property of a character is that of its first scalar.
bool isWhite(std::string_view character) {
    const unsigned char first = character.empty() ? 0 : static_cast<unsigned char>(character[0]);
    if (first < 0x80) return vd::text::isWhitespace(first);
    return vd::text::isWhitespace(TextUnits::firstScalar(character));
}

// Trimming drops a character only when every scalar of it is white space.
bool isAllWhite(std::string_view character) {
    // Without this an empty character would skip the loop and be reported as white.
    if (character.empty()) return false;
    for (std::size_t at = 0; at < character.size();) {
        const auto decoded = vd::text::codePointAt(character, at);
        // Bytes that do not decode are kept, never trimmed.
        if (!decoded || !vd::text::isWhitespace(decoded->first)) return false;
        at += decoded->second;
    }
    return true;
}

}  // namespace

const BoundarySet& defaultBoundaryPunctuation() {
    static const BoundarySet punctuation = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014", "/"};
    return punctuation;
}

std::vector<Range> chunkRanges(std::span<const std::string_view> characters, int maxLength,
                               const BoundarySet& boundaryPunctuation) {
    if (maxLength < 1) {
        throw std::invalid_argument("The phoneme chunk length must be at least 1, not " + std::to_string(maxLength));
    }
    // Converted only after the check, as a negative length would become a huge limit here.
    const std::size_t limitLength = static_cast<std::size_t>(maxLength);
    const std::size_t n = characters.size();
    std::vector<Range> ranges;
    const auto addTrimmed = [&](std::size_t begin, std::size_t end) {
        while (begin < end && isAllWhite(characters[begin])) ++begin;
        while (end > begin && isAllWhite(characters[end - 1])) --end;
        // A stretch of nothing but white space adds no range, so the result can be empty.
        if (begin < end) ranges.emplace_back(begin, end);
    };
    // A list that fits is not cut at its punctuation, only trimmed.
    if (n <= limitLength) {
        addTrimmed(0, n);
        return ranges;
    }
    std::size_t start = 0;
    while (start < n && isWhite(characters[start])) ++start;
    // With a limit of 5, "ab cd ef" (8 characters) scans back from index 4 to the space at 2, so
    // end is 3 and the range trims to "ab"; the remaining 5 characters fit and become "cd ef".
    while (n - start > limitLength) {
        const std::size_t limit = start + limitLength;
        // The cut goes after the last white space or punctuation before the
        // limit; the character at START itself is never a cut point.
        std::size_t end = limit;
        for (std::size_t i = limit - 1; i > start; --i) {
            // The whole character is compared, so a comma carrying a combining mark is no
            // boundary.
            if (isWhite(characters[i]) || boundaryPunctuation.contains(characters[i])) {
                end = i + 1;
                break;
            }
        }
        addTrimmed(start, end);
        // end is at least start + 1, so each pass moves forward and the loop ends.
        start = end;
        while (start < n && isWhite(characters[start])) ++start;
    }
    if (start < n) addTrimmed(start, n);
    return ranges;
}

std::vector<std::string> chunk(std::string_view text, int maxLength, const BoundarySet& boundaryPunctuation,
                               bool countsUnicodeScalars) {
    const std::vector<std::size_t> starts =
        countsUnicodeScalars ? TextUnits::scalarStarts(text) : TextUnits::characterStarts(text);
    std::vector<std::string_view> characters;
    characters.reserve(starts.size());
    // The table has one entry more than there are characters, which lets starts[end] below close
    // the last piece. Writing i + 1 on the left keeps an empty table from wrapping round.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) characters.push_back(text.substr(starts[i], starts[i + 1] - starts[i]));
    std::vector<std::string> pieces;
    for (const auto& [begin, end] : chunkRanges(characters, maxLength, boundaryPunctuation)) {
        pieces.emplace_back(text.substr(starts[begin], starts[end] - starts[begin]));
    }
    return pieces;
}

}  // namespace vd::speech::PhonemeChunker
