#pragma once

// Writes Core ML program folders for the tests, as a converter would: the
// program's text ("model.mil"), its weight file ("weights/weight.bin":
// a 64-byte header, then 64-byte-aligned records of 64 bytes of metadata
// and a payload), Core ML's "metadata.json", and the package form
// (Manifest.json and a protobuf specification beside its weights).
//
//   MilWriter w;                                   // ios18, program(1.3)
//   w.function("main", {"tensor<fp32, [1, 4]> x"});
//   const auto weight = w.constant("w", "fp16", {8, 4}, values);
//   w.op("tensor<fp32, [1, 8]> y", "linear(weight = " + weight + ", x = x)");
//   w.end({"y"});
//   w.writeCompiled(folder, metadata);

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::ml::test {

// The weight file.
class MilWeights {
public:
    MilWeights();
    // Appends a record of TYPE_CODE holding PAYLOAD; gives the offset a
    // BLOBFILE names (that of the record's metadata).
    std::uint64_t add(std::uint32_t typeCode, std::string_view payload, std::uint64_t paddingBits = 0);
    // float32 (type 2) or, with HALF, float16 (type 1) values.
    std::uint64_t addFloats(const std::vector<double>& values, bool half);
    // Values of BITS bits each, packed least significant bit first (3.4 of
    // the format), under TYPE_CODE.
    std::uint64_t addPacked(std::uint32_t typeCode, const std::vector<std::int64_t>& values, int bits);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// C99 hexadecimal spelling of a double ("0x1.8p+1"), exact.
std::string hexFloat(double value);
// "tensor<fp32, [1, 4]>"; -1 is written "?".
std::string tensorType(const std::string& dtype, const std::vector<std::int64_t>& shape);
// VALUES as a nested list of SHAPE ("[[1, 2], [3, 4]]"), floats in hex.
std::string nestedList(const std::vector<double>& values, const std::vector<std::int64_t>& shape, bool floats);

// A feature of a description (metadata.json and the specification).
struct MilFeature {
    std::string name;
    std::string dataType;  // "Float32", "Float16", "Int32"
    std::vector<std::int64_t> shape;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // upper -1: unbounded
};

struct MilDescription {
    std::vector<MilFeature> inputs;
    std::vector<MilFeature> outputs;
    std::vector<MilFeature> states;
    std::map<std::string, std::string> userDefined;
    // Per function, for a multi-function specification.
    struct Function {
        std::string name;
        std::vector<MilFeature> inputs, outputs, states;
    };
    std::vector<Function> functions;
    std::string defaultFunction;
};

// Core ML's metadata.json (an array holding one object).
std::string coreMlMetadata(const MilDescription& description);

class MilWriter {
public:
    explicit MilWriter(std::string opset = "ios18");

    MilWeights& weights() { return weights_; }
    const MilWeights& weights() const { return weights_; }
    bool newSpelling() const { return opset_ == "ios18"; }
    const std::string& opset() const { return opset_; }

    // "int32" (program 1.3) or "tensor<int32, []>" (1.0).
    std::string scalarType(const std::string& dtype) const;
    // A scalar literal: "int32(1)" or "tensor<int32, []>(1)".
    std::string scalar(const std::string& dtype, const std::string& value) const;
    std::string text(const std::string& value) const;  // a string literal
    // An inline tensor literal; floats written in hex.
    std::string literal(const std::string& dtype, const std::vector<std::int64_t>& shape,
                        const std::vector<double>& values) const;
    // A tensor literal read from the weight file at OFFSET.
    std::string blob(const std::string& dtype, const std::vector<std::int64_t>& shape, std::uint64_t offset) const;

    // Starts a function (parameters written out: "tensor<fp32, [1, 4]> x").
    void function(const std::string& name, const std::vector<std::string>& parameters,
                  const std::string& attributes = {});
    // A const of NAME: in the weight file when it holds 10 or more elements
    // of fp16/fp32 (int8/uint8 with BLOB), inline otherwise. Gives NAME.
    std::string constant(const std::string& name, const std::string& dtype, const std::vector<std::int64_t>& shape,
                         const std::vector<double>& values, bool forceInline = false);
    // A scalar const ("int32", "1") or a string one ("string", "\"fp16\"").
    std::string constantScalar(const std::string& name, const std::string& dtype, const std::string& value);
    // One statement: RESULTS ("tensor<fp32, [1, 8]> y", or empty) = CALL,
    // with the op's name attribute (and EXTRA attributes) added.
    void op(const std::string& results, const std::string& call, const std::string& extra = {});
    // A raw line, as written.
    void raw(const std::string& line);
    void end(const std::vector<std::string>& outputs);

    std::string program() const;

    // X.mlmodelc: model.mil, weights/weight.bin (when any record),
    // metadata.json (when given).
    void writeCompiled(const std::filesystem::path& folder,
                       const std::optional<MilDescription>& description = {}) const;
    // X.mlpackage: Manifest.json, Data/com.apple.CoreML/model.mlmodel (the
    // program and DESCRIPTION as protobuf) and weights/weight.bin.
    void writePackage(const std::filesystem::path& folder, const MilDescription& description,
                      std::int64_t specificationVersion = 9) const;

private:
    std::string opset_;
    std::string text_;
    MilWeights weights_;
    int counter_ = 0;
};

// The specification of a program (the protobuf bytes of model.mlmodel),
// from the program's text as MilWriter wrote it.
std::string encodeSpecification(const std::string& programText, const MilDescription& description,
                                std::int64_t specificationVersion);
// A specification of Core ML's older neural-network kind (no program).
std::string encodeNeuralNetworkSpecification();

void writeBytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vd::ml::test
