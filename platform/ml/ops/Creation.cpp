// Tensors made from values: fills, ranges, one-hot, band parts, cumulative sums, sorting and selection.

#include "platform/ml/ops/OpSupport.hpp"

#include <utility>

namespace vd::ml::mil::ops {

namespace {

void kFill(KernelContext& c) {
    const auto shape = createdShape(c.integers("shape"));
    c.output(at::full(shape, c.number("value", 0.0), at::kDouble));
}

// Length is ceil((end - start) / step), never below zero, so END itself is left out: 0 to 5 by 2
// gives ceil(2.5) = 3 values, 0, 2 and 4. A step that points away from END gives an empty range.
void kRange1d(KernelContext& c) {
    const double start = c.number("start");
    const double end = c.number("end");
    const double step = c.number("step");
    if (step == 0 || !std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step))
        kernelFail("has an invalid range");
    const double count = std::max(0.0, std::ceil((end - start) / step));
    // Capped before the cast because the quotient can exceed int64 or be infinite even for finite
    // inputs, and such a cast is undefined. The size is checked before arange allocates anything.
    checkCreated(static_cast<std::int64_t>(std::min(count, 1e18)));
    const auto index = at::arange(static_cast<std::int64_t>(count), at::kDouble);
    // Each value is computed from its index rather than by repeated addition, so rounding errors
    // do not build up along the range.
    c.output(index * step + start);
}

void kOneHot(KernelContext& c) {
    const auto indices = asIndex(c.tensor("indices"));
    const std::int64_t depth = c.integer("one_hot_vector_size");
    if (depth < 0) kernelFail("has a negative vector size");
    checkCreated(indices.numel() * std::max<std::int64_t>(depth, 1));
    // The result has one dimension more than the indices, so the axis is normalized against that
    // larger rank.
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), indices.dim() + 1);
    const double on = c.number("on_value", 1.0);
    const double off = c.number("off_value", 0.0);
    // at::one_hot throws on a class outside [0, depth), so such indices are replaced by 0 and
    // their rows cleared afterwards by the mask. With depth 3, index 5 becomes 0, gives [1, 0, 0],
    // and the mask turns it into [0, 0, 0], which ends up as all off_value.
    const auto valid = (indices >= 0) & (indices < depth);
    const auto safe = at::where(valid, indices, at::zeros_like(indices));
    auto hot = at::one_hot(safe, depth).to(at::kDouble) * valid.unsqueeze(-1).to(at::kDouble);
    hot = hot * (on - off) + off;
    c.output(hot.movedim(-1, axis));
}

// Keeps the elements of each trailing matrix near its diagonal and zeroes the others. Row minus
// column is the distance below the diagonal: with lower 0 and upper 1, element (2, 0) has distance
// 2 and is cleared, while (0, 1) stays. A negative bound leaves its side whole.
void kBandPart(KernelContext& c) {
    const auto x = c.tensor("x");
    if (x.dim() < 2) kernelFail("needs two dimensions");
    const std::int64_t lower = c.integer("lower", -1);
    const std::int64_t upper = c.integer("upper", -1);
    const std::int64_t m = x.size(-2), n = x.size(-1);
    const auto rows = at::arange(m, at::kLong).unsqueeze(1);
    const auto cols = at::arange(n, at::kLong).unsqueeze(0);
    auto keep = at::ones({m, n}, at::kBool);
    if (lower >= 0) keep = keep & ((rows - cols) <= lower);
    if (upper >= 0) keep = keep & ((cols - rows) <= upper);
    c.output(at::where(keep, x, at::zeros_like(x)));
}

void kCumsum(KernelContext& c) {
    auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), x.dim());
    const bool reverse = c.flag("reverse", false);
    const bool exclusive = c.flag("exclusive", false);
    if (reverse) x = x.flip(axis);
    auto out = at::cumsum(x, axis);
    // Must come before the flip back, while x and out run in the same direction. For [1, 2, 3]
    // with both flags: flipped [3, 2, 1], summed [3, 5, 6], less x [0, 3, 5], flipped back [5, 3,
    // 0].
    if (exclusive) out = out - x;
    if (reverse) out = out.flip(axis);
    c.output(out);
}

// Values and indices of the K largest (smallest) along AXIS; ties keep the
// lower index first.
std::pair<at::Tensor, at::Tensor> sortedSelection(const at::Tensor& x, std::int64_t k, std::int64_t axis,
                                                  bool ascending) {
    if (k == 1) {
        const auto index = ascending ? at::argmin(x, axis, true) : at::argmax(x, axis, true);
        return {at::gather(x, axis, index), index};
    }
    // The sort has to be stable for equal values to stay in index order, in the descending
    // direction too.
    auto [values, indices] = at::sort(x, true, axis, !ascending);
    return {values.narrow(axis, 0, k), indices.narrow(axis, 0, k)};
}

void kTopk(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), x.dim());
    const std::int64_t k = c.integer("k", 1);
    if (k < 0 || k > x.size(axis)) kernelFail("asks for more elements than its axis holds");
    const bool ascending = c.flag("ascending", false);
    auto [values, indices] = sortedSelection(x, k, axis, ascending);
    if (!c.flag("sort", true)) {
        // Unsorted: keep the selected elements in index order.
        auto [order, position] = at::sort(indices, false, axis, false);
        // The values follow their indices into the new order. For [5, 1, 9] with k 2, the
        // selection is [9, 5] at [2, 0]; position is [1, 0], giving [5, 9] at [0, 2].
        values = at::gather(values, axis, position);
        indices = order;
    }
    c.output(values, 0);
    if (c.outputCount() > 1) c.output(indices, 1);
}

void kArgsort(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), x.dim());
    c.output(std::get<1>(at::sort(x, true, axis, !c.flag("ascending", false))));
}

// Gives one row of coordinates per nonzero element, so the output's length depends on the values:
// [[0, 7], [0, 0]] gives [[0, 1]].
void kNonZero(KernelContext& c) { c.output(at::nonzero(c.tensor("x"))); }

void kSelect(KernelContext& c) {
    const auto condition = c.tensor("cond").ne(0);
    auto a = c.tensor("a");
    auto b = c.tensor("b");
    if (a.scalar_type() != b.scalar_type()) {
        a = asFloat(a);
        b = asFloat(b);
    }
    c.output(at::where(condition, a, b));
}

}  // namespace

void addCreationKernels(const AddKernel& add) {
    add("fill", kFill, 15, true, true);
    add("range_1d", kRange1d, 15, true, true);
    add("one_hot", kOneHot, 15, true, true);
    add("band_part", kBandPart);
    add("cumsum", kCumsum);
    add("topk", kTopk);
    add("argsort", kArgsort);
    add("non_zero", kNonZero);
    add("select", kSelect);
}

}  // namespace vd::ml::mil::ops
