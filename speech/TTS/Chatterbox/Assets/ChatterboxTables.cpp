/*
 * Parses a safetensors file held whole in memory and turns its tensors into float matrices or
 * integer lists. A SafetensorsFile checks the header once, on construction, and keeps offsets into
 * its bytes; the value readers then look a tensor up, check its element type and byte count and
 * copy the values out, so loaded tables outlive the file object. The load functions stop at the
 * first tensor that is absent or badly formed. They compare nothing with a model's sizes: that
 * takes a separate call of validate or validateNano on their results.
 */
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ml/DataType.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Table = SafetensorsFile::Table;

// Far above any table a model set ships; keeps a runaway file (or a device
// named like one) from being read whole.
constexpr std::uintmax_t kMaxFileBytes = 8ull << 30;

// Never returns, so the switch cases in the constructor need no break and the readers need no
// value after a failed check.
[[noreturn]] void malformed(const std::string& message) { throw ChatterboxError::malformedAsset(message); }

// A hostile file may name a tensor with megabytes; messages quote its start.
std::string quoted(const std::string& name) { return "'" + vd::text::excerpt(name, 256) + "'"; }

std::string tensor(const std::string& name) { return "tensor " + quoted(name); }

}  // namespace

SafetensorsFile::SafetensorsFile(const fs::path& file)
    : SafetensorsFile(vd::paths::readRegularFile(file, kMaxFileBytes), file.filename().string()) {}

SafetensorsFile::SafetensorsFile(std::string bytes, std::string name)
    : data_(std::move(bytes)), name_(std::move(name)) {
    using Code = vd::ml::SafetensorsError::Code;
    vd::ml::SafetensorsHeader header;
    try {
        header = vd::ml::parseSafetensors(std::span(reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()));
    } catch (const vd::ml::SafetensorsError& e) {
        switch (e.code()) {
            case Code::tooSmall: malformed(name_ + ": truncated header");
            case Code::headerLengthTooLarge:
            case Code::headerOverflow:
            case Code::headerNotObject: malformed(name_ + ": bad JSON header");
            // The JSON reader's own complaint, as it is.
            case Code::headerNotJson: throw;
            default: malformed(name_ + ": entry " + vd::text::excerpt(e.entry(), 256));
        }
    }
    // The first eight bytes hold the header's length, least significant byte first, so the loop
    // runs from byte 7 down. The bytes 00 01 followed by six zeros give 256, and the data section
    // then starts at 264. The eight reads stay in bounds because a file too short for them has
    // already failed in the parser.
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<std::uint8_t>(data_[static_cast<std::size_t>(i)]);
    dataStart_ = 8 + static_cast<std::int64_t>(n);
    for (auto& [key, t] : header) {
        // The overflow tests in table() divide by these dimensions and hold only when none is
        // negative.
        for (const auto d : t.shape)
            if (d < 0) malformed(name_ + ": entry " + vd::text::excerpt(key, 256));
        // The parser's offsets count from the start of the file, an Entry's from the data section:
        // with a data start of 264, a tensor at file offset 1288 gets begin 1024.
        const std::int64_t begin = t.byteOffset - dataStart_;
        entries_[key] = Entry{std::move(t.dtype), std::move(t.shape), begin, begin + t.byteCount};
    }
}

// The reference points into entries_, so it must not outlive this object.
const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) malformed("missing tensor " + quoted(name));
    return it->second;
}

// A view into data_, not a copy; the value readers copy from it before they return.
std::span<const std::uint8_t> SafetensorsFile::bytesOf(const std::string&, const Entry& e) const {
    // The reader bounded every tensor by the file.
    return {reinterpret_cast<const std::uint8_t*>(data_.data()) + dataStart_ + e.begin,
            static_cast<std::size_t>(e.end - e.begin)};
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const Entry& e = entry(name);
    const auto bytes = bytesOf(name, e);
    const std::size_t width = e.dtype == "F32" ? 4 : 2;
    if (bytes.size() % width != 0) {
        malformed(tensor(name) + ": " + std::to_string(bytes.size()) + " bytes not " + std::to_string(width) +
                  "-aligned");
    }
    std::vector<float> values(bytes.size() / width);
    if (e.dtype == "F32") {
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
    } else if (e.dtype == "F16") {
        // The header's length need not be even, so a tensor can begin at an odd address. Reading
        // 16-bit values through a misaligned pointer is undefined behaviour, so such data is first
        // copied into an aligned buffer.
        if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint16_t) == 0) {
            vd::ml::halfToFloat(reinterpret_cast<const std::uint16_t*>(bytes.data()), values.data(), values.size());
        } else {
            std::vector<std::uint16_t> halves(values.size());
            if (!halves.empty()) std::memcpy(halves.data(), bytes.data(), bytes.size());
            vd::ml::halfToFloat(halves.data(), values.data(), values.size());
        }
    } else {
        malformed(tensor(name) + ": unsupported dtype " + e.dtype);
    }
    return values;
}

// No other integer type is converted: an I64 tensor is refused, not narrowed. The shape is
// ignored, so the result is one flat list.
std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const Entry& e = entry(name);
    if (e.dtype != "I32") malformed(tensor(name) + ": expected I32, got " + e.dtype);
    const auto bytes = bytesOf(name, e);
    if (bytes.size() % 4 != 0) malformed(tensor(name) + ": " + std::to_string(bytes.size()) + " bytes not 4-aligned");
    std::vector<std::int32_t> values(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// A shape of [2, 3, 4] becomes 6 rows of 4 columns, [192] becomes 1 row of 192, and an empty shape
// a single value. A zero dimension gives an empty table, which passes here if the tensor has no
// bytes.
Table SafetensorsFile::table(const std::string& name) const {
    const Entry& e = entry(name);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    Table t;
    t.cols = e.shape.empty() ? 1 : e.shape.back();
    t.rows = 1;
    for (std::size_t i = 0; i + 1 < e.shape.size(); ++i) {
        const std::int64_t d = e.shape[i];
        // Tested by division before the multiplication, since signed overflow would itself be
        // undefined.
        if (d != 0 && t.rows > kMax / d) malformed(tensor(name) + ": shape overflow");
        t.rows *= d;
    }
    if (t.cols != 0 && t.rows > kMax / t.cols) malformed(tensor(name) + ": shape overflow");
    t.values = floatValues(name);
    // Ties the shape to the stored bytes, which floatValues ignores: an F32 tensor of shape [34,
    // 1024] must hold 34,816 values, that is 139,264 bytes. Without this, row() could point past
    // the values.
    if (static_cast<std::int64_t>(t.values.size()) != t.rows * t.cols) malformed(tensor(name) + " shape/data mismatch");
    return t;
}

ChatterboxTables ChatterboxTables::load(const fs::path& tablesFile) {
    const SafetensorsFile file(tablesFile);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Dadez ChatterboxTables::loadDadez(const fs::path& dadezFile) {
    const SafetensorsFile file(dadezFile);
    Dadez dadez;
    dadez.condEmb = file.table("t3_cond_emb");
    dadez.promptFeat = file.table("prompt_feat");
    dadez.promptTokens = file.int32Values("prompt_token");
    // Only the values are kept, so [192] and [1, 192] load alike and the later check compares just
    // the element count.
    dadez.embedding = file.table("embedding").values;
    return dadez;
}

ChatterboxTables::Nano ChatterboxTables::loadNano(const fs::path& tablesFile) {
    const SafetensorsFile file(tablesFile);
    Nano tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    return tables;
}

namespace {

// MOST_FRAMES: the prompt frames a voice may hold.
void checkDadez(const ChatterboxTables::Dadez& dadez, std::int64_t width, const ChatterboxGeometry& g,
                std::int64_t mostFrames) {
    // The clip's frames and tokens must describe the same length, two frames a token: 250 tokens
    // need exactly 500 rows. With a limit of 1000 frames a voice can therefore hold at most 500
    // tokens.
    const auto& feat = dadez.promptFeat;
    if (dadez.condEmb.cols != width || feat.cols != g.melChannels || feat.rows > mostFrames ||
        feat.rows != 2 * static_cast<std::int64_t>(dadez.promptTokens.size()) ||
        static_cast<std::int64_t>(dadez.embedding.size()) != g.speakerEmbeddingSize) {
        malformed("dadez dimensions mismatch");
    }
}

}  // namespace

// Widths must match exactly, while row counts are lower bounds, so a table with spare rows passes.
void ChatterboxTables::validate(const ChatterboxTables& t, const Dadez& dadez, const ChatterboxGeometry& g) {
    const std::int64_t width = g.hiddenSize;
    if (t.textEmb.cols != width || t.speechEmb.cols != width || t.textPos.cols != width || t.speechPos.cols != width ||
        t.textEmb.rows < g.textVocabSize || t.speechEmb.rows < g.outputVocabSize || t.textPos.rows < g.prefillLength ||
        t.speechPos.rows < g.maxContext) {
        malformed("tables dimensions mismatch");
    }
    checkDadez(dadez, width, g, g.melFrameBucket);
}

// Nano has no position tables to check. For the extended capacity the geometry allows 2000 mel
// frames, but the smaller of 2000 and 1000 is used, so a voice is still held to 1000.
void ChatterboxTables::validateNano(const Nano& t, const Dadez& dadez, const ChatterboxGeometry& g) {
    const std::int64_t width = g.hiddenSize;
    if (t.textEmb.cols != width || t.speechEmb.cols != width || t.textEmb.rows < g.textVocabSize ||
        t.speechEmb.rows < g.outputVocabSize) {
        malformed("tables dimensions mismatch");
    }
    // One voice serves both capacities: its frames fit the standard one's.
    checkDadez(dadez, width, g, std::min<std::int64_t>(g.melFrameBucket, ChatterboxNanoConstants::melFrameBucket));
}

}  // namespace vd::speech
