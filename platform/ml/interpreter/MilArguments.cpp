// The argument names each operation of a program may bind. A name no
// operation of that type takes is refused when the program loads: a
// misspelt or foreign argument would otherwise be ignored, and the
// operation would run on its defaults without a word.

#include "platform/ml/interpreter/MilRuntime.hpp"

#include <string_view>
#include <unordered_map>

namespace vd::ml::mil {

namespace {

using Names = std::vector<std::string_view>;

// Maps each operation type to the argument names it may bind, and answers lookups from that one
// table. The first lookup builds the table; acceptedArguments then searches it and hands out a
// pointer to the stored list, or nullptr for a type without an entry. Nothing changes or frees the
// table once it is built, so those pointers stay good for the life of the process and lookups need
// no lock. Types and names are views of string literals, which live as long.
const std::unordered_map<std::string_view, Names>& argumentTable() {
    // The initialiser runs once, in the first call; C++ makes other threads that arrive meanwhile
    // wait for it. The map is held by pointer and not deleted, so no destructor takes it away at
    // exit from code that still looks something up.
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, Names>();
        // Gives each type in OPS its own copy of NAMES. The assignment replaces, so a type listed
        // in two calls would keep only the later list, without an error. Pass literals only: a
        // view of a temporary string would dangle once the statement ends.
        const auto many = [&](std::initializer_list<std::string_view> ops, Names names) {
            for (const auto op : ops) (*t)[op] = names;
        };
        // Grouped by the names they take, not by what they compute. An element-wise operation
        // added here also needs its place in families() in MilFaults.cpp, or familyOf logs it as
        // "-" and no fault family spoils it.
        many({"abs",  "acos",     "asin",     "atan",  "atanh",       "ceil",    "cos",   "cosh",
              "erf",  "exp",      "exp2",     "floor", "round",       "sign",    "sin",   "sinh",
              "sqrt", "square",   "tan",      "tanh",  "logical_not", "relu",    "relu6", "sigmoid",
              "silu", "softplus", "softsign", "shape", "identity",    "non_zero"},
             {"x"});
        // Kept out of the list above because of epsilon: rsqrt may bind it, sqrt may not.
        many({"log", "rsqrt", "inverse"}, {"x", "epsilon"});
        many({"clip", "clamped_relu", "linear_activation", "scaled_tanh", "sigmoid_hard", "softplus_parametric"},
             {"x", "alpha", "beta"});
        many({"threshold", "leaky_relu", "elu", "prelu", "thresholded_relu"}, {"x", "alpha"});
        many({"cast"}, {"x", "dtype"});
        many({"add", "sub", "mul", "real_div", "floor_div", "mod", "pow", "maximum", "minimum", "equal", "not_equal",
              "less", "less_equal", "greater", "greater_equal", "logical_and", "logical_or", "logical_xor"},
             {"x", "y"});
        many({"gelu"}, {"x", "mode"});
        many({"softmax"}, {"x", "axis"});
        many({"linear"}, {"x", "weight", "bias"});
        many({"matmul"}, {"x", "y", "transpose_x", "transpose_y"});
        // The input is called "values" here, as it is for concat and stack; "x" is not a name
        // these three take.
        many({"einsum"}, {"values", "equation"});
        many({"conv"}, {"x", "weight", "bias", "strides", "pad_type", "pad", "dilations", "groups"});
        // The eight names of conv and output_shape besides, which conv itself does not take.
        many({"conv_transpose"},
             {"x", "weight", "bias", "strides", "pad_type", "pad", "dilations", "groups", "output_shape"});
        many({"avg_pool", "max_pool", "l2_pool"},
             {"x", "kernel_sizes", "strides", "pad_type", "pad", "ceil_mode", "exclude_padding_from_average"});
        many({"layer_norm"}, {"x", "axes", "gamma", "beta", "epsilon"});
        many({"batch_norm"}, {"x", "mean", "variance", "gamma", "beta", "epsilon"});
        many({"instance_norm"}, {"x", "gamma", "beta", "epsilon"});
        many({"l2_norm"}, {"x", "axes", "epsilon"});
        many({"local_response_norm"}, {"x", "size", "alpha", "beta", "k"});
        many({"reduce_sum", "reduce_mean", "reduce_max", "reduce_min", "reduce_prod", "reduce_sum_square",
              "reduce_l1_norm", "reduce_l2_norm", "reduce_log_sum", "reduce_log_sum_exp"},
             {"x", "axes", "keep_dims"});
        // One "axis", where the reductions above take "axes": reduce_sum with "axis" or
        // reduce_argmax with "axes" finds no such name in its list.
        many({"reduce_argmax", "reduce_argmin"}, {"x", "axis", "keep_dims", "output_dtype"});
        many({"reshape"}, {"x", "shape"});
        many({"expand_dims", "squeeze", "reverse"}, {"x", "axes"});
        many({"transpose"}, {"x", "perm"});
        many({"concat"}, {"values", "axis", "interleave"});
        many({"split"}, {"x", "num_splits", "split_sizes", "axis"});
        many({"stack"}, {"values", "axis"});
        many({"slice_by_index"}, {"x", "begin", "end", "stride", "begin_mask", "end_mask", "squeeze_mask"});
        many({"slice_by_size"}, {"x", "begin", "size"});
        // The three gathers differ in how they place their indices: gather takes both axis and
        // batch_dims, gather_along_axis only axis, gather_nd only batch_dims.
        many({"gather"}, {"x", "indices", "axis", "batch_dims", "validate_indices"});
        many({"gather_along_axis"}, {"x", "indices", "axis", "validate_indices"});
        many({"gather_nd"}, {"x", "indices", "batch_dims", "validate_indices"});
        many({"scatter", "scatter_along_axis"}, {"data", "indices", "updates", "axis", "mode", "validate_indices"});
        many({"scatter_nd"}, {"data", "indices", "updates", "mode", "validate_indices"});
        many({"tile"}, {"x", "reps"});
        // "pad" is an operation type and an argument name at once, as are "shape", "reverse",
        // "clip" and "cond". Types are keys and arguments are list entries, so the two cannot
        // collide.
        many({"pad"}, {"x", "pad", "mode", "constant_val"});
        many({"flatten2d"}, {"x", "axis"});
        many({"reverse_sequence"}, {"x", "lengths", "seq_axis", "batch_axis"});
        many({"sliding_windows"}, {"x", "axis", "size", "stride"});
        many({"depth_to_space", "space_to_depth"}, {"x", "block_size"});
        many({"pixel_shuffle"}, {"x", "upscale_factor"});
        many({"pixel_unshuffle"}, {"x", "downscale_factor"});
        many({"space_to_batch"}, {"x", "block_shape", "paddings"});
        many({"batch_to_space"}, {"x", "block_shape", "crops"});
        many({"reshape_like"}, {"x", "ref_tensors", "begins", "ends", "end_masks"});
        many({"fill_like"}, {"ref_tensor", "value"});
        many({"fill"}, {"shape", "value"});
        many({"range_1d"}, {"end", "start", "step"});
        many({"one_hot"}, {"indices", "one_hot_vector_size", "axis", "on_value", "off_value"});
        many({"band_part"}, {"x", "lower", "upper"});
        many({"cumsum"}, {"x", "axis", "exclusive", "reverse"});
        many({"topk"}, {"x", "k", "axis", "ascending", "sort", "return_indices", "output_indices_dtype"});
        many({"argsort"}, {"x", "axis", "ascending"});
        many({"select"}, {"cond", "a", "b"});
        many({"upsample_nearest_neighbor"}, {"x", "scale_factor_height", "scale_factor_width"});
        many({"upsample_bilinear"},
             {"x", "scale_factor_height", "scale_factor_width", "align_corners", "half_pixel_centers"});
        many({"resize_nearest_neighbor"}, {"x", "target_size_height", "target_size_width"});
        many({"resize_bilinear"}, {"x", "target_size_height", "target_size_width", "sampling_mode"});
        many({"resize"}, {"x", "shape", "resized_dims", "interpolation_mode", "sampling_mode"});
        many({"quantize"}, {"input", "zero_point", "scale", "axis", "output_dtype"});
        many({"dequantize"}, {"input", "zero_point", "scale", "axis"});
        // The constexpr operations name their stored data differently from one another and from
        // dequantize, which says "input", so no list here stands in for another.
        many({"constexpr_affine_dequantize"}, {"quantized_data", "zero_point", "scale", "axis"});
        many({"constexpr_cast"}, {"source_val", "output_dtype"});
        many({"constexpr_lut_to_dense"}, {"indices", "lut", "shape", "vector_axis"});
        many({"constexpr_sparse_to_dense"}, {"nonzero_data", "mask", "shape"});
        many({"constexpr_blockwise_shift_scale"}, {"data", "scale", "offset"});
        many({"constexpr_lut_to_sparse"}, {"indices_mask", "indices_nonzero_data", "lut", "vector_axis"});
        many({"constexpr_sparse_blockwise_shift_scale"}, {"data_mask", "nonzero_data", "scale", "offset"});
        many({"lstm"}, {"x", "initial_h", "initial_c", "weight_ih", "weight_hh", "bias", "peephole", "weight_ih_back",
                        "weight_hh_back", "bias_back", "peephole_back", "direction", "output_sequence",
                        "recurrent_activation", "cell_activation", "activation", "clip"});
        // Without the "_back" names of lstm: neither gru nor rnn can bind a second set of weights.
        many({"gru"}, {"x", "initial_h", "weight_ih", "weight_hh", "bias", "input_bias", "direction", "output_sequence",
                       "recurrent_activation", "activation", "reset_after"});
        many({"rnn"},
             {"x", "initial_h", "weight_ih", "weight_hh", "bias", "direction", "output_sequence", "activation"});
        // The branches of a cond, like the condition and body of a while_loop, are nested blocks
        // and not arguments, which leaves one name for each.
        many({"cond"}, {"pred"});
        many({"while_loop"}, {"loop_vars"});
        many({"make_list"}, {"init_length", "dynamic_length", "elem_shape", "dtype"});
        many({"list_length"}, {"ls"});
        many({"list_read"}, {"ls", "index"});
        many({"list_write", "list_scatter"}, {"ls", "index", "indices", "value"});
        many({"list_gather"}, {"ls", "indices"});
        many({"random_normal"}, {"shape", "mean", "stddev", "seed"});
        many({"random_uniform"}, {"shape", "low", "high", "seed"});
        many({"random_bernoulli"}, {"shape", "prob", "seed"});
        // Takes "x" where the other three random operations take "shape".
        many({"random_categorical"}, {"x", "mode", "size", "seed"});
        many({"read_state"}, {"input"});
        many({"write_state"}, {"input", "data"});
        // The names of slice_by_index and "update" besides; a change to how slices are described
        // concerns both lists.
        many({"slice_update"}, {"x", "update", "begin", "end", "stride", "begin_mask", "end_mask", "squeeze_mask"});
        many({"scaled_dot_product_attention"}, {"query", "key", "value", "attn_mask"});
        return t;
    }();
    return *table;
}

}  // namespace

// Matches the type exactly, case included: "gelu" gives x and mode, "Gelu" gives nullptr. No list
// in the table is empty, so nullptr means an unlisted type and not one without arguments; test for
// it before reading. The table keeps ownership of the list.
const std::vector<std::string_view>* acceptedArguments(std::string_view type) {
    const auto& table = argumentTable();
    const auto found = table.find(type);
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace vd::ml::mil
