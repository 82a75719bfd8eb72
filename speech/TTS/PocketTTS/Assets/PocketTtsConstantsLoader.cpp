/*
 * Reads a language pack's binary constants and its safetensors snapshots into owned memory,
 * checking sizes and shapes before the values are copied. Files are mapped through mapFile, which
 * enforces one size limit; raw float arrays then go through readFloatArray and snapshots through
 * parseSafetensors. load gathers the constants shared by a language, and loadDadez reads one named
 * snapshot from the same directory. Faults found here are thrown as LoadError, into which the
 * safetensors parser's and the tokenizer's exceptions are translated.
 */
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/MappedData.hpp"
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"

namespace fs = std::filesystem;

namespace vd::speech {

static_assert(std::endian::native == std::endian::little, "the pack's little-endian arrays are copied as they are");

namespace PocketTtsConstantsLoader {
namespace {

// Built at first use, which the language makes thread-safe for a local static, so it does not
// depend on the order in which globals are initialised.
const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// Floats in one row of text_embed_table, and the exact length of bos_before_dadez: 1024 floats, or
// 4096 bytes.
constexpr std::int64_t kRowSize = 1024;

// Messages quote names, types and shapes from the file; a hostile file may
// make them megabytes long.
constexpr std::size_t kMaxMessageBytes = 4096;

// The message is shortened before the numbers are appended, so the two sizes survive even when the
// text is cut.
std::string invalidSizeText(const std::string& message, std::int64_t expected, std::int64_t actual) {
    return vd::text::excerpt(message, kMaxMessageBytes) + " (expected " + std::to_string(expected) + ", actual " +
           std::to_string(actual) + ")";
}

// Absence is tolerated and gives an empty optional; a file that is present but of the wrong length
// still throws.
std::optional<std::vector<float>> loadBosBeforeDadezIfPresent(const fs::path& constants) {
    const fs::path path = constants / ModelNames::PocketTTS::bosBeforeDadezFile;
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // present.
    if (!fs::exists(path, error)) {
        logger().debug(
            "PocketTTS constants_bin/bos_before_dadez.bin not present; cloned-dadez v1 prefill will fail until the "
            "language pack is updated");
        return std::nullopt;
    }
    return loadFloatArray(path, kRowSize, "bos_before_dadez");
}

// Formats a shape or index list for messages, such as "[2, 1, 100, 16, 64]"; an empty list gives
// "[]".
std::string list(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

// The layer index of a cache or offset tensor name, with which of the two
// it is; none for any other name.
struct LayerTensor {
    std::int64_t index;
    bool isCache;
};

// Splits the name at the first dot after the prefix: "transformer.layers.3.self_attn/cache" leaves
// "3" and ".self_attn/cache", giving index 3 and isCache true. Names that do not fit are no error,
// so a file may hold other tensors.
std::optional<LayerTensor> layerTensor(std::string_view name) {
    constexpr std::string_view prefix = "transformer.layers.";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view digits = rest.substr(0, dot);
    const std::string_view suffix = rest.substr(dot);
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // Requires the whole piece to be consumed, so "3a" is refused, as is a number too large for 64
    // bits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) index = -index;
    if (suffix == ".self_attn/cache") return LayerTensor{index, true};
    if (suffix == ".self_attn/offset") return LayerTensor{index, false};
    return std::nullopt;
}

// The checks build on each other: non-empty caches, equal index sets, then indices 0 to count - 1.
// Together they guarantee that every at() lookup further down finds its entry.
PocketTtsDadezCacheSnapshot loadDadezSnapshot(const fs::path& path, const std::string& dadezName) {
    const auto data = mapFile(path, dadezName + ".safetensors");
    const auto tensors = parseSafetensors(data->bytes(), dadezName);
    const std::string label = dadezName + ".safetensors: ";

    // The pointers refer to elements of tensors, which stays alive and unchanged to the end of the
    // function. Ordered maps give the indices in ascending order, which the comparisons below rely
    // on.
    std::map<std::int64_t, const SafetensorsTensor*> caches, offsets;
    for (const auto& [name, tensor] : tensors) {
        // Should two names yield the same index and kind, such as "03" and "3", the one later in
        // name order is kept.
        if (const auto layer = layerTensor(name)) (layer->isCache ? caches : offsets)[layer->index] = &tensor;
    }
    if (caches.empty()) {
        throw LoadError::invalidSize(label + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    }
    std::vector<std::int64_t> cacheIndices, offsetIndices;
    for (const auto& [i, t] : caches) cacheIndices.push_back(i);
    for (const auto& [i, t] : offsets) offsetIndices.push_back(i);
    if (cacheIndices != offsetIndices) {
        throw LoadError::malformed(label + "cache/offset layer indices differ (caches: " + list(cacheIndices) +
                                   ", offsets: " + list(offsetIndices) + ")");
    }
    // Indices 0, 1, 3 fail at j = 2, reported as a gap at 2 with expected 2 and actual 3. A
    // negative index sorts first and fails at j = 0.
    for (std::size_t j = 0; j < cacheIndices.size(); ++j) {
        if (cacheIndices[j] != static_cast<std::int64_t>(j)) {
            throw LoadError::invalidSize(label + "layer indices not contiguous (gap at " + std::to_string(j) + ")",
                                         static_cast<std::int64_t>(j), cacheIndices[j]);
        }
    }
    const auto& shape0 = caches.at(0)->shape;
    // The length is tested first so that the element accesses after it stay in bounds. Only the
    // third dimension may vary; it becomes cacheSeqLen.
    if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 || shape0[4] != 64) {
        throw LoadError::malformed(label + "unexpected cache shape " + list(shape0));
    }

    PocketTtsDadezCacheSnapshot snapshot;
    snapshot.cacheSeqLen = shape0[2];
    snapshot.layers.reserve(caches.size());
    for (std::size_t i = 0; i < caches.size(); ++i) {
        const auto& cache = *caches.at(static_cast<std::int64_t>(i));
        const auto& offset = *offsets.at(static_cast<std::int64_t>(i));
        const std::string layer = std::to_string(i);
        // One cacheSeqLen describes the whole snapshot, so every layer must have layer 0's shape.
        if (cache.shape != shape0) {
            throw LoadError::malformed(label + "cache shape mismatch at layer " + layer + " (" + list(cache.shape) +
                                       " vs " + list(shape0) + ")");
        }
        if (cache.dtype != "F32") {
            throw LoadError::malformed(label + "layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
        }
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1}) {
            throw LoadError::malformed(label + "layer " + layer + " offset shape/dtype unexpected (" +
                                       list(offset.shape) + ", " + offset.dtype + ")");
        }
        // The value is read from the tensor's own bytes only.
        if (offset.byteCount < 8) {
            throw LoadError::malformed(label + "layer " + layer + " offset holds " + std::to_string(offset.byteCount) +
                                       " bytes (want 8)");
        }
        PocketTtsDadezCacheSnapshot::LayerCache entry;
        entry.cache.resize(static_cast<std::size_t>(cache.byteCount / 4));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!entry.cache.empty()) {
            std::memcpy(entry.cache.data(), data->data() + cache.byteOffset, entry.cache.size() * 4);
        }
        // Copied bytewise because the tensor's position in the file need not be aligned for a
        // 64-bit integer. byteOffset counts from the start of the file.
        std::memcpy(&entry.offset, data->data() + offset.byteOffset, 8);
        snapshot.layers.push_back(std::move(entry));
    }
    return snapshot;
}

}  // namespace

// The size is tested before mapping, to refuse a large file early, and again on the mapping, since
// the first query may fail or the file may change in between.
std::shared_ptr<const MappedData> mapFile(const fs::path& path, const std::string& name) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!error && size > maxFileBytes) {
        throw LoadError::invalidSize(name + ": file too large", static_cast<std::int64_t>(maxFileBytes),
                                     static_cast<std::int64_t>(size));
    }
    auto data = MappedData::map(path);
    if (data->size() > maxFileBytes) {
        throw LoadError::invalidSize(name + ": file too large", static_cast<std::int64_t>(maxFileBytes),
                                     static_cast<std::int64_t>(data->size()));
    }
    return data;
}

namespace {

// The raw float array at PATH, whole (trailing bytes beyond a multiple of 4
// ignored), and checked by CHECK before anything is copied.
template <typename Check>
std::vector<float> readFloatArray(const fs::path& path, const std::string& name, Check&& check) {
    // Checked up front so that a missing file is reported as fileNotFound under its short name.
    std::error_code error;
    if (!fs::exists(path, error)) throw LoadError::fileNotFound(name);
    const auto data = mapFile(path, name);
    // Receives the size in bytes and throws to refuse it, before the vector is allocated.
    check(data->size());
    // Integer division drops a partial last float: 4099 bytes give 1024 values.
    std::vector<float> values(data->size() / 4);
    if (!values.empty()) std::memcpy(values.data(), data->data(), values.size() * 4);
    return values;
}

}  // namespace

// Compares whole floats, so the sizes in the error are counts of values, not bytes.
std::vector<float> loadFloatArray(const fs::path& path, std::int64_t expectedCount, const std::string& name) {
    return readFloatArray(path, name, [&](std::size_t size) {
        const auto count = static_cast<std::int64_t>(size / 4);
        if (count != expectedCount) throw LoadError::invalidSize(name, expectedCount, count);
    });
}

std::vector<float> loadFloatArrayMultipleOf(const fs::path& path, std::int64_t rowSize, const std::string& name) {
    return readFloatArray(path, name, [&](std::size_t size) {
        // An empty file needs its own test, because 0 is a multiple of every row size and would
        // pass the one below.
        if (size < 4) throw LoadError::invalidSize(name, rowSize, 0);
        const auto count = static_cast<std::int64_t>(size / 4);
        // With rows of 1024, 2048 floats pass as two rows, while 2000 leave a remainder of 976 and
        // are refused with expected 1024 and actual 2000. rowSize must not be zero.
        if (count % rowSize != 0) throw LoadError::invalidSize(name, rowSize, count);
    });
}

// what() carries the two sizes for invalidSize alone, while message_ holds the text without them.
// The base class is initialised before the members and both read message, so it is not moved from.
LoadError::LoadError(Code code, std::string message, std::int64_t expected, std::int64_t actual)
    : std::runtime_error(code == Code::invalidSize ? invalidSizeText(message, expected, actual)
                                                   : vd::text::excerpt(message, kMaxMessageBytes)),
      code_(code),
      message_(vd::text::excerpt(message, kMaxMessageBytes)),
      expected_(expected),
      actual_(actual) {}

LoadError LoadError::fileNotFound(std::string message) { return {Code::fileNotFound, std::move(message), 0, 0}; }
LoadError LoadError::invalidSize(std::string message, std::int64_t expected, std::int64_t actual) {
    return {Code::invalidSize, std::move(message), expected, actual};
}
LoadError LoadError::malformed(std::string message) { return {Code::malformed, std::move(message), 0, 0}; }
LoadError LoadError::tokenizerLoadFailed(std::string message) {
    return {Code::tokenizerLoadFailed, std::move(message), 0, 0};
}

// Keeps underscores, letters and numeric characters and drops the rest, path separators and dots
// included, so the result is a single file name component: "../a b-1" becomes "ab1". Different
// names can therefore lead to the same file, and the result may be empty.
std::string sanitizedDadezName(std::string_view name) {
    std::string out;
    for (const auto& character : vd::unicode::characters(name)) {
        if (character == "_") {
            out += character;
            continue;
        }
        // Stays 0 when decoding fails, and 0 is neither a letter nor numeric, so such a character
        // is dropped. Otherwise the first code point decides for the whole character.
        char32_t first = 0;
        const auto decoded = vd::text::decodeUtf8(character, true);
        if (decoded && !decoded->empty()) first = decoded->front();
        if (vd::unicode::isLetter(first) || vd::unicode::isNumeric(first)) out += character;
    }
    return out;
}

// bos_emb must hold exactly 32 floats, the table whole rows. These two and the tokenizer are
// required and read first; the first fault ends the load, so no partial bundle is returned.
PocketTtsConstantsBundle load(const fs::path& languageRoot) {
    const fs::path constants = languageRoot / ModelNames::PocketTTS::constantsBinDir;
    auto bos = loadFloatArray(constants / "bos_emb.bin", 32, "bos_emb");
    auto table = loadFloatArrayMultipleOf(constants / "text_embed_table.bin", kRowSize, "text_embed_table");
    const fs::path tokenizerPath = constants / "tokenizer.model";
    std::error_code error;
    if (!fs::exists(tokenizerPath, error)) throw LoadError::fileNotFound("tokenizer.model");
    const auto tokenizerBytes = mapFile(tokenizerPath, "tokenizer.model");
    // An optional lets the tokenizer be constructed inside the try block and moved out after it.
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(tokenizerBytes->bytes());
    } catch (const std::exception& e) {
        throw LoadError::tokenizerLoadFailed(e.what());
    }
    auto bosBeforeDadez = loadBosBeforeDadezIfPresent(constants);
    logger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
    return {std::move(bos), std::move(table), std::move(*tokenizer), std::move(bosBeforeDadez)};
}

PocketTtsDadezData loadDadez(std::string_view name, const fs::path& languageRoot) {
    const std::string dadez = sanitizedDadezName(name);
    // A name with nothing left after cleaning would point to a file called just ".safetensors", so
    // it is reported as not found, with the name as given.
    if (dadez.empty()) throw LoadError::fileNotFound("invalid dadez name: " + std::string(name));
    const fs::path path = languageRoot / ModelNames::PocketTTS::constantsBinDir / (dadez + ".safetensors");
    std::error_code error;
    if (!fs::exists(path, error)) throw LoadError::fileNotFound(dadez + ".safetensors");
    auto snapshot = loadDadezSnapshot(path, dadez);
    logger().info("Loaded PocketTTS dadez '" + dadez + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    // Only the snapshot is filled; the first two fields stay empty and zero. The log line above
    // reads the snapshot and so has to come before the move.
    return {{}, 0, std::move(snapshot)};
}

// Turns the parser's errors into LoadError with the file's label in front. Codes that concern
// sizes become invalidSize and keep the expected and actual numbers; the others become malformed.
std::map<std::string, SafetensorsTensor> parseSafetensors(std::span<const std::uint8_t> bytes,
                                                          std::string_view fileLabel) {
    using C = vd::ml::SafetensorsError::Code;
    try {
        return vd::ml::parseSafetensors(bytes);
    } catch (const vd::ml::SafetensorsError& e) {
        const std::string label = std::string(fileLabel) + ".safetensors: ";
        const std::string quoted = "'" + e.entry() + "'";
        switch (e.code()) {
            case C::tooSmall: throw LoadError::invalidSize(label + "too small", e.expected(), e.actual());
            case C::headerLengthTooLarge:
                throw LoadError::invalidSize(label + "header length " + e.detail() + " exceeds Int.max", e.expected(),
                                             e.actual());
            case C::headerOverflow: throw LoadError::invalidSize(label + "header overflow", e.expected(), e.actual());
            case C::headerNotJson: throw LoadError::malformed(label + "header JSON parse failed: " + e.detail());
            case C::headerNotObject: throw LoadError::malformed(label + "header is not a JSON object");
            case C::malformedEntry: throw LoadError::malformed(label + "malformed entry " + quoted);
            case C::badShape: throw LoadError::malformed(label + "bad shape for " + quoted);
            case C::badOffsets: throw LoadError::malformed(label + "bad offsets for " + quoted);
            case C::negativeSpan:
                throw LoadError::invalidSize(label + "negative span for " + quoted, e.expected(), e.actual());
            case C::tensorOverflowsFile:
                throw LoadError::invalidSize(label + "tensor " + quoted + " overflows file", e.expected(), e.actual());
        }
        // Reached only for a code without a case above, so the function still ends in a LoadError.
        throw LoadError::malformed(label + e.what());
    }
}

}  // namespace PocketTtsConstantsLoader

}  // namespace vd::speech
