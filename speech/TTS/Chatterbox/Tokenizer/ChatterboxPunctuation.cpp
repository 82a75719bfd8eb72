/*
 * Clean-up steps for text ahead of tokenizing, each taking a string and returning a new one.
 * Capitalising and collapsing work on user-perceived characters, while replacement and
 * trailing-space removal work on literal strings and bytes.
 */
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxPunctuation.hpp"

#include <algorithm>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::speech::ChatterboxPunctuation {
namespace {

// Lower case as a user-perceived character: one scalar by its Lowercase
// property, several when upper-casing changes them and lower-casing does not.
bool isLowercaseCharacter(const std::string& character) {
    const auto scalars = vd::text::codePoints(character);
    if (scalars.size() == 1) return vd::unicode::isLowercase(scalars[0]);
    return vd::unicode::lowercased(character) == character && vd::unicode::uppercased(character) != character;
}

bool isWhitespaceCharacter(std::string_view character) {
    const auto scalars = vd::text::codePoints(character);
    // The empty check matters because all_of is true for an empty range.
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), vd::text::isWhitespace);
}

}  // namespace

std::string capitalisedAndCollapsed(std::string_view input) {
    std::string text(input);
    const auto first = vd::unicode::characterBoundaries(text);
    if (first.size() >= 2) {
        const std::string character = text.substr(0, first[1]);
        if (isLowercaseCharacter(character)) text = vd::unicode::uppercased(character) + text.substr(first[1]);
    }
    // The runs of other characters, joined by single spaces.
    std::string collapsed;
    collapsed.reserve(text.size());
    // Boundaries are taken afresh because upper-casing can change the number of characters and
    // bytes.
    const auto bounds = vd::unicode::characterBoundaries(text);
    bool pendingSpace = false;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view character(text.data() + bounds[i], bounds[i + 1] - bounds[i]);
        if (isWhitespaceCharacter(character)) {
            // A space is owed only once something has been written, so leading white space
            // vanishes. A run at the end sets the flag but no character follows to write it: " a
            // b " gives "a b".
            pendingSpace = !collapsed.empty();
            continue;
        }
        if (pendingSpace) collapsed += ' ';
        pendingSpace = false;
        collapsed += character;
    }
    return collapsed;
}

std::string replaced(std::string text, std::span<const Replacement> replacements) {
    // A later pair also sees the text earlier pairs produced, so the order of the list is part of
    // the result.
    for (const auto& [from, to] : replacements) text = vd::text::replaceAll(text, from, to);
    return text;
}

std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace vd::speech::ChatterboxPunctuation
