/*
 * Prepares chunk text for the model and does the arithmetic for cache room and frame counts.
 * normalizeText runs cleanText first and then, for a chunk that opens a sentence, capitalises,
 * punctuates and pads it; the chunker calls the same function to measure candidates, so a change
 * here also moves the chunk borders. The functions keep no state, and bad budgets are reported by
 * throwing.
 */
#include <cmath>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsTextCleaning.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech::PocketTtsSynthesizer {
namespace {

bool isTerminalMark(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }

bool isSoftMark(char32_t c) {
    return c == U',' || c == U';' || c == U':' || c == U'\u2014' || c == U'\u2013' || c == U'-';
}

// Counts runs between plain spaces only, so other white space must already be collapsed. Leading
// padding adds no word.
std::size_t wordsBetweenSpaces(std::string_view text) {
    std::size_t words = 0;
    bool inWord = false;
    for (const char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

}  // namespace

bool isClosingPunctuation(char32_t c) {
    return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u00bb' || c == U'\u201d' || c == U'\u2019';
}

std::string cleanText(std::string_view input, PocketTtsLanguage language) {
    // Malformed input is decoded and encoded again first, so the steps below work on valid UTF-8.
    const std::string repaired =
        vd::text::isValidUtf8(input) ? std::string(input) : vd::text::encodeUtf8(vd::text::codePoints(input));
    std::string text = vd::unicode::trimWhitespace(repaired);
    text = vd::text::replaceAll(text, "\u2018", "'");
    text = vd::text::replaceAll(text, "\u2019", "'");
    text = vd::text::replaceAll(text, "\u201c", "\"");
    text = vd::text::replaceAll(text, "\u201d", "\"");
    if (language == PocketTtsLanguage::french24L) {
        text = vd::text::replaceAll(text, "\u00ab", "\"");
        text = vd::text::replaceAll(text, "\u00bb", "\"");
        // No-break spaces become plain ones before the collapse, so a mixed run shrinks to one
        // space.
        text = vd::text::replaceAll(text, "\u00a0", " ");
        text = vd::text::replaceAll(text, "\u202f", " ");
    }
    return vd::unicode::regexReplace(text, "\\s+", " ");
}

std::string withTerminalPunctuation(std::string_view input) {
    const std::u32string text = vd::text::codePoints(input);
    std::size_t coreEnd = text.size();
    while (coreEnd > 0 && (text[coreEnd - 1] == U' ' || isClosingPunctuation(text[coreEnd - 1]))) --coreEnd;
    // Empty text, or text of nothing but spaces and closing marks, is returned unchanged.
    if (coreEnd == 0) return std::string(input);
    const char32_t last = text[coreEnd - 1];
    if (isTerminalMark(last)) return std::string(input);
    if (isSoftMark(last)) {
        std::size_t end = coreEnd;
        while (end > 0 && (isSoftMark(text[end - 1]) || text[end - 1] == U' ')) --end;
        if (end == 0) return {};
        // The soft marks and spaces at the end give way to one full stop, then the closing marks
        // are put back: "yes," inside quotes becomes "yes." with the closing quote after the stop.
        // Text made of soft marks alone has already come back empty.
        std::u32string out = text.substr(0, end) + U".";
        for (std::size_t i = end; i < text.size(); ++i) {
            if (isClosingPunctuation(text[i])) out += text[i];
        }
        return vd::text::encodeUtf8(out);
    }
    return std::string(input) + ".";
}

PreparedText normalizeText(std::string_view input, bool isMidSentence, PocketTtsLanguage language) {
    std::string text = cleanText(input, language);
    if (!isMidSentence) {
        const auto bounds = vd::unicode::characterBoundaries(text);
        if (bounds.size() >= 2) {
            const std::string_view first = std::string_view(text).substr(0, bounds[1]);
            const auto scalar = vd::text::codePointAt(first, 0);
            // A chunk that opens with a quote or digit keeps its case; the search does not go on
            // to a later letter.
            if (scalar && vd::unicode::isLetter(scalar->first)) {
                // The capital may differ in byte length, so the rest is taken from the old
                // boundary. The view named first points into the old text and must not be used
                // after this assignment.
                text = vd::unicode::uppercased(first) + text.substr(bounds[1]);
            }
        }
        text = withTerminalPunctuation(text);
        if (wordsBetweenSpaces(text) < static_cast<std::size_t>(PocketTtsConstants::shortTextWordThreshold)) {
            return {std::string(8, ' ') + text, PocketTtsConstants::shortTextPadFrames};
        }
    }
    // Continuations also end here, so they get no padding however short they are.
    return {std::move(text), PocketTtsConstants::longTextExtraFrames};
}

std::int64_t estimateRequiredCacheFrames(std::string_view text) {
    const double words = static_cast<double>(vd::text::splitWhitespace(text).size());
    // Ten words give (5 + 2) × 12.5 = 87.5, rounded up to 88; even an empty text reserves 25.
    const auto frames = static_cast<std::int64_t>(std::ceil((words * 0.5 + 2.0) * 12.5));
    return std::max<std::int64_t>(frames, 1);
}

std::int64_t estimateMaxFrames(std::string_view text) {
    // The word count is not halved here, so ten words allow 150 frames.
    return static_cast<std::int64_t>((static_cast<double>(wordsBetweenSpaces(text)) + 2.0) * 12.5);
}

std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t dadezCachePosition,
                                        std::int64_t cacheLen) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (dadezCachePosition < 0) {
        throw PocketTTSError::processingFailed("PocketTTS dadez cache position cannot be negative");
    }
    // With a cache of 512 and a voice at 126, 385 positions remain, so a request for 50 stands and
    // one for 400 becomes 385.
    const std::int64_t available = cacheLen - dadezCachePosition - 1;
    if (available < 1) {
        throw PocketTTSError::processingFailed("PocketTTS dadez conditioning uses " +
                                               std::to_string(dadezCachePosition) + " of " + std::to_string(cacheLen) +
                                               " cache positions, leaving too little room for generation");
    }
    return std::min(available, requested);
}

std::int64_t dadezCachePosition(const PocketTtsDadezData& dadez) {
    // A snapshot takes precedence over the prompt length. Layers may stand at different offsets,
    // and the fullest one bounds the room left.
    if (dadez.cacheSnapshot) {
        const auto& layers = dadez.cacheSnapshot->layers;
        if (layers.empty()) return dadez.cacheSnapshot->cacheSeqLen;
        std::int64_t largest = layers.front().offset;
        for (const auto& layer : layers) largest = std::max(largest, layer.offset);
        return largest;
    }
    return dadez.promptLength > 0 ? dadez.promptLength + 1 : 0;
}

}  // namespace vd::speech::PocketTtsSynthesizer
