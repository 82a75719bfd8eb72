#include "platform/ml/torch/TorchProducts.hpp"

#include "platform/ml/interpreter/MilRuntime.hpp"

#include <ATen/ATen.h>
#include <ATen/ops/addmm_cpu_dispatch.h>
#include <ATen/ops/mm_cpu_dispatch.h>
#include <c10/util/Exception.h>
#include <torch/library.h>

#include <cstring>
#include <string>

namespace vd::ml::detail {

namespace {

thread_local int torchScriptDepth = 0;

// Products smaller than this stay on libtorch's kernel: splitting them
// costs more than it saves.
constexpr double kOwnKernelWork = 1 << 22;

// Whether A [m, k] by B [k, n] runs on the layer's kernel (or, on the
// portable path, in the layer's tiles over OpenBLAS): float32 rows of unit
// stride on the left, more than the matrix-vector kernel's few rows, and a
// right-hand side of unit stride along either axis (a linear layer's is its
// weight [n, k] transposed).
bool ours(const at::Tensor& a, const at::Tensor& b) {
    if (torchScriptDepth == 0) return false;
    if (a.dim() != 2 || b.dim() != 2 || a.scalar_type() != at::kFloat || b.scalar_type() != at::kFloat) return false;
    if (!a.device().is_cpu() || !b.device().is_cpu() || a.size(1) != b.size(0)) return false;
    const std::int64_t m = a.size(0), k = a.size(1), n = b.size(1);
    if (m <= 4 || static_cast<double>(m) * static_cast<double>(k) * static_cast<double>(n) < kOwnKernelWork)
        return false;
    if (a.stride(1) != 1 || a.stride(0) < k) return false;
    return (b.stride(1) == 1 && b.stride(0) >= n) || (b.stride(0) == 1 && b.stride(1) >= k);
}

at::Tensor product(const at::Tensor& a, const at::Tensor& b, const at::Tensor* bias) {
    // Without the panel kernel, tiles fixed by the shape, each one OpenBLAS
    // call, split over the prediction's threads: libtorch's own call would
    // run at OpenBLAS's one thread.
    if (!mil::panelProductsRun()) return mil::matrixProduct(a, b, bias);
    if (b.stride(1) == 1) return mil::inPlaceProduct(a, b, bias);
    // B's columns are the rows of a [n, k] matrix (a weight, transposed).
    const float* rows = b.data_ptr<float>();
    const std::int64_t k = b.size(0), ld = b.stride(1);
    const mil::WeightRows widen = [rows, k, ld](std::int64_t first, std::int64_t count, float* into) {
        for (std::int64_t r = 0; r < count; ++r)
            std::memcpy(into + r * k, rows + (first + r) * ld, static_cast<std::size_t>(k) * sizeof(float));
    };
    return mil::rowsProduct(a, b.size(1), k, bias, widen);
}

at::Tensor mm(const at::Tensor& a, const at::Tensor& b) {
    if (ours(a, b)) return product(a, b, nullptr);
    return at::cpu::mm(a, b);
}

at::Tensor addmm(const at::Tensor& self, const at::Tensor& a, const at::Tensor& b, const at::Scalar& beta,
                 const at::Scalar& alpha) {
    // A linear layer's: its bias [n] plus the product, once each.
    if (ours(a, b) && self.dim() == 1 && self.size(0) == b.size(1) && self.scalar_type() == at::kFloat &&
        beta.equal(1) && alpha.equal(1))
        return product(a, b, &self);
    return at::cpu::addmm(self, a, b, beta, alpha);
}

}  // namespace

TorchScriptProducts::TorchScriptProducts() { ++torchScriptDepth; }
TorchScriptProducts::~TorchScriptProducts() { --torchScriptDepth; }

void takeTorchScriptProducts() {
    static const bool taken = [] {
        // libtorch says that the kernels it had are replaced: for these
        // two, as meant, so it is not passed on.
        struct Quiet : c10::WarningHandler {
            void process(const c10::SourceLocation&, const std::string&, const bool) override {}
        } quiet;
        c10::Warning::WarningHandlerGuard guard(&quiet);
        static torch::Library library(torch::Library::IMPL, "aten", c10::DispatchKey::CPU, __FILE__, __LINE__);
        library.impl("mm", TORCH_FN(mm));
        library.impl("addmm", TORCH_FN(addmm));
        return true;
    }();
    (void)taken;
}

}  // namespace vd::ml::detail
