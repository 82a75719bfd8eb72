// How the program interpreter spends the machine: products split over the
// prediction's threads with the same results as on one, buffers reused
// from one prediction to the next, weights kept in their stored width.
// Nothing here is timed: work is counted in CPU time of the calling thread
// and in page faults, which a busy machine does not change.

#include "platform/ml/Model.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <string>

using namespace vd::ml;
using namespace vd::ml::test;
namespace fs = std::filesystem;

namespace {

class MlSpeed : public ::testing::Test {
protected:
    vd::test::TempDir dir;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct ThreadCase {
    std::string what;
    std::vector<TestInput> inputs;
    // Constants: name, dtype, shape.
    std::vector<std::tuple<std::string, std::string, std::vector<std::int64_t>>> constants;
    std::vector<std::pair<std::string, std::string>> program;
    std::string output;
    double tolerance = 0;  // between 1 and 4 threads
};

fs::path writeCase(const ThreadCase& c, const fs::path& root) {
    MilWriter writer;
    std::vector<std::string> parameters;
    for (const auto& input : c.inputs) parameters.push_back(tensorType(input.dtype, input.shape) + " " + input.name);
    writer.function("main", parameters);
    unsigned seed = 50;
    for (const auto& [name, dtype, shape] : c.constants)
        writer.constant(name, dtype, shape, randomValues(static_cast<std::size_t>(countOf(shape)), -0.1, 0.1, seed++));
    for (const auto& [results, call] : c.program) writer.op(results, call);
    writer.end({c.output});
    const fs::path folder = root / (std::to_string(std::hash<std::string>()(c.what)) + ".mlmodelc");
    writer.writeCompiled(folder);
    return folder;
}

// The calling thread's CPU time for one prediction (the least of three,
// after a first one), and the output.
std::pair<double, MultiArray> callerCpu(Model& model, const DictionaryFeatureProvider& inputs,
                                        const std::string& output) {
    auto result = model.predict(inputs);
    double least = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = threadCpuSeconds();
        result = model.predict(inputs);
        least = std::min(least, threadCpuSeconds() - start);
    }
    return {least, *result.multiArray(output)};
}

// Every product kernel, run at 1 and at 4 threads: at 4 the caller does at
// most three quarters of the work it does alone (the rest ran on other
// threads), and the results agree: exactly where the split is by whole
// products or by tiles chosen from the shape alone.
TEST_F(MlSpeed, ProductsSplitOverThePredictionsThreadsWithTheSameResults) {
    const std::vector<ThreadCase> cases = {
        {"linear over many rows",
         {{"x", {512, 1024}}},
         {{"w", "fp32", {1024, 1024}}, {"b", "fp32", {1024}}},
         {{tensorType("fp32", {512, 1024}) + " y", "linear(bias = b, weight = w, x = x)"}},
         "y"},
        {"batched matmul",
         {{"x", {8, 256, 512}}, {"y", {8, 512, 384}}},
         {},
         {{tensorType("fp32", {8, 256, 384}) + " z", "matmul(x = x, y = y)"}},
         "z"},
        {"matmul with a constant right-hand side",
         {{"x", {4, 128, 1024}}},
         {{"w", "fp32", {1024, 1024}}},
         {{tensorType("fp32", {4, 128, 1024}) + " z", "matmul(x = x, y = w)"}},
         "z"},
        {"conv 1-D",
         {{"x", {1, 256, 2000}}},
         {{"w", "fp32", {256, 256, 3}}},
         {{tensorType("fp32", {1, 256, 2000}) + " y",
           "conv(pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), weight = w, x = x)"}},
         "y",
         1e-5},
        {"conv 2-D",
         {{"x", {1, 32, 128, 128}}},
         {{"w", "fp32", {64, 32, 3, 3}}},
         {{tensorType("fp32", {1, 64, 126, 126}) + " y", "conv(weight = w, x = x)"}},
         "y",
         1e-5},
        {"attention",
         {{"q", {1, 8, 1024, 64}}, {"k", {1, 8, 1024, 64}}, {"v", {1, 8, 1024, 64}}},
         {},
         {{tensorType("fp32", {1, 8, 1024, 64}) + " a", "scaled_dot_product_attention(key = k, query = q, value = v)"}},
         "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = writeCase(c, dir.path());
        DictionaryFeatureProvider inputs;
        unsigned seed = 3;
        for (const auto& input : c.inputs) inputs.set(input.name, arrayOf(input, seed++));
        ModelConfiguration one, four;
        one.threadCount = 1;
        four.threadCount = 4;
        const auto [alone, expected] = callerCpu(*loadModel(folder, one), inputs, c.output);
        const auto [shared, actual] = callerCpu(*loadModel(folder, four), inputs, c.output);
        EXPECT_LT(shared, 0.75 * alone) << "the caller's CPU time at 4 threads against 1";
        expectClose(actual, expected, c.tolerance, c.output);
    }
}

}  // namespace

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A block of an encoder whose intermediates are each 16 MB or more: the
// second prediction finds every one in the model's pool, so it touches no
// fresh page (each such intermediate alone would be 4,096 faults).
TEST_F(MlSpeed, ASecondPredictionFaultsInNoFreshPages) {
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, 1024, 512}) + " x"});
    writer.constant("w1", "fp32", {4096, 512}, randomValues(4096 * 512, -0.05, 0.05, 1));
    writer.constant("w2", "fp32", {512, 4096}, randomValues(4096 * 512, -0.05, 0.05, 2));
    writer.op(tensorType("fp32", {1, 1024, 4096}) + " h", "linear(weight = w1, x = x)");
    writer.op(tensorType("fp32", {1, 1024, 4096}) + " g", "gelu(mode = string(\"EXACT\"), x = h)");
    writer.op(tensorType("fp32", {1, 1024, 512}) + " f", "linear(weight = w2, x = g)");
    writer.op(tensorType("fp32", {1, 8, 1024, 64}) + " r",
              "reshape(shape = tensor<int32, [4]>([1, 8, 1024, 64]), x = f)");
    writer.op(tensorType("fp32", {1, 8, 1024, 64}) + " a",
              "scaled_dot_product_attention(key = r, query = r, value = r)");
    writer.end({"a"});
    const fs::path folder = dir.path() / "Block.mlmodelc";
    writer.writeCompiled(folder);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const auto model = loadModel(folder, configuration);
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 1024, 512}}, 4)}};
        const auto first = model->predict(inputs);
        (void)model->predict(inputs);
        const long before = minorFaults();
        const auto third = model->predict(inputs);
        const long faults = minorFaults() - before;
        // The output array itself (2 MB) is new at every prediction.
        EXPECT_LT(faults, 1500) << "minor page faults of a prediction after the first";
        expectClose(*third.multiArray("a"), *first.multiArray("a"), 0, "a");
    }
}

}  // namespace
