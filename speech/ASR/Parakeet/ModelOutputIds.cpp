/*
 * Turns numbers from model outputs and text keys from vocabulary files into 32-bit ids, refusing
 * what does not fit. Outputs go through wholeInt32Output(); keys go through decimalInteger() at 64
 * bits first, so that vocabularyFileId() can name an id that is too large for 32.
 */
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/NumberFormat.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vd::speech {

namespace {

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// Builds the error and returns it; throwing is left to the caller.
ASRError refusedModelOutput(std::string_view name, std::string_view what) {
    return ASRError::processingFailed("Model output \"" + std::string(name) + "\" " + std::string(what));
}

ASRError unusableOutputShape(std::string_view name, const vd::ml::MultiArray& output) {
    return refusedModelOutput(name, "has an unusable shape " + vd::ml::shapeDescription(output.shape()));
}

std::int32_t wholeInt32Output(const vd::ml::MultiArray& output, std::string_view name) {
    // Tested first, because an empty array has no element 0 to read.
    if (output.count() < 1) throw refusedModelOutput(name, "is empty");
    const double value = output.get(std::int64_t{0});
    // Written so that NaN fails too.
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) ||
        value != std::trunc(value)) {
        throw refusedModelOutput(name, "holds " + formatDouble(value) + ", not a 32-bit integer");
    }
    // Both 32-bit limits are exact as doubles, so the tests above leave only values this cast
    // keeps unchanged: 7.0 gives 7, while 7.5 was refused.
    return static_cast<std::int32_t>(value);
}

// std::from_chars takes a leading minus but no plus, so the sign is stripped here and only a minus
// is put back: "+12" gives 12.
std::optional<std::int64_t> decimalInteger(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Also refuses a second sign, blanks and decimal points, such as "--5" or "1.0".
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the most negative value still fits.
    const std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With only digits left, the error that remains possible is a value beyond 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

VocabularyIdError::VocabularyIdError(std::int64_t id, const std::filesystem::path& file)
    : std::runtime_error("vocabulary file has a token id out of range (" + std::to_string(id) + "): " + file.string()),
      id_(id) {}

std::optional<std::int32_t> vocabularyFileId(std::string_view key, const std::filesystem::path& file) {
    const auto id = decimalInteger(key);
    if (!id) return std::nullopt;
    // 3000000000 fits 64 bits but not 32, so it throws, whereas a key such as "abc" has already
    // returned nothing.
    if (!fitsInt32(*id)) throw VocabularyIdError(*id, file);
    return static_cast<std::int32_t>(*id);
}

}  // namespace vd::speech
