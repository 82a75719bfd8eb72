/*
 * Turns the JSON a model folder declares about itself into feature descriptions, refusing
 * malformed declarations with a ModelError. readMetadataFile yields the parsed document.
 * parseFeatures and parseCreatorMetadata take an object out of it as their scope, while
 * parseProgramMetadata first unwraps a one-element array and reads every value in its text form.
 * On both routes an entry given as an object ends in completeFlexibility, which reconciles its
 * shapes and ranges into one shape with -1 for open dimensions. Nothing is shared between calls,
 * and the label handed down serves only the error texts.
 */
#include "platform/ml/format/ModelMetadata.hpp"

#include "platform/json/Json.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vd::ml::detail {

using nlohmann::json;

// Puts "Model ", the label and a space before the text, so `what` has to be a verb phrase: "cannot
// read metadata.json" for label "a" gives "Model a cannot read metadata.json". It always throws,
// which is why callers go on to use an optional right after a failed check.
void fail(ModelErrorCode code, const std::string& label, const std::string& what) {
    throw ModelError(code, "Model " + label + " " + what);
}

// The limit counts bytes: a name of 201 bytes becomes its first 200 followed by "...".
std::string inQuotes(const std::string& name) {
    // Names come from model files: a huge one is cut short.
    return "\"" + (name.size() > 200 ? name.substr(0, 200) + "..." : name) + "\"";
}

// Open extents are written as they are: {1, -1, 80} gives "[1, -1, 80]", and an empty shape gives
// "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// An empty shape passes: it has no dimensions, and the count stays at 1.
void checkDeclaredShape(const std::vector<std::int64_t>& shape, const std::string& label, const std::string& feature) {
    if (shape.size() > kMaxDeclaredRank)
        fail(ModelErrorCode::invalidModel, label,
             "declares a shape for " + inQuotes(feature) + " with more than " + std::to_string(kMaxDeclaredRank) +
                 " dimensions");
    // A shape may size a tensor that is made at load (a state) or by a
    // caller; one beyond any real model's is refused here rather than
    // zero-filled, or overflowing the count.
    std::int64_t elements = 1;
    for (const auto extent : shape) {
        if (extent < -1)
            fail(ModelErrorCode::invalidModel, label, "declares an invalid shape for " + inQuotes(feature));
        // Open (-1) and zero extents stay out of the product, which also keeps zero from becoming
        // the divisor below. The bound thus holds for the remaining extents alone: [0, 1048576,
        // 1048576] is refused although it holds no elements.
        if (extent <= 0) continue;
        // Dividing the limit instead of multiplying first keeps the product from overflowing. With
        // 2^20 elements so far, an extent of 256 gives 2^28 / 256 = 2^20, which is not exceeded,
        // so exactly 2^28 elements are allowed; an extent of 512 gives 2^19 and is refused.
        if (elements > kMaxDeclaredElements / extent)
            fail(ModelErrorCode::invalidModel, label,
                 "declares a shape for " + inQuotes(feature) + " with more than " +
                     std::to_string(kMaxDeclaredElements) + " elements");
        elements *= extent;
    }
}

void completeFlexibility(FeatureDescription& feature, const std::string& label) {
    const auto mismatch = [&] {
        fail(ModelErrorCode::invalidModel, label,
             "declares flexible shapes of different ranks for " + inQuotes(feature.name));
    };
    // The first source present sets the rank, and each later one has to match it. The
    // per-dimension loop at the end relies on this when it indexes every enumerated shape and
    // range with the same d.
    std::optional<std::size_t> rank;
    if (feature.shape) rank = feature.shape->size();
    for (const auto& allowed : feature.enumeratedShapes) {
        checkDeclaredShape(allowed, label, feature.name);
        for (const auto extent : allowed)
            if (extent < 0)
                fail(ModelErrorCode::invalidModel, label,
                     "declares an enumerated shape with a flexible extent for " + inQuotes(feature.name));
        if (rank && *rank != allowed.size()) mismatch();
        rank = allowed.size();
    }
    if (!feature.shapeRanges.empty()) {
        if (rank && *rank != feature.shapeRanges.size()) mismatch();
        rank = feature.shapeRanges.size();
        // An upper bound of -1 means no limit, so {1, -1} passes, while {4, 2} and {-1, 5} are
        // refused.
        for (const auto& range : feature.shapeRanges)
            if (range.lower < 0 || range.upper < -1 || (range.upper >= 0 && range.upper < range.lower))
                fail(ModelErrorCode::invalidModel, label,
                     "declares an invalid size range for " + inQuotes(feature.name));
    }
    if (feature.defaultShape) {
        checkDeclaredShape(*feature.defaultShape, label, feature.name);
        if (rank && *rank != feature.defaultShape->size()) mismatch();
        rank = feature.defaultShape->size();
    }
    // With no shape, enumeration, range or default there is nothing to derive from; `shape` stays
    // unset, which differs from an empty shape of rank 0.
    if (!rank) return;
    // The starting point is the declared shape, else the default, else the first enumerated shape,
    // else all dimensions open. The loop below then opens or fixes single dimensions of it.
    std::vector<std::int64_t> shape = feature.shape.value_or(feature.defaultShape.value_or(
        !feature.enumeratedShapes.empty() ? feature.enumeratedShapes.front() : std::vector<std::int64_t>(*rank, -1)));
    // For the enumerated shapes [1, 80] and [1, 160] dimension 0 agrees and stays 1, while
    // dimension 1 differs and becomes -1.
    for (std::size_t d = 0; d < *rank; ++d) {
        for (const auto& allowed : feature.enumeratedShapes)
            if (allowed[d] != feature.enumeratedShapes.front()[d]) shape[d] = -1;
        // Ranges have the last word, over a declared extent too: {1, 1} and {1, 448} give [1, -1].
        // An unlimited range can't pass for a single size, since its lower bound is at least 0 and
        // its upper is -1.
        if (!feature.shapeRanges.empty()) {
            const auto& range = feature.shapeRanges[d];
            shape[d] = range.lower == range.upper ? range.lower : -1;
        }
    }
    // One-size ranges write extents that no earlier check has seen, and a rank set by ranges alone
    // has not been held to the limit yet, so the result is checked as a whole.
    checkDeclaredShape(shape, label, feature.name);
    feature.shape = std::move(shape);
}

namespace {

// Gives nothing unless every item is an integer: 1.5 or "3" spoils the whole list. An empty array
// is valid and gives an empty shape. Sign and size are left to checkDeclaredShape.
std::optional<std::vector<std::int64_t>> extentsOf(const json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::int64_t> extents;
    for (const auto& item : list) {
        if (!item.is_number_integer()) return std::nullopt;
        extents.push_back(item.get<std::int64_t>());
    }
    return extents;
}

// [[1, 3], [2, 3]] as shapes; nothing when it is not a list of lists of
// integers (or holds more entries than any model declares).
std::optional<std::vector<std::vector<std::int64_t>>> shapesOf(const json& list) {
    if (!list.is_array() || list.size() > 4096) return std::nullopt;
    std::vector<std::vector<std::int64_t>> shapes;
    for (const auto& item : list) {
        auto extents = extentsOf(item);
        if (!extents) return std::nullopt;
        shapes.push_back(std::move(*extents));
    }
    return shapes;
}

// Each entry has to be a [lower, upper] pair. Any negative upper bound is folded into -1, so [[1,
// 448], [1, -5]] gives {1, 448} and {1, -1}. A negative lower bound passes here and is refused by
// completeFlexibility.
std::optional<std::vector<DimensionRange>> rangesOf(const json& list) {
    const auto pairs = shapesOf(list);
    if (!pairs) return std::nullopt;
    std::vector<DimensionRange> ranges;
    for (const auto& pair : *pairs) {
        if (pair.size() != 2) return std::nullopt;
        ranges.push_back({pair[0], pair[1] < 0 ? -1 : pair[1]});
    }
    return ranges;
}

FeatureDescription parseFeature(const json& entry, const std::string& label, const char* section) {
    FeatureDescription feature;
    // A bare string is an entry with a name only; type and shape stay unset, so there is nothing
    // to reconcile.
    if (entry.is_string()) {
        feature.name = entry.get<std::string>();
        return feature;
    }
    // The order of the tests matters: on a const JSON object, operator[] with a missing key is
    // undefined, so contains has to come first.
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
        fail(ModelErrorCode::invalidModel, label, std::string("has an entry without a name in \"") + section + "\"");
    feature.name = entry["name"].get<std::string>();
    if (entry.contains("dataType")) {
        const auto& typeName = entry["dataType"];
        const auto type = typeName.is_string() ? parseDataType(typeName.get<std::string>()) : std::nullopt;
        // An unknown type name refuses the model here, whereas parseSchemaEntry leaves such a type
        // unset.
        if (!type)
            fail(ModelErrorCode::invalidModel, label,
                 "declares an unknown dataType " + vd::json::excerpt(typeName.dump()) + " for " +
                     inQuotes(feature.name));
        feature.dataType = type;
    }
    // Throws through fail, so each optional dereferenced after a call to it holds a value.
    const auto invalid = [&](const char* key) {
        fail(ModelErrorCode::invalidModel, label,
             std::string("declares an invalid ") + key + " for " + inQuotes(feature.name));
    };
    if (entry.contains("shape")) {
        auto extents = extentsOf(entry["shape"]);
        if (!extents) invalid("shape");
        // Has to be checked before completeFlexibility, which may replace an oversized extent with
        // -1 before its own check. The other shapes are checked there as they were declared.
        checkDeclaredShape(*extents, label, feature.name);
        feature.shape = std::move(*extents);
    }
    if (entry.contains("defaultShape")) {
        auto extents = extentsOf(entry["defaultShape"]);
        if (!extents) invalid("defaultShape");
        feature.defaultShape = std::move(*extents);
    }
    if (entry.contains("enumeratedShapes")) {
        auto shapes = shapesOf(entry["enumeratedShapes"]);
        if (!shapes) invalid("enumeratedShapes");
        feature.enumeratedShapes = std::move(*shapes);
    }
    if (entry.contains("shapeRange")) {
        auto ranges = rangesOf(entry["shapeRange"]);
        if (!ranges) invalid("shapeRange");
        feature.shapeRanges = std::move(*ranges);
    }
    completeFlexibility(feature, label);
    return feature;
}

}  // namespace

// A null result stands for a missing file, and parseProgramMetadata turns it into nothing. A file
// holding just the JSON value null reads the same.
json readMetadataFile(const std::filesystem::path& folder, const std::string& label) {
    const auto file = folder / "metadata.json";
    std::error_code ec;
    // With an error code given, exists returns false instead of throwing, so a failed lookup
    // counts as a missing file.
    if (!std::filesystem::exists(file, ec)) return json();
    std::ifstream stream(file, std::ios::binary);
    if (!stream) fail(ModelErrorCode::invalidModel, label, "cannot read metadata.json");
    std::ostringstream text;
    text << stream.rdbuf();
    try {
        // Our parser's message quotes a short, printable excerpt of the
        // text, never a huge or binary token of a broken download.
        return vd::json::parse(text.str());
    } catch (const vd::json::JsonError& e) {
        fail(ModelErrorCode::invalidModel, label, std::string("has an unreadable metadata.json: ") + e.what());
    }
}

// Nothing means the section is absent, while an empty list means it was declared empty. Entries
// keep their order, and one bad entry refuses the whole model.
std::optional<std::vector<FeatureDescription>> parseFeatures(const json& scope, const char* section,
                                                             const std::string& label) {
    if (!scope.is_object() || !scope.contains(section)) return std::nullopt;
    const auto& list = scope[section];
    if (!list.is_array())
        fail(ModelErrorCode::invalidModel, label, std::string("has a \"") + section + "\" entry that is not a list");
    std::vector<FeatureDescription> features;
    for (const auto& entry : list) features.push_back(parseFeature(entry, label, section));
    return features;
}

std::map<std::string, std::string> parseCreatorMetadata(const json& scope, const std::string& label) {
    std::map<std::string, std::string> pairs;
    if (!scope.is_object() || !scope.contains("userDefinedMetadata")) return pairs;
    const auto& entries = scope["userDefinedMetadata"];
    if (entries.is_null()) return pairs;
    if (!entries.is_object())
        fail(ModelErrorCode::invalidModel, label, "has a \"userDefinedMetadata\" entry that is not an object");
    // Strings are taken as they are, because dump would add quotes and escapes to them: {"a": "x",
    // "b": 3, "c": true} gives x, 3 and true.
    for (const auto& item : entries.items())
        pairs[item.key()] = item.value().is_string() ? item.value().get<std::string>() : item.value().dump();
    return pairs;
}

namespace {

// Core ML writes every value of a feature as text, lists included
// ("[1, 128, 3000]").
std::optional<json> listInText(const json& entry, const char* key) {
    // There are three outcomes: nothing when the key is absent, the list when it can be read, and
    // a null value when it is there but unusable. extentsOf and shapesOf reject null, so the
    // caller reports the last case as invalid rather than as absent.
    if (!entry.contains(key)) return std::nullopt;
    const auto& value = entry[key];
    if (value.is_array()) return value;
    if (!value.is_string()) return json();
    try {
        return vd::json::parse(value.get<std::string>());
    } catch (const vd::json::JsonError&) {
        return json();
    }
}

// Matches case exactly. coreMlTypeName is the way back and writes float64 as "Double", which is
// accepted here.
std::optional<DataType> coreMlDataType(const std::string& name) {
    if (name == "Float32") return DataType::float32;
    if (name == "Float16") return DataType::float16;
    if (name == "Double" || name == "Float64") return DataType::float64;
    if (name == "Int32") return DataType::int32;
    return std::nullopt;
}

FeatureDescription parseSchemaEntry(const json& entry, const std::string& label, const char* section) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
        fail(ModelErrorCode::invalidModel, label,
             std::string("has an entry without a name in \"") + section + "\" of metadata.json");
    FeatureDescription feature;
    feature.name = entry["name"].get<std::string>();
    const auto invalid = [&](const char* key) {
        fail(ModelErrorCode::invalidModel, label,
             std::string("declares an invalid ") + key + " for " + inQuotes(feature.name) + " in metadata.json");
    };
    if (entry.contains("dataType")) {
        if (!entry["dataType"].is_string()) invalid("dataType");
        // An element type this layer does not hand out (Int8 is one) is
        // left to the program's own declaration.
        feature.dataType = coreMlDataType(entry["dataType"].get<std::string>());
    }
    if (const auto shape = listInText(entry, "shape")) {
        auto extents = extentsOf(*shape);
        if (!extents) invalid("shape");
        checkDeclaredShape(*extents, label, feature.name);
        feature.shape = *extents;
    }
    // The flag counts only as the text "1"; a JSON true or number 1 leaves the feature fixed, and
    // any enumerated shapes or ranges beside it are then not read.
    const bool flexible = entry.contains("hasShapeFlexibility") && entry["hasShapeFlexibility"].is_string() &&
                          entry["hasShapeFlexibility"].get<std::string>() == "1";
    if (flexible) {
        // The written shape of a flexible feature is its default.
        feature.defaultShape = feature.shape;
        // completeFlexibility now derives the shape anew: a written "[1, 128]" with the ranges
        // "[[1, 1], [1, 448]]" ends as default [1, 128] and shape [1, -1].
        feature.shape.reset();
        if (const auto list = listInText(entry, "enumeratedShapes")) {
            auto shapes = shapesOf(*list);
            if (!shapes) invalid("enumeratedShapes");
            feature.enumeratedShapes = std::move(*shapes);
        }
        if (const auto list = listInText(entry, "shapeRange")) {
            auto ranges = rangesOf(*list);
            if (!ranges) invalid("shapeRange");
            feature.shapeRanges = std::move(*ranges);
        }
    }
    completeFlexibility(feature, label);
    return feature;
}

// An absent or null section gives an empty list, so unlike with parseFeatures the caller can't
// tell it from one declared empty.
std::vector<FeatureDescription> parseSchema(const json& scope, const char* section, const std::string& label) {
    std::vector<FeatureDescription> features;
    if (!scope.contains(section) || scope[section].is_null()) return features;
    if (!scope[section].is_array())
        fail(ModelErrorCode::invalidModel, label,
             std::string("has a \"") + section + "\" entry in metadata.json that is not a list");
    for (const auto& entry : scope[section]) features.push_back(parseSchemaEntry(entry, label, section));
    return features;
}

}  // namespace

std::optional<ProgramMetadata> parseProgramMetadata(const json& metadata, const std::string& label) {
    if (metadata.is_null()) return std::nullopt;
    if (!metadata.is_array() || metadata.size() != 1 || !metadata[0].is_object())
        fail(ModelErrorCode::invalidModel, label, "has a metadata.json that is not a list holding one object");
    const json& scope = metadata[0];
    ProgramMetadata result;
    result.inputs = parseSchema(scope, "inputSchema", label);
    result.outputs = parseSchema(scope, "outputSchema", label);
    result.states = parseSchema(scope, "stateSchema", label);
    result.creatorDefinedMetadata = parseCreatorMetadata(scope, label);
    // The model type is optional information: one of an unexpected form is left unset, where a
    // malformed schema would refuse the model.
    if (scope.contains("modelType") && scope["modelType"].is_object() && scope["modelType"].contains("name") &&
        scope["modelType"]["name"].is_string())
        result.modelType = scope["modelType"]["name"].get<std::string>();
    return result;
}

}  // namespace vd::ml::detail
