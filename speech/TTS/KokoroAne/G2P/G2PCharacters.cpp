/*
 * Cuts UTF-8 text into user-perceived characters and classes each by its first scalar, with ASCII
 * shortcuts in front of the Unicode tables. Text that may be malformed belongs in repairedUtf8
 * first, because the segmenting expects well-formed input; the resulting views can then be handed
 * to isLetter, isNumber or isWhitespace. The views point into the caller's buffer, which must
 * outlive them. The one piece of shared state, the set of pause marks, is constant once built.
 */
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"

#include <algorithm>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::speech::g2p {

std::string repairedUtf8(std::string_view text) {
    if (vd::text::isValidUtf8(text)) return std::string(text);
    return vd::text::encodeUtf8(vd::text::codePoints(text));
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    // Plain ASCII is one character per byte, except CR LF; most text the
    // phonemisers see is ASCII, and the cluster iterator costs more than the
    // rest of the work.
    if (isAscii(text)) {
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // CR LF is a single grapheme cluster, so "a\r\nb" yields three views, the middle one
            // two bytes long.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                out.push_back(text.substr(i, 2));
                ++i;
            } else {
                out.push_back(text.substr(i, 1));
            }
        }
        return out;
    }
    if (text.empty()) return out;
    const auto bounds = vd::unicode::characterBoundaries(text);
    out.reserve(bounds.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
}

CharacterView::CharacterView(std::string_view text) : text_(text) {
    // A CR rules out byte-wise indexing even in pure ASCII, since CR LF has to count as one
    // character.
    byteWise_ = isAscii(text) && text.find('\r') == std::string_view::npos;
    if (byteWise_) return;
    if (isAscii(text)) {
        // Boundaries start at 0 and end at the text's size: "a\r\nb" gives 0, 1, 3, 4, hence three
        // characters.
        bounds_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            bounds_.push_back(i + 1);
        }
        return;
    }
    bounds_ = vd::unicode::characterBoundaries(text);
    // size() subtracts one from the number of boundaries, so an empty list would wrap round to a
    // huge size.
    if (bounds_.empty()) bounds_.push_back(0);
}

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return U'\uFFFD';
    const auto first = static_cast<unsigned char>(character[0]);
    if (first < 0x80) return first;
    const auto decoded = vd::text::codePointAt(character, 0);
    return decoded ? decoded->first : U'\uFFFD';
}

namespace {

// An ASCII character answers without the Unicode tables.
bool isAsciiCharacter(std::string_view character) {
    // The size test sends CR LF, two ASCII bytes, on to the tables, where its CR decides the
    // class.
    return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
}

}  // namespace

bool isLetter(std::string_view character) {
    if (isAsciiCharacter(character)) {
        const char c = character[0];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return vd::unicode::isLetter(firstScalar(character));
}

bool isNumber(std::string_view character) {
    if (isAsciiCharacter(character)) return character[0] >= '0' && character[0] <= '9';
    return vd::unicode::isNumeric(firstScalar(character));
}

bool isWhitespace(std::string_view character) {
    if (isAsciiCharacter(character)) return character[0] == ' ' || (character[0] >= '\t' && character[0] <= '\r');
    return vd::text::isWhitespace(firstScalar(character));
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const std::set<std::string, std::less<>>& pauseMarks() {
    // The transparent comparator lets callers search with a string_view without building a string.
    static const std::set<std::string, std::less<>> set{",", ".", "!", "?", ";",  ":",      "\u2014", "\u2026",
                                                        "(", ")", "«", "»", "\"", "\u201C", "\u201D"};
    return set;
}

}  // namespace vd::speech::g2p
