// Shapes and movement: reshapes, transposes, joins, slices, tiling, padding, rearrangements.

#include "platform/ml/ops/OpSupport.hpp"
#include "platform/ml/kernels/TorchThreads.hpp"

#include <ATen/TensorUtils.h>

namespace vd::ml::mil::ops {

namespace {

// Resolves the shape in two steps: zeros become sizes of the input, then the single -1 takes what
// is left. The order matters, since the -1 is worked out from the resolved zeros.
void kReshape(KernelContext& c) {
    const auto x = c.tensor("x");
    auto shape = c.integers("shape");
    const std::int64_t rank = x.dim();
    const std::int64_t k = static_cast<std::int64_t>(shape.size());
    int inferred = -1;
    for (std::int64_t i = 0; i < k; ++i) {
        auto& extent = shape[static_cast<std::size_t>(i)];
        if (extent == 0) {
            if (c.opset() >= 17) {
                // From opset 17 a 0 is matched from the right, and is 1 where the input has no
                // such dimension. For an input of 2 x 3 x 4 x 5 and shape {0, -1}, the 0 reads
                // dimension 4 - 2 + 0 = 2, so 4, and the -1 becomes 120 / 4 = 30.
                const std::int64_t source = rank - k + i;
                extent = source >= 0 ? x.size(source) : 1;
            } else {
                // Before opset 17 a 0 copies the size at the same position, which is only defined
                // when both ranks agree.
                if (k != rank) kernelFail("has a 0 in its shape for another rank");
                extent = x.size(i);
            }
        } else if (extent == -1) {
            if (inferred >= 0) kernelFail("has two -1 in its shape");
            inferred = static_cast<int>(i);
        } else if (extent < 0) {
            kernelFail("has a negative size in its shape");
        }
    }
    if (inferred >= 0) {
        std::int64_t known = 1;
        for (std::int64_t i = 0; i < k; ++i)
            if (i != inferred) known *= shape[static_cast<std::size_t>(i)];
        // A known product of 0 would divide by zero, and any size would fit the -1 then, so it is
        // refused even for an empty input.
        if (known == 0 || x.numel() % known != 0) kernelFail("cannot infer the -1 of its shape");
        shape[static_cast<std::size_t>(inferred)] = x.numel() / known;
    }
    // Also covers shapes without a -1, which nothing has compared with the input so far.
    if (product(shape) != x.numel()) kernelFail("asks another number of elements than its input holds");
    // A view where the layout allows one; else the copy libtorch would make,
    // in pieces over the prediction's threads (attention's heads put back
    // side by side are copied at every layer).
    if (at::detail::computeStride(x.sizes(), x.strides(), shape)) c.output(x.view(shape));
    else c.output(contiguousInPieces(x).view(shape));
}

// The axes name positions in the result, so they are normalized against the final rank and not
// that of X.
void kExpandDims(KernelContext& c) {
    auto x = c.tensor("x");
    const auto axes = c.integers("axes");
    const std::int64_t rank = x.dim() + static_cast<std::int64_t>(axes.size());
    auto normalized = normalizeAxes(axes, rank);
    // A shorter list back from normalizeAxes means that two axes named the same position, such as
    // 0 and -3 in a result of rank 3.
    if (normalized.size() != axes.size()) kernelFail("repeats an axis");
    // Counts on ascending axes, so that later insertions do not move earlier ones. Axes {0, 2} on
    // 3 x 4 give 1 x 3 x 4, then 1 x 3 x 1 x 4.
    for (const auto axis : normalized) x = x.unsqueeze(axis);
    c.output(x);
}

void kSqueeze(KernelContext& c) {
    auto x = c.tensor("x");
    // Without axes, every dimension of size 1 goes.
    if (!c.has("axes")) {
        c.output(x.squeeze());
        return;
    }
    auto axes = normalizeAxes(c.integers("axes"), x.dim());
    // Runs from the highest axis down, since removing a dimension renumbers those after it. A
    // named axis whose size is not 1 is kept without an error.
    for (auto it = axes.rbegin(); it != axes.rend(); ++it)
        if (x.size(*it) == 1) x = x.squeeze(*it);
    c.output(x);
}

void kTranspose(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto perm = c.integers("perm");
    if (static_cast<std::int64_t>(perm.size()) != x.dim()) kernelFail("has a permutation of another rank");
    std::vector<std::int64_t> normalized;
    for (const auto p : perm) normalized.push_back(normalizeAxis(p, x.dim()));
    // Sorted, a permutation must read 0, 1, 2 and so on. {0, -1, 1} normalizes to {0, 2, 1} and
    // passes; {0, 0, 2} fails at its second entry. The sort works on a copy because permute needs
    // the given order.
    auto sorted = normalized;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<std::int64_t>(i)) kernelFail("has no permutation");
    c.output(x.permute(normalized));
}

void kConcat(KernelContext& c) {
    auto values = c.tensors("values");
    const std::int64_t rank = values.front().dim();
    const std::int64_t axis = normalizeAxis(c.integer("axis"), rank);
    // One float32 value makes all of them go through asFloat, so the join sees a common type;
    // without one they are joined as they come.
    bool anyFloat = false;
    for (const auto& v : values) anyFloat = anyFloat || v.scalar_type() == at::kFloat;
    for (auto& v : values) {
        if (v.dim() != rank) kernelFail("joins tensors of different ranks");
        if (anyFloat) v = asFloat(v);
    }
    if (c.flag("interleave", false)) {
        // Stacking right behind the axis and merging the two dimensions alternates the inputs:
        // {a0, a1} and {b0, b1} become a0, b0, a1, b1. Unlike the plain join, this needs equal
        // shapes.
        c.output(at::stack(values, axis + 1).flatten(axis, axis + 1));
        return;
    }
    c.output(at::cat(values, axis));
}

// Hands out views of consecutive ranges along one axis, copying nothing. Explicit split_sizes win
// over num_splits, which defaults to the number of results.
void kSplit(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis"), x.dim());
    const std::size_t parts = c.outputCount();
    std::vector<std::int64_t> sizes;
    if (c.has("split_sizes")) {
        sizes = c.integers("split_sizes");
    } else {
        const std::int64_t count = c.integer("num_splits", static_cast<std::int64_t>(parts));
        if (count < 1 || x.size(axis) % count != 0) kernelFail("cannot split its axis into equal parts");
        sizes.assign(static_cast<std::size_t>(count), x.size(axis) / count);
    }
    // Has to hold before the last loop, which reads one size for each result.
    if (sizes.size() != parts) kernelFail("has another number of parts than results");
    std::int64_t sum = 0;
    for (const auto s : sizes) {
        if (s < 0) kernelFail("has a negative part size");
        sum += s;
    }
    // The parts must cover the axis exactly. An axis of 10 with sizes {3, 3, 4} is cut at 0, 3 and
    // 6.
    if (sum != x.size(axis)) kernelFail("has part sizes that do not add up to its axis");
    std::int64_t start = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        c.output(x.narrow(axis, start, sizes[i]), i);
        start += sizes[i];
    }
}

void kStack(KernelContext& c) {
    auto values = c.tensors("values");
    // Normalized against the rank of the result, one more than the inputs', so that the new axis
    // may come last: -1 on matrices means 2.
    const std::int64_t axis = normalizeAxis(c.integer("axis"), values.front().dim() + 1);
    c.output(at::stack(values, axis));
}

}  // namespace

// Resolves begin, end, stride and the masks against the sizes of X into one begin, length and step
// per dimension, which applySlices then carries out. It reads only the shape of X, no elements.
std::vector<DimSlice> sliceRanges(KernelContext& c, const at::Tensor& x) {
    const std::int64_t rank = x.dim();
    const auto begin = c.integers("begin");
    const auto end = c.integers("end");
    const auto stride =
        c.optionalIntegers("stride").value_or(std::vector<std::int64_t>(static_cast<std::size_t>(rank), 1));
    // Reads an optional mask as one bool per dimension: absent means all false, and any value but
    // 0 counts as set.
    const auto flags = [&](std::string_view name) {
        std::vector<bool> out(static_cast<std::size_t>(rank), false);
        if (c.has(name)) {
            const auto values = c.integers(name);
            if (static_cast<std::int64_t>(values.size()) != rank) kernelFail("has a mask of another rank");
            for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] != 0;
        }
        return out;
    };
    const auto beginMask = flags("begin_mask");
    const auto endMask = flags("end_mask");
    const auto squeezeMask = flags("squeeze_mask");
    // The loop below indexes all three lists by dimension, so their lengths are settled first.
    if (static_cast<std::int64_t>(begin.size()) != rank || static_cast<std::int64_t>(end.size()) != rank ||
        static_cast<std::int64_t>(stride.size()) != rank)
        kernelFail("has begin, end or stride of another rank than its input");
    std::vector<DimSlice> slices(static_cast<std::size_t>(rank));
    for (std::int64_t d = 0; d < rank; ++d) {
        const auto i = static_cast<std::size_t>(d);
        const std::int64_t size = x.size(d);
        const std::int64_t step = stride[i];
        if (step == 0) kernelFail("has a stride of 0");
        auto& slice = slices[i];
        slice.step = step;
        // A squeezed dimension takes the one element at begin and ignores end and the other masks.
        // An index outside the dimension fails here, whereas ranges are clamped. With a length of
        // 1 the sign of the step makes no difference.
        if (squeezeMask[i]) {
            std::int64_t index = begin[i] < 0 ? begin[i] + size : begin[i];
            if (index < 0 || index >= size) kernelFail("takes an element outside its input");
            slice.begin = index;
            slice.length = 1;
            slice.squeeze = true;
            continue;
        }
        std::int64_t start, stop;
        if (step > 0) {
            // Negative bounds count from the end, then both are clamped into 0 to size. For size
            // 10, begin -7, end 9 and stride 4: start 3, stop 9, and the length (6 + 3) / 4 = 2,
            // the elements 3 and 7.
            start = beginMask[i] ? 0 : begin[i];
            stop = endMask[i] ? size : end[i];
            if (start < 0) start += size;
            if (stop < 0) stop += size;
            start = std::clamp<std::int64_t>(start, 0, size);
            stop = std::clamp<std::int64_t>(stop, 0, size);
            slice.length = stop > start ? (stop - start + step - 1) / step : 0;
        } else {
            start = beginMask[i] ? size - 1 : begin[i];
            // Going backwards, the open end lies before element 0, at -1. A plain -1 would become
            // the last element when size is added, so the mask uses -size - 1, which lands on -1.
            stop = endMask[i] ? -size - 1 : end[i];
            if (start < 0) start += size;
            if (stop < 0) stop += size;
            // The range here is -1 to size - 1, as start is an element and stop may be the place
            // before the first. For size 5 and step -2 with both masks set: start 4, stop -1, and
            // the length (5 + 2 - 1) / 2 = 3, the elements 4, 2 and 0.
            start = std::clamp<std::int64_t>(start, -1, size - 1);
            stop = std::clamp<std::int64_t>(stop, -1, size - 1);
            slice.length = start > stop ? (start - stop + (-step) - 1) / (-step) : 0;
        }
        slice.begin = start;
    }
    return slices;
}

// The selected part of X; a view for positive steps.
at::Tensor applySlices(at::Tensor x, const std::vector<DimSlice>& slices, bool squeeze) {
    // Goes from the last dimension to the first, so that a squeeze does not renumber the
    // dimensions still to be cut.
    for (std::int64_t d = static_cast<std::int64_t>(slices.size()) - 1; d >= 0; --d) {
        const auto& s = slices[static_cast<std::size_t>(d)];
        if (s.length == 0) {
            // An empty range may begin at size, or at -1 for a negative step, so its begin is not
            // used.
            x = x.narrow(d, 0, 0);
        } else if (s.step > 0) {
            // The end is one past the last element taken: begin 3, length 2 and step 4 slice 3 to
            // 8 and give elements 3 and 7.
            x = x.slice(d, s.begin, s.begin + (s.length - 1) * s.step + 1, s.step);
        } else {
            // Tensor slices take positive steps only, so the dimension is flipped and begin
            // mirrored. For size 5, begin 3, step -2 and length 2, first is 1; positions 1 and 3
            // of the flipped dimension are elements 3 and 1.
            const std::int64_t size = x.size(d);
            const std::int64_t first = size - 1 - s.begin;
            x = x.flip(d).slice(d, first, first + (s.length - 1) * (-s.step) + 1, -s.step);
        }
        if (squeeze && s.squeeze) x = x.squeeze(d);
    }
    return x;
}

namespace {

void kSliceByIndex(KernelContext& c) {
    // A float16 value (a weight, or a state read as stored) is sliced as it
    // is, and only the slice widened.
    const auto x = tensorKeepingHalf(c, "x");
    c.output(applySlices(x, sliceRanges(c, x), true));
}

void kSliceBySize(KernelContext& c) {
    auto x = c.tensor("x");
    const auto begin = c.integers("begin");
    const auto size = c.integers("size");
    if (static_cast<std::int64_t>(begin.size()) != x.dim() || static_cast<std::int64_t>(size.size()) != x.dim())
        kernelFail("has begin or size of another rank than its input");
    for (std::int64_t d = 0; d < x.dim(); ++d) {
        const auto i = static_cast<std::size_t>(d);
        std::int64_t start = begin[i] < 0 ? begin[i] + x.size(d) : begin[i];
        // A negative size takes everything from start to the end. Nothing is clamped: a range that
        // leaves the input fails. With 10 elements, begin -4 and size -1 give start 6 and length
        // 4. Each pass narrows only its own dimension, so x.size(d) is still the input's.
        std::int64_t length = size[i] < 0 ? x.size(d) - start : size[i];
        if (start < 0 || length < 0 || start + length > x.size(d)) kernelFail("takes a slice outside its input");
        x = x.narrow(d, start, length);
    }
    c.output(x);
}

void kTile(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto reps = c.integers("reps");
    // Each dimension needs its own count; a shorter or longer list is refused, though libtorch's
    // repeat would accept extra leading counts.
    if (static_cast<std::int64_t>(reps.size()) != x.dim()) kernelFail("has reps of another rank than its input");
    std::vector<std::int64_t> shape;
    for (std::int64_t d = 0; d < x.dim(); ++d) shape.push_back(x.size(d) * reps[static_cast<std::size_t>(d)]);
    // The grown shape goes to createdShape before repeat allocates it.
    createdShape(shape);
    c.output(x.repeat(reps));
}

// A float32 constant pad of X (PAD: before and after for each of its last
// dimensions, none negative) into SHAPE, cut along the longest dimension
// that is not padded: each piece fills its part of the result with the
// value and copies its part of X in, the fill and copy libtorch's pad makes
// on the whole (a converted Parakeet window's relative-position shift pads
// 8 x 188 rows of 375 scores: on the caller alone while three helpers
// waited, 0.9 % of its time at four threads). False (nothing done) where no
// such dimension or step is.
bool padInPieces(KernelContext& c, const at::Tensor& x, const std::vector<std::int64_t>& pad,
                 const std::vector<std::int64_t>& shape) {
    if (x.scalar_type() != at::kFloat) return false;
    std::int64_t values = 1;
    for (const auto extent : shape) values *= extent;
    if (!splitsValues(values) || x.numel() == 0) return false;
    // FIRST is the first dimension that has a pad pair; those in front of it are never padded.
    const std::int64_t n = static_cast<std::int64_t>(pad.size() / 2), first = x.dim() - n;
    // BEFORE and AFTER may only be asked for dimensions from FIRST on, as a smaller one would
    // index in front of the list. The checks below test d >= first ahead of each call for that
    // reason.
    const auto before = [&](std::int64_t d) { return pad[static_cast<std::size_t>(2 * (d - first))]; };
    const auto after = [&](std::int64_t d) { return pad[static_cast<std::size_t>(2 * (d - first) + 1)]; };
    std::int64_t along = -1;
    for (std::int64_t d = 0; d < x.dim(); ++d) {
        if (d >= first && (before(d) < 0 || after(d) < 0)) return false;  // a crop: libtorch's
        const bool padded = d >= first && (before(d) != 0 || after(d) != 0);
        // A padded dimension cannot be the one that is cut, since its positions in the result are
        // shifted against those in X. On a tie the earlier dimension stays.
        if (!padded && x.size(d) > 1 && (along < 0 || x.size(d) > x.size(along))) along = d;
    }
    if (along < 0) return false;
    const double value = c.number("constant_val", 0.0);
    // The memory starts out uninitialized; each piece fills all of its own part before copying
    // into it.
    auto out = at::empty(shape, x.options());
    // The pieces are disjoint ranges of ALONG, so no two of them write the same element.
    splitValues(x.size(along), values, [&](std::int64_t begin, std::int64_t end) {
        vd::ml::detail::PredictionThreadScope alone(1);
        auto part = out.narrow(along, begin, end - begin);
        part.fill_(value);
        auto inside = part;
        // Narrows the part to where X lies. For rows of 375 padded by one in front, the result has
        // 376 columns; the copy goes to columns 1 to 375 and column 0 keeps the value. ALONG is
        // left out because the part is already cut there.
        for (std::int64_t d = first; d < x.dim(); ++d)
            if (d != along) inside = inside.narrow(d, before(d), x.size(d));
        inside.copy_(x.narrow(along, begin, end - begin));
    });
    c.output(out);
    return true;
}

void kPad(KernelContext& c) {
    auto x = c.tensor("x");
    const auto pad = c.integers("pad");
    if (pad.size() % 2 || static_cast<std::int64_t>(pad.size() / 2) > x.dim()) kernelFail("has an invalid pad");
    const std::int64_t n = static_cast<std::int64_t>(pad.size() / 2);
    const std::string mode = c.text("mode", std::string("constant"));
    std::vector<std::int64_t> shape = sizesOf(x);
    // The pairs belong to the last N dimensions in their own order: 2 x 3 with pad {1, 1, 0, 2}
    // becomes 4 x 5.
    for (std::int64_t i = 0; i < n; ++i)
        shape[static_cast<std::size_t>(x.dim() - n + i)] += pad[2 * i] + pad[2 * i + 1];
    createdShape(shape);
    // padInPieces has set the output when it returns true, and done nothing when it returns false,
    // so the whole pad below can follow. Negative constant pads take that second way and crop.
    if (mode == "constant" && padInPieces(c, x, pad, shape)) return;
    if (mode == "constant") {
        std::vector<std::int64_t> atenPad;
        // ATen wants the pairs from the last dimension backwards, each still before then after:
        // {1, 1, 0, 2} is passed as {0, 2, 1, 1}.
        for (std::int64_t i = n - 1; i >= 0; --i) {
            atenPad.push_back(pad[static_cast<std::size_t>(2 * i)]);
            atenPad.push_back(pad[static_cast<std::size_t>(2 * i + 1)]);
        }
        c.output(at::constant_pad_nd(x, atenPad, c.number("constant_val", 0.0)));
        return;
    }
    if (mode != "reflect" && mode != "replicate") kernelFail("has an unknown pad mode " + mode);
    x = asFloat(x);
    // Both modes pad each dimension on its own.
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t before = pad[static_cast<std::size_t>(2 * i)];
        const std::int64_t after = pad[static_cast<std::size_t>(2 * i + 1)];
        if (before == 0 && after == 0) continue;
        if (before < 0 || after < 0) kernelFail("has a negative pad");
        const std::int64_t dim = x.dim() - n + i;
        // Reflection does not repeat the border element, so a dimension of 4 can supply 3 elements
        // at most on either side.
        if (mode == "reflect" && (before >= x.size(dim) || after >= x.size(dim)))
            kernelFail("reflects more than its input holds");
        // The one-dimensional pads work on the last dimension of a batch, channel, length tensor.
        // The padded dimension is moved there and the others folded into the channels, then all is
        // put back: for dimension 1 of 2 x 3 x 4 the steps are 2 x 4 x 3, then 1 x 8 x 3.
        auto moved = x.movedim(dim, -1);
        const auto movedShape = sizesOf(moved);
        auto flat = moved.reshape({1, -1, movedShape.back()});
        flat = mode == "reflect" ? at::reflection_pad1d(flat, {before, after})
                                 : at::replication_pad1d(flat, {before, after});
        auto newShape = movedShape;
        newShape.back() = flat.size(-1);
        x = flat.reshape(newShape).movedim(-1, dim);
    }
    c.output(x);
}

void kShape(KernelContext& c) {
    const auto x = c.tensor("x");
    // Sizes are 64-bit in libtorch; the result is given as int32.
    c.output(at::tensor(sizesOf(x), at::kLong).to(at::kInt));
}

void kFlatten2d(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = c.integer("axis", 1);
    const std::int64_t a = axis < 0 ? axis + x.dim() : axis;
    // An axis equal to the rank is accepted and puts all elements into the first size, with 1 as
    // the second.
    if (a < 0 || a > x.dim()) kernelFail("has an axis outside its input");
    std::int64_t first = 1;
    for (std::int64_t d = 0; d < a; ++d) first *= x.size(d);
    // For 2 x 3 x 4, axis 1 gives 2 x 12, axis 0 gives 1 x 24 and axis -1 gives 6 x 4. When a
    // leading size is 0 the result is 0 x 0, without dividing by it.
    c.output(x.reshape({first, first == 0 ? 0 : x.numel() / std::max<std::int64_t>(first, 1)}));
}

void kReverse(KernelContext& c) {
    const auto x = c.tensor("x");
    std::vector<std::int64_t> axes;
    // Leaving the axes out reverses every dimension, while an empty list reverses none and returns
    // the input.
    if (c.has("axes")) axes = normalizeAxes(c.integers("axes"), x.dim());
    else
        for (std::int64_t d = 0; d < x.dim(); ++d) axes.push_back(d);
    c.output(axes.empty() ? x : x.flip(axes));
}

void kReverseSequence(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto lengths = c.integers("lengths");
    // Both axes default to 0 and must differ, so at least one has to be given.
    const std::int64_t seqAxis = normalizeAxis(c.integer("seq_axis", 0), x.dim());
    const std::int64_t batchAxis = normalizeAxis(c.integer("batch_axis", 0), x.dim());
    if (seqAxis == batchAxis) kernelFail("has the same sequence and batch axis");
    if (static_cast<std::int64_t>(lengths.size()) != x.size(batchAxis))
        kernelFail("has lengths of another count than its batch");
    // The copy keeps the elements behind each length in place, and lets the flip read from X while
    // it writes to the result. A row a, b, c, d with length 3 becomes c, b, a, d.
    auto out = x.clone();
    for (std::int64_t b = 0; b < x.size(batchAxis); ++b) {
        // Lengths beyond the axis reverse all of it, and negative ones count as 0.
        const std::int64_t length = std::clamp<std::int64_t>(lengths[static_cast<std::size_t>(b)], 0, x.size(seqAxis));
        if (length == 0) continue;
        auto source = x.select(batchAxis, b);
        auto target = out.select(batchAxis, b);
        // select drops the batch axis, so a sequence axis behind it moves down by one.
        const std::int64_t seq = seqAxis > batchAxis ? seqAxis - 1 : seqAxis;
        target.narrow(seq, 0, length).copy_(source.narrow(seq, 0, length).flip(seq));
    }
    c.output(out);
}

void kSlidingWindows(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis"), x.dim());
    const std::int64_t size = c.integer("size");
    const std::int64_t stride = c.integer("stride", 1);
    if (size < 1 || stride < 1 || size > x.size(axis)) kernelFail("has a window that does not fit its input");
    // unfold puts the window's elements in a new last dimension, which is moved right behind the
    // axis that counts the windows. For 2 x 5 x 7 with axis 1, size 3 and stride 2 there are (5 -
    // 3) / 2 + 1 = 2 windows, so 2 x 2 x 3 x 7.
    c.output(x.unfold(axis, size, stride).movedim(-1, axis + 1));
}

void kDepthToSpace(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t block = c.integer("block_size");
    if (x.dim() != 4 || block < 1 || x.size(1) % (block * block)) kernelFail("cannot move its channels into space");
    const std::int64_t n = x.size(0), ch = x.size(1) / (block * block), h = x.size(2), w = x.size(3);
    // Splits the channels into block row, block column and channel, then sets the block indices
    // beside h and w. With the channel index innermost, 8 channels and block 2 fill output channel
    // 0 from input channels 0, 2, 4 and 6; kPixelShuffle would take 0 to 3.
    c.output(x.reshape({n, block, block, ch, h, w}).permute({0, 3, 4, 1, 5, 2}).reshape({n, ch, h * block, w * block}));
}

void kSpaceToDepth(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t block = c.integer("block_size");
    if (x.dim() != 4 || block < 1 || x.size(2) % block || x.size(3) % block)
        kernelFail("cannot move space into channels");
    const std::int64_t n = x.size(0), ch = x.size(1), h = x.size(2) / block, w = x.size(3) / block;
    // The exact inverse of kDepthToSpace: the block indices go in front of the channels, so any
    // change of order has to be made in both.
    c.output(x.reshape({n, ch, h, block, w, block}).permute({0, 3, 5, 1, 2, 4}).reshape({n, ch * block * block, h, w}));
}

void kPixelShuffle(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t factor = c.integer("upscale_factor");
    // Counted from the end, so that any number of leading dimensions may come before channels,
    // height and width.
    if (x.dim() < 3 || factor < 1 || x.size(-3) % (factor * factor)) kernelFail("cannot shuffle its channels");
    c.output(at::pixel_shuffle(x, factor));
}

void kPixelUnshuffle(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t factor = c.integer("downscale_factor");
    if (x.dim() < 3 || factor < 1 || x.size(-1) % factor || x.size(-2) % factor)
        kernelFail("cannot unshuffle its space");
    // Undoes kPixelShuffle for the same factor: the elements of a block become neighbouring
    // channels.
    c.output(at::pixel_unshuffle(x, factor));
}

void kSpaceToBatch(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto block = c.integers("block_shape");
    const auto paddings = c.integers("paddings");
    if (x.dim() != 4 || block.size() != 2 || paddings.size() != 4 || block[0] < 1 || block[1] < 1)
        kernelFail("needs a 4-D input, two block sizes and four paddings");
    // The paddings list height before width, and ATen wants the last dimension first, so the two
    // pairs change places.
    const auto padded = at::constant_pad_nd(x, {paddings[2], paddings[3], paddings[0], paddings[1]}, 0.0);
    const std::int64_t n = padded.size(0), ch = padded.size(1), h = padded.size(2), w = padded.size(3);
    // Checked after padding, since it is the padded size that has to divide evenly.
    if (h % block[0] || w % block[1]) kernelFail("has a padded space the blocks do not divide");
    // The block indices end up in front of the batch. A 1 x 1 x 4 x 4 input with blocks of 2
    // becomes 4 x 1 x 2 x 2: batch entry 0 holds the even rows and columns, entry 1 the even rows
    // and odd columns.
    c.output(padded.reshape({n, ch, h / block[0], block[0], w / block[1], block[1]})
                 .permute({3, 5, 0, 1, 2, 4})
                 .reshape({block[0] * block[1] * n, ch, h / block[0], w / block[1]}));
}

void kBatchToSpace(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto block = c.integers("block_shape");
    const auto crops = c.integers("crops");
    if (x.dim() != 4 || block.size() != 2 || crops.size() != 4 || block[0] < 1 || block[1] < 1 ||
        x.size(0) % (block[0] * block[1]))
        kernelFail("needs a 4-D input, two block sizes that divide its batch and four crops");
    const std::int64_t n = x.size(0) / (block[0] * block[1]), ch = x.size(1), h = x.size(2), w = x.size(3);
    // Reverses the order kSpaceToBatch writes: the batch is read as block row, block column,
    // batch, and the block indices go back beside h and w.
    auto out = x.reshape({block[0], block[1], n, ch, h, w})
                   .permute({2, 3, 4, 0, 5, 1})
                   .reshape({n, ch, h * block[0], w * block[1]});
    // The crops apply to the space after the blocks are put back, given as before and after for
    // height, then for width. A size of exactly 0 is allowed.
    const std::int64_t height = out.size(2) - crops[0] - crops[1];
    const std::int64_t width = out.size(3) - crops[2] - crops[3];
    if (crops[0] < 0 || crops[2] < 0 || height < 0 || width < 0) kernelFail("crops more than its output holds");
    c.output(out.narrow(2, crops[0], height).narrow(3, crops[2], width));
}

// Builds the new shape from runs of the references' sizes. Dimensions 0 to 2 (exclusive) of a 2 x
// 3 x 4 reference and 1 to 2 of a 5 x 6 one give 2 x 3 x 6, which needs an input of 36 elements.
void kReshapeLike(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto references = c.tensors("ref_tensors");
    const auto begins = c.integers("begins");
    const auto ends = c.integers("ends");
    const auto endMasks = c.integers("end_masks");
    if (begins.size() != references.size() || ends.size() != references.size() || endMasks.size() != references.size())
        kernelFail("has begins, ends or end_masks of another count than its references");
    std::vector<std::int64_t> shape;
    for (std::size_t i = 0; i < references.size(); ++i) {
        const std::int64_t rank = references[i].dim();
        std::int64_t begin = begins[i] < 0 ? begins[i] + rank : begins[i];
        // A set end mask overrides the given end and runs through the last dimension.
        std::int64_t end = endMasks[i] ? rank : (ends[i] < 0 ? ends[i] + rank : ends[i]);
        // Bounds outside the rank are clamped, and a range whose begin reaches its end adds no
        // dimension.
        begin = std::clamp<std::int64_t>(begin, 0, rank);
        end = std::clamp<std::int64_t>(end, 0, rank);
        for (std::int64_t d = begin; d < end; ++d) shape.push_back(references[i].size(d));
    }
    if (product(shape) != x.numel()) kernelFail("asks another number of elements than its input holds");
    // A view where the layout allows one; else the copy libtorch would make,
    // in pieces over the prediction's threads (attention's heads put back
    // side by side are copied at every layer).
    if (at::detail::computeStride(x.sizes(), x.strides(), shape)) c.output(x.view(shape));
    else c.output(contiguousInPieces(x).view(shape));
}

// Passes the value on as it is, without reading it through c.tensor as the other kernels do.
void kIdentity(KernelContext& c) { c.setOutput(0, c.required("x")); }

void kFillLike(KernelContext& c) {
    const auto reference = c.tensor("ref_tensor");
    // Only the reference's shape is used; its count is checked before the result is allocated, and
    // the result is float32 whatever type the reference has.
    checkCreated(reference.numel());
    c.output(at::full(reference.sizes(), c.number("value", 0.0), at::kFloat));
}

}  // namespace

// Arguments left out here take AddKernel's defaults; those given are the lowest opset, foldable
// and expanding.
void addShapesKernels(const AddKernel& add) {
    add("reshape", kReshape);
    add("expand_dims", kExpandDims);
    add("squeeze", kSqueeze);
    add("transpose", kTranspose);
    add("concat", kConcat);
    add("split", kSplit);
    add("stack", kStack);
    add("slice_by_index", kSliceByIndex);
    add("slice_by_size", kSliceBySize);
    // Like pad and sliding_windows below, this can return more elements than it takes in.
    add("tile", kTile, 15, true, true);
    add("pad", kPad, 15, true, true);
    add("shape", kShape);
    add("flatten2d", kFlatten2d);
    add("reverse", kReverse);
    add("reverse_sequence", kReverseSequence);
    add("sliding_windows", kSlidingWindows, 15, true, true);
    add("depth_to_space", kDepthToSpace);
    add("space_to_depth", kSpaceToDepth);
    add("pixel_shuffle", kPixelShuffle);
    add("pixel_unshuffle", kPixelUnshuffle, 16);
    add("space_to_batch", kSpaceToBatch);
    add("batch_to_space", kBatchToSpace);
    add("reshape_like", kReshapeLike, 16);
    add("identity", kIdentity);
    add("fill_like", kFillLike, 16, true, true);
}

}  // namespace vd::ml::mil::ops
