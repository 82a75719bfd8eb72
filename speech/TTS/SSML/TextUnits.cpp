/*
 * Cuts UTF-8 text into byte offsets, by grapheme cluster or by Unicode scalar. The cluster cut
 * scans the bytes once, settles lone ASCII bytes itself and hands longer stretches to a per-thread
 * ICU iterator, with the scalar cut as fallback when ICU fails or the bytes are malformed. Both
 * cuts append ascending offsets to one vector and close it with the text's size, so empty text
 * gives just {0}.
 */
#include "speech/TTS/SSML/TextUnits.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

#include "platform/text/Text.hpp"

namespace vd::speech::TextUnits {

namespace {

bool isAscii(unsigned char c) { return c < 0x80; }

// One character-break iterator per thread: ICU's iterators hold the text
// they walk, so they are never shared.
icu::BreakIterator* characterBreaker() {
    // Built on the thread's first call; a failed build stays null for that thread and is not tried
    // again, so callers must check.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return breaker.get();
}

void appendScalarStarts(std::string_view text, std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
    std::size_t at = begin;
    while (at < end) {
        out.push_back(at);
        // The view stops at END, so decoding cannot run into the next stretch, while AT stays an
        // offset into the whole text. Stepping 1 after a failed decode keeps the loop moving.
        const auto decoded = vd::text::codePointAt(text.substr(0, end), at);
        at += decoded ? decoded->second : 1;
    }
}

// The character starts of TEXT[BEGIN, END), a stretch that starts and ends
// on a character boundary.
void appendClusterStarts(std::string_view text, std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
    const std::string_view piece = text.substr(begin, end - begin);
    icu::BreakIterator* breaker = characterBreaker();
    // One malformed byte sends the whole piece to the scalar cut, so a combining mark elsewhere in
    // it then stands apart from its base letter.
    if (breaker == nullptr || !vd::text::isValidUtf8(piece)) {
        appendScalarStarts(text, begin, end, out);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText stackText = UTEXT_INITIALIZER;
    UText* utext = utext_openUTF8(&stackText, piece.data(), static_cast<int64_t>(piece.size()), &status);
    if (U_SUCCESS(status)) breaker->setText(utext, status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        appendScalarStarts(text, begin, end, out);
        return;
    }
    const std::size_t first = out.size();
    out.push_back(begin);
    breaker->first();
    for (int32_t next = breaker->next(); next != icu::BreakIterator::DONE; next = breaker->next()) {
        // The last break is the piece's end, which the caller adds as the next segment's start or
        // the closing size; pushing it here would duplicate it.
        if (static_cast<std::size_t>(next) < piece.size()) out.push_back(begin + static_cast<std::size_t>(next));
    }
    // The iterator keeps its own shallow copy of the text's description and
    // reads nothing through it before the next setText.
    utext_close(utext);
    if (out.size() == first) out.push_back(begin);
}

}  // namespace

std::vector<std::size_t> characterStarts(std::string_view text) {
    std::vector<std::size_t> out;
    out.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t segment = 0;
    // Cut at every certain boundary: between two ASCII bytes other than a
    // carriage return and the line feed after it.
    for (std::size_t i = 1; i <= text.size(); ++i) {
        // The size test comes first so that bytes[i] is not read past the end. In "aé b" (5 bytes)
        // the first certain cut is at 4, so ICU gets "aé " and yields 0, 1 and 3; the "a" goes
        // along because a combining mark could join it.
        const bool certain = i == text.size() || (isAscii(bytes[i - 1]) && isAscii(bytes[i]) &&
                                                  !(bytes[i - 1] == '\r' && bytes[i] == '\n'));
        if (!certain) continue;
        if (i - segment == 1) {
            out.push_back(segment);
        } else if (i - segment == 2 && bytes[segment] == '\r' && bytes[segment + 1] == '\n') {
            out.push_back(segment);
        } else {
            appendClusterStarts(text, segment, i, out);
        }
        segment = i;
    }
    out.push_back(text.size());
    return out;
}

std::vector<std::size_t> scalarStarts(std::string_view text) {
    std::vector<std::size_t> out;
    out.reserve(text.size() + 1);
    appendScalarStarts(text, 0, text.size(), out);
    out.push_back(text.size());
    return out;
}

char32_t firstScalar(std::string_view unit) {
    if (unit.empty()) return 0;
    const auto decoded = vd::text::codePointAt(unit, 0);
    return decoded ? decoded->first : U'\uFFFD';
}

std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(' ', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        // For " a  b" the stretches at 0 and 3 are empty and dropped. The pieces point into TEXT's
        // memory, which must outlive them.
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

}  // namespace vd::speech::TextUnits
