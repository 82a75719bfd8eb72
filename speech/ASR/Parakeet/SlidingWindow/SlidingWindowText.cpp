// The sliding-window recogniser's pure text functions: rendering vocabulary
// replacements into window text, the rendered last word, joining a window
// that starts inside a word, appending volatile text, and stream frames.

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <string_view>

namespace vd::speech {

namespace {

// TEXT as well-formed UTF-8: every invalid sequence becomes U+FFFD.
std::string repaired(const std::string& text) {
    // Valid text comes back byte for byte; only broken text takes the detour through code points,
    // which is where the U+FFFD characters come in.
    if (vd::text::isValidUtf8(text)) return text;
    return vd::text::encodeUtf8(vd::text::codePoints(text));
}

// The pieces between spaces, empty pieces left out.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // START may equal the size after a trailing space: for "a " the last round finds an empty
    // piece, adds nothing and stops. Only ' ' separates, so a tab stays inside its piece.
    while (start <= text.size()) {
        const std::size_t space = text.find(' ', start);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        if (end > start) out.emplace_back(text, start, end - start);
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return out;
}

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Canonical equivalence: equal once both are in NFC.
bool equivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII text is already in NFC, so two ASCII strings with different bytes can't be equivalent,
    // and the costlier normalization is skipped.
    if (isAscii(a) && isAscii(b)) return false;
    using vd::unicode::NormalizationForm;
    return vd::unicode::normalized(a, NormalizationForm::nfc) == vd::unicode::normalized(b, NormalizationForm::nfc);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// TEXT without the characters IS_TRIMMED says yes to at either end.
template <typename Predicate>
std::string trimmedBy(const std::string& text, Predicate isTrimmed) {
    // Works on code points, not bytes, so the predicate sees whole characters and a multi-byte one
    // is never cut. If every character is trimmed, BEGIN meets END and the result is empty.
    const std::u32string points = vd::text::codePoints(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && isTrimmed(points[begin])) ++begin;
    while (end > begin && isTrimmed(points[end - 1])) --end;
    return vd::text::encodeUtf8(std::u32string_view(points).substr(begin, end - begin));
}

// Lowercased, without punctuation and white space at either end.
std::string lastWordKey(const std::string& word) {
    // "Hello," gives "hello", while punctuation inside the word, as in "it's", stays. Symbols stay
    // too, unlike in joinKey.
    return trimmedBy(vd::unicode::lowercased(word),
                     [](char32_t c) { return vd::unicode::isPunctuation(c) || vd::text::isWhitespace(c); });
}

bool isPunctuationOrSymbol(char32_t c) { return vd::unicode::isPunctuation(c) || vd::unicode::isSymbol(c); }

// Lowercased, without punctuation and symbols at either end.
std::string joinKey(const std::string& word) { return trimmedBy(vd::unicode::lowercased(word), isPunctuationOrSymbol); }

// The first run of non-spaces after any leading spaces, and what follows
// it with its leading spaces removed.
std::pair<std::string, std::string> firstFragment(const std::string& text) {
    // "  lo, big world" gives "lo," and "big world". Text that is empty or all spaces gives two
    // empty strings, which joiningMidWordStart takes as nothing to join.
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {"", ""};
    std::size_t end = text.find(' ', begin);
    if (end == std::string::npos) return {text.substr(begin), ""};
    const std::size_t restBegin = text.find_first_not_of(' ', end);
    return {text.substr(begin, end - begin), restBegin == std::string::npos ? "" : text.substr(restBegin)};
}

}  // namespace

// Applies the replacements in list order, each to the result of the ones before it, and each at
// one place at most: the last match in the text. With "cat" to be replaced, "the cat saw the cat"
// changes only at its end. A replacement whose original words aren't found is passed over.
std::string SlidingWindowAsrManager::renderingReplacements(const std::string& text,
                                                           const std::vector<RescoringResult>& replacements) {
    std::vector<std::string> list = words(repaired(text));
    for (const auto& replacement : replacements) {
        if (!replacement.shouldReplace || !replacement.replacementWord || replacement.replacementWord->empty())
            continue;
        std::vector<std::string> span = words(repaired(replacement.originalWord));
        // Also guards the subtraction below, which is unsigned and would wrap if the span were
        // longer than the list.
        if (span.empty() || list.size() < span.size()) continue;
        // Tries the starts from right to left. With five words and a span of two, POSITION begins
        // at 4 and the test lowers it before the body runs, so the body sees 3, 2, 1, 0. Testing
        // before decrementing is what lets an unsigned index reach 0 and still end the loop.
        for (std::size_t position = list.size() - span.size() + 1; position-- > 0;) {
            bool matches = true;
            // Case and punctuation must agree here; only different encodings of the same
            // characters are treated as equal.
            for (std::size_t k = 0; matches && k < span.size(); ++k) matches = equivalent(list[position + k], span[k]);
            if (!matches) continue;
            const std::string word =
                VocabularyRescorer::preservingBoundaryPunctuation(repaired(*replacement.replacementWord), span);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(position),
                       list.begin() + static_cast<std::ptrdiff_t>(position + span.size()));
            // The replacement goes in as one element even when it contains spaces, so a later span
            // can't match just one word inside it.
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), word);
            break;
        }
    }
    // Runs of spaces shrink to one and outer spaces vanish, even when no replacement applied.
    return joined(list, " ");
}

// Finds how the last raw word looks once rendered, so that the next window's join can tell whether
// it was replaced. Empty raw text gives nothing, whatever the rendered text holds.
std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(const std::string& rawText,
                                                                     const std::string& renderedText,
                                                                     const std::vector<RescoringResult>& replacements) {
    const std::vector<std::string> raw = words(repaired(rawText));
    if (raw.empty()) return std::nullopt;
    const std::string key = lastWordKey(raw.back());
    // Searches from the newest replacement back. The key comes from a single word, so an original
    // of several words doesn't match it, and the last word of the rendered text is used instead.
    // The same happens when the match carries no replacement word.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || !equivalent(lastWordKey(repaired(it->originalWord)), key)) continue;
        if (it->replacementWord && !it->replacementWord->empty()) return repaired(*it->replacementWord);
        break;
    }
    const std::vector<std::string> rendered = words(repaired(renderedText));
    if (rendered.empty()) return std::nullopt;
    return rendered.back();
}

std::pair<std::string, std::string> SlidingWindowAsrManager::joiningMidWordStart(const std::string& previousIn,
                                                                                 const std::string& windowTextIn,
                                                                                 const std::string& rawWindowText,
                                                                                 const std::string& previousRawWord) {
    const std::string previous = repaired(previousIn);
    const std::string windowText = repaired(windowTextIn);
    auto [fragment, rest] = firstFragment(windowText);
    if (fragment.empty()) return {previous, windowText};
    // A first piece that differs from the raw one was changed by rendering, so it is no longer the
    // plain tail of the previous word, and both texts are left unjoined.
    if (!equivalent(firstFragment(repaired(rawWindowText)).first, fragment)) return {previous, windowText};

    const std::u32string points = vd::text::codePoints(fragment);
    // Length of the fragment's leading word part, up to the first punctuation or symbol: 4 for
    // "keet,". At 0 the fragment starts with punctuation and is attached whole.
    std::size_t wordLength = 0;
    while (wordLength < points.size() && !isPunctuationOrSymbol(points[wordLength])) ++wordLength;
    if (wordLength > 0) {
        // If the previous text ends in "Parakeet" but its raw word was "para", the keys differ, so
        // "keet," is cut to "," and the result is "Parakeet,", not "Parakeetkeet,". The keys
        // ignore case and outer punctuation, so these alone don't count as a replacement.
        const std::vector<std::string> previousWords = words(previous);
        const std::string lastPrevious = previousWords.empty() ? std::string() : previousWords.back();
        // A previous word rendered as a replacement keeps its rendering: only
        // the fragment's punctuation is carried over.
        if (!equivalent(joinKey(lastPrevious), joinKey(repaired(previousRawWord))))
            fragment = vd::text::encodeUtf8(std::u32string_view(points).substr(wordLength));
    }
    return {previous + fragment, rest};
}

std::string SlidingWindowAsrManager::appendingVolatile(const std::string& a, const std::string& b,
                                                       const std::string& separator) {
    const std::string first = repaired(a);
    const std::string second = repaired(b);
    // The separator is added only between two non-empty texts, so the result never gains one at an
    // edge.
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + repaired(separator) + second;
}

std::vector<int> SlidingWindowAsrManager::applyGlobalFrameOffset(const std::vector<int>& frames,
                                                                 std::int64_t windowStartSample) {
    // Whole frames before the window, at 1280 samples each: a start at sample 12800 shifts frames
    // 0 and 3 to 10 and 13. The division drops a remainder, so a start at 1279 shifts nothing.
    const std::int64_t offset = windowStartSample / 1280;
    if (frames.empty() || offset == 0) return frames;
    std::vector<int> shifted;
    shifted.reserve(frames.size());
    // The sum is formed in 64 bits and then narrowed, so the shifted frame must fit an int.
    for (const int frame : frames) shifted.push_back(static_cast<int>(frame + offset));
    return shifted;
}

}  // namespace vd::speech
