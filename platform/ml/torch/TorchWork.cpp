#include "platform/ml/torch/TorchWork.hpp"
#include "platform/ml/kernels/RuntimeThreads.hpp"

#include <ATen/record_function.h>
#include <ATen/core/ivalue.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace vd::ml::detail {

namespace {

thread_local double counted = 0;
thread_local double convolutions = 0;
// Counted operations running on this thread: one inside another (the
// backend's kernel a traced aten::_convolution calls, a product inside a
// convolution) is the same work, counted once, by the outermost.
thread_local int countedDepth = 0;

using Values = c10::ArrayRef<const c10::IValue>;

const at::Tensor* tensorAt(Values values, std::size_t index) {
    if (index >= values.size() || !values[index].isTensor()) return nullptr;
    return &values[index].toTensor();
}

double product(c10::IntArrayRef sizes, std::size_t from = 0) {
    double p = 1;
    for (std::size_t i = from; i < sizes.size(); ++i) p *= static_cast<double>(sizes[i]);
    return p;
}

// An operation that counts, from its start to its end. A convolution's
// work depends on its output's size, known at its end; what it needs of its
// inputs is taken at the start, while they are there to read.
struct Counted : at::ObserverContext {
    bool convolution = false;
    double perOutput = 0;  // a convolution's flops per output value
};

// Products (linear layers and matmuls reach mm, addmm, bmm and the rest):
// their multiply-adds, twice, from the operands' shapes; negative for
// another operation.
double productFlops(std::string_view op, Values inputs) {
    const bool added = op == "addmm" || op == "baddbmm" || op == "addbmm" || op == "addmv";
    if (!added && op != "mm" && op != "bmm" && op != "mv" && op != "dot") return -1;
    const auto* a = tensorAt(inputs, added ? 1 : 0);
    const auto* b = tensorAt(inputs, added ? 2 : 1);
    if (!a || !b) return 0;
    if (op == "mv" || op == "addmv" || op == "dot") return 2.0 * product(a->sizes());
    if (a->dim() < 2 || b->dim() < 2) return 0;
    return 2.0 * product(a->sizes()) * static_cast<double>(b->sizes().back());
}

// Convolutions, by every name a graph calls them: scripted code calls
// conv1d or convolution, traced code aten::_convolution, the convolution
// its backend's kernel. False for another operation; else whether it is
// transposed.
std::optional<bool> convolutionTransposed(std::string_view op, Values inputs) {
    if (op.starts_with("conv_transpose") || op.starts_with("slow_conv_transpose") ||
        op == "mkldnn_convolution_transpose")
        return true;
    if (op == "convolution" || op == "_convolution")  // (input, weight, bias, stride, padding, dilation, transposed, …)
        return inputs.size() > 6 && inputs[6].isBool() && inputs[6].toBool();
    for (const char* c : {"conv1d", "conv2d", "conv3d", "_convolution_mode", "mkldnn_convolution",
                          "_slow_conv2d_forward", "slow_conv3d_forward", "thnn_conv2d", "_nnpack_spatial_convolution",
                          "slow_conv_dilated2d", "slow_conv_dilated3d", "_conv_depthwise2d"})
        if (op == c) return false;
    return std::nullopt;
}

std::unique_ptr<at::ObserverContext> started(const at::RecordFunction& fn) {
    const char* name = fn.name();
    if (!name || std::strncmp(name, "aten::", 6) != 0) return nullptr;
    const std::string_view op = name + 6;
    const Values inputs = fn.inputs();
    auto context = std::make_unique<Counted>();
    if (const double flops = productFlops(op, inputs); flops >= 0) {
        if (countedDepth == 0) counted += flops;
    } else if (const auto transposed = convolutionTransposed(op, inputs)) {
        // Every output value sums a weight's slice ([in / groups, kernel…])
        // of products; a transposed convolution spreads every input value
        // over such a slice.
        const auto* x = tensorAt(inputs, 0);
        const auto* w = tensorAt(inputs, 1);
        if (countedDepth == 0 && x && w && w->dim() >= 3) {
            if (*transposed) {
                const double flops = 2.0 * product(x->sizes()) * product(w->sizes(), 1);
                counted += flops;
                convolutions += flops;
            } else {
                context->convolution = true;
                context->perOutput = 2.0 * product(w->sizes(), 1);
            }
        }
    } else {
        return nullptr;
    }
    ++countedDepth;
    return context;
}

void ended(const at::RecordFunction& fn, at::ObserverContext* context) {
    if (!context) return;
    --countedDepth;
    const auto* counting = static_cast<const Counted*>(context);
    if (!counting->convolution) return;
    const auto& outputs = fn.outputs();
    if (!outputs.empty() && outputs[0].isTensor()) {
        const double flops = counting->perOutput * product(outputs[0].toTensor().sizes());
        counted += flops;
        convolutions += flops;
    }
}

}  // namespace

ThreadCallback::ThreadCallback(const at::RecordFunctionCallback& callback) {
    try {
        handle_ = at::addThreadLocalCallback(callback);
        active_ = true;
    } catch (...) {
        // Refused: nothing to remove.
    }
}

ThreadCallback::~ThreadCallback() {
    if (active_) at::removeCallback(handle_);
}

namespace {

// The count's callback, the count started afresh. (Without the callback
// the thread choice keeps its estimate.)
at::RecordFunctionCallback freshCount() {
    counted = 0;
    convolutions = 0;
    countedDepth = 0;
    return at::RecordFunctionCallback(&started, &ended)
        .needsInputs(true)
        .needsOutputs(true)
        .scopes({at::RecordScope::FUNCTION});
}

}  // namespace

TorchWorkCounter::TorchWorkCounter() : callback_(freshCount()) {}

TorchWorkCounter::~TorchWorkCounter() = default;

double TorchWorkCounter::flops() const { return counted; }

double TorchWorkCounter::convolutionFlops() const { return convolutions; }

namespace {

thread_local std::exception_ptr cancelled;

std::unique_ptr<at::ObserverContext> mayMakeWay(const at::RecordFunction&) {
    // Once cancelled the prediction runs on to its end unhindered: its
    // caller learns of the cancel as it returns.
    if (cancelled) return nullptr;
    try {
        if (const auto& hooks = makeWayHooks(); hooks.makeWay) hooks.makeWay();
    } catch (...) {
        cancelled = std::current_exception();
    }
    return nullptr;
}

// The make-way callback, no cancel kept yet. (Without the callback the
// prediction runs whole.)
at::RecordFunctionCallback freshMakeWay() {
    cancelled = nullptr;
    return at::RecordFunctionCallback(&mayMakeWay).scopes({at::RecordScope::FUNCTION});
}

}  // namespace

TorchMakeWay::TorchMakeWay() : callback_(freshMakeWay()) {}

// The callback goes after this, with nothing run on the thread between.
TorchMakeWay::~TorchMakeWay() { cancelled = nullptr; }

void TorchMakeWay::rethrowCancel() {
    if (cancelled) std::rethrow_exception(std::exchange(cancelled, nullptr));
}

}  // namespace vd::ml::detail
