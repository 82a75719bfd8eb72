#pragma once

// Internal to the runtime module: loading a Core ML program (a compiled
// folder's model.mil or a package's specification) as a Model.

#include "platform/ml/Model.hpp"
#include "platform/ml/Runtime.hpp"
#include "platform/ml/format/ModelPackage.hpp"

#include <memory>
#include <string>

namespace vd::ml::detail {

std::shared_ptr<Model> loadProgramModel(const LocatedModel& located, const std::string& label,
                                        const ModelConfiguration& configuration);

// How a program's prediction for background work stops between its
// operations for a dictation, where its caller asked for that (it then
// lets go of its model's turn while it waits).
void setMakeWay(const Runtime::MakeWay& makeWay);

}  // namespace vd::ml::detail
