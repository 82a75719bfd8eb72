#pragma once

// The added tokens both Chatterbox tokenizers cut out of a text before BPE:
// whole strings with a fixed id, matched character by character (so a token
// never starts or ends inside a user-perceived character).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vd::speech {

struct ChatterboxAddedToken {
    std::string content;
    std::int64_t id = 0;
    // User-perceived characters of the content.
    std::size_t characters = 0;
};

// Walks TEXT from its start. Where a token of TOKENS begins (tried in their
// order, the first whole match wins), the text before it goes to ON_TEXT and
// the token's id to ON_TOKEN; the rest of the text goes to ON_TEXT at the
// end. With OPENING given, tokens are tried only where that character
// stands. Tokens without content never match.
void splitAtAddedTokens(std::string_view text, std::span<const ChatterboxAddedToken> tokens,
                        std::string_view opening, const std::function<void(std::string_view)>& onText,
                        const std::function<void(std::int64_t)>& onToken);

}  // namespace vd::speech
