#pragma once

// What the interpreter's speed cases share: their fixture, the process's
// resident memory, and a switch for the panel products' vector form.

#include "platform/ml/Model.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/platform/ml/TwinModels.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/RuntimeSymbol.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <link.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <string>

namespace vd::ml::test {

class MlSpeed : public ::testing::Test {
protected:
    vd::test::TempDir dir;
};

// The process's resident memory, once the allocator has given back what it
// holds free: else a model freed before would hide the next one's memory
// (its large blocks reused) or count as its own.
// A reading that fails is a failure of the test, not a resident size of
// nothing that every bound would pass.
inline double residentBytes() {
    malloc_trim(0);
    const auto bytes = vd::sys::residentMemoryBytes();
    if (!bytes) ADD_FAILURE() << "/proc/self/status gave no resident memory";
    return static_cast<double>(bytes.value_or(0));
}

// Sets the runtime module's vector form of the panel products while alive
// (0: the widest the processor has, 1 to 3: sixteen lanes, eight, none).
class PanelFormScope {
public:
    explicit PanelFormScope(int form)
        : set_(reinterpret_cast<void (*)(int)>(vd::test::runtimeSymbol("vd_ml_panel_form"))) {
        if (set_) set_(form);
    }
    ~PanelFormScope() {
        if (set_) set_(0);
    }
    bool available() const { return set_ != nullptr; }

private:
    void (*set_)(int);
};

// Whether the panel products run in vector lanes in FORM (as PanelFormScope
// takes it): a form narrows the process's own path (VD_ML_ISA=portable, or
// a processor without AVX2, leaves none in any form) and never widens it.
inline bool panelFormHasLanes(int form) {
    auto* path = reinterpret_cast<const char* (*)()>(vd::test::runtimeSymbol("vd_ml_vector_path"));
    return form != 3 && path && std::string(path()) != "portable";
}

}  // namespace vd::ml::test
