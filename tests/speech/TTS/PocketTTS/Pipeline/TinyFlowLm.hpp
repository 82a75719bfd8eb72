#pragma once

// A random-weight flow language model of the PocketTTS architecture,
// written as TorchScript on seeded weights: pre-norm causal attention over
// a 512-position cache (16 heads of 64, width 1024), a GELU MLP per layer,
// an end-of-speech head and a small two-step flow decoder. One set of
// weights is saved as every export the engine runs:
//
// - cond_step / cond_prefill: one conditioning vector, or up to 256 with
//   "valid_len", into combined [2, 1, 512, 16, 64] caches with [1] counters
//   (outputs named as an exporter names them, declared with shapes);
// - flowlm_step: a latent (NaN: the start embedding "bos_emb") through the
//   cached transformer to "hidden" [1, 1, 1024] and "eos_logit" [1, 1, 1];
// - flow_decoder_fused: "transformer_out", "latent_init" -> "latent_final";
// - pocket_state: functions "prefill" and "generate" over float16 state
//   buffers k_cache<i>/v_cache<i> [1, 512, 16, 64] (generate decodes the
//   latent itself);
// - full: everything recomputed from position 0 without a cache, for the
//   references ("conditioning" [N, 1024], "latents" [M, 32] -> "hidden"
//   [M, 1024], "eos" [M, 1]);
// - mimi_decoder: an echo decoder (the latent in the first 32 samples, plus
//   a carried state) so frames show their latents.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TinyModels.hpp"

namespace vd::test::pocket {

// LAYERS caches; the layers take WEIGHT_SETS distinct weight sets in turn
// (layer i the set i mod WEIGHT_SETS), which keeps a six-layer pack's files
// small.
struct FlowLmGeometry {
    int layers = 6;
    int weightSets = 2;
    int mlp = 256;
    std::uint64_t seed = 1;
    bool onlyFlowStep = false;     // write flowlm_step alone (the benchmark's)
    bool referenceExports = true;  // also cond_step and full (what a store never loads)
};

inline std::string flowLmCommonSource() {
    return R"(
def norm(self, x: Tensor, w: Tensor, b: Tensor) -> Tensor:
    return torch.layer_norm(x, [1024], 1.0 + w, b, 1e-5)

def block(self, layer: int, x: Tensor, kc: Tensor, vc: Tensor, p: int) -> Tensor:
    i = layer % self.qkv_w.size(0)
    t = x.size(0)
    h = self.norm(x, self.ln1_w[i], self.ln1_b[i])
    qkv = torch.matmul(h, self.qkv_w[i].t())
    q = qkv[:, 0:1024].reshape(t, 16, 64)
    k = qkv[:, 1024:2048].reshape(t, 16, 64)
    v = qkv[:, 2048:3072].reshape(t, 16, 64)
    kc[p:p + t] = k.to(kc.dtype)
    vc[p:p + t] = v.to(vc.dtype)
    # Over the whole cache, later positions masked: the shapes stay the same
    # from step to step, so the script is not specialised again each time.
    keys = kc.float()
    values = vc.float()
    scores = torch.einsum("thd,shd->hts", q, keys) * 0.125
    qpos = torch.arange(p, p + t).unsqueeze(1)
    kpos = torch.arange(0, kc.size(0)).unsqueeze(0)
    scores = scores.masked_fill(kpos > qpos, float("-inf"))
    att = torch.softmax(scores, dim=-1)
    o = torch.einsum("hts,shd->thd", att, values).reshape(t, 1024)
    x = x + torch.matmul(o, self.out_w[i].t())
    h2 = self.norm(x, self.ln2_w[i], self.ln2_b[i])
    return x + torch.matmul(torch.gelu(torch.matmul(h2, self.fc1_w[i].t())), self.fc2_w[i].t())

def run(self, x: Tensor, ks: List[Tensor], vs: List[Tensor], p: int) -> Tensor:
    for i in range(len(ks)):
        x = self.block(i, x, ks[i], vs[i], p)
    return x

def embed(self, s: Tensor) -> Tensor:
    return torch.matmul(s.reshape(1, 32), self.in_w.t()) + self.in_b

def head(self, x: Tensor) -> Tensor:
    return self.norm(x, self.fn_w, self.fn_b)

def eos(self, h: Tensor) -> Tensor:
    return torch.matmul(h, self.eos_w.t()) + self.eos_b

def decode(self, h: Tensor, noise: Tensor) -> Tensor:
    c = torch.matmul(h.reshape(1, 1024), self.fd_c_w.t())
    x = noise.reshape(1, 32)
    for s in range(2):
        z = torch.tanh(c + torch.matmul(x, self.fd_x_w.t()) + float(s) * 0.5 * self.fd_t_w)
        x = x + 0.5 * torch.matmul(z, self.fd_o_w.t())
    return x
)";
}

// The weights, the same for every export of one geometry.
inline std::map<std::string, vd::ml::test::TensorSpec> flowLmWeights(const FlowLmGeometry& g) {
    using vd::ml::test::TensorSpec;
    const std::int64_t L = g.weightSets, D = 1024, F = g.mlp;
    std::uint64_t seed = g.seed * 1000;
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    return {
        {"in_w", w({D, 32}, 0.2)},
        {"in_b", w({D}, 0.1)},
        {"ln1_w", w({L, D}, 0.1)},
        {"ln1_b", w({L, D}, 0.1)},
        {"qkv_w", w({L, 3 * D, D}, 0.05)},
        {"out_w", w({L, D, D}, 0.02)},
        {"ln2_w", w({L, D}, 0.1)},
        {"ln2_b", w({L, D}, 0.1)},
        {"fc1_w", w({L, F, D}, 0.03)},
        {"fc2_w", w({L, D, F}, 0.05)},
        {"fn_w", w({D}, 0.1)},
        {"fn_b", w({D}, 0.1)},
        {"eos_w", w({1, D}, 0.1)},
        {"eos_b", w({1}, 1.0)},
        {"fd_c_w", w({64, D}, 0.05)},
        {"fd_x_w", w({64, 32}, 0.2)},
        {"fd_t_w", w({64}, 0.5)},
        {"fd_o_w", w({32, 64}, 0.2)},
    };
}

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

inline std::string featureJson(const std::string& name, const std::vector<std::int64_t>& shape,
                               const std::string& type = "float32") {
    std::string text = "{\"name\": " + quoted(name) + ", \"dataType\": " + quoted(type) + ", \"shape\": [";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]}";
}

inline std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
}

// The echo decoder: the latent in the first 32 samples, the carried
// state's running count in sample 32.
inline void writeEchoDecoder(const std::filesystem::path& folder) {
    using vd::ml::test::saveModuleWithTensors;
    using vd::ml::test::writeMetadata;
    saveModuleWithTensors(folder / "mimi_decoder.mlmodelc" / "model.pt", R"(
def forward(self, latent: Tensor, upsample_partial: Tensor) -> Dict[str, Tensor]:
    audio = torch.zeros([1, 1, 1920])
    audio[0, 0, 0:32] = latent.reshape(32)
    audio[0, 0, 32] = upsample_partial[0, 0]
    return {"audio": audio, "upsample_partial": upsample_partial + 1}
)",
                          {});
    writeMetadata(folder / "mimi_decoder.mlmodelc", "{\"inputs\": [" + featureJson("latent", {1, 32}) + ", " +
                                                        featureJson("upsample_partial", {1, 4}) + "], \"outputs\": [" +
                                                        featureJson("audio", {1, 1, 1920}) + ", " +
                                                        featureJson("upsample_partial", {1, 4}) + "]}");
}

// A Mimi encoder stand-in of the real interface ("audio" [1, 1, 240000] in,
// "conditioning" [1, FRAMES, WIDTH] out): row f is the mean of the 1,920
// samples of frame f times a per-column gain (1 + d / WIDTH) plus d / 1000,
// so a clone shows which audio each row came from. RANK 2 drops the batch
// dimension, as a broken export would.
inline void writeTinyMimiEncoder(const std::filesystem::path& folder, int frames = 125, int width = 1024,
                                 int rank = 3) {
    using vd::ml::test::saveModuleWithTensors;
    using vd::ml::test::writeMetadata;
    std::vector<double> gain, bias;
    for (int d = 0; d < width; ++d) {
        gain.push_back(1.0 + static_cast<double>(d) / width);
        bias.push_back(static_cast<double>(d) / 1000.0);
    }
    const std::string shape = rank == 3 ? "[1, " + std::to_string(frames) + ", " + std::to_string(width) + "]"
                                        : "[" + std::to_string(frames) + ", " + std::to_string(width) + "]";
    saveModuleWithTensors(
        folder / "model.pt",
        R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    means = audio.reshape(125, 1920).mean(1, keepdim=True)
    rows = means * self.gain + self.bias
    return {"conditioning": rows[0:)" +
            std::to_string(frames) + R"(].reshape()" + shape + R"()}
)",
        {{"gain", {.shape = {1, width}, .values = gain}}, {"bias", {.shape = {1, width}, .values = bias}}});
    writeMetadata(folder, "{\"inputs\": [" + featureJson("audio", {1, 1, 240000}) + "], \"outputs\": [" +
                              featureJson("conditioning", rank == 3 ? std::vector<std::int64_t>{1, frames, width}
                                                                    : std::vector<std::int64_t>{frames, width}) +
                              "]}");
}

// One generation step.
inline void writeFlowStep(const std::filesystem::path& folder, const FlowLmGeometry&,
                          const std::map<std::string, vd::ml::test::TensorSpec>& weights, const std::string& common,
                          const std::string& cacheArgs, const std::string& views, const std::string& returns,
                          const std::string& cacheInputs, const std::string& cacheOutputs) {
    using vd::ml::test::saveModuleWithTensors;
    using vd::ml::test::writeMetadata;
    saveModuleWithTensors(folder / "flowlm_step.mlmodelc" / "model.pt", common + R"(
def forward(self, sequence: Tensor, bos_emb: Tensor, )" + cacheArgs + R"() -> Dict[str, Tensor]:
    p = int(position0)
    s = sequence.reshape(1, 32)
    if bool(torch.isnan(s).any()):
        s = bos_emb.reshape(1, 32)
    x = self.run(self.embed(s), )" + views + R"(, p)
    h = self.head(x)
    out: Dict[str, Tensor] = {"hidden": h.reshape(1, 1, 1024), "eos_logit": self.eos(h).reshape(1, 1, 1)}
)" + returns + "    return out\n",
                          weights);
    writeMetadata(folder / "flowlm_step.mlmodelc",
                  "{\"inputs\": [" + featureJson("sequence", {1, 1, 32}) + ", " + featureJson("bos_emb", {32}) + ", " +
                      cacheInputs + "], \"outputs\": [" + featureJson("hidden", {1, 1, 1024}) + ", " +
                      featureJson("eos_logit", {1, 1, 1}) + ", " + cacheOutputs + "]}");
}

// Writes every export of G into FOLDER (one sub-folder each).
inline void writeFlowLmFolders(const std::filesystem::path& folder, const FlowLmGeometry& g) {
    using vd::ml::test::saveModuleWithTensors;
    using vd::ml::test::writeMetadata;
    const auto weights = flowLmWeights(g);
    const std::vector<std::int64_t> cache = {2, 1, 512, 16, 64};
    std::vector<std::string> cacheArgs, cacheInputs, cacheOutputs, keyViews, valueViews, returned;
    for (int i = 0; i < g.layers; ++i) {
        const auto n = std::to_string(i);
        cacheArgs.push_back("cache" + n + ": Tensor, position" + n + ": Tensor");
        cacheInputs.push_back(featureJson("cache" + n, cache));
        cacheInputs.push_back(featureJson("position" + n, {1}));
        // The exporter's generated names: new_cache_<2i+1>_<..>, new_pos_<i>.
        const auto cacheName = "new_cache_" + std::to_string(2 * i + 1) + "_kv";
        cacheOutputs.push_back(featureJson(cacheName, cache));
        cacheOutputs.push_back(featureJson("new_pos_" + n, {1}));
        keyViews.push_back("cache" + n + "[0, 0]");
        valueViews.push_back("cache" + n + "[1, 0]");
        returned.push_back("out[\"" + cacheName + "\"] = cache" + n + "\n    out[\"new_pos_" + n + "\"] = position" +
                           n + " + ADVANCE");
    }
    const auto returnsWith = [&](const std::string& advance) {
        std::string text;
        for (const auto& r : returned) {
            auto line = r;
            line.replace(line.find("ADVANCE"), 7, advance);
            text += "    " + line + "\n";
        }
        return text;
    };
    const auto views = "[" + joined(keyViews) + "], [" + joined(valueViews) + "]";
    const auto common = flowLmCommonSource();

    if (g.onlyFlowStep) {
        writeFlowStep(folder, g, weights, common, joined(cacheArgs), views, returnsWith("1"), joined(cacheInputs),
                      joined(cacheOutputs));
        return;
    }

    // Conditioning, one vector per call.
    if (g.referenceExports) {
        saveModuleWithTensors(folder / "cond_step.mlmodelc" / "model.pt", common + R"(
def forward(self, conditioning: Tensor, )" + joined(cacheArgs) + R"() -> Dict[str, Tensor]:
    p = int(position0)
    x = self.run(conditioning.reshape(1, 1024), )" + views + R"(, p)
    out: Dict[str, Tensor] = {}
)" + returnsWith("1") + "    return out\n",
                              weights);
        writeMetadata(folder / "cond_step.mlmodelc", "{\"inputs\": [" + featureJson("conditioning", {1, 1, 1024}) +
                                                         ", " + joined(cacheInputs) + "], \"outputs\": [" +
                                                         joined(cacheOutputs) + "]}");
    }

    // Conditioning in blocks of up to 256.
    saveModuleWithTensors(folder / "cond_prefill.mlmodelc" / "model.pt",
                          common + R"(
def forward(self, conditioning: Tensor, valid_len: Tensor, )" +
                              joined(cacheArgs) + R"() -> Dict[str, Tensor]:
    p = int(position0)
    n = int(valid_len)
    x = self.run(conditioning[0, 0:n], )" +
                              views + R"(, p)
    out: Dict[str, Tensor] = {}
)" + returnsWith("valid_len") +
                              "    return out\n",
                          weights);
    writeMetadata(folder / "cond_prefill.mlmodelc", "{\"inputs\": [" + featureJson("conditioning", {1, 256, 1024}) +
                                                        ", " + featureJson("valid_len", {1}) + ", " +
                                                        joined(cacheInputs) + "], \"outputs\": [" +
                                                        joined(cacheOutputs) + "]}");

    writeFlowStep(folder, g, weights, common, joined(cacheArgs), views, returnsWith("1"), joined(cacheInputs),
                  joined(cacheOutputs));

    saveModuleWithTensors(folder / "flow_decoder_fused.mlmodelc" / "model.pt", common + R"(
def forward(self, transformer_out: Tensor, latent_init: Tensor) -> Dict[str, Tensor]:
    return {"latent_final": self.decode(transformer_out, latent_init)}
)",
                          weights);
    writeMetadata(folder / "flow_decoder_fused.mlmodelc", "{\"inputs\": [" + featureJson("transformer_out", {1, 1024}) +
                                                              ", " + featureJson("latent_init", {1, 32}) +
                                                              "], \"outputs\": [" +
                                                              featureJson("latent_final", {1, 32}) + "]}");

    // The stateful model: float16 buffers shared by its two functions.
    auto stateWeights = weights;
    std::vector<std::string> stateKeys, stateValues, states;
    for (int i = 0; i < g.layers; ++i) {
        const auto n = std::to_string(i);
        for (const auto* kind : {"k_cache", "v_cache"}) {
            stateWeights[kind + n] = {.shape = {1, 512, 16, 64}, .dataType = vd::ml::DataType::float16, .scale = 0};
            states.push_back(quoted(kind + n));
        }
        stateKeys.push_back("self.k_cache" + n + "[0]");
        stateValues.push_back("self.v_cache" + n + "[0]");
    }
    const auto stateViews = "[" + joined(stateKeys) + "], [" + joined(stateValues) + "]";
    const auto state = folder / "pocket_state.mlmodelc";
    saveModuleWithTensors(state / "prefill.pt",
                          common + R"(
def forward(self, conditioning: Tensor, valid_len: Tensor, position: Tensor) -> Dict[str, Tensor]:
    n = int(valid_len)
    x = self.run(conditioning[0, 0:n], )" +
                              stateViews + R"(, int(position))
    return {"new_position": position + valid_len}
)",
                          stateWeights);
    saveModuleWithTensors(state / "generate.pt",
                          common + R"(
def forward(self, sequence: Tensor, latent_init: Tensor, position: Tensor) -> Dict[str, Tensor]:
    x = self.run(self.embed(sequence), )" +
                              stateViews + R"(, int(position))
    h = self.head(x)
    return {"latent_final": self.decode(h, latent_init), "is_eos": self.eos(h).reshape(1, 1)}
)",
                          stateWeights);
    writeMetadata(state, "{\"functions\": {\"prefill\": {\"file\": \"prefill.pt\", \"inputs\": [" +
                             featureJson("conditioning", {1, 256, 1024}) + ", " + featureJson("valid_len", {1}) + ", " +
                             featureJson("position", {1}) + "]}, \"generate\": {\"file\": \"generate.pt\", " +
                             "\"inputs\": [" + featureJson("sequence", {1, 1, 32}) + ", " +
                             featureJson("latent_init", {1, 32}) + ", " + featureJson("position", {1}) +
                             "]}}, \"states\": [" + joined(states) + "]}");

    // The whole sequence again from position 0, no cache carried.
    if (!g.referenceExports) return writeEchoDecoder(folder);
    std::vector<std::string> freshKeys, freshValues;
    for (int i = 0; i < g.layers; ++i) {
        freshKeys.push_back("torch.zeros([512, 16, 64])");
        freshValues.push_back("torch.zeros([512, 16, 64])");
    }
    saveModuleWithTensors(folder / "full.mlmodelc" / "model.pt",
                          common + R"(
def forward(self, conditioning: Tensor, latents: Tensor) -> Dict[str, Tensor]:
    n = conditioning.size(0)
    x = torch.cat([conditioning, torch.matmul(latents, self.in_w.t()) + self.in_b], 0)
    x = self.run(x, [)" + joined(freshKeys) +
                              "], [" + joined(freshValues) + R"(], 0)
    h = self.head(x[n:])
    return {"hidden": h, "eos": self.eos(h)}
)",
                          weights);

    writeEchoDecoder(folder);
}

}  // namespace vd::test::pocket
