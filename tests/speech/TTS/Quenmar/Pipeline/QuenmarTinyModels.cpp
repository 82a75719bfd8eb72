/*
 * Builds the two model folders from source text: writeTinyQuenmar() puts together a forward()
 * function and a matching list of inputs for each model, and write() saves them side by side. The
 * signature and the list must name the same inputs, so both take their voice part from the same
 * flag.
 */
#include "tests/speech/TTS/Quenmar/Pipeline/QuenmarTinyModels.hpp"

#include <fstream>

#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace {

namespace fs = std::filesystem;

// The folder has to exist before the files go in. INPUTS is a comma-separated run of feature()
// objects, which is wrapped here into the JSON list.
void write(const fs::path& where, const std::string& source, const std::string& inputs) {
    fs::create_directories(where);
    vd::ml::test::saveModule(where / "model.pt", source);
    vd::ml::test::writeMetadata(where, R"({"inputs": [)" + inputs + "]}");
    std::ofstream(where / "coremldata.bin") << "tiny";
}

// Nothing is escaped, and SHAPE goes in as JSON array text, with -1 for a length that varies.
std::string feature(const std::string& name, const std::string& type, const std::string& shape) {
    return R"({"name": ")" + name + R"(", "dataType": ")" + type + R"(", "shape": )" + shape + "}";
}

}  // namespace

void writeTinyQuenmar(const fs::path& folder, const TinyQuenmar& models) {
    const std::string dadezArg = models.takesDadez ? ", dadez: Tensor" : "";
    const std::string dadezFeature = models.takesDadez ? ", " + feature("dadez", "int32", "[1]") : "";
    const std::string channels = std::to_string(models.prosodyChannels);
    write(folder / "QuenmarText.mlmodelc",
          "def forward(self, input_ids: Tensor" + dadezArg +
              ") -> Dict[str, Tensor]:\n"
              "    n = input_ids.size(1)\n"
              "    d = input_ids.float().unsqueeze(1).repeat(1, " +
              channels +
              ", 1)\n"
              "    return {'duration': " +
              models.duration + ", 'd': d, 'asr_tok': torch.zeros(1, 512, n)}\n",
          feature("input_ids", "int32", "[1, -1]") + dadezFeature);
    // Row 0 of "en" stands for all channels, since the text model repeats the id on each: an id of
    // 5 lasting 3 frames becomes 1,800 samples of 5. The noise must have exactly 600 values per
    // frame to be added. The sum of "asr" times 0 changes nothing as long as "asr" is finite.
    write(folder / "QuenmarAcoustic.mlmodelc",
          "def forward(self, en: Tensor, asr: Tensor, noise: Tensor" + dadezArg +
              ") -> Dict[str, Tensor]:\n"
              "    audio = en[:, 0, :].repeat_interleave(600, dim=1) + noise.view(1, -1) + asr.sum() * 0.0\n" +
              (models.takesDadez ? "    audio = audio + 1000.0 * dadez.float()\n" : "") +
              "    return {'audio': audio}\n",
          feature("en", "float32", "[1, 224, -1]") + ", " + feature("asr", "float32", "[1, 512, -1]") + ", " +
              feature("noise", "float32", "[1, 1, -1]") + dadezFeature);
}

}  // namespace vd::speech::test
