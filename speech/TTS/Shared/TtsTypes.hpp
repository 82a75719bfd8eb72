#pragma once

// Small values the speech engines share: the recommended Kokoro voice, the
// list of engines, and the compute-unit presets with their command-line
// forms.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/ml/Model.hpp"

namespace vd::speech {

namespace TtsConstants {
// The Kokoro voice engines start with.
inline constexpr std::string_view recommendedDadez = "af_heart";
}  // namespace TtsConstants

// The speech engines of the package.
enum class TtsBackend {
    pocketTts,
    pocketTtsSmall,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    lorvane,
    chatterbox,
    chatterboxNano,
    quenmar,
};

// Which processors an engine's model stages may use, as one choice for all
// of them (uniformUnits) or a per-stage routing the engine resolves
// (default_, aneTailGpu).
class TtsComputeUnitPreset {
public:
    enum Case : int { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };
    static constexpr std::size_t caseCount = 5;

    constexpr TtsComputeUnitPreset(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // The case name: "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
    std::string_view rawValue() const;
    // The canonical command-line form: "default", "all-ane", "cpu-and-gpu",
    // "cpu-only", "ane-tail-gpu".
    std::string_view cliValue() const;
    // The units every stage uses; none for the per-stage routings.
    std::optional<vd::ml::ComputeUnits> uniformUnits() const;

    // Exactly a case name (case-sensitive).
    static std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view raw);
    // A command-line form in any letter case, not trimmed: the canonical
    // forms and "ane", "neural-engine", "cpuandgpu", "gpu", "cpu",
    // "cpuonly", "anetailgpu", "m5".
    static std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view cli);
    static const std::array<TtsComputeUnitPreset, caseCount>& allCases();

private:
    Case value_;
};

}  // namespace vd::speech
