#pragma once

// Decompressing DEFLATE data held in memory, whole, with the output capped
// by the caller: a hostile input never makes more than the cap. Backed by
// zlib.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::compression {

enum class Framing {
    gzip,  // one gzip member (RFC 1952): header, data, CRC-32 and size checked
    raw,   // raw DEFLATE data (RFC 1951), nothing around it
};

class InflateError : public std::runtime_error {
public:
    enum class Code {
        notCompressed,     // no gzip header (or no DEFLATE data) at the start
        truncated,         // the data ends before the stream does
        corrupt,           // the DEFLATE data or the header is damaged
        checksumMismatch,  // the gzip trailer's CRC-32 differs from the data's
        sizeMismatch,      // the gzip trailer's size differs from the data's
        trailingData,      // bytes follow the end of the stream
        tooLarge,          // the output would pass the caller's cap
    };
    InflateError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// The decompressed bytes of DATA, at most MAX_OUTPUT of them; throws
// InflateError (what() says why in a few words) when DATA is not one
// complete, intact stream of FRAMING or its output would pass MAX_OUTPUT.
std::vector<std::uint8_t> inflate(std::span<const std::uint8_t> data, Framing framing, std::size_t maxOutput);

}  // namespace vd::compression
