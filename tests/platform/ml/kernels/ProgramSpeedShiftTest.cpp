// Relative attention's positions' scores and their shift, as a converted
// conformer writes them (a matmul against the positions, a pad, two
// reshapes and two slices): run as one product of only the columns the
// shift keeps, with the values of the whole product shifted, the same bits
// at any thread count and on every vector form.

#include "tests/platform/ml/kernels/ProgramSpeedTestSupport.hpp"

using namespace vd::ml;
using namespace vd::ml::test;
namespace fs = std::filesystem;

namespace {

struct ShiftCase {
    std::string what;
    std::vector<std::int64_t> batch;  // the items' leading extents
    std::int64_t t = 0, e = 0;
    std::string positions = "fp16";
    // The column the last slice starts at: 0 is the shift; 1 is not, and
    // runs step by step.
    std::int64_t keptFrom = 0;
    // Added to the shifted scores after them, in turn: the content's scores
    // (an input of the scores' shape) then, where MASK is given, a
    // constant of that shape, broadcast.
    bool content = false;
    std::vector<std::int64_t> mask;
    bool contentFirst = false;  // the content's scores as the add's x
};


std::vector<std::int64_t> shapeOf(std::vector<std::int64_t> batch, std::int64_t a, std::int64_t b) {
    batch.push_back(a);
    batch.push_back(b);
    return batch;
}

// The scores' shape, or the mask's rank where it has more dimensions (of
// one) than the scores: the add's result then has those too.
std::vector<std::int64_t> resultShape(const ShiftCase& c) {
    auto shape = shapeOf(c.batch, c.t, c.t);
    while (shape.size() < c.mask.size()) shape.insert(shape.begin(), 1);
    return shape;
}

std::string ints(const std::vector<std::int64_t>& values) {
    std::string out = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "])";
}

std::vector<std::int64_t> filled(std::size_t rank, std::int64_t value) {
    return std::vector<std::int64_t>(rank, value);
}

// Values a float16 holds exactly, so the reference reads what the program
// stores.
std::vector<double> halfExact(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> draw(-120, 120);
    std::vector<double> values(count);
    for (auto& v : values) v = draw(generator) / 1024.0;
    return values;
}

std::vector<double> maskValues(const std::vector<std::int64_t>& shape) {
    // Multiples of 1/256 under 1: a float16 holds them exactly.
    auto values = randomValues(static_cast<std::size_t>(countOf(shape)), -1, 1, 17);
    for (auto& v : values) v = std::round(v * 256) / 256;
    return values;
}

fs::path writeShift(const ShiftCase& c, const std::vector<double>& positions, const fs::path& root) {
    const std::int64_t t = c.t, span = 2 * t - 1;
    const std::size_t rank = c.batch.size() + 2;
    MilWriter w;
    std::vector<std::string> parameters{tensorType("fp32", shapeOf(c.batch, t, c.e)) + " q"};
    if (c.content) parameters.push_back(tensorType("fp32", shapeOf(c.batch, t, t)) + " ac");
    w.function("main", parameters);
    if (!c.mask.empty()) w.constant("mask", "fp32", c.mask, maskValues(c.mask));
    w.constant("pos", c.positions, shapeOf(c.batch, c.e, span), positions);
    w.op(tensorType("fp32", shapeOf(c.batch, t, span)) + " bd",
         "matmul(transpose_x = bool(false), transpose_y = bool(false), x = q, y = pos)");
    auto pad = filled(2 * rank, 0);
    pad[2 * rank - 2] = 1;
    w.op(tensorType("fp32", shapeOf(c.batch, t, 2 * t)) + " bp",
         "pad(constant_val = fp32(0x0p+0), mode = string(\"constant\"), pad = " + ints(pad) + ", x = bd)");
    // The first reshape leaves one extent to be inferred, as converters do.
    auto spread = shapeOf(c.batch, 2 * t, t);
    spread[rank - 2] = -1;
    w.op(tensorType("fp32", shapeOf(c.batch, 2 * t, t)) + " b1", "reshape(shape = " + ints(spread) + ", x = bp)");
    auto from = filled(rank, 0);
    from[rank - 2] = 1;
    w.op(tensorType("fp32", shapeOf(c.batch, span, t)) + " b2",
         "slice_by_index(begin = " + ints(from) + ", end = " + ints(shapeOf(c.batch, 2 * t, t)) + ", x = b1)");
    w.op(tensorType("fp32", shapeOf(c.batch, t, span)) + " b3",
         "reshape(shape = " + ints(shapeOf(c.batch, t, span)) + ", x = b2)");
    auto begin = filled(rank, 0);
    begin[rank - 1] = c.keptFrom;
    w.op(tensorType("fp32", shapeOf(c.batch, t, t)) + " s",
         "slice_by_index(begin = " + ints(begin) + ", end = " + ints(shapeOf(c.batch, t, t + c.keptFrom)) +
             ", x = b3)");
    std::string last = "s";
    if (c.content) {
        w.op(tensorType("fp32", shapeOf(c.batch, t, t)) + " s1",
             c.contentFirst ? "add(x = ac, y = s)" : "add(x = s, y = ac)");
        last = "s1";
    }
    if (!c.mask.empty()) {
        w.op(tensorType("fp32", resultShape(c)) + " s2", "add(x = " + last + ", y = mask)");
        last = "s2";
    }
    w.op(tensorType("fp32", resultShape(c)) + " out", "identity(x = " + last + ")");
    w.end({"out"});
    const fs::path folder = root / (std::to_string(std::hash<std::string>()(c.what)) + ".mlmodelc");
    w.writeCompiled(folder);
    return folder;
}

}  // namespace

// The whole product then the shift, in double beside the program's, for
// odd and even lengths, float16 and float32 positions, items of one
// dimension and of two, with the content's scores and a broadcast mask
// added after it or not; at one thread, at four, in eight lanes where the
// widest path has sixteen, and with the products' vector lanes off: the
// same bits in each. A slice that keeps other columns
// than the shift's runs step by step and gives its own values.
TEST_F(MlSpeed, RelativeShiftComputesOnlyTheKeptColumnsWithTheWholeProductsValues) {
    const std::vector<ShiftCase> cases = {
        {"a short odd length, few heads, an odd head width", {2}, 7, 5},
        {"a converted window's length, eight heads, the content's scores and a mask of a row added",
         {8}, 150, 64, "fp16", 0, true, {1, 1, 150}},
        {"an odd length past whole blocks of rows and columns, float32 positions, added to the content's",
         {3}, 187, 32, "fp32", 0, true, {}, true},
        {"items of two dimensions, a mask of every row added", {1, 2}, 64, 16, "fp16", 0, false, {64, 64}},
        // A mask of more dimensions than the scores, which the store does
        // not add: the content's scores are added as stored, the mask by its
        // own step.
        {"a mask of another rank after the content's scores", {2}, 150, 64, "fp16", 0, true, {1, 2, 150, 150}},
        {"the shift's columns moved by one: not the shift", {2}, 150, 64, "fp16", 1, true, {1, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t items = 1;
        for (const auto extent : c.batch) items *= extent;
        const std::int64_t t = c.t, e = c.e, span = 2 * t - 1;
        const auto positions = halfExact(static_cast<std::size_t>(items * e * span), 11);
        const fs::path folder = writeShift(c, positions, dir.path());
        const TestInput input{"q", shapeOf(c.batch, t, e)};
        DictionaryFeatureProvider inputs;
        const MultiArray queries = arrayOf(input, 5);
        inputs.set("q", queries);
        const TestInput contentInput{"ac", shapeOf(c.batch, t, t)};
        const MultiArray content = arrayOf(contentInput, 6);
        if (c.content) inputs.set("ac", content);
        const auto mask = maskValues(c.mask);
        // The mask's value for item ITEM's row I, column J, broadcast.
        const auto maskAt = [&](std::int64_t item, std::int64_t i, std::int64_t j) {
            const auto full = shapeOf(c.batch, t, t);
            std::vector<std::int64_t> index(full.size());
            std::int64_t rest = item;
            for (std::size_t d = c.batch.size(); d-- > 0;) {
                index[d] = rest % c.batch[d];
                rest /= c.batch[d];
            }
            index[full.size() - 2] = i;
            index[full.size() - 1] = j;
            std::int64_t flat = 0;
            // Leading extents of one past the scores' rank index nothing.
            const std::size_t extra = c.mask.size() > full.size() ? c.mask.size() - full.size() : 0;
            const std::size_t skip = full.size() + extra - c.mask.size();
            for (std::size_t d = extra; d < c.mask.size(); ++d)
                flat = flat * c.mask[d] + (c.mask[d] == 1 ? 0 : index[skip + d - extra]);
            return static_cast<double>(static_cast<float>(mask[static_cast<std::size_t>(flat)]));
        };

        // Row i of the shifted product: the whole product's row i read as
        // the shift reads it, from the padded rows flat.
        const auto expected = [&](std::int64_t item, std::int64_t i, std::int64_t j, double& scale) {
            const std::int64_t flat = t + i * span + j + c.keptFrom;  // into the padded [t, 2t]
            const std::int64_t row = flat / (2 * t), column = flat % (2 * t);
            scale = 0;
            if (column == 0) return 0.0;
            double sum = 0;
            for (std::int64_t k = 0; k < e; ++k) {
                const double qv = static_cast<float>(queries.get((item * t + row) * e + k));
                const double pv = positions[static_cast<std::size_t>((item * e + k) * span + column - 1)];
                sum += qv * pv;
                scale += std::abs(qv * pv);
            }
            return sum;
        };
        std::map<std::string, MultiArray> results;
        for (const auto& [name, threads, form] :
             {std::tuple{"one thread", 1, 0}, {"four threads", 4, 0}, {"eight lanes", 1, 2}, {"no vector lanes", 1, 3}}) {
            const PanelFormScope scope(form);
            ModelConfiguration configuration;
            configuration.threadCount = threads;
            auto model = loadModel(folder, configuration);
            results.emplace(name, *model->predict(inputs).multiArray("out"));
        }
        const auto& one = results.at("one thread");
        ASSERT_EQ(one.shape(), resultShape(c));
        int wrong = 0;
        for (std::int64_t item = 0; item < items; ++item)
            for (std::int64_t i = 0; i < t; ++i)
                for (std::int64_t j = 0; j < t; ++j) {
                    double scale = 0;
                    double want = expected(item, i, j, scale);
                    const std::int64_t at = (item * t + i) * t + j;
                    if (c.content) {
                        want += static_cast<float>(content.get(at));
                        scale += std::abs(static_cast<float>(content.get(at)));
                    }
                    if (!c.mask.empty()) {
                        want += maskAt(item, i, j);
                        scale += std::abs(maskAt(item, i, j));
                    }
                    const double got = one.get(at);
                    if (std::abs(got - want) > 1e-6 * scale + 1e-9 && wrong++ < 5)
                        ADD_FAILURE() << "item " << item << " row " << i << " column " << j << ": " << got
                                      << " where the whole product shifted gives " << want;
                }
        EXPECT_EQ(wrong, 0) << "values other than the whole product's, shifted";
        if (c.keptFrom != 0) continue;  // step by step: other kernels' bits
        for (const auto* other : {"four threads", "eight lanes", "no vector lanes"}) {
            if (std::string(other) != "four threads" && !panelFormHasLanes(0)) continue;
            const auto& them = results.at(other);
            std::int64_t differ = 0;
            for (std::int64_t n = 0; n < items * t * t; ++n) differ += them.get(n) != one.get(n);
            EXPECT_EQ(differ, 0) << "values whose bits differ from one thread's with " << other;
        }
    }
}
