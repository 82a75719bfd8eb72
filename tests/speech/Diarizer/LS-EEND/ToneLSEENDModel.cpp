/*
 * Builds a small LS-EEND model folder from a metadata record: the TorchScript source is put
 * together as text, saved as model.pt, and described by a metadata JSON. The record's numbers are
 * spliced in as literals, so a saved model fits one chunk size, delay and speaker count only. The
 * program, the declared input shapes and the default config text all come from the same record,
 * which keeps them in agreement. Tests usually start from toneMetadata(), may change fields, and
 * pass the result to writeToneLSEEND(), which calls configText() unless the options replace that
 * text.
 */
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"

#include <nlohmann/json.hpp>

#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace {

std::string lseendNumber(std::int64_t value) { return std::to_string(value); }

// Writes the extents as a JSON array to be pasted into the metadata text: {1, 45, 23} becomes "[1,
// 45, 23]".
std::string lseendShape(std::initializer_list<std::int64_t> extents) {
    std::string out = "[";
    for (auto it = extents.begin(); it != extents.end(); ++it)
        out += (it == extents.begin() ? "" : ", ") + lseendNumber(*it);
    return out + "]";
}

}  // namespace

// Several fields depend on each other. A frame is hopLength * subsampling = 800 samples, which at
// 8000 Hz is the 0.1 s of frameDurationSeconds, so these four change together. nUnits must be a
// multiple of nHeads and no smaller than maxSpeakers, because the program keeps one row of the CNN
// window per speaker.
LSEENDMetadata toneMetadata(std::int64_t chunkSize, std::int64_t convDelay) {
    LSEENDMetadata m;
    m.chunkSize = chunkSize;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 3;
    m.sampleRate = 8000;
    // Sizes the decoder state, while maxSpeakers sets the width of "probs". The two differ here,
    // so mixing them up changes a shape.
    m.maxNspks = 4;
    m.hopLength = 80;
    m.winLength = 200;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = convDelay;
    m.nUnits = 16;
    m.nHeads = 2;
    m.encNLayers = 2;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

std::string configText(const LSEENDMetadata& m, bool snakeCase) {
    // Picks one of the two spellings for the whole object, so a text never mixes them.
    // "subsampling" reads the same in both.
    const auto key = [&](const char* snake, const char* field) { return snakeCase ? snake : field; };
    nlohmann::json j;
    j[key("chunk_size", "chunkSize")] = m.chunkSize;
    j[key("frame_duration_seconds", "frameDurationSeconds")] = m.frameDurationSeconds;
    j[key("max_speakers", "maxSpeakers")] = m.maxSpeakers;
    j[key("sample_rate", "sampleRate")] = m.sampleRate;
    j[key("max_nspks", "maxNspks")] = m.maxNspks;
    j[key("hop_length", "hopLength")] = m.hopLength;
    j[key("win_length", "winLength")] = m.winLength;
    j[key("n_mels", "nMels")] = m.nMels;
    j[key("context_size", "contextSize")] = m.contextSize;
    j[key("subsampling", "subsampling")] = m.subsampling;
    j[key("conv_delay", "convDelay")] = m.convDelay;
    j[key("n_units", "nUnits")] = m.nUnits;
    j[key("n_heads", "nHeads")] = m.nHeads;
    j[key("enc_n_layers", "encNLayers")] = m.encNLayers;
    j[key("dec_n_layers", "decNLayers")] = m.decNLayers;
    j[key("conv_kernel_size", "convKernelSize")] = m.convKernelSize;
    return j.dump();
}

void writeToneLSEEND(const fs::path& folder, const LSEENDMetadata& m, const ToneModelOptions& options) {
    const std::int64_t c = m.chunkSize;
    // The first d columns of the CNN window hold the frames still owed. They are joined ahead of
    // the c fresh ones; the first c rows go out and the next d are stored. With c = 2 and d = 3,
    // stored rows 0 and 1 go out, and stored row 2 with both fresh rows is kept. After a reset the
    // first d frames are therefore zeros.
    const std::int64_t d = m.convDelay;
    const std::int64_t s = m.maxSpeakers;
    // Inserted as a literal into level = decay * level + (1 - decay) * input. At 0.5 a steady
    // input of 3 gives 1.5, then 2.25, and sigmoid((level - 1) * 2) turns these into about 0.73
    // and 0.92. A level of exactly 1 gives 0.5.
    const std::string decay = std::to_string(options.decay);
    // The failure branch has to come first in the body and keep the four-space indent, as the text
    // is parsed as Python. With a limit of 2, two chunks run and the third fails. The caches are
    // cloned before being written, which keeps their unused entries and leaves the input arrays
    // untouched.
    vd::ml::test::saveModule(
        folder / "model.pt",
        R"(
def forward(self, features: Tensor, enc_kv: Tensor, enc_scale: Tensor, enc_conv_cache: Tensor, cnn_window: Tensor, dec_kv: Tensor, dec_scale: Tensor, valid_mask: Tensor) -> Dict[str, Tensor]:
)" +
            (options.failAfterChunks ? "    if float(enc_scale[0, 0]) >= " + lseendNumber(*options.failAfterChunks) +
                                           ".0:\n        features = features.reshape([-1, 7, 1000003])\n"
                                     : std::string()) +
            R"(    core = features[0, )" + lseendNumber(m.melFrames() - c * m.subsampling) + ":" +
            lseendNumber(m.melFrames()) + R"(]
    grouped = core.reshape([)" +
            lseendNumber(c) + ", " + lseendNumber(m.subsampling) + ", " + lseendNumber(m.nMels) + R"(])
    low = grouped[:, :, 1:5].amax(2).mean(1)
    high = grouped[:, :, 17:21].amax(2).mean(1)
    smoothLow = enc_conv_cache[0, 0, 0, 0]
    smoothHigh = enc_conv_cache[0, 0, 0, 1]
    fresh = torch.full([)" +
            lseendNumber(c) + ", " + lseendNumber(s) + R"(], 0.01)
    for i in range()" +
            lseendNumber(c) + R"():
        smoothLow = )" +
            decay + " * smoothLow + (1.0 - " + decay + R"() * low[i]
        smoothHigh = )" +
            decay + " * smoothHigh + (1.0 - " + decay + R"() * high[i]
        fresh[i, 0] = torch.sigmoid((smoothLow - 1.0) * 2.0)
        fresh[i, 1] = torch.sigmoid((smoothHigh - 1.0) * 2.0)
    conv = enc_conv_cache.clone()
    conv[0, 0, 0, 0] = smoothLow
    conv[0, 0, 0, 1] = smoothHigh
    delayed = torch.cat([cnn_window[0, 0:)" +
            lseendNumber(s) + ", 0:" + lseendNumber(d) + R"(].transpose(0, 1), fresh], 0)
    window = cnn_window.clone()
    window[0, 0:)" +
            lseendNumber(s) + ", 0:" + lseendNumber(d) + "] = delayed[" + lseendNumber(c) + ":" + lseendNumber(c + d) +
            R"(].transpose(0, 1)
    return {"probs": delayed[0:)" +
            lseendNumber(c) + R"(].unsqueeze(0),
            "enc_kv_new": enc_kv * 0.5 + 1.0,
            "enc_scale_new": enc_scale + 1.0,
            "enc_conv_cache_new": conv,
            "cnn_window_new": window,
            "dec_kv_new": dec_kv * 0.9,
            "dec_scale_new": dec_scale + valid_mask.sum()}
)");
    // Integer division, so nHeads must divide nUnits: 16 / 2 = 8 gives memories of 8 x 8 per head.
    const std::int64_t head = m.nUnits / m.nHeads;
    nlohmann::json metadata =
        nlohmann::json::parse(R"({"inputs": [
        {"name": "features", "dataType": "float32", "shape": )" +
                              lseendShape({1, m.melFrames(), m.nMels}) + R"(},
        {"name": "enc_kv", "dataType": "float32", "shape": )" +
                              lseendShape({m.encNLayers, 1, m.nHeads, head, head}) + R"(},
        {"name": "enc_scale", "dataType": "float32", "shape": )" +
                              lseendShape({m.encNLayers, 1}) + R"(},
        {"name": "enc_conv_cache", "dataType": "float32", "shape": )" +
                              lseendShape({m.encNLayers, 1, m.convKernelSize, m.nUnits}) + R"(},
        {"name": "cnn_window", "dataType": "float32", "shape": )" +
                              lseendShape({1, m.nUnits, 2 * d}) + R"(},
        {"name": "dec_kv", "dataType": "float32", "shape": )" +
                              lseendShape({m.decNLayers, m.maxNspks, m.nHeads, head, head}) + R"(},
        {"name": "dec_scale", "dataType": "float32", "shape": )" +
                              lseendShape({m.decNLayers, 1}) + R"(},
        {"name": "valid_mask", "dataType": "float32", "shape": )" +
                              lseendShape({1, c}) + R"(}],
      "outputs": [{"name": "probs", "dataType": "float32"}]})");
    // Three cases: an unset option gives the text made from m, a non-empty one is written as it
    // stands, even if it contradicts the program, and an empty one drops the entry while the
    // surrounding object stays.
    const std::string config = options.config.value_or(configText(m));
    metadata["userDefinedMetadata"] = nlohmann::json::object();
    if (!config.empty()) metadata["userDefinedMetadata"]["config"] = config;
    vd::ml::test::writeMetadata(folder, metadata.dump(2));
}

}  // namespace vd::speech::test
