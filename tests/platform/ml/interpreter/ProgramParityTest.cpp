// Parity: the same random weights written as a Core ML program and as a
// TorchScript module (the form the layer already ran), run on the same
// inputs, agree within 1e-4.

#include "platform/ml/Model.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/platform/ml/TwinModels.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vd::ml;
using namespace vd::ml::test;
namespace fs = std::filesystem;

namespace {

// Builds small networks twice, once as op text through MilWriter and once as TorchScript source
// holding the same weight values, then predicts with both and compares the named outputs. Each
// test works in the same order: draw weights, emit the ops, write the compiled program, save the
// reference, load both, predict, compare. The two recurrent tests repeat the last steps in a loop
// and let each form carry its own state, so drift that builds up over the steps must also stay
// inside this tolerance.
constexpr double kParity = 1e-4;

class MlParity : public ::testing::Test {
protected:
    // GoogleTest builds a fresh fixture per test, so model folders written by one test are not
    // seen by another.
    vd::test::TempDir dir;

    // Checks the listed outputs in order; an output that is not listed is not looked at. It
    // returns void because ASSERT_TRUE leaves the enclosing function with a bare return. The text
    // in what goes into the failure message, which is how a failing step of a loop is told from
    // the others.
    void compare(const DictionaryFeatureProvider& program, const DictionaryFeatureProvider& reference,
                 const std::vector<std::string>& names, const std::string& what) {
        for (const auto& name : names) {
            const auto a = program.multiArray(name);
            const auto b = reference.multiArray(name);
            // Must come before the dereferences below: an output missing from either side ends
            // this call with its name in the message, and the remaining names are skipped.
            ASSERT_TRUE(a && b) << what << ": " << name;
            expectClose(*a, *b, kParity, what + " " + name);
        }
    }
};

}  // namespace

// A conformer encoder block: half-step feed-forward, self-attention, the
// convolution module (pointwise, GLU, depthwise, batch norm), feed-forward,
// final norm.
TEST_F(MlParity, ConformerBlock) {
    // The width 16 splits into 2 heads of 8. The reference source and the groups argument of the
    // depthwise convolution spell 12, 16, 2 and 8 as literals, so a change here has to be made
    // there too.
    constexpr std::int64_t t = 12, d = 16, ff = 32;
    Weights weights(100);
    for (const char* n : {"ln1_g", "ln2_g", "ln3_g", "ln4_g", "ln5_g"}) weights.add(n, {d}, 0.2, false, 1);
    for (const char* n : {"ln1_b", "ln2_b", "ln3_b", "ln4_b", "ln5_b"}) weights.add(n, {d}, 0.1);
    weights.add("f1a", {ff, d}, 0.3, true);
    weights.add("f1a_b", {ff}, 0.1);
    weights.add("f1b", {d, ff}, 0.3, true);
    weights.add("f1b_b", {d}, 0.1);
    weights.add("f2a", {ff, d}, 0.3, true);
    weights.add("f2a_b", {ff}, 0.1);
    weights.add("f2b", {d, ff}, 0.3, true);
    weights.add("f2b_b", {d}, 0.1);
    for (const char* n : {"wq", "wk", "wv", "wo"}) weights.add(n, {d, d}, 0.3, true);
    for (const char* n : {"bq", "bk", "bv", "bo"}) weights.add(n, {d}, 0.1);
    // Twice the channels on the way out, 32 for 16 in, because the gated unit that follows
    // consumes one half to gate the other.
    weights.add("pw1", {2 * d, d, 1}, 0.3, true);
    weights.add("pw1_b", {2 * d}, 0.1);
    // With 16 groups over 16 channels each filter sees a single input channel, hence the 1 in the
    // middle. The kernel is 5 frames long.
    weights.add("dw", {d, 1, 5}, 0.3);
    weights.add("dw_b", {d}, 0.1);
    weights.add("bn_mean", {d}, 0.2);
    weights.add("bn_var", {d}, 0.3, false, 1);
    weights.add("bn_g", {d}, 0.2, false, 1);
    weights.add("bn_b", {d}, 0.1);
    weights.add("pw2", {d, d, 1}, 0.3, true);
    weights.add("pw2_b", {d}, 0.1);

    MilWriter w;
    w.function("main", {F32({1, t, d}) + " x"});
    // Emits norm, linear, SiLU, linear, halving and the residual add. The prefix names both the
    // intermediate values and the weights: "f1" yields values f1_n, f1_h, f1_s, f1_o and reads
    // weights f1a, f1a_b, f1b, f1b_b. A second call therefore needs a prefix of its own, or its
    // value names would collide with the first.
    const auto ffn = [&](const std::string& in, const std::string& prefix, const std::string& ln,
                         const std::string& out) {
        layerNorm(w, weights, in, prefix + "_n", {1, t, d}, ln + "_g", ln + "_b");
        linear(w, weights, prefix + "_n", prefix + "_h", {1, t, ff}, prefix + "a", prefix + "a_b");
        w.op(F32({1, t, ff}) + " " + prefix + "_s", "silu(x = " + prefix + "_h)");
        linear(w, weights, prefix + "_s", prefix + "_o", {1, t, d}, prefix + "b", prefix + "b_b");
        // The hex float 0x1p-1 is 0.5, the half step that the reference writes as 0.5 *
        // torch.linear(...).
        w.op(F32({1, t, d}) + " " + prefix + "_half", "mul(x = " + prefix + "_o, y = fp32(0x1p-1))");
        w.op(F32({1, t, d}) + " " + out, "add(x = " + in + ", y = " + prefix + "_half)");
    };
    ffn("x", "f1", "ln1", "x1");
    layerNorm(w, weights, "x1", "a_n", {1, t, d}, "ln2_g", "ln2_b");
    // Each pass goes from {1, 12, 16} through {1, 12, 2, 8} to {1, 2, 12, 8}, leaving a_qt, a_kt
    // and a_vt with the head axis ahead of time, so the matmuls below run per head.
    for (const char* p : {"q", "k", "v"}) {
        linear(w, weights, "a_n", std::string("a_") + p, {1, t, d}, std::string("w") + p, std::string("b") + p);
        w.op(F32({1, t, 2, 8}) + " a_" + p + "h", "reshape(shape = " + parityInts({1, t, 2, 8}) + ", x = a_" + p + ")");
        w.op(F32({1, 2, t, 8}) + " a_" + p + "t",
             "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = a_" + p + "h)");
    }
    w.op(F32({1, 2, t, t}) + " a_s", "matmul(transpose_x = bool(false), transpose_y = bool(true), x = a_qt, y = a_kt)");
    // Scales by one over the square root of the head width 8, about 0.35355. The reference divides
    // by 2.8284271247461903, the same factor seen from the other side.
    w.op(F32({1, 2, t, t}) + " a_ss", "mul(x = a_s, y = fp32(" + hexFloat(1.0 / std::sqrt(8.0)) + "))");
    w.op(F32({1, 2, t, t}) + " a_p", "softmax(axis = int32(-1), x = a_ss)");
    w.op(F32({1, 2, t, 8}) + " a_c", "matmul(x = a_p, y = a_vt)");
    // Time has to move back ahead of the heads before the reshape; reshaping {1, 2, 12, 8}
    // directly would give the right shape but mix values of different frames in one row.
    w.op(F32({1, t, 2, 8}) + " a_ct", "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = a_c)");
    w.op(F32({1, t, d}) + " a_cr", "reshape(shape = " + parityInts({1, t, d}) + ", x = a_ct)");
    linear(w, weights, "a_cr", "a_o", {1, t, d}, "wo", "bo");
    w.op(F32({1, t, d}) + " x2", "add(x = x1, y = a_o)");
    layerNorm(w, weights, "x2", "c_n", {1, t, d}, "ln3_g", "ln3_b");
    // Convolutions take channels on axis 1 and time last, so the block is turned here and turned
    // back at c_3 before the residual add.
    w.op(F32({1, d, t}) + " c_0", "transpose(perm = " + parityInts({0, 2, 1}) + ", x = c_n)");
    w.op(F32({1, 2 * d, t}) + " c_1",
         "conv(bias = " + weights.constant(w, "pw1_b") + ", dilations = " + parityInts({1}) +
             ", groups = int32(1), pad_type = string(\"valid\"), strides = " + parityInts({1}) +
             ", weight = " + weights.constant(w, "pw1") + ", x = c_0)");
    // Gated linear unit written out: the 32 channels split into c_a and c_b of 16, and c_a is
    // multiplied by the sigmoid of c_b. Swapping the halves would no longer match torch.glu, which
    // gates the first half with the second.
    w.op(F32({1, d, t}) + " c_a, " + F32({1, d, t}) + " c_b", "split(axis = int32(1), num_splits = int32(2), x = c_1)");
    w.op(F32({1, d, t}) + " c_sg", "sigmoid(x = c_b)");
    w.op(F32({1, d, t}) + " c_g", "mul(x = c_a, y = c_sg)");
    // With a kernel of 5, "same" padding adds 2 frames on both sides, so 12 frames stay 12. The
    // reference states this as padding 2 in its conv1d call.
    w.op(F32({1, d, t}) + " c_d",
         "conv(bias = " + weights.constant(w, "dw_b") +
             ", groups = int32(16), pad_type = string(\"same\"), weight = " + weights.constant(w, "dw") + ", x = c_g)");
    // Normalizes with the stored mean and variance, not with statistics of the input; the
    // reference gets this by passing False for training. The epsilon is 1e-5 rounded to float32,
    // which matches the value on the other side.
    w.op(F32({1, d, t}) + " c_bn", "batch_norm(beta = " + weights.constant(w, "bn_b") +
                                       ", epsilon = fp32(0x1.4f8b58p-17), gamma = " + weights.constant(w, "bn_g") +
                                       ", mean = " + weights.constant(w, "bn_mean") +
                                       ", variance = " + weights.constant(w, "bn_var") + ", x = c_d)");
    w.op(F32({1, d, t}) + " c_sw", "silu(x = c_bn)");
    // Leaves out strides, dilations, padding and groups, so this op also relies on the defaults:
    // they have to act like conv1d's stride 1, no padding and one group for the outputs to agree.
    w.op(F32({1, d, t}) + " c_2",
         "conv(bias = " + weights.constant(w, "pw2_b") + ", weight = " + weights.constant(w, "pw2") + ", x = c_sw)");
    w.op(F32({1, t, d}) + " c_3", "transpose(perm = " + parityInts({0, 2, 1}) + ", x = c_2)");
    w.op(F32({1, t, d}) + " x3", "add(x = x2, y = c_3)");
    ffn("x3", "f2", "ln4", "x4");
    layerNorm(w, weights, "x4", "y", {1, t, d}, "ln5_g", "ln5_b");
    w.end({"y"});
    const fs::path program = dir / "Conformer.mlmodelc";
    w.writeCompiled(program);

    const fs::path reference = dir / "ConformerTorch.mlmodelc";
    // The buffers reach the module under the names given to weights.add, so self.f1a here and
    // "f1a" above must stay the same word. SiLU appears both as h * sigmoid(h) and as torch.silu,
    // two spellings of one function.
    saveModuleWithBuffers(reference / "model.pt", R"(
def ffn(self, x: Tensor, g: Tensor, b: Tensor, wa: Tensor, ba: Tensor, wb: Tensor, bb: Tensor) -> Tensor:
    h = torch.layer_norm(x, [16], g, b, 1e-5, False)
    h = torch.linear(h, wa, ba)
    h = h * torch.sigmoid(h)
    return x + 0.5 * torch.linear(h, wb, bb)

def forward(self, x: Tensor) -> Dict[str, Tensor]:
    x1 = self.ffn(x, self.ln1_g, self.ln1_b, self.f1a, self.f1a_b, self.f1b, self.f1b_b)
    h = torch.layer_norm(x1, [16], self.ln2_g, self.ln2_b, 1e-5, False)
    q = torch.linear(h, self.wq, self.bq).reshape([1, 12, 2, 8]).transpose(1, 2)
    k = torch.linear(h, self.wk, self.bk).reshape([1, 12, 2, 8]).transpose(1, 2)
    v = torch.linear(h, self.wv, self.bv).reshape([1, 12, 2, 8]).transpose(1, 2)
    p = torch.softmax(torch.matmul(q, k.transpose(2, 3)) / 2.8284271247461903, -1)
    a = torch.matmul(p, v).transpose(1, 2).reshape([1, 12, 16])
    x2 = x1 + torch.linear(a, self.wo, self.bo)
    c = torch.layer_norm(x2, [16], self.ln3_g, self.ln3_b, 1e-5, False).transpose(1, 2)
    c = torch.conv1d(c, self.pw1, self.pw1_b)
    c = torch.glu(c, 1)
    c = torch.conv1d(c, self.dw, self.dw_b, 1, 2, 1, 16)
    c = torch.batch_norm(c, self.bn_g, self.bn_b, self.bn_mean, self.bn_var, False, 0.0, 1e-5, False)
    c = torch.silu(c)
    c = torch.conv1d(c, self.pw2, self.pw2_b)
    x3 = x2 + c.transpose(1, 2)
    x4 = self.ffn(x3, self.ln4_g, self.ln4_b, self.f2a, self.f2a_b, self.f2b, self.f2b_b)
    return {"y": torch.layer_norm(x4, [16], self.ln5_g, self.ln5_b, 1e-5, False)}
)",
                          weights.buffers());
    // One provider feeds both models, so a difference in the output can't come from the input.
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, t, d}}, 1)}};
    compare(loadModel(program)->predict(inputs), loadModel(reference)->predict(inputs), {"y"}, "conformer");
}

// A transducer's prediction network (embedding, one LSTM step) and joint
// network, stepped with its states fed back as plain tensors.
TEST_F(MlParity, LstmPredictorAndJoint) {
    // The embedding has 10 rows, while the joint network scores vocab + 1 = 11 classes, one more
    // than there are tokens to look up.
    constexpr std::int64_t hidden = 8, vocab = 10, enc = 16, joint = 12;
    Weights weights(200);
    weights.add("embed", {vocab, hidden}, 1);
    // Gate blocks, kept apart so each form gets its own order.
    std::map<std::string, std::vector<double>> ih, hh, bias;
    // Keeps the returned values of each gate under its letter, so that the same numbers can be
    // laid out in two different orders further down.
    for (const char* gate : {"i", "f", "g", "o"}) {
        ih[gate] = weights.add(std::string("ih_") + gate, {hidden, hidden}, 0.4);
        hh[gate] = weights.add(std::string("hh_") + gate, {hidden, hidden}, 0.4);
        bias[gate] = weights.add(std::string("b_") + gate, {hidden}, 0.2);
    }
    // Appends the gate blocks in the given order. A weight block holds 8 x 8 = 64 values stored
    // row by row, so four of them end to end form a {32, 8} matrix with 8 rows per gate; the
    // biases form a vector of 32 likewise. A letter missing from the map would add an empty block
    // and leave the result too short for its shape.
    const auto stack = [&](std::map<std::string, std::vector<double>>& parts, const std::vector<const char*>& order) {
        std::vector<double> all;
        for (const char* gate : order) all.insert(all.end(), parts[gate].begin(), parts[gate].end());
        return all;
    };
    weights.add("we", {joint, enc}, 0.3, true);
    weights.add("be", {joint}, 0.1);
    weights.add("wd", {joint, hidden}, 0.3, true);
    weights.add("wout", {vocab + 1, joint}, 0.3, true);
    weights.add("bout", {vocab + 1}, 0.1);

    MilWriter w;
    w.function("main", {"tensor<int32, [1, 1]> targets", F32({1, 1, hidden}) + " h_in", F32({1, 1, hidden}) + " c_in",
                        F32({1, 1, enc}) + " enc_step"});
    w.op(F32({1, 1, hidden}) + " e",
         "gather(axis = int32(0), indices = targets, x = " + weights.constant(w, "embed") + ")");
    // The lstm op takes its initial states as {batch, hidden}, without the leading axis that the
    // model's inputs carry.
    w.op(F32({1, hidden}) + " h0", "reshape(shape = " + parityInts({1, hidden}) + ", x = h_in)");
    w.op(F32({1, hidden}) + " c0", "reshape(shape = " + parityInts({1, hidden}) + ", x = c_in)");
    // Core ML expects the blocks as i, f, o, g, whereas torch.lstm expects i, f, g, o. Both orders
    // have the same shape, so a mix-up would load without complaint and show only in the numbers.
    w.constant("wih", "fp32", {4 * hidden, hidden}, stack(ih, {"i", "f", "o", "g"}));
    w.constant("whh", "fp32", {4 * hidden, hidden}, stack(hh, {"i", "f", "o", "g"}));
    w.constant("bias", "fp32", {4 * hidden}, stack(bias, {"i", "f", "o", "g"}));
    w.op(F32({1, 1, hidden}) + " y, " + F32({1, hidden}) + " hn, " + F32({1, hidden}) + " cn",
         "lstm(bias = bias, direction = string(\"forward\"), initial_c = c0, initial_h = h0, output_sequence = "
         "bool(false), "
         "recurrent_activation = string(\"sigmoid\"), weight_hh = whh, weight_ih = wih, x = e)");
    linear(w, weights, "enc_step", "je", {1, 1, joint}, "we", "be");
    // This projection has no bias of its own; the one added with "we" already shifts the sum of
    // the two.
    linear(w, weights, "y", "jd", {1, 1, joint}, "wd");
    w.op(F32({1, 1, joint}) + " j", "add(x = je, y = jd)");
    w.op(F32({1, 1, joint}) + " jt", "tanh(x = j)");
    linear(w, weights, "jt", "logits", {1, 1, vocab + 1}, "wout", "bout");
    // Log-softmax in two ops: subtracting log(sum(exp(logits))) from the logits. Keeping the
    // reduced axis leaves {1, 1, 1}, which broadcasts over the 11 classes in the subtraction.
    w.op(F32({1, 1, 1}) + " lse",
         "reduce_log_sum_exp(axes = " + parityInts({-1}) + ", keep_dims = bool(true), x = logits)");
    w.op(F32({1, 1, vocab + 1}) + " log_probs", "sub(x = logits, y = lse)");
    // The class axis is dropped, giving {1, 1}. Compared under the same tolerance as the floats,
    // two different token ids are at least 1 apart and so fail.
    w.op("tensor<int32, [1, 1]> token", "reduce_argmax(axis = int32(-1), x = log_probs)");
    // Restores the leading axis, so the output has exactly the shape of h_in and can be fed back
    // in the next step.
    w.op(F32({1, 1, hidden}) + " h_out", "reshape(shape = " + parityInts({1, 1, hidden}) + ", x = hn)");
    w.op(F32({1, 1, hidden}) + " c_out", "reshape(shape = " + parityInts({1, 1, hidden}) + ", x = cn)");
    w.end({"log_probs", "token", "h_out", "c_out"});
    const fs::path program = dir / "Predictor.mlmodelc";
    w.writeCompiled(program);

    auto buffers = weights.buffers();
    // Same gate values as wih, whh and bias in the program, stacked in the order torch.lstm reads.
    buffers["wih_t"] = {{4 * hidden, hidden}, stack(ih, {"i", "f", "g", "o"})};
    buffers["whh_t"] = {{4 * hidden, hidden}, stack(hh, {"i", "f", "g", "o"})};
    buffers["bias_t"] = {{4 * hidden}, stack(bias, {"i", "f", "g", "o"})};
    // torch.lstm adds two bias vectors per layer, one for the input and one for the hidden state,
    // while the program has a single one. Filling the second with zeros keeps the sum equal.
    buffers["zero"] = {{4 * hidden}, std::vector<double>(4 * hidden, 0.0)};
    const fs::path reference = dir / "PredictorTorch.mlmodelc";
    // The flags after the weights say: with biases, one layer, no dropout, not training, one
    // direction, sequence axis first. The result holds the output, then the hidden state, then the
    // cell state, which is why out[1] and out[2] are returned as h_out and c_out.
    saveModuleWithBuffers(reference / "model.pt", R"(
def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
    e = self.embed[targets.long().reshape([1])].reshape([1, 1, 8])
    out = torch.lstm(e, [h_in, c_in], [self.wih_t, self.whh_t, self.bias_t, self.zero], True, 1, 0.0, False, False, False)
    j = torch.linear(enc_step, self.we, self.be) + torch.linear(out[0], self.wd)
    logits = torch.linear(torch.tanh(j), self.wout, self.bout)
    log_probs = torch.log_softmax(logits, -1)
    return {"log_probs": log_probs, "token": torch.argmax(log_probs, -1).int(), "h_out": out[1], "c_out": out[2]}
)",
                          buffers);
    // Gives names, types and shapes to the four inputs, listed in the order of forward's
    // parameters.
    writeMetadata(reference, R"({"inputs": [{"name": "targets", "dataType": "int32", "shape": [1, 1]},
        {"name": "h_in", "dataType": "float32", "shape": [1, 1, 8]}, {"name": "c_in", "dataType": "float32", "shape": [1, 1, 8]},
        {"name": "enc_step", "dataType": "float32", "shape": [1, 1, 16]}]})");

    const auto ours = loadModel(program);
    const auto theirs = loadModel(reference);
    MultiArray h({1, 1, hidden}, DataType::float32), c({1, 1, hidden}, DataType::float32);
    // Both forms start from equal states and then diverge only through their own arithmetic.
    MultiArray hRef = h, cRef = c;
    for (int step = 0; step < 6; ++step) {
        MultiArray target({1, 1}, DataType::int32);
        // Gives the tokens 1, 4, 7, 0, 3, 6; the modulo keeps them within the 10 rows of the
        // embedding.
        target.set(0, (step * 3 + 1) % vocab);
        const auto encoder = arrayOf(TestInput{"enc_step", {1, 1, enc}}, 50 + step);
        const auto a = ours->predict(
            DictionaryFeatureProvider{{"targets", target}, {"h_in", h}, {"c_in", c}, {"enc_step", encoder}});
        const auto b = theirs->predict(
            DictionaryFeatureProvider{{"targets", target}, {"h_in", hRef}, {"c_in", cRef}, {"enc_step", encoder}});
        compare(a, b, {"log_probs", "token", "h_out", "c_out"}, "step " + std::to_string(step));
        // Each form gets its own states back, not the other's. Feeding one set to both would hide
        // errors that grow from step to step.
        h = *a.multiArray("h_out");
        c = *a.multiArray("c_out");
        hRef = *b.multiArray("h_out");
        cRef = *b.multiArray("c_out");
    }
}

// A Whisper-shaped decoder: token and position embeddings, self-attention
// over a key/value cache kept in the model's float16 states (written
// through slice_update at the step's position; the twin keeps its cache in
// float16 too), cross-attention to the encoder's
// output, a feed-forward block, and logits against the token embedding;
// twenty steps.
TEST_F(MlParity, DecoderWithAStatefulKeyValueCache) {
    // The context of 24 must exceed the last position used, 19 in the loop below. The numbers 2,
    // 24 and 16 recur as literals in the state types, the mask and the reference source, and have
    // to change together with these.
    constexpr std::int64_t layers = 2, d = 16, vocab = 20, context = 24, frames = 6, ff = 32;
    Weights weights(300);
    weights.add("emb", {vocab, d}, 0.5, true);
    weights.add("pos_emb", {context, d}, 0.2, true);
    // This order is also the order of the weight parameters of layer() in the reference, because
    // the calls generated there pass them by position. Swapping two entries of equal shape would
    // raise no error but compute something else. The key projections wk and ck have no bias entry.
    const char* names[] = {"ln1_g", "ln1_b", "ln2_g", "ln2_b", "ln3_g", "ln3_b", "wq", "bq",  "wk", "wv", "bv", "wo",
                           "bo",    "cq",    "cbq",   "ck",    "cv",    "cbv",   "co", "cbo", "w1", "b1", "w2", "b2"};
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string s = std::to_string(l);
        for (const char* n : names) {
            const std::string name = n + s;
            const std::string base = n;
            // Picks the shape from the name, and the order of the tests matters. Only the ln gains
            // have five letters ending in g; w1 {32, 16} and w2 {16, 32} must be caught before the
            // general rule for names starting with w, which gives {16, 16}. What falls through,
            // such as ln1_b, bq or cbo, is a vector of 16.
            if (base.size() == 5 && base.back() == 'g') weights.add(name, {d}, 0.2, false, 1);
            else if (base == "w1") weights.add(name, {ff, d}, 0.3, true);
            else if (base == "b1") weights.add(name, {ff}, 0.1);
            else if (base == "w2") weights.add(name, {d, ff}, 0.3, true);
            else if (base[0] == 'w' || base == "cq" || base == "ck" || base == "cv" || base == "co")
                weights.add(name, {d, d}, 0.3, true);
            else weights.add(name, {d}, 0.1);
        }
    }
    weights.add("lnf_g", {d}, 0.2, false, 1);
    weights.add("lnf_b", {d}, 0.1);

    MilWriter w;
    w.function("main", {"tensor<int32, [1]> pos", "tensor<int32, [1, 1]> token", F32({1, frames, d}) + " enc",
                        "state<tensor<fp16, [2, 1, 24, 16]>> k_cache", "state<tensor<fp16, [2, 1, 24, 16]>> v_cache"});
    w.op(F32({1, 1, d}) + " e", "gather(axis = int32(0), indices = token, x = " + weights.constant(w, "emb") + ")");
    // The position lookup yields {1, 16}, which broadcasts against the {1, 1, 16} token embedding
    // in the add.
    w.op(F32({1, d}) + " pe", "gather(axis = int32(0), indices = pos, x = " + weights.constant(w, "pos_emb") + ")");
    w.op(F32({1, 1, d}) + " x_0", "add(x = e, y = pe)");
    // Attention runs over all 24 cache rows, written or not, so a mask has to hide the later ones.
    // At pos 3 the entries 0 to 3 are true and 4 to 23 false; the current position is included
    // since its row is written before it is read.
    w.op("tensor<int32, [24]> positions", "range_1d(end = int32(24), start = int32(0), step = int32(1))");
    w.op("tensor<bool, [24]> visible", "less_equal(x = positions, y = pos)");
    // End bounds of a slice are exclusive, so the row at pos runs from pos to pos + 1.
    w.op("tensor<int32, [1]> pos1", "add(x = pos, y = int32(1))");
    // Splits {1, length, 16} into {1, 2, length, 8}. The length is 1 for queries, 24 for cached
    // keys and values, and 6 for the encoder's.
    const auto heads = [&](const std::string& in, const std::string& out, std::int64_t length) {
        w.op(F32({1, length, 2, 8}) + " " + out + "_h",
             "reshape(shape = " + parityInts({1, length, 2, 8}) + ", x = " + in + ")");
        w.op(F32({1, 2, length, 8}) + " " + out,
             "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = " + out + "_h)");
    };
    // Inverse of heads, fixed to a length of 1 because a step has a single query token.
    const auto merge = [&](const std::string& in, const std::string& out) {
        w.op(F32({1, 1, 2, 8}) + " " + out + "_t",
             "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = " + in + ")");
        w.op(F32({1, 1, d}) + " " + out, "reshape(shape = " + parityInts({1, 1, d}) + ", x = " + out + "_t)");
    };
    // Holds the name of the value that carries the residual stream, not the value itself. Each
    // layer reads it and leaves it at x_1, then x_2, which the final norm picks up.
    std::string x = "x_0";
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string s = std::to_string(l);
        layerNorm(w, weights, x, "h" + s, {1, 1, d}, "ln1_g" + s, "ln1_b" + s);
        linear(w, weights, "h" + s, "q" + s, {1, 1, d}, "wq" + s, "bq" + s);
        linear(w, weights, "h" + s, "k" + s, {1, 1, d}, "wk" + s);
        linear(w, weights, "h" + s, "v" + s, {1, 1, d}, "wv" + s, "bv" + s);
        // Together with the end bound below this selects one row of 16 values in the cache. For
        // layer 1 at position 5, begin is [1, 0, 5, 0] and end is [2, 1, 6, 16].
        w.op("tensor<int32, [4]> begin" + s, "concat(axis = int32(0), interleave = bool(false), values = (" +
                                                 parityInts({l, 0}) + ", pos, " + parityInts({0}) + "))");
        w.op("tensor<int32, [4]> end" + s, "concat(axis = int32(0), interleave = bool(false), values = (" +
                                               parityInts({l + 1, 1}) + ", pos1, " + parityInts({d}) + "))");
        for (const char* kv : {"k", "v"}) {
            const std::string c = std::string(kv) + "_cache";
            const std::string p = std::string(kv) + s;
            // Reads the whole cache, both layers included. The write below stores the whole tensor
            // again, so this read has to follow the previous layer's write or that layer's new row
            // would be lost.
            w.op("tensor<fp16, [2, 1, 24, 16]> " + p + "_all", "read_state(input = " + c + ")");
            w.op(F32({1, 1, 1, d}) + " " + p + "_new",
                 "reshape(shape = " + parityInts({1, 1, 1, d}) + ", x = " + p + ")");
            // The new row is computed in float32 and lands in a float16 tensor, so it is rounded
            // here. The reference rounds at the same point by assigning into a float16 buffer.
            w.op("tensor<fp16, [2, 1, 24, 16]> " + p + "_upd",
                 "slice_update(begin = begin" + s + ", end = end" + s + ", update = " + p + "_new, x = " + p + "_all)");
            // Produces no value, hence the empty result declaration.
            w.op("", "write_state(data = " + p + "_upd, input = " + c + ")");
            // Read again after the write, so that attention sees the row of the current step as
            // well.
            w.op("tensor<fp16, [2, 1, 24, 16]> " + p + "_now", "read_state(input = " + c + ")");
            // Takes the slab of layer l and squeezes only the first axis: {2, 1, 24, 16} becomes
            // {1, 24, 16}. The result is declared float32, as the reference does with .float().
            w.op(F32({1, context, d}) + " " + p + "_layer",
                 "slice_by_index(begin = " + parityInts({l, 0, 0, 0}) +
                     ", end = " + parityInts({l + 1, 1, context, d}) +
                     ", squeeze_mask = tensor<bool, [4]>([true, false, false, false]), x = " + p + "_now)");
            heads(p + "_layer", p + "_heads", context);
        }
        heads("q" + s, "q" + s + "_heads", 1);
        // The op scales by the square root of the head width on its own, so no explicit factor
        // appears here, while the reference divides by 2.8284271247461903. True in the mask means
        // attend; the reference fills the opposite positions with -1e30, which softmax turns into
        // zero weight.
        w.op(F32({1, 2, 1, 8}) + " att" + s, "scaled_dot_product_attention(attn_mask = visible, key = k" + s +
                                                 "_heads, query = q" + s + "_heads, value = v" + s + "_heads)");
        merge("att" + s, "att" + s + "_m");
        linear(w, weights, "att" + s + "_m", "att" + s + "_o", {1, 1, d}, "wo" + s, "bo" + s);
        w.op(F32({1, 1, d}) + " xa" + s, "add(x = " + x + ", y = att" + s + "_o)");
        layerNorm(w, weights, "xa" + s, "hc" + s, {1, 1, d}, "ln2_g" + s, "ln2_b" + s);
        // The _p suffix keeps the projected values apart from the weight constants, which are
        // already called cq0, ck0 and so on.
        linear(w, weights, "hc" + s, "cq" + s + "_p", {1, 1, d}, "cq" + s, "cbq" + s);
        linear(w, weights, "enc", "ck" + s + "_p", {1, frames, d}, "ck" + s);
        linear(w, weights, "enc", "cv" + s + "_p", {1, frames, d}, "cv" + s, "cbv" + s);
        heads("cq" + s + "_p", "cq" + s + "_h2", 1);
        heads("ck" + s + "_p", "ck" + s + "_h2", frames);
        heads("cv" + s + "_p", "cv" + s + "_h2", frames);
        // No mask: all 6 encoder frames are visible at each step. Their keys and values are
        // projected anew each time instead of being cached.
        w.op(F32({1, 2, 1, 8}) + " cross" + s,
             "scaled_dot_product_attention(key = ck" + s + "_h2, query = cq" + s + "_h2, value = cv" + s + "_h2)");
        merge("cross" + s, "cross" + s + "_m");
        linear(w, weights, "cross" + s + "_m", "cross" + s + "_o", {1, 1, d}, "co" + s, "cbo" + s);
        w.op(F32({1, 1, d}) + " xc" + s, "add(x = xa" + s + ", y = cross" + s + "_o)");
        layerNorm(w, weights, "xc" + s, "hf" + s, {1, 1, d}, "ln3_g" + s, "ln3_b" + s);
        linear(w, weights, "hf" + s, "f1" + s, {1, 1, ff}, "w1" + s, "b1" + s);
        // EXACT is the form based on the error function, which is also what torch.gelu computes by
        // default.
        w.op(F32({1, 1, ff}) + " fg" + s, "gelu(mode = string(\"EXACT\"), x = f1" + s + ")");
        linear(w, weights, "fg" + s, "f2" + s, {1, 1, d}, "w2" + s, "b2" + s);
        w.op(F32({1, 1, d}) + " x_" + std::to_string(l + 1), "add(x = xc" + s + ", y = f2" + s + ")");
        x = "x_" + std::to_string(l + 1);
    }
    layerNorm(w, weights, x, "xf", {1, 1, d}, "lnf_g", "lnf_b");
    // Refers to the constant emb written for the token lookup at the top, so it depends on that op
    // coming earlier. The weight {20, 16} maps the 16 features to one score per token.
    w.op(F32({1, 1, vocab}) + " logits", "linear(weight = emb, x = xf)");
    w.end({"logits"});
    const fs::path program = dir / "Decoder.mlmodelc";
    w.writeCompiled(program);

    // The program keeps its float16 caches in float16, as the platform
    // stores such a state, so the reference does too.
    std::map<std::string, vd::ml::test::TensorSpec> tensors;
    for (const auto& [name, buffer] : weights.buffers())
        tensors[name] = {.shape = buffer.shape, .values = buffer.values};
    tensors["k_cache"] = {.shape = {layers, 1, context, d},
                          .dataType = DataType::float16,
                          .values = std::vector<double>(layers * context * d, 0.0)};
    // Copies the finished description of the key cache, so it has to stay below it.
    tensors["v_cache"] = tensors["k_cache"];
    // Ends in the middle of forward on purpose: the calls to layer() and the return are appended
    // below. The two cache assignments change the module's buffers in place, which is how the
    // reference remembers earlier steps.
    std::string source = R"(
def heads(self, x: Tensor, length: int) -> Tensor:
    return x.reshape([1, length, 2, 8]).transpose(1, 2)

def attend(self, q: Tensor, k: Tensor, v: Tensor) -> Tensor:
    p = torch.softmax(torch.matmul(q, k.transpose(2, 3)) / 2.8284271247461903, -1)
    return torch.matmul(p, v).transpose(1, 2).reshape([1, 1, 16])

def layer(self, x: Tensor, enc: Tensor, p: int, l: int, ln1_g: Tensor, ln1_b: Tensor, ln2_g: Tensor, ln2_b: Tensor, ln3_g: Tensor, ln3_b: Tensor, wq: Tensor, bq: Tensor, wk: Tensor, wv: Tensor, bv: Tensor, wo: Tensor, bo: Tensor, cq: Tensor, cbq: Tensor, ck: Tensor, cv: Tensor, cbv: Tensor, co: Tensor, cbo: Tensor, w1: Tensor, b1: Tensor, w2: Tensor, b2: Tensor) -> Tensor:
    h = torch.layer_norm(x, [16], ln1_g, ln1_b, 1e-5, False)
    q = torch.linear(h, wq, bq)
    self.k_cache[l, 0, p] = torch.linear(h, wk).reshape([16])
    self.v_cache[l, 0, p] = torch.linear(h, wv, bv).reshape([16])
    k = self.heads(self.k_cache[l].float(), 24)
    v = self.heads(self.v_cache[l].float(), 24)
    s = torch.matmul(self.heads(q, 1), k.transpose(2, 3)) / 2.8284271247461903
    s = s.masked_fill(torch.arange(24) > p, -1e30)
    a = torch.matmul(torch.softmax(s, -1), v).transpose(1, 2).reshape([1, 1, 16])
    x = x + torch.linear(a, wo, bo)
    h = torch.layer_norm(x, [16], ln2_g, ln2_b, 1e-5, False)
    c = self.attend(self.heads(torch.linear(h, cq, cbq), 1), self.heads(torch.linear(enc, ck), 6), self.heads(torch.linear(enc, cv, cbv), 6))
    x = x + torch.linear(c, co, cbo)
    h = torch.layer_norm(x, [16], ln3_g, ln3_b, 1e-5, False)
    return x + torch.linear(torch.gelu(torch.linear(h, w1, b1)), w2, b2)

def forward(self, pos: Tensor, token: Tensor, enc: Tensor) -> Dict[str, Tensor]:
    p = int(pos[0])
    x = self.emb[token.long().reshape([1])].reshape([1, 1, 16]) + self.pos_emb[p].reshape([1, 1, 16])
)";
    // Writes one call per layer, because attributes such as self.wq0 and self.wq1 are separate
    // names. The first reads "    x = self.layer(x, enc, p, 0, self.ln1_g0, ...)"; the four spaces
    // must match the body of forward.
    for (int l = 0; l < 2; ++l) {
        source += "    x = self.layer(x, enc, p, " + std::to_string(l);
        for (const char* n : names) source += std::string(", self.") + n + std::to_string(l);
        source += ")\n";
    }
    source +=
        "    x = torch.layer_norm(x, [16], self.lnf_g, self.lnf_b, 1e-5, False)\n"
        "    return {\"logits\": torch.linear(x, self.emb)}\n";
    const fs::path reference = dir / "DecoderTorch.mlmodelc";
    vd::ml::test::saveModuleWithTensors(reference / "model.pt", source, tensors);
    // The state names must equal the buffer names in the module, and those of the program's
    // states.
    writeMetadata(reference, R"({"inputs": [{"name": "pos", "dataType": "int32", "shape": [1]},
        {"name": "token", "dataType": "int32", "shape": [1, 1]}, {"name": "enc", "dataType": "float32", "shape": [1, 6, 16]}],
        "states": [{"name": "k_cache", "dataType": "float16"}, {"name": "v_cache", "dataType": "float16"}]})");

    const auto ours = loadModel(program);
    const auto theirs = loadModel(reference);
    // Made once, outside the loop, since the caches have to survive from step to step. Each model
    // gets its own state, so neither sees rows written by the other.
    const auto ourState = ours->makeState();
    const auto theirState = theirs->makeState();
    const auto encoder = arrayOf(TestInput{"enc", {1, frames, d}}, 77);
    for (int step = 0; step < 20; ++step) {
        MultiArray pos({1}, DataType::int32), token({1, 1}, DataType::int32);
        // Positions have to rise by one from 0: the mask exposes all rows up to pos, so a skipped
        // position would let an unwritten row into the attention.
        pos.set(0, step);
        // Runs 3, 10, 17, 4 and so on. As 7 and 20 share no factor, the twenty steps use each of
        // the 20 tokens once.
        token.set(0, (step * 7 + 3) % vocab);
        const DictionaryFeatureProvider inputs{{"pos", pos}, {"token", token}, {"enc", encoder}};
        compare(ours->predict(inputs, *ourState), theirs->predict(inputs, *theirState), {"logits"},
                "step " + std::to_string(step));
    }
}

// A linear layer whose weight is palettized: 4-bit indices into one
// 16-entry table per half of the rows.
TEST_F(MlParity, PalettizedLinear) {
    constexpr std::int64_t out = 16, in = 8;
    std::vector<std::int64_t> indices;
    // The modulo keeps the indices within 0 to 15, the range of four bits.
    for (int i = 0; i < out * in; ++i) indices.push_back((i * 5 + i / 7) % 16);
    const auto lut = randomValues(2 * 16, -1, 1, 401);
    std::vector<double> dense;
    // Expands the table lookup by hand for the reference. For i = 70 the row is 70 / 8 = 8, in the
    // second half, so the offset is 16; the index is (350 + 10) % 16 = 8, and the entry is
    // lut[24]. The value passes through parityHalf just like the stored table, so both forms hold
    // the same weights.
    for (int i = 0; i < out * in; ++i) dense.push_back(parityHalf(lut[(i / in >= out / 2 ? 16 : 0) + indices[i]]));
    const auto bias = randomValues(out, -0.1, 0.1, 402);

    MilWriter w;
    const auto indexOffset = w.weights().addPacked(11, indices, 4);
    std::vector<double> halfLut;
    for (const double v : lut) halfLut.push_back(parityHalf(v));
    const auto lutOffset = w.weights().addFloats(halfLut, true);
    w.function("main", {F32({3, in}) + " x"});
    // The table shape {2, 1, 16, 1} reads as two tables along the rows, one along the columns, 16
    // entries, one value per entry. With 16 rows, each table serves 8, which is the split that
    // dense follows.
    w.op("tensor<fp16, [16, 8]> weight", "constexpr_lut_to_dense(indices = " + w.blob("uint4", {out, in}, indexOffset) +
                                             ", lut = " + w.blob("fp16", {2, 1, 16, 1}, lutOffset) + ")");
    w.op(F32({3, out}) + " y", "linear(bias = " + w.literal("fp32", {out}, bias) + ", weight = weight, x = x)");
    w.end({"y"});
    const fs::path program = dir / "Palettized.mlmodelc";
    w.writeCompiled(program);

    const fs::path reference = dir / "PalettizedTorch.mlmodelc";
    saveModuleWithBuffers(reference / "model.pt",
                          "def forward(self, x: Tensor) -> Dict[str, Tensor]:\n"
                          "    return {\"y\": torch.linear(x, self.w, self.b)}\n",
                          {{"w", {{out, in}, dense}}, {"b", {{out}, [&] {
                                                                 // Narrows the bias to float, since the program's
                                                                 // literal is fp32 and the source values are doubles.
                                                                 std::vector<double> b;
                                                                 for (const double v : bias)
                                                                     b.push_back(static_cast<float>(v));
                                                                 return b;
                                                             }()}}});
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {3, in}}, 4)}};
    compare(loadModel(program)->predict(inputs), loadModel(reference)->predict(inputs), {"y"}, "palettized");
}

// Two functions over one set of weights (the same records of the weight
// file), each chosen by name, against a TorchScript folder with a module
// per function.
TEST_F(MlParity, TwoFunctionProgram) {
    const auto weight = randomValues(6 * 8, -0.5, 0.5, 501);
    const auto bias = randomValues(6, -0.1, 0.1, 502);
    MilWriter w;
    // Written once; both functions below point at these two offsets, so they share the data
    // instead of holding copies.
    const auto weightOffset = w.weights().addFloats(weight, false);
    const auto biasOffset = w.weights().addFloats(bias, false);
    // Value names such as w, b and y may repeat because they belong to the function that declares
    // them. The functions differ only in the number of rows, 1 and 4.
    for (const auto& [name, rows] : {std::pair{"main", std::int64_t{1}}, std::pair{"prefill", std::int64_t{4}}}) {
        w.function(name, {F32({rows, 8}) + " x"});
        w.op(F32({6, 8}) + " w", "const()", "val = " + w.blob("fp32", {6, 8}, weightOffset));
        w.op(F32({6}) + " b", "const()", "val = " + w.blob("fp32", {6}, biasOffset));
        w.op(F32({rows, 6}) + " h", "linear(bias = b, weight = w, x = x)");
        w.op(F32({rows, 6}) + " y", "relu(x = h)");
        w.end({"y"});
    }
    const fs::path program = dir / "TwoFunctions.mlmodelc";
    w.writeCompiled(program);

    const fs::path reference = dir / "TwoFunctionsTorch.mlmodelc";
    const std::string source =
        "def forward(self, x: Tensor) -> Dict[str, Tensor]:\n"
        "    return {\"y\": torch.relu(torch.linear(x, self.w, self.b))}\n";
    const std::map<std::string, BufferValues> buffers{{"w", {{6, 8}, weight}}, {"b", {{6}, bias}}};
    // The same source serves both files, since forward takes the row count from its input.
    saveModuleWithBuffers(reference / "main.pt", source, buffers);
    saveModuleWithBuffers(reference / "prefill.pt", source, buffers);
    writeMetadata(reference,
                  R"({"functions": {"main": "main.pt", "prefill": "prefill.pt"}, "defaultFunction": "main"})");

    for (const auto& [name, rows] : {std::pair{"main", std::int64_t{1}}, std::pair{"prefill", std::int64_t{4}}}) {
        ModelConfiguration configuration;
        // The function is chosen when the model is loaded, not at predict, so both models are
        // loaded anew per name. The input's row count must be the one that function declares.
        configuration.functionName = name;
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {rows, 8}}, 9)}};
        compare(loadModel(program, configuration)->predict(inputs),
                loadModel(reference, configuration)->predict(inputs), {"y"}, name);
    }
}
