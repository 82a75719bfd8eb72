/*
 * Turns the header of a safetensors file into a map from tensor name to type, shape and checked
 * byte range. parseSafetensors decodes the length prefix, parses the JSON behind it, then converts
 * and checks each entry in turn through dimension and offset. The first problem found goes to
 * fail, which throws, so a caller gets either the full map or a SafetensorsError. The order of the
 * checks matters, because each one makes the arithmetic or the dereference after it valid.
 */
#include "platform/ml/Safetensors.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/json/FastJson.hpp"
#include "platform/text/Text.hpp"

namespace vd::ml {
namespace {

// Serves both as the upper limit for the header length and as the saturated value for numbers too
// large to hold.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The meaning of expected and actual depends on the code: headerOverflow has the file size and the
// header length, negativeSpan has begin and end.
std::string describe(SafetensorsError::Code code, const std::string& entry, std::int64_t expected, std::int64_t actual,
                     const std::string& detail) {
    using C = SafetensorsError::Code;
    // A hostile name may be megabytes long; messages quote its start.
    const std::string quoted = "'" + vd::text::excerpt(entry, 256) + "'";
    switch (code) {
        case C::tooSmall: return "safetensors file too small (" + std::to_string(actual) + " bytes)";
        case C::headerLengthTooLarge: return "safetensors header length exceeds the 64-bit range";
        case C::headerOverflow:
            return "safetensors header of " + std::to_string(actual) + " bytes runs past the end of the " +
                   std::to_string(expected) + "-byte file";
        case C::headerNotJson: return "safetensors header is not JSON: " + detail;
        case C::headerNotObject: return "safetensors header is not a JSON object";
        case C::malformedEntry: return "safetensors entry " + quoted + " is malformed";
        case C::badShape: return "safetensors entry " + quoted + " has a bad shape";
        case C::badOffsets: return "safetensors entry " + quoted + " has bad offsets (" + detail + ")";
        case C::negativeSpan:
            return "safetensors entry " + quoted + " ends (" + std::to_string(actual) + ") before it begins (" +
                   std::to_string(expected) + ")";
        case C::tensorOverflowsFile: return "safetensors tensor " + quoted + " runs past the end of the file";
    }
    return "safetensors file is malformed";
}

// Being noreturn, it lets callers dereference a value right after the check that would have
// failed.
[[noreturn]] void fail(SafetensorsError::Code code, const std::string& entry = {}, std::int64_t expected = 0,
                       std::int64_t actual = 0, std::string detail = {}) {
    throw SafetensorsError(code, entry, expected, actual, std::move(detail));
}

// A shape dimension: an integer, or a finite number within range cut to
// its integer part.
std::optional<std::int64_t> dimension(const vd::json::FastJsonValue& value) {
    // The integer reading comes first because a double cannot hold every integer above 2^53.
    if (auto i = value.integer()) return i;
    const auto n = value.number();
    // The bound lies just under 2^63 (about 9.223e18), so the cast below stays in range; 80.7
    // gives 80.
    if (!n || !std::isfinite(*n) || std::fabs(*n) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

// An offset: a whole number, 0 or more. A whole number beyond the signed
// range is taken as kMax, which no file reaches.
struct Offset {
    std::int64_t value = 0;
    // Empty when value can be used; otherwise the words that follow "begin " or "end " in the
    // error's detail.
    std::string problem;
};

Offset offset(const vd::json::FastJsonValue& value) {
    if (auto i = value.integer()) {
        if (*i < 0) return {0, "negative"};
        return {*i, {}};
    }
    const auto n = value.number();
    if (!n) return {0, "not a number"};
    // Wholeness is tested before the sign, so -0.5 is reported as not whole and -1e30 as negative.
    if (!std::isfinite(*n) || *n != std::floor(*n)) return {0, "not a whole number"};
    if (*n < 0) return {0, "negative"};
    return {kMax, {}};
}

}  // namespace

// The base class is initialised before the members, so describe reads entry and detail before they
// are moved from.
SafetensorsError::SafetensorsError(Code code, std::string entry, std::int64_t expected, std::int64_t actual,
                                   std::string detail)
    : std::runtime_error(describe(code, entry, expected, actual, detail)),
      code_(code),
      entry_(std::move(entry)),
      expected_(expected),
      actual_(actual),
      detail_(std::move(detail)) {}

SafetensorsHeader parseSafetensors(std::span<const std::uint8_t> file) {
    using C = SafetensorsError::Code;
    const auto size = static_cast<std::int64_t>(file.size());
    // The loop below reads bytes 0 to 7, so a shorter file has to stop here.
    if (file.size() < 8) fail(C::tooSmall, {}, 8, size);
    std::uint64_t n = 0;
    // Little-endian: starting at byte 7 leaves byte 0 in the lowest place, so bytes 10 01 00 …
    // (hex) give 0x110 = 272.
    for (int i = 7; i >= 0; --i) n = (n << 8) | file[static_cast<std::size_t>(i)];
    if (n > static_cast<std::uint64_t>(kMax)) fail(C::headerLengthTooLarge, {}, kMax, size, std::to_string(n));
    const auto headerLength = static_cast<std::int64_t>(n);
    // Subtracting from size avoids 8 + headerLength, which could overflow. In a 100-byte file a
    // header of 92 passes and leaves no data; 93 fails.
    if (size - 8 < headerLength) fail(C::headerOverflow, {}, size, headerLength);

    const std::string_view text(reinterpret_cast<const char*>(file.data()) + 8, static_cast<std::size_t>(n));
    // Optional, so that the document can be built inside the try and still be used after it; fail
    // throws, so it is filled from there on.
    std::optional<vd::json::FastJsonDocument> document;
    try {
        document.emplace(vd::json::FastJsonDocument::parse(text));
    } catch (const vd::json::FastJsonError& e) {
        fail(C::headerNotJson, {}, 0, 0, e.what());
    }
    const auto root = document->root();
    if (root.kind() != vd::json::FastJsonValue::Kind::object) fail(C::headerNotObject);

    // Every tensor lies in [dataStart, size]; begin and count are each at
    // most size, so the sums below never leave the range.
    const std::int64_t dataStart = 8 + headerLength;
    SafetensorsHeader tensors;
    root.forEachMember([&](std::string_view key, const vd::json::FastJsonValue& value) {
        if (key == "__metadata__" || value.kind() != vd::json::FastJsonValue::Kind::object) return true;
        const std::string name(key);
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        using K = vd::json::FastJsonValue::Kind;
        // Each value is tested for presence before it is dereferenced, and the size of 2 is what
        // allows at(0) and at(1) below.
        if (!dtype || !dtype->string() || !shape || shape->kind() != K::array || !offsets ||
            offsets->kind() != K::array || offsets->size() != 2) {
            fail(C::malformedEntry, name);
        }
        SafetensorsTensor tensor;
        tensor.dtype = std::string(*dtype->string());
        tensor.shape.reserve(shape->size());
        shape->forEachElement([&](const vd::json::FastJsonValue& element) {
            const auto d = dimension(element);
            if (!d) fail(C::badShape, name);
            tensor.shape.push_back(*d);
            return true;
        });
        const Offset begin = offset(*offsets->at(0));
        const Offset end = offset(*offsets->at(1));
        if (!begin.problem.empty()) fail(C::badOffsets, name, 0, 0, "begin " + begin.problem);
        if (!end.problem.empty()) fail(C::badOffsets, name, 0, 0, "end " + end.problem);
        if (end.value < begin.value) fail(C::negativeSpan, name, begin.value, end.value);
        // The first test keeps the right side of the second from going negative, and the
        // negativeSpan check has ruled out a negative count. With size 200 and dataStart 100, the
        // range 60 to 100 passes (40 <= 40), while 60 to 101 fails (41 > 40) and reports a stop of
        // 201.
        if (begin.value > size - dataStart || end.value - begin.value > size - dataStart - begin.value) {
            // Report where it stops, saturated at the end of the range.
            const std::int64_t stop =
                begin.value > kMax - dataStart || end.value > kMax - dataStart ? kMax : dataStart + end.value;
            fail(C::tensorOverflowsFile, name, size, stop);
        }
        tensor.byteOffset = dataStart + begin.value;
        tensor.byteCount = end.value - begin.value;
        // Assignment means that a name met twice keeps its later entry.
        tensors[name] = std::move(tensor);
        return true;
    });
    return tensors;
}

}  // namespace vd::ml
