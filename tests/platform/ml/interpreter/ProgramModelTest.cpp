// Compiled Core ML programs and packages through loadModel: descriptions,
// states, functions, compressed weights, control flow, and every kind of
// broken input a downloaded folder may hold.

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

using namespace vd::ml;
using namespace vd::ml::test;
namespace fs = std::filesystem;

namespace {

// Google Test builds a new fixture object for each TEST_F, so each test starts with its own
// directory and may reuse folder names such as Broken.mlmodelc or Shared.mlmodelc. The tests share
// one path: MilWriter collects program text and weight records, writes them as a folder or package
// under dir, loadModel reads that back, and the prediction is compared with numbers worked out in
// the test itself. Nothing may depend on the order the tests run in.
class MlProgram : public ::testing::Test {
protected:
    vd::test::TempDir dir;
};

// Values go in by flat element index, so they are listed in row order whatever the layout of the
// array. The list must not be longer than the array has elements, as the loop runs over the values
// and not over the shape.
MultiArray arrayWith(std::vector<std::int64_t> shape, const std::vector<double>& values,
                     DataType type = DataType::float32) {
    MultiArray out(std::move(shape), type);
    for (std::size_t i = 0; i < values.size(); ++i) out.set(static_cast<std::int64_t>(i), values[i]);
    return out;
}

// Expected results must start from the numbers the weight file can hold, not from those the test
// drew: 0.1, for instance, comes back from float16 as 0.0999755859375.
double toHalf(double v) { return halfToFloat(floatToHalf(static_cast<float>(v))); }

// This is the erf form, matching the mode EXACT that the program asks for. The tanh approximation
// differs by more than the tolerances used here.
double gelu(double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }

// y = gelu(x W^T + b), W [8, 4] in float16 in the weight file.
struct GeluLinear {
    // program() and expected() both read these two vectors, so they must stay unchanged between
    // writing a model and comparing its output.
    std::vector<double> w = randomValues(32, -1, 1, 5);
    std::vector<double> b = randomValues(8, -1, 1, 6);

    // W goes to the weight file and b, by the last argument of constant, into the program text as
    // a literal. The table of broken programs depends on both: it searches the text for "offset =
    // uint64(64)" and for "tensor<fp16, [8]>([", and it patches the only weight record at byte 64.
    MilWriter program(const std::string& opset = "ios18") const {
        MilWriter writer(opset);
        writer.function("main", {"tensor<fp32, [2, 4]> x"});
        writer.constant("w", "fp16", {8, 4}, w);
        writer.constant("b", "fp16", {8}, b, true);
        writer.op(tensorType("fp32", {2, 8}) + " h", "linear(bias = b, weight = w, x = x)");
        writer.op(tensorType("fp32", {2, 8}) + " y", "gelu(mode = " + writer.text("EXACT") + ", x = h)");
        writer.end({"y"});
        return writer;
    }

    // Works the layer out in double from the float16 values of W and b. The element for row r and
    // output o lands at r * 8 + o: for r = 1 and o = 2 it is y[10], the sum of b[2] and x[4..7]
    // times w[8..11], put through gelu.
    std::vector<double> expected(const std::vector<double>& x) const {
        std::vector<double> y;
        for (int r = 0; r < 2; ++r)
            for (int o = 0; o < 8; ++o) {
                double sum = toHalf(b[o]);
                for (int i = 0; i < 4; ++i) sum += x[r * 4 + i] * toHalf(w[o * 4 + i]);
                y.push_back(gelu(sum));
            }
        return y;
    }
};

// The size check is an ASSERT because the loop indexes expected by the length of actual. It leaves
// only this helper when it fails, so the calling test goes on.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

}  // namespace

TEST_F(MlProgram, ACompiledFolderLoadsDescribesAndPredicts) {
    const GeluLinear model;
    MilDescription description;
    description.inputs = {{"x", "Float32", {2, 4}, {}, {}}};
    description.outputs = {{"y", "Float32", {2, 8}, {}, {}}};
    // The value contains quotes and braces of its own, so getting it back unchanged shows that
    // whatever quoting the metadata file needs is undone on reading.
    description.userDefined = {{"config", R"({"frames": 2})"}};
    const fs::path folder = dir / "GeluLinear.mlmodelc";
    // The same layer is written for a newer and an older opset, and both must give the same
    // description and the same numbers.
    for (const std::string opset : {"ios18", "ios16"}) {
        SCOPED_TRACE(opset);
        // Both rounds write to the same path; clearing it keeps the second from loading something
        // the first left behind.
        fs::remove_all(folder);
        model.program(opset).writeCompiled(folder, description);
        const auto loaded = loadModel(folder);
        const auto& d = loaded->description();
        ASSERT_EQ(d.inputs.size(), 1u);
        EXPECT_EQ(d.inputs[0].name, "x");
        EXPECT_EQ(d.inputs[0].shape, (std::vector<std::int64_t>{2, 4}));
        EXPECT_EQ(d.inputs[0].dataType, DataType::float32);
        ASSERT_EQ(d.outputs.size(), 1u);
        EXPECT_EQ(d.outputs[0].name, "y");
        EXPECT_EQ(d.outputs[0].shape, (std::vector<std::int64_t>{2, 8}));
        EXPECT_EQ(d.creatorDefinedMetadata.at("config"), R"({"frames": 2})");
        EXPECT_FALSE(d.isStateful());

        const auto x = randomValues(8, -2, 2, 9);
        const auto out = loaded->predict(DictionaryFeatureProvider{{"x", arrayWith({2, 4}, x)}});
        // An ASSERT, because the next line dereferences the pointer.
        ASSERT_TRUE(out.multiArray("y"));
        // The expectation is computed in double and the program declares float32, so the two agree
        // closely but not bit for bit.
        expectNear(elementsOf(*out.multiArray("y")), model.expected(x), 1e-5);
    }
}

// The same program as a package, loaded directly and after compiling.
TEST_F(MlProgram, APackageRunsDirectlyAndCompiled) {
    const GeluLinear model;
    MilDescription description;
    description.inputs = {{"x", "Float32", {2, 4}, {}, {}}};
    // The program text declares y as fp32 while the description says Float16. The description
    // decides what the caller receives, which the dataType checks below confirm for both forms.
    description.outputs = {{"y", "Float16", {2, 8}, {}, {}}};
    description.userDefined = {{"rate", "16000"}};
    const fs::path package = dir / "GeluLinear.mlpackage";
    model.program().writePackage(package, description);
    const auto x = randomValues(8, -2, 2, 10);
    auto expected = model.expected(x);
    for (auto& v : expected) v = toHalf(v);  // the description returns float16

    // No destination is given, so the place of the compiled folder is the function's choice. The
    // test therefore removes it at the end instead of leaving it to dir.
    const fs::path compiled = compileModel(package);
    for (const auto& path : {package, compiled}) {
        SCOPED_TRACE(path.string());
        const auto loaded = loadModel(path);
        EXPECT_EQ(loaded->description().creatorDefinedMetadata.at("rate"), "16000");
        EXPECT_EQ(loaded->description().outputs.at(0).dataType, DataType::float16);
        const auto out = loaded->predict(DictionaryFeatureProvider{{"x", arrayWith({2, 4}, x)}});
        EXPECT_EQ(out.multiArray("y")->dataType(), DataType::float16);
        // A float32 result and the double expectation can round to neighbouring float16 values.
        // Between 2 and 4 these lie 1/512, about 0.00195, apart, which the tolerance just lets
        // through.
        expectNear(elementsOf(*out.multiArray("y")), expected, 2e-3);
    }
    fs::remove_all(compiled);
}

// Only the TorchScript can answer 7. The program's own output stays below that: with inputs,
// weights and bias drawn between -1 and 1, a sum reaches at most 4 * 1 + 1 = 5, and gelu does not
// raise a positive number.
TEST_F(MlProgram, AFolderHoldingBothFormsRunsItsTorchScript) {
    const fs::path folder = dir / "Both.mlmodelc";
    GeluLinear().program().writeCompiled(folder);
    saveModule(folder / "model.pt",
               "def forward(self, x: Tensor) -> Dict[str, Tensor]:\n    return {\"y\": x * 0.0 + 7.0}\n");
    const auto out =
        loadModel(folder)->predict(DictionaryFeatureProvider{{"x", arrayWith({2, 4}, randomValues(8, -1, 1, 1))}});
    EXPECT_EQ(out.multiArray("y")->get(0), 7.0);
}

TEST_F(MlProgram, TheOlderNeuralNetworkFormIsNamed) {
    const fs::path folder = dir / "Old.mlmodelc";
    fs::create_directories(folder / "model");
    // The length 4 is passed because a string built from a plain literal would end at the first
    // zero byte and hold one byte instead of four. With the 60 zeros the file is 64 bytes long.
    writeBytes(folder / "coremldata.bin", std::string("\x01\x00\x00\x00", 4) + std::string(60, '\0'));
    writeBytes(folder / "model.espresso.net", "{}");
    const auto error = modelErrorOf([&] { loadModel(folder); });
    // The folder is reported as holding no model that can be run, not as a damaged one, and the
    // message must still tell the user which form was found.
    EXPECT_EQ(error.code(), ModelErrorCode::notFound);
    EXPECT_NE(std::string(error.what()).find("older neural-network form"), std::string::npos) << error.what();
}

TEST_F(MlProgram, AnUnsupportedOperationIsRefusedAtLoadWithItsLine) {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [2, 4]> x"});
    // A supported operation stands first, so the error has to point at the second one; a loader
    // that named the start of the function would give the wrong line.
    writer.op(tensorType("fp32", {2, 4}) + " a", "relu(x = x)");
    writer.op(tensorType("fp32", {2, 4}) + " y", "non_maximum_suppression(x = a)");
    writer.end({"y"});
    const fs::path folder = dir / "Lacking.mlmodelc";
    writer.writeCompiled(folder);
    const auto error = modelErrorOf([&] { loadModel(folder); });
    EXPECT_EQ(error.code(), ModelErrorCode::unsupported);
    // Operation, full path and line number are checked as one string, so their order and wording
    // are part of what is tested. Loading alone must raise the error, as no prediction is made.
    const std::string expected =
        "unsupported operation non_maximum_suppression in " + (folder / "model.mil").string() + ", line 6";
    EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
}

// Hostile and damaged folders are refused at load, naming the file and,
// for the program, the line.
TEST_F(MlProgram, BrokenProgramsAndWeightsAreRefusedByNameAndLine) {
    const GeluLinear model;
    const std::string good = model.program().program();
    // Byte positions used below refer to this copy. W is its only record, since the bias is a
    // literal in the text.
    const std::string weights = model.program().weights().bytes();
    // Returns the good program with the first occurrence of a phrase exchanged. If the writer's
    // wording changes and the phrase is no longer there, the EXPECT reports it; otherwise the case
    // would go on with an intact program and fail for a reason hard to see.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // Overwrites four bytes of a copy, lowest byte first: patched(64, 0xDEADBEEE) puts EE BE AD DE
    // at bytes 64 to 67. The position must leave room for four bytes, as nothing checks it here.
    const auto patched = [&](std::size_t at, std::uint32_t value) {
        std::string bytes = weights;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        return bytes;
    };
    // One broken input: a name for the trace, the two files to write, and a phrase the message
    // must contain. In most cases one of the files is left good, so that just one thing is wrong.
    struct Case {
        std::string what;
        std::string program;
        std::string weights;
        std::string says;
        // The table leaves this at its default, so all its cases are expected to be refused as
        // invalidModel.
        ModelErrorCode code = ModelErrorCode::invalidModel;
    };
    // The patched positions follow the weight file's layout: the format version at byte 4, then
    // W's record at 64 with its sentinel, the data type code at 68 and the payload offset at 80.
    // Some numbers sit just past a limit: [2, 1099511627776] has 2 * 2^40 = 2^41 elements, and
    // 18446744073709551000 still fits an unsigned 64-bit number but not a signed one. The 200
    // brackets check that the parser stops at a depth limit instead of recursing along with its
    // input.
    const std::vector<Case> cases = {
        {"syntax error", replaced("linear(bias = b,", "linear(bias = b"), weights, "syntax error (expected \",\""},
        {"unknown type", replaced("tensor<fp32, [2, 8]> h", "tensor<fp24, [2, 8]> h"), weights, "unknown type fp24"},
        {"undefined value", replaced("x = h)", "x = h2)"), weights, "undefined value h2"},
        {"a value used before it is made", replaced("weight = w, x = x)", "weight = w, x = y)"), weights,
         "undefined value y"},
        {"a value defined twice", replaced(" y = gelu", " h = gelu"), weights, "value h defined twice"},
        {"a shape beyond 2^40 elements", replaced("tensor<fp32, [2, 8]> y", "tensor<fp32, [2, 1099511627776]> y"),
         weights, "more than 2^40 elements"},
        {"a file cut short by one byte", good, weights.substr(0, weights.size() - 1),
         "weights/weight.bin at offset 64"},
        {"a bad sentinel", good, patched(64, 0xDEADBEEEu), "without its sentinel in weights/weight.bin at offset 64"},
        {"an unknown data type code", good, patched(68, 99), "unknown data type 99 in weights/weight.bin"},
        {"another data type than declared", good, patched(68, 2), "type fp32 where fp16 is declared"},
        {"a payload offset past the end", good, patched(80, 0xFFFFFFF0u), "past the end of the file"},
        {"an offset beyond any file", replaced("offset = uint64(64)", "offset = uint64(18446744073709551000)"), weights,
         "a number out of range"},
        {"a record far past the end", replaced("offset = uint64(64)", "offset = uint64(4096)"), weights,
         "past the end of the file"},
        {"a weight file of another version", good, patched(4, 1), "format version 1"},
        {"a weight path leaving the folder", replaced("@model_path/weights/weight.bin", "@model_path/../weight.bin"),
         weights, "outside the model folder"},
        {"a literal of another shape", replaced("tensor<fp16, [8]>([", "tensor<fp16, [9]>(["), weights,
         "another shape than its type"},
        {"nesting beyond any program's", replaced("tensor<fp16, [8]>([", "tensor<fp16, [8]>(" + std::string(200, '[')),
         weights, "too many dimensions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir / "Broken.mlmodelc";
        // The folder is rebuilt for each case, so no file of an earlier case can be read in place
        // of a missing one.
        fs::remove_all(folder);
        writeBytes(folder / "model.mil", c.program);
        writeBytes(folder / "weights" / "weight.bin", c.weights);
        const auto error = modelErrorOf([&] { loadModel(folder); });
        EXPECT_EQ(error.code(), c.code) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        // The folder path has to appear as well: a phrase such as weights/weight.bin would not
        // tell a user with several models which of them is broken.
        EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
    }
}

namespace {

// Encodes one length-delimited protobuf field: a tag of the field number shifted left by three
// plus wire type 2, the payload's length, then the payload. Calls are nested to build messages
// inside messages. Field 502 gives the tag 502 * 8 + 2 = 4018, written as the two bytes B2 1F.
std::string protobufField(int number, const std::string& payload) {
    std::string out;
    // Writes seven bits at a time, lowest first, with the top bit set on every byte but the last.
    // For 4018 the low seven bits are 50, written as B2 with the top bit, and 4018 >> 7 = 31 ends
    // it as 1F. Zero skips the loop and still writes its one byte.
    auto varint = [&](std::uint64_t v) {
        while (v >= 0x80) {
            out += static_cast<char>((v & 0x7f) | 0x80);
            v >>= 7;
        }
        out += static_cast<char>(v);
    };
    varint((static_cast<std::uint64_t>(number) << 3) | 2);
    varint(payload.size());
    return out + payload;
}

}  // namespace

TEST_F(MlProgram, BrokenPackagesAreRefusedByName) {
    const GeluLinear model;
    const std::string specification = encodeSpecification(model.program().program(), {}, 9);
    // A list type holding a list type, a hundred deep, as an input's type.
    std::string type = protobufField(1, std::string("\x08\x0b", 2));
    // Each turn wraps the type in field 1 and then in field 2, so a hundred turns put two hundred
    // nested messages around the innermost one. The lengths pass 127 on the way, which is why
    // protobufField needs real varints and not single bytes.
    for (int i = 0; i < 100; ++i) type = protobufField(2, protobufField(1, type));
    // The function holds its input, a name and the deep type, in field 1 and its opset name in
    // field 2. The nesting so sits in a place the reader has to enter to learn the signature.
    const std::string function =
        protobufField(1, protobufField(1, "x") + protobufField(2, type)) + protobufField(2, "CoreML8");
    // Protobuf writes a map entry as a message with the key in field 1 and the value in field 2;
    // that is how "main" and its function are paired here.
    const std::string deep =
        protobufField(502, protobufField(2, protobufField(1, "main") + protobufField(2, function)));
    struct Case {
        std::string what;
        std::string bytes;
        std::string says;
    };
    // Half a specification leaves a field whose stated length runs past the remaining bytes. In
    // the last case the tag 0x1F is field 3 with wire type 7, as 3 * 8 + 7 = 31, and protobuf
    // defines no wire type above 5.
    const std::vector<Case> cases = {
        {"cut short", specification.substr(0, specification.size() / 2), "cut short"},
        {"nested too deep", deep, "nested too deep"},
        {"an unknown wire type", std::string("\x1f\x01", 2), "unknown wire type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path package = dir / "Broken.mlpackage";
        fs::remove_all(package);
        // The package gets its specification file and nothing else. The error must come from
        // reading that file, so the message is checked for its name.
        writeBytes(package / "Data/com.apple.CoreML/model.mlmodel", c.bytes);
        const auto error = modelErrorOf([&] { loadModel(package); });
        EXPECT_EQ(error.code(), ModelErrorCode::invalidModel) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("model.mlmodel"), std::string::npos) << error.what();
    }
}

// Flexible inputs: the signature's "?" opened by the metadata's ranges and
// enumerated shapes, checked at each prediction.
TEST_F(MlProgram, FlexibleShapesComeFromTheDescriptionAndAreChecked) {
    MilWriter writer("ios17");
    // The attribute speaks of "a" only: a default of [1, 10] and ranges of 1 to 1 and 2 to 16. The
    // choices for "b" come from the metadata alone, so the two folders written below test two
    // different sources.
    writer.function(
        "main", {"tensor<fp32, [1, ?]> a", "tensor<fp32, [?, 3]> b"},
        "[FlexibleShapeInformation = tuple<tuple<tensor<string, []>, dict<tensor<string, []>, tensor<int32, [?]>>>, "
        "tuple<tensor<string, []>, dict<tensor<string, []>, list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", "
        "{{\"a\", [1, 10]}}), (\"RangeDims\", {{\"a\", [[1, 1], [2, 16]]}})))]");
    // The sum is a scalar that is added to every element of b, so the shape of y follows b's rows
    // and does not depend on the length of a.
    writer.op(tensorType("fp32", {}) + " s", "reduce_sum(x = a)");
    writer.op(tensorType("fp32", {-1, 3}) + " y", "add(x = b, y = s)");
    writer.end({"y"});
    MilDescription withEnumerated;
    withEnumerated.inputs = {{"a", "Float32", {1, 10}, {}, {{1, 1}, {2, 16}}},
                             {"b", "Float32", {2, 3}, {{1, 3}, {2, 3}}, {}}};
    withEnumerated.outputs = {{"y", "Float32", {2, 3}, {}, {}}};

    const fs::path fromAttribute = dir / "Attribute.mlmodelc";
    // Written without a description, so the shape information can only come from the function's
    // attribute.
    writer.writeCompiled(fromAttribute);
    const fs::path fromMetadata = dir / "Metadata.mlmodelc";
    writer.writeCompiled(fromMetadata, withEnumerated);

    {
        const auto model = loadModel(fromAttribute);
        const auto* a = model->description().input("a");
        ASSERT_TRUE(a);
        // A dimension written "?" in the signature is reported as -1; the default shape and the
        // ranges stand beside it and do not replace it.
        EXPECT_EQ(a->shape, (std::vector<std::int64_t>{1, -1}));
        EXPECT_EQ(a->defaultShape, (std::vector<std::int64_t>{1, 10}));
        EXPECT_EQ(a->shapeRanges, (std::vector<DimensionRange>{{1, 1}, {2, 16}}));
    }
    const auto model = loadModel(fromMetadata);
    const auto* b = model->description().input("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->enumeratedShapes, (std::vector<std::vector<std::int64_t>>{{1, 3}, {2, 3}}));
    // The description gives [2, 3] for b, yet the reported shape keeps the open first dimension.
    // The permitted sizes are listed in enumeratedShapes.
    EXPECT_EQ(b->shape, (std::vector<std::int64_t>{-1, 3}));

    // Only the shapes matter here, so the arrays are left unfilled and the checks look at nothing
    // but the output's shape or the error.
    const auto predict = [&](std::int64_t aLength, std::int64_t bRows) {
        return model->predict(DictionaryFeatureProvider{{"a", MultiArray({1, aLength}, DataType::float32)},
                                                        {"b", MultiArray({bRows, 3}, DataType::float32)}});
    };
    // The first two calls take the ends of a's range, 16 and 2, with the two enumerated row counts
    // of b. The refused ones break one rule each: 17 is above the range, 1 is below it, and three
    // rows of b are not among the enumerated shapes.
    EXPECT_EQ(predict(16, 1).multiArray("y")->shape(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(predict(2, 2).multiArray("y")->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(modelErrorOf([&] { predict(17, 1); }).code(), ModelErrorCode::shapeMismatch);
    EXPECT_EQ(modelErrorOf([&] { predict(1, 1); }).code(), ModelErrorCode::shapeMismatch);
    EXPECT_EQ(modelErrorOf([&] { predict(4, 3); }).code(), ModelErrorCode::shapeMismatch);
}

// The key/value cache of the format's example: a state updated through
// read_state, slice_update and write_state, kept between predictions, one
// state object apart from another.
TEST_F(MlProgram, StatesPersistAcrossPredictionsAndStayApart) {
    MilWriter writer;
    writer.function("main", {"state<tensor<fp16, [1, 2, 4, 3]>> k_cache", "tensor<int32, [1]> pos",
                             "tensor<fp16, [1, 2, 1, 3]> k_new"});
    writer.op(tensorType("fp16", {1, 2, 4, 3}) + " k_all", "read_state(input = k_cache)");
    writer.op(tensorType("int32", {1}) + " pos1", "add(x = pos, y = int32(1))");
    // Begin and end are put together from constants and the position. For pos = 2 they are [0, 0,
    // 2, 0] and [1, 2, 3, 3], so the update replaces row 2 in both heads and leaves the other rows
    // alone.
    writer.op(tensorType("int32", {4}) + " begin",
              "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [2]>([0, 0]), pos, "
              "tensor<int32, [1]>([0])))");
    writer.op(tensorType("int32", {4}) + " end",
              "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [2]>([1, 2]), pos1, "
              "tensor<int32, [1]>([3])))");
    writer.op(tensorType("fp16", {1, 2, 4, 3}) + " k_upd",
              "slice_update(begin = begin, end = end, update = k_new, x = k_all)");
    // The operation has no result, hence the empty declaration. It must stand before the second
    // read_state, because k_now is expected to show the row just written.
    writer.op("", "write_state(data = k_upd, input = k_cache)");
    writer.op(tensorType("fp16", {1, 2, 4, 3}) + " k_now", "read_state(input = k_cache)");
    writer.op(tensorType("fp16", {1, 2, 4, 3}) + " doubled", "mul(x = k_now, y = fp16(0x1p+1))");
    writer.end({"k_now", "doubled"});
    const fs::path folder = dir / "Cache.mlmodelc";
    writer.writeCompiled(folder);
    const auto model = loadModel(folder);
    ASSERT_TRUE(model->description().isStateful());
    EXPECT_EQ(model->description().states.at(0).name, "k_cache");
    EXPECT_EQ(model->description().states.at(0).shape, (std::vector<std::int64_t>{1, 2, 4, 3}));
    // The state is a parameter of the function but not an input of the model: callers pass it as a
    // ModelState, never in the feature dictionary.
    EXPECT_EQ(model->description().inputNames(), (std::vector<std::string>{"pos", "k_new"}));

    // Writes one value into all six elements of the row at the given position. A null state
    // selects the predict call without one, so both ways of calling go through the same helper.
    const auto step = [&](ModelState* state, int position, double value) {
        MultiArray pos({1}, DataType::int32);
        pos.set(0, position);
        MultiArray update({1, 2, 1, 3}, DataType::float16);
        fill(update, value);
        const DictionaryFeatureProvider inputs{{"pos", pos}, {"k_new", update}};
        return state ? model->predict(inputs, *state) : model->predict(inputs);
    };
    const auto first = model->makeState();
    const auto second = model->makeState();
    // The two states are written in turns, at different rows and with different values, so a
    // buffer shared by mistake would show a foreign number in the checks below.
    step(first.get(), 0, 1);
    step(second.get(), 3, 5);
    const auto out = step(first.get(), 2, 2);
    // The cache is flattened in row order, so head 0 takes the first 12 numbers, three for each of
    // its four rows.
    const auto cache = elementsOf(*out.multiArray("k_now"));
    // Head 0 of the first state: rows 0 and 2 written, 1 and 3 still zero.
    EXPECT_EQ(std::vector<double>(cache.begin(), cache.begin() + 12),
              (std::vector<double>{1, 1, 1, 0, 0, 0, 2, 2, 2, 0, 0, 0}));
    // Element 6 is the first of row 2 in head 0, where the last step wrote 2. Getting 4 shows that
    // the operations after write_state see the new contents.
    EXPECT_EQ(out.multiArray("doubled")->get(6), 4.0);
    // The second state still holds the 5s written to its row 3 before the first state was used
    // again, and now gets 7s in row 0.
    const auto other = elementsOf(*step(second.get(), 0, 7).multiArray("k_now"));
    EXPECT_EQ(std::vector<double>(other.begin(), other.begin() + 12),
              (std::vector<double>{7, 7, 7, 0, 0, 0, 0, 0, 0, 5, 5, 5}));
    // Without a state, a fresh one each time.
    const auto scratch = elementsOf(*step(nullptr, 1, 3).multiArray("k_now"));
    // Only row 1 is filled: neither the rows of the two kept states nor anything from an earlier
    // call without a state may appear.
    EXPECT_EQ(std::vector<double>(scratch.begin(), scratch.begin() + 12),
              (std::vector<double>{0, 0, 0, 3, 3, 3, 0, 0, 0, 0, 0, 0}));
    // Element 9 is the first of row 3. After this step the first state holds 1, 0, 2 and 4 in its
    // rows, which is where the check after the failing call starts from.
    EXPECT_EQ(elementsOf(*step(first.get(), 3, 4).multiArray("k_now"))[9], 4.0);
    // A prediction that fails (a position past the cache) leaves the state
    // as it was, and the next one carries on from it.
    EXPECT_THROW(step(first.get(), 9, 8), ModelError);
    // Row 1 takes the 6 and the other rows keep 1, 2 and 4. The 8 from the failed call must appear
    // nowhere.
    const auto after = elementsOf(*step(first.get(), 1, 6).multiArray("k_now"));
    EXPECT_EQ(std::vector<double>(after.begin(), after.begin() + 12),
              (std::vector<double>{1, 1, 1, 6, 6, 6, 2, 2, 2, 4, 4, 4}));
}

// An input is read where the caller keeps it, yet a step that would update
// its input in place (slice_update of a value nothing reads after it) works
// on a copy: the caller's array keeps its numbers, so a second prediction on
// it gives the same result, and a strided array reads as well.
TEST_F(MlProgram, InputsReadInPlaceAreNeverWrittenInto) {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [2, 4]> x", "tensor<fp32, [1, 2]> u"});
    // Replaces columns 1 and 2 of row 0. No other operation reads x afterwards, so this is the
    // very place where the interpreter could be tempted to reuse the input's memory.
    writer.op(tensorType("fp32", {2, 4}) + " y",
              "slice_update(begin = tensor<int32, [2]>([0, 1]), end = tensor<int32, [2]>([1, 3]), update = u, x = x)");
    writer.end({"y"});
    const fs::path folder = dir / "Update.mlmodelc";
    writer.writeCompiled(folder);
    const auto model = loadModel(folder);
    MultiArray x({2, 4}, DataType::float32), u({1, 2}, DataType::float32);
    for (int i = 0; i < 8; ++i) x.set(i, i);
    u.set(0, -1);
    u.set(1, -2);
    const DictionaryFeatureProvider inputs{{"x", x}, {"u", u}};
    const std::vector<double> expected{0, -1, -2, 3, 4, 5, 6, 7};
    // The same inputs object is used twice with a look at x in between; a write into the caller's
    // array would show up in that look.
    EXPECT_EQ(elementsOf(*model->predict(inputs).multiArray("y")), expected);
    EXPECT_EQ(elementsOf(x), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(elementsOf(*model->predict(inputs).multiArray("y")), expected);
    // Column-major: the same numbers in another layout.
    MultiArray strided({2, 4}, DataType::float32, {1, 2});
    // set and elementsOf take the logical index, not the place in memory. With strides {1, 2},
    // element 5 is row 1, column 1 and lies at 1 * 1 + 1 * 2 = 3, so code that read the memory
    // straight through would mix up the numbers.
    for (int i = 0; i < 8; ++i) strided.set(i, i);
    EXPECT_EQ(elementsOf(*model->predict(DictionaryFeatureProvider{{"x", strided}, {"u", u}}).multiArray("y")),
              expected);
    EXPECT_EQ(elementsOf(strided), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A cache handed in and given back as the backing of the output computed
// from it is updated where it lies; an output that reads the updated
// memory under another name keeps its values, and arrays that are each
// other's next values (a swap) or that feed two inputs come out as if
// every input were read first.
TEST_F(MlProgram, AnInputThatIsAnOutputsBackingIsUpdatedWhereItLies) {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [2, 4]> cache", "tensor<fp32, [1, 2]> u", "tensor<fp32, [2, 4]> a",
                             "tensor<fp32, [2, 4]> b"});
    // The result "next" is the cache with two elements replaced, which makes the cache's own
    // memory the natural place for it once that array is also its backing.
    writer.op(tensorType("fp32", {2, 4}) + " next",
              "slice_update(begin = tensor<int32, [2]>([0, 1]), end = tensor<int32, [2]>([1, 3]), update = u, x = cache)");
    // The first row of next, which may be read from the same memory. It must hold the updated
    // numbers when the caller receives it.
    writer.op(tensorType("fp32", {1, 4}) + " row",
              "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, 4]), x = next)");
    // a_next is computed from b, and b_next below from a. With a and b as backings of their own
    // next values, neither can be written before the other has been read.
    writer.op(tensorType("fp32", {2, 4}) + " a_next",
              "slice_update(begin = tensor<int32, [2]>([1, 0]), end = tensor<int32, [2]>([2, 2]), update = u, x = b)");
    writer.op(tensorType("fp32", {2, 4}) + " b_next",
              "slice_update(begin = tensor<int32, [2]>([1, 2]), end = tensor<int32, [2]>([2, 4]), update = u, x = a)");
    writer.end({"next", "row", "a_next", "b_next"});
    const fs::path folder = dir / "InPlace.mlmodelc";
    writer.writeCompiled(folder);
    const auto model = loadModel(folder);

    MultiArray cache({2, 4}, DataType::float32), u({1, 2}, DataType::float32);
    MultiArray a({2, 4}, DataType::float32), b({2, 4}, DataType::float32);
    for (int i = 0; i < 8; ++i) {
        cache.set(i, i);
        a.set(i, i);
        b.set(i, 10 * i);
    }
    u.set(0, -1);
    u.set(1, -2);
    PredictionOptions options;
    // The option, the feature dictionary and the local variable all stand for one array: copies of
    // a MultiArray share their memory here, which is why the checks can look at cache, a and b
    // directly.
    options.outputBackings.emplace("next", cache);
    options.outputBackings.emplace("a_next", a);
    options.outputBackings.emplace("b_next", b);
    const DictionaryFeatureProvider inputs{{"cache", cache}, {"u", u}, {"a", a}, {"b", b}};
    const auto out = model->predict(inputs, options);
    // The output has to be the caller's array itself, not another one with the same numbers.
    EXPECT_TRUE(out.multiArray("next")->isSame(cache));
    EXPECT_EQ(elementsOf(cache), (std::vector<double>{0, -1, -2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(elementsOf(*out.multiArray("row")), (std::vector<double>{0, -1, -2, 3}));
    // a becomes the old b with -1 and -2 at elements 4 and 5, and b the old a with them at 6 and
    // 7. Had a been written first and then read for b_next, b would begin 0, 10, 20, 30.
    EXPECT_EQ(elementsOf(a), (std::vector<double>{0, 10, 20, 30, -1, -2, 60, 70}));
    EXPECT_EQ(elementsOf(b), (std::vector<double>{0, 1, 2, 3, 4, 5, -1, -2}));
    // The second run starts from the swapped arrays, so the rows come back to where they began,
    // now with both pairs of replaced elements. It shows that the backings can be reused from call
    // to call.
    model->predict(inputs, options);
    EXPECT_EQ(elementsOf(a), (std::vector<double>{0, 1, 2, 3, -1, -2, -1, -2}));
    EXPECT_EQ(elementsOf(b), (std::vector<double>{0, 10, 20, 30, -1, -2, -1, -2}));

    // One array as the cache, as "a" and as the backing of "next": "a" must
    // still read the values it came with.
    MultiArray shared({2, 4}, DataType::float32);
    for (int i = 0; i < 8; ++i) shared.set(i, i);
    // Only next has a backing this time, so b_next needs memory of its own, and its input "a" is
    // the very array that next overwrites.
    PredictionOptions sharedOptions;
    sharedOptions.outputBackings.emplace("next", shared);
    const auto twice =
        model->predict(DictionaryFeatureProvider{{"cache", shared}, {"u", u}, {"a", shared}, {"b", b}}, sharedOptions);
    EXPECT_EQ(elementsOf(shared), (std::vector<double>{0, -1, -2, 3, 4, 5, 6, 7}));
    // Elements 1 and 2 are 1 and 2, the numbers shared held on entry. Reading them after the
    // update would give -1 and -2.
    EXPECT_EQ(elementsOf(*twice.multiArray("b_next")), (std::vector<double>{0, 1, 2, 3, 4, 5, -1, -2}));
}

// Two functions of one folder declare the same state: a state made by one
// runs the other, and its buffer reads and writes as the declared float16,
// live across predictions of either function.
TEST_F(MlProgram, FunctionsShareAStateWhoseBuffersAreLive) {
    MilWriter writer;
    // "fill" writes its input over the whole state; "read" adds 1 to what it holds.
    writer.function("fill", {"state<tensor<fp16, [2, 3]>> cache", "tensor<fp16, [2, 3]> x"});
    writer.op("", "write_state(data = x, input = cache)");
    writer.op(tensorType("fp16", {2, 3}) + " now", "read_state(input = cache)");
    writer.end({"now"});
    writer.function("read", {"state<tensor<fp16, [2, 3]>> cache", "tensor<fp16, [1]> z"});
    writer.op(tensorType("fp16", {2, 3}) + " held", "read_state(input = cache)");
    writer.op(tensorType("fp16", {2, 3}) + " plus", "add(x = held, y = fp16(0x1p+0))");
    writer.op("", "write_state(data = plus, input = cache)");
    writer.end({"plus"});
    // This state has the same name, type and number of elements as the others, six, and differs
    // only in its shape. A check by name or by byte size would let it through.
    writer.function("other", {"state<tensor<fp16, [3, 2]>> cache", "tensor<fp16, [1]> z"});
    writer.op(tensorType("fp16", {3, 2}) + " held", "read_state(input = cache)");
    writer.end({"held"});
    const fs::path folder = dir / "Shared.mlmodelc";
    writer.writeCompiled(folder);
    // One configuration object is reused with a new function name for each load, which gives three
    // models of the same folder.
    ModelConfiguration configuration;
    configuration.functionName = "fill";
    const auto fillModel = loadModel(folder, configuration);
    configuration.functionName = "read";
    const auto readModel = loadModel(folder, configuration);
    configuration.functionName = "other";
    const auto otherModel = loadModel(folder, configuration);

    const auto state = fillModel->makeState();
    EXPECT_EQ(stateBufferNames(*state), (std::vector<std::string>{"cache"}));
    // Fetched once, before any prediction. The later checks read this same object, so they pass
    // only if it refers to the state's memory and is not a snapshot.
    auto buffer = stateBuffer(*state, "cache");
    ASSERT_EQ(buffer.dataType(), DataType::float16);
    EXPECT_EQ(buffer.shape(), (std::vector<std::int64_t>{2, 3}));
    // A new state starts out as zeros.
    EXPECT_EQ(elementsOf(buffer), (std::vector<double>(6, 0.0)));

    // The array is float32 while the function declares fp16, so it is converted on the way in.
    // Whole numbers this small are exact in float16, which allows the comparisons to be exact.
    fillModel->predict(DictionaryFeatureProvider{{"x", arrayWith({2, 3}, {1, 2, 3, 4, 5, 6})}}, *state);
    EXPECT_EQ(elementsOf(buffer), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    const DictionaryFeatureProvider z{{"z", arrayWith({1}, {0})}};
    // Adds 1 to what the other function stored and writes the sum back, so the state now holds 2
    // to 7.
    EXPECT_EQ(elementsOf(*readModel->predict(z, *state).multiArray("plus")), (std::vector<double>{2, 3, 4, 5, 6, 7}));
    // A write through the buffer is what the next prediction reads.
    buffer.set(5, 0.5);
    // The last element was 7 before it was set to 0.5 through the buffer; 0.5 + 1 = 1.5 shows that
    // the write reached the state.
    EXPECT_EQ(elementsOf(*readModel->predict(z, *state).multiArray("plus"))[5], 1.5);
    // The first element went from 1 to 2 to 3 over the two runs of "read", and a newly fetched
    // buffer sees the same memory.
    EXPECT_EQ(elementsOf(stateBuffer(*state, "cache"))[0], 3.0);

    // Asking for a state name that does not exist counts as a missing input, unlike a state that
    // does not match, which fails the prediction.
    EXPECT_EQ(modelErrorOf([&] { stateBuffer(*state, "nope"); }).code(), ModelErrorCode::missingInput);
    // A state of another shape under the same name is refused, naming it.
    const auto refused = modelErrorOf([&] { otherModel->predict(z, *state); });
    EXPECT_EQ(refused.code(), ModelErrorCode::predictionFailed);
    EXPECT_NE(std::string(refused.what()).find("\"cache\""), std::string::npos) << refused.what();
}

// The functions of one program folder share a cache: a decode step reads
// what a prefill wrote into the same state object. A sibling declaring its
// state differently is refused by name, before it runs.
TEST_F(MlProgram, SiblingFunctionsShareAStateOfTheSameDeclaration) {
    MilWriter writer;
    // Declares a function that adds x to its cache, stores the sum and returns what it then reads
    // back. Only the name and the cache's type vary, so a difference in behaviour can come from
    // the declaration alone.
    const auto accumulate = [&](const char* name, const char* cacheType) {
        writer.function(name, {std::string("state<") + cacheType + "> cache", "tensor<fp32, [2]> x"});
        writer.op(std::string(cacheType) + " before", "read_state(input = cache)");
        writer.op(std::string(cacheType) + " after", "add(x = before, y = x)");
        writer.op("", "write_state(data = after, input = cache)");
        writer.op(std::string(cacheType) + " total", "read_state(input = cache)");
        writer.end({"total"});
    };
    accumulate("prefill", "tensor<fp32, [2]>");
    accumulate("decode", "tensor<fp32, [2]>");
    // Same name and shape as its siblings, but fp16 instead of fp32; the data type by itself has
    // to be enough for a refusal.
    accumulate("wide", "tensor<fp16, [2]>");
    const fs::path folder = dir / "Shared.mlmodelc";
    writer.writeCompiled(folder);
    const auto load = [&](const char* function) {
        ModelConfiguration configuration;
        configuration.functionName = function;
        return loadModel(folder, configuration);
    };
    const auto prefill = load("prefill");
    const auto decode = load("decode");
    const auto wide = load("wide");
    const auto state = prefill->makeState();
    const DictionaryFeatureProvider inputs{{"x", arrayWith({2}, {1, 2})}};
    prefill->predict(inputs, *state);
    // prefill has stored {1, 2}, decode adds {1, 2} to it and returns {2, 4}. The next call of
    // prefill gives {3, 6}, so what one function writes is seen by the other in both directions.
    EXPECT_EQ(elementsOf(*decode->predict(inputs, *state).multiArray("total")), (std::vector<double>{2, 4}));
    EXPECT_EQ(elementsOf(*prefill->predict(inputs, *state).multiArray("total")), (std::vector<double>{3, 6}));

    const auto refused = modelErrorOf([&] { wide->predict(inputs, *state); });
    EXPECT_EQ(refused.code(), ModelErrorCode::predictionFailed);
    EXPECT_NE(std::string(refused.what()).find("\"cache\""), std::string::npos) << refused.what();
    // The same program in another folder is another model.
    const fs::path copy = dir / "Copy.mlmodelc";
    writer.writeCompiled(copy);
    ModelConfiguration configuration;
    configuration.functionName = "decode";
    const auto stranger = loadModel(copy, configuration);
    // A state belongs to the folder it was made from. The copy has the same functions and
    // declarations, and its decode is still refused.
    EXPECT_EQ(modelErrorOf([&] { stranger->predict(inputs, *state); }).code(), ModelErrorCode::predictionFailed);
}

TEST_F(MlProgram, FunctionsAreChosenByName) {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [2]> x"});
    // The literal 0x1.8p+1 is 1.5 * 2 = 3, so main multiplies by three where prefill adds one. The
    // two also take inputs of different lengths, so neither can pass for the other.
    writer.op(tensorType("fp32", {2}) + " y", "mul(x = x, y = fp32(0x1.8p+1))");
    writer.end({"y"});
    writer.function("prefill", {"tensor<fp32, [4]> x"});
    writer.op(tensorType("fp32", {4}) + " y", "add(x = x, y = fp32(0x1p+0))");
    writer.end({"y"});
    const fs::path folder = dir / "Two.mlmodelc";
    writer.writeCompiled(folder);

    // Without a function name, main is the one that runs; the description lists both names
    // nevertheless.
    const auto main = loadModel(folder);
    EXPECT_EQ(main->description().functionNames, (std::vector<std::string>{"main", "prefill"}));
    EXPECT_EQ(elementsOf(*main->predict(DictionaryFeatureProvider{{"x", arrayWith({2}, {1, 2})}}).multiArray("y")),
              (std::vector<double>{3, 6}));
    ModelConfiguration configuration;
    configuration.functionName = "prefill";
    const auto prefill = loadModel(folder, configuration);
    // The description follows the chosen function, not the default one.
    EXPECT_EQ(prefill->description().inputs.at(0).shape, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(
        elementsOf(*prefill->predict(DictionaryFeatureProvider{{"x", arrayWith({4}, {1, 2, 3, 4})}}).multiArray("y")),
        (std::vector<double>{2, 3, 4, 5}));
    configuration.functionName = "decode";
    // The folder is intact, so a name it lacks is reported as notFound and not as an invalid
    // model.
    EXPECT_EQ(modelErrorOf([&] { loadModel(folder, configuration); }).code(), ModelErrorCode::notFound);
}

TEST_F(MlProgram, ControlFlowAndListsRunAsWritten) {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [1]> x", "tensor<int32, [1]> n"});
    writer.op(tensorType("bool", {1}) + " positive", "greater(x = x, y = fp32(0x0p+0))");
    // The comparison yields a tensor of one element, while the condition is declared as a scalar;
    // squeeze removes the dimension.
    writer.op(tensorType("bool", {}) + " p", "squeeze(x = positive)");
    // Blocks inside an operation cannot be written through op, so the text is given as it stands
    // in the file. The first block is the true branch and the second the false one, each naming
    // its result after the arrow.
    writer.raw(
        "            tensor<fp32, [1]> c = cond(pred = p)[name = string(\"c\")] () {\n"
        "                tensor<fp32, [1]> t = mul(x = x, y = fp32(0x1p+1))[name = string(\"t\")];\n"
        "            } -> (t) () {\n"
        "                tensor<fp32, [1]> f = neg_free(x = x)[name = string(\"f\")];\n"
        "            } -> (f);");
    writer.end({"c"});
    // The false branch uses an operation no kernel has: refused at load,
    // though it may never run.
    const fs::path folder = dir / "Cond.mlmodelc";
    writer.writeCompiled(folder);
    EXPECT_EQ(modelErrorOf([&] { loadModel(folder); }).code(), ModelErrorCode::unsupported);

    MilWriter loop;
    loop.function("main", {"tensor<fp32, [1]> x", "tensor<int32, [1]> n"});
    loop.op(tensorType("bool", {1}) + " positive", "greater(x = x, y = fp32(0x0p+0))");
    loop.op(tensorType("bool", {}) + " p", "squeeze(x = positive)");
    loop.raw(
        "            tensor<fp32, [1]> c = cond(pred = p)[name = string(\"c\")] () {\n"
        "                tensor<fp32, [1]> t = mul(x = x, y = fp32(0x1p+1))[name = string(\"t\")];\n"
        "            } -> (t) () {\n"
        "                tensor<fp32, [1]> f = sub(x = fp32(0x0p+0), y = x)[name = string(\"f\")];\n"
        "            } -> (f);");
    // The loop variables start as n and c. The first block decides whether to go on, while i is
    // above zero, and the second returns their next values in the same order: i less one and the
    // sum plus one. The loop therefore adds 1 to c exactly n times when n is not negative.
    loop.raw(
        "            tensor<int32, [1]> i_out, tensor<fp32, [1]> acc_out = while_loop(loop_vars = (n, c))[name = "
        "string(\"w\")] "
        "(tensor<int32, [1]> i, tensor<fp32, [1]> acc) {\n"
        "                tensor<bool, [1]> more = greater(x = i, y = int32(0))[name = string(\"more\")];\n"
        "                tensor<bool, []> go = squeeze(x = more)[name = string(\"go\")];\n"
        "            } -> (go) (tensor<int32, [1]> i2, tensor<fp32, [1]> acc2) {\n"
        "                tensor<int32, [1]> next = sub(x = i2, y = int32(1))[name = string(\"next\")];\n"
        "                tensor<fp32, [1]> grown = add(x = acc2, y = fp32(0x1p+0))[name = string(\"grown\")];\n"
        "            } -> (next, grown);");
    loop.end({"acc_out", "i_out"});
    const fs::path loopFolder = dir / "Loop.mlmodelc";
    loop.writeCompiled(loopFolder);
    const auto model = loadModel(loopFolder);
    const auto run = [&](double x, int n) {
        MultiArray count({1}, DataType::int32);
        count.set(0, n);
        const auto out = model->predict(DictionaryFeatureProvider{{"x", arrayWith({1}, {x})}, {"n", count}});
        return std::pair{out.multiArray("acc_out")->get(0), out.multiArray("i_out")->get(0)};
    };
    // For x = 3 the true branch gives 6, and four turns make it 10. For x = -3 the false branch
    // gives 0 - (-3) = 3, and two turns make it 5. With n = 0 the body does not run and the
    // starting values come out: 1.5 * 2 = 3 and a count of 0.
    EXPECT_EQ(run(3, 4), (std::pair<double, double>{10, 0}));
    EXPECT_EQ(run(-3, 2), (std::pair<double, double>{5, 0}));
    EXPECT_EQ(run(1.5, 0), (std::pair<double, double>{3, 0}));
}

// Every packed width and form of the compression operations decodes to the
// integers written, exactly.
TEST_F(MlProgram, CompressedWeightsDecodeExactly) {
    // Ties the number of bits per index to the type code stored in the weight file and to the type
    // name written in the program. The three must agree, because the loader compares the stored
    // type with the declared one.
    struct Width {
        int bits;
        std::uint32_t code;
        std::string type;
    };
    const std::vector<Width> widths = {{1, 9, "uint1"},  {2, 10, "uint2"}, {3, 12, "uint3"},
                                       {4, 11, "uint4"}, {6, 13, "uint6"}, {8, 3, "uint8"}};
    for (const auto& width : widths) {
        SCOPED_TRACE(width.type);
        const std::int64_t palette = std::int64_t{1} << width.bits;
        // 3 x 5: an odd count, so the last byte is padded.
        std::vector<std::int64_t> indices;
        // The remainder keeps the indices inside the palette. Fifteen 3-bit indices take 45 bits
        // of 6 bytes, so three bits are left over, and many of the indices straddle two bytes.
        for (int i = 0; i < 15; ++i) indices.push_back((i * 7 + 3) % palette);
        // Halves and whole numbers are exact in float32, so the comparison at the end of the loop
        // can demand equality.
        std::vector<double> lut;
        for (std::int64_t p = 0; p < palette; ++p) lut.push_back(0.5 * static_cast<double>(p) - 3);
        MilWriter writer;
        // The record has to be added before the operation's text is put together, since the text
        // contains the offset returned here.
        const auto offset = writer.weights().addPacked(width.code, indices, width.bits);
        writer.function("main", {"tensor<fp32, [1]> x"});
        writer.op(tensorType("fp32", {3, 5}) + " w",
                  "constexpr_lut_to_dense(indices = " + tensorType(width.type, {3, 5}) +
                      "(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
                      std::to_string(offset) + "))), lut = " + tensorType("fp32", {1, 1, palette, 1}) + "(" +
                      nestedList(lut, {1, 1, palette, 1}, true) + "))");
        // Multiplying by x = 1 brings the decoded weight out as an ordinary output without
        // changing it.
        writer.op(tensorType("fp32", {3, 5}) + " y", "mul(x = w, y = x)");
        writer.end({"y"});
        const fs::path folder = dir / (width.type + ".mlmodelc");
        writer.writeCompiled(folder);
        const auto out = loadModel(folder)->predict(DictionaryFeatureProvider{{"x", arrayWith({1}, {1})}});
        std::vector<double> expected;
        for (const auto i : indices) expected.push_back(lut[static_cast<std::size_t>(i)]);
        EXPECT_EQ(elementsOf(*out.multiArray("y")), expected);
    }

    // The older form (bytes of packed indices, a flat palette, a shape),
    // grouped palettes with vectors, int4 blockwise scales with offsets,
    // sparse masks of both forms, and affine dequantization.
    MilWriter writer("ios16");
    const std::vector<std::int64_t> packed4{1, 3, 0, 2, 2, 1, 3, 0, 1};  // 9 two-bit indices
    const auto lutOffset = writer.weights().addPacked(
        3,
        [&] {
            // Nine indices of two bits are 18 bits, rounded up to three bytes.
            std::vector<std::int64_t> bytes(3, 0);
            // The first index goes to the lowest bits. The indices 1, 3, 0, 2 make 1 + 3 * 4 + 0 *
            // 16 + 2 * 64 = 141, the next four make 54, and the ninth stands alone in the last
            // byte as 1. The loader has to unpack in the same order.
            for (std::size_t i = 0; i < packed4.size(); ++i) bytes[i * 2 / 8] |= packed4[i] << ((i * 2) % 8);
            return bytes;
        }(),
        8);
    writer.function("main", {"tensor<fp32, [1]> x"});
    // The older form passes its operands as attributes and gives the dense shape separately, as
    // three bytes of indices say nothing about 3 x 3. The palette is 1, 2, 3, 4, so each expected
    // number is its index plus one.
    writer.op(tensorType("fp32", {3, 3}) + " a", "constexpr_lut_to_dense()",
              "indices = " + writer.blob("uint8", {3}, lutOffset) +
                  ", lut = tensor<fp32, [4]>([0x1p+0, 0x1p+1, 0x1.8p+1, 0x1p+2]), shape = tensor<uint32, [2]>([3, 3])");
    // The nonzero numbers are used up in the order of the set mask bits, lowest bit first: 1, 2, 3
    // and 4 go to elements 0, 2, 5 and 7.
    writer.op(tensorType("fp32", {2, 4}) + " s", "constexpr_sparse_to_dense()",
              "mask = tensor<uint8, [1]>([165]), nonzero_data = tensor<fp32, [4]>([0x1p+0, 0x1p+1, 0x1.8p+1, 0x1p+2]), "
              "shape = tensor<uint32, [2]>([2, 4])");
    // Scale and zero point go by row because the axis is 0. The first row is halved; the second is
    // (1 - 1) * 2, (2 - 1) * 2 and (3 - 1) * 2, which gives 0, 2 and 4.
    writer.op(tensorType("fp32", {2, 3}) + " q", "constexpr_affine_dequantize()",
              "axis = int32(0), quantized_data = tensor<int8, [2, 3]>([[-4, 0, 4], [1, 2, 3]]), scale = tensor<fp32, "
              "[2]>([0x1p-1, 0x1p+1]), zero_point = tensor<int8, [2]>([0, 1])");
    writer.end({"a", "s", "q"});
    const fs::path folder = dir / "Older.mlmodelc";
    writer.writeCompiled(folder);
    const auto out = loadModel(folder)->predict(DictionaryFeatureProvider{{"x", arrayWith({1}, {1})}});
    EXPECT_EQ(elementsOf(*out.multiArray("a")), (std::vector<double>{2, 4, 1, 3, 3, 2, 4, 1, 2}));
    // 165 = 0b10100101: bits 0, 2, 5 and 7.
    EXPECT_EQ(elementsOf(*out.multiArray("s")), (std::vector<double>{1, 0, 2, 0, 0, 3, 0, 4}));
    EXPECT_EQ(elementsOf(*out.multiArray("q")), (std::vector<double>{-2, 0, 2, 0, 2, 4}));

    MilWriter newer;
    // Includes both ends of the int4 range, -8 and 7, so a decoder that leaves out the sign
    // extension, or gets it wrong at the edge, is noticed.
    const std::vector<std::int64_t> int4{-8, -1, 0, 7, 3, -3, 5, -5};
    const auto int4Offset = newer.weights().addPacked(8, int4, 4);
    const auto maskOffset = newer.weights().addPacked(9, {1, 0, 0, 1, 1, 0}, 1);
    newer.function("main", {"tensor<fp32, [1]> x"});
    // The scale has one row and two columns for data of 2 x 4, so each of its cells covers both
    // rows and two columns. The offset is taken off before scaling: (-8 - 1) * 1 = -9, and (7 -
    // (-1)) * 0.5 = 4.
    newer.op(tensorType("fp32", {2, 4}) + " b",
             "constexpr_blockwise_shift_scale(data = " + newer.blob("int4", {2, 4}, int4Offset) +
                 ", offset = tensor<int4, [1, 2]>([[1, -1]]), scale = tensor<fp32, [1, 2]>([[0x1p+0, 0x1p-1]]))");
    // The palette has a group for each row of indices, and an entry is a vector of two laid along
    // axis 0, which turns 2 x 2 indices into 4 x 2 numbers. In the first group index 0 stands for
    // (1, 2) and index 1 for (3, 4), so the first two rows are 1, 3 and 2, 4.
    newer.op(tensorType("fp32", {4, 2}) + " v",
             "constexpr_lut_to_dense(indices = tensor<uint1, [2, 2]>([[0, 1], [1, 1]]), lut = tensor<fp32, [2, 1, 2, "
             "2]>([[[[0x1p+0, 0x1p+1], [0x1.8p+1, 0x1p+2]]], [[[0x1.4p+2, 0x1.8p+2], [0x1.cp+2, 0x1p+3]]]]), "
             "vector_axis = int32(0))");
    // One operation with two results, the mask and the scaled numbers, both read by the next
    // operation. The scale goes by the row each number has in the dense array: 2 lies in row 0 and
    // stays 2, while 4 and 6 lie in row 1 and become 2 and 3.
    newer.op(tensorType("bool", {2, 3}) + " m, " + tensorType("fp32", {3}) + " nz",
             "constexpr_sparse_blockwise_shift_scale(data_mask = " + newer.blob("uint1", {2, 3}, maskOffset) +
                 ", nonzero_data = tensor<int8, [3]>([2, 4, 6]), scale = tensor<fp32, [2, 1]>([[0x1p+0], [0x1p-1]]))");
    newer.op(tensorType("fp32", {2, 3}) + " d", "constexpr_sparse_to_dense(mask = m, nonzero_data = nz)");
    newer.end({"b", "v", "d"});
    const fs::path newerFolder = dir / "Newer.mlmodelc";
    newer.writeCompiled(newerFolder);
    const auto newOut = loadModel(newerFolder)->predict(DictionaryFeatureProvider{{"x", arrayWith({1}, {1})}});
    // Blocks of two columns: (d - 1) * 1, then (d + 1) * 0.5.
    EXPECT_EQ(elementsOf(*newOut.multiArray("b")), (std::vector<double>{-9, -2, 0.5, 4, 2, -4, 3, -2}));
    // Row groups of the palette, each index filling two rows of its column.
    EXPECT_EQ(elementsOf(*newOut.multiArray("v")), (std::vector<double>{1, 3, 2, 4, 7, 7, 8, 8}));
    EXPECT_EQ(elementsOf(*newOut.multiArray("d")), (std::vector<double>{2, 0, 0, 2, 3, 0}));
}

// Weights large enough to be expanded from their stored bytes in place:
// grouped palettes, the older form's packed bytes, 4-bit and 8-bit
// blockwise scales with offsets, and per-channel affine dequantization.
TEST_F(MlProgram, LargeCompressedWeightsExpandInPlace) {
    // Both sizes divide evenly by the block counts used below: 64 rows by 2 and 4, 96 columns by 2
    // and 3.
    constexpr std::int64_t rows = 64, cols = 96;
    constexpr std::int64_t count = rows * cols;
    std::vector<std::int64_t> nibbles, bytes;
    for (std::int64_t i = 0; i < count; ++i) {
        // The i / 13 term shifts the pattern as it goes, so it does not simply repeat every 16
        // elements; a mistake in the row or block start then changes the result.
        nibbles.push_back((i * 7 + i / 13) % 16);
        // 37 is odd, so stepping by it runs through all 256 byte values before repeating, and with
        // them through both signs when the same bytes are read as int8.
        bytes.push_back((i * 37 + 11) % 256);
    }
    MilWriter writer;
    const auto paletteIndices = writer.weights().addPacked(11, nibbles, 4);
    const auto int4Data = writer.weights().addPacked(8, nibbles, 4);  // read back as -8..7
    const auto int8Data = writer.weights().addPacked(4, bytes, 8);    // read back as -128..127
    const auto uint8Data = writer.weights().addPacked(3, bytes, 8);
    std::vector<double> lut;
    // The second group lies 100 above the first: entries run from 0 to 7.5 and from 100 to 107.5.
    // An index looked up in the wrong group cannot give a right number.
    for (int g = 0; g < 2; ++g)
        for (int p = 0; p < 16; ++p) lut.push_back(g * 100 + p * 0.5);
    writer.function("main", {"tensor<fp32, [1]> x"});
    writer.op(tensorType("fp32", {rows, cols}) + " palette",
              "constexpr_lut_to_dense(indices = " + writer.blob("uint4", {rows, cols}, paletteIndices) +
                  ", lut = " + writer.literal("fp32", {2, 1, 16, 1}, lut) + ")");
    // Offsets and scales are 4 x 3 for 64 x 96 data, so a block is 16 rows by 32 columns. The
    // offsets count from 1 to 12, which makes a wrong block visible even where two blocks share a
    // scale.
    writer.op(tensorType("fp32", {rows, cols}) + " nibble",
              "constexpr_blockwise_shift_scale(data = " + writer.blob("int4", {rows, cols}, int4Data) +
                  ", offset = " + writer.literal("fp32", {4, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) +
                  ", scale = " + writer.literal("fp32", {4, 3}, {0.5, 1, 2, 0.25, 1, 3, 1, 1, 1, 2, 2, 2}) + ")");
    // No offset is given, so the data is only scaled: by 0.5 in the left 48 columns and by 2 in
    // the right ones.
    writer.op(tensorType("fp32", {rows, cols}) + " byte",
              "constexpr_blockwise_shift_scale(data = " + writer.blob("int8", {rows, cols}, int8Data) +
                  ", scale = " + writer.literal("fp32", {1, 2}, {0.5, 2}) + ")");
    // The same bytes as above, read unsigned, with scale and offset changing halfway down the rows
    // instead of across the columns.
    writer.op(tensorType("fp32", {rows, cols}) + " unsignedByte",
              "constexpr_blockwise_shift_scale(data = " + writer.blob("uint8", {rows, cols}, uint8Data) +
                  ", offset = " + writer.literal("fp32", {2, 1}, {128, 100}) +
                  ", scale = " + writer.literal("fp32", {2, 1}, {0.25, 4}) + ")");
    writer.end({"palette", "nibble", "byte", "unsignedByte"});
    const fs::path folder = dir / "Large.mlmodelc";
    writer.writeCompiled(folder);
    const auto out = loadModel(folder)->predict(DictionaryFeatureProvider{{"x", arrayWith({1}, {0})}});
    const auto palette = elementsOf(*out.multiArray("palette"));
    const auto nibble = elementsOf(*out.multiArray("nibble"));
    const auto byte = elementsOf(*out.multiArray("byte"));
    const auto unsignedByte = elementsOf(*out.multiArray("unsignedByte"));
    const double scales[] = {0.5, 1, 2, 0.25, 1, 3, 1, 1, 1, 2, 2, 2};
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t r = i / cols, c = i % cols;
        // Rows 32 and up use the second group, whose 16 entries follow the first 16 in the flat
        // list.
        ASSERT_EQ(palette[i], lut[(r >= rows / 2 ? 16 : 0) + nibbles[i]]) << i;
        // The four bits are read as two's complement: 0 to 7 stay as they are and 8 to 15 become
        // -8 to -1.
        const double signedNibble = nibbles[i] >= 8 ? nibbles[i] - 16 : nibbles[i];
        // The block's place in the 4 x 3 list. Row 20 and column 70 fall in block row 1 and block
        // column 2, so the cell is 1 * 3 + 2 = 5, with scale 3 and offset 6; the offset is the
        // cell plus one, as the next line uses it.
        const std::int64_t cell = (r / 16) * 3 + c / 32;
        ASSERT_EQ(nibble[i], scales[cell] * (signedNibble - (cell + 1))) << i;
        const double signedByte = bytes[i] >= 128 ? bytes[i] - 256 : bytes[i];
        ASSERT_EQ(byte[i], (c < cols / 2 ? 0.5 : 2) * signedByte) << i;
        ASSERT_EQ(unsignedByte[i], r < rows / 2 ? 0.25 * (bytes[i] - 128) : 4 * (bytes[i] - 100)) << i;
    }

    MilWriter older("ios16");
    // 10000 four-bit indices: 5000 bytes of the older form's packed input.
    std::vector<std::int64_t> packedBytes(5000);
    for (std::size_t i = 0; i < packedBytes.size(); ++i) packedBytes[i] = static_cast<std::int64_t>((i * 29 + 3) % 256);
    const auto olderIndices = older.weights().addPacked(3, packedBytes, 8);
    const auto affineData = older.weights().addPacked(3, bytes, 8);
    std::vector<double> flatLut;
    for (int p = 0; p < 16; ++p) flatLut.push_back(p - 8);
    std::vector<double> channelScale, channelZero;
    // Scales repeat every 3 columns and zero points every 5, so the same pair returns only after
    // 15 columns, and a shifted channel index is caught.
    for (int c = 0; c < cols; ++c) {
        channelScale.push_back(0.5 + c % 3);
        channelZero.push_back(c % 5);
    }
    older.function("main", {"tensor<fp32, [1]> x"});
    older.op(tensorType("fp32", {100, 100}) + " flat", "constexpr_lut_to_dense()",
             "indices = " + older.blob("uint8", {5000}, olderIndices) +
                 ", lut = " + older.literal("fp32", {16}, flatLut) + ", shape = tensor<uint32, [2]>([100, 100])");
    older.op(tensorType("fp32", {rows, cols}) + " affine", "constexpr_affine_dequantize()",
             "axis = int32(1), quantized_data = " + older.blob("uint8", {rows, cols}, affineData) +
                 ", scale = " + older.literal("fp32", {cols}, channelScale) +
                 ", zero_point = " + older.literal("fp32", {cols}, channelZero));
    older.end({"flat", "affine"});
    const fs::path olderFolder = dir / "LargeOlder.mlmodelc";
    older.writeCompiled(olderFolder);
    const auto olderOut = loadModel(olderFolder)->predict(DictionaryFeatureProvider{{"x", arrayWith({1}, {0})}});
    const auto flat = elementsOf(*olderOut.multiArray("flat"));
    for (std::int64_t i = 0; i < 10000; ++i) {
        // Two indices share a byte, the even one in its low four bits. The first bytes are 3 and
        // 32, so the indices begin 3, 0, 0, 2 and the numbers -5, -8, -8, -6.
        const auto fieldValue = (packedBytes[static_cast<std::size_t>(i / 2)] >> (4 * (i % 2))) & 15;
        ASSERT_EQ(flat[i], fieldValue - 8) << i;
    }
    const auto affine = elementsOf(*olderOut.multiArray("affine"));
    // The axis is 1, so the column picks the channel. Element 4 holds the byte 4 * 37 + 11 = 159
    // and has zero point 4 and scale 1.5, which gives 155 * 1.5 = 232.5.
    for (std::int64_t i = 0; i < count; ++i)
        ASSERT_EQ(affine[i], (bytes[i] - channelZero[i % cols]) * channelScale[i % cols]) << i;
}

// The same prediction split over threads and run on one gives the same
// numbers: matrix products large enough to be split are split by rows or
// by columns.
TEST_F(MlProgram, ThreadCountsDoNotChangeResults) {
    const auto w = randomValues(2048 * 2048, -0.1, 0.1, 31);
    // A product with a single row leaves only columns to divide between threads, while 64 rows can
    // also be divided by row.
    for (const std::int64_t rows : {1, 64}) {
        SCOPED_TRACE(rows);
        MilWriter writer;
        writer.function("main", {tensorType("fp32", {rows, 2048}) + " x"});
        writer.constant("w", "fp32", {2048, 2048}, w);
        writer.op(tensorType("fp32", {rows, 2048}) + " y", "linear(weight = w, x = x)");
        // Cuts the 2048 columns into 4 * 512, so that matmul below runs as a batch of four
        // products of rows by rows.
        writer.op(tensorType("fp32", {4, rows, 512}) + " r",
                  "reshape(shape = tensor<int32, [3]>([4, " + std::to_string(rows) + ", 512]), x = y)");
        writer.op(tensorType("fp32", {4, rows, rows}) + " z", "matmul(transpose_y = bool(true), x = r, y = r)");
        writer.end({"y", "z"});
        const fs::path folder = dir / ("Wide" + std::to_string(rows) + ".mlmodelc");
        writer.writeCompiled(folder);
        const MultiArray x = arrayOf(TestInput{"x", {rows, 2048}}, 3);
        std::vector<DictionaryFeatureProvider> results;
        // The thread count is part of the configuration, so the model is loaded again for each.
        // The single-threaded result comes first and serves as the reference below.
        for (const int threads : {1, 4}) {
            ModelConfiguration configuration;
            configuration.threadCount = threads;
            results.push_back(loadModel(folder, configuration)->predict(DictionaryFeatureProvider{{"x", x}}));
        }
        // Compared within a small tolerance and not bit for bit, because adding floats in another
        // grouping can change the last digits.
        for (const char* name : {"y", "z"})
            expectClose(*results[1].multiArray(name), *results[0].multiArray(name), 1e-6, name);
    }
}

TEST_F(MlProgram, RandomDrawsFollowTheirDistributionAndSeed) {
    MilWriter writer;
    writer.function("main", {"tensor<fp32, [1]> x"});
    // Mean 2 and standard deviation 0.5 over 10000 draws: the sample mean then strays by about 0.5
    // / 100 = 0.005, so the margin of 0.03 below is six times that. The seed makes the outcome the
    // same on each run.
    writer.op(tensorType("fp32", {100, 100}) + " n",
              "random_normal(mean = fp32(0x1p+1), seed = int32(5), shape = tensor<int32, [2]>([100, 100]), stddev = "
              "fp32(0x1p-1))");
    // The seed -1 asks for new numbers at each prediction, in contrast to the 5 above. The last
    // two checks compare a second prediction to tell the two apart.
    writer.op(tensorType("fp32", {100, 100}) + " u",
              "random_uniform(high = fp32(0x1p+2), low = fp32(0x1p+1), seed = int32(-1), shape = tensor<int32, "
              "[2]>([100, 100]))");
    writer.end({"n", "u"});
    const fs::path folder = dir / "Random.mlmodelc";
    writer.writeCompiled(folder);
    const auto model = loadModel(folder);
    const DictionaryFeatureProvider inputs{{"x", arrayWith({1}, {0})}};
    const auto first = model->predict(inputs);
    const auto normal = elementsOf(*first.multiArray("n"));
    double mean = 0, square = 0;
    for (const double v : normal) mean += v / normal.size();
    for (const double v : normal) square += (v - mean) * (v - mean) / normal.size();
    EXPECT_NEAR(mean, 2, 0.03);
    EXPECT_NEAR(std::sqrt(square), 0.5, 0.03);
    const auto uniform = elementsOf(*first.multiArray("u"));
    // The low end may be drawn and the high end may not, hence GE for one and LT for the other.
    EXPECT_GE(*std::min_element(uniform.begin(), uniform.end()), 2.0);
    EXPECT_LT(*std::max_element(uniform.begin(), uniform.end()), 4.0);
    const auto second = model->predict(inputs);
    EXPECT_EQ(elementsOf(*second.multiArray("n")), normal);   // seeded
    EXPECT_NE(elementsOf(*second.multiArray("u")), uniform);  // unseeded
}

// Where floats are coarse, low + (high - low) * u lands on HIGH for a quarter
// of the draws; the range leaves HIGH out. A range with nothing in it is the
// model's error.
TEST_F(MlProgram, UniformDrawsNeverReachTheirHighEnd) {
    // Loads a model that draws 4096 numbers from the given range. The bounds are passed as
    // hexadecimal literals so that they reach the program exactly, without decimal rounding.
    const auto build = [&](const std::string& name, const std::string& low, const std::string& high) {
        MilWriter writer;
        writer.function("main", {"tensor<fp32, [1]> x"});
        writer.op(tensorType("fp32", {4096}) + " u",
                  "random_uniform(high = fp32(" + high + "), low = fp32(" + low +
                      "), seed = int32(7), shape = tensor<int32, [1]>([4096]))");
        writer.end({"u"});
        const fs::path folder = dir / (name + ".mlmodelc");
        writer.writeCompiled(folder);
        return loadModel(folder);
    };
    const DictionaryFeatureProvider inputs{{"x", arrayWith({1}, {0})}};
    // 2^27 and 2^27 + 32: floats there are 16 apart.
    const auto drawn = elementsOf(*build("Coarse", "0x1p+27", "0x1.000004p+27")->predict(inputs).multiArray("u"));
    // The only floats from low to high are 134217728, 134217744 and 134217760. Rounding low + 32 *
    // u takes any u above 0.75 to the last of them, so among 4096 draws a sampler without a guard
    // would almost surely return it.
    EXPECT_GE(*std::min_element(drawn.begin(), drawn.end()), 134217728.0);
    EXPECT_LT(*std::max_element(drawn.begin(), drawn.end()), 134217760.0);
    // The value in the middle must occur too; a sampler that kept below the high end by returning
    // only the low one would pass the two checks above.
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), 134217744.0), drawn.end());
    // With both ends at 2 no number is left to draw. The model still loads, and the error comes
    // from the prediction.
    const auto empty = build("Empty", "0x1p+1", "0x1p+1");
    EXPECT_EQ(modelErrorOf([&] { empty->predict(inputs); }).code(), ModelErrorCode::predictionFailed);
}
