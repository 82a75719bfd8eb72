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
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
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

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return U'\uFFFD';
    const auto first = static_cast<unsigned char>(character[0]);
    if (first < 0x80) return first;
    const auto decoded = vd::text::codePointAt(character, 0);
    return decoded ? decoded->first : U'\uFFFD';
}

bool isLetter(std::string_view character) { return vd::unicode::isLetter(firstScalar(character)); }

bool isNumber(std::string_view character) { return vd::unicode::isNumeric(firstScalar(character)); }

bool isWhitespace(std::string_view character) { return vd::text::isWhitespace(firstScalar(character)); }

}  // namespace vd::speech::g2p
