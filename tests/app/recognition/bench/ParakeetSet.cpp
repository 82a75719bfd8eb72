// The unified Parakeet English set at its real size with random weights,
// in the published form; see ParakeetSet.hpp.

#include "tests/app/recognition/bench/ParakeetSet.hpp"

#include "tests/support/MlProgramWriter.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using vd::ml::test::MilWriter;
using vd::ml::test::tensorType;

namespace vd::bench {

namespace {
// Writes a model set as three programs in text form plus their weights: an encoder, a prediction
// network that takes one token at a time, and a joint that turns one frame and one prediction into
// a token and its probability. The small helpers each append one operation to a MilWriter and
// return the name of its result, so a network is built by passing names from call to call. Shapes
// are worked out by the callers and written out as given. Every random weight comes from one
// shared number sequence, so adding, removing or reordering draws changes the values drawn
// afterwards. The encoder and joint also cooperate: one shifts the first channel frame by frame,
// and the other turns that shift into blanks or tokens.
constexpr std::uint64_t kSequenceStart = 0x9E3779B97F4A7C15ull;
// Must never be zero: shifts and exclusive-ors of zero give zero, so the sequence would stay
// there. From a nonzero state each step gives another nonzero one.
std::uint64_t rng = kSequenceStart;
std::uint64_t next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}
}  // namespace

// Resets the number state only; the counter behind fresh() runs on, so names made afterwards are
// still new.
void restartSequence() { rng = kSequenceStart; }

// The remainder runs from 0 to 2000000, so the factor runs from -1 to 1 in steps of a millionth,
// both ends included. A remainder of 1500000 gives 0.5 * bound.
double uniform(double bound) { return (static_cast<double>(next() % 2000001) / 1000000.0 - 1.0) * bound; }

namespace {

// kHeads must divide kD exactly: 1024 / 8 gives heads of 128. kKernel must stay odd, since kKernel
// / 2 on both sides keeps the frame count only then.
constexpr std::int64_t kHeads = 8, kFf = 4096, kLayers = 24, kKernel = 9, kSub = 256;
// Follows from kFrames by three halvings, 1501 to 751 to 376 to 188. It is not computed, so a
// change to kFrames must be carried here and into the stage shapes in writeEncoder.
constexpr std::int64_t kT = 188;

// Encoder frames (80 ms each) from one burst of tokens to the next: the
// recogniser's ten a frame every 2.5 s are 4 a second, as speech gives.
constexpr std::int64_t kWordFrames = 31;

std::string F32(const std::vector<std::int64_t>& shape) { return tensorType("fp32", shape); }
// Spells a constant with its own length as the type: {0, 2, 1} becomes tensor<int32, [3]>([0, 2,
// 1]).
std::string ints(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}
std::string F(double v) { return "fp32(" + vd::ml::test::hexFloat(v) + ")"; }

// Draws COUNT numbers within BOUND of CENTRE: a bound of 0.1 about 1.0 gives 0.9 to 1.1.
std::vector<double> values(std::int64_t count, double bound, double centre = 0) {
    std::vector<double> out(static_cast<std::size_t>(count));
    for (auto& v : out) v = centre + uniform(bound);
    return out;
}

// One count for all stems and all three programs, so a generated name is never given twice,
// whichever helper asks for it.
int counter = 0;
std::string fresh(const std::string& stem) { return stem + "_" + std::to_string(++counter); }

// An int8 weight of SHAPE (first dimension the output channels), scaled per
// output channel: its name.
std::string int8Weight(MilWriter& w, const std::vector<std::int64_t>& shape, double bound) {
    std::int64_t count = 1;
    for (const auto e : shape) count *= e;
    std::string payload(static_cast<std::size_t>(count), '\0');
    // Remainders 0 to 254 become -127 to 127, leaving out -128 so the range is symmetric. The
    // subtraction is unsigned and wraps for small remainders; narrowing to eight bits brings the
    // negative value back, so 0 ends as -127.
    for (auto& byte : payload) byte = static_cast<char>(static_cast<std::int8_t>(next() % 255 - 127));
    const auto data = w.weights().add(4, payload);
    std::vector<double> scales(static_cast<std::size_t>(shape[0]));
    // The factor in brackets lies between 0.5 and 1, so a stored 127 stands for half of BOUND up
    // to BOUND itself. With a bound of 0.05 the scales run from about 0.0002 to 0.0004.
    for (auto& s : scales) s = bound / 127.0 * (0.5 + std::fabs(uniform(0.5)));
    const auto scale = w.weights().addFloats(scales, true);
    // Same rank as the data with ones after the first dimension, so that one scale spreads over a
    // whole output channel: {4096, 1024} takes scales of {4096, 1}, and {256, 1, 3, 3} takes {256,
    // 1, 1, 1}.
    std::vector<std::int64_t> scaleShape(shape.size(), 1);
    scaleShape[0] = shape[0];
    const std::string name = fresh("w");
    w.op(tensorType("fp16", shape) + " " + name,
         "constexpr_blockwise_shift_scale(data = " + w.blob("int8", shape, data) +
             ", scale = " + w.blob("fp16", scaleShape, scale) + ")");
    return name;
}

// A float16 constant of SHAPE. It draws one number per element from the shared sequence, so its
// size also decides where the next weight starts.
std::string half(MilWriter& w, const std::vector<std::int64_t>& shape, double bound, double centre = 0) {
    std::int64_t count = 1;
    for (const auto e : shape) count *= e;
    return w.constant(fresh("c"), "fp16", shape, values(count, bound, centre));
}

// SHAPE is the input's; only its last dimension changes, so {1, 188, 1024} with OUT 4096 gives {1,
// 188, 4096}. IN must equal that last dimension, which is not checked here. Weights lie as {out,
// in}, output first, which is also what int8Weight needs for its scale per output channel.
std::string linear(MilWriter& w, const std::string& x, const std::vector<std::int64_t>& shape, std::int64_t in,
                   std::int64_t out, bool quantized, double bound) {
    auto outShape = shape;
    outShape.back() = out;
    const std::string weight = quantized ? int8Weight(w, {out, in}, bound) : half(w, {out, in}, bound);
    const std::string bias = half(w, {out}, 0.02);
    const std::string y = fresh("lin");
    w.op(F32(outShape) + " " + y, "linear(bias = " + bias + ", weight = " + weight + ", x = " + x + ")");
    return y;
}

// Normalises over the last axis alone, each frame by itself. Gamma is drawn about 1 and beta about
// 0, so the result keeps roughly unit spread however the values before it have grown.
std::string layerNorm(MilWriter& w, const std::string& x, const std::vector<std::int64_t>& shape) {
    const std::string y = fresh("ln");
    w.op(F32(shape) + " " + y, "layer_norm(axes = " + ints({-1}) + ", beta = " + half(w, {shape.back()}, 0.02) +
                                   ", epsilon = " + F(1e-5) + ", gamma = " + half(w, {shape.back()}, 0.1, 1.0) +
                                   ", x = " + x + ")");
    return y;
}

// The operation's name doubles as the stem of the result's name, and the result has the shape of
// the input.
std::string unary(MilWriter& w, const std::string& op, const std::string& x, const std::vector<std::int64_t>& shape,
                  const std::string& extra = {}) {
    const std::string y = fresh(op);
    w.op(F32(shape) + " " + y, op + "(" + extra + "x = " + x + ")");
    return y;
}

// SHAPE is that of the result after broadcasting, so either operand may be smaller. Y may also be
// a literal such as F(0.5), since it is only pasted into the text.
std::string binary(MilWriter& w, const std::string& op, const std::string& x, const std::string& y,
                   const std::vector<std::int64_t>& shape) {
    const std::string z = fresh(op);
    w.op(F32(shape) + " " + z, op + "(x = " + x + ", y = " + y + ")");
    return z;
}

// The element count must stay the same; the elements keep their row-major order and only the
// grouping changes.
std::string reshape(MilWriter& w, const std::string& x, const std::vector<std::int64_t>& shape) {
    const std::string y = fresh("rs");
    w.op(F32(shape) + " " + y, "reshape(shape = " + ints(shape) + ", x = " + x + ")");
    return y;
}

// SHAPE has to be the input's dimensions taken in PERM's order: {1, 188, 1024} under {0, 2, 1} is
// {1, 1024, 188}.
std::string transpose(MilWriter& w, const std::string& x, const std::vector<std::int64_t>& perm,
                      const std::vector<std::int64_t>& shape) {
    const std::string y = fresh("tr");
    w.op(F32(shape) + " " + y, "transpose(perm = " + ints(perm) + ", x = " + x + ")");
    return y;
}

// The weight's shape is {outputs, inputs / groups, kernel...}, so its second entry must move with
// GROUPS. PAD holds a begin and an end for each spatial axis. The output shape is the caller's own
// sum, not derived from strides and padding here.
std::string conv(MilWriter& w, const std::string& x, const std::vector<std::int64_t>& weightShape,
                 const std::vector<std::int64_t>& outShape, const std::vector<std::int64_t>& strides,
                 const std::vector<std::int64_t>& pad, std::int64_t groups, double bound) {
    const std::string weight = int8Weight(w, weightShape, bound);
    const std::string y = fresh("conv");
    w.op(F32(outShape) + " " + y, "conv(bias = " + half(w, {weightShape[0]}, 0.02) + ", groups = int32(" +
                                      std::to_string(groups) + "), pad = " + ints(pad) +
                                      ", pad_type = string(\"custom\"), strides = " + ints(strides) +
                                      ", weight = " + weight + ", x = " + x + ")");
    return y;
}

std::string slice(MilWriter& w, const std::string& x, const std::vector<std::int64_t>& begin,
                  const std::vector<std::int64_t>& end) {
    std::vector<std::int64_t> shape;
    // The end is exclusive: 1024 to 2048 on an axis leaves 1024 entries.
    for (std::size_t i = 0; i < begin.size(); ++i) shape.push_back(end[i] - begin[i]);
    const std::string y = fresh("sl");
    w.op(F32(shape) + " " + y, "slice_by_index(begin = " + ints(begin) + ", end = " + ints(end) + ", x = " + x + ")");
    return y;
}

// What the converter writes for the encoder's padding: a mask of ones over
// the frames heard, multiplied in after the steps that mix frames, and its
// additive twin (zeros where heard) before each softmax. A window is heard
// whole here, so these are constants; the steps run all the same.
struct Masks {
    std::string frames;  // [1, kT, 1], ones
    std::string scores;  // [1, 1, kT], zeros
};

std::string feedForward(MilWriter& w, const std::string& x) {
    const std::vector<std::int64_t> shape{1, kT, kD}, wide{1, kT, kFf};
    auto h = linear(w, layerNorm(w, x, shape), shape, kD, kFf, true, 0.05);
    h = unary(w, "silu", h, wide);
    h = linear(w, h, wide, kFf, kD, true, 0.03);
    // Only half of the result is added to the input, as each encoder layer runs two of these
    // blocks, one at either end.
    h = binary(w, "mul", h, F(0.5), shape);
    return binary(w, "add", x, h, shape);
}

// [1, kT, kD] into heads [kHeads, kT, kD / kHeads], as the converter
// writes it (the batch of one dropped).
std::string heads(MilWriter& w, const std::string& x) {
    // {1, 188, 1024} becomes {188, 8, 128}, then {8, 188, 128}. The width has to be split before
    // the axes are swapped: a direct reshape to the final shape would have the right size but mix
    // frames and heads.
    return transpose(w, reshape(w, x, {kT, kHeads, kD / kHeads}), {1, 0, 2}, {kHeads, kT, kD / kHeads});
}

// FastConformer's relative-position self-attention step by step, as the
// converter writes a trained checkpoint: the content and position biases
// added to the queries, the positions' projection folded into a constant
// [kHeads, kD / kHeads, 2 kT - 1], the relative shift as a pad, reshapes and
// slices, the scores' mask added, a softmax along the last axis, and the
// heads merged through a transpose into the output projection.
std::string attention(MilWriter& w, const std::string& x, const Masks& masks) {
    const std::vector<std::int64_t> shape{1, kT, kD};
    // 2 * kT - 1 = 375 relative distances, from 187 frames one way to 187 the other, with distance
    // zero at column 187.
    constexpr std::int64_t head = kD / kHeads, span = 2 * kT - 1;
    const auto n = layerNorm(w, x, shape);
    const auto q = heads(w, linear(w, n, shape, kD, kD, true, 0.05));
    const auto k = heads(w, linear(w, n, shape, kD, kD, true, 0.05));
    const auto v = heads(w, linear(w, n, shape, kD, kD, true, 0.05));
    const std::vector<std::int64_t> headShape{kHeads, kT, head}, scores{kHeads, kT, kT};
    // One bias per head, {8, 1, 128}, broadcast over the frames. The position term further down
    // adds a separate one to the same unbiased queries, so q itself must stay as it is.
    const auto qu = binary(w, "add", q, half(w, {kHeads, 1, head}, 0.05), headShape);
    const std::string ac = fresh("ac");
    // The keys are transposed inside the product: {8, 188, 128} by {8, 128, 188} gives a score for
    // each pair of frames.
    w.op(F32(scores) + " " + ac,
         "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + qu + ", y = " + k + ")");
    const auto qv = binary(w, "add", q, half(w, {kHeads, 1, head}, 0.05), headShape);
    const std::string bd = fresh("bd");
    w.op(F32({kHeads, kT, span}) + " " + bd, "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + qv +
                                                 ", y = " + half(w, {kHeads, head, span}, 0.05) + ")");
    const std::string padded = fresh("pad");
    // The six numbers are begin and end pairs for the three axes, so this puts a single zero
    // column in front of the last axis and widens it from 375 to 376.
    w.op(F32({kHeads, kT, span + 1}) + " " + padded, "pad(constant_val = " + F(0) + ", mode = string(\"constant\"), pad = " +
                                                         ints({0, 0, 0, 0, 1, 0}) + ", x = " + bd + ")");
    // The rows are regrouped, not transposed: 188 rows of 376 become 376 rows of 188. Dropping the
    // first of these removes 188 elements, and reading the rest in rows of 375 moves each frame's
    // row one step further than the one before.
    auto shifted = reshape(w, padded, {kHeads, span + 1, kT});
    shifted = slice(w, shifted, {0, 1, 0}, {kHeads, span + 1, kT});
    shifted = reshape(w, shifted, {kHeads, kT, span});
    // Entry [i][j] is now column 187 - i + j of the unshifted scores: 187 on the whole diagonal, 0
    // for i = 187 and j = 0, 374 for i = 0 and j = 187. The columns beyond kT hold no pair of
    // frames and are cut off, and the zeros padded in are never among those kept.
    shifted = slice(w, shifted, {0, 0, 0}, {kHeads, kT, kT});
    // The mask must go in before the softmax, where a large negative entry would take a frame's
    // weight away and the rest would still sum to one. Its {1, 1, kT} broadcasts over heads and
    // querying frames.
    const auto summed = binary(w, "add", binary(w, "add", ac, shifted, scores), masks.scores, scores);
    const std::string weights = fresh("softmax");
    w.op(F32(scores) + " " + weights, "softmax(axis = int32(-1), x = " + summed + ")");
    const std::string a = fresh("att");
    w.op(F32(headShape) + " " + a,
         "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + weights + ", y = " + v + ")");
    // Undoes heads(): the frame axis comes first again before the 8 heads of 128 are joined, so
    // each row of 1024 belongs to one frame.
    const auto merged = reshape(w, transpose(w, a, {1, 0, 2}, {kT, kHeads, head}), shape);
    return binary(w, "add", x, linear(w, merged, shape, kD, kD, true, 0.05), shape);
}

// The convolution module as the converter writes it: the pointwise
// convolutions as linear layers over frames, the gated unit as two slices,
// the batch norm folded into the depthwise convolution, and transposes
// around that convolution.
std::string convolution(MilWriter& w, const std::string& x, const Masks& masks) {
    const std::vector<std::int64_t> shape{1, kT, kD}, channels{1, kD, kT};
    // Widened to twice kD because the gate needs two halves: the first carries the values, the
    // second goes through the sigmoid and scales them.
    auto c = linear(w, layerNorm(w, x, shape), shape, kD, 2 * kD, true, 0.05);
    const auto a = slice(w, c, {0, 0, 0}, {1, kT, kD});
    const auto g = slice(w, c, {0, 0, kD}, {1, kT, 2 * kD});
    c = binary(w, "mul", a, unary(w, "sigmoid", g, shape), shape);
    c = binary(w, "mul", c, masks.frames, shape);
    c = transpose(w, c, {0, 2, 1}, channels);
    // Depthwise: kD groups, each with a single 9-wide kernel along time. Padding of 4 on both
    // sides keeps the length, 188 + 8 - 9 + 1 = 188. Convolution wants channels ahead of time,
    // hence the transposes before and after.
    c = conv(w, c, {kD, 1, kKernel}, channels, {1}, {kKernel / 2, kKernel / 2}, kD, 0.3);
    c = transpose(w, unary(w, "silu", c, channels), {0, 2, 1}, shape);
    return binary(w, "add", x, linear(w, c, shape, kD, kD, true, 0.05), shape);
}

// The input is always a full window of kFrames, and every shape below is fixed to it.
void writeEncoder(const fs::path& folder) {
    MilWriter w;
    w.function("main", {F32({1, kMel, kFrames}) + " mel", "tensor<int32, [1]> mel_length"});
    // A 3-wide kernel with stride 2 and padding 1 takes n to (n - 1) / 2 + 1, rounded down. Time
    // goes 1501, 751, 376, 188 and the mel bins 128, 64, 32, 16, so three stages give the 8x
    // subsampling.
    const std::vector<std::int64_t> t1{1, kSub, 751, 64}, t2{1, kSub, 376, 32}, t3{1, kSub, kT, 16};
    // Adds a channel axis and swaps the other two, so time is the height and mel bins the width in
    // the convolutions that follow.
    std::string x = transpose(w, reshape(w, "mel", {1, 1, kMel, kFrames}), {0, 1, 3, 2}, {1, 1, kFrames, kMel});
    // Each stage's plane times the mask of its heard frames, as the
    // converter writes the subsampling (ones: a window heard whole).
    const auto masked = [&](const std::string& plane, const std::vector<std::int64_t>& shape) {
        const auto rows = static_cast<std::size_t>(shape[2]);
        return binary(w, "mul", plane,
                      w.constant(fresh("sub_heard"), "fp32", {1, 1, shape[2], 1}, std::vector<double>(rows, 1.0)),
                      shape);
    };
    x = unary(w, "relu", masked(conv(w, x, {kSub, 1, 3, 3}, t1, {2, 2}, {1, 1, 1, 1}, 1, 0.3), t1), t1);
    // The second and third stages split the work: a stride-2 convolution on each channel by
    // itself, then a 1x1 convolution that mixes the 256 channels. Only the first stage, with a
    // single input channel, does both at once.
    x = masked(conv(w, x, {kSub, 1, 3, 3}, t2, {2, 2}, {1, 1, 1, 1}, kSub, 0.3), t2);
    x = unary(w, "relu", masked(conv(w, x, {kSub, kSub, 1, 1}, t2, {1, 1}, {0, 0, 0, 0}, 1, 0.1), t2), t2);
    x = masked(conv(w, x, {kSub, 1, 3, 3}, t3, {2, 2}, {1, 1, 1, 1}, kSub, 0.3), t3);
    x = unary(w, "relu", masked(conv(w, x, {kSub, kSub, 1, 1}, t3, {1, 1}, {0, 0, 0, 0}, 1, 0.1), t3), t3);
    // Time moves ahead of the channels first, so that the reshape joins the 256 channels of 16
    // bins into 4096 values belonging to one frame.
    x = reshape(w, transpose(w, x, {0, 2, 1, 3}, {1, kT, kSub, 16}), {1, kT, kSub * 16});
    x = linear(w, x, {1, kT, kSub * 16}, kSub * 16, kD, true, 0.03);
    const Masks masks{w.constant("frames_heard", "fp32", {1, kT, 1}, std::vector<double>(kT, 1.0)),
                      w.constant("scores_heard", "fp32", {1, 1, kT}, std::vector<double>(kT, 0.0))};
    for (int l = 0; l < kLayers; ++l) {
        x = feedForward(w, x);
        x = attention(w, x, masks);
        x = convolution(w, x, masks);
        x = feedForward(w, x);
        // This closing norm also keeps the values small enough for the shift of 10 added to the
        // first channel below to decide its sign.
        x = layerNorm(w, x, {1, kT, kD});
    }
    // Frames of a random encoder are much alike, where speech's differ, and
    // its decisions with them: all blanks, or ten tokens (the recogniser's
    // most) at every frame. Its first channel is lowered at one frame in
    // kWordFrames and raised at the others, by more than the layer norm's
    // own values reach (with attention over relative positions they differ
    // from frame to frame by a few units), and the joint's blank follows
    // it: a burst of tokens at that frame, blanks at the rest.
    std::vector<double> heard(static_cast<std::size_t>(kD * kT), 0.0);
    // In row-major {1, kD, kT} the first kT entries are channel 0, so the index is just t and all
    // other channels stay at zero. Remainder 15 of 31 marks frames 15, 46, 77, 108, 139 and 170:
    // six bursts in a window, and at ten tokens each 60 tokens in 15 s, or 4 a second.
    for (std::int64_t t = 0; t < kT; ++t)
        heard[static_cast<std::size_t>(t)] = t % kWordFrames == kWordFrames / 2 ? -10 : 10;
    const auto frames = w.constant(fresh("c"), "fp16", {1, kD, kT}, heard);
    // Channels go ahead of time, so that one column of the output has the {1, kD, 1} layout of the
    // joint's encoder_step.
    w.op(F32({1, kD, kT}) + " encoded", "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")");
    w.op(F32({1, kD, kT}) + " encoder", "add(x = encoded, y = " + frames + ")");
    std::string length = "mel_length";
    // The same sum as the three stride-2 stages, done on the length: 1501 gives 188, and 501 gives
    // 251, 126, 63. floor_div rounds down, so a length of 0 becomes -1, -1 and then 0 again.
    for (int i = 0; i < 3; ++i) {
        const std::string a = fresh("len"), b = fresh("len"), c = fresh("len");
        w.op("tensor<int32, [1]> " + a, "sub(x = " + length + ", y = int32(1))");
        w.op("tensor<int32, [1]> " + b, "floor_div(x = " + a + ", y = int32(2))");
        w.op("tensor<int32, [1]> " + c, "add(x = " + b + ", y = int32(1))");
        length = c;
    }
    // Gives the generated name of the last step the fixed output name that the description lists.
    w.op("tensor<int32, [1]> encoder_length", "identity(x = " + length + ")");
    w.end({"encoder", "encoder_length"});
    vd::ml::test::MilDescription description;
    // Names, types and shapes are stated a second time here and have to agree with those given to
    // function() and end().
    description.inputs = {{"mel", "Float32", {1, kMel, kFrames}}, {"mel_length", "Int32", {1}}};
    description.outputs = {{"encoder", "Float32", {1, kD, kT}}, {"encoder_length", "Int32", {1}}};
    w.writeCompiled(folder, description);
}

// One step of the prediction network: a token and the state of two LSTM layers go in, an output
// and the new state come out. The caller carries the state from step to step, as nothing is kept
// in the program.
void writeDecoder(const fs::path& folder) {
    MilWriter w;
    w.function("main", {F32({2, 1, kHidden}) + " c_in", F32({2, 1, kHidden}) + " h_in",
                        "tensor<int32, [1]> target_length", "tensor<int32, [1, 1]> targets"});
    // One row more than the vocabulary has words, for the blank, whose id is kVocab, the last row.
    const auto table = half(w, {kVocab + 1, kHidden}, 0.5);
    w.op(F32({1, 1, kHidden}) + " e", "gather(axis = int32(0), indices = targets, x = " + table + ")");
    // The LSTM takes the sequence axis first and the batch second. Both are 1 here, so the values
    // stay in place and only the axes' meaning changes.
    w.op(F32({1, 1, kHidden}) + " x0", "transpose(perm = " + ints({1, 0, 2}) + ", x = e)");
    std::string x = "x0";
    std::vector<std::string> hs, cs;
    for (int l = 0; l < 2; ++l) {
        const std::string h0 = fresh("h0"), c0 = fresh("c0");
        // Cuts layer l out of the stacked state; the squeeze mask drops the layer axis, leaving
        // the {1, kHidden} that an initial state must have.
        w.op(F32({1, kHidden}) + " " + h0, "slice_by_index(begin = " + ints({l, 0, 0}) +
                                               ", end = " + ints({l + 1, 1, kHidden}) +
                                               ", squeeze_mask = tensor<bool, [3]>([true, false, false]), x = h_in)");
        w.op(F32({1, kHidden}) + " " + c0, "slice_by_index(begin = " + ints({l, 0, 0}) +
                                               ", end = " + ints({l + 1, 1, kHidden}) +
                                               ", squeeze_mask = tensor<bool, [3]>([true, false, false]), x = c_in)");
        const std::string y = fresh("y"), hn = fresh("hn"), cn = fresh("cn");
        // Three results from one operation: the output sequence, then the last hidden and cell
        // states. Bias and weights have 4 * kHidden = 2560 rows, one block of 640 for each of the
        // three gates and the cell input. Both layers can share these shapes because the embedding
        // is as wide as the hidden state.
        w.op(F32({1, 1, kHidden}) + " " + y + ", " + F32({1, kHidden}) + " " + hn + ", " + F32({1, kHidden}) + " " + cn,
             "lstm(bias = " + half(w, {4 * kHidden}, 0.05) + ", direction = string(\"forward\"), initial_c = " + c0 +
                 ", initial_h = " + h0 +
                 ", output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), " +
                 "weight_hh = " + half(w, {4 * kHidden, kHidden}, 0.05) +
                 ", weight_ih = " + half(w, {4 * kHidden, kHidden}, 0.05) + ", x = " + x + ")");
        x = y;
        hs.push_back(hn);
        cs.push_back(cn);
    }
    // Sequence, batch, width becomes batch, width, sequence: {1, 640, 1}, the shape the joint
    // reads as decoder_step.
    w.op(F32({1, kHidden, 1}) + " decoder", "transpose(perm = " + ints({1, 2, 0}) + ", x = " + x + ")");
    // Stacked in layer order, the same order the slices above take them apart, so h_out and c_out
    // can be fed straight back as h_in and c_in.
    w.op(F32({2, 1, kHidden}) + " h_out", "stack(axis = int32(0), values = (" + hs[0] + ", " + hs[1] + "))");
    w.op(F32({2, 1, kHidden}) + " c_out", "stack(axis = int32(0), values = (" + cs[0] + ", " + cs[1] + "))");
    w.end({"decoder", "h_out", "c_out"});
    vd::ml::test::MilDescription description;
    description.inputs = {{"c_in", "Float32", {2, 1, kHidden}},
                          {"h_in", "Float32", {2, 1, kHidden}},
                          {"target_length", "Int32", {1}},
                          {"targets", "Int32", {1, 1}}};
    description.outputs = {{"decoder", "Float32", {1, kHidden, 1}},
                           {"h_out", "Float32", {2, 1, kHidden}},
                           {"c_out", "Float32", {2, 1, kHidden}}};
    w.writeCompiled(folder, description);
}

// Scores a single encoder frame against a single prediction and makes the decision inside the
// program, so its caller gets a token id and a probability rather than 1025 scores.
void writeJoint(const fs::path& folder) {
    MilWriter w;
    w.function("main", {F32({1, kHidden, 1}) + " decoder_step", F32({1, kD, 1}) + " encoder_step"});
    w.op(F32({1, 1, kD}) + " enc", "transpose(perm = " + ints({0, 2, 1}) + ", x = encoder_step)");
    w.op(F32({1, 1, kHidden}) + " dec", "transpose(perm = " + ints({0, 2, 1}) + ", x = decoder_step)");
    // Both sides are brought to kHidden, since 1024 and 640 could not be added. These layers are
    // float16, unlike the encoder's.
    const auto a = linear(w, "enc", {1, 1, kD}, kD, kHidden, false, 0.05);
    const auto b = linear(w, "dec", {1, 1, kHidden}, kHidden, kHidden, false, 0.05);
    const auto j = unary(w, "relu", binary(w, "add", a, b, {1, 1, kHidden}), {1, 1, kHidden});
    const auto bias = w.constant(fresh("c"), "fp16", {kVocab + 1}, values(kVocab + 1, 0.02));
    const auto weight = half(w, {kVocab + 1, kHidden}, 0.05);
    w.op(F32({1, 1, kVocab + 1}) + " scores", "linear(bias = " + bias + ", weight = " + weight + ", x = " + j + ")");
    // The blank's score follows the frame's first encoder value, 100 times
    // over, as a trained blank follows what is heard.
    w.op(F32({1, 1, 1}) + " heard",
         "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, 1}) + ", x = encoder_step)");
    std::vector<double> pick(static_cast<std::size_t>(kVocab + 1), 0.0);
    // The blank is the last of the kVocab + 1 entries, the others are zero and leave the words'
    // scores alone. A first value near 10 lifts the blank by about 1000 and it wins; one near -10
    // sinks it as far, and the best word wins whatever the random weights say.
    pick.back() = 100;
    const auto blankPick = w.constant(fresh("c"), "fp32", {1, 1, kVocab + 1}, pick);
    w.op(F32({1, 1, kVocab + 1}) + " lift", "mul(x = heard, y = " + blankPick + ")");
    w.op(F32({1, 1, kVocab + 1}) + " logits", "add(x = scores, y = lift)");
    w.op(F32({1, 1, kVocab + 1}) + " probs", "softmax(axis = int32(-1), x = logits)");
    // Softmax keeps the order of the scores, so the id is that of the largest logit; it is there
    // for the probability. Without kept dimensions the result is {1, 1}, which the reshape brings
    // to the {1} the description promises.
    w.op("tensor<int32, [1, 1]> id", "reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = probs)");
    w.op("tensor<int32, [1]> token_id", "reshape(shape = " + ints({1}) + ", x = id)");
    w.op(F32({1, 1}) + " best", "reduce_max(axes = " + ints({-1}) + ", keep_dims = bool(false), x = probs)");
    w.op(F32({1}) + " token_prob", "reshape(shape = " + ints({1}) + ", x = best)");
    w.end({"token_id", "token_prob"});
    vd::ml::test::MilDescription description;
    description.inputs = {{"decoder_step", "Float32", {1, kHidden, 1}}, {"encoder_step", "Float32", {1, kD, 1}}};
    description.outputs = {{"token_id", "Int32", {1}}, {"token_prob", "Float32", {1}}};
    w.writeCompiled(folder, description);
}

}  // namespace

// The order of the three calls fixes which part of the number sequence each program gets. The file
// streams below create no folders, so FOLDER has to exist by the time they open.
void writeParakeetSet(const fs::path& folder) {
    writeEncoder(folder / kEncoder);
    writeDecoder(folder / kDecoder);
    writeJoint(folder / kJoint);
    std::ofstream vocabulary(folder / "vocab.json");
    vocabulary << "{";
    // Ids 0 to kVocab - 1 only; the blank has no entry. The hex escape ends at the w because w is
    // not a hex digit, whereas a letter from a to f or a digit there would be read as part of it.
    for (int i = 0; i < kVocab; ++i) vocabulary << (i ? ", " : "") << "\"" << i << "\": \"\xE2\x96\x81w" << i << "\"";
    vocabulary << "}";
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(folder / "metadata.json") << "{}";
}

}  // namespace vd::bench
