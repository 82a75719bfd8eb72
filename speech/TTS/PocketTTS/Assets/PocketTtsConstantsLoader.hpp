#pragma once

// The parts of a PocketTTS language pack that are not models: the
// "constants_bin" folder's raw float arrays and SentencePiece tokenizer, and
// the per-voice safetensors files holding a ready attention-cache snapshot
// of the voice's conditioning. Pure, synchronous functions; they block on
// file reads and never download (the resource downloader fills the folder).
//
// Raw ".bin" arrays are little-endian 32-bit floats without a header; a
// file is read once, whole, and copied in one block. Files above
// maxFileBytes are refused before they are read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/Safetensors.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace vd::speech {

class MappedData;

// One pack's constants.
struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // rows of 1024 values, one per token id
    SentencePieceTokenizer tokenizer;
    std::optional<std::vector<float>> bosBeforeDadez;  // 1024 values; absent in older packs
};

namespace PocketTtsConstantsLoader {

using SafetensorsTensor = vd::ml::SafetensorsTensor;

// The largest constants or voice file read; anything larger is refused.
inline constexpr std::uintmax_t maxFileBytes = std::uintmax_t(1) << 30;

class LoadError : public std::runtime_error {
public:
    enum class Code { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    static LoadError fileNotFound(std::string message);
    static LoadError invalidSize(std::string message, std::int64_t expected, std::int64_t actual);
    static LoadError malformed(std::string message);
    static LoadError tokenizerLoadFailed(std::string message);

    Code code() const noexcept { return code_; }
    // The whole message the case carries (for invalidSize, without the
    // numbers, which what() adds).
    const std::string& message() const noexcept { return message_; }
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }

private:
    LoadError(Code code, std::string message, std::int64_t expected, std::int64_t actual);
    Code code_;
    std::string message_;
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
};

// The pack's constants from LANGUAGE_ROOT/"constants_bin". Throws LoadError
// or the file system's read error.
PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);

// The voice NAME (sanitised) from its safetensors file in the pack.
PocketTtsDadezData loadDadez(std::string_view name, const std::filesystem::path& languageRoot);

// The whole file at PATH, mapped; above maxFileBytes it is refused unread
// (invalidSize naming NAME). Throws the file system's error when it cannot
// be read.
std::shared_ptr<const MappedData> mapFile(const std::filesystem::path& path, const std::string& name);
// The raw float array at PATH (trailing bytes past a multiple of 4
// ignored): fileNotFound(NAME) when absent, invalidSize(NAME, EXPECTED,
// count) unless it holds exactly EXPECTED values.
std::vector<float> loadFloatArray(const std::filesystem::path& path, std::int64_t expected, const std::string& name);
// The same for a whole number of ROW_SIZE-value rows: invalidSize(NAME,
// ROW_SIZE, 0) under 4 bytes, invalidSize(NAME, ROW_SIZE, count) for a
// partial row.
std::vector<float> loadFloatArrayMultipleOf(const std::filesystem::path& path, std::int64_t rowSize,
                                            const std::string& name);

// The tensors of a safetensors file; every message begins with
// FILE_LABEL + ".safetensors: ".
std::map<std::string, SafetensorsTensor> parseSafetensors(std::span<const std::uint8_t> bytes,
                                                          std::string_view fileLabel);

// NAME with only its letters, numbers and "_" kept, in order: no path
// separator or dot survives, so the file stays in "constants_bin".
std::string sanitizedDadezName(std::string_view name);

}  // namespace PocketTtsConstantsLoader

}  // namespace vd::speech
