/*
 * Writes complete small speech packs to disk: JSON descriptions, raw float constants, a trained
 * tokenizer, voices and TorchScript models over seeded weights. One Geometry drives them all, so
 * the numbers pasted into the scripts, the tensor shapes, the metadata and the JSON agree only
 * when they come from the same value. The model scripts are text templates whose @NAME@ marks are
 * replaced by numbers before they are saved with their tensors. writePack lays down descriptions
 * and constants and then calls writeModels; voices are separate calls. Changed settings go into
 * arch.json after writePack, which writes that file itself.
 */
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "tests/speech/TTS/PocketTTS/Tokenizer/TrainedModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test::small {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;
using Json = nlohmann::json;

namespace {

// Draws from an engine made afresh on each call, so equal arguments give equal values whatever was
// drawn before. The standard fixes the engine's sequence but not the normal distribution's
// algorithm, so exact values may differ between standard libraries.
std::vector<float> seeded(std::size_t count, std::uint32_t seed, float scale) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& v : values) v = normal(engine);
    return values;
}

// Four bytes per float in host byte order with no header, so a reader must know the shape. An
// empty vector skips the copy because its data pointer may be null.
std::string raw(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Replaces every NAME of VALUES in TEXT by its number.
std::string substituted(std::string text, const std::map<std::string, std::string>& values) {
    // The closing @ is part of the name, so no name is the start of another: @K@ leaves @KC1@
    // alone, and the order of the map does not matter.
    for (const auto& [name, value] : values) {
        // The search resumes behind the inserted value, so inserted text is not scanned again for
        // the same name.
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}

// Turns the geometry into script literals. The divisions are whole-number ones, so headDim must be
// even, heads a multiple of kvHeads and mimiCapacity a multiple of tokensPerFrame, or halves,
// groups and slots no longer line up with the tensors. With the defaults HALF is 8, GROUP 2, FILL
// 4 and KC1 2; SCALE becomes 0.250000, as std::to_string keeps six decimals.
std::map<std::string, std::string> numbers(const Geometry& g) {
    const auto n = [](auto v) { return std::to_string(v); };
    return {{"@D@", n(g.dModel)},
            {"@H@", n(g.heads)},
            {"@HKV@", n(g.kvHeads)},
            {"@DH@", n(g.headDim)},
            {"@HALF@", n(g.headDim / 2)},
            {"@GROUP@", n(g.heads / g.kvHeads)},
            {"@SCALE@", std::to_string(1.0 / std::sqrt(static_cast<double>(g.headDim)))},
            {"@T@", n(g.kvCacheLen)},
            {"@L@", n(g.ldim)},
            {"@STEPS@", n(g.flowSteps)},
            {"@FS@", n(g.frameSize)},
            {"@M@", n(g.mimiDim)},
            {"@C@", n(g.mimiCapacity)},
            {"@K@", n(g.tokensPerFrame)},
            {"@FILL@", n(g.mimiCapacity / g.tokensPerFrame)},
            {"@KC1@", n(g.convKernel - 1)},
            {"@MSCALE@", std::to_string(1.0 / std::sqrt(static_cast<double>(g.mimiDim)))}};
}

// Shared by prefill and both generating models. block writes the new keys and values into the
// float16 caches at rows p up to p + t before it reads the caches back, so a new position sees
// itself and the earlier ones of the same call; the mask hides the rows after the query, which
// this sequence has not filled. p + t must stay within kvCacheLen. norm adds 1 to its stored
// weight, so weights near zero give a scale near one. step moves from latent_init in equal steps:
// with two, at times 0 and 0.5, each adding half the predicted direction.
const char* kFlowSource = R"(
def norm(self, x: Tensor, w: Tensor, b: Tensor) -> Tensor:
    return torch.layer_norm(x, [@D@], 1.0 + w, b, 1e-5)

def rope(self, x: Tensor, p: int) -> Tensor:
    t = x.size(0)
    pos = torch.arange(p, p + t).float().unsqueeze(1)
    ang = pos * self.inv_freq.unsqueeze(0)
    c = torch.cos(ang).unsqueeze(1)
    s = torch.sin(ang).unsqueeze(1)
    x1 = x[:, :, 0:@HALF@]
    x2 = x[:, :, @HALF@:@DH@]
    return torch.cat([x1 * c - x2 * s, x1 * s + x2 * c], 2)

def block(self, i: int, x: Tensor, kc: Tensor, vc: Tensor, p: int) -> Tensor:
    t = x.size(0)
    h = self.norm(x, self.ln1_w[i], self.ln1_b[i])
    q = self.rope(torch.matmul(h, self.wq[i].t()).reshape(t, @H@, @DH@), p)
    k = self.rope(torch.matmul(h, self.wk[i].t()).reshape(t, @HKV@, @DH@), p)
    v = torch.matmul(h, self.wv[i].t()).reshape(t, @HKV@, @DH@)
    kc[p:p + t] = k.to(kc.dtype)
    vc[p:p + t] = v.to(vc.dtype)
    keys = kc.float().repeat_interleave(@GROUP@, 1)
    values = vc.float().repeat_interleave(@GROUP@, 1)
    scores = torch.einsum("thd,shd->hts", q, keys) * @SCALE@
    qpos = torch.arange(p, p + t).unsqueeze(1)
    kpos = torch.arange(0, @T@).unsqueeze(0)
    scores = scores.masked_fill(kpos > qpos, float("-inf"))
    att = torch.softmax(scores, dim=-1)
    o = torch.einsum("hts,shd->thd", att, values).reshape(t, @H@ * @DH@)
    x = x + torch.matmul(o, self.wo[i].t())
    h2 = self.norm(x, self.ln2_w[i], self.ln2_b[i])
    return x + torch.matmul(torch.gelu(torch.matmul(h2, self.fc1[i].t())), self.fc2[i].t())

def run(self, x: Tensor, ks: List[Tensor], vs: List[Tensor], p: int) -> Tensor:
    for i in range(len(ks)):
        x = self.block(i, x, ks[i], vs[i], p)
    return x

def step(self, sequence: Tensor, latent_init: Tensor, ks: List[Tensor], vs: List[Tensor], p: int) -> Tuple[Tensor, Tensor]:
    x = torch.matmul(sequence.reshape(1, @L@), self.in_w.t()) + self.in_b
    h = self.norm(self.run(x, ks, vs, p), self.fn_w, self.fn_b)
    eos = (torch.matmul(h, self.eos_w.t()) + self.eos_b).reshape(1, 1)
    c = torch.matmul(h, self.fd_c_w.t())
    z = latent_init.reshape(1, @L@)
    for s in range(@STEPS@):
        g = torch.tanh(c + torch.matmul(z, self.fd_x_w.t()) + (float(s) / @STEPS@) * self.fd_t_w)
        z = z + (1.0 / @STEPS@) * torch.matmul(g, self.fd_o_w.t())
    return z, eos
)";

// where takes the largest entry of the phase vector and gives the ring slot to write and the
// number of rows to attend over. With FILL 4, K 2 and C 8, phase 1 means slot 1 and 4 rows, the
// ring still filling; phase 5 means slot 1 again but all 8 rows. decode puts the KC1 carried
// columns before the K new ones, so the unpadded convolution yields exactly K columns (2 + 2 under
// a kernel of 3 give 2), and the last KC1 columns become the next state.
const char* kCodecSource = R"(
def tokens(self, latent: Tensor) -> Tensor:
    return torch.matmul(latent.reshape(1, @L@), self.mm_in_w.t()).reshape(@K@, @M@)

def where(self, phase: Tensor) -> Tuple[int, int]:
    ph = int(torch.argmax(phase.reshape(-1)))
    if ph < @FILL@:
        return ph, (ph + 1) * @K@
    return ph - @FILL@, @C@

def decode(self, tok: Tensor, keys: Tensor, conv: Tensor) -> Tuple[Tensor, Tensor]:
    kk = torch.matmul(keys, self.mm_k_w.t())
    att = torch.softmax(torch.matmul(tok, kk.t()) * @MSCALE@, dim=-1)
    y = tok + torch.matmul(att, keys)
    seq = torch.cat([conv.reshape(@M@, @KC1@), y.t()], 1)
    out = torch.conv1d(seq.unsqueeze(0), self.mm_conv_w, self.mm_conv_b)
    new_conv = seq[:, @K@:@K@ + @KC1@].reshape(1, @M@, @KC1@)
    samples = torch.tanh(torch.matmul(out[0].t(), self.mm_out_w.t()))
    return samples.reshape(1, 1, @FS@), new_conv
)";

// Specifies the tensors of all the models from one seed counter that starts anew on each call, so
// the same geometry gives the same specs and the separate and fused models carry equal weights.
// The order of the list matters: a braced list is evaluated left to right and each call of w takes
// the next seed, so a tensor inserted in the middle changes those after it.
std::map<std::string, TensorSpec> weights(const Geometry& g, bool withRing) {
    const std::int64_t N = g.layers, D = g.dModel, Q = g.heads * g.headDim, KV = g.kvHeads * g.headDim, F = g.ff;
    // Puts geometries with different seeds 1,000 apart, more than the tensors drawn here, so their
    // ranges do not overlap: seed 1 starts at 1000, seed 2 at 2000.
    std::uint64_t seed = g.seed * 1000;
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    // Rotary frequencies, one per pair of head dimensions, falling from 1: with headDim 16 and
    // period 10000, index 4 gives 10000 to the power -0.5, which is 0.01. They are exact values
    // and take no seed.
    std::vector<double> inverse;
    for (int i = 0; i < g.headDim / 2; ++i)
        inverse.push_back(std::pow(g.ropeMaxPeriod, -2.0 * i / static_cast<double>(g.headDim)));
    // eos_b uses up a seed even when eosBias fixes its value, so the tensors after it stay the
    // same with or without a bias. mm_out_w makes frameSize / tokensPerFrame samples per token,
    // 120 with the defaults, and decode joins the two tokens into a frame of 240; frameSize must
    // therefore be a multiple of tokensPerFrame.
    std::map<std::string, TensorSpec> out = {
        {"inv_freq", {.shape = {g.headDim / 2}, .values = inverse}},
        {"in_w", w({D, g.ldim}, 0.3)},
        {"in_b", w({D}, 0.1)},
        {"ln1_w", w({N, D}, 0.1)},
        {"ln1_b", w({N, D}, 0.1)},
        {"wq", w({N, Q, D}, 0.15)},
        {"wk", w({N, KV, D}, 0.15)},
        {"wv", w({N, KV, D}, 0.15)},
        {"wo", w({N, D, Q}, 0.08)},
        {"ln2_w", w({N, D}, 0.1)},
        {"ln2_b", w({N, D}, 0.1)},
        {"fc1", w({N, F, D}, 0.1)},
        {"fc2", w({N, D, F}, 0.06)},
        {"fn_w", w({D}, 0.1)},
        {"fn_b", w({D}, 0.1)},
        {"eos_w", w({1, D}, 0.1)},
        {"eos_b", g.eosBias ? TensorSpec{.shape = {1}, .values = {*g.eosBias}, .seed = seed++} : w({1}, 1.0)},
        {"fd_c_w", w({g.flowHidden, D}, 0.1)},
        {"fd_x_w", w({g.flowHidden, g.ldim}, 0.3)},
        {"fd_t_w", w({g.flowHidden}, 0.5)},
        {"fd_o_w", w({g.ldim, g.flowHidden}, 0.3)},
        {"mm_in_w", w({g.tokensPerFrame * g.mimiDim, g.ldim}, 0.3)},
        {"mm_k_w", w({g.mimiDim, g.mimiDim}, 0.2)},
        {"mm_conv_w", w({g.mimiDim, g.mimiDim, g.convKernel}, 0.15)},
        {"mm_conv_b", w({g.mimiDim}, 0.05)},
        {"mm_out_w", w({g.frameSize / g.tokensPerFrame, g.mimiDim}, 0.3)},
    };
    // The caches draw nothing from the counter, so they do not shift the seeds of the weights.
    // Their leading axis of 1 is dropped by the [0] that writeModels puts behind each name.
    for (int i = 0; i < g.layers; ++i)
        for (const char* kind : {"k_cache", "v_cache"})
            out[kind + std::to_string(i)] = {
                .shape = {1, g.kvCacheLen, g.kvHeads, g.headDim}, .dataType = vd::ml::DataType::float16, .scale = 0};
    // Only the fused model holds the ring as state; the separate codec receives it as an input.
    if (withRing)
        out["mimi_ring"] = {.shape = {g.mimiCapacity, g.mimiDim}, .dataType = vd::ml::DataType::float16, .scale = 0};
    return out;
}

// Positions, lengths and phases are declared float32 like the rest, which is why the scripts
// convert them with int() before slicing.
Json feature(const std::string& name, const std::vector<std::int64_t>& shape) {
    return {{"name", name}, {"dataType", "float32"}, {"shape", shape}};
}

void writeText(const fs::path& path, const std::string& text) { vd::test::writeFile(path, text); }

}  // namespace

const std::string& trainedTokenizer() {
    static std::once_flag once;
    static std::string bytes;
    // Concurrent first callers wait for a single training run. When the callable throws, call_once
    // leaves the flag unset, so the next caller trains again instead of receiving empty bytes.
    std::call_once(once, [] {
        bytes =
            vd::test::readFile(vd::test::trainSentencePiece(fs::temp_directory_path() / "small-pack-spm", 150, false));
        if (bytes.empty()) throw std::runtime_error("spm_train wrote no model");
    });
    return bytes;
}

// Parses the model anew on each call. writePack takes one such count for both text_vocab and the
// rows of the embedding table, which must agree.
int trainedVocabularySize() {
    return static_cast<int>(vd::speech::SentencePieceTokenizer(trainedTokenizer()).scores().size());
}

// Derived sizes are computed here, not stored in Geometry: the defaults give attn_dim 64, kv_dim
// 32 and upsample_stride 120. The end-of-speech threshold of -4 lies far below the default eosBias
// of 40, so with that bias the minimum frame count decides when speech may end.
Json archJson(const Geometry& g, int textVocab) {
    return {{"model_id", "test-small"},
            {"d_model", g.dModel},
            {"num_layers", g.layers},
            {"num_heads", g.heads},
            {"num_kv_heads", g.kvHeads},
            {"head_dim", g.headDim},
            {"attn_dim", g.heads * g.headDim},
            {"kv_dim", g.kvHeads * g.headDim},
            {"ff_dim", g.ff},
            {"z_dim", g.ldim},
            {"ldim", g.ldim},
            {"flow_type", "lsd"},
            {"rope_max_period", g.ropeMaxPeriod},
            {"eos_threshold", -4.0},
            {"temperature", 0.5},
            {"min_frames_before_eos", 2},
            {"text_vocab", textVocab},
            {"insert_bos_before_dadez", true},
            {"sample_rate", 24000},
            {"frame_size", g.frameSize},
            {"upsample_stride", g.frameSize / g.tokensPerFrame},
            {"mimi_decoder_dim", g.mimiDim},
            {"mimi_decoder_layers", 1},
            {"mimi_decoder_heads", 1},
            {"mimi_decoder_head_dim", g.mimiDim},
            {"mimi_decoder_context", g.mimiCapacity},
            {"fade_in", true},
            {"fade_in_ms", 5.0},
            {"fade_in_shape", "cosine"}};
}

// The doubled braces matter: a list of pairs that begin with a string becomes an object, so
// "mimi_conv_io" holds an object with the key "conv", while single braces would make it an array.
Json stateJson(const Geometry& g) {
    return {{"functions", {"prefill", "generate", "generate_decode"}},
            {"kv_cache_len", g.kvCacheLen},
            {"cond_prefill_t_max", g.prefillWindow},
            {"mimi_phases", g.phases()},
            {"mimi_capacity", g.mimiCapacity},
            {"mimi_tokens_per_frame", g.tokensPerFrame},
            {"mimi_conv_io", {{"conv", {1, g.mimiDim, g.convKernel - 1}}}},
            {"mimi_state", {{"mimi_ring", {g.mimiCapacity, g.mimiDim}}}}};
}

void writeModels(const fs::path& pack, const Geometry& g) {
    using vd::ml::test::saveModuleWithTensors;
    const auto values = numbers(g);
    const std::string flow = substituted(kFlowSource, values);
    const std::string codec = substituted(kCodecSource, values);
    std::string ks = "[", vs = "[";
    Json states = Json::array();
    // Script arguments and metadata state names are built in one loop so that both follow layer
    // order. For two layers ks reads [self.k_cache0[0], self.k_cache1[0]]. Indexing a tensor this
    // way gives a view, not a copy, so the in-place writes in block reach the state buffers.
    for (int i = 0; i < g.layers; ++i) {
        const auto n = std::to_string(i);
        ks += (i ? ", " : "") + std::string("self.k_cache") + n + "[0]";
        vs += (i ? ", " : "") + std::string("self.v_cache") + n + "[0]";
        states.push_back("k_cache" + n);
        states.push_back("v_cache" + n);
    }
    ks += "]";
    vs += "]";
    // A copy, because prefill and generate must not list the ring: their modules have no such
    // buffer.
    Json fusedStates = states;
    fusedStates.push_back("mimi_ring");

    const fs::path state = pack / "pocket_state.mlmodelc";
    const auto cache = weights(g, false);
    // Only the first valid_len rows run, so padding in the window never reaches the caches. The
    // hidden result is dropped, as the cache rows are what counts: five valid rows at position 16
    // fill rows 16 to 20, and the returned position is 21.
    saveModuleWithTensors(state / "model.pt",
                          flow + R"(
def forward(self, conditioning: Tensor, valid_len: Tensor, position: Tensor) -> Dict[str, Tensor]:
    n = int(valid_len[0])
    x = self.run(conditioning[0, 0:n], )" +
                              ks + ", " + vs + R"(, int(position[0]))
    return {"new_position": position + valid_len}
)",
                          cache);
    // Handles one latent and so adds one cache row per layer at the given position. It returns no
    // new position; advancing it is up to the caller.
    saveModuleWithTensors(state / "generate.pt",
                          flow + R"(
def forward(self, sequence: Tensor, latent_init: Tensor, position: Tensor) -> Dict[str, Tensor]:
    z, eos = self.step(sequence, latent_init, )" +
                              ks + ", " + vs + R"(, int(position[0]))
    return {"latent_final": z, "is_eos": eos}
)",
                          cache);
    // The slot is written before decode reads the ring, so a frame's tokens attend to themselves
    // as well. The ring is read back from float16, so results can differ by rounding from the
    // separate codec, whose ring stays float32.
    const std::string fused = R"(
def forward(self, sequence: Tensor, latent_init: Tensor, position: Tensor, phase: Tensor, conv: Tensor) -> Dict[str, Tensor]:
    z, eos = self.step(sequence, latent_init, )" +
                              ks + ", " + vs + R"(, int(position[0]))
    tok = self.tokens(z)
    at = self.where(phase)
    ring = self.mimi_ring
    ring[at[0] * @K@:at[0] * @K@ + @K@] = tok.to(ring.dtype)
    audio, new_conv = self.decode(tok, ring[0:at[1]].float(), conv)
    return {"latent_final": z, "is_eos": eos, "audio": audio, "conv_out": new_conv}
)";
    // Only the new forward still has marks to replace; flow and codec already hold numbers. The
    // fresh call of weights restarts the counter, so each tensor shared with the other models gets
    // the same spec and the ring is the one addition.
    saveModuleWithTensors(state / "generate_decode.pt", flow + codec + substituted(fused, values), weights(g, true));
    const Json conv = feature("conv", {1, g.mimiDim, g.convKernel - 1});
    const Json step = Json::array(
        {feature("sequence", {1, 1, g.ldim}), feature("latent_init", {1, g.ldim}), feature("position", {1})});
    Json fusedInputs = step;
    fusedInputs.push_back(feature("phase", {1, g.phases()}));
    fusedInputs.push_back(conv);
    // prefill and generate list the same state names because a generated step attends over the
    // rows that prefill wrote. Each function names its own file in the one folder.
    const Json metadata = {
        {"functions",
         {{"prefill",
           {{"file", "model.pt"},
            {"inputs",
             {feature("conditioning", {1, g.prefillWindow, g.dModel}), feature("valid_len", {1}),
              feature("position", {1})}},
            {"states", states}}},
          {"generate", {{"file", "generate.pt"}, {"inputs", step}, {"states", states}}},
          {"generate_decode", {{"file", "generate_decode.pt"}, {"inputs", fusedInputs}, {"states", fusedStates}}}}},
        {"defaultFunction", "prefill"}};
    vd::ml::test::writeMetadata(state, metadata.dump());

    const fs::path codecFolder = pack / "mimi_decoder.mlmodelc";
    // The ring is cloned before its slot is written, so the caller's input stays unchanged and the
    // update comes back as ring_out for the next frame. Replacing marks over codec a second time
    // changes nothing, as none are left in it. The flow's tensors are saved too, though this
    // script does not read them.
    saveModuleWithTensors(codecFolder / "model.pt",
                          substituted(codec + R"(
def forward(self, latent: Tensor, phase: Tensor, conv: Tensor, ring: Tensor) -> Dict[str, Tensor]:
    tok = self.tokens(latent)
    at = self.where(phase)
    r = ring.clone()
    r[at[0] * @K@:at[0] * @K@ + @K@] = tok
    audio, new_conv = self.decode(tok, r[0:at[1]], conv)
    return {"audio": audio, "conv_out": new_conv, "ring_out": r}
)",
                                      values),
                          weights(g, false));
    const Json ring = feature("ring", {g.mimiCapacity, g.mimiDim});
    vd::ml::test::writeMetadata(
        codecFolder,
        Json{{"inputs", {feature("latent", {1, g.ldim}), feature("phase", {1, g.phases()}), conv, ring}},
             {"outputs",
              {feature("audio", {1, 1, g.frameSize}), feature("conv_out", {1, g.mimiDim, g.convKernel - 1}),
               feature("ring_out", {g.mimiCapacity, g.mimiDim})}}}
            .dump());
    // The published files beside the exports: the catalogue tests for them,
    // the model layer runs model.pt.
    for (const auto& folder : {state, codecFolder}) {
        writeText(folder / "coremldata.bin", "published description");
        writeText(folder / "model.mil", "published program");
    }
}

// The constants use the fixed seeds 11, 12 and 13, not g.seed, so packs whose geometries differ
// only in seed get different models but the same constants.
void writePack(const fs::path& pack, const Geometry& g, bool models) {
    const int vocabulary = trainedVocabularySize();
    writeText(pack / "arch.json", archJson(g, vocabulary).dump());
    writeText(pack / "pocket_state.json", stateJson(g).dump());
    const fs::path bin = pack / "constants_bin";
    writeText(bin / "bos_emb.bin", raw(seeded(static_cast<std::size_t>(g.ldim), 11, 1.0f)));
    writeText(bin / "text_embed_table.bin",
              raw(seeded(static_cast<std::size_t>(vocabulary) * static_cast<std::size_t>(g.dModel), 12, 0.5f)));
    writeText(bin / "bos_before_dadez.bin", raw(seeded(static_cast<std::size_t>(g.dModel), 13, 0.5f)));
    writeText(bin / "tokenizer.model", trainedTokenizer());
    if (models) writeModels(pack, g);
}

void writeConditioningVoice(const fs::path& pack, const std::string& name, const Geometry& g, int rows,
                            std::uint32_t seed) {
    // Row after row: 9 rows of 64 make 576 floats, stored under the shape [1, 9, 64].
    const auto values = seeded(static_cast<std::size_t>(rows) * static_cast<std::size_t>(g.dModel), seed, 0.5f);
    vd::test::SafetensorsWriter writer;
    writer.addFloats("emb", {1, rows, g.dModel}, values);
    writer.write(pack / "voices" / (name + ".safetensors"));
}

// The number of layers comes from KEYS, not from g.layers, and VALUES must have at least as many.
// Each inner vector needs at least the count computed below; anything beyond it is cut off, so a
// whole cache can be passed with a shorter LENGTH.
void writeSnapshotVoice(const fs::path& pack, const std::string& name, const Geometry& g,
                        const std::vector<std::vector<float>>& keys, const std::vector<std::vector<float>>& values,
                        std::int64_t length) {
    vd::test::SafetensorsWriter writer;
    const auto count = static_cast<std::size_t>(length) * static_cast<std::size_t>(g.kvHeads * g.headDim);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // All keys come first and then all values, which is the leading axis of 2: 10 positions of
        // 2 heads by 16 make 320 floats of each, 640 in the shape [2, 1, 10, 2, 16].
        std::vector<float> both(keys[i].begin(), keys[i].begin() + static_cast<std::ptrdiff_t>(count));
        both.insert(both.end(), values[i].begin(), values[i].begin() + static_cast<std::ptrdiff_t>(count));
        const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn/";
        writer.addFloats(base + "cache", {2, 1, length, g.kvHeads, g.headDim}, both);
        writer.addInt64(base + "offset", {1}, std::span(&length, 1));
    }
    // Lets a snapshot voice be written where constants_bin does not exist yet.
    fs::create_directories(pack / "constants_bin");
    writer.write(pack / "constants_bin" / (name + ".safetensors"));
}

void writeSeededSnapshotVoice(const fs::path& pack, const std::string& name, const Geometry& g, std::int64_t length,
                              std::uint32_t seed) {
    std::vector<std::vector<float>> keys, values;
    const auto count = static_cast<std::size_t>(length) * static_cast<std::size_t>(g.kvHeads * g.headDim);
    for (int i = 0; i < g.layers; ++i) {
        // Keys take the even offsets and values the odd ones, so no two tensors of a voice share a
        // seed: from seed 7, layer 0 uses 7 and 8, layer 1 uses 9 and 10. Voices whose seeds are
        // closer than twice the layer count can share tensors.
        keys.push_back(seeded(count, seed + 2 * static_cast<std::uint32_t>(i), 0.5f));
        values.push_back(seeded(count, seed + 2 * static_cast<std::uint32_t>(i) + 1, 0.5f));
    }
    writeSnapshotVoice(pack, name, g, keys, values, length);
}

void writeSpeakingPack(const fs::path& pack, const Geometry& g) {
    writePack(pack, g);
    // Starts again from the same description and replaces the file after writePack, which would
    // otherwise overwrite the edits. The frame limits take full effect only with a bias that keeps
    // the end-of-speech score above the threshold, as the default does.
    auto arch = archJson(g, trainedVocabularySize());
    arch["min_frames_before_eos"] = 4;
    arch["eos_tail_extra"] = 1;
    vd::test::writeFile(pack / "arch.json", arch.dump());
    writeConditioningVoice(pack, "alba", g, 9, 5);
}

}  // namespace vd::test::small
