// Times Core ML programs beside TorchScript twins of the same random
// weights, in one run: a Whisper-base-shaped encoder and decoder step and a
// Parakeet-shaped encoder window; then the decoder step and the encoder at
// 1, 2 and 4 intra-op threads beside python3-torch running the same
// TorchScript files; each family of products at one thread in GFLOP/s
// beside one core's peak on the vector path the kernels take; then the
// load (with the first prediction, from a cold page cache) and resident
// memory of a 600-million-parameter float16 program and of its palettized
// twin; then the twins beside ONNX Runtime.
//
//   ml_program_bench [--quick] [--parameters N]
//   ml_program_bench --peer-only [--quick] [--only encoder,window,decoder,chain]
//                    [--onnx DIR]                the products, then beside ONNX
//                                                Runtime only (those twins only;
//                                                their ONNX files kept in DIR)
//   ml_program_bench --products                  the products alone
//   ml_program_bench --profile encoder|window|decoder|FOLDER [--threads N] [--seconds S]
//                    [--copies C]                our side of one twin, over and
//                                                over for S s (20; for a profiler,
//                                                or to compare fresh processes),
//                                                C copies of it in turns; then the
//                                                processor time, the cores kept busy
//                                                and the pages faulted a prediction;
//                                                FOLDER: a converted program (a real
//                                                set's encoder), its inputs of the
//                                                declared shapes
//
// VD_ML_ISA=avx2 (or portable) runs the layer's kernels, and libtorch's, on
// that vector path where the processor runs it; a path it does not run is
// refused, and the products' line says so beside the path taken. Run it pinned to four cores
// (run-peer-bench.sh does). Figures, not tests: each is printed beside its
// target.

#include "platform/ml/Model.hpp"
#include "platform/ml/Runtime.hpp"
#include "platform/ml/VectorPath.hpp"
#include "tests/platform/ml/TwinModels.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/OrtPeer.hpp"
#include "tests/support/PageCache.hpp"
#include "tests/support/RuntimeSymbol.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <malloc.h>
#include <immintrin.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/sys/ProcessInfo.hpp"

using namespace vd::ml;
using namespace vd::ml::test;
using vd::test::loadAverage;
using vd::test::median;
using vd::test::OrtPeer;
using vd::test::runtimeSymbol;
namespace fs = std::filesystem;

namespace {

// Wall time, not processor time: work that the layer hands to its pool's threads counts for as
// long as the caller waits for it. An exception from WORK passes through and no figure comes back.
// Calls nest, as in loadFigures, where the inner call times the load alone and the outer one the
// load with its first prediction.
double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A size that cannot be read comes back as 0 rather than as an error, so a difference of two
// readings is then 0 too; loadFigures guards its ratio of peak to resident against that.
double residentBytes() { return static_cast<double>(vd::sys::residentMemoryBytes().value_or(0)); }

// The process's highest resident size since the last reset; resetting it
// (clear_refs 5) lets the load's own peak be read.
double peakResidentBytes() { return static_cast<double>(vd::sys::peakResidentMemoryBytes().value_or(0)); }
// The stream is a temporary: the write is flushed and the file closed by the end of the statement,
// before the caller starts what it measures. A failed open goes unreported, and the peak then
// still counts what the process held earlier.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's resident size and its peak so far, what the C library's
// heaps hold (in use, free inside them, and in mappings of their own), and
// the most a model's pool held since the line before.
void memoryLine(const char* stage) {
    const struct mallinfo2 heap = mallinfo2();
    // Looked up by name at run time, so it may be null; the line then prints 0.0 for the pool. The
    // call further down is made once a line, since taking the figure also starts the next period.
    auto* largestPool = reinterpret_cast<std::size_t (*)()>(vd::test::runtimeSymbol("vd_ml_take_largest_pool"));
    std::printf("  memory %s: resident %.1f MB, its peak %.1f MB; the C library's heaps %.1f MB in use, %.1f MB free "
                "in them, %.1f MB in mappings of their own; a pool at its fullest %.1f MB\n",
                stage, residentBytes() / 1e6, peakResidentBytes() / 1e6, static_cast<double>(heap.uordblks) / 1e6,
                static_cast<double>(heap.fordblks) / 1e6, static_cast<double>(heap.hblkhd) / 1e6,
                largestPool ? static_cast<double>(largestPool()) / 1e6 : 0.0);
    // Flushed so that the line stands in the output when the stage ends, also when stdout is a
    // pipe or a file and the next stage runs long or fails.
    std::fflush(stdout);
}

// Takes seconds and gives text with one decimal: 0.01234 becomes "12.3 ms". The buffer is ample
// for such figures, and snprintf would cut a longer text rather than overrun it.
std::string ms(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f ms", s * 1000);
    return buffer;
}

// ---- the twins ------------------------------------------------------------------

struct Twin {
    // Printed with the figures, and also hashed by PeerChoice::file into the name of the kept ONNX
    // file: a changed wording makes the next run export anew instead of finding the old file.
    std::string name;
    // Two compiled-model folders that loadModel opens alike, so predictionTime can time either
    // form with the same code. The torch folder holds the module as model.pt, the path pythonTimes
    // hands to torch.jit.load.
    fs::path program, torch;
    // What stays the same from step to step. The decoder's "pos" and "token" are left out here;
    // whoever predicts with a stateful twin has to set both on a copy first, as predictionTime,
    // peerTwin and main do.
    DictionaryFeatureProvider inputs;
    // When true, predictions need a state from the same model's makeState besides the inputs,
    // since the caches live there and not in the inputs.
    bool stateful = false;
    // The TorchScript twin with one tensor output (what torch.onnx.export
    // takes), for the ONNX Runtime peer.
    fs::path exportModule;
};

// SOURCE with its dictionary result made a single tensor.
std::string singleOutput(std::string source) {
    // The loop ends because the replacement no longer contains the text searched for. It changes
    // the return annotation wherever it stands, whereas the expression itself is changed once, in
    // the last return.
    const std::string dict = "-> Dict[str, Tensor]:";
    for (auto at = source.find(dict); at != std::string::npos; at = source.find(dict))
        source.replace(at, dict.size(), "-> Tensor:");
    // Works on a module whose last return is a dictionary of one entry and whose last brace closes
    // it. In `return {"out": y}` the key's closing quote is at 12 and the brace at 16, so the 16 -
    // 12 - 3 = 1 character from 15 on is kept, giving `return y`. A second entry would leave its
    // key inside the expression.
    const auto open = source.rfind("return {\"");
    const auto colon = source.find("\": ", open);
    const auto close = source.rfind('}');
    source =
        source.substr(0, open) + "return " + source.substr(colon + 3, close - colon - 3) + source.substr(close + 1);
    return source;
}

// The TorchScript sources write these sizes out as literals (512, 8, 64, groups of 512, and the
// score scale 0.125 = 1 / sqrt(64)), so a change here has to be made there as well or the twins
// part. kD must be a multiple of kHeads: 512 / 8 = 64 values a head.
constexpr std::int64_t kD = 512, kHeads = 8, kFf = 2048;

// Self-attention of X [1, T, kD] in the program, with the layer's weights
// named by PREFIX.
std::string attention(MilWriter& w, const Weights& weights, const std::string& x, const std::string& p,
                      std::int64_t t) {
    // The three projections go through the same steps under names built from the prefix, which has
    // to be unique in the program for the names not to collide. The key has no bias: an empty name
    // makes linear leave the argument out, matching the module's `torch.linear(x, kw)`.
    for (const char* part : {"q", "k", "v"}) {
        const std::string name = p + part;
        linear(w, weights, x, name, {1, t, kD}, name + "_w", std::string(part) == "k" ? "" : name + "_b");
        // The heads are split in two steps because they lie next to each other in the last axis:
        // first [1, T, 512] to [1, T, 8, 64], then the swap to [1, 8, T, 64]. Reshaping straight
        // to the second shape would mix values of different frames.
        w.op(F32({1, t, kHeads, kD / kHeads}) + " " + name + "_h",
             "reshape(shape = " + parityInts({1, t, kHeads, kD / kHeads}) + ", x = " + name + ")");
        w.op(F32({1, kHeads, t, kD / kHeads}) + " " + name + "_t",
             "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = " + name + "_h)");
    }
    // The operation scales the scores by the root of the head size on its own; the module spells
    // the same thing out as a factor of 0.125 before its softmax.
    w.op(F32({1, kHeads, t, kD / kHeads}) + " " + p + "a",
         "scaled_dot_product_attention(key = " + p + "k_t, query = " + p + "q_t, value = " + p + "v_t)");
    // The swap must come before the merge, so that the 8 x 64 values of one frame lie together
    // again when the reshape joins them to 512.
    w.op(F32({1, t, kHeads, kD / kHeads}) + " " + p + "at",
         "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = " + p + "a)");
    w.op(F32({1, t, kD}) + " " + p + "ar", "reshape(shape = " + parityInts({1, t, kD}) + ", x = " + p + "at)");
    return linear(w, weights, p + "ar", p + "o", {1, t, kD}, p + "o_w", p + "o_b");
}

// Adds exactly the names that attention and torchAttentionCall build from the same prefix. The
// matrices are marked as float16 and the biases stay float32. Each add uses up one seed, so
// inserting or reordering an add changes the values of the weights after it, in both forms alike.
void attentionWeights(Weights& weights, const std::string& p) {
    for (const char* part : {"q", "k", "v", "o"}) {
        weights.add(p + part + "_w", {kD, kD}, 0.05, true);
        if (std::string(part) != "k") weights.add(p + part + "_b", {kD}, 0.02);
    }
}

// The attention written out as products and a softmax. Its head count and head size are literals,
// as is the scale, and the sequence length is read from the input, so one method serves each
// layer.
const char* kTorchAttention = R"(
def attend(self, x: Tensor, qw: Tensor, qb: Tensor, kw: Tensor, vw: Tensor, vb: Tensor, ow: Tensor, ob: Tensor) -> Tensor:
    t = x.size(1)
    q = torch.linear(x, qw, qb).reshape([1, t, 8, 64]).transpose(1, 2)
    k = torch.linear(x, kw).reshape([1, t, 8, 64]).transpose(1, 2)
    v = torch.linear(x, vw, vb).reshape([1, t, 8, 64]).transpose(1, 2)
    a = torch.matmul(torch.softmax(torch.matmul(q, k.transpose(2, 3)) * 0.125, -1), v)
    return torch.linear(a.transpose(1, 2).reshape([1, t, 512]), ow, ob)
)";

// The arguments are matched by position to the parameters of attend: query weight and bias, key
// weight, value weight and bias, output weight and bias. The four matrices have the same shape, so
// a swapped pair would still run and show only as a difference in the outputs.
std::string torchAttentionCall(const std::string& x, const std::string& p) {
    return "self.attend(" + x + ", self." + p + "q_w, self." + p + "q_b, self." + p + "k_w, self." + p + "v_w, self." +
           p + "v_b, self." + p + "o_w, self." + p + "o_b)";
}

// FastConformer's relative-position self-attention of X [1, T, kD] step
// by step, as the converter writes a trained checkpoint: no biases on the
// projections, the heads as [kHeads, T, 64], the content and position
// biases added to the queries, the positions' projection folded into a
// constant [kHeads, 64, 2T - 1], the relative shift as a pad, reshapes and
// slices, the scores' mask added (zeros: a window heard whole), a softmax
// along the last axis, and the heads merged through a transpose.
std::string relativeAttention(MilWriter& w, const Weights& weights, const std::string& x, const std::string& p,
                              std::int64_t t) {
    constexpr std::int64_t head = kD / kHeads;
    // One column for each distance between two frames: with T frames the distances run from T - 1
    // down to -(T - 1), 2T - 1 in number. T = 125 gives 249.
    const std::int64_t span = 2 * t - 1;
    const std::vector<std::int64_t> heads{kHeads, t, head}, scores{kHeads, t, t};
    for (const char* part : {"q", "k", "v"}) {
        const std::string name = p + part;
        linear(w, weights, x, name, {1, t, kD}, name + "_w");
        // The batch axis of 1 is dropped here, so the products below work on tensors of three axes
        // with the heads as the batch; the final reshape brings it back.
        w.op(F32({t, kHeads, head}) + " " + name + "_h",
             "reshape(shape = " + parityInts({t, kHeads, head}) + ", x = " + name + ")");
        w.op(F32(heads) + " " + name + "_t", "transpose(perm = " + parityInts({1, 0, 2}) + ", x = " + name + "_h)");
    }
    // The content bias is [8, 1, 64] and is broadcast over the T queries. Adding it to the query
    // before the product gives the content scores and the bias's own term in a single matmul.
    w.op(F32(heads) + " " + p + "qu", "add(x = " + p + "q_t, y = " + weights.constant(w, p + "bu") + ")");
    w.op(F32(scores) + " " + p + "ac",
         "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + p + "qu, y = " + p + "k_t)");
    w.op(F32(heads) + " " + p + "qv", "add(x = " + p + "q_t, y = " + weights.constant(w, p + "bv") + ")");
    // The constant is stored with the head values in rows and the distances in columns, so it is
    // multiplied without a transpose: [8, T, 64] by [8, 64, 2T - 1] gives a score for each frame
    // and distance.
    w.op(F32({kHeads, t, span}) + " " + p + "bd", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " +
                                                      p + "qv, y = " + weights.constant(w, p + "pos") + ")");
    // The relative shift begins: one column of zeros goes in front of the last axis. With T = 2,
    // rows a0 a1 a2 and b0 b1 b2 become 0 a0 a1 a2 and 0 b0 b1 b2. The extra column makes the
    // width 2T, which is what lets the next reshape slip the rows against each other.
    w.op(F32({kHeads, t, span + 1}) + " " + p + "bp",
         "pad(constant_val = fp32(0x0p+0), mode = string(\"constant\"), pad = " + parityInts({0, 0, 0, 0, 1, 0}) +
             ", x = " + p + "bd)");
    // The same values in row order, now T wide. The example reads 0 a0 | a1 a2 | 0 b0 | b1 b2.
    w.op(F32({kHeads, span + 1, t}) + " " + p + "b1",
         "reshape(shape = " + parityInts({kHeads, span + 1, t}) + ", x = " + p + "bp)");
    // Dropping the first row takes away T values: a1 a2 | 0 b0 | b1 b2 remain, in all T x (2T - 1)
    // values, just enough for the reshape that follows.
    w.op(F32({kHeads, span, t}) + " " + p + "b2", "slice_by_index(begin = " + parityInts({0, 1, 0}) +
                                                      ", end = " + parityInts({kHeads, span + 1, t}) + ", x = " + p +
                                                      "b1)");
    // Back to T rows: a1 a2 0 | b0 b1 b2. Each row now starts one distance earlier than the row
    // before it.
    w.op(F32({kHeads, t, span}) + " " + p + "b3",
         "reshape(shape = " + parityInts({kHeads, t, span}) + ", x = " + p + "b2)");
    // The first T columns are the wanted scores, a1 a2 | b0 b1: the entry for frame i against
    // frame j is column T - 1 - i + j of the unshifted product. The padding zeros fall into the
    // columns cut off here.
    w.op(F32(scores) + " " + p + "b4", "slice_by_index(begin = " + parityInts({0, 0, 0}) +
                                           ", end = " + parityInts({kHeads, t, t}) + ", x = " + p + "b3)");
    w.op(F32(scores) + " " + p + "s1", "add(x = " + p + "ac, y = " + p + "b4)");
    // The name scores_heard is not made here: the enclosing program must have emitted that
    // constant earlier. Neither form scales these scores by the head size, so adding a scale to
    // one of them alone would part the twins.
    w.op(F32(scores) + " " + p + "s2", "add(x = " + p + "s1, y = scores_heard)");
    w.op(F32(scores) + " " + p + "sm", "softmax(axis = int32(-1), x = " + p + "s2)");
    w.op(F32(heads) + " " + p + "a",
         "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + p + "sm, y = " + p + "v_t)");
    w.op(F32({t, kHeads, head}) + " " + p + "at", "transpose(perm = " + parityInts({1, 0, 2}) + ", x = " + p + "a)");
    w.op(F32({1, t, kD}) + " " + p + "ar", "reshape(shape = " + parityInts({1, t, kD}) + ", x = " + p + "at)");
    return linear(w, weights, p + "ar", p + "o", {1, t, kD}, p + "o_w");
}

// T must be the length later given to relativeAttention, since the table of positions has 2T - 1
// columns: T = 125 asks for 249. The two biases are [8, 1, 64], with the middle axis left at 1 for
// broadcasting over the frames.
void relativeAttentionWeights(Weights& weights, const std::string& p, std::int64_t t) {
    for (const char* part : {"q", "k", "v", "o"}) weights.add(p + part + "_w", {kD, kD}, 0.05, true);
    weights.add(p + "bu", {kHeads, 1, kD / kHeads}, 0.05, true);
    weights.add(p + "bv", {kHeads, 1, kD / kHeads}, 0.05, true);
    weights.add(p + "pos", {kHeads, kD / kHeads, 2 * t - 1}, 0.05, true);
}

// The same shift on one line: pad, reshape to 2T rows, drop the first, reshape back, keep the
// first T columns. It reads self.scores_heard directly, so the module must have a buffer of that
// name besides the layer's own weights passed in.
const char* kTorchRelativeAttention = R"(
def attend(self, x: Tensor, qw: Tensor, kw: Tensor, vw: Tensor, ow: Tensor, bu: Tensor, bv: Tensor, pos: Tensor) -> Tensor:
    t = x.size(1)
    q = torch.linear(x, qw).reshape([t, 8, 64]).transpose(0, 1)
    k = torch.linear(x, kw).reshape([t, 8, 64]).transpose(0, 1)
    v = torch.linear(x, vw).reshape([t, 8, 64]).transpose(0, 1)
    ac = torch.matmul(q + bu, k.transpose(1, 2))
    bd = torch.constant_pad_nd(torch.matmul(q + bv, pos), [1, 0], 0.0)
    bd = bd.reshape([8, 2 * t, t])[:, 1:].reshape([8, t, 2 * t - 1])[:, :, :t]
    a = torch.matmul(torch.softmax(ac + bd + self.scores_heard, -1), v)
    return torch.linear(a.transpose(0, 1).reshape([1, t, 512]), ow)
)";

// Positional again, in the order of attend's parameters: four matrices of one shape, then two
// biases of one shape, then the positions. Nothing but the order tells the alike ones apart.
std::string torchRelativeAttentionCall(const std::string& x, const std::string& p) {
    const std::string S = "self." + p;
    return "self.attend(" + x + ", " + S + "q_w, " + S + "k_w, " + S + "v_w, " + S + "o_w, " + S + "bu, " + S + "bv, " +
           S + "pos)";
}

Twin whisperEncoder(const fs::path& dir, std::int64_t frames, int layers) {
    // The second convolution (3 taps, padding 1, stride 2) gives FRAMES / 2 positions when FRAMES
    // is even: 3000 becomes 1500. An odd count would give one position more than T and no longer
    // fit the declared shapes and the position table.
    const std::int64_t t = frames / 2;
    // A fixed seed, so that the weights are the same in each run with the same layers and frames;
    // the other twins start from seeds of their own. A kept ONNX file stays comparable for this
    // reason.
    Weights weights(1000);
    weights.add("c1_w", {kD, 80, 3}, 0.05, true);
    weights.add("c1_b", {kD}, 0.02);
    weights.add("c2_w", {kD, kD, 3}, 0.03, true);
    weights.add("c2_b", {kD}, 0.02);
    weights.add("pos", {t, kD}, 0.1, true);
    for (int l = 0; l < layers; ++l) {
        const std::string p = "l" + std::to_string(l) + "_";
        attentionWeights(weights, p);
        for (const char* n : {"ln1", "ln2"}) {
            // Gains lie around 1 (from 0.9 to 1.1) and are kept in float32, like the norm's
            // offsets. Gains around 0 would shrink the activations towards nothing from layer to
            // layer.
            weights.add(p + n + "_g", {kD}, 0.1, false, 1);
            weights.add(p + n + "_b", {kD}, 0.02);
        }
        weights.add(p + "f1_w", {kFf, kD}, 0.05, true);
        weights.add(p + "f1_b", {kFf}, 0.02);
        weights.add(p + "f2_w", {kD, kFf}, 0.03, true);
        weights.add(p + "f2_b", {kD}, 0.02);
    }
    weights.add("lnf_g", {kD}, 0.1, false, 1);
    weights.add("lnf_b", {kD}, 0.02);

    MilWriter w;
    w.function("main", {F32({1, 80, frames}) + " mel"});
    // Three taps with one position of padding on either side keep the length, which is why the
    // declared output still has FRAMES positions; the stride comes with the second convolution.
    w.op(F32({1, kD, frames}) + " c1", "conv(bias = " + weights.constant(w, "c1_b") + ", pad = " + parityInts({1, 1}) +
                                           ", pad_type = string(\"custom\"), weight = " + weights.constant(w, "c1_w") +
                                           ", x = mel)");
    w.op(F32({1, kD, frames}) + " g1", "gelu(mode = string(\"EXACT\"), x = c1)");
    w.op(F32({1, kD, t}) + " c2", "conv(bias = " + weights.constant(w, "c2_b") + ", pad = " + parityInts({1, 1}) +
                                      ", pad_type = string(\"custom\"), strides = " + parityInts({2}) +
                                      ", weight = " + weights.constant(w, "c2_w") + ", x = g1)");
    w.op(F32({1, kD, t}) + " g2", "gelu(mode = string(\"EXACT\"), x = c2)");
    w.op(F32({1, t, kD}) + " g2t", "transpose(perm = " + parityInts({0, 2, 1}) + ", x = g2)");
    w.op(F32({1, t, kD}) + " x0", "add(x = g2t, y = " + weights.constant(w, "pos") + ")");
    std::string x = "x0";
    // From here the module's source grows beside the program: a step added to one has to be added
    // to the other, in the same order and with the same weight names, or the comparison measures
    // two different models.
    std::string torch = std::string(kTorchAttention) +
                        "\ndef forward(self, mel: Tensor) -> Dict[str, Tensor]:\n"
                        "    h = torch.gelu(torch.conv1d(mel, self.c1_w, self.c1_b, 1, 1))\n"
                        "    h = torch.gelu(torch.conv1d(h, self.c2_w, self.c2_b, 2, 1))\n"
                        "    x = h.transpose(1, 2) + self.pos\n";
    for (int l = 0; l < layers; ++l) {
        const std::string p = "l" + std::to_string(l) + "_";
        layerNorm(w, weights, x, p + "n1", {1, t, kD}, p + "ln1_g", p + "ln1_b");
        // The norm is applied to the input of the attention, and the sum below takes the value
        // from before the norm. The name that comes back is the output projection's, ready for
        // that sum.
        const auto a = attention(w, weights, p + "n1", p, t);
        w.op(F32({1, t, kD}) + " " + p + "x1", "add(x = " + x + ", y = " + a + ")");
        layerNorm(w, weights, p + "x1", p + "n2", {1, t, kD}, p + "ln2_g", p + "ln2_b");
        linear(w, weights, p + "n2", p + "f1", {1, t, kFf}, p + "f1_w", p + "f1_b");
        w.op(F32({1, t, kFf}) + " " + p + "fg", "gelu(mode = string(\"EXACT\"), x = " + p + "f1)");
        linear(w, weights, p + "fg", p + "f2", {1, t, kD}, p + "f2_w", p + "f2_b");
        w.op(F32({1, t, kD}) + " " + p + "x2", "add(x = " + p + "x1, y = " + p + "f2)");
        // X holds the name of the latest tensor, so the next layer, or the closing norm when there
        // are no more, picks up from here. The module simply reassigns its own variable x.
        x = p + "x2";
        torch +=
            "    x = x + " +
            torchAttentionCall("torch.layer_norm(x, [512], self." + p + "ln1_g, self." + p + "ln1_b, 1e-5, False)", p) +
            "\n";
        torch += "    h = torch.layer_norm(x, [512], self." + p + "ln2_g, self." + p + "ln2_b, 1e-5, False)\n";
        torch += "    x = x + torch.linear(torch.gelu(torch.linear(h, self." + p + "f1_w, self." + p + "f1_b)), self." +
                 p + "f2_w, self." + p + "f2_b)\n";
    }
    layerNorm(w, weights, x, "out", {1, t, kD}, "lnf_g", "lnf_b");
    w.end({"out"});
    torch += "    return {\"out\": torch.layer_norm(x, [512], self.lnf_g, self.lnf_b, 1e-5, False)}\n";

    Twin twin{"Whisper-base-shaped encoder (" + std::to_string(frames) + " mel frames)", dir / "Encoder.mlmodelc",
              dir / "EncoderTorch.mlmodelc"};
    w.writeCompiled(twin.program);
    // The module receives the values as Weights keeps them, those marked as float16 already
    // rounded. The two forms thus compute with equal numbers, and differences in the outputs come
    // from the arithmetic.
    saveModuleWithBuffers(twin.torch / "model.pt", torch, weights.buffers());
    twin.exportModule = dir / "EncoderExport.pt";
    // The same source and buffers once more, with a bare tensor as result; the seed is not drawn
    // on again, so both files hold the same weights.
    saveModuleWithBuffers(twin.exportModule, singleOutput(torch), weights.buffers());
    twin.inputs.set("mel", arrayOf(TestInput{"mel", {1, 80, frames}}, 1));
    return twin;
}

// One token step of a decoder whose self-attention cache lives in its
// states and whose cross-attention keys and values come precomputed.
Twin whisperDecoder(const fs::path& dir, int layers, std::int64_t vocab) {
    // Both numbers also stand as literals in the cache type, the mask's range, the module's source
    // and the metadata, and have to change together. The context bounds the positions a caller may
    // step through: 0 to 447.
    constexpr std::int64_t context = 448, frames = 1500;
    Weights weights(2000);
    weights.add("emb", {vocab, kD}, 0.05, true);
    weights.add("pos_emb", {context, kD}, 0.05, true);
    for (int l = 0; l < layers; ++l) {
        const std::string p = "l" + std::to_string(l) + "_";
        attentionWeights(weights, p);
        weights.add(p + "cq_w", {kD, kD}, 0.05, true);
        weights.add(p + "cq_b", {kD}, 0.02);
        weights.add(p + "co_w", {kD, kD}, 0.05, true);
        weights.add(p + "co_b", {kD}, 0.02);
        for (const char* n : {"ln1", "ln2", "ln3"}) {
            weights.add(p + n + "_g", {kD}, 0.1, false, 1);
            weights.add(p + n + "_b", {kD}, 0.02);
        }
        weights.add(p + "f1_w", {kFf, kD}, 0.05, true);
        weights.add(p + "f1_b", {kFf}, 0.02);
        weights.add(p + "f2_w", {kD, kFf}, 0.03, true);
        weights.add(p + "f2_b", {kD}, 0.02);
    }
    weights.add("lnf_g", {kD}, 0.1, false, 1);
    weights.add("lnf_b", {kD}, 0.02);
    const std::int64_t heads = kHeads, head = kD / kHeads;
    // One state holds the caches of all layers, with the layer as the first axis, so there are two
    // states in total whatever the layer count. Its last three extents are written out and follow
    // context and kD.
    const std::string cache = "tensor<fp16, [" + std::to_string(layers) + ", 1, 448, 512]>";

    MilWriter w;
    w.function("main", {"tensor<int32, [1]> pos", "tensor<int32, [1, 1]> token",
                        F32({layers, 1, frames, kD}) + " cross_k", F32({layers, 1, frames, kD}) + " cross_v",
                        "state<" + cache + "> k_cache", "state<" + cache + "> v_cache"});
    // A [1, 1] token picks a row of the embedding as [1, 1, 512], while the one-element position
    // gives [1, 512]; the sum broadcasts the second over the first.
    w.op(F32({1, 1, kD}) + " e", "gather(axis = int32(0), indices = token, x = " + weights.constant(w, "emb") + ")");
    w.op(F32({1, kD}) + " pe", "gather(axis = int32(0), indices = pos, x = " + weights.constant(w, "pos_emb") + ")");
    w.op(F32({1, 1, kD}) + " x_0", "add(x = e, y = pe)");
    // The mask is true at positions up to and including the current one: at pos 2 the first three
    // of 448 entries. The module keeps the opposite, `arange(448) > p`, because masked_fill marks
    // what to hide. The comparison must include equality, as the step attends to its own key too.
    w.op("tensor<int32, [448]> positions", "range_1d(end = int32(448), start = int32(0), step = int32(1))");
    w.op("tensor<bool, [448]> visible", "less_equal(x = positions, y = pos)");
    w.op("tensor<int32, [1]> pos1", "add(x = pos, y = int32(1))");
    // Splits the last axis into heads in the same two steps as the encoder's attention, here for
    // any length: 1 for the query, 448 for the cache, 1500 for the audio frames. It leaves the
    // result under OUT and takes OUT_h for the step between.
    const auto heads4 = [&](const std::string& in, const std::string& out, std::int64_t length) {
        w.op(F32({1, length, heads, head}) + " " + out + "_h",
             "reshape(shape = " + parityInts({1, length, heads, head}) + ", x = " + in + ")");
        w.op(F32({1, heads, length, head}) + " " + out,
             "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = " + out + "_h)");
    };
    // The inverse of heads4 for a single position only; its shapes have 1 where the length would
    // be, which suffices since a step produces one query.
    const auto merge = [&](const std::string& in, const std::string& out) {
        w.op(F32({1, 1, heads, head}) + " " + out + "_t",
             "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = " + in + ")");
        w.op(F32({1, 1, kD}) + " " + out, "reshape(shape = " + parityInts({1, 1, kD}) + ", x = " + out + "_t)");
    };
    std::string torch = R"(
def heads(self, x: Tensor, length: int) -> Tensor:
    return x.reshape([1, length, 8, 64]).transpose(1, 2)

def forward(self, pos: Tensor, token: Tensor, cross_k: Tensor, cross_v: Tensor) -> Dict[str, Tensor]:
    p = int(pos[0])
    x = self.emb[token.long().reshape([1])].reshape([1, 1, 512]) + self.pos_emb[p].reshape([1, 1, 512])
    hidden = torch.arange(448) > p
)";
    std::string x = "x_0";
    for (int l = 0; l < layers; ++l) {
        const std::string s = std::to_string(l);
        const std::string p = "l" + s + "_";
        layerNorm(w, weights, x, p + "h", {1, 1, kD}, p + "ln1_g", p + "ln1_b");
        linear(w, weights, p + "h", p + "q", {1, 1, kD}, p + "q_w", p + "q_b");
        linear(w, weights, p + "h", p + "k", {1, 1, kD}, p + "k_w");
        linear(w, weights, p + "h", p + "v", {1, 1, kD}, p + "v_w", p + "v_b");
        // Bounds of the single row that this step writes, joined at run time because pos is an
        // input. For layer 2 at position 5 they are [2, 0, 5, 0] and [3, 1, 6, 512]: one layer,
        // one position, the full width.
        w.op("tensor<int32, [4]> " + p + "begin", "concat(axis = int32(0), interleave = bool(false), values = (" +
                                                      parityInts({l, 0}) + ", pos, " + parityInts({0}) + "))");
        w.op("tensor<int32, [4]> " + p + "end", "concat(axis = int32(0), interleave = bool(false), values = (" +
                                                    parityInts({l + 1, 1}) + ", pos1, " + parityInts({kD}) + "))");
        for (const char* kv : {"k", "v"}) {
            const std::string c = std::string(kv) + "_cache";
            const std::string n = p + kv;
            // The order matters from here on: read the cache, put in this step's row, write it
            // back, then read again for the attention. The mask lets the step see its own
            // position, so the row must be in place before the cache is sliced; writing it back
            // keeps it for the later steps.
            w.op(cache + " " + n + "_all", "read_state(input = " + c + ")");
            w.op(F32({1, 1, 1, kD}) + " " + n + "_new",
                 "reshape(shape = " + parityInts({1, 1, 1, kD}) + ", x = " + n + ")");
            w.op(cache + " " + n + "_upd",
                 "slice_update(begin = " + p + "begin, end = " + p + "end, update = " + n + "_new, x = " + n + "_all)");
            // The statement has no result, hence the empty declaration. The layers write in turn
            // to the same state, each starting from a fresh read, so a layer's row is not lost
            // when the next layer writes its own.
            w.op("", "write_state(data = " + n + "_upd, input = " + c + ")");
            w.op(cache + " " + n + "_now", "read_state(input = " + c + ")");
            // Takes one layer out of the cache. The squeeze mask removes the layer axis, leaving
            // [1, 448, 512], the shape that heads4 reshapes; the batch axis of 1 stays.
            w.op(F32({1, context, kD}) + " " + n + "_layer",
                 "slice_by_index(begin = " + parityInts({l, 0, 0, 0}) +
                     ", end = " + parityInts({l + 1, 1, context, kD}) +
                     ", squeeze_mask = tensor<bool, [4]>([true, false, false, false]), x = " + n + "_now)");
            heads4(n + "_layer", n + "_heads", context);
            // The audio's keys and values are inputs of the step, already projected: only this
            // layer's slice is taken, and nothing is written back.
            w.op(F32({1, frames, kD}) + " " + n + "_cross",
                 "slice_by_index(begin = " + parityInts({l, 0, 0, 0}) +
                     ", end = " + parityInts({l + 1, 1, frames, kD}) +
                     ", squeeze_mask = tensor<bool, [4]>([true, false, false, false]), x = cross_" + kv + ")");
            heads4(n + "_cross", n + "_cross_heads", frames);
        }
        heads4(p + "q", p + "q_heads", 1);
        // The mask of 448 entries is broadcast over the heads and the query. Rows not yet written
        // are hidden by it, so what the cache holds beyond the current position does not reach the
        // result.
        w.op(F32({1, heads, 1, head}) + " " + p + "att",
             "scaled_dot_product_attention(attn_mask = visible, key = " + p + "k_heads, query = " + p +
                 "q_heads, value = " + p + "v_heads)");
        merge(p + "att", p + "att_m");
        linear(w, weights, p + "att_m", p + "att_o", {1, 1, kD}, p + "o_w", p + "o_b");
        w.op(F32({1, 1, kD}) + " " + p + "xa", "add(x = " + x + ", y = " + p + "att_o)");
        layerNorm(w, weights, p + "xa", p + "hc", {1, 1, kD}, p + "ln2_g", p + "ln2_b");
        linear(w, weights, p + "hc", p + "cq", {1, 1, kD}, p + "cq_w", p + "cq_b");
        heads4(p + "cq", p + "cq_heads", 1);
        // No mask here: the query looks at the whole 1500 frames. The projections of this part
        // carry a "c" in their names and are separate weights from the self-attention's.
        w.op(F32({1, heads, 1, head}) + " " + p + "cross", "scaled_dot_product_attention(key = " + p +
                                                               "k_cross_heads, query = " + p +
                                                               "cq_heads, value = " + p + "v_cross_heads)");
        merge(p + "cross", p + "cross_m");
        linear(w, weights, p + "cross_m", p + "cross_o", {1, 1, kD}, p + "co_w", p + "co_b");
        w.op(F32({1, 1, kD}) + " " + p + "xc", "add(x = " + p + "xa, y = " + p + "cross_o)");
        layerNorm(w, weights, p + "xc", p + "hf", {1, 1, kD}, p + "ln3_g", p + "ln3_b");
        linear(w, weights, p + "hf", p + "f1", {1, 1, kFf}, p + "f1_w", p + "f1_b");
        w.op(F32({1, 1, kFf}) + " " + p + "fg", "gelu(mode = string(\"EXACT\"), x = " + p + "f1)");
        linear(w, weights, p + "fg", p + "f2", {1, 1, kD}, p + "f2_w", p + "f2_b");
        w.op(F32({1, 1, kD}) + " x_" + std::to_string(l + 1), "add(x = " + p + "xc, y = " + p + "f2)");
        x = "x_" + std::to_string(l + 1);

        const std::string S = "self." + p;
        // The module writes its cache row in place before it computes the scores, the same order
        // as the program's write and second read. Hidden scores are filled with -1e30, which the
        // softmax turns into a weight of 0.
        torch += "    h = torch.layer_norm(x, [512], " + S + "ln1_g, " + S +
                 "ln1_b, 1e-5, False)\n"
                 "    q = self.heads(torch.linear(h, " +
                 S + "q_w, " + S +
                 "q_b), 1)\n"
                 "    self.k_cache[" +
                 s + ", 0, p] = torch.linear(h, " + S +
                 "k_w).reshape([512])\n"
                 "    self.v_cache[" +
                 s + ", 0, p] = torch.linear(h, " + S + "v_w, " + S +
                 "v_b).reshape([512])\n"
                 "    sc = torch.matmul(q, self.heads(self.k_cache[" +
                 s +
                 "], 448).transpose(2, 3)) * 0.125\n"
                 "    a = torch.matmul(torch.softmax(sc.masked_fill(hidden, -1e30), -1), self.heads(self.v_cache[" +
                 s +
                 "], 448))\n"
                 "    x = x + torch.linear(a.transpose(1, 2).reshape([1, 1, 512]), " +
                 S + "o_w, " + S +
                 "o_b)\n"
                 "    h = torch.layer_norm(x, [512], " +
                 S + "ln2_g, " + S +
                 "ln2_b, 1e-5, False)\n"
                 "    q = self.heads(torch.linear(h, " +
                 S + "cq_w, " + S +
                 "cq_b), 1)\n"
                 "    sc = torch.matmul(q, self.heads(cross_k[" +
                 s +
                 "], 1500).transpose(2, 3)) * 0.125\n"
                 "    a = torch.matmul(torch.softmax(sc, -1), self.heads(cross_v[" +
                 s +
                 "], 1500))\n"
                 "    x = x + torch.linear(a.transpose(1, 2).reshape([1, 1, 512]), " +
                 S + "co_w, " + S +
                 "co_b)\n"
                 "    h = torch.layer_norm(x, [512], " +
                 S + "ln3_g, " + S +
                 "ln3_b, 1e-5, False)\n"
                 "    x = x + torch.linear(torch.gelu(torch.linear(h, " +
                 S + "f1_w, " + S + "f1_b)), " + S + "f2_w, " + S + "f2_b)\n";
    }
    layerNorm(w, weights, x, "xf", {1, 1, kD}, "lnf_g", "lnf_b");
    // The embedding matrix serves a second time as the output projection, [vocab, 512] giving one
    // logit a token. It is referred to by name, as the gather at the top has already emitted the
    // constant; emitting it again would define the name twice.
    w.op(F32({1, 1, vocab}) + " logits", "linear(weight = emb, x = xf)");
    w.end({"logits"});
    torch +=
        "    x = torch.layer_norm(x, [512], self.lnf_g, self.lnf_b, 1e-5, False)\n"
        "    return {\"logits\": torch.linear(x, self.emb)}\n";

    Twin twin{"Whisper-base-shaped decoder step", dir / "Decoder.mlmodelc", dir / "DecoderTorch.mlmodelc"};
    twin.stateful = true;
    w.writeCompiled(twin.program);
    // A copy, so that the caches are added for the module alone: the program declares them as
    // states, while TorchScript keeps them as buffers, zeroed at the start and written in place by
    // forward.
    auto buffers = weights.buffers();
    buffers["k_cache"] = {{layers, 1, context, kD},
                          std::vector<double>(static_cast<std::size_t>(layers * context * kD), 0.0)};
    buffers["v_cache"] = buffers["k_cache"];
    saveModuleWithBuffers(twin.torch / "model.pt", torch, buffers);
    twin.exportModule = dir / "DecoderExport.pt";
    saveModuleWithBuffers(twin.exportModule, singleOutput(torch), buffers);
    // Names the two cache buffers as states and gives the inputs' types and shapes. predictionTime
    // calls makeState on the TorchScript form as well, so both twins step through their positions
    // in the same manner.
    writeMetadata(twin.torch, R"({"inputs": [{"name": "pos", "dataType": "int32", "shape": [1]},
        {"name": "token", "dataType": "int32", "shape": [1, 1]},
        {"name": "cross_k", "dataType": "float32", "shape": [)" +
                                  std::to_string(layers) + R"(, 1, 1500, 512]},
        {"name": "cross_v", "dataType": "float32", "shape": [)" +
                                  std::to_string(layers) + R"(, 1, 1500, 512]}],
        "states": ["k_cache", "v_cache"]})");
    twin.inputs.set("cross_k", arrayOf(TestInput{"cross_k", {layers, 1, frames, kD}}, 2));
    twin.inputs.set("cross_v", arrayOf(TestInput{"cross_v", {layers, 1, frames, kD}}, 3));
    return twin;
}

// A FastConformer-shaped encoder window: 8x subsampling by three strided
// convolutions, then conformer layers.
Twin parakeetWindow(const fs::path& dir, std::int64_t frames, int layers) {
    // FRAMES should be a multiple of 8, so that the three halvings come out even: 1000 gives 500,
    // 250 and 125. Otherwise the convolutions' real lengths would differ from the declared FRAMES
    // >> s.
    const std::int64_t t = frames / 8;
    // Nine taps go with a padding of 4 on either side, 2 x 4 + 1, which keeps the length. The 4 is
    // written out in the program and in the module's conv1d call.
    constexpr std::int64_t kernel = 9;
    Weights weights(3000);
    weights.add("s1_w", {kD, 80, 3}, 0.05, true);
    weights.add("s2_w", {kD, kD, 3}, 0.03, true);
    weights.add("s3_w", {kD, kD, 3}, 0.03, true);
    for (int l = 0; l < layers; ++l) {
        const std::string p = "l" + std::to_string(l) + "_";
        relativeAttentionWeights(weights, p, t);
        for (const char* n : {"ln1", "ln2", "ln3", "ln4", "ln5"}) {
            weights.add(p + n + "_g", {kD}, 0.1, false, 1);
            weights.add(p + n + "_b", {kD}, 0.02);
        }
        for (const char* f : {"fa", "fb"}) {
            weights.add(p + f + "1_w", {kFf, kD}, 0.04, true);
            weights.add(p + f + "1_b", {kFf}, 0.02);
            weights.add(p + f + "2_w", {kD, kFf}, 0.03, true);
            weights.add(p + f + "2_b", {kD}, 0.02);
        }
        // Twice as many outputs as channels: one half is the signal, the other its gate.
        weights.add(p + "pw1", {2 * kD, kD}, 0.04, true);
        weights.add(p + "dw", {kD, 1, kernel}, 0.1, true);
        weights.add(p + "dw_b", {kD}, 0.02, true);
        weights.add(p + "pw2", {kD, kD}, 0.04, true);
    }
    // A spread of 0 makes these constants instead of random: zeros to add to the scores and,
    // through the offset, ones to multiply the frames by. They change no value but keep the
    // operations of masking in the program, so that their cost is measured.
    weights.add("scores_heard", {1, 1, t}, 0.0);
    weights.add("frames_heard", {1, t, 1}, 0.0, false, 1);
    MilWriter w;
    w.function("main", {F32({1, 80, frames}) + " mel"});
    // Emitted once, ahead of the layers, which refer to the two masks by name in their attention
    // and convolution parts. The returned names are not needed.
    weights.constant(w, "scores_heard");
    weights.constant(w, "frames_heard");
    std::string torch = std::string(kTorchRelativeAttention) + R"(
def ffn(self, x: Tensor, g: Tensor, b: Tensor, w1: Tensor, b1: Tensor, w2: Tensor, b2: Tensor) -> Tensor:
    h = torch.layer_norm(x, [512], g, b, 1e-5, False)
    return x + 0.5 * torch.linear(torch.silu(torch.linear(h, w1, b1)), w2, b2)

def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    h = torch.relu(torch.conv1d(mel, self.s1_w, None, 2, 1))
    h = torch.relu(torch.conv1d(h, self.s2_w, None, 2, 1))
    h = torch.relu(torch.conv1d(h, self.s3_w, None, 2, 1))
    x = h.transpose(1, 2)
)";
    std::string in = "mel";
    for (int s = 1; s <= 3; ++s) {
        const std::int64_t length = frames >> s;
        const std::string n = "s" + std::to_string(s);
        w.op(F32({1, kD, length}) + " " + n + "_c",
             "conv(pad = " + parityInts({1, 1}) + ", pad_type = string(\"custom\"), strides = " + parityInts({2}) +
                 ", weight = " + weights.constant(w, n + "_w") + ", x = " + in + ")");
        w.op(F32({1, kD, length}) + " " + n, "relu(x = " + n + "_c)");
        in = n;
    }
    w.op(F32({1, t, kD}) + " x0", "transpose(perm = " + parityInts({0, 2, 1}) + ", x = s3)");
    std::string x = "x0";
    // One feed-forward half step: norm, widen to 2048, silu, back to 512, then half of it (0x1p-1
    // is 0.5) added to the input from before the norm. The layer runs it twice, with "fa" and "fb"
    // keeping the names apart, and continues from the name returned. The module's ffn method
    // mirrors it.
    const auto ffn = [&](const std::string& input, const std::string& p, const std::string& f, const std::string& ln) {
        layerNorm(w, weights, input, p + f + "_n", {1, t, kD}, p + ln + "_g", p + ln + "_b");
        linear(w, weights, p + f + "_n", p + f + "_1", {1, t, kFf}, p + f + "1_w", p + f + "1_b");
        w.op(F32({1, t, kFf}) + " " + p + f + "_s", "silu(x = " + p + f + "_1)");
        linear(w, weights, p + f + "_s", p + f + "_2", {1, t, kD}, p + f + "2_w", p + f + "2_b");
        w.op(F32({1, t, kD}) + " " + p + f + "_h", "mul(x = " + p + f + "_2, y = fp32(0x1p-1))");
        w.op(F32({1, t, kD}) + " " + p + f + "_out", "add(x = " + input + ", y = " + p + f + "_h)");
        return p + f + "_out";
    };
    for (int l = 0; l < layers; ++l) {
        const std::string p = "l" + std::to_string(l) + "_";
        const std::string S = "self." + p;
        // The order within a layer is half a feed-forward step, attention, convolution, the other
        // half step and a closing norm. The module's lines added at the end of the loop follow the
        // same order.
        const auto x1 = ffn(x, p, "fa", "ln1");
        layerNorm(w, weights, x1, p + "an", {1, t, kD}, p + "ln2_g", p + "ln2_b");
        const auto a = relativeAttention(w, weights, p + "an", p, t);
        w.op(F32({1, t, kD}) + " " + p + "x2", "add(x = " + x1 + ", y = " + a + ")");
        layerNorm(w, weights, p + "x2", p + "cn", {1, t, kD}, p + "ln3_g", p + "ln3_b");
        // The convolution module as the converter writes it: the pointwise
        // convolutions as linear layers over frames, the gated unit as two
        // slices, the batch norm folded into the depthwise convolution.
        linear(w, weights, p + "cn", p + "c1", {1, t, 2 * kD}, p + "pw1");
        // The first 512 channels are the signal and the last 512 the gate, which passes through
        // the sigmoid before the two are multiplied. The module slices the same halves; exchanging
        // them in one form would still fit the shapes.
        w.op(F32({1, t, kD}) + " " + p + "ca", "slice_by_index(begin = " + parityInts({0, 0, 0}) +
                                                   ", end = " + parityInts({1, t, kD}) + ", x = " + p + "c1)");
        w.op(F32({1, t, kD}) + " " + p + "cb", "slice_by_index(begin = " + parityInts({0, 0, kD}) +
                                                   ", end = " + parityInts({1, t, 2 * kD}) + ", x = " + p + "c1)");
        w.op(F32({1, t, kD}) + " " + p + "cs", "sigmoid(x = " + p + "cb)");
        w.op(F32({1, t, kD}) + " " + p + "cg", "mul(x = " + p + "ca, y = " + p + "cs)");
        w.op(F32({1, t, kD}) + " " + p + "cm", "mul(x = " + p + "cg, y = frames_heard)");
        w.op(F32({1, kD, t}) + " " + p + "c0", "transpose(perm = " + parityInts({0, 2, 1}) + ", x = " + p + "cm)");
        // With as many groups as channels each channel is filtered by its own nine taps, which is
        // why the weight is [512, 1, 9]. Convolution wants the channels before the positions,
        // hence the transposes on either side.
        w.op(F32({1, kD, t}) + " " + p + "cd",
             "conv(bias = " + weights.constant(w, p + "dw_b") + ", groups = int32(512), pad = " + parityInts({4, 4}) +
                 ", pad_type = string(\"custom\"), weight = " + weights.constant(w, p + "dw") + ", x = " + p + "c0)");
        w.op(F32({1, kD, t}) + " " + p + "csw", "silu(x = " + p + "cd)");
        w.op(F32({1, t, kD}) + " " + p + "c2", "transpose(perm = " + parityInts({0, 2, 1}) + ", x = " + p + "csw)");
        linear(w, weights, p + "c2", p + "c3", {1, t, kD}, p + "pw2");
        w.op(F32({1, t, kD}) + " " + p + "x3", "add(x = " + p + "x2, y = " + p + "c3)");
        const auto x4 = ffn(p + "x3", p, "fb", "ln4");
        layerNorm(w, weights, x4, p + "out", {1, t, kD}, p + "ln5_g", p + "ln5_b");
        x = p + "out";
        torch += "    x = self.ffn(x, " + S + "ln1_g, " + S + "ln1_b, " + S + "fa1_w, " + S + "fa1_b, " + S +
                 "fa2_w, " + S + "fa2_b)\n";
        torch += "    x = x + " +
                 torchRelativeAttentionCall("torch.layer_norm(x, [512], " + S + "ln2_g, " + S + "ln2_b, 1e-5, False)",
                                            p) +
                 "\n";
        torch += "    c = torch.linear(torch.layer_norm(x, [512], " + S + "ln3_g, " + S + "ln3_b, 1e-5, False), " + S +
                 "pw1)\n"
                 "    c = c[:, :, :512] * torch.sigmoid(c[:, :, 512:]) * self.frames_heard\n"
                 "    c = torch.conv1d(c.transpose(1, 2), " +
                 S + "dw, " + S +
                 "dw_b, 1, 4, 1, 512)\n"
                 "    x = x + torch.linear(torch.silu(c).transpose(1, 2), " +
                 S + "pw2)\n";
        torch += "    x = self.ffn(x, " + S + "ln4_g, " + S + "ln4_b, " + S + "fb1_w, " + S + "fb1_b, " + S +
                 "fb2_w, " + S + "fb2_b)\n";
        torch += "    x = torch.layer_norm(x, [512], " + S + "ln5_g, " + S + "ln5_b, 1e-5, False)\n";
    }
    // The output bears the last layer's name, such as l7_out for 8 layers, and the module uses the
    // same string as its dictionary key. peerTwin asks the prediction for its feature name instead
    // of assuming one.
    w.end({x});
    torch += "    return {\"" + x + "\": x}\n";
    Twin twin{"Parakeet-shaped encoder window (" + std::to_string(frames) + " mel frames, " + std::to_string(layers) +
                  " layers)",
              dir / "Window.mlmodelc", dir / "WindowTorch.mlmodelc"};
    w.writeCompiled(twin.program);
    saveModuleWithBuffers(twin.torch / "model.pt", torch, weights.buffers());
    twin.exportModule = dir / "WindowExport.pt";
    saveModuleWithBuffers(twin.exportModule, singleOutput(torch), weights.buffers());
    twin.inputs.set("mel", arrayOf(TestInput{"mel", {1, 80, frames}}, 4));
    return twin;
}

// Median seconds of a prediction of PATH with THREADS (0: the layer's own
// choice); a stateful model steps through positions from a fresh state.
double predictionTime(const Twin& twin, const fs::path& path, int threads, int repeats) {
    // The configuration's thread count is left unset for 0, which is how the layer is given the
    // choice; any positive number is passed on as it is.
    ModelConfiguration configuration;
    if (threads > 0) configuration.threadCount = threads;
    const auto model = loadModel(path, configuration);
    std::vector<double> times;
    if (twin.stateful) {
        // One state serves the whole run, so the cache fills up as in real decoding. The first 3
        // steps are run and dropped as warm-up: REPEATS = 20 steps through positions 0 to 22, well
        // inside the 448 of the context.
        const auto state = model->makeState();
        for (int step = 0; step < repeats + 3; ++step) {
            MultiArray pos({1}, DataType::int32), token({1, 1}, DataType::int32);
            pos.set(0, step);
            // Spreads the tokens without a random source: steps 0, 1 and 2 give 0, 919 and 838.
            // Staying below 1000 keeps them inside the smallest vocabulary built, 5000.
            token.set(0, (step * 7919) % 1000);
            auto inputs = twin.inputs;
            inputs.set("pos", pos);
            inputs.set("token", token);
            const double s = seconds([&] { (void)model->predict(inputs, *state); });
            if (step >= 3) times.push_back(s);
        }
    } else {
        (void)model->predict(twin.inputs);
        // The prediction before this one is not timed: it bears the costs of first use, such as
        // reading the weights and setting up buffers.
        for (int i = 0; i < repeats; ++i) times.push_back(seconds([&] { (void)model->predict(twin.inputs); }));
    }
    return median(times);
}

// python3-torch running the same TorchScript files at 1, 2 and 4 threads.
void pythonTimes(const Twin& encoder, const Twin& decoder, int layers, const fs::path& dir) {
    const fs::path script = dir / "times.py";
    // The stream is a temporary, so the script is fully written and closed before the command
    // below runs it. It makes its own random inputs, since only times are compared. Its decoder
    // runs 23 steps and drops 3, the same count as predictionTime with 20 repeats, and the module
    // keeps its caches in its own buffers.
    std::ofstream(script) << R"(import ctypes, sys, time, torch
encoder = torch.jit.load(sys.argv[1]); decoder = torch.jit.load(sys.argv[2]); layers = int(sys.argv[3]); frames = int(sys.argv[4])
mel = torch.rand(1, 80, frames) * 4 - 2
cross_k = torch.rand(layers, 1, 1500, 512) * 4 - 2; cross_v = torch.rand(layers, 1, 1500, 512) * 4 - 2
def median(values): return sorted(values)[len(values) // 2]
with torch.inference_mode():
    for threads in (1, 2, 4):
        torch.set_num_threads(threads)
        # That leaves OpenBLAS's own pool at every core allowed.
        ctypes.CDLL("libopenblas.so.0").openblas_set_num_threads(threads)
        encoder(mel)
        e = median([(lambda s: (encoder(mel), time.perf_counter() - s)[1])(time.perf_counter()) for _ in range(3)])
        steps = []
        for p in range(23):
            s = time.perf_counter()
            decoder(torch.tensor([p], dtype=torch.int32), torch.tensor([[p * 7919 % 1000]], dtype=torch.int32), cross_k, cross_v)
            if p >= 3: steps.append(time.perf_counter() - s)
        print("  python3-torch, %d thread%s: decoder step %.1f ms, encoder %.1f ms" % (threads, "" if threads == 1 else "s", median(steps) * 1000, e * 1000), flush=True)
)";
    const std::string command = "/usr/bin/python3 " + script.string() + " " + (encoder.torch / "model.pt").string() +
                                " " + (decoder.torch / "model.pt").string() + " " + std::to_string(layers) + " " +
                                std::to_string(encoder.inputs.multiArray("mel")->shape()[2]) + " 2>&1";
    // A nonzero status stands for whatever went wrong, a missing interpreter, module or library
    // alike. The benchmark goes on without these figures.
    if (std::system(command.c_str()) != 0) std::cout << "  (python3-torch did not run: install python3-torch)\n";
}

// ---- each product family at one thread ---------------------------------------

// The vector path the layer's kernels take, as the runtime reports it.
std::string vectorPath() {
    // Null when the symbol is not found, which gives "unknown"; corePeak then measures the
    // portable peak, as for any name other than the two vector paths.
    auto* path = reinterpret_cast<const char* (*)()>(runtimeSymbol("vd_ml_vector_path"));
    return path ? path() : "unknown";
}

// Floating-point operations per second of one core on a vector path,
// measured: twelve independent chains of fused multiply-adds (a multiply
// and an add on the portable path, which the compiler gives no fused form),
// as many as keep both units of a core busy.
constexpr long kPeakSteps = 4000000;

// To be called straight after the loop, before its results are summed, so that the clock covers
// the multiply-adds alone. Each step makes 12 operations on LANES numbers, counted as two flops:
// with 8 lanes 12 x 4,000,000 x 8 x 2 = 768 million, so 8 ms would mean 96 GFLOP/s.
double perSecond(std::chrono::steady_clock::time_point start, int lanes) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 12.0 * kPeakSteps * lanes * 2 / s;
}

// To be called only on a processor with AVX-512, since the function is compiled for it whatever
// the build's own flags; corePeak chooses it by the path the kernels report.
__attribute__((target("avx512f"))) double peakSixteen() {
    __m512 acc[12];
    // The step a = 0.999 a + 0.001 has its fixed point at 1, and the chains start at 0.999, so the
    // numbers stay near 1 however many steps run. Overflow or subnormal numbers, which could slow
    // the units, do not arise.
    const __m512 m = _mm512_set1_ps(0.999f), c = _mm512_set1_ps(1e-3f);
    for (auto& a : acc) a = m;
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < kPeakSteps; ++k) {
#pragma GCC unroll 12
        for (auto& a : acc) a = _mm512_fmadd_ps(a, m, c);
    }
    const double rate = perSecond(start, 16);
    for (int i = 1; i < 12; ++i) acc[0] = _mm512_add_ps(acc[0], acc[i]);
    // Summed through memory: GCC 12's _mm512_reduce_add_ps merges into a
    // vector its header makes from itself, which -Wall reports.
    float lanes[16];
    _mm512_storeu_ps(lanes, acc[0]);
    float total = 0;
    for (const float lane : lanes) total += lane;
    // The volatile store makes the result count as used. Without it the compiler would be free to
    // drop the chains and the loop with them, and the measured time would mean nothing.
    volatile float sink = total;
    (void)sink;
    return rate;
}

__attribute__((target("avx2,fma"))) double peakEight() {
    __m256 acc[12];
    // The twelve chains and these two constants take 14 of the 16 vector registers that AVX2
    // offers, so the loop can run without going to memory. More chains would spill.
    const __m256 m = _mm256_set1_ps(0.999f), c = _mm256_set1_ps(1e-3f);
    for (auto& a : acc) a = m;
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < kPeakSteps; ++k) {
#pragma GCC unroll 12
        for (auto& a : acc) a = _mm256_fmadd_ps(a, m, c);
    }
    const double rate = perSecond(start, 8);
    for (int i = 1; i < 12; ++i) acc[0] = _mm256_add_ps(acc[0], acc[i]);
    volatile float sink = _mm256_cvtss_f32(acc[0]);
    (void)sink;
    return rate;
}

double peakPortable() {
    __m128 acc[12];
    const __m128 m = _mm_set1_ps(0.999f), c = _mm_set1_ps(1e-3f);
    for (auto& a : acc) a = m;
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < kPeakSteps; ++k) {
#pragma GCC unroll 12
        // A separate multiply and add still count as two flops a lane in perSecond, so the peak
        // stays comparable to the work counted for the kernels.
        for (auto& a : acc) a = _mm_add_ps(_mm_mul_ps(a, m), c);
    }
    const double rate = perSecond(start, 4);
    for (int i = 1; i < 12; ++i) acc[0] = _mm_add_ps(acc[0], acc[i]);
    volatile float sink = _mm_cvtss_f32(acc[0]);
    (void)sink;
    return rate;
}

// The best of three measurements of one core's peak on PATH.
double corePeak(const std::string& path) {
    // The highest rate wins, since an interruption or a busier machine can only lower a
    // measurement. The portable form stands for any path name that is not one of the other two.
    double best = 0;
    for (int i = 0; i < 3; ++i)
        best = std::max(best, path == "avx512" ? peakSixteen() : path == "avx2" ? peakEight() : peakPortable());
    return best;
}

// An 8-bit weight [N, K] scaled per output row, as the int8 programs store
// theirs (constexpr_blockwise_shift_scale): its name.
std::string int8Weight(MilWriter& w, const std::string& name, std::int64_t n, std::int64_t k) {
    // Seeded from the shape, so a weight of the same shape has the same bytes in each run.
    std::mt19937 random(static_cast<unsigned>(n * 31 + k));
    std::string payload(static_cast<std::size_t>(n * k), '\0');
    // The remainder runs from 0 to 254, so the bytes run from -127 to 127: the range is symmetric
    // and -128 does not occur.
    for (auto& byte : payload) byte = static_cast<char>(static_cast<int>(random() % 255) - 127);
    std::vector<double> scales(static_cast<std::size_t>(n));
    // The factor lies between 0.5 and just under 1, so a row's largest possible weight, 127 times
    // its scale, lies between 0.025 and 0.05. The values thus stay within the ±0.05 that the float
    // families draw from.
    for (auto& scale : scales) scale = 0.05 / 127.0 * (0.5 + static_cast<double>(random() % 1000) / 2000.0);
    const auto data = w.weights().add(4, payload);
    const auto scale = w.weights().addFloats(scales, true);
    // The scale is [N, 1], one for each output row, and is broadcast over the row's K bytes. The
    // statement declares the float16 matrix that these two stand for.
    w.op(tensorType("fp16", {n, k}) + " " + name,
         "constexpr_blockwise_shift_scale(data = " + w.blob("int8", {n, k}, data) +
             ", scale = " + w.blob("fp16", {n, 1}, scale) + ")");
    return name;
}

struct Family {
    std::string what;
    fs::path program;
    DictionaryFeatureProvider inputs;
    double flops = 0;  // of one prediction
    double bytes = 0;  // of weight read by one prediction (the one-row products)
    // Decides how the figure is read: products of more than four rows reuse the weight often
    // enough to be held against the core's peak, while a single row reads the whole weight once
    // and is printed with the rate of reading it.
    bool large = false;
    // An operation built on a product, with work of its own counted as none
    // (an unfolding, a softmax's exponentials): held to no target.
    bool built = false;
};

// The program's output: the first row of the product Y of SHAPE, so that
// the product lands in the prediction's reused buffers, as inside a model,
// rather than in fresh pages handed to the caller.
void endWithFirstRow(MilWriter& w, const std::string& y, std::vector<std::int64_t> shape) {
    std::vector<std::int64_t> begin(shape.size(), 0);
    // Leaves the last axis alone and cuts the others to 1: [1, 2048, 1500] becomes [1, 1, 1500]. A
    // row count of -1 is overwritten as well, so the slice's bounds are known even where the
    // product's rows are not. SHAPE is taken by value and changed freely.
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) shape[i] = 1;
    w.op(F32(shape) + " row",
         "slice_by_index(begin = " + parityInts(begin) + ", end = " + parityInts(shape) + ", x = " + y + ")");
    w.end({"row"});
}

// One program of a product of each family the layer runs, with real sizes.
std::vector<Family> productFamilies(const fs::path& dir) {
    std::vector<Family> families;
    const auto linear = [&](const std::string& what, const std::string& weightType, std::int64_t rows, std::int64_t k,
                            std::int64_t n, bool rowsKnown) {
        MilWriter w;
        // A declared -1 hides the row count from the program, which can then not prepare for it;
        // the real count arrives with the input at prediction time.
        const std::int64_t declared = rowsKnown ? rows : -1;
        w.function("main", {F32({declared, k}) + " x"});
        std::string weight;
        if (weightType == "int8") weight = int8Weight(w, "w", n, k);
        else
            weight =
                w.constant("w", weightType, {n, k}, randomValues(static_cast<std::size_t>(n * k), -0.05, 0.05, 91));
        w.op(F32({declared, n}) + " y", "linear(weight = " + weight + ", x = x)");
        // A product of one row is its own first row, so it is returned directly under the name y.
        if (rows > 1) endWithFirstRow(w, "y", {declared, n});
        else w.end({"y"});
        // The number of families so far serves as the folder's name; it is unique because a family
        // is appended before the next one is built.
        Family family{what, dir / ("Family" + std::to_string(families.size()) + ".mlmodelc")};
        std::optional<MilDescription> description;
        if (!rowsKnown) {
            description.emplace();
            // The unknown extent needs a description: a default shape with the real rows, and
            // ranges that leave the first axis open from 1 upwards and hold the second at K. The
            // output is named "row", as endWithFirstRow names it, which holds since these families
            // have more than one row.
            description->inputs = {{"x", "Float32", {rows, k}, {}, {{1, -1}, {k, k}}}};
            description->outputs = {{"row", "Float32", {1, n}}};
        }
        w.writeCompiled(family.program, description);
        family.inputs.set("x", arrayOf(TestInput{"x", {rows, k}}, 9));
        // One multiply and one add for each weight and row. 1500 rows by 512 x 2048 make 2 x 1500
        // x 512 x 2048, or about 3.15 billion operations. The first factor is a double, so the
        // product is not formed in integers.
        family.flops = 2.0 * static_cast<double>(rows) * k * n;
        family.bytes = static_cast<double>(n) * k * (weightType == "fp32" ? 4 : weightType == "fp16" ? 2 : 1);
        family.large = rows > 4;
        families.push_back(std::move(family));
    };
    linear("float16 weight as panels, 1500x512 by 512x2048", "fp16", 1500, 512, 2048, true);
    linear("float32 weight as panels, 1500x512 by 512x2048", "fp32", 1500, 512, 2048, true);
    linear("8-bit weight as panels, 188x1024 by 1024x4096", "int8", 188, 1024, 4096, true);
    linear("float16 weight, rows unknown to the program, 188x1024 by 1024x4096", "fp16", 188, 1024, 4096, false);
    linear("8-bit weight, rows unknown to the program, 188x1024 by 1024x4096", "int8", 188, 1024, 4096, false);
    {
        // A pointwise convolution of 512 to 2048 channels over 1500
        // positions (a conformer's): the positions are the product's
        // float32 right-hand side, read where they lie.
        MilWriter w;
        w.function("main", {F32({1, 512, 1500}) + " x"});
        const auto weight = w.constant("w", "fp16", {2048, 512, 1},
                                       randomValues(static_cast<std::size_t>(2048 * 512), -0.05, 0.05, 93));
        w.op(F32({1, 2048, 1500}) + " y", "conv(weight = " + weight + ", x = x)");
        endWithFirstRow(w, "y", {1, 2048, 1500});
        Family family{"pointwise convolution 512 -> 2048, 1500 positions read in place",
                      dir / ("Family" + std::to_string(families.size()) + ".mlmodelc")};
        w.writeCompiled(family.program);
        family.inputs.set("x", arrayOf(TestInput{"x", {1, 512, 1500}}, 10));
        // A filter of one tap makes the convolution a plain product, so the count is the same as
        // that of a linear layer of these sizes over 1500 rows.
        family.flops = 2.0 * 512 * 1500 * 2048;
        family.large = true;
        families.push_back(std::move(family));
    }
    {
        // A convolution of 512 channels, 3 taps, over 1500 positions: its
        // unfolded positions are the product's float32 right-hand side.
        MilWriter w;
        w.function("main", {F32({1, 512, 1500}) + " x"});
        const auto weight = w.constant("w", "fp16", {512, 512, 3},
                                       randomValues(static_cast<std::size_t>(512 * 512 * 3), -0.05, 0.05, 92));
        w.op(F32({1, 512, 1500}) + " y",
             "conv(pad = " + parityInts({1, 1}) + ", pad_type = string(\"custom\"), weight = " + weight + ", x = x)");
        endWithFirstRow(w, "y", {1, 512, 1500});
        Family family{"(with its unfolding) convolution 512 -> 512, 3 taps, 1500 positions",
                      dir / ("Family" + std::to_string(families.size()) + ".mlmodelc")};
        w.writeCompiled(family.program);
        family.inputs.set("x", arrayOf(TestInput{"x", {1, 512, 1500}}, 10));
        // Each output value sums 512 channels times 3 taps. Copying the positions into that
        // unfolded form takes time but adds nothing to this count, which is why the family is
        // marked as built.
        family.flops = 2.0 * 512 * 1500 * 512 * 3;
        family.large = true;
        family.built = true;
        families.push_back(std::move(family));
    }
    {
        // Attention of 8 heads of 64 over 1500 positions: the scores and
        // the values' products (the softmax between them counted as none).
        MilWriter w;
        const std::vector<std::int64_t> shape{1, 8, 1500, 64};
        w.function("main", {F32(shape) + " q", F32(shape) + " k", F32(shape) + " v"});
        w.op(F32(shape) + " y", "scaled_dot_product_attention(key = k, query = q, value = v)");
        endWithFirstRow(w, "y", shape);
        Family family{"(with its softmax) attention, 8 heads of 64, 1500 positions",
                      dir / ("Family" + std::to_string(families.size()) + ".mlmodelc")};
        w.writeCompiled(family.program);
        unsigned seed = 11;
        for (const char* name : {"q", "k", "v"}) family.inputs.set(name, arrayOf(TestInput{name, shape}, seed++));
        // Two products of equal size, the scores (query by key) and the weighted values, hence the
        // leading 2 beside the 2 for multiply and add: 4 x 8 x 1500 x 1500 x 64 is about 4.6
        // billion.
        family.flops = 2 * 2.0 * 8 * 1500 * 1500 * 64;
        family.large = true;
        family.built = true;
        families.push_back(std::move(family));
    }
    // The weights of these two are about 25 MB and 17 MB, read once from end to end for a single
    // row, so the speed of memory rather than of the arithmetic sets the time.
    linear("one row, float16 weight 1x3536 by 3536x3536", "fp16", 1, 3536, 3536, true);
    linear("one row, 8-bit weight 1x4096 by 4096x4096", "int8", 1, 4096, 4096, true);
    return families;
}

// Each family's GFLOP/s at one thread, beside one core's peak on the
// vector path the kernels take (VD_ML_ISA=avx2 or portable forces one):
// round by round, a prediction of each family and a measurement of the
// peak, so that a spell of a busier machine meets every family alike; the
// best of the rounds (the least disturbed) and their median.
void productFigures(const fs::path& dir, bool quick) {
    const auto families = productFamilies(dir);
    ModelConfiguration one;
    one.threadCount = 1;
    // All the models are loaded and run once before the first round, so neither loading nor the
    // first use of a weight falls into a timed prediction. They stay loaded together until the
    // figures are printed.
    std::vector<std::shared_ptr<Model>> models;
    for (std::size_t i = 0; i < families.size(); ++i) {
        models.push_back(loadModel(families[i].program, one));
        (void)models[i]->predict(families[i].inputs);
    }
    const std::string path = vectorPath();
    std::vector<std::vector<double>> times(families.size());
    std::vector<double> peaks;
    for (int round = 0; round < (quick ? 3 : 9); ++round) {
        peaks.push_back(corePeak(path));
        for (std::size_t i = 0; i < families.size(); ++i)
            times[i].push_back(seconds([&] { (void)models[i]->predict(families[i].inputs); }));
    }
    // The best peak is set against the best time of each family: both are the least disturbed
    // readings, though they may stem from different rounds.
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    // Why the kernels took it, by the rule they chose by.
    const std::string why = vd::ml::chooseVectorPath(std::getenv("VD_ML_ISA")).reason();
    std::printf(
        "\nProducts at one thread on the %s path (%s), beside one core's peak there, measured: %.1f GFLOP/s "
        "(median %.1f) [load %.1f]\n",
        path.c_str(), why.c_str(), peak / 1e9,
        median(peaks) / 1e9, loadAverage());
    for (std::size_t i = 0; i < families.size(); ++i) {
        const auto& family = families[i];
        // The shortest time gives the highest rate. A family of 3.15 billion operations at a best
        // of 40 ms runs at about 79 GFLOP/s, which beside a peak of 96 is 82 percent.
        const double best = *std::min_element(times[i].begin(), times[i].end()), middle = median(times[i]);
        const char* target = family.built ? "" : " (target >= 80%)";
        // Without eight lanes the layer leaves products of more than four
        // rows to OpenBLAS, which takes the processor's own vector units:
        // beside the portable peak its figure would say nothing.
        if (family.large && path == "portable")
            std::printf("  %-70s %6.1f GFLOP/s (median %.1f), on OpenBLAS's own vector kernels\n", family.what.c_str(),
                        family.flops / best / 1e9, family.flops / middle / 1e9);
        else if (family.large)
            std::printf("  %-70s %6.1f GFLOP/s = %3.0f%% of the peak (median %.1f)%s\n", family.what.c_str(),
                        family.flops / best / 1e9, 100 * family.flops / best / peak, family.flops / middle / 1e9,
                        target);
        else
            std::printf("  %-70s %6.1f GFLOP/s, its weight read at %.1f GB/s (median %.1f): bound by memory\n",
                        family.what.c_str(), family.flops / best / 1e9, family.bytes / best / 1e9,
                        family.bytes / middle / 1e9);
    }
    std::fflush(stdout);
}

// ---- load time and memory ---------------------------------------------------------

// A chain of LAYERS linear layers of WIDTH, as float16 weights or as 4-bit
// palettized ones; written straight to the weight file.
fs::path writeLargeProgram(const fs::path& folder, std::int64_t width, int layers, bool palettized) {
    fs::create_directories(folder / "weights");
    // The weights go to the file piece by piece, in buffers of a megabyte or two, instead of
    // through the writer's memory: a payload held whole would weigh on the process whose resident
    // size loadFigures is about to measure.
    std::ofstream blob(folder / "weights" / "weight.bin", std::ios::binary);
    // The first four bytes stay zero for now; the number of records goes there once they are
    // written.
    std::string header(64, '\0');
    header[4] = 2;
    blob.write(header.data(), 64);
    // Kept by hand beside the stream as the offset at which the next record starts, so it must
    // advance by precisely what is written.
    std::uint64_t position = 64;
    // A xorshift generator: cheap enough to fill gigabytes. Its state must not be 0, from which it
    // would never leave; the fixed start gives the same weights in each run.
    std::uint64_t state = 88172645463325252ULL;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Writes 64 bytes of metadata, the payload, then zeros up to the next multiple of 64. PAYLOAD
    // must write exactly BYTES, since the position is advanced by that number unseen. What comes
    // back is the offset of the metadata, not of the data; the program's blob references take it,
    // and the metadata itself holds the data's offset.
    const auto record = [&](std::uint32_t code, std::uint64_t bytes,
                            const std::function<void(std::ofstream&)>& payload) {
        const std::uint64_t offset = position;
        std::string metadata(64, '\0');
        const auto put = [&](std::size_t at, std::uint64_t value, int width) {
            // Lowest byte first, independent of the machine's own order: 0x1234 in four bytes is
            // written as 34 12 00 00.
            for (int i = 0; i < width; ++i) metadata[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        };
        put(0, 0xDEADBEEFu, 4);
        put(4, code, 4);
        put(8, bytes, 8);
        put(16, offset + 64, 8);
        blob.write(metadata.data(), 64);
        payload(blob);
        position += 64 + bytes;
        // The outer remainder makes the padding 0 when the position is already a multiple of 64.
        // After a first record of 32 bytes the position is 64 + 64 + 32 = 160, so 32 zeros follow
        // and the next record starts at 192.
        const std::uint64_t pad = (64 - position % 64) % 64;
        blob.write(std::string(pad, '\0').data(), static_cast<std::streamsize>(pad));
        position += pad;
        return offset;
    };
    const std::uint64_t count = static_cast<std::uint64_t>(width * width);
    std::vector<std::uint64_t> offsets, lutOffsets;
    std::vector<std::uint16_t> chunk(1 << 20);
    for (int l = 0; l < layers; ++l) {
        if (palettized) {
            // Two 4-bit indices fit a byte, so the payload is half as many bytes as there are
            // weights. Random words make random indices without any unpacking, and the last write
            // is cut to what is left.
            offsets.push_back(record(11, count / 2, [&](std::ofstream& out) {
                std::vector<std::uint64_t> words(1 << 17);
                for (std::uint64_t done = 0; done < count / 2; done += words.size() * 8) {
                    for (auto& word : words) word = next();
                    out.write(
                        reinterpret_cast<const char*>(words.data()),
                        static_cast<std::streamsize>(std::min<std::uint64_t>(words.size() * 8, count / 2 - done)));
                }
            }));
            // Each layer has its own table of 16 float16 values, 32 bytes, evenly spaced from
            // -8/256 to 7/256. An index of 8 stands for 0.
            lutOffsets.push_back(record(1, 32, [&](std::ofstream& out) {
                for (int i = 0; i < 16; ++i) {
                    const std::uint16_t h = floatToHalf(static_cast<float>(i - 8) / 256.0f);
                    out.write(reinterpret_cast<const char*>(&h), 2);
                }
            }));
        } else {
            offsets.push_back(record(1, count * 2, [&](std::ofstream& out) {
                for (std::uint64_t done = 0; done < count; done += chunk.size()) {
                    // The exponent bits are fixed while the sign and the ten fraction bits are
                    // random: magnitudes run from 2^-8 (0x1c00) to just under 2^-7 (0x1fff).
                    // Zeros, subnormals, infinities and NaNs therefore cannot occur in the
                    // weights.
                    for (auto& h : chunk) h = static_cast<std::uint16_t>(0x1c00 | (next() & 0x83ff));  // |x| < 2^-8
                    out.write(reinterpret_cast<const char*>(chunk.data()),
                              static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), count - done) * 2));
                }
            }));
        }
    }
    // Goes back to fill in the record count at the start: one record a layer, or two with the
    // lookup tables. The stream is then closed so that the file is complete before it is measured
    // or loaded.
    blob.seekp(0);
    const std::uint32_t records = static_cast<std::uint32_t>(palettized ? 2 * layers : layers);
    blob.write(reinterpret_cast<const char*>(&records), 4);
    blob.close();

    // This writer supplies the program's text alone. The blob references carry the offsets
    // gathered above, and the file they point into is the one written by hand, so the text is
    // saved by itself.
    MilWriter w;
    w.function("main", {F32({1, width}) + " x"});
    std::string x = "x";
    const std::string shape = "[" + std::to_string(width) + ", " + std::to_string(width) + "]";
    for (int l = 0; l < layers; ++l) {
        const std::string n = "w" + std::to_string(l);
        if (palettized)
            w.op("tensor<fp16, " + shape + "> " + n,
                 "constexpr_lut_to_dense(indices = " + w.blob("uint4", {width, width}, offsets[l]) +
                     ", lut = " + w.blob("fp16", {1, 1, 16, 1}, lutOffsets[l]) + ")");
        else w.op("tensor<fp16, " + shape + "> " + n, "const()", "val = " + w.blob("fp16", {width, width}, offsets[l]));
        w.op(F32({1, width}) + " h" + std::to_string(l), "linear(weight = " + n + ", x = " + x + ")");
        x = "h" + std::to_string(l);
    }
    w.end({x});
    writeBytes(folder / "model.mil", w.program());
    return folder / "weights" / "weight.bin";
}

void loadFigures(const fs::path& dir, double parameters) {
    const std::int64_t width = 3536;
    // At least one layer, however small the request. 600 million over 3536 x 3536 = 12,503,296 is
    // 47.99, rounded to 48 layers; the figures then use the real total, about 600.2 million.
    const int layers = std::max(1, static_cast<int>(std::lround(parameters / (3536.0 * 3536.0))));
    const double actual = static_cast<double>(layers) * width * width;
    for (const bool palettized : {false, true}) {
        const fs::path folder = dir / (palettized ? "Palettized.mlmodelc" : "Large.mlmodelc");
        const fs::path file = writeLargeProgram(folder, width, layers, palettized);
        // From a cold page cache, as after a reboot: the weights are mapped
        // at load and read by the first prediction, so the two are timed
        // together.
        const bool cold = vd::test::dropFromPageCache(folder);
        // Read after the weight file has been written and just before the load, so that the
        // differences below leave out what the process already held. The peak is reset next for
        // the same reason.
        const double before = residentBytes();
        resetPeakResident();
        std::shared_ptr<Model> model;
        MultiArray x({1, width}, DataType::float32);
        double mapped = 0;
        const double load = seconds([&] {
            // The inner clock takes the load by itself and the outer one both steps. The model has
            // to outlive the timed work, hence the variable outside, as it is used and measured
            // afterwards.
            mapped = seconds([&] { model = loadModel(folder); });
            (void)model->predict(DictionaryFeatureProvider{{"x", x}});
        });
        const double fileBytes = static_cast<double>(fs::file_size(file));
        // What the weights would take as float32, four bytes each: about 2.4 GB for 600 million.
        // The palettized program is to stay within this.
        const double expanded = actual * 4;
        const double predict = seconds([&] { (void)model->predict(DictionaryFeatureProvider{{"x", x}}); });
        // Taken after the second prediction, so it includes the weights that predictions have
        // touched and the buffers they keep, not merely what loading mapped.
        const double resident = residentBytes() - before;
        const double peak = peakResidentBytes() - before;
        const char* from = cold ? "from a cold page cache" : "(the page cache could not be dropped)";
        if (!palettized) {
            std::printf(
                "%.0fM-parameter float16 program (%.2f GB weight file): load and first prediction %.2f s %s "
                "(target <= 2 s; the load alone %.2f s), resident %.2f GB = %.2fx the weight file (target <= "
                "1.2x), peak during load and first use %.2fx the resident (target <= 1.1x), a prediction %.0f ms "
                "[load %.1f]\n",
                actual / 1e6, fileBytes / 1e9, load, from, mapped, resident / 1e9, resident / fileBytes,
                resident > 0 ? peak / resident : 0.0, predict * 1000, loadAverage());
        } else {
            std::printf(
                "its 4-bit palettized twin (%.2f GB weight file): load and first prediction %.2f s %s, resident "
                "%.2f GB against %.2f GB of expanded float32 weights (target: no more), a prediction %.0f ms\n",
                fileBytes / 1e9, load, from, resident / 1e9, expanded / 1e9, predict * 1000);
        }
        std::fflush(stdout);
        // The model is released before its files are removed and before the other form takes its
        // starting size; otherwise its memory would count in that reading. Removing the folder
        // also keeps the two large files from lying on the disk together.
        model.reset();
        fs::remove_all(folder);
    }
}

// ---- beside ONNX Runtime --------------------------------------------------------
//
// The field's runtime on the CPU, onnxruntime-node driven by ort_peer.js, on
// ONNX files python3-torch exports from the same TorchScript twins (the
// float16 chain from its own weight file). Ours and theirs take turns,
// round by round, so a change in the machine's load hits both alike.

std::string dimsOf(const MultiArray& array) {
    // Joins the extents with x, as in 1x80x3000, the form that both the export script's arguments
    // and the peer's input command are given.
    std::string dims;
    for (const auto extent : array.shape()) dims += (dims.empty() ? "" : "x") + std::to_string(extent);
    return dims;
}

// Hands INPUTS (in the module's argument order NAMES) to the peer's session ID.
void feedPeer(OrtPeer& peer, const std::string& id, const DictionaryFeatureProvider& inputs,
              const std::vector<std::string>& names, const fs::path& dir) {
    // Each of NAMES has to be among INPUTS, as the array is taken without a check; for the decoder
    // this means that pos and token were set before.
    for (const auto& name : names) {
        const auto array = *inputs.multiArray(name);
        const fs::path raw = dir / (id + "_" + name + ".raw");
        std::ofstream out(raw, std::ios::binary);
        const bool integer = array.dataType() == DataType::int32;
        // Written element by element in index order as four-byte values, integers as int32 and
        // anything else as float32, so the file does not depend on how the array is laid out in
        // memory.
        for (std::int64_t i = 0; i < array.count(); ++i) {
            if (integer) {
                const std::int32_t v = static_cast<std::int32_t>(array.get(i));
                out.write(reinterpret_cast<const char*>(&v), 4);
            } else {
                const float v = static_cast<float>(array.get(i));
                out.write(reinterpret_cast<const char*>(&v), 4);
            }
        }
        // Closed before the peer is told of the file, or it might read one whose end is still in
        // the stream's buffer.
        out.close();
        peer.ask("input " + id + " " + name + " " + (integer ? "int32" : "float32") + " " + dimsOf(array) + " " +
                 raw.string());
    }
}

// The largest difference of OURS from the peer's output file, against the
// largest magnitude of ours.
double relativeDifference(const MultiArray& ours, const fs::path& theirs) {
    std::ifstream in(theirs, std::ios::binary);
    std::vector<float> values(static_cast<std::size_t>(ours.count()));
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    // A missing or short file counts as an infinite difference, so a peer that wrote no proper
    // output cannot pass for one that agrees.
    if (!in) return INFINITY;
    double worst = 0, scale = 0;
    for (std::int64_t i = 0; i < ours.count(); ++i) {
        worst = std::max(worst, std::fabs(ours.get(i) - values[static_cast<std::size_t>(i)]));
        scale = std::max(scale, std::fabs(ours.get(i)));
    }
    // The floor of 1e-30 avoids dividing by zero when our output is zero throughout. A largest
    // error of 0.002 beside a largest value of 4 gives 0.0005.
    return worst / std::max(scale, 1e-30);
}

std::string figureLine(const std::string& what, int threads, double ours, double theirs, double target, double load) {
    char buffer[400];
    // The ratio is our time over theirs, so below 1 means that ours is faster, and the target is
    // an upper bound.
    std::snprintf(buffer, sizeof buffer,
                  "  %s, %d thread%s: ours %.1f ms, ONNX Runtime %.1f ms = %.2fx (target <= %.2gx) [load %.1f]",
                  what.c_str(), threads, threads == 1 ? "" : "s", ours * 1000, theirs * 1000, ours / theirs, target,
                  load);
    return buffer;
}

// One twin at THREADS in ROUNDS turns of REPEATS each.
void peerTwin(OrtPeer& peer, const Twin& twin, const std::vector<std::string>& names, int threads, int rounds,
              int repeats, const fs::path& onnx, const fs::path& dir, double targetOne, double targetMore) {
    ModelConfiguration configuration;
    configuration.threadCount = threads;
    const auto model = loadModel(twin.program, configuration);
    // The thread count alone makes the session's name, so the next twin uses the same one; the
    // drop at the end frees it first.
    const std::string id = "t" + std::to_string(threads);
    peer.ask("load " + id + " " + onnx.string() + " " + std::to_string(threads));
    auto inputs = twin.inputs;
    std::shared_ptr<ModelState> state;
    if (twin.stateful) {
        // Position and token stay fixed here, unlike in predictionTime, so both sides repeat the
        // same step. Each run rewrites row 0 of the caches with the same values and the mask shows
        // only that row, so using one state throughout does not change the output.
        MultiArray pos({1}, DataType::int32), token({1, 1}, DataType::int32);
        pos.set(0, 0);
        token.set(0, 7);
        inputs.set("pos", pos);
        inputs.set("token", token);
        state = model->makeState();
    }
    feedPeer(peer, id, inputs, names, dir);
    const auto predict = [&] { return state ? model->predict(inputs, *state) : model->predict(inputs); };
    // Runs before the rounds, which keeps the costs of first use out of our times, and its result
    // is kept for the comparison at the end.
    const auto first = predict();
    const fs::path out = dir / (id + ".out");
    std::vector<double> ours, theirs, loads;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> times;
        // Ours run first in the round, then the peer's as many times over; one figure a side is
        // kept for the round, and the medians over the rounds are printed.
        for (int i = 0; i < repeats; ++i) times.push_back(seconds([&] { (void)predict(); }));
        ours.push_back(median(times));
        theirs.push_back(peer.ask("run " + id + " " + std::to_string(repeats) + " " + out.string()));
        loads.push_back(loadAverage());
    }
    const auto name = first.featureNames().empty() ? std::string() : *first.featureNames().begin();
    // Compares with the output file of the peer's last round. The inputs were the same throughout,
    // so any round would serve. The first feature name is enough, as the twins have one output.
    const double difference = relativeDifference(*first.multiArray(name), out);
    std::cout << figureLine(twin.name, threads, median(ours), median(theirs), threads == 1 ? targetOne : targetMore,
                            median(loads))
              << "; outputs differ by " << difference << " of their largest" << std::endl;
    peer.ask("drop " + id);
}

fs::path writeLargeProgram(const fs::path& folder, std::int64_t width, int layers, bool palettized);

// Which of the peer's figures to take ("encoder", "window", "decoder",
// "chain"; all when empty), and where the ONNX files are kept between runs
// (the weights are the same every run; nothing kept when empty).
struct PeerChoice {
    std::set<std::string> only;
    fs::path onnx;
    bool wants(const std::string& twin) const { return only.empty() || only.count(twin) > 0; }
    // Where the ONNX file of TWIN (named NAME, which says its shapes) goes:
    // the kept one when there is one.
    fs::path file(const fs::path& dir, const std::string& twin, const std::string& name) const {
        // For the kept file to be found again, std::hash must give the same number in the next
        // run, as libstdc++'s does; the standard promises it within one run only. NAME must
        // therefore tell of what shapes the export, as in "encoder-" and up to six digits.
        const std::string file = twin + "-" + std::to_string(std::hash<std::string>()(name) % 1000000) + ".onnx";
        if (onnx.empty()) return dir / file;
        fs::create_directories(onnx);
        return onnx / file;
    }
};

// Exports with SCRIPT's ARGUMENTS into ONNX unless a kept file is there.
bool exportOnce(const std::string& script, const std::string& arguments, const fs::path& onnx, const fs::path& dir) {
    // A file already there is taken as it is, without comparing it with the module; the export
    // runs only in its absence, and its result decides whether the caller goes on to the figures.
    return fs::exists(onnx) || vd::test::exportOnnx(script, arguments, onnx, dir / "export.log");
}

void peerFigures(const fs::path& benchFolder, const Twin& encoder, const Twin& decoder, const Twin& window,
                 double parameters, const fs::path& dir, const PeerChoice& choice) {
    std::cout << "\nBeside ONNX Runtime (onnxruntime-node, same weights), in turns:" << std::endl;
    OrtPeer peer;
    std::string problem;
    // The peer is optional: when it does not start, the reason is printed and the benchmark ends
    // normally with its other figures.
    if (!peer.start(benchFolder / "ort_peer.js", problem)) {
        std::cout << "  ONNX Runtime is not available (" << problem
                  << "); install onnxruntime-node (tests/platform/ml/bench/run-peer-bench.sh does) to see its figures"
                  << std::endl;
        return;
    }
    const std::string script = (benchFolder / "export_onnx.py").string();
    // Describes an input for the export script as name, type and extents, for example
    // mel:float32:1x80x3000.
    const auto spec = [](const DictionaryFeatureProvider& inputs, const std::string& name) {
        const auto array = *inputs.multiArray(name);
        return name + ":" + (array.dataType() == DataType::int32 ? "int32" : "float32") + ":" + dimsOf(array);
    };
    // One try around the whole sequence: an error from the peer, or from loading a twin, skips the
    // figures still to come but leaves those printed and lets the program finish.
    try {
        const fs::path encoderOnnx = choice.file(dir, "encoder", encoder.name),
                       windowOnnx = choice.file(dir, "window", window.name),
                       decoderOnnx = choice.file(dir, "decoder", decoder.name);
        // The choice is tested before the export, so a twin that was not asked for costs no export
        // either.
        if (choice.wants("encoder") && exportOnce(script,
                                                  "module " + encoder.exportModule.string() + " " +
                                                      encoderOnnx.string() + " " + spec(encoder.inputs, "mel"),
                                                  encoderOnnx, dir))
            for (const int threads : {1, 4})
                peerTwin(peer, encoder, {"mel"}, threads, 5, 2, encoderOnnx, dir, 0.9, 1.0);
        if (choice.wants("window") && exportOnce(script,
                                                 "module " + window.exportModule.string() + " " + windowOnnx.string() +
                                                     " " + spec(window.inputs, "mel"),
                                                 windowOnnx, dir))
            for (const int threads : {1, 4}) peerTwin(peer, window, {"mel"}, threads, 5, 3, windowOnnx, dir, 0.9, 1.0);
        // The specifications of pos and token are written out because the twin's inputs hold
        // neither. Their order, like that of the names given to peerTwin, is the order of
        // forward's parameters.
        if (choice.wants("decoder") &&
            exportOnce(script,
                       "module " + decoder.exportModule.string() + " " + decoderOnnx.string() +
                           " pos:int32:1 token:int32:1x1 " + spec(decoder.inputs, "cross_k") + " " +
                           spec(decoder.inputs, "cross_v"),
                       decoderOnnx, dir))
            for (const int threads : {1, 4})
                peerTwin(peer, decoder, {"pos", "token", "cross_k", "cross_v"}, threads, 5, 10, decoderOnnx, dir, 1.0,
                         1.0);
        if (!choice.wants("chain")) return;

        // The float16 vector chain.
        const std::int64_t width = 3536;
        // The same rounding as in loadFigures, so the same request gives a chain of the same
        // length.
        const int count = std::max(1, static_cast<int>(std::lround(parameters / (3536.0 * 3536.0))));
        const fs::path folder = dir / "Chain.mlmodelc";
        const fs::path file = writeLargeProgram(folder, width, count, false);
        const fs::path chainOnnx = choice.file(dir, "chain", std::to_string(count));
        if (exportOnce(script,
                       "chain " + file.string() + " " + std::to_string(width) + " " + std::to_string(count) + " " +
                           chainOnnx.string(),
                       chainOnnx, dir)) {
            // The chain has no TorchScript form, so that path stays empty; peerTwin reads only the
            // program. Its ONNX file is made from the raw weight file instead of from a module.
            Twin chain{std::to_string(static_cast<int>(std::lround(count * width * width / 1e6))) +
                           "M-parameter float16 vector chain",
                       folder,
                       {}};
            chain.inputs.set("x", arrayOf(TestInput{"x", {1, width}}, 5));
            for (const int threads : {1, 4}) {
                peerTwin(peer, chain, {"x"}, threads, 5, 3, chainOnnx, dir, 1.0, 1.0);
            }
            // Each side's load with its first prediction, from a cold page
            // cache for its own file.
            std::shared_ptr<Model> model;
            // Dropped again because the turns above have read the file. The peer's file is dropped
            // separately and only after our measurement, right before its own load.
            vd::test::dropFromPageCache(folder);
            const double ours = seconds([&] {
                model = loadModel(folder);
                (void)model->predict(chain.inputs);
            });
            vd::test::dropFromPageCache(chainOnnx);
            // The peer's figure is the sum of its answers for loading and for one run; writing the
            // input file between the two is left out of it. Our side times both steps with one
            // clock.
            double theirs = peer.ask("load l " + chainOnnx.string() + " 4");
            feedPeer(peer, "l", chain.inputs, {"x"}, dir);
            theirs += peer.ask("run l 1 " + (dir / "l.out").string());
            peer.ask("drop l");
            std::printf(
                "  its load with the first prediction, from a cold page cache: ours %.2f s (target <= 2 s), ONNX "
                "Runtime %.2f s [load %.1f]\n",
                ours, theirs, loadAverage());
        }
        fs::remove_all(folder);
    } catch (const std::exception& e) {
        std::cout << "  the peer failed: " << e.what() << std::endl;
    }
}
// A converted program's folder with inputs of its declared shapes: floats
// that vary smoothly (a mel's range), each integer the largest extent of the
// other inputs' last dimension (a length covering the whole input).
// A converted program's inputs, of the shapes it declares: its lengths the
// longest extent, its values a slow wave.
DictionaryFeatureProvider inputsOfDeclaredShapes(const fs::path& folder, const Model& model) {
    DictionaryFeatureProvider inputs;
    std::int64_t length = 1;
    // Inputs without a shape, or with an empty one, are passed over here. With a mel of [1, 80,
    // 3000] and a length of [1] the result is 3000, which the length input then receives.
    for (const auto& input : model.description().inputs)
        if (input.shape && !input.shape->empty()) length = std::max(length, input.shape->back());
    for (const auto& input : model.description().inputs) {
        if (!input.shape || !input.dataType) throw std::runtime_error(folder.string() + " declares no shape for " + input.name);
        auto shape = *input.shape;
        // An extent declared as 0 or below, such as an unknown one, becomes 1, so the array has
        // elements.
        for (auto& extent : shape) extent = std::max<std::int64_t>(extent, 1);
        MultiArray array(shape, *input.dataType);
        for (std::int64_t i = 0; i < array.count(); ++i)
            array.set(i, *input.dataType == DataType::int32 ? static_cast<double>(length) : std::sin(0.001 * static_cast<double>(i)));
        inputs.set(input.name, array);
    }
    return inputs;
}

}  // namespace

// Reads the options, then takes one of four ways: the products alone, the profile of one program,
// the figures beside the peer, or the full run. The first three return early. Each is built from
// the same helpers above, with one temporary folder for what they write.
int main(int argc, char** argv) {
    // This program links libtorch, so libgomp starts before main: start
    // again with the pool's threads set to sleep, as the application does.
    vd::ml::restartWithThreadPoolSettled(argv);
    bool quick = false, peerOnly = false, productsOnly = false;
    PeerChoice peerChoice;
    double parameters = 600e6;
    std::string profile;
    int profileThreads = 1;
    double profileSeconds = 20;
    int profileCopies = 1;
    // An unknown word, or an option whose value is missing at the end of the line, is passed over
    // in silence. Numbers go through atof and atoi, so text that is no number reads as 0; the
    // number of copies is raised to at least 1.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") quick = true;
        else if (arg == "--peer-only") peerOnly = true;
        else if (arg == "--products") productsOnly = true;
        else if (arg == "--only" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) peerChoice.only.insert(item);
        } else if (arg == "--onnx" && i + 1 < argc) peerChoice.onnx = argv[++i];
        else if (arg == "--parameters" && i + 1 < argc) parameters = std::atof(argv[++i]);
        else if (arg == "--profile" && i + 1 < argc) profile = argv[++i];
        else if (arg == "--threads" && i + 1 < argc) profileThreads = std::atoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc) profileSeconds = std::atof(argv[++i]);
        else if (arg == "--copies" && i + 1 < argc) profileCopies = std::max(1, std::atoi(argv[++i]));
    }
    vd::test::TempDir dir;
    if (productsOnly) {
        productFigures(dir.path(), quick);
        return 0;
    }
    const int layers = quick ? 2 : 6;
    const std::int64_t frames = quick ? 1000 : 3000;
    if (!profile.empty()) {
        // Only the program profiled is built or read, and a converted one is
        // loaded once: the process's memory is that program's.
        const bool folder = fs::is_directory(profile);
        // A folder's name wins over the twins' names. Any profile that is neither a folder nor
        // "window" or "decoder" builds the encoder.
        Twin twin;
        if (folder) {
            twin.name = fs::path(profile).filename().string();
            twin.program = profile;
        } else {
            std::cout << "Building the twin (random weights; the program stores them as float16)..." << std::endl;
            twin = profile == "window"    ? parakeetWindow(dir.path(), 1200, 17)
                   : profile == "decoder" ? whisperDecoder(dir.path(), layers, quick ? 5000 : 51865)
                                          : whisperEncoder(dir.path(), frames, layers);
        }
        ModelConfiguration configuration;
        configuration.threadCount = profileThreads;
        memoryLine("before loading");
        // COPIES loaded side by side, predicting in turns: what each copy's
        // memory costs at the same moment, set apart from what the machine
        // does meanwhile. Each copy reads files of its own, so its weights
        // lie in pages of their own, as a fresh process's do: copies that
        // differ as much as processes do differ by where their weights lie.
        std::vector<std::shared_ptr<Model>> models;
        std::vector<std::shared_ptr<ModelState>> states;
        for (int copy = 0; copy < profileCopies; ++copy) {
            fs::path folder = twin.program;
            // The first copy uses the twin's own folder; the others get a full copy under a folder
            // of their own, keeping the file name.
            if (copy > 0) {
                folder = dir.path() / ("copy" + std::to_string(copy)) / twin.program.filename();
                fs::create_directories(folder.parent_path());
                fs::copy(twin.program, folder, fs::copy_options::recursive);
            }
            models.push_back(loadModel(folder, configuration));
            // One state for each model in the same order, so that the index of a copy serves both
            // lists. The list stays empty for a program without state.
            if (twin.stateful) states.push_back(models.back()->makeState());
        }
        memoryLine("loaded");
        auto inputs = folder ? inputsOfDeclaredShapes(twin.program, *models.front()) : twin.inputs;
        if (twin.stateful) {
            MultiArray pos({1}, DataType::int32), token({1, 1}, DataType::int32);
            pos.set(0, 0);
            token.set(0, 7);
            inputs.set("pos", pos);
            inputs.set("token", token);
        }
        std::vector<std::vector<double>> times(models.size());
        // The first prediction of each copy sets its buffers up: the
        // processor time, the cores kept busy and the pages faulted are
        // those of the predictions after it.
        for (std::size_t copy = 0; copy < models.size(); ++copy)
            (void)(twin.stateful ? models[copy]->predict(inputs, *states[copy]) : models[copy]->predict(inputs));
        // Covers the whole process, the pool's threads included, which is what makes the number of
        // busy cores below meaningful.
        const auto usage = [] {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            return u;
        };
        const auto processor = [](const rusage& u) {
            return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        };
        memoryLine("after the first prediction");
        // Usage and clock are read together, before and after the loop, so that both differences
        // span the same predictions.
        const rusage before = usage();
        const auto start = std::chrono::steady_clock::now();
        // The time is checked between rounds and not within them, so the copies make equally many
        // predictions and the run may exceed the wanted time by up to one round.
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < profileSeconds)
            for (std::size_t copy = 0; copy < models.size(); ++copy)
                times[copy].push_back(seconds([&] {
                    (void)(twin.stateful ? models[copy]->predict(inputs, *states[copy])
                                         : models[copy]->predict(inputs));
                }));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const rusage after = usage();
        std::size_t predictions = 0;
        for (const auto& t : times) predictions += t.size();
        for (std::size_t copy = 0; copy < models.size(); ++copy)
            std::cout << twin.name << (models.size() > 1 ? ", copy " + std::to_string(copy + 1) : std::string())
                      << " at " << profileThreads << " threads: median " << ms(median(times[copy])) << " over "
                      << times[copy].size() << " predictions [load " << loadAverage() << "]" << std::endl;
        // Processor time over wall time is the mean number of cores at work: 70 s used during 20 s
        // is 3.5. The faults are the minor ones, served without reading from the disk.
        std::cout << "  processor time " << ms((processor(after) - processor(before)) / static_cast<double>(predictions))
                  << " a prediction, " << (processor(after) - processor(before)) / wall << " cores kept busy, "
                  << static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(predictions)
                  << " pages faulted a prediction after the first" << std::endl;
        memoryLine("after the predictions");
        return 0;
    }
    std::cout << "Building the twins (random weights; the program stores them as float16)..." << std::endl;
    const Twin encoder = whisperEncoder(dir.path(), frames, layers);
    const Twin decoder = whisperDecoder(dir.path(), layers, quick ? 5000 : 51865);
    if (peerOnly) {
        // Naming single twins with --only skips the products, leaving a run with nothing but the
        // figures asked for.
        if (peerChoice.only.empty()) productFigures(dir.path(), quick);
        // The shapes of the field's figures: a 12 s window of 17 layers.
        const Twin window = parakeetWindow(dir.path(), quick ? 400 : 1200, quick ? 2 : 17);
        peerFigures(VD_ML_BENCH_DIR, encoder, decoder, window, quick ? parameters / 10 : parameters, dir.path(),
                    peerChoice);
        return 0;
    }
    // 1000 frames make 125 positions after the subsampling. The peer run returns above and builds
    // its own, longer window, so just one of the two is written to the folder.
    const Twin window = parakeetWindow(dir.path(), 1000, quick ? 2 : 8);

    std::cout
        << "\nML program beside TorchScript, same weights, each model's own thread choice (target: at most 1.3x):\n";
    for (const auto* twin : {&encoder, &decoder, &window}) {
        // The decoder's step is much shorter than an encoder's pass, so it is repeated more often
        // for a steady median.
        const int repeats = twin->stateful ? 20 : 3;
        const double ours = predictionTime(*twin, twin->program, 0, repeats);
        const double theirs = predictionTime(*twin, twin->torch, 0, repeats);
        std::cout << "  " << twin->name << ": ML program " << ms(ours) << ", TorchScript " << ms(theirs) << " = "
                  << (ours / theirs) << "x" << std::endl;
    }

    std::cout << "\nThreads: the decoder step and the encoder at 1, 2 and 4 threads, and the layer's choice:\n";
    // The 0 at the end leaves the count to the layer and is printed as "chosen", beside the fixed
    // counts it can be compared with.
    for (const int threads : {1, 2, 4, 0}) {
        const double step = predictionTime(decoder, decoder.program, threads, 20);
        const double stepTorch = predictionTime(decoder, decoder.torch, threads, 20);
        const double enc = predictionTime(encoder, encoder.program, threads, 2);
        const double encTorch = predictionTime(encoder, encoder.torch, threads, 2);
        const std::string label =
            threads == 0 ? "chosen" : std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        std::cout << "  " << label << ": decoder step " << ms(step) << " (TorchScript " << ms(stepTorch)
                  << "), encoder " << ms(enc) << " (TorchScript " << ms(encTorch) << ")" << std::endl;
    }
    {
        // The decoder step at the layer's choice against 1 thread, step by
        // step in turns, so a change in the machine's load hits both alike.
        ModelConfiguration one;
        one.threadCount = 1;
        const auto chosenModel = loadModel(decoder.program);
        const auto oneModel = loadModel(decoder.program, one);
        // Each model has a state of its own, since both step through the same positions and each
        // must write and read its own caches.
        const auto chosenState = chosenModel->makeState();
        const auto oneState = oneModel->makeState();
        std::vector<double> chosenTimes, oneTimes;
        for (int step = 0; step < 43; ++step) {
            MultiArray pos({1}, DataType::int32), token({1, 1}, DataType::int32);
            pos.set(0, step);
            token.set(0, (step * 7919) % 1000);
            auto inputs = decoder.inputs;
            inputs.set("pos", pos);
            inputs.set("token", token);
            const double a = seconds([&] { (void)chosenModel->predict(inputs, *chosenState); });
            const double b = seconds([&] { (void)oneModel->predict(inputs, *oneState); });
            // The first three steps warm both models up and are dropped, leaving 40 pairs. The
            // pairs share position and token, so the two medians rest on the same steps.
            if (step >= 3) {
                chosenTimes.push_back(a);
                oneTimes.push_back(b);
            }
        }
        std::cout << "  the decoder step at the layer's choice, in turns with 1 thread: " << ms(median(chosenTimes))
                  << " against " << ms(median(oneTimes)) << " = " << (median(chosenTimes) / median(oneTimes))
                  << "x (target: at most 1x)" << std::endl;
    }
    pythonTimes(encoder, decoder, layers, dir.path());
    productFigures(dir.path(), quick);

    std::cout << "\nLoading:\n";
    loadFigures(dir.path(), quick ? parameters / 10 : parameters);
    peerFigures(VD_ML_BENCH_DIR, encoder, decoder, window, quick ? parameters / 10 : parameters, dir.path(),
                peerChoice);
    return 0;
}
