// Recurrent layers: LSTM, GRU and plain RNN.

#include "platform/ml/ops/OpSupport.hpp"

#include <memory>
#include <optional>
#include <sstream>

namespace vd::ml::mil::ops {

namespace {

at::Tensor activate(const at::Tensor& x, const std::string& name) {
    if (name == "sigmoid") return at::sigmoid(x);
    if (name == "tanh") return at::tanh(x);
    if (name == "relu") return at::relu(x);
    if (name == "linear") return x;
    if (name == "scaled_tanh") return at::tanh(x);
    if (name == "hard_sigmoid") return at::clamp(x * 0.2 + 0.5, 0.0, 1.0);
    kernelFail("has an unknown activation " + name);
}

// A recurrent layer's weight [rows, columns] as the planner left it: a
// float16 record or a compressed weight kept as stored (the products read
// them in place, so a loaded program stays near its file's size), else
// float32.
class RecurrentWeight {
public:
    RecurrentWeight() = default;
    RecurrentWeight(KernelContext& c, std::string_view name) {
        const auto& value = c.required(name);
        if (!value.isTensor()) kernelFail("needs a tensor for \"" + std::string(name) + "\"");
        if (value.compressed && value.compressed->shape.size() == 2) {
            compressed_ = value.compressed;
            sizes_ = compressed_->shape;
        } else if (isStoredHalf(value)) {
            tensor_ = value.tensor.contiguous();
        } else {
            tensor_ = asFloat(unpackedTensor(value));
        }
        if (tensor_.defined()) sizes_.assign(tensor_.sizes().begin(), tensor_.sizes().end());
    }

    at::IntArrayRef sizes() const { return sizes_; }
    std::int64_t size(std::int64_t d) const { return sizes_.at(static_cast<std::size_t>(d)); }
    std::int64_t dim() const { return static_cast<std::int64_t>(sizes_.size()); }
    // Read in the width it is stored in (float16 or compressed).
    bool stored() const { return compressed_ || tensor_.scalar_type() == at::kHalf; }
    const at::Tensor& tensor() const { return tensor_; }
    const CompressedWeight* compressed() const { return compressed_.get(); }

    // X [rows, columns] times the weight's transpose. A float32 weight goes
    // through the general product as it always has; a stored one through
    // the weight product, which reads it in place.
    at::Tensor timesTranspose(const at::Tensor& x) const {
        if (compressed_) return weightProduct(x, *compressed_);
        if (stored()) return weightProduct(x, tensor_);
        return matrixProduct(x, tensor_.t());
    }

private:
    at::Tensor tensor_;
    std::shared_ptr<const CompressedWeight> compressed_;
    std::vector<std::int64_t> sizes_;
};

struct Direction {
    RecurrentWeight weightIh, weightHh;
    at::Tensor bias, peephole;
    bool reverse = false;
};

// A step's recurrent product, H [batch, hidden] times the recurrent weight
// [gates, hidden] transposed, prepared once for all the steps of a call. A
// few rows (batch 1 is the streaming case) go through the matrix-vector
// kernel, which reads the weight in its own layout, row by row: a general
// product would pack the whole weight again for every step, which for one
// row is most of the step. A float16 or compressed weight always goes
// through the weight product, which reads it as stored (larger batches
// widen it a tile at a time); larger batches of a float32 weight keep one
// transposed copy for the general product.
class RecurrentProduct {
public:
    RecurrentProduct(RecurrentWeight weight, std::int64_t batch) : weight_(std::move(weight)) {
        if (weight_.stored()) return;
        if (batch <= kVectorBatch) rows_ = weight_.tensor().contiguous();
        else transposed_ = weight_.tensor().t().contiguous();
    }

    at::Tensor operator()(const at::Tensor& h) const {
        if (weight_.stored()) return weight_.timesTranspose(h);
        return rows_.defined() ? weightProduct(h, rows_) : matrixProduct(h, transposed_);
    }

private:
    // The most rows the matrix-vector kernel takes at once.
    static constexpr std::int64_t kVectorBatch = 4;
    RecurrentWeight weight_;
    at::Tensor rows_, transposed_;
};

void kLstm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() != 3) kernelFail("needs an input of [sequence, batch, features]");
    const std::int64_t steps = x.size(0), batch = x.size(1);
    const std::string direction = c.text("direction", std::string("forward"));
    const bool both = direction == "bidirectional";
    if (!both && direction != "forward" && direction != "reverse") kernelFail("has an unknown direction " + direction);
    const RecurrentWeight weightIh(c, "weight_ih");
    if (weightIh.dim() != 2) kernelFail("has an input weight of another shape than [4H, I]");
    const std::int64_t hidden = weightIh.size(0) / 4;
    if (weightIh.dim() != 2 || weightIh.size(0) != 4 * hidden || weightIh.size(1) != x.size(2))
        kernelFail("has an input weight of another shape than [4H, I]");
    const auto defaults = [&](const std::string& name, std::int64_t size) {
        if (auto t = c.optionalTensor(name)) return asFloat(*t).reshape({-1});
        return at::zeros({size}, at::kFloat);
    };
    std::vector<Direction> directions;
    directions.push_back({weightIh, RecurrentWeight(c, "weight_hh"), defaults("bias", 4 * hidden),
                          defaults("peephole", 3 * hidden), direction == "reverse"});
    if (both)
        directions.push_back({RecurrentWeight(c, "weight_ih_back"), RecurrentWeight(c, "weight_hh_back"),
                              defaults("bias_back", 4 * hidden), defaults("peephole_back", 3 * hidden), true});
    const std::int64_t d = static_cast<std::int64_t>(directions.size());
    const auto initialH = asFloat(c.tensor("initial_h")).reshape({batch, d * hidden});
    const auto initialC = asFloat(c.tensor("initial_c")).reshape({batch, d * hidden});
    const bool sequence = c.flag("output_sequence", false);
    const std::string recurrent = c.text("recurrent_activation", std::string("sigmoid"));
    const std::string cellActivation = c.text("cell_activation", std::string("tanh"));
    const std::string activation = c.text("activation", std::string("tanh"));
    const bool clipped = c.has("clip");
    const double clip = clipped ? c.number("clip") : 0.0;
    // The gate is kept within [-clip, clip]: a bound below zero (or not a
    // number) holds no value, and clamping to it would give every cell the
    // same nonsense.
    if (clipped && !(clip >= 0.0)) {
        std::ostringstream text;
        text << clip;
        kernelFail("has a negative clip " + text.str());
    }

    std::vector<at::Tensor> outputs, lastH, lastC;
    for (std::int64_t k = 0; k < d; ++k) {
        const auto& dir = directions[static_cast<std::size_t>(k)];
        if (dir.weightHh.sizes() != at::IntArrayRef({4 * hidden, hidden}) || dir.bias.numel() != 4 * hidden ||
            dir.peephole.numel() != 3 * hidden || dir.weightIh.sizes() != weightIh.sizes())
            kernelFail("has weights of inconsistent shapes");
        // Every step's input projection at once.
        const auto projected =
            (dir.weightIh.timesTranspose(x.reshape({-1, x.size(2)})) + dir.bias).reshape({steps, batch, 4 * hidden});
        const RecurrentProduct recurrentProduct(dir.weightHh, batch);
        const auto pi = dir.peephole.narrow(0, 0, hidden);
        const auto pf = dir.peephole.narrow(0, hidden, hidden);
        const auto po = dir.peephole.narrow(0, 2 * hidden, hidden);
        auto h = initialH.narrow(1, k * hidden, hidden);
        auto cell = initialC.narrow(1, k * hidden, hidden);
        std::vector<at::Tensor> ys(static_cast<std::size_t>(steps));
        c.addWork(2.0 * static_cast<double>(steps * batch) * 4.0 * hidden * (x.size(2) + hidden));
        for (std::int64_t s = 0; s < steps; ++s) {
            const std::int64_t t = dir.reverse ? steps - 1 - s : s;
            const auto gates = projected.select(0, t) + recurrentProduct(h);
            auto i = gates.narrow(1, 0, hidden);
            auto f = gates.narrow(1, hidden, hidden);
            auto o = gates.narrow(1, 2 * hidden, hidden);
            auto g = gates.narrow(1, 3 * hidden, hidden);
            if (clipped) g = at::clamp(g, -clip, clip);
            i = activate(i + pi * cell, recurrent);
            f = activate(f + pf * cell, recurrent);
            g = activate(g, cellActivation);
            cell = f * cell + i * g;
            o = activate(o + po * cell, recurrent);
            h = o * activate(cell, activation);
            ys[static_cast<std::size_t>(t)] = h;
        }
        outputs.push_back(sequence ? at::stack(ys, 0) : h.unsqueeze(0));
        lastH.push_back(h);
        lastC.push_back(cell);
    }
    c.output(d == 1 ? outputs[0] : at::cat(outputs, 2), 0);
    if (c.outputCount() > 1) c.output(d == 1 ? lastH[0] : at::cat(lastH, 1), 1);
    if (c.outputCount() > 2) c.output(d == 1 ? lastC[0] : at::cat(lastC, 1), 2);
}

void kGru(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() != 3) kernelFail("needs an input of [sequence, batch, features]");
    const std::int64_t steps = x.size(0), batch = x.size(1);
    const RecurrentWeight weightIh(c, "weight_ih");
    const RecurrentWeight weightHh(c, "weight_hh");
    if (weightIh.dim() != 2) kernelFail("has weights of another shape than [3H, I] and [3H, H]");
    const std::int64_t hidden = weightIh.size(0) / 3;
    if (weightIh.dim() != 2 || weightIh.size(0) != 3 * hidden || weightIh.size(1) != x.size(2) ||
        weightHh.sizes() != at::IntArrayRef({3 * hidden, hidden}))
        kernelFail("has weights of another shape than [3H, I] and [3H, H]");
    const auto bias =
        c.optionalTensor("bias") ? asFloat(*c.optionalTensor("bias")).reshape({-1}) : at::zeros({3 * hidden});
    const auto inputBias = c.optionalTensor("input_bias") ? asFloat(*c.optionalTensor("input_bias")).reshape({-1})
                                                          : at::zeros({3 * hidden});
    if (bias.numel() != 3 * hidden || inputBias.numel() != 3 * hidden) kernelFail("has a bias of another size than 3H");
    const std::string direction = c.text("direction", std::string("forward"));
    if (direction != "forward" && direction != "reverse") kernelFail("has an unsupported direction " + direction);
    const bool reverse = direction == "reverse";
    const bool sequence = c.flag("output_sequence", false);
    const bool resetAfter = c.flag("reset_after", false);
    const std::string recurrent = c.text("recurrent_activation", std::string("sigmoid"));
    const std::string activation = c.text("activation", std::string("tanh"));
    // Gates in the order reset, new, update.
    const auto projected =
        (weightIh.timesTranspose(x.reshape({-1, x.size(2)})) + inputBias).reshape({steps, batch, 3 * hidden});
    const RecurrentProduct recurrentProduct(weightHh, batch);
    auto h = asFloat(c.tensor("initial_h")).reshape({batch, hidden});
    std::vector<at::Tensor> ys(static_cast<std::size_t>(steps));
    c.addWork(2.0 * static_cast<double>(steps * batch) * 3.0 * hidden * (x.size(2) + hidden));
    for (std::int64_t s = 0; s < steps; ++s) {
        const std::int64_t t = reverse ? steps - 1 - s : s;
        const auto xs = projected.select(0, t);
        const auto hs = recurrentProduct(h);
        const auto r =
            activate(xs.narrow(1, 0, hidden) + hs.narrow(1, 0, hidden) + bias.narrow(0, 0, hidden), recurrent);
        const auto z = activate(
            xs.narrow(1, 2 * hidden, hidden) + hs.narrow(1, 2 * hidden, hidden) + bias.narrow(0, 2 * hidden, hidden),
            recurrent);
        at::Tensor n;
        if (resetAfter)
            n = activate(
                xs.narrow(1, hidden, hidden) + r * (hs.narrow(1, hidden, hidden) + bias.narrow(0, hidden, hidden)),
                activation);
        else
            n = activate(
                xs.narrow(1, hidden, hidden) + bias.narrow(0, hidden, hidden) + r * hs.narrow(1, hidden, hidden),
                activation);
        h = (1 - z) * n + z * h;
        ys[static_cast<std::size_t>(t)] = h;
    }
    c.output(sequence ? at::stack(ys, 0) : h.unsqueeze(0), 0);
    if (c.outputCount() > 1) c.output(h, 1);
}

void kRnn(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() != 3) kernelFail("needs an input of [sequence, batch, features]");
    const std::int64_t steps = x.size(0), batch = x.size(1);
    const RecurrentWeight weightIh(c, "weight_ih");
    const RecurrentWeight weightHh(c, "weight_hh");
    if (weightIh.dim() != 2) kernelFail("has weights of another shape than [H, I] and [H, H]");
    const std::int64_t hidden = weightIh.size(0);
    if (weightIh.dim() != 2 || weightIh.size(1) != x.size(2) || weightHh.sizes() != at::IntArrayRef({hidden, hidden}))
        kernelFail("has weights of another shape than [H, I] and [H, H]");
    const auto bias = c.optionalTensor("bias") ? asFloat(*c.optionalTensor("bias")).reshape({-1}) : at::zeros({hidden});
    const std::string direction = c.text("direction", std::string("forward"));
    if (direction != "forward" && direction != "reverse") kernelFail("has an unsupported direction " + direction);
    const bool reverse = direction == "reverse";
    const bool sequence = c.flag("output_sequence", false);
    const std::string activation = c.text("activation", std::string("tanh"));
    const auto projected = (weightIh.timesTranspose(x.reshape({-1, x.size(2)})) + bias).reshape({steps, batch, hidden});
    const RecurrentProduct recurrentProduct(weightHh, batch);
    auto h = asFloat(c.tensor("initial_h")).reshape({batch, hidden});
    std::vector<at::Tensor> ys(static_cast<std::size_t>(steps));
    for (std::int64_t s = 0; s < steps; ++s) {
        const std::int64_t t = reverse ? steps - 1 - s : s;
        h = activate(projected.select(0, t) + recurrentProduct(h), activation);
        ys[static_cast<std::size_t>(t)] = h;
    }
    c.output(sequence ? at::stack(ys, 0) : h.unsqueeze(0), 0);
    if (c.outputCount() > 1) c.output(h, 1);
}

// Every step of every sequence, in each direction, multiplies the input
// and the hidden state by their weights; on libtorch's kernels.
std::optional<Work> recurrentWork(const WorkShapes& shapes) {
    const auto x = shapes.argument("x");
    const auto hh = shapes.argument("weight_hh");
    const auto ih = shapes.argument("weight_ih");
    if (!x || !hh || !ih || x->size() != 3 || ih->size() != 2 || hh->size() != 2) return std::nullopt;
    const double directions = shapes.binds("weight_ih_back") ? 2 : 1;
    return Work{2.0 * static_cast<double>((*x)[0] * (*x)[1]) * directions * static_cast<double>((*ih)[0]) *
                    static_cast<double>((*ih)[1] + (*hh)[1]),
                true};
}

}  // namespace

void addRecurrentKernels(const AddKernel& add) {
    add.product("lstm", kLstm, recurrentWork);
    add.product("gru", kGru, recurrentWork);
    add.product("rnn", kRnn, recurrentWork);
}

}  // namespace vd::ml::mil::ops
