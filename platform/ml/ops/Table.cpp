// The operation table: every family's kernels by operation type, with the
// opset each needs.

#include "platform/ml/ops/OpSupport.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vd::ml::mil {

void ops::AddKernel::operator()(const char* name, Kernel kernel, int minOpset, bool foldable, bool expanding) const {
    // A kernel without an argument list throws while the table is being built, on the first
    // lookup, and not when the operation is first run.
    const auto* arguments = acceptedArguments(name);
    // Every kernel lists the arguments it takes.
    if (!arguments) throw std::logic_error(std::string("no argument list for ") + name);
    (*table)[name] = KernelInfo{kernel, minOpset, foldable, expanding, arguments};
}

// Registers through the call operator, always foldable, and only then sets the work estimate. The
// other order would lose it, because registering replaces the whole entry.
void ops::AddKernel::product(const char* name, Kernel kernel, WorkEstimate work, int minOpset, bool expanding) const {
    (*this)(name, kernel, minOpset, true, expanding);
    (*table)[name].work = work;
}

namespace {

// Built once on first use and never freed, so the entries findKernel points to stay valid until
// the process ends. The keys are views, so the names passed to add must live as long; string
// literals do.
const std::unordered_map<std::string_view, KernelInfo>& table() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, KernelInfo>();
        const ops::AddKernel add{m};
        ops::addElementwiseKernels(add);
        ops::addLinearAlgebraKernels(add);
        ops::addConvolutionKernels(add);
        ops::addNormalizationKernels(add);
        ops::addReductionsKernels(add);
        ops::addShapesKernels(add);
        ops::addGathersKernels(add);
        ops::addCreationKernels(add);
        ops::addResizingKernels(add);
        ops::addCompressionKernels(add);
        ops::addRecurrentKernels(add);
        ops::addControlFlowKernels(add);
        ops::addRandomKernels(add);
        ops::addAttentionKernels(add);
        return m;
    }();
    return *map;
}

}  // namespace

// Null means either an unknown type or an opset below the kernel's minimum. An opset of 0 or less
// skips that check: resize is not found at 15, but is at 17 and at 0.
const KernelInfo* findKernel(std::string_view type, int opset) {
    const auto& kernels = table();
    const auto found = kernels.find(type);
    if (found == kernels.end()) return nullptr;
    if (opset > 0 && opset < found->second.minOpset) return nullptr;
    return &found->second;
}

}  // namespace vd::ml::mil
