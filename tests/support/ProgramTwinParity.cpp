/*
 * Walks a TorchScript set for its model folders and runs each one, function by function, beside
 * the folder at the same relative path in the program set. Both models get one shared set of
 * inputs, made from the TorchScript model's own description and then overridden by the caller's
 * examples. RecordingModel keeps what each prediction gave, and the kept outputs are compared
 * within the tolerance. The walk stops at the first folder or function that fails to load, run or
 * agree, and a run that compared nothing counts as a failure too.
 */
#include "tests/support/ProgramTwinParity.hpp"

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "tests/support/RecordingModel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vd::ml::test {
namespace {

namespace fs = std::filesystem;

// A TorchScript model folder: model.pt, or a metadata.json whose functions
// are module files beside it.
bool isTorchFolder(const fs::path& folder) {
    if (fs::exists(folder / "model.pt")) return true;
    if (!fs::exists(folder / "metadata.json")) return false;
    std::ifstream in(folder / "metadata.json");
    // Parsed without exceptions: broken JSON gives a discarded value, which is no object, so the
    // folder simply counts as no model instead of ending the walk.
    const auto metadata = nlohmann::json::parse(in, nullptr, false);
    if (!metadata.is_object() || !metadata.contains("functions") || !metadata["functions"].is_object()) return false;
    for (const auto& [name, entry] : metadata["functions"].items()) {
        // An entry is either the file name itself or an object holding it under "file". An object
        // without one gives an empty name, whose extension is not .pt.
        const std::string file = entry.is_string() ? entry.get<std::string>() : entry.value("file", std::string());
        if (fs::path(file).extension() == ".pt" && fs::exists(folder / file)) return true;
    }
    return false;
}

// A declared default shape wins, then the first enumerated shape, then the declared shape with its
// negative extents filled in. With extent 8, a shape of [1, -1] whose second range is 2 to 4
// becomes [1, 4]. An input without a shape gets one dimension of the whole extent.
std::vector<std::int64_t> madeShape(const FeatureDescription& input, std::int64_t extent) {
    if (input.defaultShape) return *input.defaultShape;
    if (!input.enumeratedShapes.empty()) return input.enumeratedShapes.front();
    auto shape = input.shape.value_or(std::vector<std::int64_t>{extent});
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] >= 0) continue;
        std::int64_t size = extent;
        if (d < input.shapeRanges.size()) {
            size = std::max(size, input.shapeRanges[d].lower);
            // An upper bound of zero or less sets no limit.
            if (input.shapeRanges[d].upper > 0) size = std::min(size, input.shapeRanges[d].upper);
        }
        shape[d] = size;
    }
    return shape;
}

// The seed grows by one per input, so two float inputs of the same shape still hold different
// waves; a product of a sine and a cosine stays within ±1.
DictionaryFeatureProvider madeInputs(const ModelDescription& description, std::int64_t extent) {
    DictionaryFeatureProvider inputs;
    int seed = 0;
    for (const auto& input : description.inputs) {
        const auto type = input.dataType.value_or(DataType::float32);
        MultiArray array(madeShape(input, extent), type);
        ++seed;
        for (std::int64_t i = 0; i < array.count(); ++i) {
            // Zero is a valid id for a table of any size; a lone integer is one, so that a length
            // or count is not empty.
            if (type == DataType::int32) array.set(i, array.count() == 1 ? 1 : 0);
            else
                array.set(i, std::sin(0.37 * static_cast<double>(i) + seed) * std::cos(0.011 * static_cast<double>(i)));
        }
        inputs.set(input.name, array);
    }
    return inputs;
}

struct Loaded {
    std::shared_ptr<Model> model;
    std::vector<fs::path> compiled;  // temporary folders to remove
};

// FOLDER's model (FUNCTION of it, when given); a package is compiled first.
Loaded load(const fs::path& folder, const std::string& function) {
    // The path of a compiled package is handed back with the model: the caller removes that folder
    // once it is done predicting.
    Loaded out;
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuOnly;
    if (!function.empty()) configuration.functionName = function;
    fs::path path = folder;
    if (folder.extension() == kPackageSuffix) {
        path = compileModel(folder);
        out.compiled.push_back(path);
    }
    out.model = loadModel(path, configuration);
    return out;
}

}  // namespace

::testing::AssertionResult programSetAgrees(const fs::path& torch, const fs::path& program, double tolerance,
                                            const ProgramTwinOptions& options) {
    std::vector<std::string> keys;
    std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
        if (isTorchFolder(folder)) {
            // The path relative to the set names the model in the options and finds its twin in
            // the other set. The walk does not go below a model folder.
            keys.push_back(fs::relative(folder, torch).generic_string());
            return;
        }
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_directory()) walk(entry.path());
    };
    walk(torch);
    std::sort(keys.begin(), keys.end());
    int compared = 0;
    for (const auto& key : keys) {
        if (options.keepAsTorchScript.count(key)) continue;
        // A model inside a package is loaded as the package on both sides.
        const auto package = key.find(std::string(kPackageSuffix) + "/");
        const std::string folder =
            package == std::string::npos ? key : key.substr(0, package + std::string(kPackageSuffix).size());
        // The empty name asks for the model's default function; it is replaced when the model
        // lists functions of its own.
        std::vector<std::string> functions{""};
        try {
            const auto first = load(torch / folder, "");
            for (const auto& path : first.compiled) fs::remove_all(path);
            if (!first.model->description().functionNames.empty()) functions = first.model->description().functionNames;
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << folder << " does not load: " << e.what();
        }
        for (const auto& function : functions) {
            const std::string what = function.empty() ? folder : folder + " " + function;
            ::testing::AssertionResult agrees = ::testing::AssertionSuccess();
            std::vector<fs::path> compiled;
            try {
                auto theirs = load(torch / folder, function), ours = load(program / folder, function);
                compiled = theirs.compiled;
                compiled.insert(compiled.end(), ours.compiled.begin(), ours.compiled.end());
                // Made once, from the TorchScript side, and given to both models: a difference in
                // the outputs then comes from the models and not from the inputs.
                DictionaryFeatureProvider inputs = madeInputs(theirs.model->description(), options.exampleExtent);
                const auto byFolder = options.examples.find(key);
                if (byFolder != options.examples.end()) {
                    const auto byFunction = byFolder->second.find(function);
                    if (byFunction != byFolder->second.end())
                        for (const auto& [name, array] : byFunction->second) inputs.set(name, array);
                }
                vd::test::RecordingModel reference(theirs.model), ourRecording(ours.model);
                reference.keepOutputs();
                ourRecording.keepOutputs();
                // Each model gets a state made by itself, new for this comparison, so nothing
                // carries over from another function's run.
                if (theirs.model->description().isStateful()) {
                    auto theirState = reference.makeState(), ourState = ourRecording.makeState();
                    reference.predict(inputs, *theirState);
                    ourRecording.predict(inputs, *ourState);
                } else {
                    reference.predict(inputs);
                    ourRecording.predict(inputs);
                }
                agrees = vd::test::keptOutputsAgree(reference, ourRecording, tolerance, what);
            } catch (const std::exception& e) {
                agrees = ::testing::AssertionFailure() << what << " does not run on its example inputs: " << e.what();
            }
            for (const auto& path : compiled) fs::remove_all(path);
            if (!agrees) return agrees;
            ++compared;
        }
    }
    // Without this a mistyped path or an empty set would pass.
    if (compared == 0) return ::testing::AssertionFailure() << "no model folder in " << torch;
    return ::testing::AssertionSuccess();
}

}  // namespace vd::ml::test
