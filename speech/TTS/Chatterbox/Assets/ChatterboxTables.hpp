#pragma once

// The embedding tables and voices of both Chatterbox engines, kept beside
// the models in safetensors files, with the dimension checks that tie them
// to the models. Every failure is ChatterboxError malformedAsset naming the
// file or the tensor, except that a file that cannot be read gives the
// file system's error and a header that is no JSON the safetensors
// reader's (vd::ml::SafetensorsError).

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/Safetensors.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"

namespace vd::speech {

// One opened file: its bytes, held whole, and its tensors.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        // Byte offsets within the data section, begin ≤ end.
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& file);
    // The same over bytes already read; NAME stands for the file in messages.
    SafetensorsFile(std::string bytes, std::string name);

    // "missing tensor 'NAME'" when absent.
    const Entry& entry(const std::string& name) const;
    // F32, or F16 widened; the shape is not consulted.
    std::vector<float> floatValues(const std::string& name) const;
    // I32 only.
    std::vector<std::int32_t> int32Values(const std::string& name) const;
    struct Table;
    // The last dimension as columns, the product of the others as rows.
    Table table(const std::string& name) const;

    const std::map<std::string, Entry>& entries() const { return entries_; }
    std::int64_t dataStart() const { return dataStart_; }

private:
    std::span<const std::uint8_t> bytesOf(const std::string& name, const Entry& entry) const;

    std::string data_;
    std::string name_;
    std::map<std::string, Entry> entries_;
    std::int64_t dataStart_ = 0;
};

// One row-major float matrix.
struct SafetensorsFile::Table {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values;

    // Row R's first value.
    const float* row(std::int64_t r) const { return values.data() + r * cols; }
};

struct ChatterboxTables {
    using Table = SafetensorsFile::Table;

    // A voice: the conditioning rows fed before the text, the speech tokens
    // and mel frames of its reference clip, and its speaker embedding.
    struct Dadez {
        Table condEmb;
        std::vector<std::int32_t> promptTokens;
        Table promptFeat;
        std::vector<float> embedding;
    };

    // Chatterbox Nano's pair.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;
    Table speechEmb;
    Table textPos;
    Table speechPos;

    // "text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb", in that order.
    static ChatterboxTables load(const std::filesystem::path& tablesFile);
    // "t3_cond_emb", "prompt_feat", "prompt_token", "embedding", in that order.
    static Dadez loadDadez(const std::filesystem::path& dadezFile);
    static Nano loadNano(const std::filesystem::path& tablesFile);

    // "tables dimensions mismatch" / "dadez dimensions mismatch" unless the
    // tables and the voice fit GEOMETRY's width, vocabularies, windows and
    // mel frames.
    static void validate(const ChatterboxTables& tables, const Dadez& dadez,
                         const ChatterboxGeometry& geometry = ChatterboxGeometry::production());
    // Nano's checks against its GEOMETRY (production: 768 wide, at least
    // 50,276 text and 6,563 speech rows).
    static void validateNano(const Nano& tables, const Dadez& dadez, const ChatterboxGeometry& geometry);
};

}  // namespace vd::speech
