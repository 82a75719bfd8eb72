/*
 * Builds the engine's errors, pairing a code that callers can branch on with a finished message
 * for people. Each factory only composes text and returns the error by value, so throwing is left
 * to the caller. Details from an underlying failure are copied into the message as text and not
 * kept as a nested exception.
 */
#include "speech/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech {

namespace {

using Code = Supertonic3ErrorCode;

// {1, 50, 256} becomes "[1, 50, 256]" and an empty list "[]", so a missing shape still shows up in
// the message.
std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

}  // namespace

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& file) {
    return {Code::modelFileNotFound, "Supertonic3 model file not found: " + file};
}

Supertonic3Error Supertonic3Error::corruptedModel(const std::string& file, const std::string& underlying) {
    return {Code::corruptedModel, "Supertonic3 model appears corrupted: " + file + " (" + underlying + ")"};
}

Supertonic3Error Supertonic3Error::downloadFailed(const std::string& detail) {
    return {Code::downloadFailed, "Supertonic3 download failed: " + detail};
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& code) {
    std::string available;
    // The list comes from the table that isAvailableLanguage searches, so the message follows
    // whatever languages are accepted, in table order.
    for (const auto language : Supertonic3Constants::availableLanguages) {
        if (!available.empty()) available += ", ";
        available += language;
    }
    return {Code::unsupportedLanguage, "Supertonic3 unsupported language '" + code + "'. Available: " + available};
}

Supertonic3Error Supertonic3Error::dadezStyleLoadFailed(const std::string& path, const std::string& underlying) {
    return {Code::dadezStyleLoadFailed, "Supertonic3 dadez style load failed at " + path + ": " + underlying};
}

// The component tells which style tensor disagreed, and both shapes are printed in full, so a
// wrong rank is as visible as a wrong extent.
Supertonic3Error Supertonic3Error::dadezStyleShapeMismatch(const std::string& component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    return {Code::dadezStyleShapeMismatch, "Supertonic3 dadez style " + component + " shape mismatch: expected " +
                                               bracketed(expected) + ", got " + bracketed(got)};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& detail) {
    return {Code::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + detail};
}

Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& detail) {
    return {Code::configLoadFailed, "Supertonic3 tts.json load failed: " + detail};
}

// Both overloads carry the same code, so a caller that branches on it treats them alike and only
// the message differs. This one reports counts for a chunk; the other takes a ready explanation,
// as the manager passes for a whole input.
Supertonic3Error Supertonic3Error::textTooLong(long long charCount, long long maxLength) {
    return {Code::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}

Supertonic3Error Supertonic3Error::textTooLong(const std::string& detail) {
    return {Code::textTooLong, "Supertonic3 input too long: " + detail};
}

// The stage need not be a model: the manager reports an unusable pause under "silence".
Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Code::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying};
}

// Expected and got are plain text, which lets callers describe a shape, an element count or a rule
// such as positive settings.
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
    return {Code::invalidTensorShape,
            "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

Supertonic3Error Supertonic3Error::notInitialized() {
    return {Code::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

// Raised both when chunking leaves no chunks and when encoding a chunk leaves no ids or mask.
Supertonic3Error Supertonic3Error::emptyText() {
    return {Code::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace vd::speech
