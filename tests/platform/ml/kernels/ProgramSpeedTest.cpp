// How the program interpreter spends the machine: products split over the
// prediction's threads with the same results as on one, buffers reused
// from one prediction to the next, weights kept in their stored width.
// Nothing here is timed: work is counted in CPU time of the calling thread
// and in page faults, which a busy machine does not change.

#include "platform/ml/Model.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/platform/ml/TwinModels.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/RuntimeSymbol.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <link.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <string>

using namespace vd::ml;
using namespace vd::ml::test;
using vd::test::runtimeSymbol;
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

// The runtime module's count of the threads that shared its widest split
// of work since the last call (its vd_ml_widest_split); 0 without it.
int widestSplit() {
    auto* count = reinterpret_cast<int (*)()>(runtimeSymbol("vd_ml_widest_split"));
    return count ? count() : 0;
}

// The work the last prediction on this thread chose its threads from.
double countedWork() {
    auto* work = reinterpret_cast<double (*)()>(runtimeSymbol("vd_ml_counted_work"));
    return work ? work() : -1;
}

struct ThreadCase {
    std::string what;
    std::vector<TestInput> inputs;
    // Constants: name, dtype, shape.
    std::vector<std::tuple<std::string, std::string, std::vector<std::int64_t>>> constants;
    std::vector<std::pair<std::string, std::string>> program;
    std::string output;
    double tolerance = 0;  // between 1 and 4 threads
    // Split by libtorch's own kernels (oneDNN's convolutions), not by the
    // interpreter's: seen in the CPU time of the other threads instead.
    bool splitByLibtorch = false;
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

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Shares {
    double caller = 0;  // CPU seconds of the calling thread
    double others = 0;  // of every other thread of the process
};

// Three predictions after a first one: the CPU time they took on the
// calling thread and on the others, and the output.
std::pair<Shares, MultiArray> cpuShares(Model& model, const DictionaryFeatureProvider& inputs,
                                        const std::string& output) {
    auto result = model.predict(inputs);
    const double caller = threadCpuSeconds(), process = processCpuSeconds();
    for (int i = 0; i < 3; ++i) result = model.predict(inputs);
    Shares shares;
    shares.caller = threadCpuSeconds() - caller;
    shares.others = processCpuSeconds() - process - shares.caller;
    return {shares, *result.multiArray(output)};
}

// Every product kernel, run at 1 and at 4 threads: at 4, more than one
// thread takes pieces of a product (a helper a busy machine holds back may
// find them all taken, so not necessarily four), and the results agree
// with one thread's: exactly where the split is by whole products or by
// tiles chosen from the shape alone.
TEST_F(MlSpeed, ProductsSplitOverThePredictionsThreadsWithTheSameResults) {
    const std::vector<ThreadCase> cases = {
        {"linear over many rows",
         {{"x", {512, 1024}}},
         {{"w", "fp32", {1024, 1024}}, {"b", "fp32", {1024}}},
         {{tensorType("fp32", {512, 1024}) + " y", "linear(bias = b, weight = w, x = x)"}},
         "y"},
        // Rows the program leaves unknown keep a float16 weight as stored,
        // and its products run in tiles of the weight widened one at a
        // time. At one thread the tiles run as one product (the weight
        // widened once): the same bits as tile by tile at four.
        {"linear of a float16 weight over whole-width row tiles",
         {{"x", {1, 1500, 512}}},
         {{"w", "fp16", {2048, 512}}, {"b", "fp32", {2048}}},
         {{tensorType("fp32", {1, -1, 2048}) + " y", "linear(bias = b, weight = w, x = x)"}},
         "y"},
        {"linear of a float16 weight past whole tiles and lanes",
         {{"x", {1, 1001, 515}}},
         {{"w", "fp16", {1000, 515}}},
         {{tensorType("fp32", {1, 1001, 1000}) + " y", "linear(weight = w, x = x)"}},
         "y"},
        // Five rows (unknown to the program, so in tiles too) make tiles
        // small enough for OpenBLAS's small-matrix path, which sums
        // otherwise than one call over all the columns: such tiles are
        // never merged.
        {"linear of a float16 weight over five rows",
         {{"x", {1, 5, 512}}},
         {{"w", "fp16", {2048, 512}}},
         {{tensorType("fp32", {1, -1, 2048}) + " y", "linear(weight = w, x = x)"}},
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
        {"matmul of one row against a constant [k, n]",
         {{"x", {1, 1, 1024}}},
         {{"w", "fp32", {1024, 4096}}},
         {{tensorType("fp32", {1, 1, 4096}) + " z", "matmul(x = x, y = w)"}},
         "z"},
        {"conv 1-D",
         {{"x", {1, 256, 2000}}},
         {{"w", "fp32", {256, 256, 3}}},
         {{tensorType("fp32", {1, 256, 2000}) + " y",
           "conv(pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), weight = w, x = x)"}},
         "y",
         1e-5},
        // A subsampling's strided convolution: its input unfolded in
        // pieces of rows.
        {"strided conv 1-D",
         {{"x", {1, 80, 1200}}},
         {{"w", "fp32", {256, 80, 3}}},
         {{tensorType("fp32", {1, 256, 600}) + " y",
           "conv(pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([2]), "
           "weight = w, x = x)"}},
         "y"},
        {"conv 2-D",
         {{"x", {1, 32, 128, 128}}},
         {{"w", "fp32", {64, 32, 3, 3}}},
         {{tensorType("fp32", {1, 64, 126, 126}) + " y", "conv(weight = w, x = x)"}},
         "y",
         1e-5},
        {"depthwise conv 1-D",
         {{"x", {1, 1024, 4000}}},
         {{"w", "fp32", {1024, 1, 31}}},
         {{tensorType("fp32", {1, 1024, 4000}) + " y",
           "conv(groups = int32(1024), pad = tensor<int32, [2]>([15, 15]), pad_type = string(\"custom\"), weight = w, "
           "x = x)"}},
         "y",
         1e-5,
         true},
        {"attention",
         {{"q", {1, 8, 1024, 64}}, {"k", {1, 8, 1024, 64}}, {"v", {1, 8, 1024, 64}}},
         {},
         {{tensorType("fp32", {1, 8, 1024, 64}) + " a", "scaled_dot_product_attention(key = k, query = q, value = v)"}},
         "a"},
        // A pointwise convolution over few positions: rows cut finer.
        {"pointwise conv 1-D",
         {{"x", {1, 1024, 150}}},
         {{"w", "fp32", {1024, 1024, 1}}},
         {{tensorType("fp32", {1, 1024, 150}) + " y", "conv(weight = w, x = x)"}},
         "y"},
        // Elementwise steps of many elements after a product (so the
        // interpreter splits them, not libtorch), in pieces; sizes past
        // whole pieces and vector lanes. Then a layer_norm, split by rows.
        {"a linear layer's output through gelu, silu, sigmoid, add, mul and layer_norm",
         {{"x", {1, 1001, 515}}, {"y", {1, 1001, 515}}},
         {{"w", "fp32", {515, 515}}, {"ln_g", "fp32", {515}}, {"ln_b", "fp32", {515}}},
         {{tensorType("fp32", {1, 1001, 515}) + " l", "linear(weight = w, x = x)"},
          {tensorType("fp32", {1, 1001, 515}) + " g", "gelu(mode = string(\"EXACT\"), x = l)"},
          {tensorType("fp32", {1, 1001, 515}) + " t", "gelu(mode = string(\"TANH_APPROXIMATION\"), x = g)"},
          {tensorType("fp32", {1, 1001, 515}) + " s", "silu(x = t)"},
          {tensorType("fp32", {1, 1001, 515}) + " m", "sigmoid(x = s)"},
          {tensorType("fp32", {1, 1001, 515}) + " a", "add(x = m, y = y)"},
          {tensorType("fp32", {1, 1001, 515}) + " h", "mul(x = a, y = fp32(0x1p-1))"},
          {tensorType("fp32", {1, 1001, 515}) + " n",
           "layer_norm(axes = tensor<int32, [1]>([-1]), beta = ln_b, gamma = ln_g, x = h)"}},
         "n"},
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
        const auto [alone, expected] = cpuShares(*loadModel(folder, one), inputs, c.output);
        (void)widestSplit();
        const auto shareModel = loadModel(folder, four);
        const auto [shared, actual] = cpuShares(*shareModel, inputs, c.output);
        if (c.splitByLibtorch) {
#if defined(__SANITIZE_THREAD__)
            // Under ThreadSanitizer libtorch's own OpenMP split of this
            // convolution leaves its team idle (the caller took more than
            // twice its one-thread time, the others a fiftieth of it, with
            // any spin setting); only the results are compared there.
            (void)shared;
#else
            // The others took a fifth of what one thread takes alone or
            // more (without a split they take next to nothing). The
            // prediction's padding and output copy stay on the caller, so
            // the kernel is long enough for the convolution to be most of
            // the work; waiting at the team's barrier adds to any thread's
            // time on a machine with more runnable threads than cores.
            EXPECT_GT(shared.others, 0.2 * alone.caller)
                << "other threads' CPU time at 4 threads against the caller's alone (the caller's at 4: "
                << shared.caller << " s)";
#endif
        } else {
            // A product of one row is over within a millisecond or two, and
            // on a busy machine the helpers can wake after the caller has
            // taken every piece; a few more predictions show the split.
            int widest = widestSplit();
            for (int i = 0; i < 200 && widest < 2; ++i) {
                (void)shareModel->predict(inputs);
                widest = std::max(widest, widestSplit());
            }
            EXPECT_GE(widest, 2) << "threads that took pieces of one product";
        }
        expectClose(actual, expected, c.tolerance, c.output);
    }
}

}  // namespace

namespace {}  // namespace

// A TorchScript model's linear layers and matmuls (libtorch's mm and addmm,
// against a weight's transpose or a matrix as it lies) run on the layer's
// own kernel, split over its prediction's threads: more than one thread
// takes pieces of a product, the results are the same bits at one thread
// and at four (each output summed in one order), and within float32's
// rounding of a double-precision sum.
TEST_F(MlSpeed, ATorchScriptModelsProductsSplitOverItsPredictionsThreads) {
    constexpr std::int64_t rows = 200, k = 300, hidden = 256, out = 128;
    const auto w1 = randomValues(hidden * k, -0.1, 0.1, 41), b1 = randomValues(hidden, -0.1, 0.1, 42);
    const auto w2 = randomValues(out * hidden, -0.1, 0.1, 43);
    const auto x = randomValues(rows * k, -1, 1, 44);
    const fs::path folder = dir.path() / "Linear.mlmodelc";
    saveModuleWithBuffers(folder / "model.pt", R"(
def forward(self, x: Tensor) -> Tensor:
    h = torch.relu(torch.linear(x, self.w1, self.b1))
    return torch.matmul(torch.linear(h, self.w2), self.w2)
)",
                          {{"w1", {{hidden, k}, w1}}, {"b1", {{hidden}, b1}}, {"w2", {{out, hidden}, w2}}});
    writeMetadata(folder, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 200, 300]}]})");
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, rows, k}, "fp32", x}, 1)}};
    ModelConfiguration one, four;
    one.threadCount = 1;
    four.threadCount = 4;
    const auto alone = loadModel(folder, one)->predict(inputs);
    (void)widestSplit();
    const auto shared = loadModel(folder, four);
    const auto result = shared->predict(inputs);
    int widest = widestSplit();
    for (int i = 0; i < 50 && widest < 2; ++i) {
        (void)shared->predict(inputs);
        widest = std::max(widest, widestSplit());
    }
    EXPECT_GE(widest, 2) << "threads that took pieces of one product";
    EXPECT_EQ(elementsOf(*result.multiArray("output")), elementsOf(*alone.multiArray("output")))
        << "bits at four threads other than at one";

    const auto f = [](const std::vector<double>& v, std::int64_t i) {
        return static_cast<double>(static_cast<float>(v[static_cast<std::size_t>(i)]));
    };
    MultiArray expected({1, rows, hidden}, DataType::float32);
    std::vector<double> h(static_cast<std::size_t>(rows * hidden)), g(static_cast<std::size_t>(rows * out));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = 0; j < hidden; ++j) {
            double sum = f(b1, j);
            for (std::int64_t i = 0; i < k; ++i) sum += f(x, r * k + i) * f(w1, j * k + i);
            h[static_cast<std::size_t>(r * hidden + j)] = std::max(sum, 0.0);
        }
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = 0; j < out; ++j) {
            double sum = 0;
            for (std::int64_t i = 0; i < hidden; ++i)
                sum += h[static_cast<std::size_t>(r * hidden + i)] * f(w2, j * hidden + i);
            g[static_cast<std::size_t>(r * out + j)] = sum;
        }
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = 0; j < hidden; ++j) {
            double sum = 0;
            for (std::int64_t i = 0; i < out; ++i)
                sum += g[static_cast<std::size_t>(r * out + i)] * f(w2, i * hidden + j);
            expected.set(r * hidden + j, sum);
        }
    expectClose(*result.multiArray("output"), expected, 1e-5, "output");
}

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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators hold freed memory back (ASan's quarantine)
    // and fault in shadow pages of their own: the count says nothing there.
    GTEST_SKIP() << "page faults are the sanitizer's own in this build";
#endif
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

namespace {

// One product of X against a weight constant W of SHAPE, written with W as
// DTYPE.
fs::path productProgram(const fs::path& folder, const std::string& dtype, const std::vector<double>& w,
                        const std::vector<std::int64_t>& x, const std::vector<std::int64_t>& shape,
                        const std::vector<std::int64_t>& out, const std::string& call) {
    MilWriter writer;
    writer.function("main", {tensorType("fp32", x) + " x"});
    writer.constant("w", dtype, shape, w);
    writer.op(tensorType("fp32", out) + " y", call);
    writer.end({"y"});
    writer.writeCompiled(folder);
    return folder;
}

// A float16 weight read as float16 gives what the same weight widened to
// float32 gives, for one row (the matrix-vector kernel), a few rows, and
// many (tiles widened one at a time), at 1 and at 4 threads.
TEST_F(MlSpeed, Float16WeightsKeptAsStoredMatchTheSameWeightsWidened) {
    struct Case {
        std::string what;
        std::vector<std::int64_t> x, shape, out;
        std::string call;
    };
    const std::vector<Case> cases = {
        {"linear, one row", {1, 1000}, {3001, 1000}, {1, 3001}, "linear(weight = w, x = x)"},
        {"linear, three rows", {3, 517}, {1030, 517}, {3, 1030}, "linear(weight = w, x = x)"},
        {"linear, many rows", {2, 300, 512}, {1500, 512}, {2, 300, 1500}, "linear(weight = w, x = x)"},
        {"matmul against the weight's transpose, one row",
         {1, 1, 512},
         {4000, 512},
         {1, 1, 4000},
         "matmul(transpose_y = bool(true), x = x, y = w)"},
        {"matmul against the weight's transpose, many rows",
         {64, 512},
         {700, 512},
         {64, 700},
         "matmul(transpose_y = bool(true), x = x, y = w)"},
        {"matmul against the weight, two rows", {2, 640}, {640, 900}, {2, 900}, "matmul(x = x, y = w)"},
        {"matmul against the weight, many rows", {100, 640}, {640, 900}, {100, 900}, "matmul(x = x, y = w)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = randomValues(static_cast<std::size_t>(countOf(c.shape)), -0.1, 0.1, 8);
        for (auto& v : w) v = parityHalf(v);
        const auto name = std::to_string(std::hash<std::string>()(c.what));
        const auto half = productProgram(dir.path() / (name + "h.mlmodelc"), "fp16", w, c.x, c.shape, c.out, c.call);
        const auto wide = productProgram(dir.path() / (name + "f.mlmodelc"), "fp32", w, c.x, c.shape, c.out, c.call);
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", c.x}, 9)}};
        ModelConfiguration one;
        one.threadCount = 1;
        const auto expected = loadModel(wide, one)->predict(inputs);
        for (const int threads : {1, 4}) {
            ModelConfiguration configuration;
            configuration.threadCount = threads;
            const auto actual = loadModel(half, configuration)->predict(inputs);
            expectClose(*actual.multiArray("y"), *expected.multiArray("y"), 1e-5, "y at " + std::to_string(threads));
        }
    }
}

// The process's resident memory, once the allocator has given back what it
// holds free: else a model freed before would hide the next one's memory
// (its large blocks reused) or count as its own.
double residentBytes() {
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        std::string rest;
        std::getline(status, rest);
    }
    return 0;
}

// Sets the runtime module's vector form of the panel products while alive
// (0: the widest the processor has, 1 to 3: sixteen lanes, eight, none).
class PanelFormScope {
public:
    explicit PanelFormScope(int form) : set_(reinterpret_cast<void (*)(int)>(runtimeSymbol("vd_ml_panel_form"))) {
        if (set_) set_(form);
    }
    ~PanelFormScope() {
        if (set_) set_(0);
    }
    bool available() const { return set_ != nullptr; }

private:
    void (*set_)(int);
};

// MODEL's output "y" for INPUTS in every vector form (the widest, sixteen
// lanes, eight, none): within float32's rounding of EXPECTED, and the same
// bits in each.
void expectTheSameInEveryVectorForm(Model& model, const FeatureProvider& inputs, const MultiArray& expected) {
    std::vector<double> first;
    for (const int form : {0, 1, 2, 3}) {
        SCOPED_TRACE("vector form " + std::to_string(form));
        const PanelFormScope scope(form);
        ASSERT_TRUE(scope.available());
        const auto result = model.predict(inputs);
        const auto y = result.multiArray("y");
        ASSERT_TRUE(y);
        expectClose(*y, expected, 2e-6, "y");
        const auto values = elementsOf(*y);
        if (first.empty()) first = values;
        else EXPECT_EQ(values, first) << "bits other than the widest form's";
    }
}

// Products of many rows against a constant weight run against its panels,
// and products whose right-hand side lies in rows (a convolution's
// positions) read it where it lies: what they give is the bias plus each
// row's products, within float32's rounding of a double-precision sum, and
// every vector form (sixteen lanes, eight, none) gives the same bits.
// Shapes past whole panels (a last panel of 8, 1 or 22 columns), whole
// chunks of the inner length, whole blocks of rows and whole groups of rows.
TEST_F(MlSpeed, PanelProductsGiveTheirSumsInEveryVectorForm) {
    enum class Kind { linear, matmul, conv };
    struct PanelCase {
        std::string what;
        Kind kind;
        std::int64_t rows, k, n;  // a convolution's rows are its positions, n its output channels
        std::string dtype;
        bool bias;
        // Rows the program leaves unknown keep the weight as stored: 32 of
        // its rows are widened a piece and turned to the panel layout a
        // chunk at a time.
        bool rowsUnknown = false;
    };
    const std::vector<PanelCase> cases = {
        {"float16 linear, 1001 rows by 515 into 1000, with a bias", Kind::linear, 1001, 515, 1000, "fp16", true},
        {"float16 linear, rows unknown to the program, 300 rows by 515 into 1001", Kind::linear, 300, 515, 1001, "fp16",
         false, true},
        {"float32 linear, 7 rows by 64 into 100", Kind::linear, 7, 64, 100, "fp32", false},
        {"float32 linear, 5 rows by 1024 into 33, with a bias", Kind::linear, 5, 1024, 33, "fp32", true},
        {"float16 matmul against its transpose, 2 x 150 rows by 256 into 80", Kind::matmul, 300, 256, 80, "fp16",
         false},
        {"pointwise convolution, 256 channels into 512 over 150 positions, with a bias", Kind::conv, 150, 256, 512,
         "fp32", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto x = randomValues(static_cast<std::size_t>(c.rows * c.k), -1, 1, 7);
        for (auto& v : x) v = static_cast<float>(v);
        auto w = randomValues(static_cast<std::size_t>(c.n * c.k), -0.1, 0.1, 8);
        if (c.dtype == "fp16")
            for (auto& v : w) v = parityHalf(v);
        auto b = randomValues(static_cast<std::size_t>(c.n), -0.5, 0.5, 9);
        for (auto& v : b) v = static_cast<float>(v);
        std::vector<std::int64_t> inShape, outShape;
        std::string op;
        const std::string bias = c.bias ? "bias = b, " : "";
        switch (c.kind) {
            case Kind::linear:
                inShape = {c.rows, c.k};
                outShape = {c.rows, c.n};
                op = "linear(" + bias + "weight = w, x = x)";
                break;
            case Kind::matmul:
                inShape = {2, c.rows / 2, c.k};
                outShape = {2, c.rows / 2, c.n};
                op = "matmul(transpose_x = bool(false), transpose_y = bool(true), x = x, y = w)";
                break;
            case Kind::conv:
                // x [1, channels, positions], as the positions' rows transposed.
                inShape = {1, c.k, c.rows};
                outShape = {1, c.n, c.rows};
                op = "conv(" + bias + "weight = w, x = x)";
                break;
        }
        MilWriter writer;
        writer.function("main", {tensorType("fp32", inShape) + " x"});
        writer.constant(
            "w", c.dtype,
            c.kind == Kind::conv ? std::vector<std::int64_t>{c.n, c.k, 1} : std::vector<std::int64_t>{c.n, c.k}, w);
        if (c.bias) writer.constant("b", "fp32", {c.n}, b);
        auto declared = outShape;
        if (c.rowsUnknown) declared.front() = -1;
        writer.op(tensorType("fp32", declared) + " y", op);
        writer.end({"y"});
        const fs::path folder = dir.path() / ("Panels" + std::to_string(&c - cases.data()) + ".mlmodelc");
        writer.writeCompiled(folder);
        const auto model = loadModel(folder);
        const auto xAt = [&](std::int64_t r, std::int64_t i) {
            return x[static_cast<std::size_t>(c.kind == Kind::conv ? i * c.rows + r : r * c.k + i)];
        };
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", inShape, "fp32", x}, 1)}};
        MultiArray expected(outShape, DataType::float32);
        for (std::int64_t r = 0; r < c.rows; ++r)
            for (std::int64_t j = 0; j < c.n; ++j) {
                double sum = c.bias ? b[static_cast<std::size_t>(j)] : 0.0;
                for (std::int64_t i = 0; i < c.k; ++i) sum += xAt(r, i) * w[static_cast<std::size_t>(j * c.k + i)];
                expected.set(c.kind == Kind::conv ? j * c.rows + r : r * c.n + j, sum);
            }
        expectTheSameInEveryVectorForm(*model, inputs, expected);
    }
}

// Attention's softmax and the sigmoid and silu run in the layer's own
// vector lanes, sixteen or eight: within float32's rounding of a
// double-precision reference, and the same bits in either (each value is
// computed alone, and a softmax row's sum is taken in one order). Rows past
// whole vectors of sixteen and eight, and values that overflow an
// exponential.
TEST_F(MlSpeed, TheSoftmaxAndTheSigmoidGiveTheSameBitsInSixteenAndEightLanes) {
    struct Case {
        std::string what;
        std::int64_t l, s;  // attention: query rows, keys; the sigmoid: rows, width
        bool attention;
    };
    const std::vector<Case> cases = {
        {"attention over 37 keys", 20, 37, true},       {"attention over 1500 keys", 8, 1500, true},
        {"attention over 9 keys", 5, 9, true},          {"sigmoid and silu, rows of 1001", 3, 1001, false},
        {"sigmoid and silu, rows of 13", 5, 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr std::int64_t e = 64;
        MilWriter writer;
        DictionaryFeatureProvider inputs;
        MultiArray expected(c.attention ? std::vector<std::int64_t>{1, 1, c.l, e} : std::vector<std::int64_t>{c.l, c.s},
                            DataType::float32);
        if (c.attention) {
            const std::vector<std::int64_t> query{1, 1, c.l, e}, keys{1, 1, c.s, e};
            writer.function("main", {tensorType("fp32", query) + " q", tensorType("fp32", keys) + " k",
                                     tensorType("fp32", keys) + " v"});
            writer.op(tensorType("fp32", query) + " y", "scaled_dot_product_attention(key = k, query = q, value = v)");
            // Scores of up to about 25 apart, as trained attention gives.
            const auto q = randomValues(static_cast<std::size_t>(c.l * e), -2.5, 2.5, 31);
            const auto k = randomValues(static_cast<std::size_t>(c.s * e), -2.5, 2.5, 32);
            const auto v = randomValues(static_cast<std::size_t>(c.s * e), -1, 1, 33);
            inputs.set("q", arrayOf(TestInput{"q", query, "fp32", q}, 1));
            inputs.set("k", arrayOf(TestInput{"k", keys, "fp32", k}, 1));
            inputs.set("v", arrayOf(TestInput{"v", keys, "fp32", v}, 1));
            for (std::int64_t r = 0; r < c.l; ++r) {
                std::vector<double> scores(static_cast<std::size_t>(c.s));
                double most = -INFINITY, sum = 0;
                for (std::int64_t j = 0; j < c.s; ++j) {
                    double dot = 0;
                    for (std::int64_t i = 0; i < e; ++i)
                        dot += static_cast<float>(q[static_cast<std::size_t>(r * e + i)]) *
                               static_cast<double>(static_cast<float>(k[static_cast<std::size_t>(j * e + i)]));
                    scores[static_cast<std::size_t>(j)] = dot / 8;
                    most = std::max(most, dot / 8);
                }
                for (auto& score : scores) sum += score = std::exp(score - most);
                for (std::int64_t i = 0; i < e; ++i) {
                    double out = 0;
                    for (std::int64_t j = 0; j < c.s; ++j)
                        out += scores[static_cast<std::size_t>(j)] / sum *
                               static_cast<float>(v[static_cast<std::size_t>(j * e + i)]);
                    expected.set(r * e + i, out);
                }
            }
        } else {
            const std::vector<std::int64_t> shape{c.l, c.s};
            writer.function("main", {tensorType("fp32", shape) + " x"});
            writer.op(tensorType("fp32", shape) + " g", "sigmoid(x = x)");
            writer.op(tensorType("fp32", shape) + " y", "silu(x = g)");
            // Past where exp(-x) overflows float32, both ways.
            const auto x = randomValues(static_cast<std::size_t>(c.l * c.s), -100, 100, 34);
            inputs.set("x", arrayOf(TestInput{"x", shape, "fp32", x}, 1));
            for (std::int64_t i = 0; i < c.l * c.s; ++i) {
                const double g =
                    1 / (1 + std::exp(-static_cast<double>(static_cast<float>(x[static_cast<std::size_t>(i)]))));
                expected.set(i, g / (1 + std::exp(-g)));
            }
        }
        writer.end({"y"});
        const fs::path folder = dir.path() / ("Lanes" + std::to_string(&c - cases.data()) + ".mlmodelc");
        writer.writeCompiled(folder);
        const auto model = loadModel(folder);
        std::vector<double> first;
        for (const int form : {0, 1, 2}) {
            SCOPED_TRACE("vector form " + std::to_string(form));
            const PanelFormScope scope(form);
            ASSERT_TRUE(scope.available());
            const auto y = model->predict(inputs).multiArray("y");
            ASSERT_TRUE(y);
            expectClose(*y, expected, 1e-6, "y");
            const auto values = elementsOf(*y);
            if (first.empty()) first = values;
            else EXPECT_EQ(values, first) << "bits other than the widest form's";
        }
    }
}

// A depthwise convolution (a conformer's) runs each channel's taps along
// its positions in vector lanes: every output is its bias plus its taps'
// products over the zero-padded input, and every vector form gives the same
// bits. Lengths past whole vectors of sixteen and eight; padding on both
// sides, and more on one side than the taps reach.
TEST_F(MlSpeed, DepthwiseConvolutionGivesItsSumsInEveryVectorForm) {
    struct DepthwiseCase {
        std::string what;
        std::int64_t items, channels, length, taps, before, after;
        bool bias;
    };
    const std::vector<DepthwiseCase> cases = {
        {"two items of 5 channels over 37 positions, 9 taps padded 4 and 4, with a bias", 2, 5, 37, 9, 4, 4, true},
        {"3 channels over 150 positions, 4 taps padded 1 and 9", 1, 3, 150, 4, 1, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t out = c.length + c.before + c.after - c.taps + 1;
        auto x = randomValues(static_cast<std::size_t>(c.items * c.channels * c.length), -1, 1, 21);
        auto w = randomValues(static_cast<std::size_t>(c.channels * c.taps), -1, 1, 22);
        auto b = randomValues(static_cast<std::size_t>(c.channels), -1, 1, 23);
        for (auto* values : {&x, &w, &b})
            for (auto& v : *values) v = static_cast<float>(v);
        MilWriter writer;
        writer.function("main", {tensorType("fp32", {c.items, c.channels, c.length}) + " x"});
        writer.constant("w", "fp32", {c.channels, 1, c.taps}, w);
        if (c.bias) writer.constant("b", "fp32", {c.channels}, b);
        writer.op(tensorType("fp32", {c.items, c.channels, out}) + " y",
                  std::string("conv(") + (c.bias ? "bias = b, " : "") + "groups = int32(" + std::to_string(c.channels) +
                      "), pad = tensor<int32, [2]>([" + std::to_string(c.before) + ", " + std::to_string(c.after) +
                      "]), pad_type = string(\"custom\"), weight = w, x = x)");
        writer.end({"y"});
        const fs::path folder = dir.path() / ("Depthwise" + std::to_string(&c - cases.data()) + ".mlmodelc");
        writer.writeCompiled(folder);
        const auto model = loadModel(folder);
        MultiArray expected({c.items, c.channels, out}, DataType::float32);
        for (std::int64_t row = 0; row < c.items * c.channels; ++row)
            for (std::int64_t t = 0; t < out; ++t) {
                const std::int64_t channel = row % c.channels;
                double sum = c.bias ? b[static_cast<std::size_t>(channel)] : 0.0;
                for (std::int64_t j = 0; j < c.taps; ++j) {
                    const std::int64_t at = t + j - c.before;
                    if (at >= 0 && at < c.length)
                        sum += w[static_cast<std::size_t>(channel * c.taps + j)] *
                               x[static_cast<std::size_t>(row * c.length + at)];
                }
                expected.set(row * out + t, sum);
            }
        const DictionaryFeatureProvider inputs{
            {"x", arrayOf(TestInput{"x", {c.items, c.channels, c.length}, "fp32", x}, 1)}};
        expectTheSameInEveryVectorForm(*model, inputs, expected);
    }
}

// A loaded program of float16 weights (a chain of eight 2048-wide linear
// layers, a 64 MB weight file), and one of int8 weights scaled per row,
// after a prediction hold little more than their weight file: no weight is
// widened to float32 (which alone would be 2x and 4x).
TEST_F(MlSpeed, AProgramIsResidentAtLittleMoreThanItsWeightFile) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps shadow memory for every page the process
    // touches, the weight file's mapped pages too.
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t width = 2048;
    constexpr int layers = 8;
    // One row, and (float16) 64 rows, whose products read the weights laid
    // out as panels in place of their records.
    for (const auto& [quantized, rows] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{false, 64}}) {
        SCOPED_TRACE((quantized ? "int8, " : "float16, ") + std::to_string(rows) + " rows");
        MilWriter writer;
        writer.function("main", {tensorType("fp32", {rows, width}) + " x"});
        std::string x = "x";
        for (int l = 0; l < layers; ++l) {
            const std::string w = "w" + std::to_string(l), h = "h" + std::to_string(l);
            if (quantized) {
                std::string payload(static_cast<std::size_t>(width * width), '\0');
                for (std::size_t i = 0; i < payload.size(); ++i)
                    payload[i] = static_cast<char>((i * 2654435761u >> 13) % 255 - 127);
                const auto data = writer.weights().add(4, payload);
                const auto scale =
                    writer.weights().addFloats(std::vector<double>(static_cast<std::size_t>(width), 1e-4), true);
                writer.op(tensorType("fp16", {width, width}) + " " + w,
                          "constexpr_blockwise_shift_scale(data = " + writer.blob("int8", {width, width}, data) +
                              ", scale = " + writer.blob("fp16", {width, 1}, scale) + ")");
            } else {
                writer.constant(w, "fp16", {width, width},
                                randomValues(static_cast<std::size_t>(width * width), -0.02, 0.02, 20 + l));
            }
            writer.op(tensorType("fp32", {rows, width}) + " " + h, "linear(weight = " + w + ", x = " + x + ")");
            x = h;
        }
        writer.end({x});
        const fs::path folder = dir.path() / ((quantized ? "Int8Chain" : "Chain") + std::to_string(rows) + ".mlmodelc");
        writer.writeCompiled(folder);
        const double file = static_cast<double>(fs::file_size(folder / "weights" / "weight.bin"));
        const double before = residentBytes();
        const auto model = loadModel(folder);
        (void)model->predict(DictionaryFeatureProvider{{"x", arrayOf(TestInput{"x", {rows, width}}, 2)}});
        const double resident = residentBytes() - before;
        EXPECT_LE(resident, 1.3 * file) << "resident " << resident / 1e6 << " MB for a " << file / 1e6
                                        << " MB weight file";
    }
}

}  // namespace

namespace {

// Compressed weights read in place (int8 and int4 scaled by blocks,
// 4-bit palettes) give what the expanded weight gives: the same program
// with the weight widened by hand to the float16 it declares, as float32
// constants. One row, a few, many; at 1 and at 4 threads.
TEST_F(MlSpeed, CompressedWeightsKeptPackedMatchTheSameWeightsWidened) {
    constexpr std::int64_t n = 640, k = 384;
    struct Form {
        std::string what;
        std::function<std::string(MilWriter&)> weight;  // the statement's right side for "w"
        std::function<double(std::int64_t, std::int64_t)> value;
    };
    const auto q8 = randomValues(n * k, -128, 128, 41);
    const auto q4 = randomValues(n * k, -8, 8, 42);
    const auto idx = randomValues(n * k, 0, 16, 43);
    const auto scales = randomValues(n * 4, 0.001, 0.01, 44);
    const auto palettes = randomValues(2 * 16, -0.2, 0.2, 45);
    std::vector<std::int64_t> i8, i4, u4;
    for (std::int64_t i = 0; i < n * k; ++i) {
        i8.push_back(static_cast<std::int64_t>(std::floor(q8[static_cast<std::size_t>(i)])));
        i4.push_back(static_cast<std::int64_t>(std::floor(q4[static_cast<std::size_t>(i)])));
        u4.push_back(static_cast<std::int64_t>(std::floor(idx[static_cast<std::size_t>(i)])));
    }
    const auto offsets = randomValues(n * 4, 4, 11, 46);
    const auto fineScales = randomValues(n * 32, 0.001, 0.01, 47);
    std::vector<double> halfScales, halfPalettes, halfOffsets, halfFineScales;
    for (const double s : scales) halfScales.push_back(parityHalf(s));
    for (const double p : palettes) halfPalettes.push_back(parityHalf(p));
    for (const double o : offsets) halfOffsets.push_back(parityHalf(o));
    for (const double s : fineScales) halfFineScales.push_back(parityHalf(s));
    // Scales per row and per block of 96 columns; palettes per half of the rows.
    const auto scaleOf = [&](std::int64_t r, std::int64_t c) {
        return halfScales[static_cast<std::size_t>(r * 4 + c / 96)];
    };
    const std::vector<Form> forms = {
        {"int8 scaled by blocks",
         [&](MilWriter& w) {
             const auto data = w.weights().addPacked(4, i8, 8);
             const auto scale = w.weights().addFloats(halfScales, true);
             return "constexpr_blockwise_shift_scale(data = " + w.blob("int8", {n, k}, data) +
                    ", scale = " + w.blob("fp16", {n, 4}, scale) + ")";
         },
         [&](std::int64_t r, std::int64_t c) {
             return parityHalf(scaleOf(r, c) * static_cast<double>(i8[static_cast<std::size_t>(r * k + c)]));
         }},
        {"int4 scaled by blocks",
         [&](MilWriter& w) {
             const auto data = w.weights().addPacked(8, i4, 4);
             const auto scale = w.weights().addFloats(halfScales, true);
             return "constexpr_blockwise_shift_scale(data = " + w.blob("int4", {n, k}, data) +
                    ", scale = " + w.blob("fp16", {n, 4}, scale) + ")";
         },
         [&](std::int64_t r, std::int64_t c) {
             return parityHalf(scaleOf(r, c) * static_cast<double>(i4[static_cast<std::size_t>(r * k + c)]));
         }},
        {"uint4 shifted and scaled by blocks",
         [&](MilWriter& w) {
             const auto data = w.weights().addPacked(11, u4, 4);
             const auto scale = w.weights().addFloats(halfScales, true);
             const auto offset = w.weights().addFloats(halfOffsets, true);
             return "constexpr_blockwise_shift_scale(data = " + w.blob("uint4", {n, k}, data) +
                    ", offset = " + w.blob("fp16", {n, 4}, offset) + ", scale = " + w.blob("fp16", {n, 4}, scale) + ")";
         },
         [&](std::int64_t r, std::int64_t c) {
             const auto block = static_cast<std::size_t>(r * 4 + c / 96);
             return parityHalf(static_cast<double>(static_cast<float>(halfScales[block]) *
                                                   (static_cast<float>(u4[static_cast<std::size_t>(r * k + c)]) -
                                                    static_cast<float>(halfOffsets[block]))));
         }},
        // Blocks of 12 columns: not whole groups of eight.
        {"int8 scaled by blocks of 12 columns",
         [&](MilWriter& w) {
             const auto data = w.weights().addPacked(4, i8, 8);
             const auto scale = w.weights().addFloats(halfFineScales, true);
             return "constexpr_blockwise_shift_scale(data = " + w.blob("int8", {n, k}, data) +
                    ", scale = " + w.blob("fp16", {n, 32}, scale) + ")";
         },
         [&](std::int64_t r, std::int64_t c) {
             return parityHalf(halfFineScales[static_cast<std::size_t>(r * 32 + c / 12)] *
                               static_cast<double>(i8[static_cast<std::size_t>(r * k + c)]));
         }},
        {"4-bit palettes",
         [&](MilWriter& w) {
             const auto data = w.weights().addPacked(11, u4, 4);
             const auto lut = w.weights().addFloats(halfPalettes, true);
             return "constexpr_lut_to_dense(indices = " + w.blob("uint4", {n, k}, data) +
                    ", lut = " + w.blob("fp16", {2, 1, 16, 1}, lut) + ")";
         },
         [&](std::int64_t r, std::int64_t c) {
             return halfPalettes[static_cast<std::size_t>((r / (n / 2)) * 16 +
                                                          u4[static_cast<std::size_t>(r * k + c)])];
         }},
    };
    {
        // A pointwise convolution of the int8 weight, read in place.
        SCOPED_TRACE("pointwise convolution");
        std::vector<double> dense(static_cast<std::size_t>(n * k));
        for (std::int64_t r = 0; r < n; ++r)
            for (std::int64_t c = 0; c < k; ++c) dense[static_cast<std::size_t>(r * k + c)] = forms[0].value(r, c);
        MilWriter packed;
        packed.function("main", {tensorType("fp32", {1, k, 150}) + " x"});
        const auto data = packed.weights().addPacked(4, i8, 8);
        const auto scale = packed.weights().addFloats(halfScales, true);
        packed.op(tensorType("fp16", {n, k, 1}) + " w",
                  "constexpr_blockwise_shift_scale(data = " + packed.blob("int8", {n, k, 1}, data) +
                      ", scale = " + packed.blob("fp16", {n, 4, 1}, scale) + ")");
        packed.op(tensorType("fp32", {1, n, 150}) + " y", "conv(weight = w, x = x)");
        packed.end({"y"});
        packed.writeCompiled(dir.path() / "PointwisePacked.mlmodelc");
        MilWriter wide;
        wide.function("main", {tensorType("fp32", {1, k, 150}) + " x"});
        wide.constant("w", "fp32", {n, k, 1}, dense);
        wide.op(tensorType("fp32", {1, n, 150}) + " y", "conv(weight = w, x = x)");
        wide.end({"y"});
        wide.writeCompiled(dir.path() / "PointwiseWide.mlmodelc");
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, k, 150}}, 13)}};
        const auto expected = loadModel(dir.path() / "PointwiseWide.mlmodelc")->predict(inputs);
        const auto actual = loadModel(dir.path() / "PointwisePacked.mlmodelc")->predict(inputs);
        expectClose(*actual.multiArray("y"), *expected.multiArray("y"), 1e-5, "y");
    }
    for (const auto& form : forms) {
        std::vector<double> dense(static_cast<std::size_t>(n * k));
        for (std::int64_t r = 0; r < n; ++r)
            for (std::int64_t c = 0; c < k; ++c) dense[static_cast<std::size_t>(r * k + c)] = form.value(r, c);
        for (const std::int64_t rows : {1, 3, 200}) {
            SCOPED_TRACE(form.what + ", " + std::to_string(rows) + " rows");
            const auto folder = [&](const std::string& name) {
                return dir.path() / (std::to_string(std::hash<std::string>()(form.what)) + name + std::to_string(rows) +
                                     ".mlmodelc");
            };
            MilWriter packed;
            packed.function("main", {tensorType("fp32", {rows, k}) + " x"});
            packed.op(tensorType("fp16", {n, k}) + " w", form.weight(packed));
            packed.op(tensorType("fp32", {rows, n}) + " y", "linear(weight = w, x = x)");
            packed.op(tensorType("fp32", {rows, n}) + " z", "matmul(transpose_y = bool(true), x = x, y = w)");
            packed.end({"y", "z"});
            packed.writeCompiled(folder("p"));
            MilWriter wide;
            wide.function("main", {tensorType("fp32", {rows, k}) + " x"});
            wide.constant("w", "fp32", {n, k}, dense);
            wide.op(tensorType("fp32", {rows, n}) + " y", "linear(weight = w, x = x)");
            wide.op(tensorType("fp32", {rows, n}) + " z", "matmul(transpose_y = bool(true), x = x, y = w)");
            wide.end({"y", "z"});
            wide.writeCompiled(folder("w"));
            const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {rows, k}}, 12)}};
            ModelConfiguration one;
            one.threadCount = 1;
            const auto expected = loadModel(folder("w"), one)->predict(inputs);
            for (const int threads : {1, 4}) {
                ModelConfiguration configuration;
                configuration.threadCount = threads;
                const auto actual = loadModel(folder("p"), configuration)->predict(inputs);
                for (const char* name : {"y", "z"})
                    expectClose(*actual.multiArray(name), *expected.multiArray(name), 1e-5,
                                std::string(name) + " at " + std::to_string(threads));
            }
            if (rows == 200) {
                // Many rows run against the weight laid out as panels: every
                // vector form decodes and sums it to the same bits.
                const auto model = loadModel(folder("p"), one);
                const auto widest = elementsOf(*model->predict(inputs).multiArray("y"));
                for (const int vectorForm : {2, 3}) {
                    const PanelFormScope scope(vectorForm);
                    EXPECT_EQ(elementsOf(*model->predict(inputs).multiArray("y")), widest)
                        << "vector form " << vectorForm;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A form recurrent weights are written in: a plain constant of DTYPE, or
// (DTYPE empty) int8 scaled per row, declared float16.
struct RecurrentForm {
    std::string what;
    std::string dtype;  // of a plain constant; empty for int8
};

// Writes the weight NAME [ROWS, COLUMNS] in FORM; gives the values it
// holds (as the program reads them).
std::vector<double> recurrentWeight(MilWriter& writer, const RecurrentForm& form, const std::string& name,
                                    std::int64_t rows, std::int64_t columns, unsigned seed) {
    const auto count = static_cast<std::size_t>(rows * columns);
    if (form.dtype.empty()) {
        const auto q = randomValues(count, -127, 127, seed);
        const auto s = randomValues(static_cast<std::size_t>(rows), 0.0005, 0.003, seed + 1000);
        std::vector<std::int64_t> fields(count);
        std::vector<double> scales(s.size()), values(count);
        for (std::size_t i = 0; i < s.size(); ++i) scales[i] = parityHalf(s[i]);
        for (std::size_t i = 0; i < count; ++i) {
            fields[i] = static_cast<std::int64_t>(std::floor(q[i]));
            values[i] = parityHalf(scales[i / static_cast<std::size_t>(columns)] * static_cast<double>(fields[i]));
        }
        const auto data = writer.weights().addPacked(4, fields, 8);
        const auto scale = writer.weights().addFloats(scales, true);
        writer.op(tensorType("fp16", {rows, columns}) + " " + name,
                  "constexpr_blockwise_shift_scale(data = " + writer.blob("int8", {rows, columns}, data) +
                      ", scale = " + writer.blob("fp16", {rows, 1}, scale) + ")");
        return values;
    }
    auto values = randomValues(count, -0.25, 0.25, seed);
    for (auto& v : values) v = parityHalf(v);
    writer.constant(name, form.dtype, {rows, columns}, values);
    return values;
}

// The widths of recurrentChain: its steps, its input, and the hidden
// widths of its lstm, gru and rnn.
struct RecurrentSizes {
    std::int64_t steps, in, h, g, r;
};

// A bidirectional lstm, a gru resetting after its recurrent product and an
// rnn in reverse over STEPS steps of BATCH rows, every weight written by
// WEIGHT (which is given the name, the shape and a seed).
template <typename Weight>
void recurrentChain(MilWriter& writer, std::int64_t batch, const RecurrentSizes& sizes, const Weight& weight) {
    const auto [steps, in, h, g, r] = sizes;
    writer.function("main", {tensorType("fp32", {steps, batch, in}) + " x"});
    const auto small = [&](const std::string& name, std::vector<std::int64_t> shape, unsigned seed) {
        writer.constant(name, "fp32", shape, randomValues(static_cast<std::size_t>(countOf(shape)), -0.3, 0.3, seed));
        return name;
    };
    weight("lstm_ih", 4 * h, in, 1);
    weight("lstm_hh", 4 * h, h, 2);
    weight("lstm_ih_back", 4 * h, in, 3);
    weight("lstm_hh_back", 4 * h, h, 4);
    weight("gru_ih", 3 * g, 2 * h, 5);
    weight("gru_hh", 3 * g, g, 6);
    weight("rnn_ih", r, g, 7);
    weight("rnn_hh", r, r, 8);
    const auto f32 = [](std::vector<std::int64_t> shape) { return tensorType("fp32", shape); };
    writer.op(f32({steps, batch, 2 * h}) + " y, " + f32({batch, 2 * h}) + " hn, " + f32({batch, 2 * h}) + " cn",
              "lstm(bias = " + small("lb", {4 * h}, 11) + ", bias_back = " + small("lbb", {4 * h}, 12) +
                  ", direction = string(\"bidirectional\"), initial_c = " + small("c0", {batch, 2 * h}, 13) +
                  ", initial_h = " + small("h0", {batch, 2 * h}, 14) +
                  ", output_sequence = bool(true), weight_hh = lstm_hh, weight_hh_back = lstm_hh_back, "
                  "weight_ih = lstm_ih, weight_ih_back = lstm_ih_back, x = x)");
    writer.op(f32({steps, batch, g}) + " y2, " + f32({batch, g}) + " hn2",
              "gru(bias = " + small("gb", {3 * g}, 15) + ", initial_h = " + small("g0", {batch, g}, 16) +
                  ", output_sequence = bool(true), reset_after = bool(true), weight_hh = gru_hh, weight_ih = gru_ih, "
                  "x = y)");
    writer.op(f32({steps, batch, r}) + " y3, " + f32({batch, r}) + " hn3",
              "rnn(bias = " + small("rb", {r}, 17) +
                  ", direction = string(\"reverse\"), initial_h = " + small("r0", {batch, r}, 18) +
                  ", output_sequence = bool(true), weight_hh = rnn_hh, weight_ih = rnn_ih, x = y2)");
    writer.end({"y", "cn", "y2", "y3"});
}

// Recurrent layers read their float16 and int8 weights as stored (the
// matrix-vector kernel for a few rows, tiles widened one at a time for
// more) and give what the same weights widened to float32 give: one row
// and six, at 1 and at 4 threads. Widths past whole vector lanes; every
// weight large enough to be kept as stored.
TEST_F(MlSpeed, RecurrentWeightsKeptAsStoredMatchTheSameWeightsWidened) {
    const RecurrentSizes sizes{5, 48, 36, 52, 84};
    for (const RecurrentForm& form : {RecurrentForm{"float16", "fp16"}, RecurrentForm{"int8 scaled per row", ""}}) {
        for (const std::int64_t batch : {1, 6}) {
            SCOPED_TRACE(form.what + ", batch " + std::to_string(batch));
            const std::string name = (form.dtype.empty() ? "Int8" : "Half") + std::to_string(batch);
            MilWriter kept, wide;
            std::map<std::string, std::vector<double>> values;
            recurrentChain(kept, batch, sizes,
                           [&](const std::string& w, std::int64_t rows, std::int64_t columns, unsigned seed) {
                               values[w] = recurrentWeight(kept, form, w, rows, columns, seed);
                           });
            recurrentChain(wide, batch, sizes,
                           [&](const std::string& w, std::int64_t rows, std::int64_t columns, unsigned) {
                               wide.constant(w, "fp32", {rows, columns}, values.at(w));
                           });
            kept.writeCompiled(dir.path() / (name + "Kept.mlmodelc"));
            wide.writeCompiled(dir.path() / (name + "Wide.mlmodelc"));
            const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {sizes.steps, batch, sizes.in}}, 21)}};
            ModelConfiguration one;
            one.threadCount = 1;
            const auto expected = loadModel(dir.path() / (name + "Wide.mlmodelc"), one)->predict(inputs);
            for (const int threads : {1, 4}) {
                ModelConfiguration configuration;
                configuration.threadCount = threads;
                const auto actual = loadModel(dir.path() / (name + "Kept.mlmodelc"), configuration)->predict(inputs);
                for (const char* output : {"y", "cn", "y2", "y3"})
                    expectClose(*actual.multiArray(output), *expected.multiArray(output), 1e-5,
                                std::string(output) + " at " + std::to_string(threads));
            }
        }
    }
}

// A loaded program of recurrent layers (a bidirectional lstm, a gru and an
// rnn, 1024 and 2048 wide: a 63 MB float16 weight file, 32 MB in int8)
// after a prediction holds little more than its weight file: the
// recurrent weights are read as stored, not widened (2x and 4x).
TEST_F(MlSpeed, ARecurrentProgramIsResidentAtLittleMoreThanItsWeightFile) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    const RecurrentSizes sizes{3, 1024, 1024, 1024, 2048};
    const auto write = [&](const RecurrentForm& form, const fs::path& folder) {
        MilWriter writer;
        recurrentChain(writer, 1, sizes,
                       [&](const std::string& name, std::int64_t rows, std::int64_t columns, unsigned seed) {
                           (void)recurrentWeight(writer, form, name, rows, columns, seed);
                       });
        writer.writeCompiled(folder);
    };
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {sizes.steps, 1, sizes.in}}, 2)}};
    for (const RecurrentForm& form : {RecurrentForm{"float16", "fp16"}, RecurrentForm{"int8", ""}}) {
        SCOPED_TRACE(form.what);
        const fs::path folder = dir.path() / (form.what + "Recurrent.mlmodelc");
        write(form, folder);
        const double file = static_cast<double>(fs::file_size(folder / "weights" / "weight.bin"));
        const double before = residentBytes();
        const auto model = loadModel(folder);
        (void)model->predict(inputs);
        const double resident = residentBytes() - before;
        EXPECT_LE(resident, 1.3 * file) << "resident " << resident / 1e6 << " MB for a " << file / 1e6
                                        << " MB weight file";
    }
}

}  // namespace

namespace {

// A fixed-shape model of two convolutions (as published folders often
// are: no flexible input) does 2 x 256 x 3000 x (80 x 3 + 256 x 3) = 1.55
// GFLOP a call from 258,048 parameters. The thread choice counts that work
// from the shapes it runs, as an ML program (from its declared shapes, at
// once) and as TorchScript (from the first prediction's products), not
// from the parameters (2 x 258,048 operations would be one thread's).
TEST_F(MlSpeed, TheThreadChoiceCountsTheWorkOfAFixedShapeConvolutionModel) {
    constexpr double expected = 2.0 * 256 * 3000 * (80 * 3 + 256 * 3);
    const auto w1 = randomValues(256 * 80 * 3, -0.1, 0.1, 61), w2 = randomValues(256 * 256 * 3, -0.05, 0.05, 62);
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, 80, 3000}) + " x"});
    writer.constant("w1", "fp32", {256, 80, 3}, w1);
    writer.constant("w2", "fp32", {256, 256, 3}, w2);
    const std::string padded = "pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), ";
    writer.op(tensorType("fp32", {1, 256, 3000}) + " h", "conv(" + padded + "weight = w1, x = x)");
    writer.op(tensorType("fp32", {1, 256, 3000}) + " r", "relu(x = h)");
    writer.op(tensorType("fp32", {1, 256, 3000}) + " y", "conv(" + padded + "weight = w2, x = r)");
    writer.end({"y"});
    const fs::path program = dir.path() / "Convolutions.mlmodelc";
    writer.writeCompiled(program);

    const fs::path torch = dir.path() / "ConvolutionsTorch.mlmodelc";
    saveModuleWithBuffers(torch / "model.pt", R"(
def forward(self, x: Tensor) -> Tensor:
    h = torch.relu(torch.conv1d(x, self.w1, padding=1))
    return torch.conv1d(h, self.w2, padding=1)
)",
                          {{"w1", {{256, 80, 3}, w1}}, {"w2", {{256, 256, 3}, w2}}});
    writeMetadata(torch, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 80, 3000]}]})");

    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 80, 3000}}, 5)}};
    for (const auto& [folder, form] : {std::pair{program, "ML program"}, std::pair{torch, "TorchScript"}}) {
        SCOPED_TRACE(form);
        const auto model = loadModel(folder);
        const auto first = model->predict(inputs);
        if (folder == program) {
            EXPECT_NEAR(countedWork(), expected, 0.01 * expected) << "at the first prediction";
        }
        const auto second = model->predict(inputs);
        EXPECT_NEAR(countedWork(), expected, 0.01 * expected) << "at the second prediction";
        expectClose(*second.multiArray(folder == program ? "y" : "output"),
                    *first.multiArray(folder == program ? "y" : "output"), 0, "y");
    }
}

// The physical cores this process may run on (hyper-threads of one core
// counted once).
int physicalCoresAllowed() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    std::set<std::pair<std::string, std::string>> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::string package, core;
        std::ifstream(base + "physical_package_id") >> package;
        std::ifstream(base + "core_id") >> core;
        cores.emplace(package.empty() ? std::to_string(cpu) : package, core.empty() ? std::to_string(cpu) : core);
    }
    return std::max<int>(1, static_cast<int>(cores.size()));
}

// The processes running on the machine now (the fourth field of
// /proc/loadavg, "running/total").
int runningProcesses() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen, counts;
    in >> one >> five >> fifteen >> counts;
    return std::atoi(counts.c_str());
}

// A large prediction gets the physical cores this process may use, less
// one for the program's own interface where there are more than two, and
// keeps them while other programs keep every core busy: the system shares
// the cores, and a prediction left one thread took three times as long. A
// small one stays on one thread.
TEST_F(MlSpeed, TheThreadChoiceIsTheCoresAllowedWhateverElseRuns) {
    // The runtime module, opened by a first model.
    const auto model =
        loadModel(writeCase({"opener", {{"x", {1, 4}}}, {}, {{F32({1, 4}) + " y", "relu(x = x)"}}, "y"}, dir.path()));
    auto* threads = reinterpret_cast<int (*)(double)>(runtimeSymbol("vd_ml_default_threads"));
    ASSERT_NE(threads, nullptr);
    const int cores = physicalCoresAllowed();
    const int expected = cores > 2 ? cores - 1 : cores;
    constexpr double speakerEmbedding = 47e9, decoderStep = 1e8;
    EXPECT_EQ(threads(speakerEmbedding), expected);
    EXPECT_EQ(threads(decoderStep), 1);

    // Every core this process may use kept busy by other processes.
    const int busy = static_cast<int>(std::thread::hardware_concurrency()) + 1;
    std::vector<pid_t> spinners;
    for (int i = 0; i < busy; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            for (;;) asm volatile("" ::: "memory");
        }
        spinners.push_back(child);
    }
    while (runningProcesses() < busy) std::this_thread::yield();
    EXPECT_EQ(threads(speakerEmbedding), expected) << "with " << runningProcesses() << " processes running";
    EXPECT_EQ(threads(decoderStep), 1);
    for (const pid_t child : spinners) kill(child, SIGKILL);
    for (const pid_t child : spinners) waitpid(child, nullptr, 0);
}

// Traced modules call convolutions by other names than scripted ones
// (aten::_convolution, and a backend's kernel inside it): each is counted
// once, from its shapes, whatever it is called, and so are the products a
// traced linear layer and recurrence reach.
TEST_F(MlSpeed, TheThreadChoiceCountsTheWorkOfTracedModels) {
    if (!vd::test::pythonHas({"torch"})) GTEST_SKIP() << "python3-torch is not installed";
    struct Case {
        std::string name;
        std::vector<std::int64_t> input;
        double flops;
    };
    const std::vector<Case> cases = {
        // Conv2d 16 -> 32, 3x3, padding 1: every output sums 16 x 9 products.
        {"conv2d", {1, 16, 40, 50}, 2.0 * 32 * 40 * 50 * 16 * 9},
        // Depthwise Conv1d of 64 channels, 9 taps, padding "same".
        {"depthwise", {1, 64, 300}, 2.0 * 64 * 300 * 9},
        // ConvTranspose1d 32 -> 16, 4 taps, stride 2: every input value
        // spreads over 16 x 4 outputs.
        {"transposed", {1, 32, 100}, 2.0 * 32 * 100 * 16 * 4},
        // Conv2d 1 -> 8, 3x3, stride 2 ([1, 8, 15, 20] out), then a linear
        // layer of its 2400 values to 64.
        {"conv_linear", {1, 1, 30, 40}, 2.0 * 8 * 15 * 20 * 9 + 2.0 * 2400 * 64},
        // An LSTM of 32 to 32 over 20 steps: each step's input and hidden
        // products, 2 x 32 x 128 multiply-adds each.
        {"lstm", {1, 20, 32}, 20 * 2 * (2.0 * 32 * 128)},
    };
    const std::string script = R"(
import json, os, sys, torch
torch.manual_seed(0)
class Module(torch.nn.Module):
    def __init__(self, *layers):
        super().__init__()
        self.layers = torch.nn.ModuleList(layers)
    def forward(self, x):
        for layer in self.layers:
            x = layer(x)
            x = x[0] if isinstance(x, tuple) else x
        return x
modules = {"conv2d": Module(torch.nn.Conv2d(16, 32, 3, padding=1)),
           "depthwise": Module(torch.nn.Conv1d(64, 64, 9, padding="same", groups=64)),
           "transposed": Module(torch.nn.ConvTranspose1d(32, 16, 4, stride=2)),
           "conv_linear": Module(torch.nn.Conv2d(1, 8, 3, stride=2, padding=1), torch.nn.ReLU(),
                                 torch.nn.Flatten(), torch.nn.Linear(2400, 64)),
           "lstm": Module(torch.nn.LSTM(32, 32, batch_first=True))}
for name, module in modules.items():
    shape = [int(v) for v in sys.argv[2 + list(modules).index(name)].split("x")]
    folder = os.path.join(sys.argv[1], name + ".mlmodelc")
    os.makedirs(folder, exist_ok=True)
    with torch.no_grad():
        torch.jit.trace(module.eval(), torch.rand(shape)).save(os.path.join(folder, "model.pt"))
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump({"inputs": [{"name": "x", "dataType": "float32", "shape": shape}]}, f)
)";
    std::vector<std::string> args{dir.path().string()};
    for (const auto& c : cases) {
        std::string dims;
        for (const auto extent : c.input) dims += (dims.empty() ? "" : "x") + std::to_string(extent);
        args.push_back(dims);
    }
    vd::test::runPythonSource(script, args);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = loadModel(dir.path() / (c.name + ".mlmodelc"));
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", c.input}, 7)}};
        (void)model->predict(inputs);
        (void)model->predict(inputs);
        EXPECT_NEAR(countedWork(), c.flops, 0.01 * c.flops) << "the work the second prediction chose its threads by";
        (void)model->predict(inputs);
        EXPECT_NEAR(countedWork(), c.flops, 0.01 * c.flops) << "at the third prediction";
    }
}

// A module of convolutions runs from its second prediction on a copy made
// for them (frozen, its convolutions prepacked): every prediction, of the
// input it was first run with and of others, gives what libtorch gives the
// module as traced.
TEST_F(MlSpeed, AConvolutionModelGivesItsOutputsFromEveryPrediction) {
    if (!vd::test::pythonHas({"torch"})) GTEST_SKIP() << "python3-torch is not installed";
    const std::string script = R"(
import json, os, sys, torch
torch.manual_seed(3)
class Block(torch.nn.Module):
    def __init__(self, i, o, stride):
        super().__init__()
        self.a = torch.nn.Conv2d(i, o, 3, stride, 1)
        self.c = torch.nn.Conv2d(o, o, 3, 1, 1)
        self.s = torch.nn.Conv2d(i, o, 1, stride) if stride != 1 or i != o else torch.nn.Identity()
    def forward(self, x):
        return torch.relu(self.s(x) + self.c(torch.relu(self.a(x))))
class Net(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.stem = torch.nn.Conv2d(1, 8, 3, 1, 1)
        self.blocks = torch.nn.Sequential(Block(8, 8, 1), Block(8, 16, 2))
    def forward(self, x):
        return self.blocks(torch.relu(self.stem(x)))
folder = os.path.join(sys.argv[1], "Residual.mlmodelc")
os.makedirs(folder, exist_ok=True)
net = Net().eval()
inputs = [torch.rand(1, 1, 16, 40) - 0.5 for _ in range(2)]
with torch.no_grad():
    traced = torch.jit.trace(net, inputs[0])
    traced.save(os.path.join(folder, "model.pt"))
    outputs = [traced(x) for x in inputs]
with open(os.path.join(folder, "metadata.json"), "w") as f:
    json.dump({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 1, 16, 40]}]}, f)
print(json.dumps({"inputs": [x.flatten().tolist() for x in inputs],
                  "outputs": [y.flatten().tolist() for y in outputs], "shape": list(outputs[0].shape)}))
)";
    const auto reference = nlohmann::json::parse(vd::test::runPythonSource(script, {dir.path().string()}));
    const auto shape = reference["shape"].get<std::vector<std::int64_t>>();
    const auto model = loadModel(dir.path() / "Residual.mlmodelc");
    // The first input twice (the first prediction runs the module as
    // loaded), then the other, then the first again.
    for (const int which : {0, 0, 1, 0}) {
        SCOPED_TRACE("input " + std::to_string(which));
        const auto values = reference["inputs"][which].get<std::vector<double>>();
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 1, 16, 40}, "fp32", values}, 1)}};
        const auto result = model->predict(inputs);
        MultiArray expected(shape, DataType::float32);
        const auto outputs = reference["outputs"][which].get<std::vector<double>>();
        for (std::size_t i = 0; i < outputs.size(); ++i) expected.set(static_cast<std::int64_t>(i), outputs[i]);
        ASSERT_TRUE(result.multiArray("output"));
        expectClose(*result.multiArray("output"), expected, 1e-5, "output");
    }
}

// A thread's limit holds its predictions to that many threads, whatever
// the model's configuration asks, and leaves other threads' alone; once
// it ends the thread's predictions take their threads again.
TEST_F(MlSpeed, AThreadLimitHoldsItsThreadsPredictionsAlone) {
    if (physicalCoresAllowed() < 2) GTEST_SKIP() << "one core allowed";
    constexpr std::int64_t rows = 200, k = 300, hidden = 256;
    const fs::path folder = dir.path() / "Linear.mlmodelc";
    saveModuleWithBuffers(folder / "model.pt", R"(
def forward(self, x: Tensor) -> Tensor:
    return torch.relu(torch.linear(x, self.w, self.b))
)",
                          {{"w", {{hidden, k}, randomValues(hidden * k, -0.1, 0.1, 51)}},
                           {"b", {{hidden}, randomValues(hidden, -0.1, 0.1, 52)}}});
    writeMetadata(folder, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 200, 300]}]})");
    const DictionaryFeatureProvider inputs{
        {"x", arrayOf(TestInput{"x", {1, rows, k}, "fp32", randomValues(rows * k, -1, 1, 53)}, 1)}};
    ModelConfiguration four;
    four.threadCount = 4;
    const auto model = loadModel(folder, four);
    const auto widestOf = [&](int predictions) {
        (void)widestSplit();
        int widest = 1;
        for (int i = 0; i < predictions; ++i) {
            (void)model->predict(inputs);
            widest = std::max(widest, widestSplit());
        }
        return widest;
    };
    {
        const ThreadLimit limit(1);
        EXPECT_EQ(widestOf(20), 1) << "threads that took pieces of a product under a limit of one";
        int other = 0;
        std::thread([&] {
            for (int i = 0; i < 50 && other < 2; ++i) other = std::max(other, widestOf(1));
        }).join();
        EXPECT_GE(other, 2) << "on a thread without the limit";
    }
    int after = 0;
    for (int i = 0; i < 50 && after < 2; ++i) after = std::max(after, widestOf(1));
    EXPECT_GE(after, 2) << "once the limit ended";
}

}  // namespace
