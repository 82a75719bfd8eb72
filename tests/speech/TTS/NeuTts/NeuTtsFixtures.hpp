/*
 * Writes a complete miniature model repository to disk, so that tests can load and run the real
 * engine on it. The sizes come from one NeuTtsGeometry, which shapes the weights, fills the
 * placeholders in the model source and sets how many speech tokens the tokenizer lists.
 * writeRepository calls the individual writers, and WrittenRepository runs it once for a suite and
 * hands out the folder. A token id is also a row of the embedding and of the score table, so the
 * id constants, the tokenizer's JSON and the weight shapes have to change together.
 */
#pragma once

// A NeuTTS model set at a small geometry, written by the tests: a
// tokenizer.json of a small vocabulary (printable ASCII in the byte
// alphabet, a few merges, the framing, emotion and speech tokens as added
// tokens), the four speaker references, a random-weight decoder-only
// transformer of the engine's kind (token embeddings, RMS norms, rotary
// positions, grouped key/value heads, a gated MLP) saved twice from the
// same weights, as the prefill (a causal pass over the window that returns
// the last position's scores and its float32 key/value cache, layer after
// layer) and as the stateful decode (one token against float16 state
// buffers kv_k_<i>/kv_v_<i>), and a codec giving 480 samples a code.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/DataType.hpp"
#include "platform/text/Bpe.hpp"
#include "platform/text/Text.hpp"
#include "speech/NeuTts.hpp"
#include "speech/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test::neutts {

using vd::speech::NeuTtsGeometry;

inline const std::string kRepo = "CorvelInference/neutts-2e-coreml";
inline const std::string kPrefill = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline const std::string kDecode = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline const std::string kCodec = "NeuCodec-Decoder-fp16.mlmodelc";

// The sizes depend on one another. The prefill copies up to prefillLength positions into a cache
// of maxContext, so 32 must not exceed 96; headDim must be even because the rotary step splits it
// into halves; and codebookSize must stay above 31, the highest code in the speaker references.
inline NeuTtsGeometry smallGeometry() {
    NeuTtsGeometry g;
    g.prefillLength = 32;
    g.maxContext = 96;
    g.layerCount = 2;
    g.kvHeads = 2;
    g.headDim = 8;
    g.codebookSize = 32;
    g.maxCodecCodes = 40;
    g.minNewTokens = 4;
    return g;
}

// The small vocabulary's ids.
namespace ids {
// Ids 0 to 94 belong to the printable ASCII characters (code minus 32), so the merged symbols
// begin at 95 and the added tokens at 100.
inline constexpr std::int64_t he = 95, ll = 96, spaceW = 97, hell = 98, spaceWo = 99;
inline constexpr std::int64_t textStart = 100, textEnd = 101, speechStart = 102, speechEnd = 103;
// <|ANGRY|> … <|SURPRISED|> (neutral has none).
inline constexpr std::int64_t firstEmotion = 104;
// The six emotions take 104 to 109. Speech code c has the id 110 + c, so 32 codes end at 141 and
// the vocabulary has 142 entries.
inline constexpr std::int64_t speech0 = 110;
}  // namespace ids

// The id of a printable ASCII character.
inline std::int64_t charId(char c) { return static_cast<unsigned char>(c) - 32; }

// The scores the models give: text, framing, emotions, then CODEBOOK
// speech tokens.
inline std::int64_t vocabularySize(const NeuTtsGeometry& g) { return ids::speech0 + g.codebookSize; }

// Byte-level vocabularies do not write every byte as itself, the space above all, so vocabulary
// keys and merge rules must both be built from this symbol to match each other.
inline std::string symbol(char c) {
    return vd::text::encodeUtf8(vd::text::bpe::byteSymbol(static_cast<std::uint8_t>(c)));
}

// The tokenizer's JSON: PRE_TOKENIZER as given (absent when null).
inline std::string tokenizerJson(const NeuTtsGeometry& g, const nlohmann::json& preTokenizer) {
    nlohmann::json vocab = nlohmann::json::object();
    // Gives the same ids as charId: "h" is byte 104 and gets 72.
    for (int b = 32; b < 127; ++b) vocab[symbol(static_cast<char>(b))] = b - 32;
    const std::string space = symbol(' ');
    // The results of the merge rules below. "hello" becomes he + l + l + o, then he + ll + o, then
    // hell + o, which is ids 98 and 79.
    vocab["he"] = ids::he;
    vocab["ll"] = ids::ll;
    vocab[space + "w"] = ids::spaceW;
    vocab["hell"] = ids::hell;
    vocab[space + "wo"] = ids::spaceWo;
    // Both forms of a rule; "o r" merges into a symbol the vocabulary lacks.
    const nlohmann::json merges = {"h e",   nlohmann::json::array({"l", "l"}),         space + " w",
                                   "he ll", nlohmann::json::array({space + "w", "o"}), "o r"};
    nlohmann::json added = nlohmann::json::array();
    const auto add = [&](const std::string& content, std::int64_t id) {
        added.push_back({{"id", id}, {"content", content}, {"special", true}});
    };
    add("<|TEXT_PROMPT_START|>", ids::textStart);
    add("<|TEXT_PROMPT_END|>", ids::textEnd);
    add("<|SPEECH_GENERATION_START|>", ids::speechStart);
    add("<|SPEECH_GENERATION_END|>", ids::speechEnd);
    std::int64_t emotion = ids::firstEmotion;
    // The ids follow the order of this list, so ANGRY is 104, SAD 108 and SURPRISED 109; moving a
    // name changes its id.
    for (const char* name : {"ANGRY", "DISGUSTED", "FEARFUL", "HAPPY", "SAD", "SURPRISED"})
        add(std::string("<|") + name + "|>", emotion++);
    for (int c = 0; c < g.codebookSize; ++c) add("<|speech_" + std::to_string(c) + "|>", ids::speech0 + c);
    nlohmann::json root = {{"version", "1.0"},
                           {"added_tokens", added},
                           {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    if (!preTokenizer.is_null()) root["pre_tokenizer"] = preTokenizer;
    return root.dump();
}

// A "Split" pre-tokenizer on PATTERN inside a "Sequence", as published
// tokenizers write it.
inline nlohmann::json sequenceSplit(const std::string& pattern) {
    return {{"type", "Sequence"},
            {"pretokenizers",
             {{{"type", "Split"}, {"pattern", {{"Regex", pattern}}}, {"behavior", "Isolated"}, {"invert", false}},
              {{"type", "ByteLevel"}, {"add_prefix_space", false}}}}};
}

// Takes the split pattern from the tokenizer class itself, so the file stays in step with the
// engine's default.
inline std::string tokenizerJson(const NeuTtsGeometry& g) {
    return tokenizerJson(g, sequenceSplit(std::string(vd::speech::NeuTtsBpeTokenizer::defaultSplitPattern)));
}

inline std::string referenceJson(const std::vector<std::int64_t>& codes, const std::string& text) {
    return nlohmann::json{{"codes", codes}, {"text", text}, {"speaker", "preset"}}.dump();
}

// Each speaker's reference: a short transcript and a few codes.
inline std::map<std::string, std::string> speakerReferences() {
    // Each code must be below codebookSize; steven's 31 is the largest that fits the small
    // geometry. His text "or" also sets off the merge whose result the vocabulary lacks.
    return {{"emily", referenceJson({3, 1, 4, 1, 5}, "hello")},
            {"paul", referenceJson({9, 2, 6}, "we")},
            {"sophie", referenceJson({5, 3, 5, 8}, "the")},
            {"steven", referenceJson({31, 0}, "or")}};
}

// Spells the attributes out, as in "self.kv_k_0, self.kv_k_1" for a count of 2, because the
// scripted model cannot look up an attribute by a name computed at run time.
inline std::string tensorList(const std::string& prefix, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? ", self." : "self.") + prefix + std::to_string(i);
    return out;
}

inline std::string featureJson(const std::string& name, const std::vector<std::int64_t>& shape,
                               const std::string& type) {
    return nlohmann::json{{"name", name}, {"dataType", type}, {"shape", shape}}.dump();
}

// Fills the placeholders in the model source. There are twice as many query heads as key/value
// heads, matching the factor 2 in attend's repeat_interleave, and {D} must equal d in
// transformerWeights. The small geometry gives KV 2, Q 4, HD 8, HALF 4 and QW 32. {S} is the
// attention scale 1/sqrt(8), written as 0.353553; prefill and decode get the same rounded text and
// so scale alike.
inline std::string substituted(std::string source, const NeuTtsGeometry& g) {
    const int queryHeads = 2 * g.kvHeads;
    const std::map<std::string, std::string> sizes = {
        {"{L}", std::to_string(g.layerCount)},
        {"{KV}", std::to_string(g.kvHeads)},
        {"{Q}", std::to_string(queryHeads)},
        {"{HD}", std::to_string(g.headDim)},
        {"{HALF}", std::to_string(g.headDim / 2)},
        {"{QW}", std::to_string(queryHeads * g.headDim)},
        {"{D}", std::to_string(16)},
        {"{M}", std::to_string(g.maxContext)},
        {"{S}", std::to_string(1.0 / std::sqrt(static_cast<double>(g.headDim)))},
    };
    return vd::ml::test::substituted(std::move(source), sizes);
}

// Per-layer tensors carry the layer as their first dimension, and the source picks one with
// self.wq[i]. The width f of the MLP appears only here, since the source takes it from the
// weights.
inline std::map<std::string, vd::ml::test::TensorSpec> transformerWeights(const NeuTtsGeometry& g) {
    using vd::ml::test::TensorSpec;
    const std::int64_t l = g.layerCount, d = 16, q = 2 * g.kvHeads * g.headDim, kv = g.kvHeads * g.headDim, f = 24;
    const std::int64_t v = vocabularySize(g);
    std::uint64_t seed = 31;
    // Each call takes the next seed. The list below is evaluated from left to right, so emb gets
    // 31 and head 42; a tensor put in the middle would change the seeds, and with them the
    // weights, of those after it.
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    return {
        {"emb", w({v, d}, 1.0)},    {"ln1", w({l, d}, 0.1)},   {"wq", w({l, q, d}, 0.4)}, {"wk", w({l, kv, d}, 0.4)},
        {"wv", w({l, kv, d}, 0.4)}, {"wo", w({l, d, q}, 0.3)}, {"ln2", w({l, d}, 0.1)},   {"wg", w({l, f, d}, 0.3)},
        {"wu", w({l, f, d}, 0.3)},  {"wd", w({l, d, f}, 0.3)}, {"lnf", w({d}, 0.1)},      {"head", w({v, d}, 0.6)},
    };
}

// The part that both models share, so that a token gets the same treatment in the prefill and in
// the decode. Hidden states are [1, t, D], and heads turns them into [1, count, t, HD]. rms scales
// by w + 1, so its small random weights stay near a plain norm. rope works from absolute
// positions, which lets a key cached by the prefill fit a query made later. mlp also adds the
// attention output o to x before its own gated step.
inline const char* const kLayerSource = R"(
def rms(self, x: Tensor, w: Tensor) -> Tensor:
    return x * torch.rsqrt(torch.mean(x * x, -1, keepdim=True) + 1e-6) * (w + 1.0)

def heads(self, w: Tensor, h: Tensor, count: int) -> Tensor:
    t = h.size(1)
    return torch.matmul(h, w.t()).reshape(1, t, count, {HD}).transpose(1, 2)

def rope(self, x: Tensor, pos: Tensor) -> Tensor:
    inv = torch.pow(10000.0, torch.arange(0, {HALF}).float() * (-2.0 / {HD}))
    ang = pos.unsqueeze(1) * inv.unsqueeze(0)
    c = torch.cos(ang)
    s = torch.sin(ang)
    x1 = x[:, :, :, 0:{HALF}]
    x2 = x[:, :, :, {HALF}:{HD}]
    return torch.cat([x1 * c - x2 * s, x1 * s + x2 * c], -1)

def attend(self, q: Tensor, k: Tensor, v: Tensor, mask: Optional[Tensor]) -> Tensor:
    k = torch.repeat_interleave(k, 2, 1)
    v = torch.repeat_interleave(v, 2, 1)
    s = torch.matmul(q, k.transpose(2, 3)) * {S}
    if mask is not None:
        s = s.masked_fill(mask, float("-inf"))
    t = q.size(2)
    return torch.matmul(torch.softmax(s, dim=-1), v).transpose(1, 2).reshape(1, t, {QW})

def mlp(self, i: int, x: Tensor, o: Tensor) -> Tensor:
    x = x + torch.matmul(o, self.wo[i].t())
    h = self.rms(x, self.ln2[i])
    gate = torch.matmul(h, self.wg[i].t())
    up = torch.matmul(h, self.wu[i].t())
    return x + torch.matmul(gate * torch.sigmoid(gate) * up, self.wd[i].t())

def final(self, x: Tensor) -> Tensor:
    return torch.matmul(self.rms(x, self.lnf), self.head.t())
)";

// Writes the prefill and decode folders of G into FOLDER.
inline void writeTransformer(const std::filesystem::path& folder, const NeuTtsGeometry& g) {
    using vd::ml::test::saveModuleWithTensors;
    using vd::ml::test::writeMetadata;
    // One set of weights serves both models; if each had its own, the decode could not continue
    // from the prefill's cache.
    const auto weights = transformerWeights(g);
    // Only the first input_len ids are read, so padding behind them has no effect. With a length
    // of 5, the cache holds positions 0 to 4, stays zero up to maxContext, and the scores come
    // from index 4. The mask is true above the diagonal, which hides later tokens from earlier
    // ones.
    saveModuleWithTensors(folder / kPrefill / "model.pt",
                          substituted(std::string(kLayerSource) + R"(
def forward(self, input_ids: Tensor, input_len: Tensor) -> Dict[str, Tensor]:
    n = int(input_len[0])
    x = torch.index_select(self.emb, 0, input_ids[0, 0:n].long()).unsqueeze(0)
    pos = torch.arange(0, n).float()
    mask = torch.triu(torch.ones([n, n]), 1) > 0.5
    kk = torch.zeros([{L}, 1, {KV}, {M}, {HD}])
    vv = torch.zeros([{L}, 1, {KV}, {M}, {HD}])
    for i in range({L}):
        h = self.rms(x, self.ln1[i])
        q = self.rope(self.heads(self.wq[i], h, {Q}), pos)
        k = self.rope(self.heads(self.wk[i], h, {KV}), pos)
        v = self.heads(self.wv[i], h, {KV})
        kk[i, :, :, 0:n] = k
        vv[i, :, :, 0:n] = v
        x = self.mlp(i, x, self.attend(q, k, v, mask))
    return {"logits_last": self.final(x)[:, n - 1, :], "kv_k": kk, "kv_v": vv}
)",
                                      g),
                          weights);
    writeMetadata(folder / kPrefill, "{\"inputs\": [" + featureJson("input_ids", {1, g.prefillLength}, "int32") + ", " +
                                         featureJson("input_len", {1}, "int32") + "]}");

    // The decode gets the weights plus its state buffers as further tensors of the module.
    auto stateWeights = weights;
    nlohmann::json states = nlohmann::json::array();
    for (int i = 0; i < g.layerCount; ++i) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            const std::string name = kind + std::to_string(i);
            // The shape of one layer of the prefill's cache, so kv_k[i] fits kv_k_<i> without
            // reordering; only the type differs, float32 there and float16 here.
            stateWeights[name] = {
                .shape = {1, g.kvHeads, g.maxContext, g.headDim}, .dataType = vd::ml::DataType::float16, .scale = 0};
            states.push_back(name);
        }
    }
    // Handles one token at position cur_len, the number of positions already filled: after a
    // prefill of 5 tokens the first call passes 5. The key and value are written in place before
    // attention reads 0 to p, so the token sees itself and the buffers keep it for the next call.
    // No mask is needed, because the slice ends at p. The position must stay below maxContext.
    saveModuleWithTensors(folder / kDecode / "model.pt",
                          substituted(std::string(kLayerSource) + R"(
def forward(self, input_ids: Tensor, cur_len: Tensor) -> Dict[str, Tensor]:
    p = int(cur_len[0])
    x = torch.index_select(self.emb, 0, input_ids[0].long()).unsqueeze(0)
    pos = torch.full([1], float(p))
    ks = [)" + tensorList("kv_k_", g.layerCount) +
                                          R"(]
    vs = [)" + tensorList("kv_v_", g.layerCount) +
                                          R"(]
    for i in range({L}):
        h = self.rms(x, self.ln1[i])
        q = self.rope(self.heads(self.wq[i], h, {Q}), pos)
        ks[i][:, :, p:p + 1] = self.rope(self.heads(self.wk[i], h, {KV}), pos).half()
        vs[i][:, :, p:p + 1] = self.heads(self.wv[i], h, {KV}).half()
        o = self.attend(q, ks[i][:, :, 0:p + 1].float(), vs[i][:, :, 0:p + 1].float(), None)
        x = self.mlp(i, x, o)
    return {"logits": self.final(x)[:, 0, :]}
)",
                                      g),
                          stateWeights);
    // The metadata names the buffers as states, in the order kv_k_0, kv_v_0, kv_k_1, kv_v_1.
    writeMetadata(folder / kDecode, "{\"inputs\": [" + featureJson("input_ids", {1, 1}, "int32") + ", " +
                                        featureJson("cur_len", {1}, "int32") + "], \"states\": " + states.dump() + "}");
}

// Code c gives 480 samples (c + 1) / 1000 + t / 100000, t = 0 … 479.
inline void writeCodec(const std::filesystem::path& folder) {
    // Code 3 at t = 100 gives 0.004 + 0.001 = 0.005. The ramp climbs to 0.00479, more than the
    // 0.001 between two codes, so one sample does not identify a code without its t: code 0 at t =
    // 100 and code 1 at t = 0 are both 0.002.
    vd::ml::test::saveModule(folder / kCodec / "model.pt", R"(
def forward(self, codes: Tensor) -> Dict[str, Tensor]:
    m = codes.size(1)
    level = torch.repeat_interleave(codes[0].float() * 0.001 + 0.001, 480)
    ramp = torch.arange(0, 480).float().repeat(m) * 0.00001
    return {"audio": (level + ramp).reshape(1, 1, -1)}
)");
    // The -1 leaves the number of codes open, as the source reads it from the input.
    vd::ml::test::writeMetadata(folder / kCodec, "{\"inputs\": [" + featureJson("codes", {1, -1}, "int32") + "]}");
}

// The sample the codec gives for CODE at T.
inline float codecSample(std::int64_t code, int t) {
    // Keeps the script's order of float32 operations, level first and then the ramp, since another
    // grouping could round differently.
    return static_cast<float>(code) * 0.001f + 0.001f + static_cast<float>(t) * 0.00001f;
}

// A whole repository of G.
inline void writeRepository(const std::filesystem::path& folder, const NeuTtsGeometry& g) {
    writeTransformer(folder, g);
    writeCodec(folder);
    writeFile(folder / "tokenizer.json", tokenizerJson(g));
    // The map's key becomes the file name, as in samples/emily.json.
    for (const auto& [speaker, json] : speakerReferences()) writeFile(folder / "samples" / (speaker + ".json"), json);
}

// A test suite over the small repository, written once for the suite.
class WrittenRepository : public ::testing::Test {
protected:
    // Runs before the suite's first test. The tests share this folder, so a change made in it
    // would carry over into the tests that follow.
    static void SetUpTestSuite() {
        written_ = std::make_unique<vd::test::TempDir>();
        writeRepository(written_->path(), smallGeometry());
    }
    static void TearDownTestSuite() { written_.reset(); }
    // Valid only between SetUpTestSuite and TearDownTestSuite; outside them the pointer is null.
    static const std::filesystem::path& written() { return written_->path(); }

private:
    // One variable for all suites derived from this class. Suites run one after another, and each
    // fills it anew.
    static inline std::unique_ptr<vd::test::TempDir> written_;
};

}  // namespace vd::test::neutts
