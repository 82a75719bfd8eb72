// Reductions over axes and the arg-reductions.

#include "platform/ml/ops/OpSupport.hpp"

namespace vd::ml::mil::ops {

namespace {

// Reduces a tensor over chosen axes, or finds the index of its largest or smallest element along
// one. The reductions share one template whose number picks the formula, and take their axes from
// this function: sorted, without duplicates, and all of them where none are given. The
// arg-reductions resolve their single axis themselves.
std::vector<std::int64_t> reductionAxes(KernelContext& c, const at::Tensor& x) {
    std::vector<std::int64_t> axes;
    if (c.has("axes")) axes = normalizeAxes(c.integers("axes"), x.dim());
    if (axes.empty())
        for (std::int64_t d = 0; d < x.dim(); ++d) axes.push_back(d);
    return axes;
}

template <int Kind>
void reduce(KernelContext& c) {
    auto x = c.tensor("x");
    const auto axes = reductionAxes(c, x);
    const bool keep = c.flag("keep_dims", false);
    // Anything but float32 counts as integral here, and sums and products then accumulate in
    // int64.
    const bool integral = x.scalar_type() != at::kFloat;
    at::Tensor out;
    if (x.dim() == 0) {
        out = x;
    } else {
        switch (Kind) {
            case 0: out = integral ? x.to(at::kLong).sum(axes, keep) : x.sum(axes, keep); break;
            case 1: out = asFloat(x).mean(axes, keep); break;
            case 2: out = at::amax(x, axes, keep); break;
            case 3: out = at::amin(x, axes, keep); break;
            case 4: {
                out = integral ? x.to(at::kLong) : x;
                // prod takes one axis at a time, so the highest goes first: without keep_dims,
                // removing an axis renumbers those above it. For [2, 3, 4] over {0, 2}, axis 2
                // leaves [2, 3] and axis 0 then [3]; starting at 0 would leave no axis 2.
                for (auto it = axes.rbegin(); it != axes.rend(); ++it) out = out.prod(*it, keep);
                break;
            }
            case 5: out = (asFloat(x) * asFloat(x)).sum(axes, keep); break;
            case 6: out = at::abs(asFloat(x)).sum(axes, keep); break;
            case 7: out = at::sqrt((asFloat(x) * asFloat(x)).sum(axes, keep)); break;
            case 8: out = at::log(asFloat(x).sum(axes, keep)); break;
            // Stays finite where exponentiating first would overflow: e^100 is already beyond
            // float32.
            case 9: out = at::logsumexp(asFloat(x), axes, keep); break;
        }
    }
    c.output(out);
}

template <bool Max>
void argReduce(KernelContext& c) {
    const auto x = c.tensor("x");
    // A scalar has no axis to normalize, and its one element has index 0.
    if (x.dim() == 0) {
        c.output(at::zeros({}, at::kInt));
        return;
    }
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), x.dim());
    const bool keep = c.flag("keep_dims", false);
    c.output(Max ? at::argmax(x, axis, keep) : at::argmin(x, axis, keep));
}

}  // namespace

// The template numbers must match the case labels in reduce, since nothing else ties a name to its
// formula.
void addReductionsKernels(const AddKernel& add) {
    add("reduce_sum", reduce<0>);
    add("reduce_mean", reduce<1>);
    add("reduce_max", reduce<2>);
    add("reduce_min", reduce<3>);
    add("reduce_prod", reduce<4>);
    add("reduce_sum_square", reduce<5>);
    add("reduce_l1_norm", reduce<6>);
    add("reduce_l2_norm", reduce<7>);
    add("reduce_log_sum", reduce<8>);
    add("reduce_log_sum_exp", reduce<9>);
    add("reduce_argmax", argReduce<true>);
    add("reduce_argmin", argReduce<false>);
}

}  // namespace vd::ml::mil::ops
