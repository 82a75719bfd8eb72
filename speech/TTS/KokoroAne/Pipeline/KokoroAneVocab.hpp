#pragma once

// The Kokoro phoneme vocabulary and dadez (voice) packs. A vocabulary maps
// one-character phoneme strings to model ids; a pack holds 510 style rows of
// 256 floats, row r for a phoneme string of r + 1 scalars.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::speech {

class KokoroAneVocab {
public:
    // Keys are single characters (extended grapheme clusters) in UTF-8.
    using Map = std::unordered_map<std::string, std::int32_t>;

    KokoroAneVocab() = default;
    explicit KokoroAneVocab(Map map);

    // Reads "vocab.json": a JSON object of one-character names to integer
    // ids. Members with other names, non-integer values or ids outside 32
    // bits are skipped. Throws KokoroAneError::vocabMissing, vocabParseFailed.
    static KokoroAneVocab load(const std::filesystem::path& file);

    // The ids of a phoneme string, 0 at both ends; scalars the map does not
    // know are left out. More than 510 scalars throws
    // KokoroAneError::phonemeSequenceTooLong.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

    // The id of one scalar looked up as a one-scalar character.
    const std::int32_t* idOf(char32_t scalar) const;

    // Unicode scalars of a phoneme string (malformed bytes count one each).
    static std::size_t phonemeLength(std::string_view phonemes);

    const Map& map() const { return map_; }

private:
    Map map_;
    std::unordered_map<char32_t, std::int32_t> scalars_;
};

class KokoroAneDadezPack {
public:
    static constexpr std::size_t elementCount = 510 * 256;
    static constexpr std::size_t byteCount = elementCount * sizeof(float);

    struct Slice {
        std::array<float, 128> styleS;
        std::array<float, 128> styleTimbre;
    };

    // Exactly 130,560 floats, else KokoroAneError::invalidDadezPack.
    explicit KokoroAneDadezPack(std::vector<float> storage);

    // The raw little-endian form. Its size is checked before it is read.
    static KokoroAneDadezPack load(const std::filesystem::path& file);
    // The JSON form: members "1" to "510", each 256 numbers.
    static KokoroAneDadezPack loadFromJSON(std::string_view json);

    // The raw form's bytes.
    std::string binaryData() const;
    // The row for a phoneme length, clamped to rows 0..509.
    Slice slice(std::size_t phonemeLength) const;

    const std::vector<float>& storage() const { return storage_; }
    friend bool operator==(const KokoroAneDadezPack&, const KokoroAneDadezPack&) = default;

private:
    std::vector<float> storage_;
};

}  // namespace vd::speech
