// The voice operations of PocketTtsSmallConstants: listing both folders,
// the key/value snapshot files and the conditioning files.

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/MappedData.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallConstants.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallFiles.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace Loader = PocketTtsConstantsLoader;
using Loader::LoadError;

namespace {

constexpr std::string_view kSuffix = ".safetensors";

// Adds the names of files that end in the suffix, with the suffix cut off. Errors come back
// through the error code, not as exceptions, so a folder that is missing or cannot be opened adds
// nothing, and a listing that breaks off keeps the names gathered so far.
void addVoices(const fs::path& folder, std::set<std::string>& names) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        const std::string file = it->path().filename().string();
        if (file.ends_with(kSuffix)) names.insert(file.substr(0, file.size() - kSuffix.size()));
    }
}

// The tensors of a voice file, read whole.
struct VoiceFile {
    // The tensors are read through byte offsets into this mapping, so it has to stay alive for as
    // long as they are used.
    std::shared_ptr<const MappedData> data;
    std::map<std::string, Loader::SafetensorsTensor> tensors;
};

VoiceFile readVoiceFile(const fs::path& path, const std::string& name, const std::string& shownAs) {
    VoiceFile file;
    file.data = Loader::mapFile(path, shownAs);
    file.tensors = Loader::parseSafetensors(file.data->bytes(), name);
    return file;
}

// N × HEADS × WIDTH × 8 bytes, saturated (a negative or huge N from a
// hostile shape never matches a byte count).
std::int64_t cacheBytes(std::int64_t n, std::int64_t heads, std::int64_t width) {
    // The 8 stands for two halves, keys and values, of 4-byte floats. With n 125, 16 heads and
    // width 64 the result is 125 × 16 × 64 × 8 = 1,024,000.
    std::int64_t out = 0;
    if (__builtin_mul_overflow(n, heads, &out) || __builtin_mul_overflow(out, width, &out) ||
        __builtin_mul_overflow(out, std::int64_t{8}, &out))
        return n < 0 ? INT64_MIN : INT64_MAX;
    return out;
}

}  // namespace

// Drops each slash so that the name stays a single path component once a folder is put in front:
// "a/b" becomes "ab" and "../x" becomes "..x". An empty name passes and leaves the bare suffix as
// the file name.
std::string PocketTtsSmallConstants::cleanedDadezName(std::string_view name) {
    // A NUL would end the path early in system calls that take C strings, so the file opened would
    // not be the one named.
    if (name.find('\0') != std::string_view::npos)
        throw PocketTTSError::processingFailed("Invalid dadez name: it holds a NUL character");
    std::string out;
    out.reserve(name.size());
    for (const char c : name)
        if (c != '/') out += c;
    return out;
}

// The set sorts the names by byte and keeps one entry for a voice found in both folders. A listed
// name may have only one of the two files, and hasKVSnapshot tells whether loadDadez has one to
// read.
std::vector<std::string> PocketTtsSmallConstants::dadezNames() const {
    std::set<std::string> names;
    addVoices(constantsBinDirectory, names);
    addVoices(voicesDirectory, names);
    return {names.begin(), names.end()};
}

// Builds the same path as loadDadez but looks only for the file, so true does not promise that the
// contents pass the checks made there. A name with a NUL throws here too.
bool PocketTtsSmallConstants::hasKVSnapshot(std::string_view name) const {
    return PocketTtsSmallFiles::exists(constantsBinDirectory / (cleanedDadezName(name) + std::string(kSuffix)));
}

// Copies each layer's keys and values out of the mapping, so the result does not depend on the
// file staying mapped. The first layer that fails a check throws, and no partial result is
// returned.
PocketTtsSmallDadez PocketTtsSmallConstants::loadDadez(std::string_view requested) const {
    const std::string name = cleanedDadezName(requested);
    const std::string file = name + std::string(kSuffix);
    const fs::path path = constantsBinDirectory / file;
    if (!PocketTtsSmallFiles::exists(path)) throw LoadError::fileNotFound(file);
    const auto voice = readVoiceFile(path, name, file);

    PocketTtsSmallDadez dadez;
    dadez.name = name;
    const auto heads = arch.numKvHeads;
    const auto width = arch.headDim;
    std::int64_t length = 0;
    for (std::int64_t i = 0; i < arch.numLayers; ++i) {
        const std::string layer = std::to_string(i);
        const std::string base = "transformer.layers." + layer + ".self_attn/";
        const auto cacheIt = voice.tensors.find(base + "cache");
        const auto offsetIt = voice.tensors.find(base + "offset");
        if (cacheIt == voice.tensors.end() || offsetIt == voice.tensors.end())
            throw LoadError::malformed(file + ": missing layer " + layer);
        const auto& cache = cacheIt->second;
        const auto& shape = cache.shape;
        // The first dimension separates keys from values and the third is the free length n; the
        // others must match the model's layout.
        if (cache.dtype != "F32" || shape.size() != 5 || shape[0] != 2 || shape[1] != 1 || shape[3] != heads ||
            shape[4] != width)
            throw LoadError::malformed(file + ": layer " + layer + " cache shape " + vd::ml::shapeDescription(shape) +
                                       " does not match [2,1,n," + std::to_string(heads) + "," + std::to_string(width) +
                                       "] F32");
        const std::int64_t n = shape[2];
        const auto expected = cacheBytes(n, heads, width);
        // Shape and byte count must agree before anything is copied, because the copy size below
        // comes from the byte count alone.
        if (cache.byteCount != expected)
            throw LoadError::invalidSize(file + " layer " + layer + " cache", expected, cache.byteCount);
        const auto& offset = offsetIt->second;
        // The copy below needs 8 bytes; a longer tensor passes and only its first value is read.
        if (offset.dtype != "I64" || offset.byteCount < 8)
            throw LoadError::malformed(file + ": layer " + layer + " offset is not an I64 scalar");
        std::int64_t d = 0;
        // Copied instead of read through a cast pointer, since a byte offset into a file need not
        // be aligned for a 64-bit integer.
        std::memcpy(&d, voice.data->data() + offset.byteOffset, 8);
        // The stored offset must equal the cache length, so a cache with spare positions is
        // refused: length 125 with offset 100 throws.
        if (d != n)
            throw LoadError::malformed(file + ": layer " + layer + " offset " + std::to_string(d) +
                                       " != cache length " + std::to_string(n));
        // The first layer sets the length and the later ones must repeat it, as one promptLength
        // serves them all.
        if (i > 0 && n != length) throw LoadError::malformed(file + ": layers differ in length");
        length = n;
        // The byte count matched, so both halves lie inside the tensor.
        const auto half = static_cast<std::size_t>(cache.byteCount / 8);
        const std::uint8_t* bytes = voice.data->data() + cache.byteOffset;
        std::vector<float> keys(half), vals(half);
        // A length of zero is accepted and gives empty vectors, whose data pointer may be null and
        // must not reach memcpy.
        if (half > 0) {
            std::memcpy(keys.data(), bytes, half * sizeof(float));
            std::memcpy(vals.data(), bytes + half * sizeof(float), half * sizeof(float));
        }
        dadez.kLayers.push_back(std::move(keys));
        dadez.vLayers.push_back(std::move(vals));
    }
    dadez.promptLength = length;
    return dadez;
}

std::pair<std::vector<float>, std::int64_t> PocketTtsSmallConstants::loadDadezConditioning(
    std::string_view requested) const {
    const std::string name = cleanedDadezName(requested);
    // The folder prefix serves error messages only; the path is built from voicesDirectory.
    const std::string file = "voices/" + name + std::string(kSuffix);
    const fs::path path = voicesDirectory / (name + std::string(kSuffix));
    if (!PocketTtsSmallFiles::exists(path)) throw LoadError::fileNotFound(file);
    const auto voice = readVoiceFile(path, name, file);

    auto found = voice.tensors.find("emb");
    // A file with a single tensor is accepted whatever that tensor is called; with several, one
    // must be named "emb".
    if (found == voice.tensors.end() && voice.tensors.size() == 1) found = voice.tensors.begin();
    if (found == voice.tensors.end()) throw LoadError::malformed(file + ": no emb tensor");
    const auto& tensor = found->second;
    if (tensor.dtype != "F32" || tensor.shape.empty() || tensor.shape.back() != arch.dModel)
        throw LoadError::malformed(file + ": emb " + vd::ml::shapeDescription(tensor.shape) + " " + tensor.dtype +
                                   ", expected [..., " + std::to_string(arch.dModel) + "] F32");
    std::vector<float> rows(static_cast<std::size_t>(tensor.byteCount / 4));
    if (!rows.empty()) std::memcpy(rows.data(), voice.data->data() + tensor.byteOffset, rows.size() * sizeof(float));
    // Leading dimensions are flattened into rows: shape [1,125,1024] with dModel 1024 holds
    // 128,000 floats and gives 125. Taken before the vector is moved into the result.
    const auto count = static_cast<std::int64_t>(rows.size()) / arch.dModel;
    return {std::move(rows), count};
}

}  // namespace vd::speech
