#pragma once

// Helpers shared by the offline diarizer's tests.

#include <exception>
#include <functional>
#include <string>

namespace vd::speech::test {

// The message of what CALL throws, or "no error".
inline std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace vd::speech::test
