#pragma once

// Lorvane's symbol ids: the pad "_", 16 punctuation marks with the space,
// the 52 ASCII letters and 109 IPA scalars, numbered by Unicode scalar (178
// positions; the apostrophe stands twice and its later id, 176, wins, so the
// table holds 177 scalars). The blank put between symbols is 0.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vd::speech::LorvaneSymbols {

// The scalars in id order.
const std::vector<char32_t>& symbols();
// The id of every scalar of TEXT that has one, in order; others are dropped.
std::vector<std::int32_t> sequence(std::string_view text);
// 0, t1, 0, t2, ..., 0, tn, 0 ([0] for none).
std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids);

}  // namespace vd::speech::LorvaneSymbols
