/*
 * Builds model bundles by assembling TorchScript source as text, saving it as modules and writing
 * JSON metadata where a bundle needs it. In the tiny models a marker sample travels from the audio
 * through row 0 of the mel and encoder tensors to the joint, which compares it with the token the
 * decoder echoes back. A complete tiny set is built once per version and precision in a scratch
 * folder, read into memory and then written wherever a test wants it. The random set starts from
 * the tiny v3 set and swaps its four modules for seeded weights, so its vocabulary file stays in
 * place.
 */
#include "tests/speech/ASR/Parakeet/TinyParakeetModels.hpp"

#include "tests/support/TinyModels.hpp"

#include <cmath>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>
#include "platform/paths/Files.hpp"

namespace vd::speech::test {

namespace {

using vd::ml::test::saveModule;
using vd::ml::test::TensorSpec;

// Creates missing parent folders first, so callers can name files in bundles that do not exist
// yet. A failed open leaves the stream in an error state, which the check after writing turns into
// an exception.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// std::to_string writes six decimals, so 1.0 becomes "1.000000", which TorchScript reads as a
// float literal. A scale below 0.0000005 would come out as zero.
std::string number(double value) {
    std::string text = std::to_string(value);
    return text;
}

// Row 0 of [1, hidden, frames] holds ROW (shape [1, 1, frames]).
std::string spreadRows(int hidden) {
    // Returns script source, not a tensor: the expression needs a variable called row in the
    // function it is pasted into. For hidden = 1024 it stacks the marker row on 1023 rows of
    // zeros.
    return "torch.cat([row, torch.zeros([1, " + std::to_string(hidden - 1) + ", row.size(2)])], 1)";
}

// Keeps one encoder frame per mel frame and passes the length through. The scale changes the token
// heard: marker 5 with scale 2 reaches the joint as 10.
std::string encoderSource(int hidden, double scale) {
    return "def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:\n"
           "    row = mel * " +
           number(scale) +
           "\n"
           "    return {\"encoder\": " +
           spreadRows(hidden) + ", \"encoder_length\": mel_length.int()}\n";
}

// A width of -1 is written into the shape as it stands and marks that dimension as flexible.
std::string encoderInputs(int melWidth) {
    return R"([{"name": "mel", "dataType": "float32", "shape": [1, 1, )" + std::to_string(melWidth) +
           R"(]}, {"name": "mel_length", "dataType": "int32", "shape": [1]}])";
}

// Shared body that leaves row and length for the return statement pasted after it. It opens with a
// newline and indents by four spaces, so it can follow a function header directly. For 3,000
// samples, frames = 4279 // 1280 = 3, 840 zeros are added, and row holds samples 0, 1280 and 2560.
// The length comes from audio_length and not from the padded size, so it may be smaller than the
// number of frames.
constexpr const char* kFrames = R"(
    n = audio_signal.size(1)
    frames = (n + 1279) // 1280
    padded = torch.cat([audio_signal, torch.zeros([1, frames * 1280 - n])], 1)
    row = padded.reshape([1, frames, 1280]).select(2, 0).reshape([1, 1, frames])
    length = torch.div(audio_length + 1279, 1280, rounding_mode='floor').int()
)";

}  // namespace

void writeTinyPreprocessor(const fs::path& bundle) {
    saveModule(bundle / "model.pt", std::string("def forward(self, audio_signal: Tensor, audio_length: Tensor) -> "
                                                "Dict[str, Tensor]:") +
                                        kFrames + "    return {\"mel\": row, \"mel_length\": length}\n");
    writeText(bundle / "metadata.json",
              R"({"inputs": [{"name": "audio_signal", "dataType": "float32", "shape": [1, -1]},
                             {"name": "audio_length", "dataType": "int32", "shape": [1]}]})");
}

// Takes the same inputs as the plain preprocessor but returns the encoder's output names, so a set
// using it needs no encoder bundle.
void writeTinyFusedPreprocessor(const fs::path& bundle, int hidden) {
    saveModule(bundle / "model.pt", std::string("def forward(self, audio_signal: Tensor, audio_length: Tensor) -> "
                                                "Dict[str, Tensor]:") +
                                        kFrames + "    return {\"encoder\": " + spreadRows(hidden) +
                                        ", \"encoder_length\": length}\n");
    writeText(bundle / "metadata.json",
              R"({"inputs": [{"name": "audio_signal", "dataType": "float32", "shape": [1, -1]},
                             {"name": "audio_length", "dataType": "int32", "shape": [1]}]})");
}

void writeTinyEncoder(const fs::path& bundle, int hidden, int melWidth, double scale) {
    saveModule(bundle / "model.pt", encoderSource(hidden, scale));
    writeText(bundle / "metadata.json", R"({"inputs": )" + encoderInputs(melWidth) + "}");
}

// The default module keeps scale 1.0 and only the named functions use the given scale, so the
// transcript tells which one ran: with scale 2, marker 3 comes out as token 3 from the default and
// 6 from a function. A function must not be named "model", since its file would replace model.pt.
void writeTinyLadderEncoder(const fs::path& bundle, int hidden, int defaultMelWidth,
                            const std::map<std::string, int>& functions, double scale) {
    saveModule(bundle / "model.pt", encoderSource(hidden, 1.0));
    // Starting with the "main" entry lets each function add its own leading comma, so the JSON is
    // valid even with an empty map.
    std::string entries = R"("main": "model.pt")";
    for (const auto& [name, width] : functions) {
        saveModule(bundle / (name + ".pt"), encoderSource(hidden, scale));
        entries += R"(, ")" + name + R"(": {"file": ")" + name + R"(.pt", "inputs": )" + encoderInputs(width) + "}";
    }
    writeText(bundle / "metadata.json",
              R"({"inputs": )" + encoderInputs(defaultMelWidth) + R"(, "functions": {)" + entries + "}}");
}

void writeTinyDecoder(const fs::path& bundle) {
    saveModule(bundle / "model.pt", R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    fed = targets.reshape([1, 1, 1]).float()
    projection = torch.cat([fed, torch.zeros([1, 639, 1])], 1)
    return {"decoder": projection, "h_out": h_in + 1.0, "c_out": c_in * 1.0}
)");
}

// Rounding absorbs small errors in the marker. With 5 in the encoder step and 5 fed last, emit is
// false and the answer is the blank at 0.9; with 4 fed last it is token 5 at 0.95. Token 0 can
// never be emitted, because 0 stands for silence. The ".0" after the id makes the fill value a
// float like the token tensor.
void writeTinyJoint(const fs::path& bundle, int blankId) {
    saveModule(bundle / "model.pt", R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    token = torch.round(encoder_step[0, 0, 0])
    last = decoder_step[0, 0, 0]
    emit = (token > 0.5) & (token != last)
    blank = torch.full_like(token, )" + std::to_string(blankId) +
                                        R"(.0)
    chosen = torch.where(emit, token, blank)
    probability = torch.where(emit, torch.full_like(token, 0.95), torch.full_like(token, 0.9))
    return {"token_id": chosen.reshape([1, 1, 1]).int(),
            "token_prob": probability.reshape([1, 1, 1]).float(),
            "duration": torch.ones([1, 1, 1]).int()}
)");
}

void writeBrokenModel(const fs::path& bundle) { writeText(bundle / "model.pt", "not a module"); }

std::string vocabularyJson(int count) {
    std::string text = "[";
    // The comma goes before each entry but the first, so a count of 0 gives "[]". The "w" can
    // follow the hex escape directly because it is not a hex digit and ends the escape.
    for (int id = 0; id < count; ++id)
        text += (id ? ",\"" : "\"") + std::string("\xE2\x96\x81w") + std::to_string(id) + "\"";
    return text + "]";
}

std::map<std::string, std::string> tinyModelSetFiles(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // Saving modules is repeated work, so finished sets are kept for the life of the process.
    // Callers receive copies and may edit them without changing the cached set.
    static std::map<std::pair<int, int>, std::map<std::string, std::string>> built;
    const auto key = std::make_pair(static_cast<int>(version), static_cast<int>(precision));
    if (auto found = built.find(key); found != built.end()) return found->second;

    // The process id keeps test programs running side by side out of each other's scratch folder.
    // Clearing the folder first matters because a leftover file from a reused id would be
    // collected into the set.
    const fs::path scratch = fs::temp_directory_path() / ("tiny-parakeet-" + std::to_string(::getpid()) + "-" +
                                                          caseName(version) + "-" + std::string(precision.rawValue()));
    fs::remove_all(scratch);
    // This version has the preprocessor and encoder in one module, so no encoder bundle is
    // written. encoderFileName returns an optional and is dereferenced only in the other branch.
    if (version == AsrModelVersion::tdtCtc110m) {
        writeTinyFusedPreprocessor(scratch / "Preprocessor.mlmodelc", encoderHiddenSize(version));
    } else {
        writeTinyPreprocessor(scratch / "Preprocessor.mlmodelc");
        writeTinyEncoder(scratch / *encoderFileName(version, precision), encoderHiddenSize(version));
    }
    writeTinyDecoder(scratch / decoderFileName(version));
    writeTinyJoint(scratch / jointFileName(version), blankId(version));
    // The blank id doubles as the vocabulary size: tokens take ids 0 to blank - 1, and the blank
    // has no entry.
    writeText(scratch / vocabularyFileName(version), vocabularyJson(blankId(version)));
    // The files must be in memory before the scratch folder is removed.
    auto files = filesBelow(scratch);
    fs::remove_all(scratch);
    built[key] = files;
    return files;
}

void writeTinyModelSet(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    writeFiles(folder, tinyModelSetFiles(version, precision));
}

// Keys use forward slashes on every platform, so they can serve as repository paths. Folders
// themselves are not recorded, so an empty one is lost.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[fs::relative(entry.path(), folder).generic_string()] = vd::paths::readFile(entry.path());
    }
    return files;
}

// Existing files with the same path are overwritten, and others in the folder are left alone.
void writeFiles(const fs::path& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) writeText(folder / path, bytes);
}

// Every replaced module keeps the input and output names of its tiny counterpart, so the same
// pipeline can run it.
void writeRandomParakeetSet(const fs::path& folder) {
    writeTinyModelSet(folder, AsrModelVersion::v3);
    // Each tensor takes the next seed in the order of the calls: bank gets 300, c_w 301, c_b 302
    // and so on. Adding or moving a call shifts all later seeds and so changes the weights and any
    // transcript made with them.
    std::uint64_t seed = 300;
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    // The old bundle is removed first so that none of the tiny module remains. The keys of the
    // tensor map must match the self.* names used in the source.
    const auto replace = [&](const std::string& name, const std::string& source,
                             const std::map<std::string, TensorSpec>& tensors, const std::string& inputs) {
        fs::remove_all(folder / name);
        vd::ml::test::saveModuleWithTensors(folder / name / "model.pt", source, tensors);
        vd::ml::test::writeMetadata(folder / name, R"({"inputs": )" + inputs + "}");
    };
    // Each 1,280-sample frame is projected to one number. The 0.001 keeps the logarithm finite for
    // silence, where it gives about -6.9.
    replace("Preprocessor.mlmodelc", R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    frames = (n + 1279) // 1280
    padded = torch.cat([audio_signal, torch.zeros([1, frames * 1280 - n])], 1)
    x = torch.matmul(padded.reshape([1, frames, 1280]), self.bank)
    return {"mel": torch.log(x * x + 0.001).reshape([1, 1, frames]),
            "mel_length": torch.div(audio_length + 1279, 1280, rounding_mode='floor').int()}
)",
            {{"bank", w({1280, 1}, 0.05)}},
            R"([{"name": "audio_signal", "dataType": "float32", "shape": [1, -1]},
                {"name": "audio_length", "dataType": "int32", "shape": [1]}])");
    // int8 is the default precision of the set written above, so this replaces that encoder
    // instead of adding a second. Padding 1 with kernel 3 keeps the frame count, and the
    // transposes put the 1024 channels last for the layer norm.
    replace(*encoderFileName(AsrModelVersion::v3, ParakeetEncoderPrecision::int8), R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    h = torch.tanh(torch.conv1d(mel, self.c_w, self.c_b, [1], [1], [1], 1))
    h = torch.conv1d(h, self.p_w, None, [1], [0], [1], 1)
    h = torch.layer_norm(h.transpose(1, 2), [1024], self.n_w, self.n_b, 1e-5).transpose(1, 2)
    return {"encoder": h, "encoder_length": mel_length.int()}
)",
            {{"c_w", w({32, 1, 3}, 0.5)},
             {"c_b", w({32}, 0.2)},
             {"p_w", w({1024, 32, 1}, 0.3)},
             {"n_w", w({1024}, 0.5)},
             {"n_b", w({1024}, 0.1)}},
            R"([{"name": "mel", "dataType": "float32", "shape": [1, 1, -1]},
                {"name": "mel_length", "dataType": "int32", "shape": [1]}])");
    // The table has 8193 rows because the blank, id 8192, is fed as well as tokens 0–8191. The
    // projection broadcasts over both layers of h_in, and the last layer, permuted to [1, 640, 1],
    // is the output.
    replace(decoderFileName(AsrModelVersion::v3), R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    proj = torch.matmul(torch.embedding(self.emb, targets.long()), self.p_w.t())
    h = torch.tanh(h_in * 0.5 + proj)
    return {"decoder": h[1:2].permute(1, 2, 0), "h_out": h, "c_out": c_in * 0.5 + h}
)",
            {{"emb", w({8193, 16}, 1.0)}, {"p_w", w({640, 16}, 0.5)}},
            R"([{"name": "targets", "dataType": "int32", "shape": [1, 1]},
                {"name": "target_length", "dataType": "int32", "shape": [1]},
                {"name": "h_in", "dataType": "float32", "shape": [2, 1, 640]},
                {"name": "c_in", "dataType": "float32", "shape": [2, 1, 640]}])");
    // Wide logits keep the arg-max far from ties; the blank's bias lets
    // about half the frames pass.
    auto bias = vd::ml::test::tensorValues(w({8193}, 0.5));
    bias[8192] = 3.0;
    // Token and duration are read from the same hidden vector z but chosen separately, the
    // duration as a bin from 0 to 4. The softmax does not change which token wins; it supplies the
    // reported probability.
    replace(jointFileName(AsrModelVersion::v3), R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    e = torch.matmul(encoder_step.reshape([1, 1024]), self.je_w.t())
    d = torch.matmul(decoder_step.reshape([1, 640]), self.jd_w.t())
    z = torch.tanh(e + d + self.j_b)
    probs = torch.softmax(torch.matmul(z, self.out_w.t()) + self.out_b, dim=-1)
    best, token = torch.max(probs, dim=-1)
    duration = torch.argmax(torch.matmul(z, self.dur_w.t()), dim=-1)
    return {"token_id": token.reshape([1, 1, 1]).int(), "token_prob": best.reshape([1, 1, 1]),
            "duration": duration.reshape([1, 1, 1]).int()}
)",
            {{"je_w", w({16, 1024}, 0.05)},
             {"jd_w", w({16, 640}, 0.05)},
             {"j_b", w({16}, 0.2)},
             {"out_w", w({8193, 16}, 3.0)},
             {"out_b", TensorSpec{.shape = {8193}, .values = bias}},
             {"dur_w", w({5, 16}, 2.0)}},
            R"([{"name": "encoder_step", "dataType": "float32", "shape": [1, 1024, 1]},
                {"name": "decoder_step", "dataType": "float32", "shape": [1, 640, 1]}])");
}

// Frame 3 maps to sample 3840. at() throws std::out_of_range if a frame starts beyond the audio,
// and for two pairs on one frame the later one wins.
std::vector<float> tokenMarkedAudio(std::size_t count, const std::vector<std::pair<int, int>>& frameTokens) {
    std::vector<float> audio(count, 0.0f);
    for (auto [frame, token] : frameTokens)
        audio.at(static_cast<std::size_t>(frame) * 1280) = static_cast<float>(token);
    return audio;
}

}  // namespace vd::speech::test
