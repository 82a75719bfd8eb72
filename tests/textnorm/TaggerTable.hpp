#pragma once

// A table of tagger cases: text in, the answer (or none) out, each failure
// naming its input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vd::textnorm::test {

using Tagger = std::optional<std::string> (*)(std::string_view);

struct Case {
    std::string_view text;
    std::optional<std::string_view> answer;  // nullopt: the tagger declines
};

inline constexpr std::nullopt_t none = std::nullopt;

inline void expectTable(Tagger tagger, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto answer = tagger(c.text);
        if (c.answer) {
            EXPECT_EQ(answer, std::optional<std::string>(*c.answer)) << "for \"" << c.text << '"';
        } else {
            EXPECT_EQ(answer, std::nullopt) << "for \"" << c.text << "\" gave \"" << answer.value_or("") << '"';
        }
    }
}

}  // namespace vd::textnorm::test
