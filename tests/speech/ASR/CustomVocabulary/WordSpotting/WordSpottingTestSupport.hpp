#pragma once

// Helpers the keyword-spotting tests share.

#include <exception>
#include <functional>
#include <string>

namespace vd::speech::test {

// What RUN throws, or "" when it returns.
inline std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace vd::speech::test
