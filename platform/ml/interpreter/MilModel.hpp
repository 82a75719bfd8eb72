#pragma once

// Internal to the runtime module: loading a Core ML program (a compiled
// folder's model.mil or a package's specification) as a Model.

#include "platform/ml/Model.hpp"
#include "platform/ml/format/ModelPackage.hpp"

#include <memory>
#include <string>

namespace vd::ml::detail {

std::shared_ptr<Model> loadProgramModel(const LocatedModel& located, const std::string& label,
                                        const ModelConfiguration& configuration);

}  // namespace vd::ml::detail
