// Weights kept in their stored width: float16, compressed (int8 and int4
// scaled by blocks, 4-bit palettes) and recurrent weights read as stored
// give what the same weights widened to float32 give, at 1 and at 4
// threads, and a recurrent program is resident at little more than its
// weight file.

#include "tests/platform/ml/kernels/ProgramSpeedTestSupport.hpp"

using namespace vd::ml;
using namespace vd::ml::test;
using vd::test::runtimeSymbol;
namespace fs = std::filesystem;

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
