// Elementwise operations and activations: unary and binary maths, comparisons, casts, the nonlinearities.

#include "platform/ml/ops/OpSupport.hpp"
#include "platform/ml/kernels/TorchThreads.hpp"

#include <ATen/ExpandUtils.h>

#include <functional>

namespace vd::ml::mil::ops {

namespace {

// Elementwise work over a float32 tensor of more elements than this is
// split over the prediction's threads, in pieces of whole blocks of
// kElementBlock elements: a block lies in the same vector lanes of
// libtorch's loops as in one pass over the whole, and only the last piece
// has the whole's tail, so every element is computed as it would be at one
// thread.
constexpr std::int64_t kSplitElements = std::int64_t{1} << 18;
constexpr std::int64_t kElementBlock = 64;
// The fewest elements a piece of a split that wakes helpers takes.
constexpr std::int64_t kElementPiece = std::int64_t{1} << 16;
// Smaller ones, down to this many, are shared with the helpers that wait a
// moment after the product before (a conformer window's 150x512 adds and
// layer norms ran on the caller alone while three helpers waited), in
// pieces of at least kWaitingPiece; none is woken for them.
constexpr std::int64_t kWaitingElements = std::int64_t{1} << 14;
constexpr std::int64_t kWaitingPiece = std::int64_t{1} << 13;

// OUT = F(X...) piece by piece, for contiguous OUT and operands of its
// shape or single values; false (nothing done) otherwise.
bool elementsInPieces(at::Tensor& out, const std::vector<at::Tensor>& operands,
                      const std::function<void(at::Tensor&, const std::vector<at::Tensor>&)>& f) {
    const std::int64_t count = out.numel();
    // Split on the prediction's own helpers even where libtorch's pool has
    // its threads too: the helpers are the ones the products before and
    // after wake, and a region of libtorch's wakes threads of its own.
    if (count < kWaitingElements || !out.is_contiguous() || out.scalar_type() != at::kFloat) return false;
    std::vector<at::Tensor> flat;
    for (const auto& t : operands) {
        if (t.numel() == 1) flat.push_back(t.reshape({}));
        else if (t.sizes() == out.sizes() && t.is_contiguous()) flat.push_back(t.reshape({count}));
        else return false;
    }
    auto whole = out.view({count});
    const std::int64_t blocks = (count + kElementBlock - 1) / kElementBlock;
    const auto piece = [&](std::int64_t begin, std::int64_t end) {
        const std::int64_t from = begin * kElementBlock, to = std::min(count, end * kElementBlock);
        auto part = whole.narrow(0, from, to - from);
        std::vector<at::Tensor> pieces;
        for (const auto& t : flat) pieces.push_back(t.dim() == 0 ? t : t.narrow(0, from, to - from));
        // A helper's libtorch would split its piece again, at boundaries
        // of its own.
        vd::ml::detail::PredictionThreadScope alone(1);
        f(part, pieces);
    };
    splitValues(blocks, count, piece);
    return true;
}

// The dimension a step of any layout is cut along: the longest but the
// last, where libtorch's loops run along a row (the shape's alone).
std::int64_t cutDimension(at::IntArrayRef sizes) {
    const auto rank = static_cast<std::int64_t>(sizes.size());
    if (rank <= 1) return 0;
    std::int64_t best = 0;
    for (std::int64_t d = 1; d + 1 < rank; ++d)
        if (sizes[static_cast<std::size_t>(d)] > sizes[static_cast<std::size_t>(best)]) best = d;
    return best;
}

}  // namespace

void splitValues(std::int64_t units, std::int64_t values, const std::function<void(std::int64_t, std::int64_t)>& body) {
    const std::int64_t perUnit = units > 0 ? std::max<std::int64_t>(1, (values + units - 1) / units) : 1;
    if (values < kSplitElements) splitAmongWaiting(units, std::max<std::int64_t>(1, kWaitingPiece / perUnit), body);
    else splitWork(units, std::max<std::int64_t>(1, kElementPiece / perUnit), body);
}

bool splitsValues(std::int64_t values) { return values >= kWaitingElements; }

bool exactInPieces(at::Tensor& out, const std::vector<at::Tensor>& operands,
                   const std::function<void(at::Tensor&, const std::vector<at::Tensor>&)>& f) {
    const std::int64_t count = out.numel();
    if (count < kWaitingElements || out.dim() == 0 || out.scalar_type() != at::kFloat) return false;
    const std::int64_t along = cutDimension(out.sizes()), units = out.size(along);
    if (units < 2) return false;
    std::vector<at::Tensor> spread;
    for (const auto& t : operands) {
        if (t.numel() == 1) spread.push_back(t.reshape({}));
        else if (at::is_expandable_to(t.sizes(), out.sizes())) spread.push_back(t.expand(out.sizes()));
        else return false;
    }
    const auto piece = [&](std::int64_t begin, std::int64_t end) {
        auto part = out.narrow(along, begin, end - begin);
        std::vector<at::Tensor> pieces;
        for (const auto& t : spread) pieces.push_back(t.dim() == 0 ? t : t.narrow(along, begin, end - begin));
        vd::ml::detail::PredictionThreadScope alone(1);
        f(part, pieces);
    };
    splitValues(units, count, piece);
    return true;
}

namespace {

// Where float32 X is a matrix's transpose (a transpose's view: dimensions of
// one element aside, two left, the first of them one element apart and the
// second at least its length apart), X in row order, copied by the layer's
// own kernel and split over the threads by rows of the result. libtorch's
// copy, and its adds and multiplies, walked such a view an element at a
// time: a conformer window's gated unit and residual add took several times
// as long as their values in row order.
bool copyTurned(const at::Tensor& x, at::Tensor& out) {
    if (x.scalar_type() != at::kFloat || x.is_contiguous()) return false;
    std::int64_t sizes[2] = {0, 0}, strides[2] = {0, 0};
    int kept = 0;
    for (std::int64_t d = 0; d < x.dim(); ++d) {
        if (x.size(d) == 1) continue;
        if (kept == 2) return false;
        sizes[kept] = x.size(d);
        strides[kept] = x.stride(d);
        ++kept;
    }
    if (kept != 2 || strides[0] != 1 || strides[1] < sizes[0]) return false;
    const std::int64_t rows = sizes[0], columns = sizes[1];
    const float* from = x.data_ptr<float>();
    float* to = out.data_ptr<float>();
    // Rows [BEGIN, END) of the result are columns of the matrix X turns.
    splitValues(rows, rows * columns, [&](std::int64_t begin, std::int64_t end) {
        transposeColumns(from, columns, strides[1], begin, end, to, columns);
    });
    return true;
}

}  // namespace

at::Tensor contiguousInPieces(const at::Tensor& x) {
    if (x.is_contiguous()) return x;
    auto out = at::empty(x.sizes(), x.options());
    if (copyTurned(x, out)) return out;
    if (!exactInPieces(out, {x}, [](at::Tensor& part, const std::vector<at::Tensor>& in) { part.copy_(in[0]); }))
        out.copy_(x);
    return out;
}

namespace {

// F(X) of a float32 X, split over the threads where it is large.
at::Tensor unaryInPieces(const at::Tensor& x, const std::function<void(at::Tensor&, const at::Tensor&)>& f) {
    // Laid out otherwise (a transpose's view), copied into row order in
    // pieces first: libtorch's loop over it ran on the caller alone.
    const auto rows = contiguousInPieces(x);
    auto out = at::empty_like(rows, at::MemoryFormat::Contiguous);
    if (!elementsInPieces(out, {rows}, [&](at::Tensor& part, const std::vector<at::Tensor>& in) { f(part, in[0]); }))
        f(out, rows);
    return out;
}

template <at::Tensor (*F)(const at::Tensor&)>
void unaryFloat(KernelContext& c) {
    c.output(F(asFloat(c.tensor("x"))));
}

template <at::Tensor (*F)(const at::Tensor&)>
void unaryKeepType(KernelContext& c) {
    c.output(F(c.tensor("x")));
}

void kSquare(KernelContext& c) {
    const auto x = c.tensor("x");
    c.output(x * x);
}

void kExp2(KernelContext& c) { c.output(at::exp2(asFloat(c.tensor("x")))); }

void kLog(KernelContext& c) { c.output(at::log(asFloat(c.tensor("x")) + c.number("epsilon", 1e-45))); }

void kRsqrt(KernelContext& c) { c.output(at::rsqrt(asFloat(c.tensor("x")) + c.number("epsilon", 1e-12))); }

void kInverse(KernelContext& c) { c.output(at::reciprocal(asFloat(c.tensor("x")) + c.number("epsilon", 1e-4))); }

void kClip(KernelContext& c) { c.output(at::clamp(asFloat(c.tensor("x")), c.number("alpha"), c.number("beta"))); }

void kThreshold(KernelContext& c) {
    const auto x = c.tensor("x");
    c.output(at::clamp_min(x, c.number("alpha")));
}

void kLogicalNot(KernelContext& c) { c.output(at::logical_not(c.tensor("x"))); }

void kCast(KernelContext& c) {
    const auto x = c.tensor("x");
    const std::string dtype = c.text("dtype");
    const auto element = elementTypeNamed(dtype);
    if (!element) kernelFail("cannot cast to " + dtype);
    at::Tensor out;
    if (*element == ElementType::boolean) {
        out = x.ne(0);
    } else if (isFloat(*element)) {
        // Computed in float32, but with the values of the type cast to.
        out = asFloat(x);
        if (*element == ElementType::fp16) out = out.to(at::kHalf).to(at::kFloat);
        else if (*element == ElementType::bf16) out = out.to(at::kBFloat16).to(at::kFloat);
    } else {
        out = x.scalar_type() == at::kFloat ? at::trunc(at::nan_to_num(x, 0.0)) : x;
        const int bits = bitWidth(*element);
        if (bits < 32) {
            const double low = isSignedInteger(*element) ? -std::ldexp(1.0, bits - 1) : 0;
            const double high = isSignedInteger(*element) ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
            out = at::clamp(out.to(at::kDouble), low, high);
        } else if (out.scalar_type() == at::kFloat) {
            out = at::clamp(out.to(at::kDouble), -2147483648.0, 2147483647.0);
        }
    }
    c.setOutput(0, RValue::of(out, *element));
}

// Binary operations with NumPy broadcasting.
template <int Op>
void binary(KernelContext& c) {
    // Whether an operand nothing reads afterwards may hold the result (asked
    // before this step takes a handle of its own to either).
    const bool reuseX = Op <= 2 && c.mayReuse("x");
    const bool reuseY = (Op == 0 || Op == 2) && !reuseX && c.mayReuse("y");
    auto x = c.tensor("x");
    auto y = c.tensor("y");
    if (x.scalar_type() != y.scalar_type()) {
        // Mixed float and integer operands: compute in float.
        if (x.scalar_type() == at::kFloat || y.scalar_type() == at::kFloat) {
            x = asFloat(x);
            y = asFloat(y);
        } else {
            x = asIndex(x);
            y = asIndex(y);
        }
    }
    at::Tensor out;
    const bool integral = x.scalar_type() != at::kFloat && x.scalar_type() != at::kBool;
    if (Op <= 2 && x.scalar_type() == at::kFloat && y.scalar_type() == at::kFloat) {
        // The result in row order even when an operand is laid out
        // otherwise (a transpose's view): ATen would give it the operand's
        // layout, and every later step of a residual chain would then walk
        // strided memory (an encoder's adds ran several times slower) and
        // copy before each normalization. Large ones split over the
        // threads.
        const auto shape = at::infer_size(x.sizes(), y.sizes());
        // An add, subtract or multiply whose operand of the result's shape
        // is read by nothing after it (a subsampling's convolution times
        // the mask of its heard frames, 49 MB for a 15 s window; a
        // residual) computes into that operand rather than beside it: each
        // element is one sum or product either way.
        const auto holds = [&](bool reuse, const at::Tensor& t, const at::Tensor& other) {
            return reuse && t.sizes() == shape && t.is_contiguous() && t.scalar_type() == at::kFloat &&
                   (other.sizes() != t.sizes() || other.is_contiguous());
        };
        if (holds(reuseX, x, y)) out = x;
        else if (holds(reuseY, y, x)) out = y;
        else out = at::empty(shape, x.options());
        const auto apply = [](at::Tensor& o, const std::vector<at::Tensor>& in) {
            switch (Op) {
                case 0: at::add_out(o, in[0], in[1]); break;
                case 1: at::sub_out(o, in[0], in[1]); break;
                default: at::mul_out(o, in[0], in[1]); break;
            }
        };
        // An operand that is a transpose's view of the result's shape is
        // copied into row order first (copyTurned), into the result itself,
        // which the step then computes in place from it and the other
        // operand (each element is one sum or product either way, and no
        // buffer is held beside the result). Others laid out otherwise, or
        // broadcast (a bias, a position table), are cut along one
        // dimension: each sum and product is exact, so any cut gives the
        // bits one call gives.
        std::vector<at::Tensor> operands{x, y};
        const auto sameShape = [&](const at::Tensor& t) {
            return t.sizes() == out.sizes() && !t.is_contiguous() && out.numel() >= kWaitingElements;
        };
        if (sameShape(x) != sameShape(y)) {
            const std::size_t turned = sameShape(x) ? 0 : 1;
            if (copyTurned(operands[turned], out)) operands[turned] = out;
        }
        if (!elementsInPieces(out, operands, apply) && !exactInPieces(out, operands, apply)) apply(out, operands);
        c.output(out);
        return;
    }
    switch (Op) {
        case 0: out = at::add(x, y); break;
        case 1: out = at::sub(x, y); break;
        case 2: out = at::mul(x, y); break;
        case 3: out = integral ? at::div(x, y, "trunc") : at::div(x, y); break;
        case 4: out = at::div(x, y, "floor"); break;
        case 5: out = at::remainder(x, y); break;
        case 6: out = integral ? at::pow(x.to(at::kDouble), y.to(at::kDouble)) : at::pow(x, y); break;
        case 7: out = at::maximum(x, y); break;
        case 8: out = at::minimum(x, y); break;
        case 9: out = at::eq(x, y); break;
        case 10: out = at::ne(x, y); break;
        case 11: out = at::lt(x, y); break;
        case 12: out = at::le(x, y); break;
        case 13: out = at::gt(x, y); break;
        case 14: out = at::ge(x, y); break;
        case 15: out = at::logical_and(x, y); break;
        case 16: out = at::logical_or(x, y); break;
        case 17: out = at::logical_xor(x, y); break;
    }
    c.output(out);
}

void kRelu(KernelContext& c) {
    // An input nothing reads afterwards (a subsampling's convolution output,
    // tens of megabytes) is clamped in place rather than held beside its
    // copy.
    if (c.mayReuse("x")) {
        const auto& source = c.required("x");
        if (source.isTensor() && !source.isPacked() && !source.compressed && source.tensor.is_floating_point()) {
            at::Tensor x = source.tensor;
            if (!exactInPieces(x, {}, [](at::Tensor& part, const std::vector<at::Tensor>&) { part.relu_(); }))
                x.relu_();
            c.output(x);
            return;
        }
    }
    c.output(at::relu(c.tensor("x")));
}
void kRelu6(KernelContext& c) { c.output(at::clamp(c.tensor("x"), 0.0, 6.0)); }
// The sigmoid (or silu) of X in our own vector lanes, sixteen or eight,
// where X is float32 in one run (libtorch's exponential in eight lanes took
// a conformer window's silu 13 ms a prediction), else libtorch's. Ours splits over the
// prediction's threads in pieces of at least 2^16 values (about 20 µs of
// one thread) whether or not libtorch has threads of its own: it computes
// each value alone, so the split never changes one. A conformer window's
// silu after each feed-forward expansion, 150 rows of 2048, had run whole
// on the caller while the other threads waited.
void logistic(KernelContext& c, bool timesInput) {
    auto x = asFloat(c.tensor("x"));
    if (x.scalar_type() == at::kFloat) x = contiguousInPieces(x);
    if (panelPath() == VectorPath::portable || x.scalar_type() != at::kFloat || !x.is_contiguous()) {
        c.output(unaryInPieces(x, [timesInput](at::Tensor& o, const at::Tensor& x) {
            if (timesInput) at::silu_out(o, x);
            else at::sigmoid_out(o, x);
        }));
        return;
    }
    const std::int64_t count = x.numel();
    auto out = at::empty_like(x, at::MemoryFormat::Contiguous);
    const float* in = x.data_ptr<float>();
    float* o = out.data_ptr<float>();
    splitWork((count + kElementBlock - 1) / kElementBlock, kElementPiece / kElementBlock,
              kWaitingPiece / kElementBlock, [&](std::int64_t begin, std::int64_t end) {
                  const std::int64_t from = begin * kElementBlock, to = std::min(count, end * kElementBlock);
                  logisticValues(in + from, o + from, to - from, timesInput);
              });
    c.output(out);
}

void kSigmoid(KernelContext& c) { logistic(c, false); }
void kSilu(KernelContext& c) { logistic(c, true); }
void kSoftplus(KernelContext& c) { c.output(at::softplus(asFloat(c.tensor("x")), 1, 20)); }
void kSoftsign(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    c.output(x / (1 + at::abs(x)));
}

void kGelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const std::string mode = c.text("mode", std::string("EXACT"));
    if (mode == "EXACT") c.output(unaryInPieces(x, [](at::Tensor& o, const at::Tensor& in) { at::gelu_out(o, in); }));
    else if (mode == "TANH_APPROXIMATION")
        c.output(unaryInPieces(x, [](at::Tensor& o, const at::Tensor& in) { at::gelu_out(o, in, "tanh"); }));
    else if (mode == "SIGMOID_APPROXIMATION") c.output(x * at::sigmoid(1.702 * x));
    else kernelFail("has an unknown gelu mode " + mode);
}

void kSoftmax(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const std::int64_t axis = normalizeAxis(c.integer("axis", -1), x.dim());
    // Along the last axis each row is its own: libtorch's softmax over a
    // run of rows gives each row the bits it gives it over all of them, so
    // the rows are split over the prediction's threads (a converted
    // Parakeet window's attention scores, 8 x 188 rows of 188, ran on the
    // caller alone while three helpers waited: 0.7 % of its time at four
    // threads).
    if (x.dim() >= 1 && axis == x.dim() - 1 && x.size(-1) > 0 && splitsValues(x.numel())) {
        const auto rows = contiguousInPieces(x);
        const std::int64_t n = rows.size(-1), count = rows.numel() / n;
        auto out = at::empty(rows.sizes(), rows.options());
        const auto from = rows.view({count, n});
        auto to = out.view({count, n});
        splitValues(count, rows.numel(), [&](std::int64_t begin, std::int64_t end) {
            vd::ml::detail::PredictionThreadScope alone(1);
            auto part = to.narrow(0, begin, end - begin);
            at::_softmax_out(part, from.narrow(0, begin, end - begin), 1, false);
        });
        c.output(out);
        return;
    }
    c.output(at::softmax(x, axis));
}

void kLeakyRelu(KernelContext& c) { c.output(at::leaky_relu(asFloat(c.tensor("x")), c.number("alpha", 0.01))); }

void kElu(KernelContext& c) { c.output(at::elu(asFloat(c.tensor("x")), c.number("alpha", 1.0))); }

void kPrelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const auto alpha = channelShaped(c.tensor("alpha"), x);
    c.output(at::where(x >= 0, x, x * alpha));
}

void kClampedRelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const double alpha = c.number("alpha");
    const double beta = c.number("beta");
    c.output(at::clamp_max(at::where(x >= 0, x, x * alpha), beta));
}

void kThresholdedRelu(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    c.output(at::where(x >= c.number("alpha", 1.0), x, at::zeros_like(x)));
}

void kLinearActivation(KernelContext& c) {
    c.output(asFloat(c.tensor("x")) * c.number("alpha", 1.0) + c.number("beta", 0.0));
}

void kScaledTanh(KernelContext& c) {
    c.output(at::tanh(asFloat(c.tensor("x")) * c.number("beta", 1.0)) * c.number("alpha", 1.0));
}

void kSigmoidHard(KernelContext& c) {
    c.output(at::clamp(asFloat(c.tensor("x")) * c.number("alpha", 0.2) + c.number("beta", 0.5), 0.0, 1.0));
}

void kSoftplusParametric(KernelContext& c) {
    const auto x = asFloat(c.tensor("x"));
    const auto alpha = channelShaped(c.tensor("alpha"), x);
    const auto beta = channelShaped(c.tensor("beta"), x);
    c.output(alpha * at::softplus(beta * x, 1, 20));
}

}  // namespace

void addElementwiseKernels(const AddKernel& add) {
    add("abs", unaryKeepType<at::abs>);
    add("acos", unaryFloat<at::acos>);
    add("asin", unaryFloat<at::asin>);
    add("atan", unaryFloat<at::atan>);
    add("atanh", unaryFloat<at::atanh>);
    add("ceil", unaryKeepType<at::ceil>);
    add("cos", unaryFloat<at::cos>);
    add("cosh", unaryFloat<at::cosh>);
    add("erf", unaryFloat<at::erf>);
    add("exp", unaryFloat<at::exp>);
    add("exp2", kExp2);
    add("floor", unaryKeepType<at::floor>);
    add("round", unaryKeepType<at::round>);
    add("sign", unaryKeepType<at::sign>);
    add("sin", unaryFloat<at::sin>);
    add("sinh", unaryFloat<at::sinh>);
    add("sqrt", unaryFloat<at::sqrt>);
    add("square", kSquare);
    add("tan", unaryFloat<at::tan>);
    add("tanh", unaryFloat<at::tanh>);
    add("log", kLog);
    add("rsqrt", kRsqrt);
    add("inverse", kInverse);
    add("clip", kClip);
    add("threshold", kThreshold);
    add("logical_not", kLogicalNot);
    add("cast", kCast);
    add("add", binary<0>);
    add("sub", binary<1>);
    add("mul", binary<2>);
    add("real_div", binary<3>);
    add("floor_div", binary<4>);
    add("mod", binary<5>);
    add("pow", binary<6>);
    add("maximum", binary<7>);
    add("minimum", binary<8>);
    add("equal", binary<9>);
    add("not_equal", binary<10>);
    add("less", binary<11>);
    add("less_equal", binary<12>);
    add("greater", binary<13>);
    add("greater_equal", binary<14>);
    add("logical_and", binary<15>);
    add("logical_or", binary<16>);
    add("logical_xor", binary<17>);
    add("relu", kRelu);
    add("relu6", kRelu6);
    add("sigmoid", kSigmoid);
    add("silu", kSilu);
    add("softplus", kSoftplus);
    add("softsign", kSoftsign);
    add("gelu", kGelu);
    add("softmax", kSoftmax);
    add("leaky_relu", kLeakyRelu);
    add("elu", kElu);
    add("prelu", kPrelu);
    add("clamped_relu", kClampedRelu);
    add("thresholded_relu", kThresholdedRelu);
    add("linear_activation", kLinearActivation);
    add("scaled_tanh", kScaledTanh);
    add("sigmoid_hard", kSigmoidHard);
    add("softplus_parametric", kSoftplusParametric);
}

}  // namespace vd::ml::mil::ops
