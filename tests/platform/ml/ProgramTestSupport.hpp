/*
 * Builds one computation twice, as a compiled program and as a TorchScript module, feeds both the
 * same inputs and compares their outputs. checkCase is the way in for a table of cases: it calls
 * runCase, which writes both model folders, loads them and predicts, then passes each named output
 * to expectClose. Inputs are random but seeded, so a failure can be repeated. The small helpers
 * for values, shapes and arrays can also be used alone by tests that write their own programs.
 */
#pragma once

// Runs a small Core ML program and a TorchScript reference of the same
// computation on the same inputs, for the tables of operation cases.

#include "platform/ml/Model.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vd::ml::test {

// One description serves three uses: the parameter of the program, the entry in the reference's
// metadata and the array that is fed in. That keeps name, shape and type in step.
struct TestInput {
    std::string name;
    std::vector<std::int64_t> shape;
    std::string dtype = "fp32";       // "fp32", "fp16" or "int32"
    std::vector<double> values = {};  // empty: random in [low, high)
    double low = -2;
    double high = 2;
};

struct OpCase {
    std::string what;
    std::vector<TestInput> inputs;
    // Statements of the program: {"tensor<fp32, [2, 3]> y", "relu(x = x)"}.
    std::vector<std::pair<std::string, std::string>> program;
    // Each name must be a result of the program and also a local variable of the reference,
    // because the generated return statement refers to it by name.
    std::vector<std::string> outputs;
    // The reference: TorchScript statements (indented four spaces) that
    // compute every output from the inputs.
    std::string reference;
    double tolerance = 1e-5;
    std::string opset = "ios18";
    int threads = 0;  // the program's threads; 0: the layer's choice
};

inline std::vector<double> randomValues(std::size_t count, double low, double high, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(low, high);
    std::vector<double> values(count);
    for (auto& v : values) v = distribution(generator);
    return values;
}

// An empty shape counts as 1, a scalar; any zero extent makes the count 0.
inline std::int64_t countOf(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const auto e : shape) count *= e;
    return count;
}

// Any name other than the two tested here is taken as float32.
inline DataType arrayType(const std::string& dtype) {
    if (dtype == "int32") return DataType::int32;
    if (dtype == "fp16") return DataType::float16;
    return DataType::float32;
}

inline MultiArray arrayOf(const TestInput& input, unsigned seed) {
    MultiArray array(input.shape, arrayType(input.dtype));
    auto values = input.values;
    if (values.empty()) {
        values = randomValues(static_cast<std::size_t>(countOf(input.shape)), input.low, input.high, seed);
        // Flooring makes the integers evenly likely: [-2, 2) gives -2, -1, 0 and 1. Truncation on
        // write would instead make 0 twice as likely and almost never give -2.
        if (input.dtype == "int32")
            for (auto& v : values) v = std::floor(v);
    }
    for (std::size_t i = 0; i < values.size(); ++i) array.set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// The name goes into the JSON as it is, so it must need no escaping.
inline std::string featureJson(const TestInput& input) {
    std::string shape = "[";
    for (std::size_t i = 0; i < input.shape.size(); ++i) shape += (i ? ", " : "") + std::to_string(input.shape[i]);
    const std::string type = input.dtype == "int32" ? "int32" : input.dtype == "fp16" ? "float16" : "float32";
    return R"({"name": ")" + input.name + R"(", "dataType": ")" + type + R"(", "shape": )" + shape + "]}";
}

// Writes both folders under ROOT and gives each one's outputs.
inline std::pair<DictionaryFeatureProvider, DictionaryFeatureProvider> runCase(const OpCase& c,
                                                                               const std::filesystem::path& root) {
    MilWriter writer(c.opset);
    std::vector<std::string> parameters;
    for (const auto& input : c.inputs) parameters.push_back(tensorType(input.dtype, input.shape) + " " + input.name);
    writer.function("main", parameters);
    for (const auto& [results, call] : c.program) writer.op(results, call);
    writer.end(c.outputs);
    const auto programFolder = root / "Program.mlmodelc";
    // The folder names are fixed, so a table that reuses one root would otherwise find files of
    // the previous case here.
    std::filesystem::remove_all(programFolder);
    writer.writeCompiled(programFolder);

    std::string source = "def forward(self";
    for (const auto& input : c.inputs) source += ", " + input.name + ": Tensor";
    // For input x and output y this gives "def forward(self, x: Tensor) -> Dict[str, Tensor]:",
    // the reference statements, then "return {"y": y}". The reference text must end with a
    // newline, or the return would join its last statement.
    source += ") -> Dict[str, Tensor]:\n" + c.reference + "    return {";
    for (std::size_t i = 0; i < c.outputs.size(); ++i)
        source += (i ? ", \"" : "\"") + c.outputs[i] + "\": " + c.outputs[i];
    source += "}\n";
    const auto referenceFolder = root / "Reference.mlmodelc";
    std::filesystem::remove_all(referenceFolder);
    saveModule(referenceFolder / "model.pt", source);
    std::string inputs = "[";
    for (std::size_t i = 0; i < c.inputs.size(); ++i) inputs += (i ? ", " : "") + featureJson(c.inputs[i]);
    writeMetadata(referenceFolder, R"({"inputs": )" + inputs + "]}");

    DictionaryFeatureProvider features;
    unsigned seed = 7;
    // Each input gets its own seed, so two inputs of equal shape do not hold the same numbers.
    // Both models then read this one provider.
    for (const auto& input : c.inputs) features.set(input.name, arrayOf(input, seed++));
    ModelConfiguration configuration;
    if (c.threads > 0) configuration.threadCount = c.threads;
    const auto program = loadModel(programFolder, configuration)->predict(features);
    const auto reference = loadModel(referenceFolder)->predict(features);
    return {program, reference};
}

// Every output of the program against the reference: same shape, values
// within TOLERANCE (absolute, and relative to the reference's size).
inline void expectClose(const MultiArray& actual, const MultiArray& expected, double tolerance,
                        const std::string& what) {
    // The shapes must match before the loop, which walks both arrays by the count of the first.
    ASSERT_EQ(actual.shape(), expected.shape()) << what;
    double worst = 0;
    std::int64_t at = -1;
    for (std::int64_t i = 0; i < actual.count(); ++i) {
        const double a = actual.get(i);
        const double e = expected.get(i);
        if (std::isnan(e) && std::isnan(a)) continue;
        // Equal infinities are skipped because their difference is NaN.
        if (std::isinf(e) && a == e) continue;
        // The 1 keeps the error absolute near zero and makes it relative for large values: 100.01
        // against 100 gives 0.01 / 101, about 1e-4.
        const double error = std::fabs(a - e) / (1 + std::fabs(e));
        // Written as a negation so that a NaN error also enters. It is stored as infinity, because
        // a NaN kept in worst would make every later element replace it.
        if (!(error <= worst)) {
            worst = std::isnan(error) ? INFINITY : error;
            at = i;
        }
    }
    EXPECT_LE(worst, tolerance) << what << ": element " << at << " is " << (at >= 0 ? actual.get(at) : 0)
                                << ", expected " << (at >= 0 ? expected.get(at) : 0);
}

inline void checkCase(const OpCase& c, const std::filesystem::path& root) {
    SCOPED_TRACE(c.what);
    // A ModelError becomes a failure of this case alone, so a loop over a table goes on to the
    // next one.
    try {
        const auto [program, reference] = runCase(c, root);
        for (const auto& name : c.outputs) {
            const auto actual = program.multiArray(name);
            const auto expected = reference.multiArray(name);
            ASSERT_TRUE(actual) << c.what << ": no output " << name;
            ASSERT_TRUE(expected) << c.what << ": the reference gave no " << name;
            expectClose(*actual, *expected, c.tolerance, c.what + " " + name);
        }
    } catch (const ModelError& e) {
        ADD_FAILURE() << c.what << ": " << e.what();
    }
}

// The error CALL throws (a failure when it throws none).
inline ModelError modelErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ModelError& e) {
        return e;
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and a placeholder error is returned.
    ADD_FAILURE() << "no ModelError thrown";
    return ModelError(ModelErrorCode::unsupported, "");
}

// Reads by logical index, so padding between strided elements is left out.
inline std::vector<double> elementsOf(const MultiArray& array) {
    std::vector<double> out;
    for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(array.get(i));
    return out;
}

}  // namespace vd::ml::test
