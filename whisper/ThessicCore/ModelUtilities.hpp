#pragma once

// Finding a model in a folder and reading its declared dimensions.
//
// A model is a compiled folder "<Name>.mlmodelc", or a package
// "<Name>.mlpackage" whose model lies at Data/com.apple.CoreML/model.mlmodel
// inside it; both hold the runtime's model files (model.pt and
// metadata.json).

#include "platform/ml/Model.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vd::whisper {

namespace ModelUtilities {
// The compiled model of NAME in FOLDER, or the model inside the package
// when only the package is there. Always a path, existing or not.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name);
// With RECURSIVE, a compiled model of that name anywhere below FOLDER
// (the direct one first); the direct compiled path when there is none.
std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name, bool recursive);
// The first compiled model directly in FOLDER (in listing order), else
// the model of the first package; none when there is neither or the
// folder cannot be listed.
std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& folder);

// Extent POSITION of the declared shape of the named input (output);
// none without a model, a feature of that name, a declared shape, such a
// dimension, or for a flexible extent.
std::optional<std::int64_t> getModelInputDimension(const vd::ml::Model* model, const std::string& name,
                                                   std::size_t position);
std::optional<std::int64_t> getModelOutputDimension(const vd::ml::Model* model, const std::string& name,
                                                    std::size_t position);

}  // namespace ModelUtilities

// The package layout is the model layer's.
using vd::ml::kCompiledModelSuffix;
using vd::ml::kPackageModelPath;
using vd::ml::kPackageModelSuffix;

}  // namespace vd::whisper
