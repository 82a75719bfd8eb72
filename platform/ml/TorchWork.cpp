/*
 * Estimates the floating-point work libtorch does on one thread from the operand shapes of its
 * matrix products and convolutions. Constructing a counter zeroes a per-thread total and registers
 * a callback, which adds the estimate for each operator called on that thread. The total belongs
 * to the thread, not to the object, so a counter has to be read and destroyed on the thread that
 * made it, and making a second one there restarts the count of the first.
 */
#include "platform/ml/TorchWork.hpp"

#include <ATen/record_function.h>
#include <ATen/core/ivalue.h>

#include <cstring>
#include <vector>

namespace vd::ml::detail {

namespace {

thread_local double counted = 0;

std::vector<std::int64_t> sizesAt(c10::ArrayRef<const c10::IValue> inputs, std::size_t index) {
    if (index >= inputs.size() || !inputs[index].isTensor()) return {};
    const auto sizes = inputs[index].toTensor().sizes();
    return {sizes.begin(), sizes.end()};
}

// The product is a double, so large shapes cannot overflow an integer; an empty range gives 1.
double product(const std::vector<std::int64_t>& sizes, std::size_t from = 0) {
    double p = 1;
    for (std::size_t i = from; i < sizes.size(); ++i) p *= static_cast<double>(sizes[i]);
    return p;
}

std::vector<std::int64_t> intsAt(c10::ArrayRef<const c10::IValue> inputs, std::size_t index) {
    if (index >= inputs.size() || !inputs[index].isIntList()) return {};
    return inputs[index].toIntVector();
}

// Only the innermost operations are counted (linear and matmul reach mm,
// addmm or bmm), so nothing counts twice.
double flopsOf(const at::RecordFunction& fn) {
    const char* name = fn.name();
    if (!name || std::strncmp(name, "aten::", 6) != 0) return 0;
    const char* op = name + 6;
    const auto inputs = fn.inputs();
    const auto matrices = [&](std::size_t a, std::size_t b) {
        const auto x = sizesAt(inputs, a), y = sizesAt(inputs, b);
        if (x.size() < 2 || y.size() < 2) return 0.0;
        // A [2, 3] by [3, 4] product costs 2 * 6 * 4 = 48: one multiply and one add per inner
        // step.
        return 2.0 * product(x) * static_cast<double>(y.back());
    };
    if (!std::strcmp(op, "mm") || !std::strcmp(op, "bmm")) return matrices(0, 1);
    // Operand 0 is the tensor being added to, so the factors sit one place later.
    if (!std::strcmp(op, "addmm") || !std::strcmp(op, "baddbmm")) return matrices(1, 2);
    if (!std::strcmp(op, "mv")) return 2.0 * product(sizesAt(inputs, 0));
    if (!std::strcmp(op, "addmv")) return 2.0 * product(sizesAt(inputs, 1));
    if (!std::strcmp(op, "convolution")) {
        // (input, weight, bias, stride, padding, dilation, transposed,
        // output_padding, groups)
        const auto x = sizesAt(inputs, 0), w = sizesAt(inputs, 1);
        if (x.size() < 3 || w.size() != x.size()) return 0;
        const bool transposed = inputs.size() > 6 && inputs[6].isBool() && inputs[6].toBool();
        // Each input element is spread over one weight slice, so the input's size counts here
        // instead of the output's.
        if (transposed) return 2.0 * product(x) * product(w, 1);
        const auto stride = intsAt(inputs, 3), padding = intsAt(inputs, 4), dilation = intsAt(inputs, 5);
        double out = static_cast<double>(x[0]) * static_cast<double>(w[0]);
        for (std::size_t d = 2; d < x.size(); ++d) {
            const std::size_t i = d - 2;
            const std::int64_t s = i < stride.size() ? stride[i] : 1;
            const std::int64_t p = i < padding.size() ? padding[i] : 0;
            const std::int64_t l = i < dilation.size() ? dilation[i] : 1;
            // Extent 32, kernel 3, padding 1, stride 2 give (32 + 2 - 2 - 1) / 2 + 1 = 16. The
            // lower bound on the stride prevents a division by zero.
            const std::int64_t extent = (x[d] + 2 * p - l * (w[d] - 1) - 1) / std::max<std::int64_t>(s, 1) + 1;
            out *= static_cast<double>(std::max<std::int64_t>(extent, 0));
        }
        return 2.0 * out * product(w, 1);
    }
    return 0;
}

}  // namespace

TorchWorkCounter::TorchWorkCounter() {
    counted = 0;
    try {
        handle_ = at::addThreadLocalCallback(
            at::RecordFunctionCallback([](const at::RecordFunction& fn) -> std::unique_ptr<at::ObserverContext> {
                counted += flopsOf(fn);
                return nullptr;
            })
                .needsInputs(true)
                .scopes({at::RecordScope::FUNCTION}));
        // Set only once registration has returned, so the destructor never removes a callback that
        // was not added.
        active_ = true;
    } catch (...) {
        // Without the count the thread choice keeps its estimate.
    }
}

TorchWorkCounter::~TorchWorkCounter() {
    if (active_) at::removeCallback(handle_);
}

double TorchWorkCounter::flops() const { return counted; }

}  // namespace vd::ml::detail
