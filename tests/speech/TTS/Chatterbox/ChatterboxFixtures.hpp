/*
 * Writes a complete model set to disk and loads it back, and offers in-memory helpers for tests
 * that script a model's outputs. One ChatterboxGeometry drives the table sizes, the generated
 * TorchScript and the metadata, so the same value has to be passed to each writer of a set.
 * writeRepository() calls the single writers, and loadRepository() then opens the folders under
 * the writers' default names, so it has to run second and finds nothing written under other names.
 * cacheState(), certain() and InputShapes need no files: they supply cache buffers, force a token
 * and record what a model was fed.
 */
#pragma once

// A Chatterbox model set at a small geometry, written by the tests: tables
// and a voice of seeded values in safetensors files, a grapheme tokenizer,
// and a random-weight decoder-only transformer of the engine's architecture
// saved twice from the same weights, as the prefill (a full causal pass that
// returns its key/value cache and the attention of the two start positions)
// and as the stateful decode (one position against float16 state buffers
// kv_k_<i>/kv_v_<i>). The flow echoes its tokens, noise and speaker into the
// mel frames and the vocoder its first mel channel, noise and first phase
// into the samples, so every host step shows. Fakes with scripted outputs
// stand in where a test needs control over the logits.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/DataType.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/ModelStateBuffers.hpp"
#include "speech/Chatterbox.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/FunctionModel.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test::chatterbox {

using vd::speech::ChatterboxGeometry;

inline const std::string kRepo = "CorvelInference/chatterbox-multilingual-coreml";

// The sizes depend on one another. The prefill writes its positions into a cache of maxContext, so
// 32 must fit in 64; the flow makes two frames per token, so 64 tokens need 128 frames. The
// alignment maps read head 1 of the first layer, which needs at least two heads, and tokenizer ids
// reach 54, below the 300 text entries. Fields not set here, such as guidanceRows and
// samplesPerMelFrame, keep their defaults.
inline ChatterboxGeometry smallGeometry() {
    ChatterboxGeometry g;
    g.hiddenSize = 16;
    g.layerCount = 2;
    g.kvHeads = 2;
    g.headDim = 8;
    g.prefillLength = 32;
    g.maxContext = 64;
    g.textVocabSize = 300;
    g.speechVocabSize = 30;
    g.outputVocabSize = 40;
    g.flowTokenBucket = 64;
    g.melFrameBucket = 128;
    g.melChannels = 4;
    g.hiftHarmonics = 3;
    g.speakerEmbeddingSize = 6;
    return g;
}

// Copies the values in host byte order, four bytes each; safetensors data is little-endian, so the
// host has to be too. The empty case skips memcpy because an empty vector's data() may be null,
// which memcpy does not allow even for zero bytes.
inline std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Rounds each value to float16 before copying, so three floats become six bytes and a reader gets
// the rounded values back.
inline std::string halfBytes(const std::vector<float>& values) {
    std::vector<std::uint16_t> halves(values.size());
    vd::ml::floatToHalf(values.data(), halves.data(), values.size());
    std::string bytes(halves.size() * 2, '\0');
    if (!halves.empty()) std::memcpy(bytes.data(), halves.data(), bytes.size());
    return bytes;
}

inline std::string int32Bytes(const std::vector<std::int32_t>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Normal values with standard deviation SCALE. The engine's sequence is fixed by the C++ standard
// but the distribution's algorithm is not, so the same seed repeats within one standard library
// and may give other numbers in another; tests should compare runs, not pin these values.
inline std::vector<float> seeded(std::size_t count, std::uint64_t seed, float scale) {
    std::mt19937_64 random(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> out(count);
    for (auto& v : out) v = normal(random);
    return out;
}

// The four tables at G's sizes; the text table in float16.
inline void writeTables(const std::filesystem::path& file, const ChatterboxGeometry& g, std::uint64_t seed) {
    const auto d = static_cast<std::int64_t>(g.hiddenSize);
    // Element count of a table with R rows: 32 rows at hidden size 16 are 512 values.
    const auto rows = [&](std::int64_t r) { return static_cast<std::size_t>(r * d); };
    SafetensorsWriter writer;
    // Each table takes its own seed, SEED to SEED + 3, so a lookup in the wrong table changes the
    // result. The two position tables differ in rank: the text one has a leading dimension of 1,
    // the speech one has none.
    writer.add("text_emb", "F16", {g.textVocabSize, d}, halfBytes(seeded(rows(g.textVocabSize), seed, 0.5f)))
        .addFloats("speech_emb", {g.outputVocabSize, d}, seeded(rows(g.outputVocabSize), seed + 1, 0.5f))
        .addFloats("text_pos_emb", {1, g.prefillLength, d}, seeded(rows(g.prefillLength), seed + 2, 0.1f))
        .addFloats("speech_pos_emb", {g.maxContext, d}, seeded(rows(g.maxContext), seed + 3, 0.1f));
    writer.write(file);
}

// A voice of COND_ROWS conditioning rows and PROMPT_TOKENS prompt tokens.
inline void writeDadez(const std::filesystem::path& file, const ChatterboxGeometry& g, int condRows, int promptTokens,
                       std::uint64_t seed) {
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(promptTokens));
    // Steps of 7 wrapped at the speech vocabulary keep each id in range: with 30 entries the ids
    // run 3, 10, 17, 24, 1. As 7 and 30 share no factor, the first 30 ids are distinct and a
    // shifted prompt shows.
    for (int i = 0; i < promptTokens; ++i) tokens[static_cast<std::size_t>(i)] = (i * 7 + 3) % g.speechVocabSize;
    SafetensorsWriter writer;
    // The prompt features hold two mel frames per prompt token, the ratio the flow uses: 4 tokens
    // with 4 channels give 8 rows and 32 values.
    writer
        .addFloats("t3_cond_emb", {1, condRows, g.hiddenSize},
                   seeded(static_cast<std::size_t>(condRows * g.hiddenSize), seed, 0.5f))
        .addFloats("prompt_feat", {1, 2 * promptTokens, g.melChannels},
                   seeded(static_cast<std::size_t>(2 * promptTokens * g.melChannels), seed + 1, 1.0f))
        .add("prompt_token", "I32", {1, promptTokens}, int32Bytes(tokens))
        .addFloats("embedding", {1, g.speakerEmbeddingSize},
                   seeded(static_cast<std::size_t>(g.speakerEmbeddingSize), seed + 2, 1.0f));
    writer.write(file);
}

// Letters a-z as ids 10-35, "[SPACE]" 2, "[UNK]" 1, the language tags
// 40 onwards, and a few merges.
inline std::string tokenizerJson() {
    // The vocabulary and the added tokens are built side by side as JSON fragments without a
    // closing bracket; the return statement wraps them.
    std::string vocab = R"("[UNK]": 1, "[SPACE]": 2)";
    std::string added = R"({"id": 2, "content": "[SPACE]"})";
    for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(10 + (c - 'a'));
    const char* languages[] = {"en", "fr", "de", "es"};
    // Each tag enters both lists under the same id, so [en] is 40 and [es] is 43 whichever list is
    // consulted.
    for (int i = 0; i < 4; ++i) {
        const std::string tag = "[" + std::string(languages[i]) + "]";
        vocab += ", \"" + tag + "\": " + std::to_string(40 + i);
        added += R"(, {"id": )" + std::to_string(40 + i) + R"(, "content": ")" + tag + "\"}";
    }
    // Merges apply in list order, the earliest pair first: "the" becomes "th" + "e" and then
    // "the", id 52, rather than "t" + "he". Each merge result needs its own vocabulary entry,
    // hence ids 50 to 52.
    vocab += R"(, "th": 50, "he": 51, "the": 52, ".": 53, ",": 54)";
    return R"({"added_tokens": [)" + added + R"(], "model": {"vocab": {)" + vocab +
           R"(}, "merges": ["t h", "h e", "th e"]}})";
}

// One input entry of the metadata: {1, 32, 16} becomes "[1, 32, 16]". Name and type are inserted
// without escaping, so they must not hold quotes or backslashes.
inline std::string featureJson(const std::string& name, const std::vector<std::int64_t>& shape,
                               const std::string& type = "float32") {
    std::string text = "{\"name\": \"" + name + "\", \"dataType\": \"" + type + "\", \"shape\": [";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]}";
}

// The transformer's weights, the same for both exports.
inline std::map<std::string, vd::ml::test::TensorSpec> transformerWeights(const ChatterboxGeometry& g) {
    using vd::ml::test::TensorSpec;
    const std::int64_t l = g.layerCount, d = g.hiddenSize, hh = g.kvHeads * g.headDim, v = g.outputVocabSize;
    std::uint64_t seed = 77;
    // Each call takes the next seed. A braced list is evaluated left to right, so ln_w gets 77,
    // ln_b 78 and head 89; a tensor inserted in the middle changes the values of those after it.
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    // Per-layer weights are stacked along the first dimension and picked with self.wq[i]. Matrices
    // are stored as output by input, which is why the script multiplies by their transpose. The
    // norm scales are small values around 0, and the script adds 1.0 to them.
    return {
        {"ln_w", w({l, d}, 0.1)},   {"ln_b", w({l, d}, 0.1)},   {"wq", w({l, hh, d}, 0.4)}, {"wk", w({l, hh, d}, 0.4)},
        {"wv", w({l, hh, d}, 0.4)}, {"wo", w({l, d, hh}, 0.3)}, {"ln2_w", w({l, d}, 0.1)},  {"ln2_b", w({l, d}, 0.1)},
        {"w1", w({l, 32, d}, 0.3)}, {"w2", w({l, d, 32}, 0.3)}, {"lnf_w", w({d}, 0.1)},     {"lnf_b", w({d}, 0.1)},
        {"head", w({v, d}, 0.5)},
    };
}

inline std::string substituted(std::string source, const ChatterboxGeometry& g) {
    // The braces are part of each key, so {H} cannot match inside {HD}. The attention scale is
    // printed with six decimals, 0.353553 for a head size of 8; both exports get the same rounded
    // text and so stay comparable.
    const std::map<std::string, std::string> sizes = {
        {"{L}", std::to_string(g.layerCount)},
        {"{H}", std::to_string(g.kvHeads)},
        {"{HD}", std::to_string(g.headDim)},
        {"{W}", std::to_string(g.kvHeads * g.headDim)},
        {"{D}", std::to_string(g.hiddenSize)},
        {"{M}", std::to_string(g.maxContext)},
        {"{B}", std::to_string(g.guidanceRows)},
        {"{S}", std::to_string(1.0 / std::sqrt(static_cast<double>(g.headDim)))},
    };
    return vd::ml::test::substituted(std::move(source), sizes);
}

// Shared by both exports, so a change here reaches prefill and decode together. project turns
// (rows, positions, hidden) into (rows, heads, positions, head size): with two rows and one
// position, (2, 1, 16) becomes (2, 2, 1, 8). mix adds the attention output and then the
// feed-forward part to the running values.
inline const char* const kLayerSource = R"(
def mix(self, i: int, x: Tensor, o: Tensor) -> Tensor:
    x = x + torch.matmul(o, self.wo[i].t())
    h2 = torch.layer_norm(x, [{D}], self.ln2_w[i] + 1.0, self.ln2_b[i], 1e-5)
    return x + torch.matmul(torch.tanh(torch.matmul(h2, self.w1[i].t())), self.w2[i].t())

def project(self, w: Tensor, h: Tensor) -> Tensor:
    t = h.size(1)
    return torch.matmul(h, w.t()).reshape({B}, t, {H}, {HD}).transpose(1, 2)

def final(self, x: Tensor) -> Tensor:
    h = torch.layer_norm(x, [{D}], self.lnf_w + 1.0, self.lnf_b, 1e-5)
    return torch.matmul(h, self.head.t())
)";

// Writes the prefill and decode folders of G into FOLDER, for G's rows
// (two for guidance, one for Nano); ALIGNMENT adds the attention maps the
// multilingual engine reads.
inline void writeTransformer(const std::filesystem::path& folder, const ChatterboxGeometry& g,
                             const std::string& prefillName = "T3-Prefill-T256-M1024-fp16.mlmodelc",
                             const std::string& decodeName = "T3-Decode-M1024-fp16-stateful.mlmodelc",
                             bool alignment = true) {
    using vd::ml::test::saveModuleWithTensors;
    using vd::ml::test::writeMetadata;
    // Drawn once and used for both modules; a decode with other weights could not continue the
    // prefill's cache.
    const auto weights = transformerWeights(g);
    // The three maps are heads 0 and 1 of the first layer and head 0 of the last, all from the
    // first row of the batch. Two query positions are returned, n - 2 and n - 1, so the prefill
    // needs at least two real positions. Columns past n stay 0.
    const std::string prefillAlign = alignment ? R"(
    align = torch.zeros([3, 2, {M}])
    align[0, :, 0:n] = maps[0][0, 0, n - 2:n, :]
    align[1, :, 0:n] = maps[0][0, 1, n - 2:n, :]
    align[2, :, 0:n] = maps[{L} - 1][0, 0, n - 2:n, :]
    return {"logits": logits, "align_attn": align, "kv_k": kk, "kv_v": vv}
)"
                                               : R"(
    return {"logits": logits, "kv_k": kk, "kv_v": vv}
)";
    // Only the first input_len positions are used, so padding up to prefillLength cannot affect
    // the result. The mask hides later positions, which makes each cached key and value equal to
    // what a step-by-step decode would compute, apart from float16 rounding. The caches come back
    // with maxContext positions, zero past n, and the logits are those of the last real position
    // only.
    saveModuleWithTensors(folder / prefillName / "model.pt",
                          substituted(std::string(kLayerSource) + R"(
def forward(self, inputs_embeds: Tensor, input_len: Tensor) -> Dict[str, Tensor]:
    n = int(input_len[0])
    x = inputs_embeds[:, 0:n, :]
    kk = torch.zeros([{L}, {B}, {H}, {M}, {HD}])
    vv = torch.zeros([{L}, {B}, {H}, {M}, {HD}])
    mask = torch.triu(torch.ones([n, n]), 1) > 0.5
    maps: List[Tensor] = []
    for i in range({L}):
        h = torch.layer_norm(x, [{D}], self.ln_w[i] + 1.0, self.ln_b[i], 1e-5)
        q = self.project(self.wq[i], h)
        k = self.project(self.wk[i], h)
        v = self.project(self.wv[i], h)
        kk[i, :, :, 0:n] = k
        vv[i, :, :, 0:n] = v
        s = torch.matmul(q, k.transpose(2, 3)) * {S}
        att = torch.softmax(s.masked_fill(mask, float("-inf")), dim=-1)
        maps.append(att)
        x = self.mix(i, x, torch.matmul(att, v).transpose(1, 2).reshape({B}, n, {W}))
    logits = self.final(x)[:, n - 1, :])" +
                                          prefillAlign,
                                      g),
                          weights);
    writeMetadata(folder / prefillName,
                  "{\"inputs\": [" + featureJson("inputs_embeds", {g.guidanceRows, g.prefillLength, g.hiddenSize}) +
                      ", " + featureJson("input_len", {1}, "int32") + "]}");

    // A copy, so that the state buffers are added to the decode module alone.
    auto stateWeights = weights;
    std::string keys, values, states;
    // Builds three views of the same buffers: the tensors to save, the state names for the
    // metadata, and the lists the script indexes. TorchScript cannot look an attribute up by a
    // computed name, so the lists are spelled out; two layers give "self.kv_k_0, self.kv_k_1".
    for (int i = 0; i < g.layerCount; ++i) {
        const auto n = std::to_string(i);
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            stateWeights[kind + n] = {.shape = {g.guidanceRows, g.kvHeads, g.maxContext, g.headDim},
                                      .dataType = vd::ml::DataType::float16,
                                      .scale = 0};
            states += std::string(states.empty() ? "" : ", ") + "\"" + kind + n + "\"";
        }
        keys += (i ? ", self.kv_k_" : "self.kv_k_") + n;
        values += (i ? ", self.kv_v_" : "self.kv_v_") + n;
    }
    // The same three maps as in the prefill, but for the single position decoded, so the shape is
    // [3, M] without the dimension of two. Position p sees columns 0 to p.
    const std::string decodeAlign = alignment ? R"(
    align = torch.zeros([3, {M}])
    align[0, 0:p + 1] = maps[0][0, 0, 0, :]
    align[1, 0:p + 1] = maps[0][0, 1, 0, :]
    align[2, 0:p + 1] = maps[{L} - 1][0, 0, 0, :]
    return {"logits": logits, "align_attn": align}
)"
                                              : R"(
    return {"logits": logits}
)";
    // cur_len is the number of positions already cached and so the index to write. The key and
    // value are stored before the cache is read, because a position also attends to itself. The
    // slice assignment writes into the module's own buffers, which is how one call's cache reaches
    // the next. Nothing past p is read, so no mask is needed, and p has to stay below maxContext.
    // After a prefill of 5 positions the first decode passes 5.
    saveModuleWithTensors(folder / decodeName / "model.pt",
                          substituted(std::string(kLayerSource) + R"(
def forward(self, inputs_embeds: Tensor, cur_len: Tensor) -> Dict[str, Tensor]:
    p = int(cur_len[0])
    x = inputs_embeds
    ks = [)" + keys + R"(]
    vs = [)" + values + R"(]
    maps: List[Tensor] = []
    for i in range({L}):
        h = torch.layer_norm(x, [{D}], self.ln_w[i] + 1.0, self.ln_b[i], 1e-5)
        q = self.project(self.wq[i], h)
        ks[i][:, :, p:p + 1] = self.project(self.wk[i], h).half()
        vs[i][:, :, p:p + 1] = self.project(self.wv[i], h).half()
        keys = ks[i][:, :, 0:p + 1].float()
        att = torch.softmax(torch.matmul(q, keys.transpose(2, 3)) * {S}, dim=-1)
        maps.append(att)
        o = torch.matmul(att, vs[i][:, :, 0:p + 1].float()).transpose(1, 2).reshape({B}, 1, {W})
        x = self.mix(i, x, o)
    logits = self.final(x)[:, 0, :])" + decodeAlign,
                                      g),
                          stateWeights);
    // The state names declared here have to match the buffers saved above.
    writeMetadata(folder / decodeName, "{\"inputs\": [" +
                                           featureJson("inputs_embeds", {g.guidanceRows, 1, g.hiddenSize}) + ", " +
                                           featureJson("cur_len", {1}, "int32") + "], \"states\": [" + states + "]}");
}

// The echo flow and vocoder of G.
inline void writeFlowAndVocoder(const std::filesystem::path& folder, const ChatterboxGeometry& g,
                                const std::string& flowName = "Flow-N500-fp16.mlmodelc",
                                const std::string& vocoderName = "HiFT-T1000-fp16.mlmodelc") {
    using vd::ml::test::saveModule;
    const std::string channels = std::to_string(g.melChannels), frames = std::to_string(g.melFrameBucket);
    // Tokens 5 and 9 become frames 5, 5, 9, 9, scaled to 0.05 and 0.09, before noise, speaker and
    // prompt are added. Frames past twice token_len stay 0, and twice token_len must not exceed
    // the mel bucket. prompt_len is accepted but does not affect the output.
    saveModule(folder / flowName / "model.pt", R"(
def forward(self, tokens: Tensor, token_len: Tensor, prompt_len: Tensor, prompt_feat: Tensor, embedding: Tensor, z: Tensor) -> Dict[str, Tensor]:
    t = int(token_len[0])
    mel = torch.zeros([1, )" + channels + ", " + frames +
                                                   R"(])
    frames = torch.repeat_interleave(tokens[0, 0:t].float(), 2)
    mel[0, :, 0:2 * t] = frames.unsqueeze(0) * 0.01 + z[0, :, 0:2 * t] * 0.1 + embedding[0, 0] + prompt_feat[0, 0, 0]
    return {"mel": mel}
)");
    // Each frame's first channel is held for samplesPerMelFrame samples. The noise is added sample
    // by sample, so it must be as long as the audio, while the one phase value shifts all samples
    // alike.
    saveModule(folder / vocoderName / "model.pt", R"(
def forward(self, mel: Tensor, phase_vec: Tensor, noise: Tensor) -> Dict[str, Tensor]:
    audio = torch.repeat_interleave(mel[0, 0, :], )" + std::to_string(g.samplesPerMelFrame) +
                                                      R"() + noise[0, 0, :] * 0.01 + phase_vec[0, 1, 0] * 0.001
    return {"audio": audio.reshape([1, -1])}
)");
}

// A whole repository of G (the auxiliary files at their repository paths).
inline void writeRepository(const std::filesystem::path& folder, const ChatterboxGeometry& g, int condRows = 3,
                            int promptTokens = 4) {
    // The model folders take their default names, which loadRepository() repeats literally; a
    // change to one of them has to be made in both places.
    writeTransformer(folder, g);
    writeFlowAndVocoder(folder, g);
    writeTables(folder / "tables" / "tables.safetensors", g, 1);
    writeDadez(folder / "tables" / "dadez-default.safetensors", g, condRows, promptTokens, 2);
    writeFile(folder / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json", tokenizerJson());
}

using FunctionModel = vd::test::FunctionModel;

// A state of G's float16 cache buffers.
inline std::function<std::shared_ptr<FunctionModel::State>()> cacheState(const ChatterboxGeometry& g) {
    // Returns a factory rather than a state: each call allocates new buffers, so what one run
    // writes is not seen by the next. The geometry is captured by value and may go out of scope
    // before the factory is used.
    return [g] {
        auto state = std::make_shared<FunctionModel::State>();
        for (int i = 0; i < g.layerCount; ++i) {
            for (const char* kind : {"kv_k_", "kv_v_"}) {
                state->buffers.emplace(kind + std::to_string(i),
                                       vd::ml::MultiArray({g.guidanceRows, g.kvHeads, g.maxContext, g.headDim},
                                                          vd::ml::DataType::float16));
            }
        }
        return state;
    };
}

// The shape of every array each model was given, by "model.input".
struct InputShapes {
    // Keys look like "decode.inputs_embeds". A later call with the same model and input overwrites
    // the entry, so the map holds the latest shape, not a history.
    std::map<std::string, std::vector<std::int64_t>> seen;
    // Expects arrays only, since the array value of each feature is dereferenced unchecked.
    void record(const std::string& model, const vd::ml::FeatureProvider& inputs) {
        for (const auto& name : inputs.featureNames())
            seen[model + "." + name] = inputs.featureValue(name)->multiArrayValue()->shape();
    }
};

using vd::test::floats;
using vd::test::input;

// Logits of VOCAB entries that make TOKEN certain.
inline std::vector<float> certain(std::int64_t token, std::int64_t vocab = smallGeometry().outputVocabSize) {
    // A gap of 200 makes the other probabilities about e^-200, which is 0 in float. A repetition
    // penalty of 2 still leaves 50 against -100, so the token stays certain when repeated. TOKEN
    // must lie within VOCAB, as the index is not checked.
    std::vector<float> logits(static_cast<std::size_t>(vocab), -100.0f);
    logits[static_cast<std::size_t>(token)] = 100.0f;
    return logits;
}

// The draw a sampler makes from SEED: the uniform of one SplitMix64 step.
inline float uniformAfter(std::uint64_t seed) { return static_cast<float>(vd::speech::SplitMix64(seed).nextUniform()); }

// The models of a repository writeRepository() wrote, loaded as the
// synthesizer takes them.
inline vd::speech::ChatterboxModels loadRepository(const std::filesystem::path& folder) {
    vd::speech::ChatterboxModels models;
    models.prefill = vd::ml::loadModel(folder / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    models.decode = vd::ml::loadModel(folder / "T3-Decode-M1024-fp16-stateful.mlmodelc");
    models.flow = vd::ml::loadModel(folder / "Flow-N500-fp16.mlmodelc");
    models.vocoder = vd::ml::loadModel(folder / "HiFT-T1000-fp16.mlmodelc");
    // Built from the text in memory, not from the folder, so editing the tokenizer file there does
    // not change what this returns.
    models.tokenizer = std::make_shared<const vd::speech::ChatterboxTokenizer>(
        vd::speech::ChatterboxTokenizer::fromJson(tokenizerJson()));
    models.tables = std::make_shared<const vd::speech::ChatterboxTables>(
        vd::speech::ChatterboxTables::load(folder / "tables/tables.safetensors"));
    models.dadez = std::make_shared<const vd::speech::ChatterboxTables::Dadez>(
        vd::speech::ChatterboxTables::loadDadez(folder / "tables/dadez-default.safetensors"));
    return models;
}

}  // namespace vd::test::chatterbox
