/*
 * Writes a fake speech recogniser whose text does not depend on the sound. The encoder turns every
 * eight mel frames into one frame of zeros, the decoder hands back the token it was fed, and the
 * joint step picks the next token from that alone. The fed token therefore carries the whole
 * position in the sentence. writeTinyUnifiedSet picks the TorchScript or the program form, then
 * adds the vocabulary that maps ids 0 to 3 to words. A change to one form's arithmetic has to be
 * made in the other too.
 */
#include "tests/support/TinyUnifiedModels.hpp"

#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TinyModels.hpp"

#include <fstream>
#include <map>
#include <stdexcept>

namespace vd::ml::test {

namespace fs = std::filesystem;

namespace {

// The TorchScript modules.
const std::map<std::string, std::string>& moduleSources() {
    // Each key is the folder the module goes into, and each value the source compiled for it. The
    // names must match those in writePrograms.
    static const std::map<std::string, std::string> sources{
        {"parakeet_unified_encoder_int8.mlmodelc",
         "def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:\n"
         "    frames = mel.size(2) // 8\n"
         "    return {\"encoder\": torch.zeros([1, 4, frames]), \"encoder_length\": (mel_length // 8).int()}\n"},
        {"parakeet_unified_decoder.mlmodelc",
         "def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:\n"
         "    return {\"decoder\": targets.float().reshape([1, 1, 1]), \"h_out\": h_in + 1.0, \"c_out\": c_in}\n"},
        // Token 0 after the blank, then each next token after the last fed,
        // then blanks: the four words once, in order.
        {"parakeet_unified_joint_decision_single_step.mlmodelc",
         "def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:\n"
         "    last = decoder_step.reshape([-1])[0]\n"
         "    token = torch.zeros([1]) + 1024.0\n"
         "    if bool(last == 1024.0):\n"
         "        token = torch.zeros([1])\n"
         "    elif bool(last < 3.0):\n"
         "        token = torch.zeros([1]) + last + 1.0\n"
         "    return {\"token_id\": token.int(), \"token_prob\": torch.zeros([1]) + 0.9}\n"},
    };
    return sources;
}

// The same three as programs.
void writePrograms(const fs::path& folder) {
    {
        // The output length is computed from the input at run time: 35 mel frames give 35 // 8 = 4
        // encoder frames, while 31 give only 3.
        MilWriter w;
        w.function("main", {"tensor<fp32, [1, ?, ?]> mel", "tensor<int32, [1]> mel_length"});
        w.op("tensor<int32, [3]> dims", "shape(x = mel)");
        // Slicing [2, 3) keeps the time extent as a one-element tensor, which concat can join
        // below.
        w.op("tensor<int32, [1]> time",
             "slice_by_index(begin = tensor<int32, [1]>([2]), end = tensor<int32, [1]>([3]), x = dims)");
        w.op("tensor<int32, [1]> frames", "floor_div(x = time, y = int32(8))");
        // Joins the fixed [1, 4] with the frame count, so 80 mel frames give the shape [1, 4, 10].
        w.op("tensor<int32, [3]> size",
             "concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [2]>([1, 4]), frames))");
        w.op("tensor<fp32, [1, 4, ?]> encoder", "fill(shape = size, value = fp32(0x0p+0))");
        // The reported length comes from mel_length, not from the tensor's extent, so padded audio
        // can report fewer frames than the encoder output holds.
        w.op("tensor<int32, [1]> encoder_length", "floor_div(x = mel_length, y = int32(8))");
        w.end({"encoder", "encoder_length"});
        w.writeCompiled(folder / "parakeet_unified_encoder_int8.mlmodelc");
    }
    {
        MilWriter w;
        w.function("main", {"tensor<fp32, [?, 1, ?]> c_in", "tensor<fp32, [?, 1, ?]> h_in",
                            "tensor<int32, [1]> target_length", "tensor<int32, [1, 1]> targets"});
        // The token id itself becomes the decoder output: feeding 2 gives 2.0, which the joint
        // step reads back. target_length is accepted but not used.
        w.op("tensor<fp32, [1, 1]> fed", "cast(dtype = string(\"fp32\"), x = targets)");
        w.op("tensor<fp32, [1, 1, 1]> decoder", "reshape(shape = tensor<int32, [3]>([1, 1, 1]), x = fed)");
        // Adds 1.0 to the hidden state on each call, while the cell state passes through
        // unchanged.
        w.op("tensor<fp32, [?, 1, ?]> h_out", "add(x = h_in, y = fp32(0x1p+0))");
        w.op("tensor<fp32, [?, 1, ?]> c_out", "identity(x = c_in)");
        w.end({"decoder", "h_out", "c_out"});
        w.writeCompiled(folder / "parakeet_unified_decoder.mlmodelc");
    }
    {
        MilWriter w;
        // encoder_step is declared but no operation reads it; the choice rests on decoder_step.
        w.function("main", {"tensor<fp32, [1, ?, 1]> decoder_step", "tensor<fp32, [1, ?, 1]> encoder_step"});
        w.op("tensor<fp32, [?]> flat", "reshape(shape = tensor<int32, [1]>([-1]), x = decoder_step)");
        w.op("tensor<fp32, [1]> last",
             "slice_by_index(begin = tensor<int32, [1]>([0]), end = tensor<int32, [1]>([1]), x = flat)");
        // 0x1p+10 is 1024, the blank id, and 0x1.8p+1 below is 1.5 × 2 = 3, the last word's id.
        w.op("tensor<bool, [1]> after_blank", "equal(x = last, y = fp32(0x1p+10))");
        w.op("tensor<bool, [1]> more", "less(x = last, y = fp32(0x1.8p+1))");
        w.op("tensor<fp32, [1]> next", "add(x = last, y = fp32(0x1p+0))");
        // Both selects are always evaluated, so the outer one must override the inner: for a fed
        // 1024 the inner gives 1024 and the outer turns it into 0. Fed 2 gives 3, and fed 3 gives
        // 1024. Feeding that blank back would start the words again from 0.
        w.op("tensor<fp32, [1]> word", "select(a = next, b = fp32(0x1p+10), cond = more)");
        w.op("tensor<fp32, [1]> token", "select(a = fp32(0x0p+0), b = word, cond = after_blank)");
        w.op("tensor<int32, [1]> token_id", "cast(dtype = string(\"int32\"), x = token)");
        // Multiplying by zero yields a zero of shape [1], to which the constant probability of
        // about 0.9 is added.
        w.op("tensor<fp32, [1]> zero", "mul(x = last, y = fp32(0x0p+0))");
        w.op("tensor<fp32, [1]> token_prob", "add(x = zero, y = fp32(0x1.ccccccp-1))");
        w.end({"token_id", "token_prob"});
        w.writeCompiled(folder / "parakeet_unified_joint_decision_single_step.mlmodelc");
    }
}

}  // namespace

void writeTinyUnifiedSet(const fs::path& folder, TinyForm form, const std::vector<std::string>& words) {
    // The joint step counts from id 0 to id 3 in both forms, so the vocabulary must have exactly
    // four entries.
    if (words.size() != 4) throw std::invalid_argument("the tiny set hears four words");
    if (form == TinyForm::torchScript) {
        for (const auto& [name, source] : moduleSources()) saveModule(folder / name / "model.pt", source);
    } else {
        writePrograms(folder);
    }
    std::string vocabulary = "{";
    // Builds entries such as "0": "▁word", with a comma before all but the first. The three
    // escaped bytes are UTF-8 for U+2581, the mark SentencePiece vocabularies put at the start of
    // a word.
    for (std::size_t i = 0; i < words.size(); ++i)
        vocabulary += (i ? ", \"" : "\"") + std::to_string(i) + "\": \"\xE2\x96\x81" + words[i] + "\"";
    writeBytes(folder / "vocab.json", vocabulary + "}");
    writeBytes(folder / "metadata.json", "{}");
}

}  // namespace vd::ml::test
