// The layer's own vector lanes: panel products, the softmax and the
// sigmoid, and the depthwise convolution give their sums within float32's
// rounding, and the same bits in every vector form (sixteen lanes, eight,
// none).

#include "tests/platform/ml/kernels/ProgramSpeedTestSupport.hpp"

using namespace vd::ml;
using namespace vd::ml::test;
using vd::test::runtimeSymbol;
namespace fs = std::filesystem;

namespace {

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
        // Two and three rows left after the blocks of six, against whole
        // panels: rows read where they lie (three panels) and packed.
        {"float16 linear, 188 rows by 520 into 96, with a bias", Kind::linear, 188, 520, 96, "fp16", true},
        {"float16 linear, 189 rows by 300 into 256", Kind::linear, 189, 300, 256, "fp16", false},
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

// Without a mask, attention's product of the queries by the keys takes each
// row of scores' largest value as it stores the row, and the softmax reads
// it from there; with a mask the softmax finds it in the masked scores.
// Under a mask of zeros the two must give the same bits: the largest value
// found piece by piece, whichever panel of keys (a last one of five keys,
// narrower than a vector) holds it, and a key holding a NaN gives every
// row NaNs either way (each row's scores then hold one NaN among numbers).
TEST_F(MlSpeed, AttentionWithoutAMaskGivesTheBitsOfAMaskOfZeros) {
    struct Case {
        std::string what;
        std::int64_t l, s;
        bool nanKey = false;
    };
    const std::vector<Case> cases = {{"300 query rows over 1500 keys", 300, 1500},
                                     {"20 query rows over 37 keys", 20, 37},
                                     {"7 query rows over 9 keys", 7, 9},
                                     {"7 query rows over 40 keys, one of them a NaN", 7, 40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr std::int64_t e = 64;
        const std::vector<std::int64_t> query{1, 1, c.l, e}, keys{1, 1, c.s, e}, mask{c.l, c.s};
        MilWriter writer;
        writer.function("main", {tensorType("fp32", query) + " q", tensorType("fp32", keys) + " k",
                                 tensorType("fp32", keys) + " v", tensorType("fp32", mask) + " m"});
        writer.op(tensorType("fp32", query) + " y", "scaled_dot_product_attention(key = k, query = q, value = v)");
        writer.op(tensorType("fp32", query) + " z",
                  "scaled_dot_product_attention(attn_mask = m, key = k, query = q, value = v)");
        writer.end({"y", "z"});
        const auto q = randomValues(static_cast<std::size_t>(c.l * e), -2.5, 2.5, 41);
        auto k = randomValues(static_cast<std::size_t>(c.s * e), -2.5, 2.5, 42);
        if (c.nanKey) k[static_cast<std::size_t>(35 * e + 5)] = std::numeric_limits<double>::quiet_NaN();
        const auto v = randomValues(static_cast<std::size_t>(c.s * e), -1, 1, 43);
        DictionaryFeatureProvider inputs;
        inputs.set("q", arrayOf(TestInput{"q", query, "fp32", q}, 1));
        inputs.set("k", arrayOf(TestInput{"k", keys, "fp32", k}, 1));
        inputs.set("v", arrayOf(TestInput{"v", keys, "fp32", v}, 1));
        inputs.set("m", arrayOf(TestInput{"m", mask, "fp32", std::vector<double>(static_cast<std::size_t>(c.l * c.s), 0.0)}, 1));
        const fs::path folder = dir.path() / ("Largest" + std::to_string(&c - cases.data()) + ".mlmodelc");
        writer.writeCompiled(folder);
        const auto model = loadModel(folder);
        for (const int form : {0, 1}) {
            SCOPED_TRACE("vector form " + std::to_string(form));
            const PanelFormScope scope(form);
            ASSERT_TRUE(scope.available());
            const auto result = model->predict(inputs);
            const auto y = result.multiArray("y"), z = result.multiArray("z");
            ASSERT_TRUE(y && z);
            const auto unmasked = elementsOf(*y), masked = elementsOf(*z);
            ASSERT_EQ(unmasked.size(), masked.size());
            int differ = 0;
            for (std::size_t i = 0; i < unmasked.size(); ++i) {
                if (c.nanKey) {
                    EXPECT_TRUE(std::isnan(unmasked[i]) && std::isnan(masked[i])) << "at " << i;
                } else if (unmasked[i] != masked[i] && ++differ <= 3) {
                    ADD_FAILURE() << "at " << i << ": " << unmasked[i] << " unmasked, " << masked[i] << " masked";
                }
            }
            EXPECT_EQ(differ, 0);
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

// A linear layer whose product only the program's next operations read (a
// silu, a residual add, a scale by one number and an add) finishes them as
// its pieces are made, with the bits of the operations run one by one (the
// same program with the product also among its outputs, which keeps it
// from being finished so). Where the next operation is not one finished so
// (an add of a broadcast row, a mul by a row, a gelu), or on the portable
// path, the steps run one by one and give the same values. 401 rows (three row
// groups), an inner length past one chunk, 515 columns (a last panel of 3).
TEST_F(MlSpeed, ALinearLayerFinishesTheOperationsThatReadOnlyItsProduct) {
    constexpr std::int64_t rows = 401, k = 300, n = 515;
    struct FinishCase {
        std::string what;
        std::vector<std::string> ops;  // after "lin"; the last gives "y"
        bool finishes;
        std::function<double(double lin, double r, double b)> expected;  // b: the row's value at the column
    };
    const auto silu = [](double v, double, double) { return v / (1 + std::exp(-v)); };
    const auto gelu = [](double v, double, double) { return 0.5 * v * std::erfc(-v / std::sqrt(2.0)); };
    const std::vector<FinishCase> cases = {
        {"silu", {"silu(x = lin)"}, true, silu},
        {"the exact gelu, not finished", {"gelu(mode = string(\"EXACT\"), x = lin)"}, false, gelu},
        {"a residual add, the product as y", {"add(x = r, y = lin)"}, true,
         [](double v, double r, double) { return r + v; }},
        {"a residual add, the product as x", {"add(x = lin, y = r)"}, true,
         [](double v, double r, double) { return r + v; }},
        {"half the product added", {"mul(x = lin, y = fp32(0x1p-1))", "add(x = r, y = h)"}, true,
         [](double v, double r, double) { return r + 0.5 * v; }},
        {"an add of a broadcast row, not finished", {"add(x = lin, y = b)"}, false,
         [](double v, double, double b) { return v + b; }},
        {"a mul by a row, not finished", {"mul(x = lin, y = b)", "add(x = r, y = h)"}, false,
         [](double v, double r, double b) { return r + v * b; }},
        {"the tanh gelu, not finished", {"gelu(mode = string(\"TANH_APPROXIMATION\"), x = lin)"}, false,
         [](double v, double, double) {
             return 0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v)));
         }},
    };
    auto x = randomValues(static_cast<std::size_t>(rows * k), -1, 1, 41);
    auto w = randomValues(static_cast<std::size_t>(n * k), -0.3, 0.3, 42);
    auto r = randomValues(static_cast<std::size_t>(rows * n), -2, 2, 43);
    auto b = randomValues(static_cast<std::size_t>(n), -0.5, 0.5, 44);
    for (auto* values : {&x, &r, &b})
        for (auto& v : *values) v = static_cast<float>(v);
    for (auto& v : w) v = parityHalf(v);
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {rows, k}, "fp32", x}, 1)},
                                           {"r", arrayOf(TestInput{"r", {rows, n}, "fp32", r}, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The program, and its twin that also gives the product (so the
        // product is kept, and the steps run one by one).
        std::vector<std::shared_ptr<Model>> models;
        for (const bool twin : {false, true}) {
            MilWriter writer;
            writer.function("main", {tensorType("fp32", {rows, k}) + " x", tensorType("fp32", {rows, n}) + " r"});
            writer.constant("w", "fp16", {n, k}, w);
            writer.constant("b", "fp32", {n}, b);
            writer.op(tensorType("fp32", {rows, n}) + " lin", "linear(bias = b, weight = w, x = x)");
            for (std::size_t i = 0; i < c.ops.size(); ++i)
                writer.op(tensorType("fp32", {rows, n}) + (i + 1 == c.ops.size() ? " y" : " h"), c.ops[i]);
            writer.end(twin ? std::vector<std::string>{"y", "lin"} : std::vector<std::string>{"y"});
            const fs::path folder =
                dir.path() / ("Finish" + std::to_string(&c - cases.data()) + (twin ? "Twin" : "") + ".mlmodelc");
            writer.writeCompiled(folder);
            models.push_back(loadModel(folder));
        }
        // Mapped by the first load.
        const auto finished = reinterpret_cast<long long (*)()>(vd::test::runtimeSymbol("vd_ml_finished_products"));
        ASSERT_TRUE(finished);
        for (const int form : {0, 2, 3}) {
            SCOPED_TRACE("vector form " + std::to_string(form));
            const PanelFormScope scope(form);
            ASSERT_TRUE(scope.available());
            const long long before = finished();
            const auto y = models[0]->predict(inputs).multiArray("y");
            const bool wasFinished = finished() > before;
            const auto apart = models[1]->predict(inputs);
            EXPECT_EQ(finished() - before, wasFinished ? 1 : 0) << "the twin's product was finished too";
            EXPECT_EQ(wasFinished, c.finishes && panelFormHasLanes(form));
            const auto alone = apart.multiArray("y"), lin = apart.multiArray("lin");
            ASSERT_TRUE(y && alone && lin);
            // What the operations give from the product as it was computed.
            MultiArray expected(y->shape(), DataType::float32);
            for (std::int64_t i = 0; i < rows * n; ++i)
                expected.set(i, c.expected(lin->get(i), r[static_cast<std::size_t>(i)],
                                           b[static_cast<std::size_t>(i % n)]));
            expectClose(*y, expected, 2e-6, "y");
            EXPECT_EQ(elementsOf(*y), elementsOf(*alone)) << "bits other than the steps' one by one";
        }
    }
}

// A pointwise convolution whose output is split in two along its channels,
// the second half's sigmoid multiplied by the first (a conformer's gated
// unit), gates its product piece by piece, and so does a linear layer over
// positions whose output is sliced so: the same bits as the steps one by
// one, at one thread and at four, and the unit's values from the product's
// own. Where the halves are not whole pairs of panels, or the sigmoid is of
// the first half, the steps run one by one.
TEST_F(MlSpeed, APointwiseConvolutionGatesItsProductWhereAGatedUnitReadsOnlyIt) {
    constexpr std::int64_t channels = 300, positions = 401;
    struct GateCase {
        std::string what;
        std::int64_t half;  // output channels of each half
        bool bias;
        std::string mul;  // of a half ("p0", "p1") and "s", the other's sigmoid
        bool sigmoidOfSecond;
        bool gates;
        bool int8 = false;  // the weight 8-bit, scaled by rows, as the published sets keep it
        // A linear layer over [1, positions, channels] whose output's halves
        // are sliced, the second half's slice written first where SWAPPED.
        bool linear = false, swapped = false;
    };
    const std::vector<GateCase> cases = {
        {"three panels a half, with a bias", 96, true, "mul(x = p0, y = s)", true, true},
        {"the sigmoid as the mul's x, no bias", 64, false, "mul(x = s, y = p0)", true, true},
        {"halves of 48 channels, not whole panels", 48, true, "mul(x = p0, y = s)", true, false},
        {"the sigmoid of the first half", 64, true, "mul(x = p1, y = s)", false, false},
        {"an 8-bit weight, with a bias", 64, true, "mul(x = p0, y = s)", true, true, true},
        {"a linear layer sliced in halves, with a bias", 96, true, "mul(x = p0, y = s)", true, true, false, true},
        {"a linear layer's halves sliced second first", 64, true, "mul(x = s, y = p0)", true, true, false, true, true},
        {"a linear layer sliced in halves of 48", 48, true, "mul(x = p0, y = s)", true, false, false, true},
    };
    auto x = randomValues(static_cast<std::size_t>(channels * positions), -1, 1, 51);
    for (auto& v : x) v = static_cast<float>(v);
    const auto finished = [] {
        const auto count = reinterpret_cast<long long (*)()>(runtimeSymbol("vd_ml_finished_products"));
        return count ? count() : -1;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t out = 2 * c.half;
        auto w = randomValues(static_cast<std::size_t>(out * channels), -0.2, 0.2, 52);
        for (auto& v : w) v = parityHalf(v);
        auto b = randomValues(static_cast<std::size_t>(out), -2, 2, 53);
        for (auto& v : b) v = static_cast<float>(v);
        // The program, and its twin that also gives the convolution's
        // output (so it is kept, and the steps run one by one).
        // A convolution's channels come first, a linear layer's last.
        const auto dims = [&](std::int64_t width) {
            return c.linear ? std::vector<std::int64_t>{1, positions, width}
                            : std::vector<std::int64_t>{1, width, positions};
        };
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", dims(channels), "fp32", x}, 1)}};
        std::vector<fs::path> folders;
        for (const bool twin : {false, true}) {
            MilWriter writer;
            writer.function("main", {tensorType("fp32", dims(channels)) + " x"});
            if (c.int8) {
                std::vector<std::int64_t> fields;
                for (const double v : w) fields.push_back(static_cast<std::int64_t>(std::lround(v * 600)));
                const auto data = writer.weights().addPacked(4, fields, 8);
                const auto scale = writer.weights().addFloats(std::vector<double>(out, parityHalf(1.0 / 600)), true);
                writer.op(tensorType("fp16", {out, channels, 1}) + " w",
                          "constexpr_blockwise_shift_scale(data = " + writer.blob("int8", {out, channels, 1}, data) +
                              ", scale = " + writer.blob("fp16", {out, 1, 1}, scale) + ")");
            } else if (c.linear) {
                writer.constant("w", "fp16", {out, channels}, w);
            } else {
                writer.constant("w", "fp16", {out, channels, 1}, w);
            }
            writer.constant("b", "fp32", {out}, b);
            const std::string half = tensorType("fp32", dims(c.half));
            if (c.linear) {
                writer.op(tensorType("fp32", dims(out)) + " c",
                          std::string("linear(") + (c.bias ? "bias = b, " : "") + "weight = w, x = x)");
                const auto slice = [&](const char* name, std::int64_t from) {
                    writer.op(half + " " + name, "slice_by_index(begin = " + parityInts({0, 0, from}) +
                                                     ", end = " + parityInts({1, positions, from + c.half}) +
                                                     ", x = c)");
                };
                if (c.swapped) slice("p1", c.half);
                slice("p0", 0);
                if (!c.swapped) slice("p1", c.half);
            } else {
                writer.op(tensorType("fp32", dims(out)) + " c",
                          std::string("conv(") + (c.bias ? "bias = b, " : "") + "weight = w, x = x)");
                writer.op(half + " p0, " + half + " p1", "split(axis = int32(1), num_splits = int32(2), x = c)");
            }
            writer.op(half + " s", c.sigmoidOfSecond ? "sigmoid(x = p1)" : "sigmoid(x = p0)");
            writer.op(half + " y", c.mul);
            writer.end(twin ? std::vector<std::string>{"y", "c"} : std::vector<std::string>{"y"});
            folders.push_back(dir.path() / ("Gate" + std::to_string(&c - cases.data()) + (twin ? "Twin" : "") +
                                            ".mlmodelc"));
            writer.writeCompiled(folders.back());
        }
        std::vector<double> first;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ModelConfiguration configuration;
            configuration.threadCount = threads;
            const auto model = loadModel(folders[0], configuration), twin = loadModel(folders[1], configuration);
            const long long before = finished();
            const auto y = model->predict(inputs).multiArray("y");
            const bool gated = finished() > before;
            const auto apart = twin->predict(inputs);
            const auto alone = apart.multiArray("y"), conv = apart.multiArray("c");
            ASSERT_TRUE(y && alone && conv);
            EXPECT_EQ(gated, c.gates && panelFormHasLanes(0));
            EXPECT_EQ(finished() - before, gated ? 1 : 0) << "the twin's product was gated too";
            // The unit's values from the convolution's as it was computed.
            MultiArray expected(y->shape(), DataType::float32);
            for (std::int64_t i = 0; i < c.half * positions; ++i) {
                // Where the value's two halves lie in the product.
                const std::int64_t value = c.linear ? i / c.half * out + i % c.half : i;
                const std::int64_t other = c.linear ? value + c.half : value + c.half * positions;
                const std::int64_t f = c.sigmoidOfSecond ? value : other, g = c.sigmoidOfSecond ? other : value;
                expected.set(i, conv->get(f) / (1 + std::exp(-conv->get(g))));
            }
            expectClose(*y, expected, 2e-6, "y");
            EXPECT_EQ(elementsOf(*y), elementsOf(*alone)) << "bits other than the steps' one by one";
            if (first.empty()) first = elementsOf(*y);
            else EXPECT_EQ(elementsOf(*y), first) << "bits other than at one thread";
        }
    }
}

// Linear layers that read one input one after another (an attention's
// queries, keys and values) pack its rows once at one thread; a product of
// another input of the same shape next packs its own, and every product
// gives its sums.
TEST_F(MlSpeed, TheProductsOfOneInputPackItsRowsOnce) {
    constexpr std::int64_t rows = 150, k = 256, n = 128;
    auto x = randomValues(static_cast<std::size_t>(rows * k), -1, 1, 61);
    auto y = randomValues(static_cast<std::size_t>(rows * k), -1, 1, 62);
    for (auto* values : {&x, &y})
        for (auto& v : *values) v = static_cast<float>(v);
    std::vector<std::vector<double>> weights;
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {rows, k}) + " x", tensorType("fp32", {rows, k}) + " y"});
    // q and k of x, then v of y, then u of x again (after another input's).
    const std::vector<std::pair<std::string, std::string>> products = {{"q", "x"}, {"k", "x"}, {"v", "y"}, {"u", "x"}};
    for (const auto& [name, input] : products) {
        weights.push_back(randomValues(static_cast<std::size_t>(n * k), -0.3, 0.3, 63 + weights.size()));
        for (auto& v : weights.back()) v = parityHalf(v);
        writer.constant("w" + name, "fp16", {n, k}, weights.back());
        writer.op(tensorType("fp32", {rows, n}) + " " + name, "linear(weight = w" + name + ", x = " + input + ")");
    }
    writer.end({"q", "k", "v", "u"});
    writer.writeCompiled(dir.path() / "OneInput.mlmodelc");
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {rows, k}, "fp32", x}, 1)},
                                           {"y", arrayOf(TestInput{"y", {rows, k}, "fp32", y}, 1)}};
    ModelConfiguration one;
    one.threadCount = 1;
    const auto model = loadModel(dir.path() / "OneInput.mlmodelc", one);
    // Mapped by the first load.
    const auto packed = reinterpret_cast<long long (*)()>(runtimeSymbol("vd_ml_row_groups_packed"));
    ASSERT_TRUE(packed);
    for (const int form : {0, 2, 3}) {
        SCOPED_TRACE("vector form " + std::to_string(form));
        const PanelFormScope scope(form);
        ASSERT_TRUE(scope.available());
        const long long before = packed();
        const auto result = model->predict(inputs);
        // One group of 150 rows: x's for q and k, y's, and x's again.
        // Rows are packed in eight lanes only: the second form, or the
        // widest where the process's path is AVX2.
        const auto path = reinterpret_cast<const char* (*)()>(runtimeSymbol("vd_ml_vector_path"));
        const bool eightLanes = panelFormHasLanes(form) && (form == 2 || (path && std::string(path()) == "avx2"));
        EXPECT_EQ(packed() - before, eightLanes ? 3 : 0);
        for (std::size_t p = 0; p < products.size(); ++p) {
            const auto& [name, input] = products[p];
            SCOPED_TRACE(name);
            const auto& in = input == "x" ? x : y;
            MultiArray expected({rows, n}, DataType::float32);
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t j = 0; j < n; ++j) {
                    double sum = 0;
                    for (std::int64_t i = 0; i < k; ++i)
                        sum += in[static_cast<std::size_t>(r * k + i)] * weights[p][static_cast<std::size_t>(j * k + i)];
                    expected.set(r * n + j, sum);
                }
            const auto out = result.multiArray(name);
            ASSERT_TRUE(out);
            expectClose(*out, expected, 2e-6, name);
        }
    }
}

// So do attention's queries and keys of one input, each written by heads as
// its reshape and transpose would leave it.
TEST_F(MlSpeed, TheHeadsOfOneInputPackItsRowsOnce) {
    constexpr std::int64_t rows = 150, k = 256, heads = 2, columns = 64, n = heads * columns;
    auto x = randomValues(static_cast<std::size_t>(rows * k), -1, 1, 71);
    for (auto& v : x) v = static_cast<float>(v);
    std::vector<std::vector<double>> weights;
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, rows, k}) + " x"});
    for (const char* name : {"q", "k"}) {
        weights.push_back(randomValues(static_cast<std::size_t>(n * k), -0.3, 0.3, 72 + weights.size()));
        for (auto& v : weights.back()) v = parityHalf(v);
        const std::string p = name;
        writer.constant("w" + p, "fp16", {n, k}, weights.back());
        writer.op(tensorType("fp32", {1, rows, n}) + " " + p, "linear(weight = w" + p + ", x = x)");
        writer.op(tensorType("fp32", {1, rows, heads, columns}) + " " + p + "h",
                  "reshape(shape = " + parityInts({1, rows, heads, columns}) + ", x = " + p + ")");
        writer.op(tensorType("fp32", {1, heads, rows, columns}) + " " + p + "t",
                  "transpose(perm = " + parityInts({0, 2, 1, 3}) + ", x = " + p + "h)");
    }
    writer.end({"qt", "kt"});
    writer.writeCompiled(dir.path() / "OneInputHeads.mlmodelc");
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, rows, k}, "fp32", x}, 1)}};
    ModelConfiguration one;
    one.threadCount = 1;
    const auto model = loadModel(dir.path() / "OneInputHeads.mlmodelc", one);
    const auto packed = reinterpret_cast<long long (*)()>(runtimeSymbol("vd_ml_row_groups_packed"));
    const auto path = reinterpret_cast<const char* (*)()>(runtimeSymbol("vd_ml_vector_path"));
    ASSERT_TRUE(packed && path);
    const long long before = packed();
    const auto result = model->predict(inputs);
    EXPECT_EQ(packed() - before, std::string(path()) == "avx2" ? 1 : 0);
    for (std::size_t p = 0; p < 2; ++p) {
        const auto out = result.multiArray(p == 0 ? "qt" : "kt");
        ASSERT_TRUE(out);
        MultiArray expected({1, heads, rows, columns}, DataType::float32);
        for (std::int64_t h = 0; h < heads; ++h)
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = 0; c < columns; ++c) {
                    double sum = 0;
                    for (std::int64_t i = 0; i < k; ++i)
                        sum += x[static_cast<std::size_t>(r * k + i)] *
                               weights[p][static_cast<std::size_t>((h * columns + c) * k + i)];
                    expected.set((h * rows + r) * columns + c, sum);
                }
        expectClose(*out, expected, 2e-6, p == 0 ? "qt" : "kt");
    }
}

// A linear layer's product split into heads and the heads put first (an
// attention's queries, keys and values), each step the one reader of the
// one before, is written by heads as it is made: the bits of the steps run
// one by one, where heads are whole panels of 32 columns and there is one
// item; otherwise the steps run one by one.
TEST_F(MlSpeed, ALinearLayerWritesItsProductByHeadsWhereAttentionReadsItSo) {
    struct HeadCase {
        std::string what;
        std::int64_t items, rows, heads, columns;
        bool finishes;
    };
    const std::vector<HeadCase> cases = {
        {"8 heads of 64 over 151 rows", 1, 151, 8, 64, true},
        {"3 heads of 32 over 7 rows", 1, 7, 3, 32, true},
        {"4 heads of 48, not whole panels", 1, 151, 4, 48, false},
        {"two items of 8 heads of 64", 2, 75, 8, 64, false},
    };
    constexpr std::int64_t k = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t n = c.heads * c.columns;
        auto x = randomValues(static_cast<std::size_t>(c.items * c.rows * k), -1, 1, 51);
        auto w = randomValues(static_cast<std::size_t>(n * k), -0.3, 0.3, 52);
        auto b = randomValues(static_cast<std::size_t>(n), -0.5, 0.5, 53);
        for (auto* values : {&x, &b})
            for (auto& v : *values) v = static_cast<float>(v);
        for (auto& v : w) v = parityHalf(v);
        const std::vector<std::int64_t> in{c.items, c.rows, k}, flat{c.items, c.rows, n},
            split{c.items, c.rows, c.heads, c.columns}, turned{c.items, c.heads, c.rows, c.columns};
        const auto ints = [](const std::vector<std::int64_t>& v) {
            std::string text = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
            for (std::size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + std::to_string(v[i]);
            return text + "])";
        };
        std::vector<std::shared_ptr<Model>> models;
        for (const bool twin : {false, true}) {
            MilWriter writer;
            writer.function("main", {tensorType("fp32", in) + " x"});
            writer.constant("w", "fp16", {n, k}, w);
            writer.constant("b", "fp32", {n}, b);
            writer.op(tensorType("fp32", flat) + " lin", "linear(bias = b, weight = w, x = x)");
            writer.op(tensorType("fp32", split) + " h", "reshape(shape = " + ints(split) + ", x = lin)");
            writer.op(tensorType("fp32", turned) + " y", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = h)");
            writer.end(twin ? std::vector<std::string>{"y", "lin"} : std::vector<std::string>{"y"});
            const fs::path folder =
                dir.path() / ("Heads" + std::to_string(&c - cases.data()) + (twin ? "Twin" : "") + ".mlmodelc");
            writer.writeCompiled(folder);
            models.push_back(loadModel(folder));
        }
        const auto finished = reinterpret_cast<long long (*)()>(vd::test::runtimeSymbol("vd_ml_finished_products"));
        ASSERT_TRUE(finished);
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", in, "fp32", x}, 1)}};
        for (const int form : {0, 2}) {
            SCOPED_TRACE("vector form " + std::to_string(form));
            const PanelFormScope scope(form);
            const long long before = finished();
            const auto y = models[0]->predict(inputs).multiArray("y");
            EXPECT_EQ(finished() > before, c.finishes && panelFormHasLanes(form));
            const auto apart = models[1]->predict(inputs);
            const auto alone = apart.multiArray("y"), lin = apart.multiArray("lin");
            ASSERT_TRUE(y && alone && lin);
            ASSERT_EQ(y->shape(), turned);
            EXPECT_EQ(elementsOf(*y), elementsOf(*alone)) << "bits other than the steps' one by one";
            // Head h's row r is the product's row r, columns of head h.
            double worst = 0;
            for (std::int64_t item = 0; item < c.items; ++item)
                for (std::int64_t h = 0; h < c.heads; ++h)
                    for (std::int64_t r = 0; r < c.rows; ++r)
                        for (std::int64_t j = 0; j < c.columns; ++j)
                            worst = std::max(
                                worst, std::fabs(y->get(((item * c.heads + h) * c.rows + r) * c.columns + j) -
                                                 lin->get((item * c.rows + r) * n + h * c.columns + j)));
            EXPECT_EQ(worst, 0.0) << "a head's rows other than its columns of the product";
        }
    }
}

}  // namespace
