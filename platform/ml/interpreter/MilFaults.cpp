#include "platform/ml/interpreter/MilFaults.hpp"

#include "platform/ml/interpreter/MilRuntime.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vd::ml::mil {
namespace {

struct Family {
    const char* name;
    std::set<std::string> operations;
};

// The kernel families, by the operations whose results each spoils. An
// operation in none (a comparison, a cast, control flow, states, weight
// expansion) is logged as "-".
const std::vector<Family>& families() {
    static const std::vector<Family> all{
        {"products", {"linear", "matmul", "einsum"}},
        {"convolution", {"conv", "conv_transpose", "avg_pool", "max_pool", "l2_pool"}},
        {"normalisation", {"layer_norm", "batch_norm", "instance_norm", "l2_norm", "local_response_norm"}},
        {"attention", {"softmax", "scaled_dot_product_attention"}},
        {"recurrent", {"lstm", "gru", "rnn"}},
        {"elementwise",
         {"abs",
          "acos",
          "asin",
          "atan",
          "atanh",
          "ceil",
          "cos",
          "cosh",
          "erf",
          "exp",
          "exp2",
          "floor",
          "round",
          "sign",
          "sin",
          "sinh",
          "sqrt",
          "square",
          "tan",
          "tanh",
          "log",
          "rsqrt",
          "inverse",
          "clip",
          "threshold",
          "add",
          "sub",
          "mul",
          "real_div",
          "floor_div",
          "mod",
          "pow",
          "maximum",
          "minimum",
          "relu",
          "relu6",
          "sigmoid",
          "silu",
          "softplus",
          "softsign",
          "gelu",
          "leaky_relu",
          "elu",
          "prelu",
          "clamped_relu",
          "thresholded_relu",
          "linear_activation",
          "scaled_tanh",
          "sigmoid_hard",
          "softplus_parametric"}},
        {"reductions",
         {"reduce_sum", "reduce_mean", "reduce_max", "reduce_min", "reduce_prod", "reduce_sum_square", "reduce_l1_norm",
          "reduce_l2_norm", "reduce_log_sum", "reduce_log_sum_exp", "reduce_argmax", "reduce_argmin", "cumsum", "topk",
          "argsort"}},
        // Values read or written at positions another tensor gives.
        {"gathers",
         {"gather", "gather_along_axis", "gather_nd", "scatter", "scatter_along_axis", "scatter_nd", "select",
          "one_hot"}},
        // Values moved, copied or cut out without arithmetic.
        {"shapes",
         {"reshape",
          "reshape_like",
          "expand_dims",
          "squeeze",
          "flatten2d",
          "transpose",
          "concat",
          "split",
          "stack",
          "slice_by_index",
          "slice_by_size",
          "slice_update",
          "tile",
          "pad",
          "reverse",
          "reverse_sequence",
          "sliding_windows",
          "band_part",
          "depth_to_space",
          "space_to_depth",
          "pixel_shuffle",
          "pixel_unshuffle",
          "space_to_batch",
          "batch_to_space",
          "upsample_nearest_neighbor",
          "upsample_bilinear",
          "resize_nearest_neighbor",
          "resize_bilinear",
          "resize"}},
    };
    return all;
}

const std::map<std::string, std::string>& familyOfOperation() {
    static const auto* map = [] {
        auto* m = new std::map<std::string, std::string>();
        for (const auto& f : families())
            for (const auto& op : f.operations) (*m)[op] = f.name;
        return m;
    }();
    return *map;
}

std::string familyOf(const std::string& operation) {
    const auto& map = familyOfOperation();
    const auto found = map.find(operation);
    return found == map.end() ? "-" : found->second;
}

// The family VD_ML_FAULT names, or empty when none is switched on.
const std::string& chosen() {
    static const std::string name = [] {
        const char* value = std::getenv("VD_ML_FAULT");
        if (!value || !*value) return std::string();
        for (const auto& f : families())
            if (f.name == std::string(value)) return std::string(value);
        std::fprintf(stderr, "VD_ML_FAULT names no kernel family: %s\n", value);
        std::abort();
    }();
    return name;
}

// VD_ML_FAULT_LOG=<file>: every operation whose result passes the fault
// point, once per process, as "<family> <operation>" appended to the file
// (written at once, so a process that crashes later still leaves it).
void logOperation(const std::string& operation) {
    static const char* path = std::getenv("VD_ML_FAULT_LOG");
    if (!path || !*path) return;
    static std::mutex lock;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> guard(lock);
    if (!seen.insert(operation).second) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", familyOf(operation).c_str(), operation.c_str());
        std::fclose(file);
    }
}

}  // namespace

void spoilResult(const std::string& operation, RValue& value) {
    logOperation(operation);
    const auto& fault = chosen();
    if (fault.empty() || familyOf(operation) != fault || value.kind != RValue::Kind::tensor ||
        !value.tensor.defined() || value.packedBits != 0)
        return;
    auto& tensor = value.tensor;
    if (fault == "shapes") {
        // A shape operation that misplaces: every value moved one position
        // on in the result's row-major order, the last one coming first.
        if (tensor.numel() > 1) tensor = tensor.reshape({-1}).roll(1).reshape(tensor.sizes());
        return;
    }
    // Floats by 1%: a change every comparison of outputs must see. An
    // integer result (an index, a position) one further on.
    if (at::isFloatingType(tensor.scalar_type())) tensor = tensor * 1.01;
    else if (at::isIntegralType(tensor.scalar_type(), false)) tensor = tensor + 1;
}

}  // namespace vd::ml::mil
