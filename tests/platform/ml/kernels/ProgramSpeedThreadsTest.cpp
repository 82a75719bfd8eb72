// How the program interpreter spreads a prediction over the machine:
// products split over the prediction's threads with the same results as on
// one, and the thread choice counted from the work the shapes give and the
// cores allowed. Nothing here is timed: work is counted in CPU time of the
// calling thread, which a busy machine does not change.

#include "platform/exec/Interactive.hpp"
#include "platform/sys/Scheduling.hpp"
#include "tests/platform/ml/kernels/ProgramSpeedTestSupport.hpp"
#include "tests/support/BenchFigures.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>


using namespace vd::ml;
using namespace vd::ml::test;
using vd::test::runningProcesses;
using vd::test::runtimeSymbol;
namespace fs = std::filesystem;

namespace {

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

// The widest split PREDICT's predictions showed, starting from WIDEST: it
// predicts again until two threads shared a split, for up to ten seconds. A
// small product is over within a millisecond or two, and on a busy machine
// (its cores shared between every program's session) the helpers can wake
// after the caller has taken every piece, time after time.
template <class Predict>
int widestSplitSeen(int widest, Predict predict) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (widest < 2 && std::chrono::steady_clock::now() < until) {
        predict();
        widest = std::max(widest, widestSplit());
    }
    return widest;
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
        // Two products in a row, of two row groups each: a thread that
        // packed a row group of the first for its runs must not take those
        // rows for the same group of the second.
        {"two linear layers in a row",
         {{"x", {1, 384, 512}}},
         {{"w1", "fp32", {2048, 512}}, {"w2", "fp32", {512, 2048}}},
         {{tensorType("fp32", {1, 384, 2048}) + " h", "linear(weight = w1, x = x)"},
          {tensorType("fp32", {1, 384, 512}) + " y", "linear(weight = w2, x = h)"}},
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
        // Steps over values laid out otherwise or broadcast, cut along one
        // dimension over the threads: a convolution's bias, a pointwise
        // convolution and a sigmoid of a transpose's view, an add of a
        // transposed operand and one of a broadcast row, a relu in place, a
        // batch norm by channels and the copy a reshape of a transpose makes.
        {"a convolution's output through steps over transposed and broadcast values",
         {{"x", {1, 256, 2000}}, {"r", {2000, 256}}},
         {{"w", "fp32", {256, 256, 3}},
          {"b", "fp32", {256}},
          {"p", "fp32", {256, 256, 1}},
          {"m", "fp32", {256}},
          {"v", "fp32", {256}}},
         {{tensorType("fp32", {1, 256, 2000}) + " c",
           "conv(bias = b, pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), weight = w, x = x)"},
          {tensorType("fp32", {1, 2000, 256}) + " t", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = c)"},
          {tensorType("fp32", {1, 2000, 256}) + " a", "add(x = t, y = r)"},
          {tensorType("fp32", {1, 2000, 256}) + " s", "sub(x = a, y = b)"},
          {tensorType("fp32", {1, 256, 2000}) + " u", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = s)"},
          {tensorType("fp32", {1, 256, 2000}) + " q", "conv(weight = p, x = u)"},
          {tensorType("fp32", {1, 2000, 256}) + " qt", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = q)"},
          {tensorType("fp32", {1, 2000, 256}) + " g", "sigmoid(x = qt)"},
          {tensorType("fp32", {1, 2000, 256}) + " h", "mul(x = g, y = qt)"},
          {tensorType("fp32", {1, 2000, 256}) + " n", "relu(x = h)"},
          {tensorType("fp32", {1, 256, 2000}) + " nt", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = n)"},
          {tensorType("fp32", {1, 256, 2000}) + " bn", "batch_norm(mean = m, variance = v, x = nt)"},
          {tensorType("fp32", {1, 2000, 256}) + " bt", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = bn)"},
          {tensorType("fp32", {2000, 256}) + " o", "reshape(shape = tensor<int32, [2]>([2000, 256]), x = bt)"}},
         "o",
         1e-5},
        // A relative-position attention written out step by step (the
        // converted Parakeet sets): a softmax along the last axis, cut by
        // rows; constant pads (the scores' shift), cut along a dimension
        // they leave whole; a linear layer reading a transpose's view, its
        // rows copied in pieces.
        {"softmax along the last axis",
         {{"x", {1, 8, 188, 188}}},
         {},
         {{tensorType("fp32", {1, 8, 188, 188}) + " y", "softmax(axis = int32(-1), x = x)"}},
         "y"},
        {"constant pads of one dimension and of two",
         {{"x", {1, 8, 188, 375}}},
         {},
         {{tensorType("fp32", {1, 8, 188, 376}) + " a",
           "pad(mode = string(\"constant\"), pad = tensor<int32, [8]>([0, 0, 0, 0, 0, 0, 1, 0]), x = x)"},
          {tensorType("fp32", {1, 8, 191, 378}) + " y",
           "pad(constant_val = fp32(0x1.8p+0), mode = string(\"constant\"), pad = tensor<int32, [8]>([0, 0, 0, 0, 2, "
           "1, 1, 1]), x = a)"}},
         "y"},
        {"linear of a transpose's view",
         {{"x", {1, 1024, 188}}},
         {{"w", "fp32", {1024, 1024}}},
         {{tensorType("fp32", {1, 188, 1024}) + " t", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = x)"},
          {tensorType("fp32", {1, 188, 1024}) + " y", "linear(weight = w, x = t)"}},
         "y"},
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
            const int widest = widestSplitSeen(widestSplit(), [&] { (void)shareModel->predict(inputs); });
            EXPECT_GE(widest, 2) << "threads that took pieces of one product";
        }
        expectClose(actual, expected, c.tolerance, c.output);
    }
}

}  // namespace

// A TorchScript model's linear layers and matmuls (libtorch's mm and addmm,
// against a weight's transpose or a matrix as it lies) run on the layer's
// own kernel, split over its prediction's threads: more than one thread
// takes pieces of a product, the results are the same bits at one thread
// and at four (each output summed in one order), and within float32's
// rounding of a double-precision sum.
TEST_F(MlSpeed, ATorchScriptModelsProductsSplitOverItsPredictionsThreads) {
    // Rows enough that a product lasts a millisecond or so: the caller
    // starts at once and helpers join as they wake, and on a loaded machine
    // a shorter product was over before any helper woke, try after try.
    constexpr std::int64_t rows = 800, k = 300, hidden = 256, out = 128;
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
    writeMetadata(folder, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 800, 300]}]})");
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, rows, k}, "fp32", x}, 1)}};
    ModelConfiguration one, four;
    one.threadCount = 1;
    four.threadCount = 4;
    const auto alone = loadModel(folder, one)->predict(inputs);
    (void)widestSplit();
    const auto shared = loadModel(folder, four);
    const auto result = shared->predict(inputs);
    const int widest = widestSplitSeen(widestSplit(), [&] { (void)shared->predict(inputs); });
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

// A dictation's recognition, which its user waits on, takes every core
// this process may use (the interface waits with the user; three threads
// of four were 16 to 18 % slower); background work that starts a
// prediction while a dictation runs takes one thread, and its own choice
// again once the dictation is done.
TEST_F(MlSpeed, ADictationTakesEveryCoreAndBackgroundWorkOneBesideIt) {
    if (physicalCoresAllowed() < 3) GTEST_SKIP() << "fewer than three cores allowed";
    const auto model =
        loadModel(writeCase({"opener", {{"x", {1, 4}}}, {}, {{F32({1, 4}) + " y", "relu(x = x)"}}, "y"}, dir.path()));
    auto* threads = reinterpret_cast<int (*)(double)>(runtimeSymbol("vd_ml_prediction_threads"));
    ASSERT_NE(threads, nullptr);
    const vd::test::OwnThreadChoiceScope ownChoice;
    const int cores = physicalCoresAllowed();
    constexpr double encoderWindow = 2.4e11, decoderStep = 1e8;
    EXPECT_EQ(threads(encoderWindow), cores - 1);
    {
        const vd::exec::InteractiveScope dictation;
        EXPECT_EQ(threads(encoderWindow), cores);
        EXPECT_EQ(threads(decoderStep), 1);
        int background = 0;
        std::thread([&] { background = threads(encoderWindow); }).join();
        EXPECT_EQ(background, 1) << "a background prediction beside the dictation";
    }
    EXPECT_EQ(threads(encoderWindow), cores - 1);
    int background = 0;
    std::thread([&] { background = threads(encoderWindow); }).join();
    EXPECT_EQ(background, cores - 1) << "a background prediction once the dictation is done";
}

// Background work that is all the program runs (a meeting's final pass
// recognising once its diarization is done) takes every core, on the
// thread that says so and while it says so; a dictation that comes still
// has the cores, the background work one thread beside it.
TEST_F(MlSpeed, BackgroundWorkAloneTakesEveryCoreUntilADictationComes) {
    if (physicalCoresAllowed() < 3) GTEST_SKIP() << "fewer than three cores allowed";
    const auto model =
        loadModel(writeCase({"opener", {{"x", {1, 4}}}, {}, {{F32({1, 4}) + " y", "relu(x = x)"}}, "y"}, dir.path()));
    auto* threads = reinterpret_cast<int (*)(double)>(runtimeSymbol("vd_ml_prediction_threads"));
    ASSERT_NE(threads, nullptr);
    const vd::test::OwnThreadChoiceScope ownChoice;
    const int cores = physicalCoresAllowed();
    constexpr double encoderWindow = 2.4e11, decoderStep = 1e8;
    std::atomic<bool> alone{false};
    const vd::exec::EveryCoreScope pass([&] { return alone.load(); });
    EXPECT_EQ(threads(encoderWindow), cores - 1) << "while other work of the pass runs";
    alone = true;
    EXPECT_EQ(threads(encoderWindow), cores);
    EXPECT_EQ(threads(decoderStep), 1) << "a small step stays on one thread";
    int elsewhere = 0;
    std::thread([&] { elsewhere = threads(encoderWindow); }).join();
    EXPECT_EQ(elsewhere, cores - 1) << "another thread's background work";
    {
        std::atomic<bool> dictating{false}, done{false};
        std::thread dictation([&] {
            const vd::exec::InteractiveScope scope;
            EXPECT_EQ(threads(encoderWindow), cores) << "the dictation beside the pass";
            dictating = true;
            while (!done) std::this_thread::yield();
        });
        while (!dictating) std::this_thread::yield();
        EXPECT_EQ(threads(encoderWindow), 1) << "the pass beside a dictation";
        done = true;
        dictation.join();
    }
    EXPECT_EQ(threads(encoderWindow), cores) << "once the dictation is done";
    {
        const vd::exec::EveryCoreScope inner([] { return false; });
        EXPECT_EQ(threads(encoderWindow), cores - 1) << "the innermost scope speaks";
    }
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
            (void)widestSplit();
            other = widestSplitSeen(1, [&] { (void)model->predict(inputs); });
        }).join();
        EXPECT_GE(other, 2) << "on a thread without the limit";
    }
    (void)widestSplit();
    const int after = widestSplitSeen(1, [&] { (void)model->predict(inputs); });
    EXPECT_GE(after, 2) << "once the limit ended";
}

}  // namespace

namespace {

// A chain of LAYERS + 2 products of 72 rows by 256, each just large enough
// to be split, saved in FOLDER (weights from SEED on); its input.
DictionaryFeatureProvider saveShortProducts(const fs::path& folder, int layers, int seed) {
    constexpr std::int64_t rows = 72, k = 300, hidden = 256;
    std::string chain = R"(
def forward(self, x: Tensor) -> Tensor:
    h = torch.relu(torch.linear(x, self.w1, self.b))
)";
    for (int layer = 0; layer < layers; ++layer) chain += "    h = torch.relu(torch.linear(h, self.w2, self.b))\n";
    chain += "    return torch.linear(h, self.w2, self.b)\n";
    saveModuleWithBuffers(folder / "model.pt", chain,
                          {{"w1", {{hidden, k}, randomValues(hidden * k, -0.1, 0.1, seed)}},
                           {"w2", {{hidden, hidden}, randomValues(hidden * hidden, -0.1, 0.1, seed + 1)}},
                           {"b", {{hidden}, randomValues(hidden, -0.1, 0.1, seed + 2)}}});
    writeMetadata(folder, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 72, 300]}]})");
    return DictionaryFeatureProvider{
        {"x", arrayOf(TestInput{"x", {1, rows, k}, "fp32", randomValues(rows * k, -1, 1, seed + 3)}, 1)}};
}

// A model of many short products a prediction, each split in turn, each
// over before a helper woken for it may arrive: a helper that wakes late
// for one split must not join the next, whose own helpers are on their
// way, or more threads work than were chosen.
TEST_F(MlSpeed, NoMoreThreadsTakePiecesOfASplitThanThePredictionChose) {
    if (physicalCoresAllowed() < 3) GTEST_SKIP() << "fewer than three cores allowed";
    const fs::path folder = dir.path() / "Chain.mlmodelc";
    const DictionaryFeatureProvider inputs = saveShortProducts(folder, 24, 61);
    // Four cores allowed, two threads chosen: the two others stay free for
    // the program's interface and whatever else runs.
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t four;
    CPU_ZERO(&four);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &four);
            ++taken;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof four, &four), 0);
    ModelConfiguration two;
    two.threadCount = 2;
    const auto model = loadModel(folder, two);
    (void)widestSplit();
    int widest = 0;
    for (int i = 0; i < 600; ++i) {
        (void)model->predict(inputs);
        widest = std::max(widest, widestSplit());
    }
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_GE(widest, 2) << "threads that took pieces of one product";
    EXPECT_LE(widest, 2) << "threads that took pieces of one product, two chosen";
}

}  // namespace

namespace {

// An elementwise step between two products is shared with the helpers
// still waiting after the product before, none woken for it, when it has
// few values (waking a helper costs the caller tens of microseconds on a
// loaded machine, more than such a step takes); a step of many values, or
// a sigmoid or a row step of more than one piece, wakes them. A program of
// such steps alone has no helper waiting, so its few-valued step runs on
// the caller only.
TEST_F(MlSpeed, StepsOfFewValuesWakeNoHelperAndStepsOfManyDo) {
    if (physicalCoresAllowed() < 2) GTEST_SKIP() << "fewer than two cores allowed";
    struct StepCase {
        std::string what;
        std::vector<std::int64_t> shape;
        std::string call;
        bool wakes;
    };
    const std::string lastAxis = "axes = tensor<int32, [1]>([-1]), ";
    const std::vector<StepCase> cases{
        {"an add of 32 rows of 4096", {32, 4096}, "add(x = x, y = x)", false},
        {"an add of 256 rows of 4096", {256, 4096}, "add(x = x, y = x)", true},
        {"a sigmoid of 128 rows of 4096", {128, 4096}, "sigmoid(x = x)", true},
        {"a layer_norm of 1024 rows of 1024", {1024, 1024}, "layer_norm(" + lastAxis + "x = x)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadCase step{c.what, {TestInput{"x", c.shape}}, {}, {{tensorType("fp32", c.shape) + " y", c.call}}, "y"};
        const fs::path folder = writeCase(step, dir.path());
        DictionaryFeatureProvider inputs;
        inputs.set("x", arrayOf(step.inputs[0], 5));
        ModelConfiguration four;
        four.threadCount = 4;
        const auto model = loadModel(folder, four);
        // Helpers still waiting after an earlier case's steps have gone
        // back to sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)widestSplit();
        if (c.wakes) {
            EXPECT_GE(widestSplitSeen(0, [&] { (void)model->predict(inputs); }), 2)
                << "threads that took pieces of the step";
        } else {
            int widest = 0;
            for (int i = 0; i < 40; ++i) {
                (void)model->predict(inputs);
                widest = std::max(widest, widestSplit());
            }
            EXPECT_LE(widest, 1) << "threads that took pieces of the step";
        }
    }
}

// A step of one row against a large weight (a recogniser's joint network,
// a decoder's token) does little arithmetic for the weight it reads: for a
// user who waits on it, its weight is read by several threads, each a
// share; in the background it stays on one.
TEST_F(MlSpeed, AOneRowStepAUserWaitsOnReadsItsLargeWeightOnSeveralThreads) {
    if (physicalCoresAllowed() < 2) GTEST_SKIP() << "fewer than two cores allowed";
    const vd::test::OwnThreadChoiceScope ownChoice;
    struct StepCase {
        std::string what;
        std::int64_t outputs, inner;
        bool waitedOn, splits;
    };
    const std::vector<StepCase> cases{
        {"4096 by 1024, waited on", 4096, 1024, true, true},
        {"4096 by 1024, in the background", 4096, 1024, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::int64_t> in{1, c.inner}, out{1, c.outputs};
        ThreadCase step{c.what,
                        {TestInput{"x", in}},
                        {{"w", "fp16", {c.outputs, c.inner}}},
                        {{tensorType("fp32", out) + " y", "linear(weight = w, x = x)"}},
                        "y"};
        const fs::path folder = writeCase(step, dir.path());
        DictionaryFeatureProvider inputs;
        inputs.set("x", arrayOf(step.inputs[0], 9));
        const auto model = loadModel(folder);
        std::optional<vd::exec::InteractiveScope> waitedOn;
        if (c.waitedOn) waitedOn.emplace();
        (void)model->predict(inputs);
        (void)widestSplit();
        if (c.splits) {
            EXPECT_GE(widestSplitSeen(0, [&] { (void)model->predict(inputs); }), 2)
                << "threads that read the weight";
        } else {
            int widest = 0;
            for (int i = 0; i < 40; ++i) {
                (void)model->predict(inputs);
                widest = std::max(widest, widestSplit());
            }
            EXPECT_LE(widest, 1) << "threads that read the weight";
        }
    }
}

}  // namespace

namespace {

using vd::sys::ThreadScheduling;

// A thread that runs split predictions keeps what its user or the program
// chose for it: its nice value (a background job started with `nice`
// stays behind the user's other work) and a time slice already shorter
// than the one the splits ask for.
TEST_F(MlSpeed, ASplitPredictionKeepsItsThreadsNiceValueAndAShorterSliceItChose) {
    if (physicalCoresAllowed() < 2) GTEST_SKIP() << "one core allowed";
    const fs::path folder = dir.path() / "Chain.mlmodelc";
    const DictionaryFeatureProvider inputs = saveShortProducts(folder, 8, 71);
    ModelConfiguration two;
    two.threadCount = 2;
    const auto model = loadModel(folder, two);

    struct Case {
        std::string what;
        int nice;                     // set on the predicting thread first
        std::uint64_t chosenSlice;    // 0: the system's own
    };
    const std::vector<Case> cases{
        {"a thread at nice 4", 4, 0},
        {"a thread that chose a 150 µs slice", 0, 150'000},
    };
    for (const auto& c : cases) {
        ThreadScheduling before, after;
        bool slices = false, ok = true;
        int widest = 0;
        // A fresh thread each: what a thread asks of the scheduler it asks once.
        std::thread([&] {
            ThreadScheduling start;
            if (!vd::sys::readThreadScheduling(start)) {
                ok = false;
                return;
            }
            slices = start.runtime != 0;
            start.nice = c.nice;
            if (c.chosenSlice && slices) start.runtime = c.chosenSlice;
            if (!vd::sys::writeThreadScheduling(start) || !vd::sys::readThreadScheduling(before)) {
                ok = false;
                return;
            }
            (void)widestSplit();
            widest = widestSplitSeen(0, [&] { (void)model->predict(inputs); });
            vd::sys::readThreadScheduling(after);
        }).join();
        if (!ok) GTEST_SKIP() << "the kernel has no per-thread scheduling attributes";
        ASSERT_GE(widest, 2) << c.what << ": its products were not split";
        EXPECT_EQ(after.nice, c.nice) << c.what;
        EXPECT_EQ(after.policy, before.policy) << c.what;
        if (slices && c.chosenSlice) EXPECT_EQ(after.runtime, c.chosenSlice) << c.what;
        if (slices) EXPECT_LE(after.runtime, before.runtime) << c.what << ": a slice made longer";
    }
}

}  // namespace
