/*
 * Turns files on disk into lookup data for speech: a JSON vocabulary becomes a scalar-to-id table,
 * and a voice pack becomes one flat run of floats. Both file loaders test existence and size
 * before reading, then pass their result to a constructor that builds or checks what the lookups
 * rely on. Counting and encoding a phoneme string walk the text through one shared helper, so the
 * length limit is judged on the very scalars that encoding visits.
 */
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace vd::speech {

// Packs are little-endian floats, copied as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

// A vocabulary is a few hundred short members; anything far larger is not one.
constexpr std::uintmax_t maxVocabBytes = 16u << 20;

// A failed size query throws filesystem_error, not KokoroAneError, so callers of both loaders can
// meet either type.
std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw std::filesystem::filesystem_error("cannot read the size of the file", file, ec);
    return size;
}

// Each malformed byte is visited as U+FFFD and skipped alone, so the walk always advances and
// picks up again at the next readable scalar.
void forEachScalar(std::string_view text, auto&& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (auto cp = vd::text::codePointAt(text, at)) {
            visit(cp->first);
            at += cp->second;
        } else {
            visit(char32_t{0xFFFD});
            ++at;
        }
    }
}

}  // namespace

// Keys made of several scalars, such as a letter with a combining mark, stay in map_ but get no
// entry in scalars_, so encode never produces their ids.
KokoroAneVocab::KokoroAneVocab(Map map) : map_(std::move(map)) {
    for (const auto& [key, id] : map_) {
        const auto scalars = vd::text::decodeUtf8(key, false);
        if (scalars && scalars->size() == 1) scalars_.emplace((*scalars)[0], id);
    }
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& file) {
    std::error_code ec;
    // With the error code overload, a path that cannot be examined also counts as missing instead
    // of throwing a filesystem error.
    if (!std::filesystem::exists(file, ec)) throw KokoroAneError::vocabMissing(file);
    const auto size = sizeOf(file);
    if (size > maxVocabBytes)
        throw KokoroAneError::vocabParseFailed(
            file, "file size " + std::to_string(size) + " exceeds " + std::to_string(maxVocabBytes) + " bytes");
    const std::string bytes = vd::paths::readFile(file);
    vd::json::Json root;
    try {
        root = vd::json::parse(bytes);
    } catch (const vd::json::JsonError& e) {
        throw KokoroAneError::vocabParseFailed(file, e.what());
    }
    if (!root.is_object()) throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
    Map map;
    for (const auto& [name, value] : root.items()) {
        // One character here means one grapheme cluster, so a name of several scalars can pass.
        // UTF-8 validity is tested before the characters are counted.
        if (name.empty() || !vd::text::isValidUtf8(name) || vd::unicode::characterCount(name) != 1) continue;
        std::int64_t id = 0;
        // Unsigned values are tested first because the JSON library's integer test also accepts
        // them. Checking the range before the cast keeps a value above the signed 64-bit range
        // from turning negative; 2147483648 is already skipped.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) continue;
            id = static_cast<std::int64_t>(u);
        } else if (value.is_number_integer()) {
            id = value.get<std::int64_t>();
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
                continue;
        } else {
            continue;
        }
        map[name] = static_cast<std::int32_t>(id);
    }
    return KokoroAneVocab(std::move(map));
}

// Null means the scalar is unknown. Otherwise the pointer leads into scalars_, so it must not
// outlive this vocabulary.
const std::int32_t* KokoroAneVocab::idOf(char32_t scalar) const {
    const auto it = scalars_.find(scalar);
    return it == scalars_.end() ? nullptr : &it->second;
}

std::size_t KokoroAneVocab::phonemeLength(std::string_view phonemes) {
    std::size_t n = 0;
    forEachScalar(phonemes, [&](char32_t) { ++n; });
    return n;
}

// The limit counts every scalar, including those the table drops later, so a string of unknown
// scalars can still be too long. The result holds between 2 and length + 2 ids; an empty string
// gives just the two end markers.
std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const std::size_t length = phonemeLength(phonemes);
    if (length > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength))
        throw KokoroAneError::phonemeSequenceTooLong(static_cast<long long>(length));
    std::vector<std::int32_t> ids;
    ids.reserve(length + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    forEachScalar(phonemes, [&](char32_t c) {
        if (const std::int32_t* id = idOf(c)) ids.push_back(*id);
    });
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

// Every way of building a pack ends here, so slice can index any row without checking the storage
// again.
KokoroAneDadezPack::KokoroAneDadezPack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount)
        throw KokoroAneError::invalidDadezPack("expected 130560 fp32 elements, got " + std::to_string(storage_.size()));
}

KokoroAneDadezPack KokoroAneDadezPack::load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw KokoroAneError::dadezPackMissing(file);
    const auto size = sizeOf(file);
    if (size % sizeof(float) != 0)
        throw KokoroAneError::invalidDadezPack("file size " + std::to_string(size) +
                                               " is not a multiple of sizeof(Float)=4");
    // Judged on the size alone, so a huge file is never read.
    if (size != byteCount)
        throw KokoroAneError::invalidDadezPack("expected 130560 fp32 elements, got " +
                                               std::to_string(size / sizeof(float)));
    const std::string bytes = vd::paths::readFile(file);
    // The file may change between the size query and the read. This second check keeps the copy
    // below from running past the end of the bytes.
    if (bytes.size() != byteCount)
        throw KokoroAneError::invalidDadezPack("expected 130560 fp32 elements, got " +
                                               std::to_string(bytes.size() / sizeof(float)));
    std::vector<float> values(elementCount);
    std::memcpy(values.data(), bytes.data(), byteCount);
    return KokoroAneDadezPack(std::move(values));
}

// Rows are looked up by name, so their order in the object does not matter and other members are
// ignored. Member "1" fills floats 0 to 255, member "2" floats 256 to 511.
KokoroAneDadezPack KokoroAneDadezPack::loadFromJSON(std::string_view json) {
    vd::json::Json root;
    try {
        root = vd::json::parse(json);
    } catch (const vd::json::JsonError& e) {
        throw KokoroAneError::invalidDadezPack(std::string("JSON dadez pack is not valid JSON: ") + e.what());
    }
    if (!root.is_object()) throw KokoroAneError::invalidDadezPack("JSON dadez pack is not an object");
    std::vector<float> values;
    values.reserve(elementCount);
    for (int k = 1; k <= KokoroAneConstants::dadezPackRows; ++k) {
        const auto it = root.find(std::to_string(k));
        const bool good = it != root.end() && it->is_array() &&
                          it->size() == static_cast<std::size_t>(KokoroAneConstants::dadezPackCols) &&
                          std::all_of(it->begin(), it->end(), [](const vd::json::Json& v) { return v.is_number(); });
        if (!good)
            throw KokoroAneError::invalidDadezPack("JSON dadez pack row " + std::to_string(k) +
                                                   " missing or not 256 numbers");
        for (const auto& v : *it) values.push_back(v.get<float>());
    }
    return KokoroAneDadezPack(std::move(values));
}

// Gives the same byte layout that load reads, so writing it to a file and loading that file
// restores an equal pack.
std::string KokoroAneDadezPack::binaryData() const {
    std::string bytes(byteCount, '\0');
    std::memcpy(bytes.data(), storage_.data(), byteCount);
    return bytes;
}

// The first half of a row is the timbre and the second half the style, the reverse of the order in
// Slice. Length 5 uses row 4, starting at float 1024; lengths 0 and 1 both use row 0, and 600 uses
// row 509. Testing for zero first keeps the unsigned subtraction from wrapping round to the last
// row.
KokoroAneDadezPack::Slice KokoroAneDadezPack::slice(std::size_t phonemeLength) const {
    const std::size_t row = std::clamp<std::size_t>(phonemeLength == 0 ? 0 : phonemeLength - 1, 0, 509);
    const float* base = storage_.data() + row * 256;
    Slice s;
    std::copy(base, base + 128, s.styleTimbre.begin());
    std::copy(base + 128, base + 256, s.styleS.begin());
    return s;
}

}  // namespace vd::speech
