#pragma once

// The diarizer tests read captured log lines by component (category) and
// level.

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LogCapture.hpp"

namespace vd::speech::test {

// The texts CAPTURE holds from CATEGORY at TYPE, in order.
inline std::vector<std::string> categoryLines(const vd::test::LogCapture& capture, std::string_view category,
                                              vd::sys::LogType type) {
    std::vector<std::string> out;
    for (const auto& record : capture.records()) {
        if (record.category == category && record.type == type) out.push_back(record.text);
    }
    return out;
}

}  // namespace vd::speech::test
