// Products of programs: linear layers, matmul and einsum.

#include "platform/ml/ops/OpSupport.hpp"

#include <ATen/TensorUtils.h>

#include <utility>

namespace vd::ml::mil::ops {

namespace {

// A weight as it is kept: float16 when the program stores it so (see the
// planner), else in its compute type.
at::Tensor storedWeight(KernelContext& c, std::string_view name) {
    const auto& value = c.required(name);
    if (value.isTensor() && !value.isPacked() && value.tensor.scalar_type() == at::kHalf) return value.tensor;
    return asFloat(c.tensor(name));
}

// A linear layer's bias when the product can add it itself: one value per
// output column (undefined otherwise, or when there is none).
at::Tensor productBias(KernelContext& c, std::int64_t columns) {
    const auto bias = c.optionalTensor("bias");
    if (!bias || bias->dim() != 1 || bias->size(0) != columns) return {};
    return asFloat(*bias).contiguous();
}

// X [.., k] times a weight kept compressed or laid out as panels
// (+ BIAS): the product the weight's form takes.
at::Tensor laidOutProduct(const at::Tensor& rows, const RValue& weight, const at::Tensor* bias = nullptr) {
    return weight.compressed ? weightProduct(rows, *weight.compressed, bias) : panelProduct(rows, *weight.panels, bias);
}

// X's rows of IN values for a product: a view where X has rows the product
// reads where they lie, else X copied into row order in pieces over the
// prediction's threads (a transpose's view, such as a convolution's
// channels read as a linear layer's rows, had been copied by libtorch on
// the caller alone while the helpers waited: 0.8 % of a converted Parakeet
// window's time at four threads).
at::Tensor productRows(const at::Tensor& x, std::int64_t in) {
    if (x.is_contiguous() || in == 0) return x.reshape({-1, in});
    const std::vector<std::int64_t> shape{x.numel() / in, in};
    if (const auto strides = at::detail::computeStride(x.sizes(), x.strides(), shape);
        strides && (*strides)[1] == 1 && (*strides)[0] >= in)
        return x.view(shape);
    return contiguousInPieces(x).reshape(shape);
}

// The [rows, columns] of a weight kept compressed or as panels.
std::pair<std::int64_t, std::int64_t> laidOutShape(const RValue& weight) {
    if (weight.compressed) return {weight.compressed->rows, weight.compressed->columns};
    return {weight.panels->rows, weight.panels->columns};
}

void kLinear(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (const auto& stored = c.required("weight"); stored.compressed || stored.panels) {
        const auto [out, in] = laidOutShape(stored);
        if (x.dim() < 1 || x.size(-1) != in) kernelFail("has a weight of another width than its input");
        auto shape = sizesOf(x);
        shape.back() = out;
        const auto rows = productRows(x, in);
        c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(in * out));
        const auto bias = productBias(c, out);
        auto result = laidOutProduct(rows, stored, bias.defined() ? &bias : nullptr);
        if (!bias.defined() && c.has("bias")) result.add_(asFloat(c.tensor("bias")));
        c.output(result.reshape(shape));
        return;
    }
    const auto weight = storedWeight(c, "weight");
    const auto bias = c.optionalTensor("bias");
    if (weight.dim() != 2 || x.dim() < 1 || x.size(-1) != weight.size(1))
        kernelFail("has a weight of another width than its input");
    const std::int64_t in = weight.size(1);
    const std::int64_t out = weight.size(0);
    auto shape = sizesOf(x);
    shape.back() = out;
    const auto rows = x.reshape({-1, in});
    c.addWork(2.0 * static_cast<double>(rows.size(0)) * in * out);
    const auto fused = productBias(c, out);
    auto result = weightProduct(rows, weight.contiguous(), fused.defined() ? &fused : nullptr);
    if (bias && !fused.defined()) result.add_(asFloat(*bias));
    c.output(result.reshape(shape));
}

// A float32 number where VALUE is one (of any rank up to RANK).
std::optional<float> oneNumber(const RValue* value, std::int64_t rank) {
    if (!value || !value->isTensor() || value->isPacked() || value->tensor.numel() != 1 ||
        value->tensor.dim() > rank || value->tensor.scalar_type() != at::kFloat)
        return std::nullopt;
    return value->tensor.item<float>();
}

void kMatmul(KernelContext& c) {
    auto x = c.tensor("x");
    const auto& right = c.required("y");
    if ((right.compressed || right.panels) && c.flag("transpose_y", false)) {
        // Kept compressed or as panels only against its transpose (the
        // planner's rule).
        auto lhs = asFloat(x);
        if (c.flag("transpose_x", false) && lhs.dim() >= 2) lhs = lhs.transpose(-1, -2);
        const auto [out, in] = laidOutShape(right);
        if (lhs.dim() < 1 || lhs.size(-1) != in) kernelFail("has operands whose inner dimensions differ");
        auto shape = sizesOf(lhs);
        shape.back() = out;
        const auto rows = productRows(lhs, in);
        c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(in * out));
        c.output(laidOutProduct(rows, right).reshape(shape));
        return;
    }
    if (right.isTensor() && !right.isPacked() && right.tensor.dim() == 2 && x.dim() >= 1 &&
        (right.tensor.scalar_type() == at::kHalf ||
         (right.tensor.scalar_type() == at::kFloat && x.scalar_type() == at::kFloat && x.numel() <= 4 * x.size(-1)))) {
        // A 2-D right-hand side kept as stored (a float16 weight), or a few
        // rows against a float32 one: through the weight product.
        auto lhs = asFloat(x);
        if (c.flag("transpose_x", false) && lhs.dim() >= 2) lhs = lhs.transpose(-1, -2);
        const bool transposed = c.flag("transpose_y", false);
        const auto& y = right.tensor;
        const std::int64_t k = transposed ? y.size(1) : y.size(0), n = transposed ? y.size(0) : y.size(1);
        if (lhs.size(-1) != k) kernelFail("has operands whose inner dimensions differ");
        auto shape = sizesOf(lhs);
        const auto rows = lhs.reshape({-1, k});
        c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(k) * static_cast<double>(n));
        at::Tensor result;
        if (transposed) result = weightProduct(rows, y.contiguous());
        else if (y.scalar_type() == at::kHalf) result = matrixProduct(rows, widenedWeight(y));  // not at load
        else result = fewRowProduct(rows, y);  // a few rows against a float32 [k, n], read as it lies
        shape.back() = n;
        c.output(result.reshape(shape));
        return;
    }
    auto y = c.tensor("y");
    if (c.flag("transpose_x", false) && x.dim() >= 2) x = x.transpose(-1, -2);
    if (c.flag("transpose_y", false) && y.dim() >= 2) y = y.transpose(-1, -2);
    if (x.scalar_type() == at::kFloat || y.scalar_type() == at::kFloat) {
        x = asFloat(x);
        y = asFloat(y);
    }
    if (x.dim() >= 1 && y.dim() >= 1) {
        const double k = static_cast<double>(x.size(-1));
        c.addWork(2.0 * k * static_cast<double>(x.numel() / std::max<std::int64_t>(x.size(-1), 1)) *
                  static_cast<double>(y.dim() >= 2 ? y.size(-1) : 1));
    }
    if (x.scalar_type() != at::kFloat) {
        c.output(at::matmul(x.to(at::kLong), y.to(at::kLong)));
        return;
    }
    c.output(batchedMatmul(x, y));
}

void kEinsum(KernelContext& c) {
    const auto values = c.tensors("values");
    std::vector<at::Tensor> operands;
    for (const auto& v : values) operands.push_back(asFloat(v));
    const std::string equation = c.text("equation");
    c.output(at::einsum(equation, operands));
}

// Two operations per multiply-add: each output value sums the weight's
// columns.
std::optional<Work> linearWork(const WorkShapes& shapes) {
    const auto out = shapes.output();
    const auto weight = shapes.argument("weight");
    if (!out || !weight || weight->size() != 2) return std::nullopt;
    Work work{2.0 * extentProduct(*out) * static_cast<double>((*weight)[1])};
    // Rows of at most four go through the matrix-vector kernel, which reads
    // the whole weight for them.
    if (!out->empty() && out->back() > 0 && extentProduct(*out) / static_cast<double>(out->back()) <= 4)
        work.fewRowWeightValues = extentProduct(*weight);
    return work;
}

// Each output value sums X's last extent, or the one before it when X is
// transposed.
std::optional<Work> matmulWork(const WorkShapes& shapes) {
    const auto out = shapes.output();
    const auto x = shapes.argument("x");
    if (!out || !x || x->empty()) return std::nullopt;
    const auto flag = shapes.constantInteger("transpose_x");
    const bool transposed = flag && *flag != 0;
    const auto inner = transposed && x->size() >= 2 ? (*x)[x->size() - 2] : x->back();
    return Work{2.0 * extentProduct(*out) * static_cast<double>(inner)};
}

// An equation's work is not read from it: a program with one has no
// declared work.
std::optional<Work> einsumWork(const WorkShapes&) { return std::nullopt; }

}  // namespace

bool linearFinished(KernelContext& linear, const FinishingSteps& after) {
    const auto& stored = linear.required("weight");
    if (!stored.panels || !productFinishRuns() || !linear.has("x")) return false;
    const auto x = asFloat(linear.tensor("x"));
    const auto [out, in] = laidOutShape(stored);
    if (x.dim() < 1 || x.size(-1) != in || x.scalar_type() != at::kFloat) return false;
    const auto bias = productBias(linear, out);
    if (!bias.defined() && linear.has("bias")) return false;
    auto shape = sizesOf(x);
    shape.back() = out;
    ProductFinish finish;
    KernelContext* last = nullptr;
    if (after.reshape || after.transpose) {
        if (!after.reshape || !after.transpose || after.activation || after.scale || after.add ||
            after.reshape->operation().type != "reshape" || after.transpose->operation().type != "transpose")
            return false;
        // [1, rows, out] into [1, rows, heads, columns], then [1, heads,
        // rows, columns]: one item, and heads of whole panels.
        const auto split = after.reshape->integers("shape");
        const auto perm = after.transpose->integers("perm");
        const std::int64_t rows = x.numel() / in;
        if (split.size() != 4 || split[0] != 1 || split[1] != rows || split[2] < 1 || split[3] < 1 ||
            split[2] * split[3] != out || split[3] % WeightPanels::kWidth != 0 ||
            perm != std::vector<std::int64_t>{0, 2, 1, 3} || after.transpose->outputCount() != 1 || in == 0)
            return false;
        finish.headColumns = split[3];
        linear.addWork(2.0 * static_cast<double>(rows) * static_cast<double>(in * out));
        const auto product = panelProduct(productRows(x, in), *stored.panels, bias.defined() ? &bias : nullptr,
                                          &finish);
        after.transpose->output(product.reshape({1, split[2], rows, split[3]}));
        return true;
    }
    if (after.activation) {
        if (after.activation->operation().type != "silu") return false;
        finish.activation = ProductFinish::Activation::silu;
        last = after.activation;
    }
    if (after.scale) {
        const auto number = oneNumber(after.scale->value(after.scaleOther), static_cast<std::int64_t>(shape.size()));
        if (!number || after.scale->operation().type != "mul") return false;
        finish.scaled = true;
        finish.scale = *number;
        last = after.scale;
    }
    at::Tensor addend;
    if (after.add) {
        const auto* other = after.add->value(after.addOther);
        if (!other || !other->isTensor() || other->isPacked() || after.add->operation().type != "add") return false;
        addend = other->tensor;
        if (addend.scalar_type() != at::kFloat || sizesOf(addend) != shape) return false;
        addend = addend.reshape({-1, out});
        if (addend.stride(1) != 1 || addend.stride(0) < out) addend = contiguousInPieces(addend);
        finish.addend = addend.data_ptr<float>();
        finish.addendLd = addend.stride(0);
        last = after.add;
    }
    if (!last || last->outputCount() != 1) return false;
    const auto rows = productRows(x, in);
    linear.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(in * out));
    last->output(panelProduct(rows, *stored.panels, bias.defined() ? &bias : nullptr, &finish).reshape(shape));
    return true;
}

bool linearGated(KernelContext& linear, KernelContext& first, KernelContext& second, KernelContext& gate) {
    const auto& stored = linear.required("weight");
    if (!stored.panels || !productFinishRuns() || !linear.has("x")) return false;
    const auto x = asFloat(linear.tensor("x"));
    const auto [out, in] = laidOutShape(stored);
    if (x.dim() < 1 || x.size(-1) != in || in == 0 || x.scalar_type() != at::kFloat ||
        out % (2 * WeightPanels::kWidth) != 0 || x.numel() / in <= 4)
        return false;
    const auto bias = productBias(linear, out);
    if (!bias.defined() && linear.has("bias")) return false;
    // Each slice whole along every axis but the last, of which FIRST takes
    // [0, out / 2) and SECOND the rest; no strides or masks.
    auto shape = sizesOf(x);
    shape.back() = out;
    const auto halfOf = [&](KernelContext& slice, std::int64_t from) {
        for (const char* name : {"stride", "begin_mask", "end_mask", "squeeze_mask"})
            if (slice.has(name)) {
                const auto values = slice.integers(name);
                for (const auto v : values)
                    if (v != (std::string_view(name) == "stride" ? 1 : 0)) return false;
            }
        const auto begin = slice.integers("begin"), end = slice.integers("end");
        if (begin.size() != shape.size() || end.size() != shape.size()) return false;
        for (std::size_t d = 0; d + 1 < shape.size(); ++d)
            if (begin[d] != 0 || end[d] != shape[d]) return false;
        return begin.back() == from && end.back() == from + out / 2;
    };
    if (!halfOf(first, 0) || !halfOf(second, out / 2)) return false;
    const auto rows = productRows(x, in);
    linear.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(in * out));
    shape.back() = out / 2;
    gate.output(gatedPanelProduct(rows, *stored.panels, bias.defined() ? &bias : nullptr, true).reshape(shape));
    return true;
}

namespace {

// SHAPE (a reshape's, -1 for one extent) resolved for VALUES elements;
// nothing where it asks for another count or holds a 0 (an extent taken
// from the input, which these steps never write).
std::optional<std::vector<std::int64_t>> resolvedShape(std::vector<std::int64_t> shape, std::int64_t values) {
    std::int64_t known = 1;
    int inferred = -1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == -1 && inferred < 0) inferred = static_cast<int>(i);
        else if (shape[i] <= 0) return std::nullopt;
        else known *= shape[i];
    }
    if (inferred >= 0) {
        if (known == 0 || values % known != 0) return std::nullopt;
        shape[static_cast<std::size_t>(inferred)] = values / known;
    } else if (known != values) {
        return std::nullopt;
    }
    return shape;
}

// Whether SLICE, of a value of SHAPE, keeps every extent whole but the one
// at AXIS (counted from the end), of which it keeps [FROM, FROM + LENGTH).
bool slicesOneAxis(KernelContext& slice, const std::vector<std::int64_t>& shape, std::size_t axis, std::int64_t from,
                   std::int64_t length) {
    std::vector<DimSlice> ranges;
    try {
        ranges = sliceRanges(slice, at::zeros({1}).expand(shape));
    } catch (const KernelError&) {
        return false;  // the slice, run as its own step, says what is wrong
    }
    for (std::size_t d = 0; d < shape.size(); ++d) {
        const bool cut = d == shape.size() - 1 - axis;
        const auto& r = ranges[d];
        if (r.step != 1 || r.squeeze || r.begin != (cut ? from : 0) || r.length != (cut ? length : shape[d]))
            return false;
    }
    return true;
}

}  // namespace

bool shiftedPositions(KernelContext& matmul, KernelContext& pad, KernelContext& spread, KernelContext& dropped,
                      KernelContext& rows, KernelContext& kept, const std::vector<ShiftedAdd>& adds) {
    KernelContext& last = adds.empty() ? kept : *adds.back().add;
    if (matmul.flag("transpose_x", false) || matmul.flag("transpose_y", false) || last.outputCount() != 1 ||
        !matmul.has("x") || adds.size() > 2)
        return false;
    const auto& right = matmul.required("y");
    if (!right.isTensor() || right.isPacked() || right.compressed || right.panels) return false;
    const auto x = matmul.tensor("x");
    const auto& y = right.tensor;
    if (x.scalar_type() != at::kFloat || (y.scalar_type() != at::kFloat && y.scalar_type() != at::kHalf) ||
        x.dim() < 2 || y.dim() != x.dim())
        return false;
    const std::int64_t t = x.size(-2), e = x.size(-1);
    if (t < 1 || e < 1 || y.size(-2) != e || y.size(-1) != 2 * t - 1) return false;
    auto batch = sizesOf(x);
    batch.resize(batch.size() - 2);
    for (std::size_t d = 0; d < batch.size(); ++d)
        if (y.size(static_cast<std::int64_t>(d)) != batch[d]) return false;
    const auto with = [&](std::int64_t a, std::int64_t b) {
        auto shape = batch;
        shape.push_back(a);
        shape.push_back(b);
        return shape;
    };
    std::int64_t values = 2 * t * t;
    for (const auto extent : batch) values *= extent;
    // A zero column before each row of the product, and nothing else (a
    // pad without one is left to its own step to refuse).
    const auto given = pad.optionalIntegers("pad");
    if (!given) return false;
    const auto& padding = *given;
    if (pad.text("mode", std::string("constant")) != "constant" || pad.number("constant_val", 0.0) != 0.0 ||
        padding.size() < 2 || padding.size() % 2 || padding.size() / 2 > static_cast<std::size_t>(x.dim()))
        return false;
    for (std::size_t i = 0; i + 2 < padding.size(); ++i)
        if (padding[i] != 0) return false;
    if (padding[padding.size() - 2] != 1 || padding.back() != 0) return false;
    // Read as [2t, t], its first row dropped, read as [t, 2t - 1], its first
    // t columns kept.
    const auto spreadShape = spread.optionalIntegers("shape"), rowsShape = rows.optionalIntegers("shape");
    if (!spreadShape || !rowsShape || resolvedShape(*spreadShape, values) != with(2 * t, t) ||
        !slicesOneAxis(dropped, with(2 * t, t), 1, 1, 2 * t - 1) ||
        resolvedShape(*rowsShape, values - values / (2 * t)) != with(t, 2 * t - 1) ||
        !slicesOneAxis(kept, with(t, 2 * t - 1), 0, 0, t))
        return false;
    // Values of the scores' shape, or broadcast to it, added in turn.
    const auto scores = with(t, t);
    std::vector<at::Tensor> addends;
    for (const auto& step : adds) {
        const auto* other = step.add->value(step.other);
        if (!other || !other->isTensor() || other->isPacked() || other->tensor.scalar_type() != at::kFloat ||
            step.add->operation().type != "add")
            return false;
        const auto& addend = other->tensor;
        if (addend.dim() > static_cast<std::int64_t>(scores.size())) return false;
        for (std::int64_t d = 1; d <= addend.dim(); ++d) {
            const auto extent = addend.size(-d);
            if (extent != 1 && extent != scores[scores.size() - static_cast<std::size_t>(d)]) return false;
        }
        addends.push_back(addend);
    }
    matmul.addWork(2.0 * static_cast<double>(values / 2) * static_cast<double>(e));
    last.output(shiftedPositionsProduct(x, y, addends));
    return true;
}

void addLinearAlgebraKernels(const AddKernel& add) {
    add.product("linear", kLinear, linearWork);
    add.product("matmul", kMatmul, matmulWork);
    add.product("einsum", kEinsum, einsumWork);
}

}  // namespace vd::ml::mil::ops
