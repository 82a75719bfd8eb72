/*
 * Generates two toy diarization models as Torch source text, each saved beside a JSON description
 * of its inputs and outputs. Both paste in the same level computation, which reads a time-major
 * matrix called mel and a count called frames, so each forward must define those two first. Mel
 * frames past the given length are overwritten with -16.6, which the + 16.6 turns into level 0. A
 * level then becomes a probability through sigmoid((level - 8) * 1.5): 8 gives 0.5, 10 gives about
 * 0.95 and silence practically 0.
 */
#include "tests/speech/Diarizer/Sortformer/ToneSpeakerModels.hpp"

#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace {

using vd::ml::test::saveModule;
using vd::ml::test::writeMetadata;

// Per output frame (8 mel frames), the mean over its mel frames of the
// loudest band near 300 Hz and near 2.5 kHz, above the log floor.
const char* levels = R"(
    grouped = mel.reshape([frames, 8, 128])
    low = grouped[:, :, 8:18].amax(2).mean(1) + 16.6
    high = grouped[:, :, 72:88].amax(2).mean(1) + 16.6
)";

std::string n(std::int64_t value) { return std::to_string(value); }

}  // namespace

void writeToneSortformer(const fs::path& bundle, const SortformerConfig& config, const std::string& metadata) {
    // Cache and FIFO capacity. speaker_preds has this many rows plus the chunk's frames whatever
    // the real lengths are; valid rows are packed from the top and the rest stay zero. With 10
    // cache and 5 FIFO frames the chunk's probabilities start at row 15.
    const std::int64_t rows = config.spkcacheLen + config.fifoLen;
    // Only the first c cache and f FIFO rows enter the sequence, so padding behind them has no
    // effect. The reported length rounds up: 105 valid mel frames give (105 + 7) // 8 = 14.
    saveModule(bundle / "model.pt", R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor) -> Dict[str, Tensor]:
    total = chunk.size(1)
    frames = total // 8
    valid = torch.arange(total).reshape([total, 1]) < chunk_lengths.reshape([1, 1])
    mel = torch.where(valid, chunk[0], torch.full_like(chunk[0], -16.6))
)" + std::string(levels) + R"(
    embs = torch.zeros([frames, 512])
    embs[:, 0] = low
    embs[:, 1] = high
    c = int(spkcache_lengths[0])
    f = int(fifo_lengths[0])
    seq = torch.cat([spkcache[0, 0:c], fifo[0, 0:f], embs], 0)
    p0 = torch.sigmoid((seq[:, 0] - 8.0) * 1.5)
    p1 = torch.sigmoid((seq[:, 1] - 8.0) * 1.5)
    quiet = torch.full_like(p0, 0.01)
    preds = torch.zeros([)" + n(rows) + R"( + frames, 4])
    preds[0:seq.size(0)] = torch.stack([p0, p1, quiet, quiet], 1)
    length = (chunk_lengths.long() + 7) // 8
    return {"speaker_preds": preds.unsqueeze(0), "chunk_pre_encoder_embs": embs.unsqueeze(0), "chunk_pre_encoder_lengths": length}
)");
    // The sizes are written as JSON strings, not numbers. A replacement is pasted in unchanged, so
    // it must be valid JSON by itself.
    const std::string sizes = metadata.empty()
                                  ? R"({"chunk_len": ")" + n(config.chunkLen) + R"(", "chunk_left_context": ")" +
                                        n(config.chunkLeftContext) + R"(", "chunk_right_context": ")" +
                                        n(config.chunkRightContext) + R"(", "fifo_len": ")" + n(config.fifoLen) +
                                        R"(", "spkcache_len": ")" + n(config.spkcacheLen) + R"("})"
                                  : metadata;
    writeMetadata(bundle, R"({"inputs": [
        {"name": "chunk", "dataType": "float32", "shape": [1, )" +
                              n(config.chunkMelFrames()) + R"(, 128]},
        {"name": "chunk_lengths", "dataType": "int32", "shape": [1]},
        {"name": "fifo", "dataType": "float32", "shape": [1, )" +
                              n(config.fifoLen) + R"(, 512]},
        {"name": "fifo_lengths", "dataType": "int32", "shape": [1]},
        {"name": "spkcache", "dataType": "float32", "shape": [1, )" +
                              n(config.spkcacheLen) + R"(, 512]},
        {"name": "spkcache_lengths", "dataType": "int32", "shape": [1]}],
      "outputs": [
        {"name": "speaker_preds", "dataType": "float32"},
        {"name": "chunk_pre_encoder_embs", "dataType": "float32"},
        {"name": "chunk_pre_encoder_lengths", "dataType": "int32"}],
      "userDefinedMetadata": )" +
                              sizes + "}");
}

void writeToneOfflineSortformer(const fs::path& bundle) {
    // The input is [1, 128, time], so it is transposed before the shared level text can group it
    // by time. A mel_length of 3071 in a 3072-frame input takes the first return, 3072 the second.
    saveModule(bundle / "model.pt", R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    total = mel.size(2)
    frames = total // 8
    timeMajor = mel[0].transpose(0, 1)
    valid = torch.arange(total).reshape([total, 1]) < mel_length.reshape([1, 1])
    mel = torch.where(valid, timeMajor, torch.full_like(timeMajor, -16.6))
)" + std::string(levels) + R"(
    p0 = torch.sigmoid((low - 8.0) * 1.5)
    p1 = torch.sigmoid((high - 8.0) * 1.5)
    quiet = torch.full_like(p0, 0.01)
    if int(mel_length[0]) < total:
        return {"speaker_preds": torch.stack([quiet, quiet, p0, p1], 1).unsqueeze(0)}
    return {"speaker_preds": torch.stack([p0, p1, quiet, quiet], 1).unsqueeze(0)}
)");
    writeMetadata(bundle, R"({"inputs": [
        {"name": "mel", "dataType": "float32", "shape": [1, 128, 3072]},
        {"name": "mel_length", "dataType": "int32", "shape": [1]}],
      "outputs": [{"name": "speaker_preds", "dataType": "float32"}]})");
}

}  // namespace vd::speech::test
