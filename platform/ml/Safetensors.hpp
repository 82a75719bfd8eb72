#pragma once

// The program's one reader of the safetensors container: an 8-byte
// little-endian header length N, N bytes of JSON mapping tensor names to
// {"dtype", "shape", "data_offsets": [begin, end]}, then the data buffer.
// Only the header is read; tensors are returned as byte ranges of the file,
// every one checked to lie wholly inside it. The entry "__metadata__" and
// entries that are not objects are skipped; dtype, shape and byte count are
// not required to agree (callers check what they use).
//
// Hostile files get a SafetensorsError with a problem code, the entry it
// concerns and the numbers involved; callers word the message. Nothing is
// allocated beyond the header's own parse, and no offset sum is computed
// that could leave the 64-bit range.

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::ml {

struct SafetensorsTensor {
    std::string dtype;                // as written ("F32", "F16", "I64", …)
    std::vector<std::int64_t> shape;  // fractional dimensions keep their integer part
    std::int64_t byteOffset = 0;      // from the start of the file: 8 + N + begin
    std::int64_t byteCount = 0;       // end − begin
    bool operator==(const SafetensorsTensor&) const = default;
};

class SafetensorsError : public std::runtime_error {
public:
    enum class Code {
        tooSmall,              // under 8 bytes; expected 8, actual the size
        headerLengthTooLarge,  // N ≥ 2^63; expected INT64_MAX, actual the size
        headerOverflow,        // N past the end; expected the size, actual N
        headerNotJson,         // detail: the JSON reader's error
        headerNotObject,
        malformedEntry,       // dtype, shape or a two-element data_offsets missing or mistyped
        badShape,             // a shape element that is not a number
        badOffsets,           // an offset that is not a whole, non-negative number
        negativeSpan,         // end < begin; expected begin, actual end
        tensorOverflowsFile,  // expected the size, actual where the tensor stops (INT64_MAX when past the range)
    };

    SafetensorsError(Code code, std::string entry, std::int64_t expected, std::int64_t actual, std::string detail);

    Code code() const noexcept { return code_; }
    // The tensor name concerned; empty for the container's own problems.
    const std::string& entry() const noexcept { return entry_; }
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }
    // The JSON reader's text (headerNotJson), what was wrong with an offset
    // (badOffsets), or N in decimal (headerLengthTooLarge).
    const std::string& detail() const noexcept { return detail_; }

private:
    Code code_;
    std::string entry_;
    std::int64_t expected_;
    std::int64_t actual_;
    std::string detail_;
};

using SafetensorsHeader = std::map<std::string, SafetensorsTensor>;

// The tensors of the container FILE (its whole bytes). When several entries
// are bad, the first in document order is reported.
SafetensorsHeader parseSafetensors(std::span<const std::uint8_t> file);

}  // namespace vd::ml
