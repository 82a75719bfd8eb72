// Spoken punctuation names: "question mark" becomes "?".

#include "textnorm/itn/en/taggers.hpp"

namespace vd::textnorm::itn::en::punctuation {
namespace {

const std::vector<std::pair<std::string_view, std::string_view>>& PUNCTUATION() {
    static const std::vector<std::pair<std::string_view, std::string_view>> table{
        {"exclamation point", "!"},
        {"exclamation mark", "!"},
        {"question mark", "?"},
        {"open parenthesis", "("},
        {"close parenthesis", ")"},
        {"left parenthesis", "("},
        {"right parenthesis", ")"},
        {"open bracket", "["},
        {"close bracket", "]"},
        {"left bracket", "["},
        {"right bracket", "]"},
        {"open brace", "{"},
        {"close brace", "}"},
        {"left brace", "{"},
        {"right brace", "}"},
        {"double quote", "\""},
        {"single quote", "'"},
        {"forward slash", "/"},
        {"back slash", "\\"},
        {"period", "."},
        {"dot", "."},
        {"comma", ","},
        {"colon", ":"},
        {"semicolon", ";"},
        {"hyphen", "-"},
        {"dash", "-"},
        {"ellipsis", "..."},
        {"ampersand", "&"},
        {"asterisk", "*"},
        {"at sign", "@"},
        {"hash", "#"},
        {"percent", "%"},
        {"plus", "+"},
        {"equals", "="},
        {"tilde", "~"},
        {"underscore", "_"},
        {"pipe", "|"},
        {"slash", "/"},
    };
    return table;
}

}  // namespace

Answer parse(std::string_view text) {
    const std::string lowered = lower(text);
    const std::string_view key = trim(lowered);
    for (const auto& [spoken, written] : PUNCTUATION())
        if (key == spoken) return std::string(written);
    return std::nullopt;
}

}  // namespace vd::textnorm::itn::en::punctuation
