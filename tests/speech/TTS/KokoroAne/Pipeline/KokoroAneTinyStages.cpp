/*
 * Writes the tiny stage folders, each from a TorchScript source string and a JSON list of that
 * stage's inputs. The output names and shapes of one stage fit what later stages declare, so the
 * real synthesizer can run the whole chain. Lengths follow the token count up to alignment, which
 * turns durations into frames; after it they follow the frame count, doubled for the F0 curve.
 */
#include "tests/speech/TTS/KokoroAne/Pipeline/KokoroAneTinyStages.hpp"

#include <fstream>
#include <vector>

#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace {

namespace fs = std::filesystem;

// The shape is pasted in as it stands and must already be a JSON list such as [1, -1], where -1
// marks the axis whose length varies. Nothing is escaped.
std::string feature(const std::string& name, const std::string& type, const std::string& shape) {
    return R"({"name": ")" + name + R"(", "dataType": ")" + type + R"(", "shape": )" + shape + "}";
}

// The separator goes before each feature but the first, so a stage with a single input still gives
// valid JSON.
std::string inputs(const std::vector<std::string>& features) {
    std::string text = R"({"inputs": [)";
    for (std::size_t i = 0; i < features.size(); ++i) text += (i ? ", " : "") + features[i];
    return text + "]}";
}

// The folder must exist before the files are written, since opening an output stream does not
// create directories.
void write(const fs::path& folder, KokoroAneStage stage, const std::string& source, const std::string& meta) {
    const fs::path where = folder / std::string(stage.bundleName());
    fs::create_directories(where);
    vd::ml::test::saveModule(where / "model.pt", source);
    vd::ml::test::writeMetadata(where, meta);
    // The temporary stream closes at the end of the statement, so the contents are written out
    // before a caller loads the folder.
    std::ofstream(where / "coremldata.bin") << "tiny";
    std::ofstream(where / "model.mil") << "program(1.0)\n[FlexibleShapeInformation = ()]\n";
}

}  // namespace

void writeTinyKokoroStages(const fs::path& folder, const TinyKokoroStages& stages) {
    using S = KokoroAneStage;
    // unsqueeze(2) gives [1, tokens, 1], the shape that the next stage declares for bert_dur.
    write(folder, S::albert,
          "def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:\n"
          "    return {'bert_dur': (input_ids * attention_mask).float().unsqueeze(2)}\n",
          inputs({feature("input_ids", "int32", "[1, -1]"), feature("attention_mask", "int32", "[1, -1]")}));
    // The duration expression is pasted into the source and may use any argument of forward. d and
    // t_en are zeros that only need the right shape, with the token axis second in one and last in
    // the other.
    write(folder, S::postAlbert,
          "def forward(self, bert_dur: Tensor, input_ids: Tensor, style_s: Tensor, speed: Tensor, "
          "attention_mask: Tensor) -> Dict[str, Tensor]:\n"
          "    q = input_ids.size(1)\n"
          "    return {'duration': " +
              stages.duration + ", 'd': torch.zeros(1, q, 4), 't_en': torch.zeros(1, 4, q)}\n",
          inputs({feature("bert_dur", "float16", "[1, -1, 1]"), feature("input_ids", "int32", "[1, -1]"),
                  feature("style_s", "float16", "[1, 128]"), feature("speed", "float16", "[1]"),
                  feature("attention_mask", "int32", "[1, -1]")}));
    // Durations {1, 3, 1} give the indices 0, 1, 1, 1, 2. They are copied into two channels
    // because en and asr are declared with two.
    write(folder, S::alignment,
          "def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor) -> Dict[str, Tensor]:\n"
          "    idx = torch.repeat_interleave(torch.arange(pred_dur.size(1)), pred_dur[0].long())\n"
          "    x = idx.float().view(1, 1, -1).repeat(1, 2, 1)\n"
          "    return {'asr': x, 'en': x}\n",
          inputs({feature("pred_dur", "int32", "[1, -1]"), feature("d", "float16", "[1, -1, 4]"),
                  feature("t_en", "float16", "[1, 4, -1]")}));
    // Reads the first channel and doubles each frame, so index 2 becomes 120, 120. The std::string
    // around the choice is needed because two C string pointers cannot be added.
    write(folder, S::prosody,
          "def forward(self, en: Tensor, style_s: Tensor) -> Dict[str, Tensor]:\n"
          "    e = en.float()[:, 0, :]\n"
          "    f0 = (100.0 + 10.0 * e).repeat_interleave(2, dim=1)\n"
          "    n = (1.0 + e).repeat_interleave(2, dim=1)\n" +
              std::string(stages.prosodyF0 ? "    return {'F0': f0, 'N': n}\n" : "    return {'N': n}\n"),
          inputs({feature("en", "float16", "[1, 2, -1]"), feature("style_s", "float16", "[1, 128]")}));
    // Takes F0_curve as float32 while the vocoder declares it as float16, so the synthesizer has
    // to supply the same curve in both widths.
    write(folder, S::noise,
          "def forward(self, F0_curve: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:\n"
          "    x = F0_curve.float().unsqueeze(1)\n"
          "    return {'x_source_0': x, 'x_source_1': x}\n",
          inputs({feature("F0_curve", "float32", "[1, -1]"), feature("style_timbre", "float32", "[1, 128]")}));
    // Hands the F0 curve on as x_pre, which lets a sample be traced back to its token. The other
    // inputs are declared and required but not used.
    write(folder, S::vocoder,
          "def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, "
          "x_source_0: Tensor, x_source_1: Tensor) -> Dict[str, Tensor]:\n"
          "    return {'x_pre': F0_curve.float()}\n",
          inputs({feature("asr", "float16", "[1, 2, -1]"), feature("F0_curve", "float16", "[1, -1]"),
                  feature("N_pred", "float16", "[1, -1]"), feature("style_timbre", "float16", "[1, 128]"),
                  feature("x_source_0", "float16", "[1, 1, -1]"), feature("x_source_1", "float16", "[1, 1, -1]")}));
    // By default one of the two values per frame is kept and repeated 600 times, so 8 frames
    // arrive as 16 values and leave as 4800 samples.
    write(folder, S::tail,
          "def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:\n"
          "    return {'audio': " + stages.audio + "}\n",
          inputs({feature("x_pre", "float32", "[1, -1]")}));
}

}  // namespace vd::speech::test
