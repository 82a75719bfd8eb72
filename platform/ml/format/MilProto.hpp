#pragma once

// Internal to the model layer: the protobuf forms of Core ML models, read
// by a small wire reader of our own: the model specification inside an
// ".mlpackage" (its description and its program) and the description
// archived in a compiled folder's "coremldata.bin".

#include "platform/ml/format/MilProgram.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd::ml::mil {

struct DescribedFunction {
    std::string name;
    std::vector<FeatureDescription> inputs;
    std::vector<FeatureDescription> outputs;
    std::vector<FeatureDescription> states;
};

// A model's description as its protobuf model file (model.mlmodel) states it.
struct SpecDescription {
    std::vector<FeatureDescription> inputs;
    std::vector<FeatureDescription> outputs;
    std::vector<FeatureDescription> states;
    std::vector<DescribedFunction> functions;
    std::string defaultFunctionName;
    std::map<std::string, std::string> creatorDefinedMetadata;
};

enum class ModelKind { program, neuralNetwork, other, none };

struct SpecModel {
    std::int64_t specificationVersion = 0;
    ModelKind kind = ModelKind::none;
    std::optional<SpecDescription> description;
    std::string descriptionBytes;  // the description message as stored
    Program program;               // for a program
};

// Reads a model specification ("model.mlmodel"). Refuses (invalidModel,
// naming the file) a truncated message, one nested too deep, a wrong wire
// type, an unknown data type, or a program the text form could not hold.
SpecModel readSpecification(std::span<const std::uint8_t> bytes, const Origin& origin);

// Reads a description message.
SpecDescription readDescription(std::span<const std::uint8_t> bytes, const Origin& origin);

// The description archived in a compiled folder's "coremldata.bin";
// nothing when the archive is not one of a program (its first word is not
// 502). A damaged archive of a program is refused.
std::optional<SpecDescription> readCompiledDescription(std::span<const std::uint8_t> bytes, const Origin& origin);
// Whether a "coremldata.bin" starts as a program's archive does.
bool isProgramArchive(std::span<const std::uint8_t> bytes) noexcept;

// A "coremldata.bin" archiving DESCRIPTION (a description message).
std::string compiledArchive(std::string_view description, std::int64_t specificationVersion);

}  // namespace vd::ml::mil
