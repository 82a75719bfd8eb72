// The English and the byte-level multilingual G2P models with random
// weights of real layers (an encoder of embeddings, layer norm and
// self-attention; a decoder attending itself, causally, and the encoder,
// tied to its embedding), written again as Core ML programs: greedy
// decoding through the family's own models gives the same phonemes in both
// forms.

#include "platform/ml/Model.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/G2P/MultilingualG2PModel.hpp"
#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

// The width of every embedding and hidden state in both model pairs. The attention scores in the
// scripts are scaled by 0.25, which is 1/sqrt(16), so a new width calls for a new factor there.
constexpr int kHidden = 16;

// An array of SHAPE and TYPE whose element i is VALUE(i).
vd::ml::MultiArray filled(std::vector<std::int64_t> shape, vd::ml::DataType type,
                          const std::function<double(std::int64_t)>& value) {
    vd::ml::MultiArray array(std::move(shape), type);
    // The index is flat over the whole array, so a caller that wants a row and a column must work
    // them out from it.
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, value(i));
    return array;
}

// The models of FOLDER NAME in the sets TORCH and PROGRAM.
std::pair<std::shared_ptr<vd::ml::Model>, std::shared_ptr<vd::ml::Model>> bothForms(const fs::path& torch,
                                                                                    const fs::path& program,
                                                                                    const std::string& name) {
    // Both roots hold a "kokoro" folder, the layout that G2PModel::shared also expects.
    return {vd::ml::loadModel(torch / "kokoro" / name), vd::ml::loadModel(program / "kokoro" / name)};
}

// Greedy decoding hides a small error of the logits (an arg-max seldom
// turns on it): each model of the pair FOLDERS names gives the same
// numbers in both forms too, on six input ids and four decoded ones.
void expectModelsAgree(const fs::path& torch, const fs::path& program, const std::string& encoder,
                       const std::string& decoder, vd::ml::DictionaryFeatureProvider encoderInputs,
                       vd::ml::DictionaryFeatureProvider decoderInputs) {
    // "Their" is the TorchScript form and "our" the program form throughout this file.
    const auto [theirEncoder, ourEncoder] = bothForms(torch, program, encoder);
    EXPECT_TRUE(vd::test::predictionsAgree(theirEncoder, ourEncoder, encoderInputs, 1e-5, encoder));
    // The decoder gets made-up hidden states, not the encoder's output, so a difference found
    // there belongs to the decoder alone. The six positions must match the length of any encoder
    // mask the caller passes. The providers come in by value, so these additions do not reach the
    // caller.
    decoderInputs.set("encoder_hidden_states", filled({1, 6, kHidden}, vd::ml::DataType::float32,
                                                      [](auto i) { return std::sin(0.7 * static_cast<double>(i)); }));
    // The ids are 3, 8, 13 and 18, low enough for the embedding tables of both families.
    decoderInputs.set("decoder_input_ids", filled({1, 4}, vd::ml::DataType::int32, [](auto i) { return 3 + 5 * i; }));
    const auto [theirDecoder, ourDecoder] = bothForms(torch, program, decoder);
    EXPECT_TRUE(vd::test::predictionsAgree(theirDecoder, ourDecoder, decoderInputs, 1e-5, decoder));
}

// Writes a complete tiny model first, for its vocabulary, and then replaces the encoder and
// decoder modules with random-weight ones. The order matters, since writing the tiny model last
// would put its own modules back.
void writeRandomModel(const fs::path& folder) {
    vd::test::TinyEnglishG2P model;
    for (char c = 'a'; c <= 'z'; ++c) model.graphemes.emplace_back(1, c);
    // These entries supply the phonemes of the vocabulary. The random weights know nothing of the
    // words, so the spellings that come out bear no relation to them.
    model.words = {
        {"tomato", {"t", "ə", "m", "eɪ", "ɾ", "oʊ"}}, {"water", {"w", "ɔ", "ɾ", "ɚ"}}, {"through", {"θ", "ɹ", "u"}}};
    model.write(folder);
    // The decoder's tables must have one row for each id of the vocabulary just written, so the
    // size is taken from the model and not fixed here.
    const std::int64_t v = model.vocabularySize();
    // {D} in the scripts becomes 16, which gives layer_norm a literal shape.
    const std::map<std::string, std::string> sizes{{"{D}", std::to_string(kHidden)}, {"{V}", std::to_string(v)}};
    // The clamp keeps ids inside the 32 embedding rows, so an id of 40 would read row 31.
    // Positions have 64 rows, which limits the input to 64 ids. There is no padding mask, so every
    // position attends to every other. Fixed seeds make the weights, and so the spellings, the
    // same in each run.
    vd::ml::test::saveModuleWithTensors(folder / "G2PEncoder.mlmodelc/model.pt",
                                        vd::ml::test::substituted(R"(
def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:
    n = input_ids.size(1)
    x = torch.embedding(self.emb, input_ids.long().clamp(0, 31)) + self.pos[0:n].unsqueeze(0)
    h = torch.layer_norm(x, [{D}], self.ln, self.ln_b, 1e-5)
    a = torch.softmax(torch.matmul(torch.matmul(h, self.wq.t()), torch.matmul(h, self.wk.t()).transpose(1, 2)) * 0.25, -1)
    return {"encoder_hidden_states": x + torch.matmul(torch.matmul(a, h), self.wo.t())}
)",
                                                                  sizes),
                                        {{"emb", TensorSpec{.shape = {32, kHidden}, .seed = 1, .scale = 1.0}},
                                         {"pos", TensorSpec{.shape = {64, kHidden}, .seed = 2, .scale = 0.3}},
                                         {"ln", TensorSpec{.shape = {kHidden}, .seed = 3, .scale = 0.1}},
                                         {"ln_b", TensorSpec{.shape = {kHidden}, .seed = 4, .scale = 0.1}},
                                         {"wq", TensorSpec{.shape = {kHidden, kHidden}, .seed = 5, .scale = 0.4}},
                                         {"wk", TensorSpec{.shape = {kHidden, kHidden}, .seed = 6, .scale = 0.4}},
                                         {"wo", TensorSpec{.shape = {kHidden, kHidden}, .seed = 7, .scale = 0.3}}});
    // The end token gains with every step, so a word ends within a few;
    // the phoneme ids are favoured over the rest.
    std::vector<double> end(static_cast<std::size_t>(v), 0.0), prefer(static_cast<std::size_t>(v), 0.0);
    // Id 2 is the end token. The decoder adds 0.7 * (position - 2) to its logit: -1.4 at position
    // 0, nothing at 2 and +4.2 at 8, where it first exceeds the 4.0 given to phonemes. The random
    // part of the logits can move that point either way.
    end[2] = 1.0;
    // Ids 20 to v - 2 get the bonus; the last id of the vocabulary does not.
    for (std::int64_t id = 20; id + 1 < v; ++id) prefer[static_cast<std::size_t>(id)] = 4.0;
    // The caller supplies positions and the causal mask. The mask is added to the scores before
    // the softmax, so a large negative entry drives that weight to zero. Self-attention runs
    // first, then attention over the encoder's states, each added back to x. Multiplying by the
    // transposed embedding gives one logit per id, which is why that table has v rows. The 80
    // position rows leave room for the 64 tokens at which greedy decoding stops.
    vd::ml::test::saveModuleWithTensors(folder / "G2PDecoder.mlmodelc/model.pt",
                                        vd::ml::test::substituted(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor,
            causal_mask: Tensor) -> Dict[str, Tensor]:
    x = torch.embedding(self.emb, decoder_input_ids.long()) + torch.embedding(self.pos, position_ids.long())
    h = torch.layer_norm(x, [{D}], self.ln1, self.ln1_b, 1e-5)
    s = torch.matmul(torch.matmul(h, self.wq.t()), torch.matmul(h, self.wk.t()).transpose(1, 2)) * 0.25
    x = x + torch.matmul(torch.matmul(torch.softmax(s + causal_mask, -1), h), self.wo.t())
    h = torch.layer_norm(x, [{D}], self.ln2, self.ln2_b, 1e-5)
    c = torch.softmax(torch.matmul(torch.matmul(h, self.wc.t()), encoder_hidden_states.transpose(1, 2)) * 0.25, -1)
    x = x + torch.matmul(c, encoder_hidden_states)
    logits = torch.matmul(x, self.emb.t()) * 0.3 + self.prefer + self.end * (position_ids.float().unsqueeze(2) - 2.0) * 0.7
    return {"logits": logits}
)",
                                                                  sizes),
                                        {{"emb", TensorSpec{.shape = {v, kHidden}, .seed = 8, .scale = 1.0}},
                                         {"pos", TensorSpec{.shape = {80, kHidden}, .seed = 9, .scale = 0.3}},
                                         {"ln1", TensorSpec{.shape = {kHidden}, .seed = 10, .scale = 0.1}},
                                         {"ln1_b", TensorSpec{.shape = {kHidden}, .seed = 11, .scale = 0.1}},
                                         {"wq", TensorSpec{.shape = {kHidden, kHidden}, .seed = 12, .scale = 0.4}},
                                         {"wk", TensorSpec{.shape = {kHidden, kHidden}, .seed = 13, .scale = 0.4}},
                                         {"wo", TensorSpec{.shape = {kHidden, kHidden}, .seed = 14, .scale = 0.3}},
                                         {"ln2", TensorSpec{.shape = {kHidden}, .seed = 15, .scale = 0.1}},
                                         {"ln2_b", TensorSpec{.shape = {kHidden}, .seed = 16, .scale = 0.1}},
                                         {"wc", TensorSpec{.shape = {kHidden, kHidden}, .seed = 17, .scale = 0.4}},
                                         {"end", TensorSpec{.shape = {v}, .values = end}},
                                         {"prefer", TensorSpec{.shape = {v}, .values = prefer}}});
    // -1 marks a length that changes between calls: the decoder input grows as tokens are added,
    // and the encoder length follows the word. Only the hidden width is fixed, and it must agree
    // with kHidden.
    vd::ml::test::writeMetadata(folder / "G2PDecoder.mlmodelc", R"({"inputs": [
        {"name": "decoder_input_ids", "dataType": "int32", "shape": [1, -1]},
        {"name": "encoder_hidden_states", "dataType": "float32", "shape": [1, -1, )" +
                                                                    std::to_string(kHidden) + R"(]},
        {"name": "position_ids", "dataType": "int32", "shape": [1, -1]},
        {"name": "causal_mask", "dataType": "float32", "shape": [1, -1, -1]}]})");
}

TEST(G2PProgramForm, BothFormsOfTheRandomWeightModelSpellAlike) {
    vd::test::TempDir dir;
    writeRandomModel(dir / "torch" / "kokoro");
    // One twin each for the encoder and the decoder. Without both there is nothing to compare, so
    // the test stops here.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 2);
    // The two forms sit under different roots, so the shared lookup gives two separate models and
    // not one object compared with itself.
    const auto reference = G2PModel::shared(dir / "torch");
    const auto program = G2PModel::shared(dir / "program");
    std::size_t spelled = 0;
    // Five of these words are not in the tiny model's list; with random weights any word decodes
    // to something or to nothing.
    for (const std::string word : {"tomato", "water", "through", "quiz", "banana", "rhythm", "a", "strength"}) {
        const auto theirs = reference->phonemize(word);
        // The optionals are compared whole, so a word that gives no phonemes in one form must give
        // none in the other.
        EXPECT_EQ(program->phonemize(word), theirs) << word;
        spelled += theirs ? theirs->size() : 0;
    }
    // Two forms that both spelled nothing would agree on every word. Requiring 8 phonemes over the
    // eight words rules that out.
    EXPECT_GE(spelled, 8u);
    // The input ids run from 4 to 19, inside the encoder's 32 rows. The mask is built from the
    // flat index of a 4 x 4 array, with row i / 4 and column i % 4: element 1 is row 0, column 1,
    // a later position, and gets -1e4, while element 4 is row 1, column 0, and stays 0.
    expectModelsAgree(dir / "torch", dir / "program", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc",
                      {{"input_ids", filled({1, 6}, vd::ml::DataType::int32, [](auto i) { return 4 + 3 * i; })}},
                      {{"position_ids", filled({1, 4}, vd::ml::DataType::int32, [](auto i) { return i; })},
                       {"causal_mask", filled({1, 4, 4}, vd::ml::DataType::float32,
                                              [](auto i) { return i % 4 > i / 4 ? -1e4 : 0; })}});
}

// The byte-level pair: ids are bytes + 3, 0 starts, 1 ends (gaining with
// every step); lower-case letters are favoured, so words come out as text.
void writeRandomMultilingualModel(const fs::path& folder) {
    // 256 byte values plus the 3 ids below them.
    constexpr std::int64_t v = 259;
    const std::map<std::string, std::string> sizes{{"{D}", std::to_string(kHidden)}, {"{V}", std::to_string(v)}};
    // No clamp is needed, as the 259 rows cover every byte id. The mask turns into 0 for kept
    // positions and -10,000 for padding, and its added middle dimension spreads it over all rows
    // of the score matrix, so no position attends to padding. The 64 position rows limit the input
    // to 64 ids, and an accented letter takes two of them in UTF-8.
    vd::ml::test::saveModuleWithTensors(folder / "MultilingualG2PEncoder.mlmodelc/model.pt",
                                        vd::ml::test::substituted(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    n = input_ids.size(1)
    x = torch.embedding(self.emb, input_ids.long()) + self.pos[0:n].unsqueeze(0)
    h = torch.layer_norm(x, [{D}], self.ln, self.ln_b, 1e-5)
    keep = (1.0 - attention_mask.float()).unsqueeze(1) * -10000.0
    s = torch.matmul(torch.matmul(h, self.wq.t()), torch.matmul(h, self.wk.t()).transpose(1, 2)) * 0.25 + keep
    return {"last_hidden_state": x + torch.matmul(torch.matmul(torch.softmax(s, -1), h), self.wo.t())}
)",
                                                                  sizes),
                                        {{"emb", TensorSpec{.shape = {v, kHidden}, .seed = 21, .scale = 1.0}},
                                         {"pos", TensorSpec{.shape = {64, kHidden}, .seed = 22, .scale = 0.3}},
                                         {"ln", TensorSpec{.shape = {kHidden}, .seed = 23, .scale = 0.1}},
                                         {"ln_b", TensorSpec{.shape = {kHidden}, .seed = 24, .scale = 0.1}},
                                         {"wq", TensorSpec{.shape = {kHidden, kHidden}, .seed = 25, .scale = 0.4}},
                                         {"wk", TensorSpec{.shape = {kHidden, kHidden}, .seed = 26, .scale = 0.4}},
                                         {"wo", TensorSpec{.shape = {kHidden, kHidden}, .seed = 27, .scale = 0.3}}});
    // Both inputs share the sequence length, which varies by word, so it is given as -1.
    vd::ml::test::writeMetadata(folder / "MultilingualG2PEncoder.mlmodelc", R"({"inputs": [
        {"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
        {"name": "attention_mask", "dataType": "int32", "shape": [1, -1]}]})");
    std::vector<double> end(static_cast<std::size_t>(v), 0.0), prefer(static_cast<std::size_t>(v), 0.0);
    // Id 1 ends a word here, where the English pair uses 2.
    end[1] = 1.0;
    // The + 3 turns a byte into its id, so "a" (97) is 100 and "z" (122) is 125.
    for (int letter = 'a'; letter <= 'z'; ++letter) prefer[static_cast<std::size_t>(letter + 3)] = 4.0;
    // Unlike the English decoder, this one derives its positions and causal mask from the input
    // length: triu with offset 1 keeps -10,000 strictly above the diagonal, so a token sees itself
    // and those before it. The encoder mask is applied again in the attention over the encoder's
    // states. The end token gains 0.7 for each step: 3.5 at step 5, then 4.2 at step 6, past the
    // 4.0 bonus of the letters, random part aside.
    vd::ml::test::saveModuleWithTensors(folder / "MultilingualG2PDecoder.mlmodelc/model.pt",
                                        vd::ml::test::substituted(R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor,
            encoder_attention_mask: Tensor) -> Dict[str, Tensor]:
    n = decoder_input_ids.size(1)
    x = torch.embedding(self.emb, decoder_input_ids.long()) + self.pos[0:n].unsqueeze(0)
    h = torch.layer_norm(x, [{D}], self.ln1, self.ln1_b, 1e-5)
    causal = torch.triu(torch.full([n, n], -10000.0), 1).unsqueeze(0)
    s = torch.matmul(torch.matmul(h, self.wq.t()), torch.matmul(h, self.wk.t()).transpose(1, 2)) * 0.25 + causal
    x = x + torch.matmul(torch.matmul(torch.softmax(s, -1), h), self.wo.t())
    h = torch.layer_norm(x, [{D}], self.ln2, self.ln2_b, 1e-5)
    keep = (1.0 - encoder_attention_mask.float()).unsqueeze(1) * -10000.0
    c = torch.matmul(torch.matmul(h, self.wc.t()), encoder_hidden_states.transpose(1, 2)) * 0.25 + keep
    x = x + torch.matmul(torch.softmax(c, -1), encoder_hidden_states)
    steps = torch.arange(n).float().reshape([1, n, 1])
    return {"logits": torch.matmul(x, self.emb.t()) * 0.3 + self.prefer + self.end * steps * 0.7}
)",
                                                                  sizes),
                                        {{"emb", TensorSpec{.shape = {v, kHidden}, .seed = 28, .scale = 1.0}},
                                         {"pos", TensorSpec{.shape = {160, kHidden}, .seed = 29, .scale = 0.3}},
                                         {"ln1", TensorSpec{.shape = {kHidden}, .seed = 30, .scale = 0.1}},
                                         {"ln1_b", TensorSpec{.shape = {kHidden}, .seed = 31, .scale = 0.1}},
                                         {"wq", TensorSpec{.shape = {kHidden, kHidden}, .seed = 32, .scale = 0.4}},
                                         {"wk", TensorSpec{.shape = {kHidden, kHidden}, .seed = 33, .scale = 0.4}},
                                         {"wo", TensorSpec{.shape = {kHidden, kHidden}, .seed = 34, .scale = 0.3}},
                                         {"ln2", TensorSpec{.shape = {kHidden}, .seed = 35, .scale = 0.1}},
                                         {"ln2_b", TensorSpec{.shape = {kHidden}, .seed = 36, .scale = 0.1}},
                                         {"wc", TensorSpec{.shape = {kHidden, kHidden}, .seed = 37, .scale = 0.4}},
                                         {"end", TensorSpec{.shape = {v}, .values = end}},
                                         {"prefer", TensorSpec{.shape = {v}, .values = prefer}}});
    // These names and types must match the arguments of forward above. The hidden width is fixed
    // at kHidden, and both sequence lengths are free.
    vd::ml::test::writeMetadata(folder / "MultilingualG2PDecoder.mlmodelc", R"({"inputs": [
        {"name": "decoder_input_ids", "dataType": "int32", "shape": [1, -1]},
        {"name": "encoder_hidden_states", "dataType": "float32", "shape": [1, -1, )" +
                                                                                std::to_string(kHidden) + R"(]},
        {"name": "encoder_attention_mask", "dataType": "int32", "shape": [1, -1]}]})");
}

TEST(G2PProgramForm, BothFormsOfTheRandomWeightByteModelSpellAlike) {
    vd::test::TempDir dir;
    writeRandomMultilingualModel(dir / "torch" / "kokoro");
    // As with the English pair, two twins are expected and the test stops without them.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 2);
    const auto reference = MultilingualG2PModel::shared(dir / "torch");
    const auto program = MultilingualG2PModel::shared(dir / "program");
    using L = MultilingualG2PLanguage;
    std::size_t spelled = 0;
    // Two of the words hold a letter outside ASCII, which takes two bytes in UTF-8, so ids above
    // the ASCII range pass through both forms too.
    for (const auto& [word, language] : std::vector<std::pair<std::string, L>>{
             {"garçon", L(L::french)}, {"mañana", L(L::spanish)}, {"vuoto", L(L::italian)}, {"casa", L(L::spanish)}}) {
        const auto theirs = reference->phonemize(word, language);
        EXPECT_EQ(program->phonemize(word, language), theirs) << word;
        spelled += theirs ? theirs->size() : 0;
    }
    // Guards against agreement on nothing, as in the English test, here over four words.
    EXPECT_GE(spelled, 8u);
    // The sixth position is marked as padding, so the masking branch takes part in the comparison;
    // a mask of all ones would add zero and hide an error there.
    const auto mask = filled({1, 6}, vd::ml::DataType::int32, [](auto i) { return i < 5 ? 1 : 0; });
    // The same mask goes to both models because they share the six encoder positions. The input
    // ids run from 100 to 135, within the 259 rows. The decoder needs nothing more from here,
    // since its ids and hidden states are added inside the call and this family takes neither
    // positions nor a causal mask.
    expectModelsAgree(dir / "torch", dir / "program", "MultilingualG2PEncoder.mlmodelc",
                      "MultilingualG2PDecoder.mlmodelc",
                      {{"input_ids", filled({1, 6}, vd::ml::DataType::int32, [](auto i) { return 100 + 7 * i; })},
                       {"attention_mask", mask}},
                      {{"encoder_attention_mask", mask}});
}

}  // namespace
}  // namespace vd::speech
