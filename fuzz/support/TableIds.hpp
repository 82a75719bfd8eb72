#pragma once

// The check the targets of tokenizers validated against an embedding table
// share: validation against a table of kTableRows rows either refuses the
// file with a fit message or lets no id the tokenizer then gives fall
// outside the table.

#include <cstdint>
#include <string_view>

#include "fuzz/support/FuzzSupport.hpp"

namespace vd::fuzz {

inline constexpr std::int64_t kTableRows = 1 << 20;

// TOKENIZER.validate(kTableRows), whose refusals are ERROR, then the ids of
// ENCODE(TOKENIZER); returns them.
template <typename Error, typename Tokenizer, typename Encode>
auto idsWithinTable(const Tokenizer& tokenizer, Encode encode) {
    bool valid = true;
    try {
        tokenizer.validate(kTableRows);
    } catch (const Error& e) {
        checkMessage(e.what(), "a validation error");
        valid = false;
    }
    auto ids = encode(tokenizer);
    if (valid) {
        for (const auto id : ids)
            if (id < 0 || id >= kTableRows) fail("an id the validation let through outside the table");
    }
    return ids;
}

}  // namespace vd::fuzz
