#pragma once

// Random weights written twice, as a Core ML program's constants and as a
// TorchScript module's buffers, and the program statements the twins of
// the parity tests and the benchmark share.

#include "platform/ml/DataType.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TinyModels.hpp"

#include <map>
#include <string>
#include <vector>

namespace vd::ml::test {

inline std::string F32(const std::vector<std::int64_t>& shape) { return tensorType("fp32", shape); }
inline std::string parityInts(const std::vector<std::int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

inline double parityHalf(double v) { return halfToFloat(floatToHalf(static_cast<float>(v))); }

// Random weights shared by both forms; those stored as float16 in the
// program are rounded to float16 for the reference too.
class Weights {
public:
    explicit Weights(unsigned seed) : seed_(seed) {}

    const std::vector<double>& add(const std::string& name, std::vector<std::int64_t> shape, double scale,
                                   bool half = false, double offset = 0) {
        std::int64_t count = 1;
        for (const auto e : shape) count *= e;
        auto values = randomValues(static_cast<std::size_t>(count), -scale, scale, seed_++);
        for (auto& v : values) {
            v += offset;
            if (half) v = parityHalf(v);
        }
        halves_[name] = half;
        buffers_[name] = BufferValues{std::move(shape), std::move(values)};
        return buffers_[name].values;
    }

    // The const of NAME in the program.
    std::string constant(MilWriter& writer, const std::string& name) const {
        const auto& buffer = buffers_.at(name);
        return writer.constant(name, halves_.at(name) ? "fp16" : "fp32", buffer.shape, buffer.values);
    }

    const std::map<std::string, BufferValues>& buffers() const { return buffers_; }
    const BufferValues& operator[](const std::string& name) const { return buffers_.at(name); }

private:
    unsigned seed_;
    std::map<std::string, BufferValues> buffers_;
    std::map<std::string, bool> halves_;
};

// Emits a layer norm over the last axis of a [.., 16] tensor.
inline std::string layerNorm(MilWriter& w, const Weights& weights, const std::string& x, const std::string& out,
                             const std::vector<std::int64_t>& shape, const std::string& gamma,
                             const std::string& beta) {
    w.op(F32(shape) + " " + out, "layer_norm(axes = " + parityInts({-1}) + ", beta = " + weights.constant(w, beta) +
                                     ", epsilon = fp32(0x1.4f8b58p-17), gamma = " + weights.constant(w, gamma) +
                                     ", x = " + x + ")");
    return out;
}

inline std::string linear(MilWriter& w, const Weights& weights, const std::string& x, const std::string& out,
                          const std::vector<std::int64_t>& shape, const std::string& weight,
                          const std::string& bias = {}) {
    w.op(F32(shape) + " " + out, "linear(" +
                                     (bias.empty() ? std::string() : "bias = " + weights.constant(w, bias) + ", ") +
                                     "weight = " + weights.constant(w, weight) + ", x = " + x + ")");
    return out;
}

}  // namespace vd::ml::test
