#pragma once

// Internal to the sliding-window recogniser's sources: how its log lines
// render numbers and how it tells cancellation from failure.

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/AudioSource.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

namespace vd::speech::slidingwindow {

// A 32-bit float as its shortest decimal that reads back, whole numbers
// with ".0" (0.95, 1.0).
inline std::string formatFloat(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// VALUE with DIGITS decimals.
inline std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

inline bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const vd::exec::CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// ERROR when it is a cancellation, else a fresh cancellation error.
inline std::exception_ptr cancellationError(const std::exception_ptr& error) {
    return isCancellation(error) ? error : std::make_exception_ptr(vd::exec::CancelledError());
}

}  // namespace vd::speech::slidingwindow
