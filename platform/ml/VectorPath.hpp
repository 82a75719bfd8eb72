#pragma once

// The vector units the model layer's kernels, and libtorch's, run on: the
// widest this processor has, or a narrower one that VD_ML_ISA names
// ("avx2": eight lanes even where there are sixteen, to see what most
// desktop processors run; "portable": none). A path the processor does not
// run is refused by name and the widest it has is taken instead: code for
// units a processor lacks ends the process with SIGILL at its first
// instruction. This is the one place that reads the processor and
// VD_ML_ISA. Header-only: the layer (which tells libtorch before its module
// loads, and widens halves), the module's kernels and the Whisper package's
// logit kernels all choose by it, each in its own binary, and must agree.

#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vd::ml {

// Widest first: a path includes every one after it.
enum class VectorPath { avx512, avx2, portable };

inline const char* vectorPathName(VectorPath path) {
    switch (path) {
        case VectorPath::avx512: return "avx512";
        case VectorPath::avx2: return "avx2";
        case VectorPath::portable: return "portable";
    }
    return "portable";
}

// Float16 conversion, read from the processor itself: clang's
// __builtin_cpu_supports does not know "f16c".
inline bool processorConvertsHalves() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
}

// Whether this processor runs the layer's kernels of PATH: sixteen lanes
// need AVX-512F; eight need AVX2 with fused multiply-adds and float16
// conversion.
inline bool processorRuns(VectorPath path) {
    switch (path) {
        case VectorPath::avx512: return __builtin_cpu_supports("avx512f");
        case VectorPath::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && processorConvertsHalves();
        case VectorPath::portable: return true;
    }
    return false;
}

inline VectorPath widestVectorPath() {
    if (processorRuns(VectorPath::avx512)) return VectorPath::avx512;
    if (processorRuns(VectorPath::avx2)) return VectorPath::avx2;
    return VectorPath::portable;
}

struct VectorPathChoice {
    VectorPath path = VectorPath::portable;
    // VD_ML_ISA asked for a path and it was taken.
    bool forced = false;
    // Why the path asked for was not taken ("this processor does not run
    // it"); empty when it was, or none was asked for.
    std::string refused;
    // The value asked for, as given (empty: none).
    std::string asked;

    // What the choice came from, for a benchmark's or a log's line: "VD_ML_ISA
    // chose it", "the widest this processor has", or "VD_ML_ISA=avx512 was
    // refused: this processor does not run it; the widest this processor
    // has".
    std::string reason() const {
        if (forced) return "VD_ML_ISA chose it";
        if (refused.empty()) return "the widest this processor has";
        return "VD_ML_ISA=" + asked + " was refused: " + refused + "; the widest this processor has";
    }
};

// The path for the value of VD_ML_ISA (null or empty: none asked for).
inline VectorPathChoice chooseVectorPath(const char* asked) {
    VectorPathChoice choice;
    choice.path = widestVectorPath();
    if (!asked || !*asked) return choice;
    choice.asked = asked;
    for (const VectorPath path : {VectorPath::avx512, VectorPath::avx2, VectorPath::portable}) {
        if (std::strcmp(asked, vectorPathName(path)) != 0) continue;
        if (!processorRuns(path)) {
            choice.refused = "this processor does not run it";
            return choice;
        }
        choice.path = path;
        choice.forced = true;
        return choice;
    }
    choice.refused = "not one of avx512, avx2, portable";
    return choice;
}

// The path this process's kernels take (the layer's, the runtime module's
// and the Whisper package's), chosen once from VD_ML_ISA. Quiet: the runtime
// module says once, when it opens, why a path asked for was refused.
inline const VectorPathChoice& vectorPathChoice() {
    static const VectorPathChoice choice = chooseVectorPath(std::getenv("VD_ML_ISA"));
    return choice;
}

inline VectorPath vectorPath() { return vectorPathChoice().path; }

// Says on standard error why the path VD_ML_ISA asked for was refused, and
// the path taken instead; nothing when none was refused. The runtime module
// says it once, as it opens.
inline void sayRefusedVectorPath() {
    const VectorPathChoice& choice = vectorPathChoice();
    if (!choice.refused.empty())
        std::fprintf(stderr, "VD_ML_ISA=%s: %s; the model layer's kernels take %s\n", choice.asked.c_str(),
                     choice.refused.c_str(), vectorPathName(choice.path));
}

// Whether a kernel of PATH runs on the path taken, WIDER: sixteen lanes
// have the eight lanes' units too, and every path runs the portable loops.
inline bool pathIncludes(VectorPath wider, VectorPath path) {
    return static_cast<int>(wider) <= static_cast<int>(path);
}

// Whether this process's kernels take PATH's units, or wider ones.
inline bool vectorPathIncludes(VectorPath path) { return pathIncludes(vectorPath(), path); }

// What libtorch is told for a choice (its ATEN_CPU_CAPABILITY), or null to
// leave libtorch its own choice, the widest its kernels find: libtorch takes
// a named capability as given, without asking the processor, so it is named
// only when forced and only when the processor runs libtorch's kernels of
// it (its sixteen-lane ones use AVX-512 VL, BW and DQ as well as F; its
// eight-lane ones AVX2 and FMA).
inline const char* libtorchCapability(const VectorPathChoice& choice) {
    if (!choice.forced) return nullptr;
    switch (choice.path) {
        case VectorPath::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("fma")
                       ? "avx512"
                       : nullptr;
        case VectorPath::avx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? "avx2" : nullptr;
        case VectorPath::portable: return "default";
    }
    return nullptr;
}

// What the layer sets ATEN_CPU_CAPABILITY to before libtorch loads, so
// that libtorch's kernels take the path the layer's do: null when the user
// set it already, or when libtorch is left its own choice.
inline const char* libtorchCapabilityToSet() {
    if (std::getenv("ATEN_CPU_CAPABILITY")) return nullptr;
    return libtorchCapability(vectorPathChoice());
}

}  // namespace vd::ml
