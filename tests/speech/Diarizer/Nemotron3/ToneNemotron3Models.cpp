/*
 * Writes small TorchScript bundles that diarize by loudness: a projection averages two mel bands
 * into channels 0 and 1, and a sigmoid turns each level into one speaker's probability. The full
 * form holds the projection and joins cache, FIFO and chunk itself, while the split form receives
 * the joined rows and finds the table in a file beside the bundle. Both share the same scoring
 * text and table, so they score equal rows alike. The projection, the silence embedding and the
 * scoring constants depend on each other and must change together.
 */
#include "tests/speech/Diarizer/Nemotron3/ToneNemotron3Models.hpp"

#include <cstring>
#include <map>

#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace {

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Probabilities of every row of SEQ from its first two channels; the level
// of a loud tone band sits well above the floor (-16.6), silence at it.
const char* scoring = R"(
    p0 = torch.sigmoid((seq[:, 0] + 13.6) * 1.5)
    p1 = torch.sigmoid((seq[:, 1] + 13.6) * 1.5)
    quiet = torch.full_like(p0, 0.01)
    scored = torch.stack([p0, p1, quiet, quiet, quiet, quiet, quiet, quiet], 1)
)";

// Builds only the "outputs" member, without a trailing comma or closing brace, so the caller must
// place it last and close the object. With declareTypes off, the dataType key is left out
// altogether.
std::string outputsMetadata(bool declareTypes, bool withEmbeddings) {
    const std::string type = declareTypes ? R"(, "dataType": "float32")" : "";
    std::string text =
        R"("outputs": [{"name": "speaker_preds")" + type + R"(}, {"name": "speaker_preds_10ms")" + type + "}";
    if (withEmbeddings) text += R"(, {"name": "chunk_pre_encode_embs")" + type + "}";
    return text + "]";
}

}  // namespace

// Returns an empty string when nothing is thrown, so tests can compare messages directly.
// Exceptions not derived from std::exception pass through.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The table is row-major, 1024 inputs by 512 channels, and an input row is frame * 128 + band:
// frame 1, band 8 is row 136. Channel 0 averages 8 frames of 10 bands, hence 1/80, and channel 1
// averages 8 frames of 16 bands, hence 1/128. Widening a band without changing its weight would
// shift the level that scoring expects.
std::vector<float> toneProjection() {
    std::vector<float> table(1024 * 512, 0.0f);
    for (int frame = 0; frame < 8; ++frame) {
        for (int band = 8; band < 18; ++band)
            table[static_cast<std::size_t>((frame * 128 + band) * 512 + 0)] = 1.0f / 80;
        for (int band = 72; band < 88; ++band) {
            table[static_cast<std::size_t>((frame * 128 + band) * 512 + 1)] = 1.0f / 128;
        }
    }
    // Channel 2 cycles from -3/64 to 3/64 by row. Scoring ignores it, but it gives the embeddings
    // a value that depends on input order, which the plain averages do not.
    for (int r = 0; r < 1024; ++r) table[static_cast<std::size_t>(r * 512 + 2)] = static_cast<float>((r % 7) - 3) / 64;
    return table;
}

// Puts both speaker channels at the silence floor: (-16.6 + 13.6) * 1.5 = -4.5, whose sigmoid is
// about 0.011, so a silence row scores as nobody speaking.
std::vector<float> toneSilenceEmbedding() {
    std::vector<float> values(512, 0.0f);
    values[0] = -16.6f;
    values[1] = -16.6f;
    return values;
}

// Copies the raw floats in the machine's byte order, with no header; the string may contain zero
// bytes, so its size matters, not a terminator.
std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

void writeToneNemotron3(const fs::path& folder, const Nemotron3Config& config, bool declareTypes) {
    const fs::path bundle = folder / config.modelFileName;
    const std::int64_t packed = config.packedFrames();
    if (config.splitGraph) {
        // The rows arrive already projected and joined, so the model only scores them. The mask,
        // one value per row, zeroes the rows it marks with 0.
        vd::ml::test::saveModule(bundle / "model.pt", R"(
def forward(self, packed: Tensor, attn_bias: Tensor, output_mask: Tensor) -> Dict[str, Tensor]:
    seq = packed[0]
)" + std::string(scoring) + R"(
    preds = scored * output_mask[0]
    return {"speaker_preds": preds.unsqueeze(0), "speaker_preds_10ms": preds.repeat_interleave(8, 0).unsqueeze(0)}
)");
        vd::ml::test::writeMetadata(bundle, R"({"inputs": [
            {"name": "packed", "dataType": "float32", "shape": [1, )" +
                                                decimal(packed) + R"(, 512]},
            {"name": "attn_bias", "dataType": "float32", "shape": [1, 1, 1, )" +
                                                decimal(packed) + R"(]},
            {"name": "output_mask", "dataType": "float32", "shape": [1, )" +
                                                decimal(packed) + R"(, 1]}],
          )" + outputsMetadata(declareTypes, false) +
                                                "}");
        vd::test::writeFile(folder / "pre_encode_proj_t.bin", floatBytes(toneProjection()));
    } else {
        const auto table = toneProjection();
        // Eight mel frames of 128 bands are flattened into one row of 1024, so the chunk's mel
        // length must be a multiple of 8. Only the valid cache and FIFO rows are joined, in that
        // order, before the chunk: with 9 of each, the chunk starts at row 18. Rows past the
        // sequence stay zero, and repeat_interleave gives each row's scores 8 times for the 10 ms
        // output.
        vd::ml::test::saveModuleWithBuffers(bundle / "model.pt", R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
    frames = chunk.size(1) // 8
    embs = torch.matmul(chunk[0].reshape([frames, 1024]), self.proj)
    c = int(spkcache_lengths[0])
    f = int(fifo_lengths[0])
    seq = torch.cat([spkcache[0, 0:c], fifo[0, 0:f], embs], 0)
)" + std::string(scoring) + R"(
    preds = torch.zeros([)" + decimal(packed) + R"(, 8])
    preds[0:seq.size(0)] = scored
    return {"speaker_preds": preds.unsqueeze(0), "speaker_preds_10ms": preds.repeat_interleave(8, 0).unsqueeze(0), "chunk_pre_encode_embs": embs.unsqueeze(0)}
)",
                                            {{"proj", {{1024, 512}, std::vector<double>(table.begin(), table.end())}}});
        // The shapes come from the same config the diarizer is given, so buffers sized from it fit
        // the model's inputs.
        vd::ml::test::writeMetadata(bundle, R"({"inputs": [
            {"name": "chunk", "dataType": "float32", "shape": [1, )" +
                                                decimal(config.chunkMelFrames()) + R"(, 128]},
            {"name": "chunk_lengths", "dataType": "int32", "shape": [1]},
            {"name": "spkcache", "dataType": "float32", "shape": [1, )" +
                                                decimal(config.spkcacheLen) + R"(, 512]},
            {"name": "spkcache_lengths", "dataType": "int32", "shape": [1]},
            {"name": "fifo", "dataType": "float32", "shape": [1, )" +
                                                decimal(config.fifoLen) + R"(, 512]},
            {"name": "fifo_lengths", "dataType": "int32", "shape": [1]}],
          )" + outputsMetadata(declareTypes, true) +
                                                "}");
    }
    // What the hub's compiled bundles hold and "bundle present" looks for.
    vd::test::writeFile(bundle / "coremldata.bin", "placeholder");
    vd::test::writeFile(folder / "learnable_sil_emb.bin", floatBytes(toneSilenceEmbedding()));
}

}  // namespace vd::speech::test
