#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/G2P/G2PCharacters.hpp"

namespace vd::speech {

namespace {

bool isHan(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// A scalar that is a whole character wherever it stands: Han, ASCII other
// than CR (which joins a following LF), and the punctuation Chinese text
// is written with: CJK symbols (not the combining tone marks U+302A–302F),
// full-width forms, general punctuation (not its format characters) and
// Latin-1 (not the soft hyphen). None of them extends, prepends or joins,
// so between two of them a cluster always breaks; a combining mark after
// one is not among them and sends the whole text to the full rules.
bool isCharacterOnItsOwn(char32_t c) {
    return isHan(c) || (c < 0x80 && c != '\r') || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3030 && c <= 0x303F) ||
           (c >= 0xFF01 && c <= 0xFF60) || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
           (c >= 0xA0 && c <= 0xFF && c != 0xAD);
}

}  // namespace

std::vector<std::size_t> mandarinCharacterBoundaries(std::string_view utf8) {
    std::vector<std::size_t> bounds{0};
    bounds.reserve(utf8.size() / 3 + 2);
    for (std::size_t at = 0; at < utf8.size();) {
        const auto scalar = text::codePointAt(utf8, at);
        if (!scalar || !isCharacterOnItsOwn(scalar->first)) return unicode::characterBoundaries(utf8);
        at += scalar->second;
        bounds.push_back(at);
    }
    return bounds;
}

std::size_t mandarinCharacterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto scalar = text::codePointAt(utf8, at);
        if (!scalar || !isCharacterOnItsOwn(scalar->first)) return unicode::characterCount(utf8);
        at += scalar->second;
        ++count;
    }
    return count;
}

std::string mandarinQuoted(std::string_view text) {
    return text::excerpt(g2p::repairedUtf8(text.substr(0, 1024)), 200);
}

}  // namespace vd::speech
