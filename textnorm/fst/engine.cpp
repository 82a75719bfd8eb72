/*
 * Runs text through a grammar and hands back UTF-8, re-encoding malformed output; an empty best
 * path counts as no result.
 */
#include "textnorm/fst/engine.hpp"

#include "platform/text/Text.hpp"

namespace vd::textnorm::fst::engine {

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    const auto bytes = grammar.bestPathBytes(text);
    if (!bytes || bytes->empty()) return std::nullopt;
    if (vd::text::isValidUtf8(*bytes)) return bytes;
    return vd::text::encodeUtf8(*vd::text::decodeUtf8(*bytes, true));
}

}  // namespace vd::textnorm::fst::engine
