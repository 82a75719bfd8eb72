#pragma once

// Deliberate faults in the interpreter's kernels, for tools/mutation-check.sh
// only: a build configured with -DVD_ML_FAULTS=ON compiles them in, and
// VD_ML_FAULT=<family> then spoils every result of that kernel family, so
// the tool can see which tests notice, and VD_ML_FAULT_LOG=<file> lists the
// operations a process runs, each with its family. Any other build compiles
// nothing.

#ifdef VD_ML_FAULTS
#include <string>

namespace vd::ml::mil {
struct RValue;
// Spoils VALUE when OPERATION belongs to the family VD_ML_FAULT names; logs
// OPERATION the first time it passes.
void spoilResult(const std::string& operation, RValue& value);
}  // namespace vd::ml::mil

#define VD_ML_FAULT_POINT(operation, value) ::vd::ml::mil::spoilResult(operation, value)
#else
#define VD_ML_FAULT_POINT(operation, value) ((void)0)
#endif
