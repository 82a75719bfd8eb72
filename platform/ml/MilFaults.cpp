/*
 * Changes the results of one family of operations by a small amount when the environment variable
 * VD_ML_FAULT names that family, and leaves everything alone otherwise. spoilResult is given an
 * operation's name and its result; it asks chosen for the active set, which reads the variable
 * once and has family turn the name into a set of operation names. The answer is shared by every
 * thread for the rest of the process, so the variable has to be set before the first result
 * arrives.
 */
#include "platform/ml/MilFaults.hpp"

#include "platform/ml/MilRuntime.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace vd::ml::mil {
namespace {

// The kernel families, by the operations whose results each spoils.
const std::set<std::string>& family(const std::string& name) {
    static const std::set<std::string> none;
    // The sets are static so that they outlive the call: chosen keeps the address of the one
    // returned here for the life of the process. An operation listed in none of them, such as
    // cast, equal or fill, is left alone whatever family is named.
    static const std::set<std::string> products{"linear", "matmul", "einsum"};
    static const std::set<std::string> convolution{"conv", "conv_transpose", "avg_pool", "max_pool", "l2_pool"};
    static const std::set<std::string> normalisation{"layer_norm", "batch_norm", "instance_norm", "l2_norm",
                                                     "local_response_norm"};
    static const std::set<std::string> attention{"softmax", "scaled_dot_product_attention"};
    static const std::set<std::string> recurrent{"lstm", "gru", "rnn"};
    // One name spoils the whole family, from the unary functions through the arithmetic to the
    // activations. Comparisons, logical operations and softmax are not in it; softmax belongs to
    // attention.
    static const std::set<std::string> elementwise{"abs",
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
                                                   "softplus_parametric"};
    // Several of these give positions as well as, or instead of, values: reduce_argmax,
    // reduce_argmin and the second result of topk. Those are integers and move by one instead of
    // by a percentage.
    static const std::set<std::string> reductions{"reduce_sum",     "reduce_mean",
                                                  "reduce_max",     "reduce_min",
                                                  "reduce_prod",    "reduce_sum_square",
                                                  "reduce_l1_norm", "reduce_l2_norm",
                                                  "reduce_log_sum", "reduce_log_sum_exp",
                                                  "reduce_argmax",  "reduce_argmin",
                                                  "cumsum",         "topk"};
    // These operations only move, select or insert values, yet their results are changed in the
    // same way as computed ones.
    static const std::set<std::string> gathers{"reshape",
                                               "expand_dims",
                                               "squeeze",
                                               "transpose",
                                               "concat",
                                               "split",
                                               "stack",
                                               "slice_by_index",
                                               "slice_by_size",
                                               "gather",
                                               "gather_along_axis",
                                               "gather_nd",
                                               "scatter",
                                               "scatter_along_axis",
                                               "scatter_nd",
                                               "tile",
                                               "pad",
                                               "flatten2d",
                                               "reverse",
                                               "reverse_sequence",
                                               "sliding_windows",
                                               "depth_to_space",
                                               "space_to_depth",
                                               "pixel_shuffle",
                                               "pixel_unshuffle",
                                               "space_to_batch",
                                               "batch_to_space",
                                               "reshape_like",
                                               "select",
                                               "band_part",
                                               "slice_update"};
    if (name == "products") return products;
    if (name == "convolution") return convolution;
    if (name == "normalisation") return normalisation;
    if (name == "attention") return attention;
    if (name == "recurrent") return recurrent;
    if (name == "elementwise") return elementwise;
    if (name == "reductions") return reductions;
    if (name == "gathers") return gathers;
    // A name that matches no family ends the process. Carrying on would look exactly like a run
    // with no fault chosen, and a misspelt name would pass unnoticed.
    std::fprintf(stderr, "VD_ML_FAULT names no kernel family: %s\n", name.c_str());
    std::abort();
    return none;
}

// Gives the chosen family's operations, or null when no fault is asked for. The lambda runs once,
// under the lock the language puts around a static's initialisation, so concurrent first calls
// agree and a later change of the environment has no effect.
const std::set<std::string>* chosen() {
    static const std::set<std::string>* operations = [] {
        const char* name = std::getenv("VD_ML_FAULT");
        // An empty variable counts as unset, so it does not reach the abort in family.
        return name && *name ? &family(name) : nullptr;
    }();
    return operations;
}

}  // namespace

void spoilResult(const std::string& operation, RValue& value) {
    const auto* operations = chosen();
    // The null test comes first, so an ordinary run stops before it looks up a name. Lists,
    // strings, packed bits and values without a defined tensor have no plain numbers to change
    // here.
    if (!operations || !operations->count(operation) || value.kind != RValue::Kind::tensor || !value.tensor.defined() ||
        value.packedBits != 0)
        return;
    // Floats by 1%: a change every comparison of outputs must see. An
    // integer result (an index, a position) one further on.
    if (at::isFloatingType(value.tensor.scalar_type())) value.tensor = value.tensor * 1.01;
    else if (at::isIntegralType(value.tensor.scalar_type(), false)) value.tensor = value.tensor + 1;
}

}  // namespace vd::ml::mil
