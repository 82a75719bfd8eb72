#pragma once

// Small PocketTTS pack files for the tests: raw float arrays, a tokenizer
// model and voice safetensors files of any layer set.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/speech/TTS/PocketTTS/Tokenizer/SentencePieceModelBytes.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/SafetensorsWriter.hpp"

namespace vd::test {

// COUNT floats 0, 1, 2… as a raw little-endian array.
inline std::string floatBytes(std::size_t count, float start = 0) {
    std::string out(count * 4, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        const float v = start + static_cast<float>(i);
        std::memcpy(out.data() + 4 * i, &v, 4);
    }
    return out;
}

inline std::string tinyTokenizerModel() {
    return modelBytes({{"<unk>", 0, 2}, {"\u2581", -1}, {"a", -1}, {"b", -1}, {"ab", -2}});
}

// A pack's "constants_bin" with the three required files.
inline void writeConstants(const std::filesystem::path& languageRoot, std::size_t rows = 3) {
    const auto c = languageRoot / "constants_bin";
    writeFile(c / "bos_emb.bin", floatBytes(32));
    writeFile(c / "text_embed_table.bin", floatBytes(rows * 1024));
    writeFile(c / "tokenizer.model", tinyTokenizerModel());
}

struct VoiceLayer {
    std::int64_t index;
    bool cache = true, offset = true;
    std::vector<std::int64_t> shape = {2, 1, 3, 16, 64};
    std::string cacheType = "F32", offsetType = "I64";
    std::vector<std::int64_t> offsetShape = {1};
};

// A voice file with the given layers; layer i's cache holds i + 0.5 in every
// value and its offset is 10 + i.
inline std::string voiceFile(const std::vector<VoiceLayer>& layers) {
    SafetensorsWriter writer;
    for (const auto& l : layers) {
        const std::string base = "transformer.layers." + std::to_string(l.index) + ".self_attn/";
        if (l.cache) {
            std::int64_t count = 1;
            for (auto d : l.shape) count *= d;
            const std::vector<float> values(static_cast<std::size_t>(count), static_cast<float>(l.index) + 0.5f);
            std::string bytes(values.size() * 4, '\0');
            std::memcpy(bytes.data(), values.data(), bytes.size());
            writer.add(base + "cache", l.cacheType, l.shape, bytes);
        }
        if (l.offset) {
            const std::int64_t value = 10 + l.index;
            std::string bytes(8, '\0');
            std::memcpy(bytes.data(), &value, 8);
            writer.add(base + "offset", l.offsetType, l.offsetShape, bytes);
        }
    }
    return writer.bytes();
}

}  // namespace vd::test
