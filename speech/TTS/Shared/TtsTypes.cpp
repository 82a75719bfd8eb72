/*
 * Turns a compute-unit preset into its names and processor choice, and text back into a preset,
 * all from one constant table. The forward lookups read the single row that the enum value picks.
 * The reverse lookups walk allCases() and compare row texts, giving nullopt when nothing matches.
 */
#include "speech/TTS/Shared/TtsTypes.hpp"

#include <string>

#include "platform/text/Text.hpp"

namespace vd::speech {

namespace {

// One line of the table. units is nullopt where no single choice covers the stages, so callers of
// uniformUnits() must handle its absence.
struct PresetRow {
    std::string_view raw;
    std::string_view cli;
    // The accepted command-line forms; unused places are empty.
    std::array<std::string_view, 3> forms;
    std::optional<vd::ml::ComputeUnits> units;
};

// The enum value is the index, so the rows must stay in the order of Case: cpuOnly is 3 and picks
// the fourth row. The table is static, so the returned reference stays valid.
const PresetRow& row(TtsComputeUnitPreset::Case value) {
    static const std::array<PresetRow, TtsComputeUnitPreset::caseCount> rows = {{
        {"default", "default", {"default", "", ""}, std::nullopt},
        {"allAne", "all-ane", {"all-ane", "ane", "neural-engine"}, vd::ml::ComputeUnits::cpuAndNeuralEngine},
        {"cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}, vd::ml::ComputeUnits::cpuAndGPU},
        {"cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}, vd::ml::ComputeUnits::cpuOnly},
        {"aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"}, std::nullopt},
    }};
    return rows[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view TtsComputeUnitPreset::rawValue() const { return row(value_).raw; }

std::string_view TtsComputeUnitPreset::cliValue() const { return row(value_).cli; }

std::optional<vd::ml::ComputeUnits> TtsComputeUnitPreset::uniformUnits() const { return row(value_).units; }

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromRawValue(std::string_view raw) {
    for (const auto preset : allCases()) {
        if (preset.rawValue() == raw) return preset;
    }
    return std::nullopt;
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromCliValue(std::string_view cli) {
    // Every accepted form is ASCII, so ASCII lower-casing decides as a full
    // one would.
    const std::string lowered = vd::text::lowerAscii(cli);
    for (const auto preset : allCases()) {
        for (const std::string_view form : row(preset).forms) {
            // Skipping the unused places keeps an empty argument from matching one of them. "GPU"
            // arrives here as "gpu" and gives cpuAndGpu.
            if (!form.empty() && form == lowered) return preset;
        }
    }
    return std::nullopt;
}

const std::array<TtsComputeUnitPreset, TtsComputeUnitPreset::caseCount>& TtsComputeUnitPreset::allCases() {
    static const std::array<TtsComputeUnitPreset, caseCount> cases = {default_, allAne, cpuAndGpu, cpuOnly,
                                                                       aneTailGpu};
    return cases;
}

}  // namespace vd::speech
