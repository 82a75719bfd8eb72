// Gathers and scatters, with their indices made safe.

#include "platform/ml/ops/OpSupport.hpp"

namespace vd::ml::mil::ops {

namespace {

// Indices made safe: negative ones count from the end; with VALIDATE an
// index outside refuses the prediction, otherwise it is clamped.
at::Tensor safeIndices(const at::Tensor& indices, std::int64_t size, bool validate) {
    auto index = asIndex(indices);
    // The size is added once only: with size 5, -1 becomes 4, but -7 becomes -2 and is still
    // outside for the steps below.
    index = at::where(index < 0, index + size, index);
    // The element count is tested first because min and max throw on an empty tensor. The test
    // runs after the wrap, so negative indices down to -size pass.
    if (validate && index.numel() > 0 &&
        (index.min().item<std::int64_t>() < 0 || index.max().item<std::int64_t>() >= size))
        kernelFail("has an index outside its input");
    // An empty axis has no position to clamp to: the upper bound would be -1. Only an empty set of
    // indices can be accepted here.
    if (size == 0) {
        if (index.numel() > 0) kernelFail("indexes an empty axis");
        return index;
    }
    // With size 5, -2 becomes 0 and 9 becomes 4. Indices that passed validation are left as they
    // are.
    return index.clamp(0, size - 1);
}

void kGather(KernelContext& c) {
    // A float16 table (an embedding) is read as stored: only the rows
    // gathered are widened, by the output.
    const auto x = tensorKeepingHalf(c, "x");
    const auto indices = c.tensor("indices");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), x.dim());
    const std::int64_t batchDims = c.integer("batch_dims", 0);
    const bool validate = c.flag("validate_indices", false);
    // Batch dimensions lead both tensors and lie before the gathered axis, so that axis minus
    // batchDims is a valid axis within one batch.
    if (batchDims < 0 || batchDims > axis || batchDims > indices.dim()) kernelFail("has invalid batch_dims");
    const auto index = safeIndices(indices, x.size(axis), validate);
    if (batchDims == 0) {
        // index_select takes a one-dimensional index, so the indices are flattened and their shape
        // is put back in place of the axis. For x [5, 7], axis 0 and indices [2, 3], the selection
        // is [6, 7] and the output [2, 3, 7].
        auto out = x.index_select(axis, index.reshape({-1}));
        std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().begin() + axis);
        shape.insert(shape.end(), index.sizes().begin(), index.sizes().end());
        shape.insert(shape.end(), x.sizes().begin() + axis + 1, x.sizes().end());
        c.output(out.reshape(shape));
        return;
    }
    const std::vector<std::int64_t> batch(x.sizes().begin(), x.sizes().begin() + batchDims);
    // Checked size by size, because the reshapes below fold the batch dimensions into one, where
    // [2, 3] and [3, 2] would both look like 6.
    for (std::int64_t d = 0; d < batchDims; ++d)
        if (indices.size(d) != x.size(d)) kernelFail("has batch dimensions that differ");
    const std::int64_t count = product(batch);
    const auto xs = x.reshape([&] {
        std::vector<std::int64_t> s{count};
        s.insert(s.end(), x.sizes().begin() + batchDims, x.sizes().end());
        return s;
    }());
    const auto is = index.reshape([&] {
        std::vector<std::int64_t> s{count};
        s.insert(s.end(), index.sizes().begin() + batchDims, index.sizes().end());
        return s;
    }());
    std::vector<at::Tensor> parts;
    // Each batch is gathered on its own with its own indices, along the axis counted without the
    // batch dimensions. For x [2, 5, 7], indices [2, 3], axis 1 and batch_dims 1, each pass
    // selects from [5, 7] along axis 0 and yields [3, 7].
    for (std::int64_t b = 0; b < count; ++b) {
        const auto xb = xs.select(0, b);
        const auto ib = is.select(0, b);
        const std::int64_t local = axis - batchDims;
        auto out = xb.index_select(local, ib.reshape({-1}));
        std::vector<std::int64_t> shape(xb.sizes().begin(), xb.sizes().begin() + local);
        shape.insert(shape.end(), ib.sizes().begin(), ib.sizes().end());
        shape.insert(shape.end(), xb.sizes().begin() + local + 1, xb.sizes().end());
        parts.push_back(out.reshape(shape));
    }
    auto stacked = at::stack(parts, 0);
    // The stack has a single leading dimension for all batches; it is unfolded into the original
    // batch dimensions here.
    std::vector<std::int64_t> shape = batch;
    shape.insert(shape.end(), stacked.sizes().begin() + 1, stacked.sizes().end());
    c.output(stacked.reshape(shape));
}

void kGatherAlongAxis(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), x.dim());
    const auto index = safeIndices(c.tensor("indices"), x.size(axis), c.flag("validate_indices", false));
    // at::gather pairs the two tensors dimension by dimension, and the output takes the shape of
    // the indices. With axis 0, element (i, j) is x(index(i, j), j).
    if (index.dim() != x.dim()) kernelFail("has indices of another rank than its input");
    c.output(at::gather(x, axis, index));
}

// Linear positions into the first K dimensions of DATA for indices
// [..., K]; also checks them.
at::Tensor linearPositions(const at::Tensor& data, const at::Tensor& indices, std::int64_t from, bool validate) {
    // FROM is the number of leading dimensions of DATA to skip, so component j of a tuple indexes
    // dimension from + j. The result has the shape of INDICES without its last dimension.
    const std::int64_t k = indices.size(-1);
    if (k > data.dim() - from) kernelFail("has index tuples longer than its input's rank");
    auto index = asIndex(indices);
    at::Tensor linear = at::zeros(index.sizes().slice(0, index.dim() - 1), index.options());
    for (std::int64_t j = 0; j < k; ++j) {
        const std::int64_t size = data.size(from + j);
        const auto part = safeIndices(index.select(-1, j), size, validate);
        // Row-major position built a dimension at a time: for sizes 3 and 4, the tuple (2, 1)
        // gives 2, then 2 * 4 + 1 = 9. Each component is brought into its own range first, so the
        // position stays below the product of the sizes.
        linear = linear * size + part;
    }
    return linear;
}

// Folds x to rows of the dimensions no tuple reaches, turns each tuple into a row number and
// selects all rows in one call, batches included.
void kGatherNd(KernelContext& c) {
    const auto x = c.tensor("x");
    const auto indices = c.tensor("indices");
    const std::int64_t batchDims = c.integer("batch_dims", 0);
    const bool validate = c.flag("validate_indices", false);
    if (indices.dim() < 1 || batchDims < 0 || batchDims >= indices.dim() || batchDims > x.dim())
        kernelFail("has invalid indices or batch_dims");
    const std::int64_t k = indices.size(-1);
    // Has to precede the loop and the iterator arithmetic below, which read x's sizes up to
    // batchDims + k.
    if (batchDims + k > x.dim()) kernelFail("has index tuples longer than its input's rank");
    std::vector<std::int64_t> batch(x.sizes().begin(), x.sizes().begin() + batchDims);
    const std::int64_t count = product(batch);
    std::int64_t inner = 1;
    for (std::int64_t d = batchDims; d < batchDims + k; ++d) inner *= x.size(d);
    std::vector<std::int64_t> rest(x.sizes().begin() + batchDims + k, x.sizes().end());
    std::vector<std::int64_t> flatShape{count * inner};
    flatShape.insert(flatShape.end(), rest.begin(), rest.end());
    const auto flat = x.reshape(flatShape);
    auto linear = linearPositions(x, indices, batchDims, validate);  // [batch..., n...]
    // Positions from linearPositions start at 0 in every batch, so batch b is moved on by b *
    // inner rows. For x [2, 3, 4] with batch_dims 1 and k 1, inner is 3, and index 2 of batch 1
    // reads row 5 of the flat [6, 4].
    auto offsets = at::arange(count, linear.options()) * inner;
    std::vector<std::int64_t> offsetShape = batch;
    // Pads with ones so that the offsets broadcast over the remaining index dimensions. It never
    // shortens the shape, as batchDims is below the rank of the indices.
    offsetShape.resize(static_cast<std::size_t>(linear.dim()), 1);
    linear = linear + offsets.reshape(offsetShape);
    auto out = flat.index_select(0, linear.reshape({-1}));
    std::vector<std::int64_t> shape(indices.sizes().begin(), indices.sizes().end() - 1);
    shape.insert(shape.end(), rest.begin(), rest.end());
    c.output(out.reshape(shape));
}

// Applies MODE of updates at INDEX along dimension 0 of a copy of DATA.
at::Tensor scatterRows(const at::Tensor& data, const at::Tensor& index, const at::Tensor& updates,
                       const std::string& mode) {
    // The modes below work in place, so they are given a copy and the input tensor keeps its
    // values.
    auto out = data.clone();
    auto values = updates.to(data.scalar_type());
    // Where an index occurs twice, which of its updates remains is unspecified; the add and sub
    // modes accumulate both.
    if (mode == "update") return out.index_copy_(0, index, values);
    if (mode == "add") return out.index_add_(0, index, values);
    if (mode == "sub") return out.index_add_(0, index, -values);
    // The row already present takes part in the reduction, as do repeated indices: 12 with updates
    // 2 and 3 becomes 72. The max and min modes include it likewise.
    if (mode == "mul") return out.index_reduce_(0, index, values, "prod");
    if (mode == "div") return out.index_reduce_(0, index, 1 / asFloat(values), "prod");
    if (mode == "max") return out.index_reduce_(0, index, values, "amax");
    if (mode == "min") return out.index_reduce_(0, index, values, "amin");
    kernelFail("has an unknown mode " + mode);
}

void kScatter(KernelContext& c) {
    const auto data = c.tensor("data");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), data.dim());
    const auto index =
        safeIndices(c.tensor("indices"), data.size(axis), c.flag("validate_indices", false)).reshape({-1});
    const auto updates = c.tensor("updates");
    const std::string mode = c.text("mode", std::string("add"));
    // scatterRows works along dimension 0, so the axis is brought to the front of both tensors and
    // moved back at the end. For data [4, 5, 6], axis 1 and three indices, updates [4, 3, 6]
    // become [3, 4, 6] against [5, 4, 6].
    auto moved = data.movedim(axis, 0);
    auto movedUpdates = updates.movedim(axis, 0);
    if (movedUpdates.size(0) != index.size(0)) kernelFail("has updates of another count than its indices");
    c.output(scatterRows(moved, index, movedUpdates.reshape(moved.sizes().vec().size() == 0 ? std::vector<std::int64_t>{} : [&] {
        auto s = moved.sizes().vec();
        s[0] = index.size(0);
        return s;
    }()), mode).movedim(0, axis));
}

void kScatterAlongAxis(KernelContext& c) {
    const auto data = c.tensor("data");
    const std::int64_t axis = normalizeAxis(c.integer("axis", 0), data.dim());
    const auto index = safeIndices(c.tensor("indices"), data.size(axis), c.flag("validate_indices", false));
    // The scatter calls need updates of the same element type as the data.
    const auto updates = c.tensor("updates").to(data.scalar_type());
    const std::string mode = c.text("mode", std::string("add"));
    // Unlike kScatter, each update has its own index: it lands at its own coordinates with only
    // the one along the axis replaced. These calls return a new tensor and leave the data
    // unchanged.
    if (mode == "update") c.output(data.scatter(axis, index, updates));
    else if (mode == "add") c.output(data.scatter_add(axis, index, updates));
    else if (mode == "sub") c.output(data.scatter_add(axis, index, -updates));
    else if (mode == "mul") c.output(data.scatter_reduce(axis, index, updates, "prod"));
    else if (mode == "div") c.output(asFloat(data).scatter_reduce(axis, index, 1 / asFloat(updates), "prod"));
    else if (mode == "max") c.output(data.scatter_reduce(axis, index, updates, "amax"));
    else if (mode == "min") c.output(data.scatter_reduce(axis, index, updates, "amin"));
    else kernelFail("has an unknown mode " + mode);
}

void kScatterNd(KernelContext& c) {
    const auto data = c.tensor("data");
    const auto indices = c.tensor("indices");
    if (indices.dim() < 1) kernelFail("needs index tuples");
    const std::int64_t k = indices.size(-1);
    // Comes before the loop below because it refuses tuples longer than the data's rank, which
    // would otherwise read sizes past the last dimension.
    const auto linear = linearPositions(data, indices, 0, c.flag("validate_indices", false)).reshape({-1});
    std::int64_t inner = 1;
    for (std::int64_t d = 0; d < k; ++d) inner *= data.size(d);
    // The indexed dimensions are folded into one: data [3, 4, 5] with k 2 becomes [12, 5], and the
    // tuple (2, 1) updates row 9 with five values.
    std::vector<std::int64_t> rows{inner};
    rows.insert(rows.end(), data.sizes().begin() + k, data.sizes().end());
    std::vector<std::int64_t> updateRows{linear.size(0)};
    updateRows.insert(updateRows.end(), data.sizes().begin() + k, data.sizes().end());
    const auto updates = c.tensor("updates");
    // Only the element count is compared, so updates of another shape are accepted and read in
    // row-major order, one row per tuple.
    if (updates.numel() != product(updateRows)) kernelFail("has updates of another size than its indices select");
    const auto out =
        scatterRows(data.reshape(rows), linear, updates.reshape(updateRows), c.text("mode", std::string("add")));
    c.output(out.reshape(data.sizes()));
}

}  // namespace

void addGathersKernels(const AddKernel& add) {
    add("gather", kGather);
    add("gather_along_axis", kGatherAlongAxis);
    add("gather_nd", kGatherNd);
    add("scatter", kScatter);
    add("scatter_along_axis", kScatterAlongAxis);
    add("scatter_nd", kScatterNd);
}

}  // namespace vd::ml::mil::ops
