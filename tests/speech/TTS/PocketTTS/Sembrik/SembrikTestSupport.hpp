#pragma once

// What the reader tables share: a case of input and expected reading, with
// "-" for a reader that does not apply.

#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Text.hpp"

namespace vd::speech::test {

inline constexpr std::string_view kNone = "-";

struct ReaderCase {
    std::string_view word;
    std::string_view expected;
};

// A reader's answer as UTF-8, kNone when it does not apply.
inline std::string readingText(const std::optional<std::u32string>& text) {
    return text ? vd::text::encodeUtf8(*text) : std::string(kNone);
}

}  // namespace vd::speech::test
