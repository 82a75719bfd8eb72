/*
 * Cuts added tokens out of a text in one forward pass over its user-perceived characters, handing
 * text pieces and token ids to the two callbacks in reading order. A match jumps past its whole
 * token, so matches never overlap.
 */
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.hpp"

#include "platform/text/UnicodeText.hpp"

namespace vd::speech {

void splitAtAddedTokens(std::string_view text, std::span<const ChatterboxAddedToken> tokens,
                        std::string_view opening, const std::function<void(std::string_view)>& onText,
                        const std::function<void(std::int64_t)>& onToken) {
    const auto bounds = vd::unicode::characterBoundaries(text);
    const std::size_t count = bounds.empty() ? 0 : bounds.size() - 1;
    std::size_t pendingStart = 0;
    std::size_t i = 0;
    while (i < count) {
        bool matched = false;
        if (opening.empty() || text.substr(bounds[i], bounds[i + 1] - bounds[i]) == opening) {
            for (const auto& token : tokens) {
                const std::size_t length = token.characters;
                // The bound keeps bounds[i + length] inside the table, whose last entry is the end
                // offset.
                if (length == 0 || i + length > count) continue;
                const std::size_t end = bounds[i + length];
                if (text.substr(bounds[i], end - bounds[i]) != token.content) continue;
                // Two adjacent tokens, or one at the start, leave nothing pending, so onText gets
                // no empty piece.
                if (bounds[i] > pendingStart) onText(text.substr(pendingStart, bounds[i] - pendingStart));
                onToken(token.id);
                i += length;
                pendingStart = end;
                matched = true;
                break;
            }
        }
        if (!matched) ++i;
    }
    if (text.size() > pendingStart) onText(text.substr(pendingStart));
}

}  // namespace vd::speech
