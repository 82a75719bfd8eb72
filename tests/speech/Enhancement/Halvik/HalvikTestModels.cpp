/*
 * Writes the model folders the Halvik tests load. The delay model is built as text: one set of
 * options shapes both the TorchScript forward() saved as the module and the JSON metadata
 * describing it. The two agree unless an option such as refShape or declareCountOutput sets them
 * apart. The random-weight model is exported by a Python script instead.
 */
#include "tests/speech/Enhancement/Halvik/HalvikTestModels.hpp"

#include "tests/support/PythonReference.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test {

namespace fs = std::filesystem;

void writeDelayModel(const fs::path& folder, int block, const DelayModelOptions& options) {
    const std::string b = std::to_string(block);
    const std::string length = std::to_string(options.enhancedLength ? options.enhancedLength : block);
    std::string arguments = "mic: Tensor";
    if (options.withRef) arguments += ", ref: Tensor";
    if (options.withStates) arguments += ", in_count: Tensor, in_tail: Tensor";
    std::string source = "\ndef forward(self, " + arguments + ") -> Dict[str, Tensor]:\n";
    // Needs withRef as well: without it forward() has no argument called ref.
    if (options.subtractRef) source += "    mic = mic - ref\n";
    if (options.withStates) {
        source += "    m = torch.cat([in_tail, mic], 1)\n";
    } else {
        source += "    m = torch.cat([torch.zeros([1, 256]), mic], 1)\n";
    }
    // m is 256 samples longer than the block, and cutting from its start makes the delay: at block
    // 4096, m has 4352 samples and the last 256 are left out.
    source += "    out: Dict[str, Tensor] = {\"" + options.enhancedOutput + "\": m[:, 0:" + length + "]}\n";
    if (options.withStates) {
        // Taken after any subtraction, so the next call continues the same signal. The block must
        // hold at least 256 samples.
        source += "    out[\"out_tail\"] = mic[:, " + b + " - 256:]\n";
        if (options.returnCount) source += "    out[\"out_count\"] = in_count + 1.0\n";
    }
    source += "    return out\n";
    vd::ml::test::saveModule(folder / "model.pt", source);

    const std::string micShape = "[1, " + b + "]";
    std::string inputs = R"({"name": "mic", "dataType": "float32", "shape": )" + micShape + "}";
    if (options.withRef) {
        inputs += R"(, {"name": "ref", "dataType": "float32", "shape": )" +
                  (options.refShape.empty() ? micShape : options.refShape) + "}";
    }
    std::string outputs = R"({"name": ")" + options.enhancedOutput + R"(", "dataType": "float32"})";
    if (options.withStates) {
        inputs += R"(, {"name": "in_count", "dataType": "float32", "shape": [1]},
                      {"name": "in_tail", "dataType": "float32", "shape": [1, 256]})";
        outputs += R"(, {"name": "out_tail", "dataType": "float32"})";
        if (options.declareCountOutput) outputs += R"(, {"name": "out_count", "dataType": "float32"})";
    }
    vd::ml::test::writeMetadata(folder, R"({"inputs": [)" + inputs + R"(], "outputs": [)" + outputs + "]}");
}

fs::path exportRandomHalvik(const fs::path& folder, int seed, int block) {
    runPython(sourceRoot() / "tests/speech/Enhancement/Halvik/reference/halvik_parity.py",
              {"export", folder.string(), std::to_string(seed), std::to_string(block)});
    return folder;
}

}  // namespace vd::test
