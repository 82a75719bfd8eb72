/*
 * Writes model folders whose TorchScript bodies are generated strings, so a decode can be checked
 * token by token without trained weights. A ScriptedSet goes into writeScriptedSet, which stores
 * the script in the encoder as a buffer and gives the joint models the choice rule from
 * chooseSource. Data then travels as plain numbers: the event from the encoder to a joint, the
 * last token from the decoder to the bare or batched joint. The encoder's own run counter picks
 * the script row, so the order of runs, warm-up first, decides what is decoded.
 */
#pragma once

// Tiny multilingual Nemotron sets whose decoding follows a script: the
// encoder's run n (run 1 is the load's warm-up) gives row n - 1 of SCRIPT as
// its frames' "events", carried in channel 0 of "encoded" and of
// "encoder_proj"; every decoder-side model, in every arrangement, turns the
// event of its frame and the last token into the next token:
//   -1        blank;
//   0 … 3     that token once (blank when it was the last token);
//   50        token 0 for ever (the frame stops at the cap);
//   100+10a+b token a, then token b, then blank;
//   77        an arg-max model answers 99, outside the vocabulary; the
//             logits models treat it as blank, or, with more SCORES than
//             the vocabulary's 5, score their last class, past it (then
//             blank once that id is the last token).
// A row whose first event is 999 makes the encoder fail. Each model counts
// its runs (multilingual_test::runsOf).

#include <string>
#include <vector>

#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"

namespace vd::speech::multilingual_test {

// The token rule shared by every decoder-side model, as TorchScript.
inline std::string chooseSource(std::int64_t scores = 5) {
    // N is pasted into onehot as the width of the score vector. It has to be at least 5, because
    // class 4, the blank, is written at any width.
    const std::string n = std::to_string(scores);
    // Take event 112, so a = 1 and b = 2: last token 4 gives 1, last token 1 gives 2, last token 2
    // gives 4, the blank. The last token is the rule's whole memory, so a frame that starts with 1
    // already last yields just the 2, and a and b have to differ for the pair to end. For event
    // 77, onehot turns 99 into class 4 when N is 5; when N is 7 it marks class 6, and the check
    // for a token of 5 or more then ends the frame.
    return "def choose(self, e: float, tok: int) -> int:\n"
           "    if e < 0.0:\n"
           "        return 4\n"
           "    v = int(e)\n"
           "    if v == 50:\n"
           "        return 0\n"
           "    if v == 77:\n"
           "        if tok >= 5:\n"
           "            return 4\n"
           "        return 99\n"
           "    if v >= 100:\n"
           "        a = (v - 100) // 10\n"
           "        b = (v - 100) % 10\n"
           "        if tok != a and tok != b:\n"
           "            return a\n"
           "        if tok == a:\n"
           "            return b\n"
           "        return 4\n"
           "    if tok != v:\n"
           "        return v\n"
           "    return 4\n"
           "def onehot(self, k: int) -> Tensor:\n"
           "    out = torch.zeros([1, 1, 1, " + n + "])\n"
           "    if k >= 0 and k < 5:\n"
           "        out[0, 0, 0, k] = 1.0\n"
           "    elif k == 99 and " + n + " > 5:\n"
           "        out[0, 0, 0, " + n + " - 1] = 1.0\n"
           "    else:\n"
           "        out[0, 0, 0, 4] = 1.0\n"
           "    return out\n";
}

// Describes one folder to write. The rows of the script need one common length, since they are
// laid end to end in a single buffer and the first row's length is taken for the others.
struct ScriptedSet {
    std::vector<std::vector<double>> script;  // one row per encoder run after warm-up
    std::int64_t chunkMelFrames = 4;
    std::int64_t melFeatures = 8;
    // This is the fixed row count in the batched joint's input and output shapes; the other models
    // do not use it.
    std::int64_t k = 2;  // frames per batched-joint call
    // The arg-max model returns an id instead of scores, so a wider value shows up just in the
    // models with logits.
    std::int64_t scores = 5;  // classes of every "logits" output
    // When true, the encoder keeps its cache in a buffer declared as a model state, and the
    // channel and time caches vanish from its inputs and outputs. cache_len stays an ordinary
    // input either way.
    bool statefulEncoder = false;
    // Faults of the outputs: "encoded-rank", "encoded-width", "proj-shape",
    // "batched-rank", "h-shape".
    std::string fault;
};

// writeScriptedSet declares the encoder's mel width with the same sum, chunkMelFrames + 2, so the
// two have to change together. The defaults give 4 new mel frames, a 40 ms chunk and 6 frames in
// total.
inline nlohmann::json scriptedMetadata(const ScriptedSet& set) {
    return nlohmann::json::parse(metadataText({{"chunk_mel_frames", set.chunkMelFrames},
                                               {"mel_features", set.melFeatures},
                                               {"chunk_ms", set.chunkMelFrames * 10},
                                               {"total_mel_frames", set.chunkMelFrames + 2}}));
}

// Writes MODELS (names as writeNamedModel's) of SET into FOLDER.
inline std::filesystem::path writeScriptedSet(const std::filesystem::path& folder, const ScriptedSet& set,
                                              const std::vector<std::string>& models) {
    namespace fs = std::filesystem;
    // An existing folder is accepted, so a second call can add models to it; the metadata and the
    // tokenizer are then written again from the new SET.
    fs::create_directories(folder);
    writeText(folder / "metadata.json", scriptedMetadata(set).dump());
    writeText(folder / "tokenizer.json", tokenizerText());
    // A script of {1, -1} and {2, -1} gives 2 frames, 3 rows and the flat values -1 -1 1 -1 2 -1.
    const std::int64_t frames = set.script.empty() ? 0 : static_cast<std::int64_t>(set.script.front().size());
    // The resize below can grow or shrink this one value to the frame count. The warm-up row is
    // therefore blank in each frame and does not use up an event of the script.
    std::vector<double> values{-1.0};
    values.resize(static_cast<std::size_t>(frames), -1.0);  // the warm-up's row
    for (const auto& row : set.script) values.insert(values.end(), row.begin(), row.end());
    const std::int64_t rows = static_cast<std::int64_t>(set.script.size()) + 1;
    const std::int64_t total = set.chunkMelFrames + 2;
    // Any fault, even one of the batched joint or of the decoder state, takes the declared shapes
    // off both main encoder outputs.
    const bool fault = !set.fault.empty();
    const std::vector<std::int64_t> stateShape = {1, 1, 3};
    // The state is 3 wide, so 4 is the wrong shape. h_out is declared without a shape in every
    // set, which lets the wrong one through to the recogniser. The normal form adds 1 a run, so a
    // state value tells how many runs fed it.
    const std::string hOut = set.fault == "h-shape" ? "torch.zeros([1, 1, 4])" : "h_in + 1.0";

    for (const auto& name : models) {
        const fs::path dir = folder / (name + ".mlmodelc");
        std::string body;
        std::vector<Feature> inputs;
        std::vector<Feature> outputs;
        // The counter is a buffer of the saved module: it lasts from run to run of one loaded
        // model and starts at 0.
        std::map<std::string, vd::ml::test::BufferValues> buffers = {{"calls", {{1}, {0.0}}}};
        std::vector<Feature> tokenIn = {{"token", "int32", {1, 1}},
                                        {"token_length", "int32", {1}},
                                        {"h_in", "float32", stateShape},
                                        {"c_in", "float32", stateShape}};
        std::vector<Feature> stateOut = {{"h_out", "float32", {}}, {"c_out", "float32", stateShape}};
        const std::string tokenIs = "    tok = int(token[0, 0].item())\n";
        // This tail closes the returned dictionary, so a body that uses it has to end with it. Its
        // n is a clone made at the start of the run: returning the buffer itself would let the
        // next add_ change a result already handed out.
        const std::string state = "\"h_out\": " + hOut + ", \"c_out\": c_in + 1.0, \"calls\": n}\n";
        if (name == "encoder") {
            buffers["script"] = {{rows, frames}, values};
            inputs = {{"mel", "float32", {1, set.melFeatures, total}}, {"mel_length", "int32", {1}}};
            if (!set.statefulEncoder) {
                inputs.emplace_back("cache_channel", "float32", std::vector<std::int64_t>{1, 1, 2, 2});
                inputs.emplace_back("cache_time", "float32", std::vector<std::int64_t>{1, 1, 2, 2});
            }
            inputs.emplace_back("cache_len", "int32", std::vector<std::int64_t>{1});
            inputs.emplace_back("prompt_id", "int32", std::vector<std::int64_t>{1});
            const std::vector<std::int64_t> none;
            outputs = {{"encoded", "float32", fault ? none : std::vector<std::int64_t>{1, 2, frames}},
                       {"encoder_proj", "float32", fault ? none : std::vector<std::int64_t>{1, frames, 640}},
                       {"cache_len_out", "int32", {1}}};
            // The parameter list is built from INPUTS, so the declared names and their order match
            // forward's arguments without a second list to keep in step.
            std::string signature = "def forward(self";
            for (const auto& [input, type, shape] : inputs) signature += std::string(", ") + input + ": Tensor";
            // Run 1 reads row 0, and the min makes runs beyond the script repeat its last row. The
            // counter rises before the assertion, so a failed run still uses up its row and the
            // next run goes on with the following one. Channel 1 of encoded carries the run's
            // first mel value, which shows a test what input reached the encoder.
            body = signature +
                   ") -> Dict[str, Tensor]:\n"
                   "    self.calls.add_(1.0)\n"
                   "    n = self.calls.clone()\n"
                   "    i = min(int(n.item()) - 1, " +
                   std::to_string(rows - 1) +
                   ")\n"
                   "    row = self.script[i]\n"
                   "    assert float(row[0].item()) != 999.0, \"scripted encoder failure\"\n"
                   "    t = row.shape[0]\n"
                   "    encoded = torch.zeros([1, 2, t])\n"
                   "    encoded[0, 0, :] = row\n"
                   "    encoded[0, 1, :] = mel[0, 0, 0]\n"
                   "    proj = torch.zeros([1, t, 640])\n"
                   "    proj[0, :, 0] = row\n";
            // Each of these faults replaces a tensor after it was filled: rank 2 in place of 3, 3
            // channels in place of 2, or 639 projected values in place of 640.
            if (set.fault == "encoded-rank") body += "    encoded = encoded[0]\n";
            if (set.fault == "encoded-width") body += "    encoded = torch.zeros([1, 3, t])\n";
            if (set.fault == "proj-shape") body += "    proj = torch.zeros([1, t, 639])\n";
            body +=
                "    out = {\"encoded\": encoded, \"encoder_proj\": proj, \"cache_len_out\": cache_len + 1,"
                " \"calls\": n}\n";
            if (!set.statefulEncoder) {
                outputs.emplace_back("cache_channel_out", "float32", std::vector<std::int64_t>{1, 1, 2, 2});
                outputs.emplace_back("cache_time_out", "float32", std::vector<std::int64_t>{1, 1, 2, 2});
                body +=
                    "    out[\"cache_channel_out\"] = cache_channel + 1.0\n"
                    "    out[\"cache_time_out\"] = cache_time + 1.0\n";
            } else {
                // The cache is changed in place here, which stands in for the two cache arrays the
                // other kind of encoder returns.
                body += "    self.cache.add_(1.0)\n";
                buffers["cache"] = {{1}, {0.0}};
            }
            body += "    return out\n";
        } else if (name == "decoder") {
            inputs = tokenIn;
            outputs = {{"decoder_out", "float32", {1, 640, 1}}};
            outputs.insert(outputs.end(), stateOut.begin(), stateOut.end());
            // The decoder passes the last token on as the first value of its output. The bare and
            // the batched joint have no token input and read it back from there.
            body =
                "def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor)"
                " -> Dict[str, Tensor]:\n"
                "    self.calls.add_(1.0)\n"
                "    n = self.calls.clone()\n"
                "    out = torch.zeros([1, 640, 1])\n"
                "    out[0, 0, 0] = token[0, 0].float()\n"
                "    return {\"decoder_out\": out, " +
                state;
        } else if (name == "joint") {
            inputs = {{"encoder", "float32", {1, 2, 1}}, {"decoder", "float32", {1, 640, 1}}};
            outputs = {{"logits", "float32", {1, 1, 1, set.scores}}};
            body = chooseSource(set.scores) +
                   "def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
                   "    self.calls.add_(1.0)\n"
                   "    n = self.calls.clone()\n"
                   "    k = self.choose(float(encoder[0, 0, 0].item()), int(decoder[0, 0, 0].item()))\n"
                   "    return {\"logits\": self.onehot(k), \"calls\": n}\n";
        } else if (name == "decoder_joint" || name == "decoder_joint_argmax" || name == "decoder_joint_noencproj") {
            const bool projected = name == "decoder_joint_noencproj";
            const bool argmax = name == "decoder_joint_argmax";
            inputs = tokenIn;
            // Both layouts hold the frame's event at [0, 0, 0]: as the first projected value in
            // [1, 1, 640], and as channel 0 in [1, 2, 1]. One choose call can therefore serve
            // both.
            inputs.emplace_back(projected ? "encoder_proj" : "encoder", "float32",
                                projected ? std::vector<std::int64_t>{1, 1, 640} : std::vector<std::int64_t>{1, 2, 1});
            outputs = {argmax ? Feature{"token_id", "int32", {1}}
                              : Feature{"logits", "float32", {1, 1, 1, set.scores}}};
            outputs.insert(outputs.end(), stateOut.begin(), stateOut.end());
            body = chooseSource(set.scores) +
                   "def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, " +
                   (projected ? "encoder_proj" : "encoder") +
                   ": Tensor) -> Dict[str, Tensor]:\n"
                   "    self.calls.add_(1.0)\n"
                   "    n = self.calls.clone()\n" +
                   tokenIs + "    k = self.choose(float(" + (projected ? "encoder_proj" : "encoder") +
                   "[0, 0, 0].item()), tok)\n";
            // Adding to a one-element zero tensor gives token_id its declared shape {1}. An answer
            // of 99 leaves unchanged, since onehot takes no part here.
            body += argmax ? "    return {\"token_id\": (torch.zeros([1]) + float(k)).int(), " + state
                           : "    return {\"logits\": self.onehot(k), " + state;
        } else if (name == "joint_noencproj_batched") {
            inputs = {{"encoder_proj", "float32", {1, set.k, 640}}, {"decoder", "float32", {1, 640, 1}}};
            outputs = {{"logits", "float32",
                        set.fault == "batched-rank" ? std::vector<std::int64_t>{}
                                                    : std::vector<std::int64_t>{1, set.k, 1, set.scores}}};
            // The rows are all judged against the same last token. With last token 4 and events 1
            // and 1 both rows answer 1, while a frame-by-frame decode would give a blank for the
            // second frame once the first 1 is taken.
            body = chooseSource(set.scores) +
                   "def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
                   "    self.calls.add_(1.0)\n"
                   "    n = self.calls.clone()\n"
                   "    tok = int(decoder[0, 0, 0].item())\n"
                   "    rows = encoder_proj.shape[1]\n"
                   "    out = torch.zeros([1, rows, 1, " +
                   std::to_string(set.scores) +
                   "])\n"
                   "    for r in range(rows):\n"
                   "        out[0, r] = self.onehot(self.choose(float(encoder_proj[0, r, 0].item()), tok))[0, 0]\n";
            // Taking out[0] drops the batch dimension, which leaves rank 3 in place of 4.
            body += set.fault == "batched-rank" ? "    return {\"logits\": out[0], \"calls\": n}\n"
                                                : "    return {\"logits\": out, \"calls\": n}\n";
        }
        vd::ml::test::saveModuleWithBuffers(dir / "model.pt", body, buffers);
        // Added after the branches, so each model declares the run counter that its body returns.
        outputs.emplace_back("calls", "float32", std::vector<std::int64_t>{1});
        nlohmann::json meta = {{"inputs", nlohmann::json::array()}, {"outputs", nlohmann::json::array()}};
        for (const auto& [feature, type, shape] : inputs)
            meta["inputs"].push_back({{"name", feature}, {"dataType", type}, {"shape", shape}});
        for (const auto& [feature, type, shape] : outputs) {
            // A faulty output is declared without a shape: the runtime
            // would refuse it before the recogniser could.
            if (shape.empty()) {
                meta["outputs"].push_back({{"name", feature}, {"dataType", type}});
            } else {
                meta["outputs"].push_back({{"name", feature}, {"dataType", type}, {"shape", shape}});
            }
        }
        // The state's name and shape have to match the buffer that the encoder branch adds for
        // this case.
        if (set.statefulEncoder && name == "encoder") {
            meta["states"] = {{{"name", "cache"}, {"dataType", "float32"}, {"shape", {1}}}};
        }
        vd::ml::test::writeMetadata(dir, meta.dump());
    }
    return folder;
}

// The arrangements a folder can be built for, by the models it holds.
inline const std::vector<std::pair<std::string, std::vector<std::string>>>& scriptedArrangements() {
    // The list is a function-local static, so the returned reference stays valid for later use.
    // The model names have to be ones that a branch of writeScriptedSet handles.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> all = {
        {"B3+B1", {"encoder", "decoder_joint_noencproj"}},
        {"B2", {"encoder", "decoder_joint_argmax"}},
        {"B1", {"encoder", "decoder_joint"}},
        {"bare", {"encoder", "decoder", "joint"}},
        {"speculative", {"encoder", "decoder", "joint", "joint_noencproj_batched"}},
    };
    return all;
}

}  // namespace vd::speech::multilingual_test
