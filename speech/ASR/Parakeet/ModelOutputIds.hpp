#pragma once

// Ids and lengths the recognisers read back from their models and their
// model files. A model may answer any number, of any element type, and a
// vocabulary file may name any id: this turns one into an int the decoders
// can feed back, or refuses it with an error naming the output or the file,
// where a plain cast would be undefined or wrap it onto another token.

#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/ASRError.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vd::speech {

// ASRError::processingFailed with `Model output "NAME" ` and then WHAT
// (what the output holds that cannot go on): the words every refusal of a
// model's answer uses, so they read alike whichever decoder refuses.
ASRError refusedModelOutput(std::string_view name, std::string_view what);
// The refusal of output NAME whose shape no decoder can read, naming it.
ASRError unusableOutputShape(std::string_view name, const vd::ml::MultiArray& output);

// Element 0 of model output NAME. ASRError::processingFailed naming NAME
// when the array is empty or the value is no whole number within 32 bits
// (a fraction, NaN, an infinity, anything larger).
std::int32_t wholeInt32Output(const vd::ml::MultiArray& output, std::string_view name);

// KEY read as a decimal integer: an optional sign, then digits only, within
// 64 bits. Nothing on any other text or on overflow.
std::optional<std::int64_t> decimalInteger(std::string_view key);

// A vocabulary file names a token id outside 32 bits. Every recogniser
// emits, feeds back and compares ids as 32-bit integers, so taking it would
// wrap it onto another token's, and skipping it would load a vocabulary
// other than the one the file holds. what() names the id and the file.
class VocabularyIdError : public std::runtime_error {
public:
    VocabularyIdError(std::int64_t id, const std::filesystem::path& file);
    std::int64_t id() const noexcept { return id_; }

private:
    std::int64_t id_;
};

// The token id key KEY of vocabulary file FILE names. Nothing when the key
// is no decimal integer (decimalInteger): such an entry names no token and
// is skipped. VocabularyIdError when it is one outside 32 bits.
std::optional<std::int32_t> vocabularyFileId(std::string_view key, const std::filesystem::path& file);

}  // namespace vd::speech
