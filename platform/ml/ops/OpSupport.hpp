#pragma once

// What the operation families share: axis and shape helpers, the declared
// width of an output, the pieces one family lends another, and the entry
// through which each family puts its kernels in the operation table.

#include "platform/ml/interpreter/MilRuntime.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::ml::mil::ops {

inline std::int64_t normalizeAxis(std::int64_t axis, std::int64_t rank) {
    const std::int64_t normalized = axis < 0 ? axis + rank : axis;
    if (normalized < 0 || normalized >= std::max<std::int64_t>(rank, 1))
        kernelFail("has axis " + std::to_string(axis) + " outside a tensor of rank " + std::to_string(rank));
    return normalized;
}

inline std::vector<std::int64_t> normalizeAxes(const std::vector<std::int64_t>& axes, std::int64_t rank) {
    std::vector<std::int64_t> out;
    for (const auto axis : axes) out.push_back(normalizeAxis(axis, rank));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

inline at::Tensor asFloat(const at::Tensor& t) { return t.scalar_type() == at::kFloat ? t : t.to(at::kFloat); }

// A weight a compression operation expands has the width its program
// declares: computed in float32, then rounded to a float16 (or bfloat16)
// declaration, as the program's own weight would be. Later operations then
// see the weight the program means, not a wider one.
inline void outputDeclared(KernelContext& c, at::Tensor t, std::size_t index = 0) {
    const auto element = c.outputElement(index);
    if (t.is_floating_point()) {
        if (element == ElementType::fp16) t = t.to(at::kHalf).to(at::kFloat);
        else if (element == ElementType::bf16) t = t.to(at::kBFloat16).to(at::kFloat);
    }
    c.output(std::move(t), index);
}

// Whether VALUE is a float16 tensor as stored (neither packed nor
// compressed), and input NAME as such where it is one (for a reader that
// widens only what it takes), else as c.tensor gives it.
inline bool isStoredHalf(const RValue& value) {
    return value.isTensor() && !value.isPacked() && !value.compressed && value.tensor.scalar_type() == at::kHalf;
}

inline at::Tensor tensorKeepingHalf(KernelContext& c, std::string_view name) {
    const auto& value = c.required(name);
    return isStoredHalf(value) ? value.tensor : c.tensor(name);
}

inline at::Tensor asIndex(const at::Tensor& t) { return t.scalar_type() == at::kLong ? t : t.to(at::kLong); }

inline std::int64_t product(const std::vector<std::int64_t>& values) {
    std::int64_t p = 1;
    for (const auto v : values) p *= v;
    return p;
}

// Reads a shape given by values, refusing negative or huge ones.
inline std::vector<std::int64_t> createdShape(const std::vector<std::int64_t>& shape) {
    // Counted wide (saturating at 2^128), so the refusal names the real
    // count however large; an empty extent anywhere makes it empty.
    unsigned __int128 count = 1;
    const unsigned __int128 saturated = ~static_cast<unsigned __int128>(0);
    bool empty = false;
    for (const auto extent : shape) {
        if (extent < 0) kernelFail("has a negative size in a shape");
        empty = empty || extent == 0;
        const auto e = static_cast<unsigned __int128>(extent);
        count = e != 0 && count > saturated / e ? saturated : count * e;
    }
    if (!empty && count > static_cast<unsigned __int128>(kMaxCreatedElements)) {
        std::string digits;
        for (auto rest = count; rest != 0; rest /= 10)
            digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
        kernelFail("would create a tensor of " + std::string(count == saturated ? "more than " : "") + digits +
                   " elements");
    }
    return shape;
}

// A per-channel parameter shaped to broadcast over axis 1 of X.
inline at::Tensor channelShaped(const at::Tensor& parameter, const at::Tensor& x) {
    if (x.dim() < 2) return parameter;
    std::vector<std::int64_t> shape(static_cast<std::size_t>(x.dim()), 1);
    shape[1] = parameter.numel();
    return asFloat(parameter).reshape(shape);
}

// One dimension's slice: begin, length of the result and step, Python's
// rules (negative indices count from the end, out-of-range clamped).
struct DimSlice {
    std::int64_t begin = 0, length = 0, step = 1;
    bool squeeze = false;
};

// The slices of X that an operation's begin, end, stride and masks select
// (slice_by_index, and slice_update's target).
std::vector<DimSlice> sliceRanges(KernelContext& c, const at::Tensor& x);
// The selected part of X; a view for positive steps.
at::Tensor applySlices(at::Tensor x, const std::vector<DimSlice>& slices, bool squeeze);
// A pointwise convolution (every kernel extent, stride and dilation 1, one
// group, no padding) of a weight kept for the products, compressed or laid
// out as panels at load: the weight product over the positions; false
// where the convolution is not one or its weight is kept otherwise.
bool pointwise(KernelContext& c, const RValue& weight, std::int64_t spatial);

// OUT = F(OPERANDS) in pieces over the prediction's threads, OUT float32
// of any layout and each operand broadcast to its shape, for steps whose
// every element is exact whatever the lanes (a copy, add, subtract,
// multiply, relu): cut along one dimension into pieces any thread takes,
// each F over its part; false (nothing done) where the step is too small
// or an operand does not broadcast.
bool exactInPieces(at::Tensor& out, const std::vector<at::Tensor>& operands,
                   const std::function<void(at::Tensor&, const std::vector<at::Tensor>&)>& f);
// X in row order: X itself where it is, else copied in pieces.
at::Tensor contiguousInPieces(const at::Tensor& x);
// BODY over pieces of UNITS holding VALUES elements in all, over the
// prediction's threads: a step of fewer than 2^18 values wakes no helper
// (only those still waiting after the step before take pieces), a larger
// one wakes them.
void splitValues(std::int64_t units, std::int64_t values, const std::function<void(std::int64_t, std::int64_t)>& body);
// Whether a step of VALUES elements is split at all (2^14 or more).
bool splitsValues(std::int64_t values);

// Puts an operation type's kernel in the table: the opset it needs, whether
// it may be computed at load, and whether its output grows with its inputs'
// values (KernelInfo).
struct AddKernel {
    std::unordered_map<std::string_view, KernelInfo>* table = nullptr;
    void operator()(const char* name, Kernel kernel, int minOpset = 15, bool foldable = true,
                    bool expanding = false) const;
    // A product's kernel, with the estimate of its work.
    void product(const char* name, Kernel kernel, WorkEstimate work, int minOpset = 15, bool expanding = false) const;
};

// Each family's kernels, put in the table.
void addElementwiseKernels(const AddKernel& add);
void addLinearAlgebraKernels(const AddKernel& add);
void addConvolutionKernels(const AddKernel& add);
void addNormalizationKernels(const AddKernel& add);
void addReductionsKernels(const AddKernel& add);
void addShapesKernels(const AddKernel& add);
void addGathersKernels(const AddKernel& add);
void addCreationKernels(const AddKernel& add);
void addResizingKernels(const AddKernel& add);
void addCompressionKernels(const AddKernel& add);
void addRecurrentKernels(const AddKernel& add);
void addControlFlowKernels(const AddKernel& add);
void addRandomKernels(const AddKernel& add);
void addAttentionKernels(const AddKernel& add);

}  // namespace vd::ml::mil::ops
