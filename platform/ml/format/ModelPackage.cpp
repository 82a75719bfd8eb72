/*
 * Works out which form of model a path holds and turns it into a compiled folder. locateModel
 * classifies the path, following a package's manifest to its root item, and says where the model
 * and the root of its weight paths lie. compileModel starts from that answer: it copies a form
 * that is already runnable, or reads and validates a protobuf specification and writes program
 * text, weights, metadata and archive from it. The forms are tested in a fixed order and the first
 * match wins, so moving a test changes what a mixed folder is taken for.
 */
#include "platform/ml/format/ModelPackage.hpp"

#include "platform/json/Json.hpp"
#include "platform/ml/format/MilProgram.hpp"
#include "platform/ml/format/MilProto.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/format/ModelMetadata.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace vd::ml {

namespace fs = std::filesystem;

namespace detail {

namespace {

// Relative to the package's Data folder; used when there is no manifest or it names no root model.
constexpr const char* kDefaultPackageItem = "com.apple.CoreML/model.mlmodel";
// A manifest or a specification larger than this is no model's.
constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;

// This and the two tests below use the error-code overloads, so a path that can't be examined
// counts as absent instead of throwing. They follow links: a link to a file is a file here.
bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A relative path that stays inside its folder.
bool isContained(const std::string& text) {
    // The test is on the text alone. "com.apple.CoreML/model.mlmodel" passes; "/x", "../x" and
    // "x/" are refused, the last because a trailing slash yields an empty part.
    if (text.empty() || text.front() == '/') return false;
    for (const auto& part : fs::path(text))
        if (part == ".." || part.empty()) return false;
    // System calls take a path as a C string and would stop at a zero byte, opening something
    // other than the path checked here.
    return text.find('\0') == std::string::npos;
}

std::string readSmallFile(const fs::path& path, std::uintmax_t limit, const std::string& label) {
    std::error_code error;
    // The size is tested before reading, so an oversized file is never loaded into memory.
    const auto size = fs::file_size(path, error);
    if (error || size > limit) fail(ModelErrorCode::invalidModel, label, "cannot read " + path.filename().string());
    std::ifstream stream(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end-of-file bit, so it is reported here and not
    // taken for an empty file.
    if (!stream && !stream.eof()) fail(ModelErrorCode::invalidModel, label, "cannot read " + path.filename().string());
    return bytes;
}

// The package's root item through its manifest: "Data/" + the item's path.
fs::path packageItem(const fs::path& package, const std::string& label) {
    const fs::path manifest = package / "Manifest.json";
    if (!isFile(manifest)) return package / "Data" / kDefaultPackageItem;
    nlohmann::json document;
    try {
        document = vd::json::parse(readSmallFile(manifest, kMaxManifestBytes, label));
    } catch (const vd::json::JsonError& e) {
        fail(ModelErrorCode::invalidModel, label, std::string("has an unreadable Manifest.json: ") + e.what());
    }
    const auto bad = [&](const std::string& what) {
        fail(ModelErrorCode::invalidModel, label, "has a Manifest.json " + what);
    };
    if (!document.is_object()) bad("that is not an object");
    if (!document.contains("rootModelIdentifier")) return package / "Data" / kDefaultPackageItem;
    const auto& root = document["rootModelIdentifier"];
    // A missing table becomes a null value, which the is_object test below refuses with the same
    // message as an unlisted root.
    const auto& items = document.contains("itemInfoEntries") ? document["itemInfoEntries"] : nlohmann::json();
    if (!root.is_string() || !items.is_object() || !items.contains(root.get<std::string>()))
        bad("whose root model is not among its items");
    const auto& item = items[root.get<std::string>()];
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) bad("whose root item has no path");
    const std::string path = item["path"].get<std::string>();
    // Has to come before the join: appending an absolute path with operator/ discards everything
    // to its left, so "Data" would no longer lead the result.
    if (!isContained(path)) bad("whose root item lies outside the package");
    return package / "Data" / path;
}

// Meant for a folder in which no other form was found, since an archive whose head
// isProgramArchive doesn't recognise is enough for a yes.
bool looksLikeNeuralNetwork(const fs::path& folder) {
    if (pathExists(folder / "model.espresso.net") || pathExists(folder / "model" / "coremldata.bin")) return true;
    const fs::path archive = folder / "coremldata.bin";
    if (!isFile(archive)) return false;
    std::ifstream stream(archive, std::ios::binary);
    unsigned char head[4] = {};
    stream.read(reinterpret_cast<char*>(head), 4);
    // gcount limits the view to the bytes really read, so a file shorter than four bytes is not
    // judged by the zeros that fill the array.
    return !mil::isProgramArchive(std::span<const std::uint8_t>(head, static_cast<std::size_t>(stream.gcount())));
}

// Shared by the folder and the specification route, so both report the older form with the same
// code and message.
[[noreturn]] void olderForm(const std::string& label) {
    fail(ModelErrorCode::notFound, label,
         "is in Core ML's older neural-network form, which this build cannot run (it runs ML programs and "
         "TorchScript)");
}

}  // namespace

mil::SpecModel readProgramSpecification(const fs::path& path, const std::string& label) {
    // A specification holds a program's text in protobuf form, not its
    // weights: a few megabytes at most.
    const std::string bytes = readSmallFile(path, std::uintmax_t{1} << 30, label);
    const mil::Origin origin{label, path.string(), false};
    auto specification = mil::readSpecification(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), origin);
    // Tested before the general refusal, which would otherwise report this kind as invalidModel.
    if (specification.kind == mil::ModelKind::neuralNetwork) olderForm(label);
    if (specification.kind != mil::ModelKind::program) fail(ModelErrorCode::invalidModel, label, "holds no ML program");
    mil::validate(specification.program, origin);
    return specification;
}

LocatedModel locateModel(const fs::path& path, const std::string& label) {
    if (!pathExists(path)) fail(ModelErrorCode::notFound, label, "not found: no such folder");
    // A bare file is taken for a specification without a look inside; readProgramSpecification
    // judges its content later. Its weight paths start from the folder around it.
    if (isFile(path)) return {ModelForm::specification, path, path.parent_path()};
    if (!isFolder(path)) fail(ModelErrorCode::notFound, label, "not found: not a folder");
    // A TorchScript folder holds model.pt, or only the per-function files
    // its own metadata.json names.
    if (isFile(path / "model.pt") ||
        (isFile(path / "metadata.json") && !isFile(path / "model.mil") && !isFile(path / "coremldata.bin") &&
         !isFile(path / "Manifest.json") && path.extension() != ".mlpackage"))
        return {ModelForm::torchScript, path, path};
    // Reached only without a model.pt. A program folder that also has a metadata.json gets here
    // because the TorchScript test above excludes one with a model.mil.
    if (isFile(path / "model.mil")) return {ModelForm::program, path, path};
    // The extension alone is enough: a .mlpackage without a manifest is looked up at the default
    // item.
    if (isFile(path / "Manifest.json") || path.extension() == ".mlpackage") {
        const fs::path item = packageItem(path, label);
        // The item is classified like any folder given directly, so a program inside a package
        // gets the item's folder, not the package, as the root of its weight paths.
        if (isFolder(item)) return locateModel(item, label);
        // The root item itself need not exist here. As this comes before the test for a
        // specification file, a model.pt beside one wins.
        if (isFile(item.parent_path() / "model.pt"))
            return {ModelForm::torchScript, item.parent_path(), item.parent_path()};
        if (isFile(item)) return {ModelForm::specification, item, item.parent_path()};
        fail(ModelErrorCode::notFound, label,
             "holds no model specification (Data/" + std::string(kDefaultPackageItem) + ")");
    }
    // Comes last because a compiled program has a coremldata.bin too. A folder with a program's
    // archive but no model.mil passes on to the message below.
    if (looksLikeNeuralNetwork(path)) olderForm(label);
    fail(ModelErrorCode::notFound, label, "holds no model: no model.mil, model.pt or package manifest");
}

namespace {

// Writes the names coreMlDataType reads back. The return after the switch serves only a value
// outside the four cases.
std::string coreMlTypeName(DataType type) {
    switch (type) {
        case DataType::float32: return "Float32";
        case DataType::float16: return "Float16";
        case DataType::float64: return "Double";
        case DataType::int32: return "Int32";
    }
    return "Float32";
}

// {1, 128} gives "[1, 128]", the text form that listInText parses again on reading.
std::string listText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Flags and lists are written as text because parseSchemaEntry expects them so: it compares
// hasShapeFlexibility with the string "1". An unset type or shape leaves its key out.
nlohmann::json schemaEntry(const FeatureDescription& feature, bool state) {
    nlohmann::json entry;
    entry["name"] = feature.name;
    entry["type"] = state ? "State" : "MultiArray";
    entry["isOptional"] = "0";
    entry["shortDescription"] = "";
    if (feature.dataType) entry["dataType"] = coreMlTypeName(*feature.dataType);
    const bool flexible = !feature.enumeratedShapes.empty() || !feature.shapeRanges.empty();
    entry["hasShapeFlexibility"] = flexible ? "1" : "0";
    // A flexible feature writes its default shape, not the derived one with -1 in it. With default
    // [1, 128] and ranges {1, 1} and {1, 448} the entry gets shape "[1, 128]" and shapeRange "[[1,
    // 1], [1, 448]]", from which parseSchemaEntry derives [1, -1] again.
    if (const auto& shape = flexible ? feature.defaultShape : feature.shape) entry["shape"] = listText(*shape);
    if (!feature.enumeratedShapes.empty()) {
        std::string text = "[";
        for (std::size_t i = 0; i < feature.enumeratedShapes.size(); ++i)
            text += (i ? ", " : "") + listText(feature.enumeratedShapes[i]);
        entry["enumeratedShapes"] = text + "]";
    }
    if (!feature.shapeRanges.empty()) {
        std::string text = "[";
        for (std::size_t i = 0; i < feature.shapeRanges.size(); ++i)
            text += (i ? ", " : "") + listText({feature.shapeRanges[i].lower, feature.shapeRanges[i].upper});
        entry["shapeRange"] = text + "]";
    }
    return entry;
}

// The result is an array holding one object, the only form parseProgramMetadata accepts.
std::string programMetadata(const mil::SpecDescription& description, std::int64_t specificationVersion,
                            const std::string& className) {
    nlohmann::json object;
    object["metadataOutputVersion"] = "3.0";
    object["specificationVersion"] = specificationVersion;
    object["modelType"] = {{"name", "MLModelType_mlProgram"}};
    object["generatedClassName"] = className;
    object["method"] = "predict";
    object["isUpdatable"] = "0";
    object["modelParameters"] = nlohmann::json::array();
    for (const auto& [section, features, state] : {std::tuple{"inputSchema", &description.inputs, false},
                                                   std::tuple{"outputSchema", &description.outputs, false},
                                                   std::tuple{"stateSchema", &description.states, true}}) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& feature : *features) list.push_back(schemaEntry(feature, state));
        // Empty inputs and outputs are still written as [], while an empty state list is left out;
        // parseSchema reads both as an empty list.
        if (!list.empty() || std::string(section) != "stateSchema") object[section] = std::move(list);
    }
    object["userDefinedMetadata"] = description.creatorDefinedMetadata;
    return nlohmann::json::array({object}).dump(2);
}

void writeFile(const fs::path& path, std::string_view bytes, const std::string& label) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk shows in the stream's state before it is
    // tested.
    stream.close();
    if (!stream) fail(ModelErrorCode::invalidModel, label, "cannot write " + path.string());
}

// Copies FROM (a file or a folder, links not followed) to TO.
void copyItem(const fs::path& from, const fs::path& to, const std::string& label) {
    std::error_code error;
    // No overwrite option is given, so a file already at the target is an error. Links inside a
    // copied folder are skipped as well.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
    if (error)
        fail(ModelErrorCode::invalidModel, label, "cannot copy " + from.filename().string() + ": " + error.message());
}

// A fresh folder only this user may enter, named after STEM, in the
// system's temporary folder.
fs::path privateFolder(const std::string& stem, const std::string& label) {
    std::string safe;
    // Works byte by byte: "My Model" becomes "My_Model". The cast is needed because isalnum is
    // undefined for negative values, which a plain char may hold.
    for (const char c : stem)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    if (safe.empty()) safe = "model";
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    // The stem is cut to 80 bytes to keep the folder name short. The six X must stay at the end:
    // mkdtemp replaces them in place, so `pattern` holds the real name once the call succeeds.
    std::string pattern = (base / (safe.substr(0, 80) + ".mlmodelc-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail(ModelErrorCode::invalidModel, label,
             "cannot make a temporary folder: " + std::string(std::strerror(errno)));
    return pattern;
}

}  // namespace

}  // namespace detail

// Returns a new folder that is the caller's to delete. The package is located before that folder
// is made, so a path that is refused leaves nothing behind.
fs::path compileModel(const fs::path& package) {
    using namespace detail;
    const std::string label = package.string();
    const LocatedModel located = locateModel(package, label);
    const fs::path output = privateFolder(package.stem().string(), label);
    try {
        switch (located.form) {
            // located.path may lie deep inside a package; its entries are copied straight into the
            // output, so the manifest and the Data level are dropped.
            case ModelForm::torchScript:
            case ModelForm::program:
                // Already in a form the layer runs: a copy, so the caller may
                // delete or move the result like any compiled folder.
                for (const auto& entry : fs::directory_iterator(located.path))
                    copyItem(entry.path(), output / entry.path().filename(), label);
                break;
            case ModelForm::specification: {
                // Reading includes validation, so nothing is written for a program that is
                // refused.
                const auto specification = readProgramSpecification(located.path, label);
                writeFile(output / "model.mil", mil::printText(specification.program), label);
                // A program without a weights folder is accepted. The name is kept because the
                // output folder becomes the new model root, from which weight paths are resolved.
                if (isFolder(located.modelRoot / "weights"))
                    copyItem(located.modelRoot / "weights", output / "weights", label);
                // Without a description no metadata.json is written; readMetadataFile then gives
                // null for the result, and parseProgramMetadata nothing.
                if (specification.description)
                    writeFile(output / "metadata.json",
                              programMetadata(*specification.description, specification.specificationVersion,
                                              package.stem().string()),
                              label);
                // Always: a compiled folder is known by its archive (the
                // model cache counts it complete by it).
                writeFile(output / "coremldata.bin",
                          mil::compiledArchive(specification.descriptionBytes, specification.specificationVersion),
                          label);
                break;
            }
        }
    } catch (...) {
        // The error-code overload keeps a failed removal from replacing the exception that is
        // passed on below.
        std::error_code ignored;
        fs::remove_all(output, ignored);
        throw;
    }
    return output;
}

}  // namespace vd::ml
