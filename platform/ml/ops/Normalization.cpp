// Normalisations: layer, batch, instance, L2 and local response.

#include "platform/ml/ops/OpSupport.hpp"
#include "platform/ml/kernels/TorchThreads.hpp"

#include <cmath>
#include <vector>

namespace vd::ml::mil::ops {

namespace {

// Row kernels split over the threads in pieces of at least this many
// values: a smaller piece costs more to hand over than it saves (a
// conformer window's layer_norm of 150 rows of 512 took longer split in
// three than on one thread).
constexpr std::int64_t kRowsPiece = std::int64_t{1} << 17;
// Rows of at most one such piece are shared with the helpers still waiting
// after the product before, none woken for them, in pieces of at least
// this many values.
constexpr std::int64_t kWaitingRowsPiece = std::int64_t{1} << 13;

void kLayerNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const std::int64_t rank = x.dim();
    std::vector<std::int64_t> axes;
    if (c.has("axes")) axes = normalizeAxes(c.integers("axes"), rank);
    else
        for (std::int64_t d = 0; d < rank; ++d) axes.push_back(d);
    const double epsilon = c.number("epsilon", 1e-5);
    auto gamma = c.optionalTensor("gamma");
    auto beta = c.optionalTensor("beta");
    bool trailing = !axes.empty();
    for (std::size_t i = 0; i < axes.size(); ++i)
        trailing = trailing && axes[i] == rank - static_cast<std::int64_t>(axes.size() - i);
    std::vector<std::int64_t> normalized;
    for (const auto axis : axes) normalized.push_back(x.size(axis));
    if (trailing) {
        c10::optional<at::Tensor> g, b;
        if (gamma) g = asFloat(*gamma).reshape(normalized).contiguous();
        if (beta) b = asFloat(*beta).reshape(normalized).contiguous();
        const std::int64_t n = product(normalized);
        if (n == 0 || x.numel() == 0) {
            c.output(at::layer_norm(x, normalized, g, b, epsilon));
            return;
        }
        // Rows of our own kernel, split over the threads: libtorch's runs
        // on one thread where the interpreter splits the work, and over a
        // piece of the rows it sums otherwise than over all of them.
        const auto input = contiguousInPieces(x);
        auto out = at::empty(input.sizes(), input.options());
        const float* in = input.data_ptr<float>();
        const float* gp = g ? g->data_ptr<float>() : nullptr;
        const float* bp = b ? b->data_ptr<float>() : nullptr;
        float* o = out.data_ptr<float>();
        const std::int64_t rows = input.numel() / n;
        const auto eps = static_cast<float>(epsilon);
        splitWork(rows, std::max<std::int64_t>(1, kRowsPiece / n), std::max<std::int64_t>(1, kWaitingRowsPiece / n),
                  [&](std::int64_t begin, std::int64_t end) {
            layerNormRows(in + begin * n, end - begin, n, gp, bp, eps, o + begin * n);
        });
        c.output(out);
        return;
    }
    const auto mean = x.mean(axes, true);
    const auto variance = (x - mean).pow(2).mean(axes, true);
    auto out = (x - mean) / at::sqrt(variance + epsilon);
    std::vector<std::int64_t> shape(static_cast<std::size_t>(rank), 1);
    for (const auto axis : axes) shape[static_cast<std::size_t>(axis)] = x.size(axis);
    if (gamma) out = out * asFloat(*gamma).reshape(shape);
    if (beta) out = out + asFloat(*beta).reshape(shape);
    c.output(out);
}

void kBatchNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 2) kernelFail("needs a channel dimension");
    const auto mean = asFloat(c.tensor("mean")).reshape({-1});
    const auto variance = asFloat(c.tensor("variance")).reshape({-1});
    c10::optional<at::Tensor> gamma, beta;
    if (auto g = c.optionalTensor("gamma")) gamma = asFloat(*g).reshape({-1});
    if (auto b = c.optionalTensor("beta")) beta = asFloat(*b).reshape({-1});
    const double epsilon = c.number("epsilon", 1e-5);
    const std::int64_t channels = x.size(1);
    if (x.size(0) == 1 && x.scalar_type() == at::kFloat && mean.numel() == channels &&
        variance.numel() == channels && (!gamma || gamma->numel() == channels) &&
        (!beta || beta->numel() == channels)) {
        // Each channel's scale and shift once, then every value of its
        // plane in one multiply-add, channels in pieces over the
        // prediction's threads. libtorch's, called on a piece of channels
        // at a time and copied out, took a conformer window's 150 positions
        // of 512 channels three times as long as a pass over them.
        const auto input = contiguousInPieces(x);
        auto out = at::empty(input.sizes(), input.options());
        const std::int64_t plane = input.numel() / std::max<std::int64_t>(channels, 1);
        const auto means = mean.contiguous(), variances = variance.contiguous();
        const auto gammas = gamma ? gamma->contiguous() : at::Tensor(), betas = beta ? beta->contiguous() : at::Tensor();
        std::vector<float> scale(static_cast<std::size_t>(channels)), shift(static_cast<std::size_t>(channels));
        for (std::int64_t ch = 0; ch < channels; ++ch) {
            const auto i = static_cast<std::size_t>(ch);
            const double inverse = 1.0 / std::sqrt(static_cast<double>(variances.data_ptr<float>()[ch]) + epsilon);
            const double s = inverse * (gamma ? static_cast<double>(gammas.data_ptr<float>()[ch]) : 1.0);
            scale[i] = static_cast<float>(s);
            shift[i] = static_cast<float>((beta ? static_cast<double>(betas.data_ptr<float>()[ch]) : 0.0) -
                                          static_cast<double>(means.data_ptr<float>()[ch]) * s);
        }
        const float* in = input.data_ptr<float>();
        float* o = out.data_ptr<float>();
        splitWork(channels, std::max<std::int64_t>(1, kRowsPiece / std::max<std::int64_t>(plane, 1)),
                  std::max<std::int64_t>(1, kWaitingRowsPiece / std::max<std::int64_t>(plane, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      scaleShiftRows(in, begin, end, plane, scale.data(), shift.data(), o);
                  });
        c.output(out);
        return;
    }
    c.output(at::batch_norm(x, gamma, beta, mean, variance, false, 0.0, epsilon, false));
}

void kInstanceNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 3) kernelFail("needs spatial dimensions");
    std::vector<std::int64_t> axes;
    for (std::int64_t d = 2; d < x.dim(); ++d) axes.push_back(d);
    const auto mean = x.mean(axes, true);
    const auto variance = (x - mean).pow(2).mean(axes, true);
    auto out = (x - mean) / at::sqrt(variance + c.number("epsilon", 1e-5));
    if (auto g = c.optionalTensor("gamma")) out = out * channelShaped(*g, x);
    if (auto b = c.optionalTensor("beta")) out = out + channelShaped(*b, x);
    c.output(out);
}

void kL2Norm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    std::vector<std::int64_t> axes;
    for (std::int64_t d = std::max<std::int64_t>(0, x.dim() - 3); d < x.dim(); ++d) axes.push_back(d);
    c.output(x / at::sqrt((x * x).sum(axes, true) + c.number("epsilon", 1e-6)));
}

void kLocalResponseNorm(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    if (x.dim() < 3) kernelFail("needs a channel dimension and a spatial one");
    const std::int64_t size = c.integer("size");
    if (size < 1) kernelFail("has a size below 1");
    const double alpha = c.number("alpha", 1e-4);
    const double beta = c.number("beta", 0.75);
    const double k = c.number("k", 1.0);
    // Sums of squares over SIZE neighbouring channels.
    auto squares = (x * x).reshape({x.size(0), 1, x.size(1), -1});
    squares = at::constant_pad_nd(squares, {0, 0, size / 2, (size - 1) / 2}, 0.0);
    auto sums = at::avg_pool2d(squares, {size, 1}, {1, 1}) * static_cast<double>(size);
    sums = sums.reshape(x.sizes());
    c.output(x / at::pow(k + alpha / static_cast<double>(size) * sums, beta));
}

}  // namespace

void addNormalizationKernels(const AddKernel& add) {
    add("layer_norm", kLayerNorm);
    add("batch_norm", kBatchNorm);
    add("instance_norm", kInstanceNorm);
    add("l2_norm", kL2Norm);
    add("local_response_norm", kLocalResponseNorm);
}

}  // namespace vd::ml::mil::ops
