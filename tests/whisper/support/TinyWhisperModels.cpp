/*
 * Writes folders of tiny TorchScript models, each with a metadata.json, for a Whisper pipeline to
 * load. The models of writeTinyWhisperModels() carry a script through the pipeline: scriptWindow()
 * hides token and frame numbers in the audio, the mel and encoder stages pass them on, and the
 * decoder reads them back at its current position. writeRandomWhisperModels() writes small
 * networks with seeded weights that do real arithmetic instead. Model code and metadata state the
 * same names and shapes separately, so a change to one has to be made in the other.
 */
#include "tests/whisper/support/TinyWhisperModels.hpp"

#include "tests/whisper/support/TinyTokenizer.hpp"

#include "tests/support/TinyModels.hpp"

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace vd::whisper::test {

namespace fs = std::filesystem;

namespace {

using vd::ml::test::saveModule;

// Creates missing parent folders, so a caller can name a file inside a bundle that does not exist
// yet. An existing file is replaced, and a stream that has failed raises an exception.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string n(std::int64_t value) { return std::to_string(value); }

// In both layouts the result is used as a folder that takes model.pt and metadata.json, even where
// its name ends in "model.mlmodel".
fs::path bundle(const fs::path& folder, const std::string& name, bool package) {
    return package ? folder / (name + ".mlpackage") / "Data/com.apple.CoreML/model.mlmodel"
                   : folder / (name + ".mlmodelc");
}

}  // namespace

void writeTinyWhisperModels(const fs::path& folder, const TinyModelShape& shape) {
    // The window must be a whole number of hops: the model reshapes the audio to frames × hop,
    // which fails if samples are left over.
    const std::int64_t frames = shape.windowSamples / kTinyHop;
    // Zero stands for the size of the tokenizer written at the end. Another value changes the
    // logits width but not that tokenizer.
    const std::int64_t vocabulary = shape.vocabulary ? shape.vocabulary : tinyVocabulary().size;
    const std::int64_t e = shape.cacheWidth, l = shape.cacheLength;

    const auto mel = bundle(folder, "MelSpectrogram", shape.packages);
    // Keeps the first two samples of each hop and drops the rest. Row 0 of the result holds the
    // token numbers and row 1 the alignment frames, one column per frame, just where
    // scriptWindow() puts them.
    saveModule(mel / "model.pt",
               "def forward(self, audio: Tensor) -> Dict[str, Tensor]:\n"
               "    frames = audio.reshape([" +
                   n(frames) + ", " + n(kTinyHop) +
                   "])\n"
                   "    rows = torch.stack([frames.select(1, 0), frames.select(1, 1)], 0)\n"
                   "    return {\"melspectrogram_features\": rows.reshape([1, 2, 1, " +
                   n(frames) + "]).half()}\n");
    writeText(mel / "metadata.json", R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [)" +
                                         n(shape.windowSamples) + R"(]}],
                  "outputs": [{"name": "melspectrogram_features", "dataType": "float16", "shape": [1, 2, 1, )" +
                                         n(frames) + "]}]}");

    const auto encoder = bundle(folder, "AudioEncoder", shape.packages);
    // Hands the two rows on unchanged, so the decoder sees the numbers that were written into the
    // audio.
    saveModule(encoder / "model.pt",
               "def forward(self, melspectrogram_features: Tensor) -> Dict[str, Tensor]:\n"
               "    return {\"encoder_output_embeds\": melspectrogram_features.half()}\n");
    writeText(encoder / "metadata.json",
              R"({"inputs": [{"name": "melspectrogram_features", "dataType": "float16", "shape": [1, 2, 1, )" +
                  n(frames) + R"(]}],
                  "outputs": [{"name": "encoder_output_embeds", "dataType": "float16", "shape": [1, 2, 1, )" +
                  n(frames) + "]}]}");

    const auto decoder = bundle(folder, "TextDecoder", shape.packages);
    // At position pos the decoder reads column pos: row 0 times 4096 is the token that scores 10
    // while the others score −10, and row 1 times 4096 is the frame that gets all the alignment
    // weight. Column, token and frame are clamped to their ranges, so positions past the window
    // repeat the last column. The caches are not read; the updates are pos + 1 for keys and twice
    // that for values, so position 3 writes 4 and 8 and swapped caches show up.
    saveModule(decoder / "model.pt",
               "def forward(self, input_ids: Tensor, cache_length: Tensor, key_cache: Tensor, value_cache: Tensor, "
               "kv_cache_update_mask: Tensor, encoder_output_embeds: Tensor, decoder_key_padding_mask: Tensor) "
               "-> Dict[str, Tensor]:\n"
               "    pos = int(cache_length[0])\n"
               "    p = min(max(pos, 0), " +
                   n(frames - 1) +
                   ")\n"
                   "    tok = int(torch.round(encoder_output_embeds[0, 0, 0, p].float() * 4096.0))\n"
                   "    tok = min(max(tok, 0), " +
                   n(vocabulary - 1) +
                   ")\n"
                   "    logits = torch.full([1, 1, " +
                   n(vocabulary) +
                   "], -10.0)\n"
                   "    logits[0, 0, tok] = 10.0\n"
                   "    frame = int(torch.round(encoder_output_embeds[0, 1, 0, p].float() * 4096.0))\n"
                   "    frame = min(max(frame, 0), " +
                   n(frames - 1) +
                   ")\n"
                   "    align = torch.zeros([1, " +
                   n(frames) +
                   "])\n"
                   "    align[0, frame] = 1.0\n"
                   "    update = torch.full([1, " +
                   n(e) +
                   ", 1, 1], float(pos + 1))\n"
                   "    return {\"logits\": logits.half(), \"key_cache_updates\": update.half(), "
                   "\"value_cache_updates\": (update * 2.0).half(), \"alignment_heads_weights\": align.half()}\n");
    std::string outputs = R"([{"name": "logits", "dataType": "float16", "shape": [1, 1, )" + n(vocabulary) + R"(]},
        {"name": "key_cache_updates", "dataType": "float16", "shape": [1, )" +
                          n(e) + R"(, 1, 1]},
        {"name": "value_cache_updates", "dataType": "float16", "shape": [1, )" +
                          n(e) + R"(, 1, 1]})";
    // The model returns these weights in either case. Only this entry declares them, so leaving it
    // out describes a decoder without alignment output.
    if (shape.alignmentHeads)
        outputs += R"(, {"name": "alignment_heads_weights", "dataType": "float16", "shape": [1, )" + n(frames) + "]}";
    outputs += "]";
    // The cache length is stated only here, as the decoder's code does not use it. The encoder
    // output's shape has to match what the encoder's metadata declares.
    writeText(decoder / "metadata.json",
              R"({"inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1]},
                  {"name": "cache_length", "dataType": "int32", "shape": [1]},
                  {"name": "key_cache", "dataType": "float16", "shape": [1, )" +
                  n(e) + ", 1, " + n(l) + R"(]},
                  {"name": "value_cache", "dataType": "float16", "shape": [1, )" +
                  n(e) + ", 1, " + n(l) + R"(]},
                  {"name": "kv_cache_update_mask", "dataType": "int32", "shape": [1, )" +
                  n(l) + R"(]},
                  {"name": "encoder_output_embeds", "dataType": "float16", "shape": [1, 2, 1, )" +
                  n(frames) + R"(]},
                  {"name": "decoder_key_padding_mask", "dataType": "float16", "shape": [1, )" +
                  n(l) + R"(]}],
                  "outputs": )" +
                  outputs + "}");

    // With zero positions no prefill bundle is written.
    if (shape.prefillPositions > 0) {
        const auto prefill = bundle(folder, "TextDecoderContextPrefill", shape.packages);
        // Every key is 100 plus the task value and every value one more: task 1 gives 101 and 102.
        // The language is multiplied by zero, so it is a used input that does not change the
        // result.
        saveModule(prefill / "model.pt",
                   "def forward(self, task: Tensor, language: Tensor) -> Dict[str, Tensor]:\n"
                   "    keys = torch.full([1, " +
                       n(e) + ", 1, " + n(shape.prefillPositions) +
                       "], 100.0) + task.float()\n"
                       "    values = keys + language.float() * 0.0 + 1.0\n"
                       "    return {\"key_cache_prefill\": keys.half(), \"value_cache_prefill\": values.half()}\n");
        writeText(prefill / "metadata.json",
                  R"({"inputs": [{"name": "task", "dataType": "int32", "shape": [1]},
                      {"name": "language", "dataType": "int32", "shape": [1]}],
                      "outputs": [{"name": "key_cache_prefill", "dataType": "float16", "shape": [1, )" +
                      n(e) + ", 1, " + n(shape.prefillPositions) + R"(]},
                      {"name": "value_cache_prefill", "dataType": "float16", "shape": [1, )" +
                      n(e) + ", 1, " + n(shape.prefillPositions) + "]}]}");
    }
    // The tokenizer files go beside the model bundles, in the same folder.
    writeTinyTokenizer(folder);
}

void writeRandomWhisperModels(const fs::path& folder) {
    using vd::ml::test::TensorSpec;
    // Fixed sizes: 8 mel rows, a model width of 16 and a cache of 224 positions. The model texts
    // and the metadata below both take them from here.
    constexpr std::int64_t samples = 32000, frames = samples / kTinyHop, m = 8, d = 16, l = 224;
    const std::int64_t v = tinyVocabulary().size;
    std::uint64_t seed = 101;
    // Each tensor takes the next seed. Brace lists are evaluated from left to right, so "bank"
    // gets 101, "conv" 102 and so on; inserting or moving an entry changes the weights of those
    // after it, and with them the models' output.
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    // "{S}" is the attention scale, one over the square root of the model width: 1/√16 = 0.25. It
    // is written out by hand, so it has to be changed along with d.
    const std::map<std::string, std::string> sizes{{"{F}", n(frames)}, {"{M}", n(m)}, {"{D}", n(d)},
                                                   {"{L}", n(l)},      {"{V}", n(v)}, {"{HOP}", n(kTinyHop)},
                                                   {"{S}", "0.25"}};
    const auto source = [&](std::string text) { return vd::ml::test::substituted(std::move(text), sizes); };

    // Each hop is projected onto the 8 columns of the bank and squared. The added 1e-3 keeps the
    // logarithm finite for silence, which comes out as −3. The transpose turns frames × rows into
    // rows × frames.
    vd::ml::test::saveModuleWithTensors(folder / "MelSpectrogram.mlmodelc" / "model.pt", source(R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    power = torch.matmul(audio.reshape([{F}, {HOP}]), self.bank) ** 2
    mel = torch.log10(power + 1e-3).t()
    return {"melspectrogram_features": mel.reshape([1, {M}, 1, {F}]).half()}
)"),
                                        {{"bank", w({kTinyHop, m}, 0.2)}});
    writeText(folder / "MelSpectrogram.mlmodelc" / "metadata.json",
              R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [)" + n(samples) + R"(]}],
                  "outputs": [{"name": "melspectrogram_features", "dataType": "float16", "shape": [1, )" +
                  n(m) + ", 1, " + n(frames) + "]}]}");

    // A convolution of width 3 with padding 1 keeps the number of frames. One attention head
    // follows, with the normalised input itself as the values, so there is no value matrix. The
    // position table has one row per frame, which ties the model to this window length.
    vd::ml::test::saveModuleWithTensors(folder / "AudioEncoder.mlmodelc" / "model.pt", source(R"(
def forward(self, melspectrogram_features: Tensor) -> Dict[str, Tensor]:
    x = torch.conv1d(melspectrogram_features.float().reshape([1, {M}, {F}]), self.conv, self.conv_b, 1, 1)
    x = torch.gelu(x).transpose(1, 2) + self.pos
    h = torch.layer_norm(x, [{D}], self.ln, self.ln_b, 1e-5)
    q = torch.matmul(h, self.wq.t())
    k = torch.matmul(h, self.wk.t())
    a = torch.softmax(torch.matmul(q, k.transpose(1, 2)) * {S}, -1)
    x = x + torch.matmul(torch.matmul(a, h), self.wo.t())
    x = torch.layer_norm(x, [{D}], self.lnf, self.lnf_b, 1e-5)
    return {"encoder_output_embeds": x.transpose(1, 2).reshape([1, {D}, 1, {F}]).half()}
)"),
                                        {{"conv", w({d, m, 3}, 0.3)},
                                         {"conv_b", w({d}, 0.1)},
                                         {"pos", w({1, frames, d}, 0.1)},
                                         {"ln", w({d}, 0.1)},
                                         {"ln_b", w({d}, 0.1)},
                                         {"wq", w({d, d}, 0.4)},
                                         {"wk", w({d, d}, 0.4)},
                                         {"wo", w({d, d}, 0.3)},
                                         {"lnf", w({d}, 0.1)},
                                         {"lnf_b", w({d}, 0.1)}});
    writeText(folder / "AudioEncoder.mlmodelc" / "metadata.json",
              R"({"inputs": [{"name": "melspectrogram_features", "dataType": "float16", "shape": [1, )" + n(m) +
                  ", 1, " + n(frames) + R"(]}],
                  "outputs": [{"name": "encoder_output_embeds", "dataType": "float16", "shape": [1, )" +
                  n(d) + ", 1, " + n(frames) + "]}]}");

    // Handles one token. Its query is scored against all 224 cached keys, with the padding mask
    // added to the scores, so a hidden position needs a large negative entry there. The token's
    // own key is not in the cache yet and is appended as column 224; its weight is applied to v
    // separately. The new key and value are only returned, so the caller has to store them.
    // kv_cache_update_mask is accepted but not used. The second attention, over the encoder
    // output, also supplies the alignment weights, and the embedding table scores the logits as
    // well.
    vd::ml::test::saveModuleWithTensors(folder / "TextDecoder.mlmodelc" / "model.pt", source(R"(
def forward(self, input_ids: Tensor, cache_length: Tensor, key_cache: Tensor, value_cache: Tensor,
            kv_cache_update_mask: Tensor, encoder_output_embeds: Tensor,
            decoder_key_padding_mask: Tensor) -> Dict[str, Tensor]:
    x = torch.embedding(self.emb, input_ids.long()) + torch.embedding(self.pos, cache_length.long())
    h = torch.layer_norm(x, [{D}], self.ln1, self.ln1_b, 1e-5)
    q = torch.matmul(h, self.wq.t())
    k = torch.matmul(h, self.wk.t())
    v = torch.matmul(h, self.wv.t())
    keys = key_cache.float().reshape([{D}, {L}])
    values = value_cache.float().reshape([{D}, {L}])
    past = torch.matmul(q, keys) * {S} + decoder_key_padding_mask.float()
    own = (q * k).sum(-1, keepdim=True) * {S}
    a = torch.softmax(torch.cat([past, own], -1), -1)
    o = torch.matmul(a[:, 0:{L}], values.t()) + a[:, {L}:{L} + 1] * v
    x = x + torch.matmul(o, self.wo.t())
    h = torch.layer_norm(x, [{D}], self.ln2, self.ln2_b, 1e-5)
    enc = encoder_output_embeds.float().reshape([{D}, {F}])
    align = torch.softmax(torch.matmul(torch.matmul(h, self.wc.t()), enc) * {S}, -1)
    x = x + torch.matmul(align, enc.t())
    logits = torch.matmul(torch.layer_norm(x, [{D}], self.lnf, self.lnf_b, 1e-5), self.emb.t()) * 4.0
    return {"logits": logits.reshape([1, 1, {V}]).half(), "key_cache_updates": k.reshape([1, {D}, 1, 1]).half(),
            "value_cache_updates": v.reshape([1, {D}, 1, 1]).half(), "alignment_heads_weights": align.half()}
)"),
                                        {{"emb", w({v, d}, 1.0)},
                                         {"pos", w({l, d}, 0.3)},
                                         {"ln1", w({d}, 1.0)},
                                         {"ln1_b", w({d}, 0.1)},
                                         {"wq", w({d, d}, 0.4)},
                                         {"wk", w({d, d}, 0.4)},
                                         {"wv", w({d, d}, 0.4)},
                                         {"wo", w({d, d}, 0.3)},
                                         {"ln2", w({d}, 0.1)},
                                         {"ln2_b", w({d}, 0.1)},
                                         {"wc", w({d, d}, 0.4)},
                                         {"lnf", w({d}, 0.1)},
                                         {"lnf_b", w({d}, 0.1)}});
    // Unlike in the scripted set, the alignment weights are declared unconditionally.
    writeText(folder / "TextDecoder.mlmodelc" / "metadata.json",
              R"({"inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1]},
                  {"name": "cache_length", "dataType": "int32", "shape": [1]},
                  {"name": "key_cache", "dataType": "float16", "shape": [1, )" +
                  n(d) + ", 1, " + n(l) + R"(]},
                  {"name": "value_cache", "dataType": "float16", "shape": [1, )" +
                  n(d) + ", 1, " + n(l) + R"(]},
                  {"name": "kv_cache_update_mask", "dataType": "int32", "shape": [1, )" +
                  n(l) + R"(]},
                  {"name": "encoder_output_embeds", "dataType": "float16", "shape": [1, )" +
                  n(d) + ", 1, " + n(frames) + R"(]},
                  {"name": "decoder_key_padding_mask", "dataType": "float16", "shape": [1, )" +
                  n(l) + R"(]}],
                  "outputs": [{"name": "logits", "dataType": "float16", "shape": [1, 1, )" +
                  n(v) + R"(]},
                  {"name": "key_cache_updates", "dataType": "float16", "shape": [1, )" +
                  n(d) + R"(, 1, 1]},
                  {"name": "value_cache_updates", "dataType": "float16", "shape": [1, )" +
                  n(d) + R"(, 1, 1]},
                  {"name": "alignment_heads_weights", "dataType": "float16", "shape": [1, )" +
                  n(frames) + "]}]}");
    // The embedding has one row for each id of this tokenizer, so its tokens can all be fed to the
    // decoder.
    writeTinyTokenizer(folder);
}

// PATH is the bundle's folder. The text is not a model archive, so loading it fails; no
// metadata.json is written beside it.
void writeBrokenModel(const fs::path& path) { writeText(path / "model.pt", "not a module"); }

// Writes into AUDIO what the decoder of writeTinyWhisperModels() will answer in the window that
// starts at sample WINDOW_START. TOKENS[0] is the answer at cache position FIRST_POSITION: with 3,
// it goes into the fourth hop and is read when cache_length is 3. Positions have to stay below the
// window's frame count, since later ones land in the samples of the next window.
void scriptWindow(std::vector<float>& audio, std::int64_t windowStart, std::int64_t firstPosition,
                  const std::vector<Token>& tokens, const std::vector<std::int64_t>& frames) {
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const std::int64_t at = windowStart + (firstPosition + static_cast<std::int64_t>(k)) * kTinyHop;
        // Both samples of the pair must fit: with 1,000 samples, 998 is the last start allowed.
        // Tokens before the failing one have already been written.
        if (at + 1 >= static_cast<std::int64_t>(audio.size()))
            throw std::out_of_range("the script runs past the audio");
        // Dividing by 4096 keeps the number small and exact: a half has 11 significant bits, so
        // whole numbers up to 2048 survive the trip. Token 300 becomes 0.0732421875, and the
        // decoder's multiplication gives 300 again.
        audio[static_cast<std::size_t>(at)] = static_cast<float>(tokens[k]) / 4096.0f;
        // FRAMES may be shorter than TOKENS. The sample is then left as it was, which in silent
        // audio means frame 0.
        if (k < frames.size()) audio[static_cast<std::size_t>(at + 1)] = static_cast<float>(frames[k]) / 4096.0f;
    }
}

}  // namespace vd::whisper::test
