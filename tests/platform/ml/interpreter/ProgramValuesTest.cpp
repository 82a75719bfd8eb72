// What a program's values are: a state read is the value the state had,
// whatever is written after; an expanded compressed weight has the width
// its program declares; and what the interpreter refuses names the fault.

#include "platform/ml/DataType.hpp"
#include "platform/ml/Model.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace vd::ml;
using namespace vd::ml::test;
namespace fs = std::filesystem;

namespace {

class MlProgramValues : public ::testing::Test {
protected:
    vd::test::TempDir dir;
};

MultiArray filled(const std::vector<std::int64_t>& shape, const std::vector<double>& values, DataType type) {
    MultiArray out(shape, type);
    for (std::size_t i = 0; i < values.size(); ++i) out.set(static_cast<std::int64_t>(i), values[i]);
    return out;
}

double halfOf(double v) { return halfToFloat(floatToHalf(static_cast<float>(v))); }

std::string messageOf(const ModelError& error) { return error.what(); }

}  // namespace

// old = read_state(s); write_state(x, s); then old is used: it is what the
// state held before the write, for a float32 state (the tensor is the
// state's own type) as for a float16 one, read directly, through a view,
// or returned as it is.
TEST_F(MlProgramValues, AStateReadKeepsTheValueItReadAfterAWrite) {
    struct Use {
        std::string what;
        std::vector<std::pair<std::string, std::string>> statements;  // after the write; "y" is returned
    };
    const std::vector<Use> uses = {
        {"added to zero", {{"y", "add(x = old, y = ZERO)"}}},
        {"through a reshaped view", {{"y", "add(x = flat, y = ZERO)"}}},
        {"returned as read", {}},
    };
    for (const std::string dtype : {"fp32", "fp16"}) {
        for (const auto& use : uses) {
            SCOPED_TRACE(dtype + ", " + use.what);
            MilWriter writer;
            const std::string zero = dtype == "fp32" ? "fp32(0x0p+0)" : "fp16(0x0p+0)";
            writer.function("main", {"state<" + tensorType(dtype, {2, 3}) + "> s", tensorType(dtype, {2, 3}) + " x"});
            writer.op(tensorType(dtype, {2, 3}) + " old", "read_state(input = s)");
            writer.op(tensorType(dtype, {6}) + " flat", "reshape(shape = tensor<int32, [1]>([6]), x = old)");
            writer.op("", "write_state(data = x, input = s)");
            std::string result = "old";
            for (const auto& [name, call] : use.statements) {
                std::string text = call;
                text.replace(text.find("ZERO"), 4, zero);
                const bool isFlat = text.find("flat") != std::string::npos;
                writer.op(tensorType(dtype, isFlat ? std::vector<std::int64_t>{6} : std::vector<std::int64_t>{2, 3}) +
                              " " + name,
                          text);
                result = name;
            }
            writer.end({result, "flat"});
            const fs::path folder = dir / ("Read" + dtype + std::to_string(&use - uses.data()) + ".mlmodelc");
            writer.writeCompiled(folder);
            const auto model = loadModel(folder);
            const auto type = dtype == "fp32" ? DataType::float32 : DataType::float16;
            const std::vector<double> first{1, 2, 3, 4, 5, 6}, second{-1, -2, -3, -4, -5, -6};
            const auto state = model->makeState();
            const auto a = model->predict(DictionaryFeatureProvider{{"x", filled({2, 3}, first, type)}}, *state);
            EXPECT_EQ(elementsOf(*a.multiArray(result)), std::vector<double>(6, 0.0));
            EXPECT_EQ(elementsOf(*a.multiArray("flat")), std::vector<double>(6, 0.0));
            const auto b = model->predict(DictionaryFeatureProvider{{"x", filled({2, 3}, second, type)}}, *state);
            EXPECT_EQ(elementsOf(*b.multiArray(result)), first);
            // A prediction without a state starts from a fresh one.
            const auto c = model->predict(DictionaryFeatureProvider{{"x", filled({2, 3}, first, type)}});
            EXPECT_EQ(elementsOf(*c.multiArray(result)), std::vector<double>(6, 0.0));
        }
    }
}

// A weight expanded from int4 or int8 data with float16 scales is the
// float16 weight the program declares: each element rounded to float16 once
// made, so a float32 computation on it (here a cast) sees that weight.
// Small weights are expanded from unpacked values, large ones (over 4096
// elements) from their stored bytes; both forms of the operations.
TEST_F(MlProgramValues, ExpandedWeightsHaveTheirDeclaredWidth) {
    struct Case {
        std::string what;
        std::string opset;
        std::int64_t rows, cols;
        bool fromFile;
        std::string op;  // "blockwise" (int4, blocks of cols/4) or "affine" (int8, per row)
    };
    const std::vector<Case> cases = {
        {"blockwise int4, inline", "ios18", 4, 8, false, "blockwise"},
        {"blockwise int4, from the file", "ios18", 64, 80, true, "blockwise"},
        {"affine int8, inline", "ios16", 4, 8, false, "affine"},
        {"affine int8, from the file", "ios16", 64, 80, true, "affine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t count = c.rows * c.cols;
        const bool blockwise = c.op == "blockwise";
        std::vector<std::int64_t> data;
        for (std::int64_t i = 0; i < count; ++i)
            data.push_back(blockwise ? (i * 5 + i / 7) % 16 - 8 : (i * 37 + 11) % 256 - 128);
        // Scales of float16 width whose products with the data mostly are not.
        const std::int64_t blocks = blockwise ? 4 : 1;
        std::vector<double> scales, offsets;
        for (std::int64_t k = 0; k < c.rows * blocks; ++k) {
            scales.push_back(halfOf(0.0917 + 0.0373 * static_cast<double>(k % 11)));
            offsets.push_back(static_cast<double>(k % 5) - 2);
        }
        std::vector<double> expected;
        std::int64_t unrounded = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t r = i / c.cols, col = i % c.cols;
            const std::int64_t cell = r * blocks + col / (c.cols / blocks);
            const double exact = scales[cell] * (static_cast<double>(data[i]) - offsets[cell]);
            expected.push_back(halfOf(exact));
            unrounded += expected.back() != exact;
        }
        ASSERT_GT(unrounded, count / 4) << "the fixture must show the rounding";

        MilWriter writer(c.opset);
        std::string dataLiteral;
        if (c.fromFile) {
            // Stored as two's complement fields.
            std::vector<std::int64_t> fields;
            for (const auto v : data) fields.push_back(v & (blockwise ? 0xf : 0xff));
            const auto offset =
                blockwise ? writer.weights().addPacked(8, fields, 4) : writer.weights().addPacked(4, fields, 8);
            dataLiteral = writer.blob(blockwise ? "int4" : "int8", {c.rows, c.cols}, offset);
        } else {
            dataLiteral = writer.literal(blockwise ? "int4" : "int8", {c.rows, c.cols},
                                         std::vector<double>(data.begin(), data.end()));
        }
        writer.function("main", {"tensor<fp32, [1]> x"});
        const std::string weight = tensorType("fp16", {c.rows, c.cols}) + " w";
        if (blockwise) {
            writer.op(weight, "constexpr_blockwise_shift_scale(data = " + dataLiteral +
                                  ", offset = " + writer.literal("int4", {c.rows, blocks}, offsets) +
                                  ", scale = " + writer.literal("fp16", {c.rows, blocks}, scales) + ")");
        } else {
            writer.op(weight, "constexpr_affine_dequantize()",
                      "axis = " + writer.scalar("int32", "0") + ", quantized_data = " + dataLiteral +
                          ", scale = " + writer.literal("fp16", {c.rows}, scales) +
                          ", zero_point = " + writer.literal("int8", {c.rows}, offsets));
        }
        writer.op(tensorType("fp32", {c.rows, c.cols}) + " y", "cast(dtype = " + writer.text("fp32") + ", x = w)");
        writer.end({"y"});
        const fs::path folder = dir / ("Width" + std::to_string(&c - cases.data()) + ".mlmodelc");
        writer.writeCompiled(folder);
        const auto out =
            loadModel(folder)->predict(DictionaryFeatureProvider{{"x", filled({1}, {0}, DataType::float32)}});
        const auto y = elementsOf(*out.multiArray("y"));
        ASSERT_EQ(y.size(), expected.size());
        std::int64_t off = 0;
        for (std::size_t i = 0; i < y.size(); ++i) off += y[i] != expected[i];
        EXPECT_EQ(off, 0) << "elements differing from their float16 weight";
    }
}

// Arguments an operation does not take are refused when the program loads,
// naming the argument and its line, not ignored.
TEST_F(MlProgramValues, AnUnknownArgumentIsRefusedAtLoadWithItsLine) {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [2, 4]> x"});
    writer.op(tensorType("fp32", {2, 4}) + " a", "relu(x = x)");
    writer.op(tensorType("fp32", {2, 4}) + " y", "relu(bogus = int32(1), x = a)");
    writer.end({"y"});
    const fs::path folder = dir / "Bogus.mlmodelc";
    writer.writeCompiled(folder);
    const auto error = modelErrorOf([&] { loadModel(folder); });
    EXPECT_EQ(error.code(), ModelErrorCode::invalidModel);
    const std::string expected =
        "relu with an unknown argument bogus in " + (folder / "model.mil").string() + ", line 6";
    EXPECT_NE(messageOf(error).find(expected), std::string::npos) << error.what();
}

// What a kernel cannot do is refused by name rather than done otherwise:
// an rnn in a direction it does not run, an lstm whose clip bound is below
// zero (no value lies within it), and a fill whose element count overflows
// 64 bits (named as it is).
TEST_F(MlProgramValues, KernelRefusalsNameWhatTheyRefuse) {
    {
        MilWriter writer;
        writer.function("main", {"tensor<fp32, [3, 1, 2]> x", "tensor<fp32, [1, 4]> h0", "tensor<fp32, [1, 4]> c0"});
        const auto wi = writer.constant("wi", "fp32", {16, 2}, randomValues(32, -1, 1, 6));
        const auto wh = writer.constant("wh", "fp32", {16, 4}, randomValues(64, -1, 1, 7));
        writer.op(tensorType("fp32", {3, 1, 4}) + " y, " + tensorType("fp32", {1, 4}) + " h, " +
                      tensorType("fp32", {1, 4}) + " c",
                  "lstm(clip = fp32(-0x1p+0), initial_c = c0, initial_h = h0, output_sequence = bool(true), "
                  "weight_hh = " +
                      wh + ", weight_ih = " + wi + ", x = x)");
        writer.end({"y", "h", "c"});
        const fs::path folder = dir / "Lstm.mlmodelc";
        writer.writeCompiled(folder);
        const auto model = loadModel(folder);
        const DictionaryFeatureProvider inputs{{"x", filled({3, 1, 2}, randomValues(6, -1, 1, 8), DataType::float32)},
                                               {"h0", filled({1, 4}, {0, 0, 0, 0}, DataType::float32)},
                                               {"c0", filled({1, 4}, {0, 0, 0, 0}, DataType::float32)}};
        const auto error = modelErrorOf([&] { model->predict(inputs); });
        EXPECT_EQ(error.code(), ModelErrorCode::predictionFailed);
        EXPECT_NE(messageOf(error).find("lstm has a negative clip -1"), std::string::npos) << error.what();
    }
    {
        MilWriter writer;
        writer.function("main", {"tensor<fp32, [3, 1, 2]> x", "tensor<fp32, [1, 4]> h0"});
        const auto wi = writer.constant("wi", "fp32", {4, 2}, randomValues(8, -1, 1, 3));
        const auto wh = writer.constant("wh", "fp32", {4, 4}, randomValues(16, -1, 1, 4));
        writer.op(tensorType("fp32", {3, 1, 4}) + " y, " + tensorType("fp32", {1, 4}) + " h",
                  "rnn(direction = " + writer.text("bidirectional") +
                      ", initial_h = h0, output_sequence = bool(true), " + "weight_hh = " + wh + ", weight_ih = " + wi +
                      ", x = x)");
        writer.end({"y", "h"});
        const fs::path folder = dir / "Rnn.mlmodelc";
        writer.writeCompiled(folder);
        const auto model = loadModel(folder);
        const DictionaryFeatureProvider inputs{{"x", filled({3, 1, 2}, randomValues(6, -1, 1, 5), DataType::float32)},
                                               {"h0", filled({1, 4}, {0, 0, 0, 0}, DataType::float32)}};
        const auto error = modelErrorOf([&] { model->predict(inputs); });
        EXPECT_EQ(error.code(), ModelErrorCode::predictionFailed);
        EXPECT_NE(messageOf(error).find("rnn has an unsupported direction bidirectional"), std::string::npos)
            << error.what();
    }
    {
        MilWriter writer;
        writer.function("main", {"tensor<int32, [3]> shape"});
        writer.op(tensorType("fp32", {-1, -1, -1}) + " y", "fill(shape = shape, value = fp32(0x1p+0))");
        writer.end({"y"});
        const fs::path folder = dir / "Fill.mlmodelc";
        writer.writeCompiled(folder);
        const auto model = loadModel(folder);
        const auto fillOf = [&](const std::vector<double>& shape) {
            return model->predict(DictionaryFeatureProvider{{"shape", filled({3}, shape, DataType::int32)}});
        };
        // 2^21 cubed is 2^63, one past what an int64 holds.
        const auto error = modelErrorOf([&] { fillOf({2097152, 2097152, 2097152}); });
        EXPECT_EQ(error.code(), ModelErrorCode::predictionFailed);
        EXPECT_NE(messageOf(error).find("fill would create a tensor of 9223372036854775808 elements"),
                  std::string::npos)
            << error.what();
        // Large extents beside an empty one make an empty tensor.
        const auto empty = fillOf({2097152, 2097152, 0});
        EXPECT_EQ(empty.multiArray("y")->shape(), (std::vector<std::int64_t>{2097152, 2097152, 0}));
    }
}

// A cast to float16 (or bfloat16) gives values of that type, though the
// program computes in float32 around it.
TEST_F(MlProgramValues, ACastToAHalfWidthTypeRoundsToIt) {
    for (const std::string dtype : {"fp16", "bf16"}) {
        SCOPED_TRACE(dtype);
        MilWriter writer;
        writer.function("main", {"tensor<fp32, [4]> x"});
        writer.op(tensorType(dtype, {4}) + " narrow", "cast(dtype = " + writer.text(dtype) + ", x = x)");
        writer.op(tensorType("fp32", {4}) + " y", "cast(dtype = " + writer.text("fp32") + ", x = narrow)");
        writer.end({"y"});
        const fs::path folder = dir / ("Cast" + dtype + ".mlmodelc");
        writer.writeCompiled(folder);
        const std::vector<double> x{0.1, 1.0 / 3, 1000.123, -2.71828};
        const auto out =
            loadModel(folder)->predict(DictionaryFeatureProvider{{"x", filled({4}, x, DataType::float32)}});
        const auto y = elementsOf(*out.multiArray("y"));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float f = static_cast<float>(x[i]);
            double expected = halfOf(f);
            if (dtype == "bf16") {
                // Round to nearest even on the upper 16 bits.
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                bits = (bits + 0x7fffu + ((bits >> 16) & 1u)) & 0xffff0000u;
                float rounded;
                std::memcpy(&rounded, &bits, 4);
                expected = rounded;
            }
            EXPECT_EQ(y[i], expected) << i;
        }
    }
}
