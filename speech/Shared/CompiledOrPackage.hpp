#pragma once

// One model of a model set's folder by its base name, in the form the folder
// holds it: the compiled folder "<name>.mlmodelc", or else the package
// "<name>.mlpackage", compiled by the shared package loader into a private
// temporary folder that is deleted once the model is loaded, so nothing is
// left behind.

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/ml/Model.hpp"

namespace vd::speech {

// The model, or none when FOLDER holds NAME in neither form (the family
// names the missing model in its own error). Compile and load errors pass
// through.
std::shared_ptr<vd::ml::Model> loadCompiledOrPackage(const std::filesystem::path& folder, std::string_view name,
                                                     const vd::ml::ModelConfiguration& configuration);

}  // namespace vd::speech
