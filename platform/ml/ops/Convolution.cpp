// Convolutions (plain and transposed) and pooling.

#include "platform/ml/ops/OpSupport.hpp"

#include <cstring>
#include <functional>
#include <limits>
#include <optional>

namespace vd::ml::mil::ops {

namespace {

// Convolutions with less work than this go to libtorch's kernel.
constexpr double kSplitConvolution = 1 << 23;

struct Padding {
    std::vector<std::int64_t> before, after;
};

Padding convolutionPadding(KernelContext& c, at::IntArrayRef x, const std::vector<std::int64_t>& kernel,
                           const std::vector<std::int64_t>& strides, const std::vector<std::int64_t>& dilations) {
    const std::size_t spatial = kernel.size();
    Padding padding{std::vector<std::int64_t>(spatial, 0), std::vector<std::int64_t>(spatial, 0)};
    const std::string type = c.text("pad_type", std::string("valid"));
    if (type == "valid") return padding;
    if (type == "custom") {
        const auto pad = c.optionalIntegers("pad").value_or(std::vector<std::int64_t>(spatial * 2, 0));
        if (pad.size() != spatial * 2) kernelFail("has a pad of another length than its spatial dimensions");
        for (std::size_t d = 0; d < spatial; ++d) {
            padding.before[d] = pad[2 * d];
            padding.after[d] = pad[2 * d + 1];
        }
        return padding;
    }
    if (type != "same" && type != "same_lower") kernelFail("has an unknown pad_type " + type);
    for (std::size_t d = 0; d < spatial; ++d) {
        const std::int64_t in = x[d + 2];
        const std::int64_t stride = strides[d];
        const std::int64_t out = (in + stride - 1) / stride;
        const std::int64_t total =
            std::max<std::int64_t>(0, (out - 1) * stride + (kernel[d] - 1) * dilations[d] + 1 - in);
        const std::int64_t small = total / 2;
        padding.before[d] = type == "same" ? small : total - small;
        padding.after[d] = total - padding.before[d];
    }
    return padding;
}

std::vector<std::int64_t> spatialParameter(KernelContext& c, std::string_view name, std::size_t spatial,
                                           std::int64_t fallback) {
    auto values = c.optionalIntegers(name).value_or(std::vector<std::int64_t>(spatial, fallback));
    if (values.size() != spatial)
        kernelFail("has " + std::string(name) + " of another length than its spatial dimensions");
    for (const auto v : values)
        if (v < 1) kernelFail("has " + std::string(name) + " below 1");
    return values;
}

// Pads the spatial dimensions of X (after N and C), ATen's list being
// last-dimension first.
at::Tensor padSpatial(const at::Tensor& x, const Padding& padding, double value) {
    std::vector<std::int64_t> pad;
    bool any = false;
    for (std::size_t d = padding.before.size(); d-- > 0;) {
        pad.push_back(padding.before[d]);
        pad.push_back(padding.after[d]);
        any = any || padding.before[d] != 0 || padding.after[d] != 0;
    }
    return any ? at::constant_pad_nd(x, pad, value) : x;
}

}  // namespace

bool pointwise(KernelContext& c, const RValue& weight, std::int64_t spatial) {
    // The rank the program gave the weight, however it is kept.
    std::int64_t rank = -1;
    if (weight.compressed) rank = static_cast<std::int64_t>(weight.compressed->shape.size());
    else if (weight.panels) rank = weight.tensor.dim();
    if (rank != spatial + 2 || c.integer("groups", 1) != 1) return false;
    for (const char* name : {"strides", "dilations"})
        if (const auto values = c.optionalIntegers(name))
            for (const auto v : *values)
                if (v != 1) return false;
    const std::string type = c.text("pad_type", std::string("valid"));
    if (type == "custom")
        if (const auto pad = c.optionalIntegers("pad"))
            for (const auto v : *pad)
                if (v != 0) return false;
    return type == "valid" || type == "custom" || type == "same" || type == "same_lower";
}

namespace {

// The unfolded (im2col) matrix of a 1-D convolution's input X [N, C, L]:
// row c * K + tap of item n holds X[n, c, t * STRIDE + tap * DILATION -
// BEFORE] for each of the LENGTH outputs t, zero where that falls in the
// padding. Split over the rows; every value is a copy, so the split never
// changes it. libtorch's unfolding ran on one thread, after a padded copy.
at::Tensor unfoldedRows(const at::Tensor& x, std::int64_t k, std::int64_t stride, std::int64_t dilation,
                        std::int64_t before, std::int64_t length) {
    const auto input = contiguousInPieces(x);
    const std::int64_t items = input.size(0), channels = input.size(1), width = input.size(2);
    auto out = at::empty({items, channels * k, length}, input.options());
    const float* in = input.data_ptr<float>();
    float* o = out.data_ptr<float>();
    splitWork(
        items * channels * k, std::max<std::int64_t>(1, (std::int64_t{1} << 15) / std::max<std::int64_t>(length, 1)),
        [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t row = begin; row < end; ++row) {
                const std::int64_t tap = row % k, plane = row / k;
                const float* source = in + plane * width;
                float* target = o + row * length;
                const std::int64_t offset = tap * dilation - before;
                // The outputs whose input lies inside [0, WIDTH).
                const std::int64_t first = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
                const std::int64_t last = width - offset <= 0 ? 0 : std::min(length, (width - offset - 1) / stride + 1);
                std::int64_t t = 0;
                for (; t < std::min(first, length); ++t) target[t] = 0;
                if (stride == 1) {
                    if (last > t) std::memcpy(target + t, source + t + offset, sizeof(float) * (last - t));
                    t = std::max(t, last);
                } else {
                    for (; t < last; ++t) target[t] = source[t * stride + offset];
                }
                for (; t < length; ++t) target[t] = 0;
            }
        });
    return out;
}

// Planes [BEGIN, END) of a depthwise 2-D convolution: plane p of the
// input X ([planes, H, W]) against its taps (P % CHANNELS of TAPS, [KH,
// KW]) into OUT ([planes, OH, OW]), the padding read as zeros. Each output
// is its bias plus its taps in order, row by row; nothing is copied or
// padded (a subsampling's first planes are tens of megabytes, and
// libtorch's kernel made a padded copy and its own blocked copies of
// them).
// Plane p's outputs start at OUT + p * OUT_PLANE (OH * OW for a whole
// output; more for a band of its rows).
void depthwisePlanes(const float* x, std::int64_t begin, std::int64_t end, std::int64_t channels, std::int64_t h,
                     std::int64_t w, const float* taps, std::int64_t kh, std::int64_t kw, const float* bias,
                     std::int64_t oh, std::int64_t ow, std::int64_t strideH, std::int64_t strideW,
                     std::int64_t dilationH, std::int64_t dilationW, std::int64_t top, std::int64_t left, float* out,
                     std::int64_t outPlane) {
    for (std::int64_t p = begin; p < end; ++p) {
        const std::int64_t channel = p % channels;
        const float* plane = x + p * h * w;
        const float* k = taps + channel * kh * kw;
        const float b = bias ? bias[channel] : 0.0f;
        for (std::int64_t i = 0; i < oh; ++i) {
            float* o = out + p * outPlane + i * ow;
            for (std::int64_t j = 0; j < ow; ++j) o[j] = b;
            for (std::int64_t di = 0; di < kh; ++di) {
                const std::int64_t r = i * strideH - top + di * dilationH;
                if (r < 0 || r >= h) continue;
                const float* row = plane + r * w;
                for (std::int64_t dj = 0; dj < kw; ++dj) {
                    const std::int64_t offset = dj * dilationW - left;
                    // The outputs whose input column lies inside [0, W).
                    const std::int64_t first = offset >= 0 ? 0 : (-offset + strideW - 1) / strideW;
                    const std::int64_t last = w - offset <= 0 ? 0 : std::min(ow, (w - offset - 1) / strideW + 1);
                    const float tap = k[di * kw + dj];
                    for (std::int64_t j = first; j < last; ++j) o[j] += tap * row[j * strideW + offset];
                }
            }
        }
    }
}

// The output extents of a convolution of input extents IN (after N and C).
std::vector<std::int64_t> convolutionExtents(at::IntArrayRef in, const std::vector<std::int64_t>& kernel,
                                             const std::vector<std::int64_t>& strides,
                                             const std::vector<std::int64_t>& dilations, const Padding& padding) {
    std::vector<std::int64_t> extents;
    for (std::size_t d = 0; d < kernel.size(); ++d) {
        const std::int64_t padded = in[d + 2] + padding.before[d] + padding.after[d];
        extents.push_back((padded - dilations[d] * (kernel[d] - 1) - 1) / strides[d] + 1);
    }
    return extents;
}

bool nonNegative(const Padding& padding) {
    for (std::size_t d = 0; d < padding.before.size(); ++d)
        if (padding.before[d] < 0 || padding.after[d] < 0) return false;
    return true;
}

// The rows of a band of a convolution's input: what output rows [FIRST,
// END) read, and how many padding rows lie before and after the input's.
struct BandRows {
    std::int64_t first = 0, end = 0, padBefore = 0, padAfter = 0;
};
BandRows bandRows(std::int64_t first, std::int64_t end, std::int64_t stride, std::int64_t dilation,
                  std::int64_t kernel, std::int64_t before, std::int64_t height) {
    const std::int64_t from = first * stride - before, to = (end - 1) * stride - before + (kernel - 1) * dilation + 1;
    return {std::max<std::int64_t>(from, 0), std::min(to, height), std::max<std::int64_t>(-from, 0),
            std::max<std::int64_t>(to - height, 0)};
}

// The band of the plane between the two convolutions held at once: the
// whole plane of a subsampling's first layer is 49 MB for a 15 s window.
constexpr std::int64_t kBandBytes = std::int64_t{2} << 20;

}  // namespace

namespace {

// A plane [ITEMS, CHANNELS, H, W] that is made a band of rows at a time:
// ROWS(first, end) gives plane rows [FIRST, END) as [ITEMS, CHANNELS,
// END - FIRST, W], computed as the step making it alone computes them.
struct BandedPlane {
    std::int64_t items = 0, channels = 0, h = 0, w = 0;
    std::function<at::Tensor(std::int64_t, std::int64_t)> rows;
    double work = 0;  // the step's, for the whole plane
};

// The depthwise convolution SECOND over such a plane, a band of its output
// rows at a time. Null when the depthwise convolution is not of that kind.
struct DepthwiseBands {
    std::int64_t groups = 0, oh = 0, ow = 0, band = 1;
    std::vector<std::int64_t> kernel, strides, dilations;
    Padding padding;
    at::Tensor taps, bias;

    std::int64_t count() const { return (oh + band - 1) / band; }
    std::int64_t first(std::int64_t k) const { return k * band; }
    std::int64_t end(std::int64_t k) const { return std::min(oh, (k + 1) * band); }

    // Output rows of band K into O, each plane of the output STRIDE values
    // after the one before; its plane rows from PLANE.
    void run(std::int64_t k, const BandedPlane& plane, float* o, std::int64_t stride) const {
        const std::int64_t bandFirst = first(k), bandEnd = end(k);
        // The plane's rows this band of outputs reads.
        const auto planeRows =
            bandRows(bandFirst, bandEnd, strides[0], dilations[0], kernel[0], padding.before[0], plane.h);
        const std::int64_t height = std::max<std::int64_t>(planeRows.end - planeRows.first, 0);
        at::Tensor values;
        if (height > 0) values = plane.rows(planeRows.first, planeRows.end);
        const float* in = values.defined() ? values.data_ptr<float>() : nullptr;
        // Where the band's first output row reads, counted from the band's
        // first plane row.
        const std::int64_t top = planeRows.first + padding.before[0] - bandFirst * strides[0];
        const std::int64_t perPlane = std::max<std::int64_t>((bandEnd - bandFirst) * ow * kernel[0] * kernel[1], 1);
        const float* k0 = taps.data_ptr<float>();
        const float* b = bias.defined() ? bias.data_ptr<float>() : nullptr;
        splitWork(plane.items * groups, std::max<std::int64_t>(1, (std::int64_t{1} << 15) / perPlane),
                  [&](std::int64_t begin, std::int64_t end) {
                      depthwisePlanes(in, begin, end, groups, height, plane.w, k0, kernel[0], kernel[1], b,
                                      bandEnd - bandFirst, ow, strides[0], strides[1], dilations[0], dilations[1], top,
                                      padding.before[1], o, stride);
                  });
    }

    double work(std::int64_t items) const {
        return 2.0 * static_cast<double>(items * groups * oh * ow) * static_cast<double>(kernel[0] * kernel[1]);
    }
};

std::optional<DepthwiseBands> depthwiseBands(KernelContext& second, const BandedPlane& plane) {
    DepthwiseBands bands;
    const auto taps = asFloat(second.tensor("weight"));
    bands.groups = second.integer("groups", 1);
    if (taps.dim() != 4 || bands.groups != plane.channels || taps.size(0) != bands.groups || taps.size(1) != 1)
        return std::nullopt;
    bands.kernel.assign(taps.sizes().begin() + 2, taps.sizes().end());
    bands.strides = spatialParameter(second, "strides", 2, 1);
    bands.dilations = spatialParameter(second, "dilations", 2, 1);
    const std::vector<std::int64_t> shape{plane.items, plane.channels, plane.h, plane.w};
    bands.padding = convolutionPadding(second, shape, bands.kernel, bands.strides, bands.dilations);
    const auto extents = convolutionExtents(shape, bands.kernel, bands.strides, bands.dilations, bands.padding);
    if (!nonNegative(bands.padding) || extents[0] <= 0 || extents[1] <= 0) return std::nullopt;
    if (auto b = second.optionalTensor("bias")) bands.bias = asFloat(*b).reshape({bands.groups}).contiguous();
    bands.taps = taps.reshape({bands.groups, bands.kernel[0] * bands.kernel[1]}).contiguous();
    bands.oh = extents[0];
    bands.ow = extents[1];
    // Output rows a band: its plane rows (about STRIDE each) within the
    // band's bytes.
    const std::int64_t rowBytes = plane.channels * plane.w * static_cast<std::int64_t>(sizeof(float));
    bands.band = std::max<std::int64_t>(1, kBandBytes / std::max<std::int64_t>(rowBytes * bands.strides[0], 1));
    return bands;
}

// SECOND over PLANE, its output whole; at most one band of the plane is
// held at once beside it.
std::optional<at::Tensor> depthwiseInBands(KernelContext& second, const BandedPlane& plane,
                                           const at::TensorOptions& options) {
    const auto bands = depthwiseBands(second, plane);
    if (!bands) return std::nullopt;
    auto out = at::empty({plane.items, plane.channels, bands->oh, bands->ow}, options);
    for (std::int64_t k = 0; k < bands->count(); ++k)
        bands->run(k, plane, out.data_ptr<float>() + bands->first(k) * bands->ow, bands->oh * bands->ow);
    second.addWork(bands->work(plane.items));
    return out;
}

// The rows of a mask of a plane's rows ([1, 1, rows or 1, 1], the y of
// MASK), as [rows or 1]; undefined where MASK is null, nullopt where its y is
// not of that kind.
std::optional<at::Tensor> maskRows(KernelContext* mask) {
    if (!mask) return at::Tensor();
    const auto y = mask->tensor("y");
    if (y.scalar_type() != at::kFloat || y.dim() != 4 || y.size(0) != 1 || y.size(1) != 1 || y.size(3) != 1)
        return std::nullopt;
    return y.reshape({-1}).contiguous();
}

// A pointwise convolution FIRST whose weight is kept as panels or compressed
// (a subsampling's later stages) over the plane X [ITEMS, INPUTS, H, W],
// whose rows XROWS(from, to) gives, then its bias, ROW_MASK's rows and a
// relu: run one by one, the pointwise convolution held its input as rows,
// its product and its output with the bias, three planes as large as its
// input (37 MB beside that input in a 15 s window), which the model's pool
// then kept. Each band's positions run against the weight as the
// convolution alone runs them, and the bias and the relu follow as they
// would, so the values are the same.
std::optional<BandedPlane> pointwisePlane(KernelContext& first, const RValue& stored, const at::Tensor& rowMask,
                                          const std::vector<std::int64_t>& x, const at::TensorOptions& options,
                                          std::function<at::Tensor(std::int64_t, std::int64_t)> xRows) {
    const std::int64_t outputs = stored.compressed ? stored.compressed->rows : stored.panels->rows;
    const std::int64_t inputs = stored.compressed ? stored.compressed->columns : stored.panels->columns;
    // Every band's product has more than four rows, as the whole one has:
    // fewer take the matrix-vector kernel, whose sums may differ. Without
    // the layer's own products (the portable path) OpenBLAS would sum a
    // band otherwise than the whole.
    if (!panelProductsRun() || x.size() != 4 || x[1] != inputs || inputs == 0 || x[3] <= 4) return std::nullopt;
    const std::int64_t items = x[0], h = x[2], w = x[3];
    if (static_cast<double>(items * h * w) * static_cast<double>(inputs * outputs) < kSplitConvolution)
        return std::nullopt;
    if (rowMask.defined() && rowMask.numel() != 1 && rowMask.numel() != h) return std::nullopt;
    at::Tensor bias;
    if (const auto given = first.optionalTensor("bias")) {
        if (given->numel() != outputs) return std::nullopt;
        bias = asFloat(*given).reshape({1, outputs, 1});
    } else if (first.has("bias")) {
        return std::nullopt;
    }
    const CompressedWeight* compressed = stored.compressed.get();
    const WeightPanels* panels = stored.panels.get();
    BandedPlane plane;
    plane.items = items;
    plane.channels = outputs;
    plane.h = h;
    plane.w = w;
    plane.work = 2.0 * static_cast<double>(items * h * w) * static_cast<double>(inputs * outputs);
    plane.rows = [=](std::int64_t from, std::int64_t to) {
        const std::int64_t positions = (to - from) * w;
        auto rows = contiguousInPieces(xRows(from, to).reshape({items, inputs, positions}).transpose(1, 2))
                        .reshape({-1, inputs});
        const auto product = (compressed ? weightProduct(rows, *compressed) : panelProduct(rows, *panels))
                                 .reshape({items, positions, outputs})
                                 .transpose(1, 2);
        // The band's rows go before its values are made, which take their
        // block: two of a band's planes at once, not three.
        rows = at::Tensor();
        // The bias, the mask, then the relu, on each piece of the band.
        auto values = at::empty({items, outputs, positions}, options);
        const bool biased = bias.defined(), masked = rowMask.defined();
        const auto biasRelu = [biased, masked](at::Tensor& part, const std::vector<at::Tensor>& in) {
            if (biased) at::add_out(part, in[0], in[1]);
            else part.copy_(in[0]);
            if (masked) part.mul_(in.back());
            part.relu_();
        };
        std::vector<at::Tensor> operands{product};
        if (biased) operands.push_back(bias);
        // Each band position's row's mask, [1, 1, positions].
        if (masked)
            operands.push_back(rowMask.numel() == 1 ? rowMask.reshape({1, 1, 1})
                                                    : rowMask.narrow(0, from, to - from)
                                                          .reshape({-1, 1})
                                                          .expand({to - from, w})
                                                          .reshape({1, 1, positions}));
        if (!exactInPieces(values, operands, biasRelu)) biasRelu(values, operands);
        return values.reshape({items, outputs, to - from, w});
    };
    return plane;
}

// A plain 2-D convolution FIRST of one group over its x, then ROW_MASK's
// rows and a relu, a band of rows at a time (each band's input rows
// unfolded against the weight).
std::optional<BandedPlane> convolvedPlane(KernelContext& first, const at::Tensor& rowMask) {
    const auto x = asFloat(first.tensor("x"));
    const auto weight = asFloat(first.tensor("weight"));
    if (x.dim() != 4 || weight.dim() != 4 || first.integer("groups", 1) != 1 || weight.size(1) != x.size(1))
        return std::nullopt;
    const std::vector<std::int64_t> kernel(weight.sizes().begin() + 2, weight.sizes().end());
    const auto strides = spatialParameter(first, "strides", 2, 1);
    const auto dilations = spatialParameter(first, "dilations", 2, 1);
    const auto padding = convolutionPadding(first, x.sizes(), kernel, strides, dilations);
    const auto extents = convolutionExtents(x.sizes(), kernel, strides, dilations, padding);
    const std::int64_t items = x.size(0), channels = weight.size(0);
    const double inner = static_cast<double>(weight[0].numel());
    const double outputs = static_cast<double>(items * channels * extents[0] * extents[1]);
    // Smaller ones run as they are written (the whole plane is small, and
    // libtorch's kernel computes it).
    if (!nonNegative(padding) || extents[0] <= 0 || extents[1] <= 0 || outputs * inner < kSplitConvolution)
        return std::nullopt;
    at::Tensor firstBias;
    if (auto b = first.optionalTensor("bias")) firstBias = asFloat(*b).reshape({channels, 1});
    if (rowMask.defined() && rowMask.numel() != 1 && rowMask.numel() != extents[0]) return std::nullopt;
    const auto rows = weight.reshape({channels, -1}).contiguous();
    BandedPlane plane;
    plane.items = items;
    plane.channels = channels;
    plane.h = extents[0];
    plane.w = extents[1];
    plane.work = 2.0 * outputs * inner;
    plane.rows = [=](std::int64_t from, std::int64_t to) {
        // The input's rows plane rows [FROM, TO) are computed from.
        const auto inputRows = bandRows(from, to, strides[0], dilations[0], kernel[0], padding.before[0], x.size(2));
        const auto slice = x.narrow(2, inputRows.first, inputRows.end - inputRows.first);
        const auto padded = at::constant_pad_nd(
            slice, {padding.before[1], padding.after[1], inputRows.padBefore, inputRows.padAfter}, 0.0);
        const auto columns = at::im2col(padded, kernel, dilations, {0, 0}, strides);
        std::vector<at::Tensor> products;
        for (std::int64_t n = 0; n < items; ++n) {
            auto product = matrixProduct(rows, columns.select(0, n));
            if (firstBias.defined()) product.add_(firstBias);
            if (rowMask.defined()) {
                const auto band = rowMask.numel() == 1 ? rowMask : rowMask.narrow(0, from, to - from);
                product.view({channels, to - from, extents[1]}).mul_(band.view({1, -1, 1}));
            }
            product.relu_();
            products.push_back(std::move(product));
        }
        return products.size() == 1 ? products.front().unsqueeze(0) : at::stack(products);
    };
    return plane;
}

// The plane FIRST (a convolution, its mask and its relu) makes over its x.
std::optional<BandedPlane> planeOf(KernelContext& first, const at::Tensor& rowMask) {
    if (first.tensor("x").dim() >= 3) {
        const auto& stored = first.required("weight");
        if (pointwise(first, stored, first.tensor("x").dim() - 2)) {
            const auto x = asFloat(first.tensor("x"));
            if (x.dim() != 4) return std::nullopt;
            return pointwisePlane(first, stored, rowMask, x.sizes().vec(), x.options(),
                                  [x](std::int64_t from, std::int64_t to) { return x.narrow(2, from, to - from); });
        }
    }
    return convolvedPlane(first, rowMask);
}

}  // namespace

bool convolveReluDepthwise(KernelContext& first, KernelContext& second, KernelContext* mask) {
    // The mask's rows, [rows or 1] (a row's mask multiplies each of its
    // values as the mul alone does).
    const auto rowMask = maskRows(mask);
    if (!rowMask) return false;
    const auto plane = planeOf(first, *rowMask);
    if (!plane) return false;
    const auto out = depthwiseInBands(second, *plane, first.tensor("x").options().dtype(at::kFloat));
    if (!out) return false;
    first.addWork(plane->work);
    second.output(*out);
    return true;
}

bool convolveThroughTwoStages(KernelContext& first, KernelContext* firstMask, KernelContext& second,
                              KernelContext& stageMask, KernelContext& pointwiseStep, KernelContext* pointwiseMask,
                              KernelContext& last) {
    const auto firstRows = maskRows(firstMask), stageRows = maskRows(&stageMask),
               pointwiseRows = maskRows(pointwiseMask);
    if (!firstRows || !stageRows || !pointwiseRows) return false;
    const auto plane = planeOf(first, *firstRows);
    if (!plane) return false;
    const auto bands = depthwiseBands(second, *plane);
    if (!bands) return false;
    const at::Tensor& between = *stageRows;
    if (between.numel() != 1 && between.numel() != bands->oh) return false;
    const auto& stored = pointwiseStep.required("weight");
    if (!pointwise(pointwiseStep, stored, 2)) return false;
    const auto options = first.tensor("x").options().dtype(at::kFloat);
    const std::int64_t items = plane->items, channels = plane->channels, ow = bands->ow;
    // The rows of the plane between the stages made so far and still read:
    // [first, end) of it, the first CAPACITY rows of each of ROWS's planes.
    // The second stage's bands read it in order, each sharing a row or two
    // with the one before, so each of the first stage's bands is made once,
    // in the bands it makes alone (its products' sums follow their extents),
    // and the rows still read move to the window's top for the next.
    struct Window {
        at::Tensor rows;
        std::int64_t capacity = 0, first = 0, end = 0, nextBand = 0;
    };
    Window window;
    const BandedPlane& made = *plane;
    const DepthwiseBands& depthwise = *bands;
    const auto betweenRows = [&](std::int64_t from, std::int64_t to) {
        std::int64_t end = window.end, k = window.nextBand;
        while (end < to && k < depthwise.count()) end = depthwise.end(k++);
        const std::int64_t start = std::min(from, window.end);
        if (start < window.first || end < to) kernelFail("read the rows between its stages out of order");
        const std::int64_t kept = window.end - start, planes = items * channels;
        if (end - start > window.capacity) {
            auto larger = at::empty({items, channels, end - start, ow}, options);
            if (kept > 0)
                larger.narrow(2, 0, kept).copy_(window.rows.narrow(2, start - window.first, kept));
            window.rows = larger;
            window.capacity = end - start;
        } else if (kept > 0 && start > window.first) {
            float* base = window.rows.data_ptr<float>();
            for (std::int64_t p = 0; p < planes; ++p)
                std::memmove(base + p * window.capacity * ow, base + (p * window.capacity + start - window.first) * ow,
                             static_cast<std::size_t>(kept * ow) * sizeof(float));
        }
        float* base = window.rows.data_ptr<float>();
        for (; window.nextBand < k; ++window.nextBand) {
            const std::int64_t bandFirst = depthwise.first(window.nextBand), bandEnd = depthwise.end(window.nextBand);
            depthwise.run(window.nextBand, made, base + (bandFirst - start) * ow, window.capacity * ow);
            // The mul between the stages, on the band's rows.
            window.rows.narrow(2, bandFirst - start, bandEnd - bandFirst)
                .mul_(between.numel() == 1 ? between.view({1, 1, 1, 1})
                                           : between.narrow(0, bandFirst, bandEnd - bandFirst).view({1, 1, -1, 1}));
        }
        window.first = start;
        window.end = end;
        return window.rows.narrow(2, from - start, to - from);
    };
    const auto next = pointwisePlane(pointwiseStep, stored, *pointwiseRows, {items, channels, bands->oh, ow}, options,
                                     betweenRows);
    if (!next) return false;
    const auto out = depthwiseInBands(last, *next, options);
    if (!out) return false;
    first.addWork(plane->work);
    second.addWork(bands->work(items));
    pointwiseStep.addWork(next->work);
    last.output(*out);
    return true;
}

bool convolutionGated(KernelContext& conv, KernelContext& split, KernelContext& gate) {
    const auto& stored = conv.required("weight");
    // A compressed weight (the published sets' 8-bit ones) is widened 32 of
    // its rows a piece, as its product alone would be.
    if ((!stored.panels && !(stored.compressed && panelProductsRun())) || !productFinishRuns() || !conv.has("x"))
        return false;
    const auto x = asFloat(conv.tensor("x"));
    const std::int64_t outputs = stored.panels ? stored.panels->rows : stored.compressed->rows;
    const std::int64_t inputs = stored.panels ? stored.panels->columns : stored.compressed->columns;
    if (x.dim() < 3 || x.size(1) != inputs || inputs == 0 || x.scalar_type() != at::kFloat ||
        outputs % (2 * WeightPanels::kWidth) != 0 || !pointwise(conv, stored, x.dim() - 2))
        return false;
    // In two equal halves along the channels.
    if (split.outputCount() != 2 || split.has("split_sizes") || split.integer("num_splits", 2) != 2) return false;
    const std::int64_t axis = split.integer("axis");
    if (axis != 1 && axis != 1 - x.dim()) return false;
    at::Tensor bias;
    if (const auto given = conv.optionalTensor("bias")) {
        bias = asFloat(*given).reshape({-1});
        if (bias.numel() != outputs) return false;
    } else if (conv.has("bias")) {
        return false;
    }
    const std::int64_t n = x.size(0), positions = x.numel() / std::max<std::int64_t>(n * inputs, 1);
    // A few rows' product reads the compressed weight as it lies.
    if (stored.compressed && n * positions <= 4) return false;
    const auto rows = contiguousInPieces(x.reshape({n, inputs, positions}).transpose(1, 2)).reshape({-1, inputs});
    conv.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(inputs * outputs));
    auto shape = sizesOf(x);
    shape[1] = outputs / 2;
    const at::Tensor* given = bias.defined() ? &bias : nullptr;
    const CompressedWeight* compressed = stored.compressed.get();
    const auto gated = stored.panels ? gatedPanelProduct(rows, *stored.panels, given)
                                     : gatedRowsProduct(rows, outputs, inputs, given,
                                                        [compressed](std::int64_t c, std::int64_t width, float* into) {
                                                            compressed->widenRows(c, width, into);
                                                        });
    gate.output(gated.reshape({n, positions, outputs / 2})
                    .transpose(1, 2)
                    .reshape(shape));
    return true;
}

namespace {

void kConv(KernelContext& c) {
    if (const auto& stored = c.required("weight"); stored.compressed || stored.panels) {
        const auto x = asFloat(c.tensor("x"));
        // The weight [outputs, inputs] as it is kept: compressed, or laid
        // out as panels at load.
        const std::int64_t outputs = stored.compressed ? stored.compressed->rows : stored.panels->rows;
        const std::int64_t inputs = stored.compressed ? stored.compressed->columns : stored.panels->columns;
        if (x.dim() >= 3 && x.size(1) == inputs && pointwise(c, stored, x.dim() - 2)) {
            // [N, C, S...] as rows of positions against the weight.
            const std::int64_t n = x.size(0), positions = x.numel() / std::max<std::int64_t>(n * x.size(1), 1);
            const auto rows =
                contiguousInPieces(x.reshape({n, inputs, positions}).transpose(1, 2)).reshape({-1, inputs});
            c.addWork(2.0 * static_cast<double>(rows.size(0)) * static_cast<double>(inputs * outputs));
            auto out = (stored.compressed ? weightProduct(rows, *stored.compressed) : panelProduct(rows, *stored.panels))
                           .reshape({n, positions, outputs})
                           .transpose(1, 2);
            auto shape = sizesOf(x);
            shape[1] = outputs;
            out = out.reshape(shape);
            if (const auto bias = c.optionalTensor("bias")) {
                std::vector<std::int64_t> view(shape.size(), 1);
                view[1] = outputs;
                const auto spread = asFloat(*bias).reshape(view);
                auto sum = at::empty(out.sizes(), out.options().memory_format(at::MemoryFormat::Contiguous));
                if (!exactInPieces(sum, {out, spread}, [](at::Tensor& part, const std::vector<at::Tensor>& in) {
                        at::add_out(part, in[0], in[1]);
                    }))
                    at::add_out(sum, out, spread);
                out = sum;
            }
            c.output(out);
            return;
        }
    }
    const auto x = asFloat(c.tensor("x"));
    const auto weight = asFloat(c.tensor("weight"));
    if (x.dim() < 3 || x.dim() > 5 || weight.dim() != x.dim()) kernelFail("needs 1 to 3 spatial dimensions");
    const std::size_t spatial = static_cast<std::size_t>(x.dim() - 2);
    const std::vector<std::int64_t> kernel(weight.sizes().begin() + 2, weight.sizes().end());
    const auto strides = spatialParameter(c, "strides", spatial, 1);
    const auto dilations = spatialParameter(c, "dilations", spatial, 1);
    const std::int64_t groups = c.integer("groups", 1);
    if (groups < 1 || x.size(1) % groups != 0 || weight.size(1) * groups != x.size(1))
        kernelFail("has groups that do not divide its channels");
    const auto padding = convolutionPadding(c, x.sizes(), kernel, strides, dilations);
    // Padded only where a path reads the padded input whole.
    at::Tensor paddedInput;
    const auto padded = [&]() -> const at::Tensor& {
        if (!paddedInput.defined()) paddedInput = padSpatial(x, padding, 0.0);
        return paddedInput;
    };
    c10::optional<at::Tensor> bias;
    if (auto b = c.optionalTensor("bias")) bias = asFloat(*b);
    const auto extents = convolutionExtents(x.sizes(), kernel, strides, dilations, padding);
    double outputs = static_cast<double>(x.size(0) * weight.size(0));
    for (const auto extent : extents) outputs *= static_cast<double>(std::max<std::int64_t>(extent, 0));
    const double inner = static_cast<double>(weight[0].numel());
    if (groups == 1 && spatial <= 2 && outputs * inner >= kSplitConvolution && extents.back() > 0 &&
        extents.front() > 0) {
        // Unfolded (im2col) into one matrix per item, then the split
        // product of the weight with it.
        // A pointwise kernel's unfolded matrix is its input as it lies.
        // A pointwise kernel's unfolded matrix is its input, copied into
        // row order (in pieces) where it is laid out otherwise.
        bool single = true;
        for (std::size_t d = 0; d < spatial; ++d) single = single && kernel[d] == 1 && strides[d] == 1;
        const auto columns = single ? contiguousInPieces(padded()).reshape({padded().size(0), padded().size(1), -1})
                             : spatial == 1
                                 ? unfoldedRows(x, kernel[0], strides[0], dilations[0], padding.before[0], extents[0])
                                 : at::im2col(padded(), kernel, dilations, {0, 0}, strides);
        const auto rows = weight.reshape({weight.size(0), -1}).contiguous();
        std::vector<at::Tensor> items;
        for (std::int64_t n = 0; n < x.size(0); ++n) items.push_back(matrixProduct(rows, columns.select(0, n)));
        auto shape = std::vector<std::int64_t>{x.size(0), weight.size(0)};
        shape.insert(shape.end(), extents.begin(), extents.end());
        auto out = (items.size() == 1 ? items.front().unsqueeze(0) : at::stack(items)).reshape(shape);
        if (bias) {
            std::vector<std::int64_t> view(shape.size(), 1);
            view[1] = weight.size(0);
            // In pieces over the threads: an encoder's first convolution
            // writes 1.5 million values, and libtorch's add ran on the caller
            // alone while the helpers of the product waited.
            const auto spread = bias->reshape(view);
            if (!exactInPieces(out, {spread}, [](at::Tensor& part, const std::vector<at::Tensor>& in) {
                    part.add_(in[0]);
                }))
                out.add_(spread);
        }
        c.addWork(2.0 * outputs * inner);
        c.output(out);
        return;
    }
    if (spatial == 1 && groups == x.size(1) && weight.size(0) == groups && weight.size(1) == 1 && strides[0] == 1 &&
        dilations[0] == 1 && extents[0] > 0 && padding.before[0] >= 0 && padding.after[0] >= 0) {
        // A depthwise 1-D convolution (a conformer's): each channel's taps
        // run along its positions in vector lanes, a channel a piece.
        // libtorch's kernel spent most of its time setting up for so
        // little arithmetic. An input that is a transpose's view (a gated
        // unit's, positions as rows) is turned by the layer's own copy.
        const auto input = contiguousInPieces(x);
        const auto taps = weight.reshape({groups, kernel[0]}).contiguous();
        const std::int64_t items = x.size(0), length = extents[0], width = input.size(2), k = kernel[0];
        auto out = at::empty({items, groups, length}, x.options());
        const at::Tensor biasValues = bias ? bias->reshape({groups}).contiguous() : at::Tensor();
        const float* in = input.data_ptr<float>();
        const float* w = taps.data_ptr<float>();
        const float* b = biasValues.defined() ? biasValues.data_ptr<float>() : nullptr;
        float* o = out.data_ptr<float>();
        splitWork(items * groups,
                  std::max<std::int64_t>(1, (std::int64_t{1} << 14) / std::max<std::int64_t>(length * k, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      depthwiseRows(in, begin, end, groups, width, padding.before[0], padding.after[0], w, k, b, o);
                  });
        c.addWork(2.0 * static_cast<double>(out.numel()) * static_cast<double>(k));
        c.output(out);
        return;
    }
    if (spatial == 2 && groups == x.size(1) && weight.size(0) == groups && weight.size(1) == 1 && extents[0] > 0 &&
        extents[1] > 0 && nonNegative(padding)) {
        // A depthwise 2-D convolution (a subsampling's): each channel's
        // plane against its own taps, a plane a piece.
        const auto input = x.contiguous();
        const auto taps = weight.reshape({groups, kernel[0] * kernel[1]}).contiguous();
        const std::int64_t planes = x.size(0) * groups;
        auto out = at::empty({x.size(0), groups, extents[0], extents[1]}, x.options());
        const at::Tensor biasValues = bias ? bias->reshape({groups}).contiguous() : at::Tensor();
        const float* in = input.data_ptr<float>();
        const float* k = taps.data_ptr<float>();
        const float* b = biasValues.defined() ? biasValues.data_ptr<float>() : nullptr;
        float* o = out.data_ptr<float>();
        const std::int64_t perPlane = std::max<std::int64_t>(extents[0] * extents[1] * kernel[0] * kernel[1], 1);
        splitWork(planes, std::max<std::int64_t>(1, (std::int64_t{1} << 15) / perPlane),
                  [&](std::int64_t begin, std::int64_t end) {
                      depthwisePlanes(in, begin, end, groups, input.size(2), input.size(3), k, kernel[0], kernel[1],
                                      b, extents[0], extents[1], strides[0], strides[1], dilations[0], dilations[1],
                                      padding.before[0], padding.before[1], o, extents[0] * extents[1]);
                  });
        c.addWork(2.0 * static_cast<double>(out.numel()) * static_cast<double>(kernel[0] * kernel[1]));
        c.output(out);
        return;
    }
    const auto out = at::convolution(padded(), weight, bias, strides, std::vector<std::int64_t>(spatial, 0), dilations,
                                     false, std::vector<std::int64_t>(spatial, 0), groups);
    c.addWork(2.0 * static_cast<double>(out.numel()) * static_cast<double>(weight[0].numel()));
    c.output(out);
}

void kConvTranspose(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const auto weight = asFloat(c.tensor("weight"));
    if (x.dim() < 3 || x.dim() > 5 || weight.dim() != x.dim()) kernelFail("needs 1 to 3 spatial dimensions");
    const std::size_t spatial = static_cast<std::size_t>(x.dim() - 2);
    const std::vector<std::int64_t> kernel(weight.sizes().begin() + 2, weight.sizes().end());
    const auto strides = spatialParameter(c, "strides", spatial, 1);
    const auto dilations = spatialParameter(c, "dilations", spatial, 1);
    const std::int64_t groups = c.integer("groups", 1);
    if (groups < 1 || weight.size(0) != x.size(1)) kernelFail("has a weight of other channels than its input");
    c10::optional<at::Tensor> bias;
    if (auto b = c.optionalTensor("bias")) bias = asFloat(*b);
    auto full = at::convolution(x, weight, bias, strides, std::vector<std::int64_t>(spatial, 0), dilations, true,
                                std::vector<std::int64_t>(spatial, 0), groups);
    c.addWork(2.0 * static_cast<double>(x.numel()) * static_cast<double>(weight[0].numel()));
    const std::string type = c.text("pad_type", std::string("valid"));
    std::vector<std::int64_t> target(spatial), before(spatial, 0);
    const auto pad = c.optionalIntegers("pad").value_or(std::vector<std::int64_t>(spatial * 2, 0));
    if (pad.size() != spatial * 2) kernelFail("has a pad of another length than its spatial dimensions");
    const auto outputShape = c.optionalIntegers("output_shape");
    for (std::size_t d = 0; d < spatial; ++d) {
        const std::int64_t length = full.size(static_cast<std::int64_t>(d) + 2);
        if (outputShape && outputShape->size() >= spatial) {
            target[d] = (*outputShape)[outputShape->size() - spatial + d];
            before[d] = type == "custom" ? pad[2 * d] : 0;
        } else if (type == "same" || type == "same_lower") {
            target[d] = x.size(static_cast<std::int64_t>(d) + 2) * strides[d];
            const std::int64_t total = std::max<std::int64_t>(0, length - target[d]);
            before[d] = type == "same" ? total / 2 : total - total / 2;
        } else {
            before[d] = pad[2 * d];
            target[d] = length - pad[2 * d] - pad[2 * d + 1];
        }
        if (target[d] < 0 || before[d] < 0) kernelFail("has padding larger than its output");
    }
    for (std::size_t d = 0; d < spatial; ++d) {
        const auto dim = static_cast<std::int64_t>(d) + 2;
        const std::int64_t available = full.size(dim) - before[d];
        if (available >= target[d]) {
            full = full.narrow(dim, before[d], target[d]);
        } else {
            auto shape = sizesOf(full);
            shape[static_cast<std::size_t>(dim)] = target[d] - std::max<std::int64_t>(available, 0);
            std::vector<at::Tensor> parts{full.narrow(dim, before[d], std::max<std::int64_t>(available, 0)),
                                          at::zeros(shape, full.options())};
            full = at::cat(parts, dim);
        }
    }
    c.output(full);
}

template <int Kind>  // 0 average, 1 max, 2 l2
void pool(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 3 || x.dim() > 5) kernelFail("needs 1 to 3 spatial dimensions");
    const std::size_t spatial = static_cast<std::size_t>(x.dim() - 2);
    const auto kernel = spatialParameter(c, "kernel_sizes", spatial, 1);
    const auto strides = spatialParameter(c, "strides", spatial, 1);
    const bool ceil = c.flag("ceil_mode", false);
    const auto padding = convolutionPadding(c, x.sizes(), kernel, strides, std::vector<std::int64_t>(spatial, 1));
    const std::vector<std::int64_t> zero(spatial, 0);
    const double windowSize = static_cast<double>(product(kernel));
    const auto averagePool = [&](const at::Tensor& t) {
        if (spatial == 1) return at::avg_pool1d(t, kernel, strides, zero, ceil, true);
        if (spatial == 2) return at::avg_pool2d(t, kernel, strides, zero, ceil, true);
        return at::avg_pool3d(t, kernel, strides, zero, ceil, true);
    };
    if (Kind == 1) {
        const auto padded = padSpatial(x, padding, -std::numeric_limits<double>::infinity());
        if (spatial == 1) c.output(at::max_pool1d(padded, kernel, strides, zero, {1}, ceil));
        else if (spatial == 2) c.output(at::max_pool2d(padded, kernel, strides, zero, {1, 1}, ceil));
        else c.output(at::max_pool3d(padded, kernel, strides, zero, {1, 1, 1}, ceil));
        return;
    }
    if (Kind == 2) {
        c.output(at::sqrt(averagePool(padSpatial(x * x, padding, 0.0)) * windowSize));
        return;
    }
    const auto sums = averagePool(padSpatial(x, padding, 0.0)) * windowSize;
    if (c.flag("exclude_padding_from_average", false)) {
        auto ones = at::ones_like(x.select(1, 0).unsqueeze(1));
        const auto counts = averagePool(padSpatial(ones, padding, 0.0)) * windowSize;
        c.output(sums / counts);
    } else {
        c.output(sums / windowSize);
    }
}

// Each output value sums a window of the weight (its extents after the
// first); a grouped convolution runs on libtorch's kernel.
std::optional<Work> convWork(const WorkShapes& shapes) {
    const auto out = shapes.output();
    const auto weight = shapes.argument("weight");
    if (!out || !weight) return std::nullopt;
    const auto groups = shapes.constantInteger("groups");
    return Work{2.0 * extentProduct(*out) * extentProduct(*weight, 1), groups && *groups != 1};
}

// Each input value meets a window of the weight; on libtorch's kernel.
std::optional<Work> convTransposeWork(const WorkShapes& shapes) {
    const auto x = shapes.argument("x");
    const auto weight = shapes.argument("weight");
    if (!x || !weight) return std::nullopt;
    return Work{2.0 * extentProduct(*x) * extentProduct(*weight, 1), true};
}

}  // namespace

void addConvolutionKernels(const AddKernel& add) {
    add.product("conv", kConv, convWork);
    add.product("conv_transpose", kConvTranspose, convTransposeWork, 15, true);
    add("avg_pool", pool<0>);
    add("max_pool", pool<1>);
    add("l2_pool", pool<2>);
}

}  // namespace vd::ml::mil::ops
