#pragma once

// The message of what a call throws, for tests that compare errors by text.

#include <exception>
#include <functional>
#include <string>

namespace vd::test {

// What WORK throws (its what()), or "no error" when it returns.
inline std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace vd::test
