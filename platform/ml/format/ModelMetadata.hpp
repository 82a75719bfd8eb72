#pragma once

// Internal to the model layer: reading what a model folder declares about
// itself in metadata.json, in either of the two forms the layer meets (our
// own object for TorchScript folders, Core ML's one-element array for
// compiled programs), and the bounds every declared shape is held to.

#include "platform/ml/Model.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vd::ml::detail {

// The largest tensor a declaration may describe: 2^28 elements (1 GiB of
// float32), beyond the largest state or input of any speech model.
constexpr std::int64_t kMaxDeclaredElements = std::int64_t{1} << 28;
constexpr std::size_t kMaxDeclaredRank = 16;

[[noreturn]] void fail(ModelErrorCode code, const std::string& label, const std::string& what);
std::string inQuotes(const std::string& name);
std::string shapeText(const std::vector<std::int64_t>& shape);

// Refuses (invalidModel) a declared shape of FEATURE with more than
// kMaxDeclaredElements elements in its fixed extents, more than
// kMaxDeclaredRank dimensions, or an extent below -1.
void checkDeclaredShape(const std::vector<std::int64_t>& shape, const std::string& label, const std::string& feature);

// Makes a feature's flexibility consistent: every enumerated shape and the
// ranges are checked like a declared shape and must agree in rank; a
// missing `shape` is derived from them (-1 where the entries differ, or
// where a range is not one size); a declared one gets -1 wherever they
// leave a dimension open.
void completeFlexibility(FeatureDescription& feature, const std::string& label);

// The metadata.json of FOLDER, parsed; null when there is none. Refuses
// (invalidModel) an unreadable file, quoting only a short excerpt of it.
nlohmann::json readMetadataFile(const std::filesystem::path& folder, const std::string& label);

// Our own form: SCOPE[SECTION] as a list of features, when present.
std::optional<std::vector<FeatureDescription>> parseFeatures(const nlohmann::json& scope, const char* section,
                                                             const std::string& label);
// SCOPE["userDefinedMetadata"] as text pairs (numbers and flags written as
// their JSON text); empty when absent.
std::map<std::string, std::string> parseCreatorMetadata(const nlohmann::json& scope, const std::string& label);

// What Core ML's metadata.json (an array holding one object) says of a
// compiled program.
struct ProgramMetadata {
    std::vector<FeatureDescription> inputs;
    std::vector<FeatureDescription> outputs;
    std::vector<FeatureDescription> states;
    std::map<std::string, std::string> creatorDefinedMetadata;
    std::optional<std::string> modelType;  // "MLModelType_mlProgram", ...
};
// Null METADATA gives nothing; anything not in Core ML's form is refused.
std::optional<ProgramMetadata> parseProgramMetadata(const nlohmann::json& metadata, const std::string& label);

}  // namespace vd::ml::detail
