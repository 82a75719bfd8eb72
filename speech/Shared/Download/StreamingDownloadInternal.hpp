#pragma once

// Shared between the transfer and the file downloader only.

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace vd::speech {

// A 206 answer that does not continue at the end of the partial file (or
// does not say where it starts). Its bytes must never be appended.
class ResumeOffsetMismatch : public std::runtime_error {
public:
    ResumeOffsetMismatch(std::int64_t expected, std::optional<std::int64_t> actual);
    std::int64_t expected;
    std::optional<std::int64_t> actual;
};

}  // namespace vd::speech
