/*
 * Model folders are produced here by pasting lookup tables into TorchScript source and saving that
 * with a description of its inputs. For either kind of model, write encodes its entries into input
 * rows and target rows, and the decoder's script finds the row that equals the hidden states and
 * returns the target's next id. The other writers replace a single encoder or decoder under the
 * same file name, so they are called after write when the rest of the folder should keep working.
 * Encoder, decoder and metadata have to agree on argument names and shapes, which is why the
 * signatures and metadata are shared constants.
 */
#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/text/UnicodeText.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test {

namespace {

namespace fs = std::filesystem;

// Gives a Python list literal: {1, 2} becomes "[1, 2]" and no values become "[]".
std::string listOf(const std::vector<std::int32_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

std::string listOfLists(const std::vector<std::vector<std::int32_t>>& rows) {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + listOf(rows[i]);
    return out + "]";
}

constexpr const char* kEnglishEncoderMetadata =
    R"({"inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, -1]}]})";
// Names and order follow forward's arguments in the signature below. The -1 dimensions are those
// that change with the word or grow with each step; the hidden states end in 1 because the encoder
// gives one number per id.
constexpr const char* kEnglishDecoderMetadata = R"({"inputs": [
    {"name": "decoder_input_ids", "dataType": "int32", "shape": [1, -1]},
    {"name": "encoder_hidden_states", "dataType": "float32", "shape": [1, -1, 1]},
    {"name": "position_ids", "dataType": "int32", "shape": [1, -1]},
    {"name": "causal_mask", "dataType": "float32", "shape": [1, -1, -1]}]})";
constexpr const char* kByteEncoderMetadata = R"({"inputs": [
    {"name": "input_ids", "dataType": "int32", "shape": [1, -1]},
    {"name": "attention_mask", "dataType": "int32", "shape": [1, -1]}]})";
constexpr const char* kByteDecoderMetadata = R"({"inputs": [
    {"name": "decoder_input_ids", "dataType": "int32", "shape": [1, -1]},
    {"name": "encoder_hidden_states", "dataType": "float32", "shape": [1, -1, 1]},
    {"name": "encoder_attention_mask", "dataType": "int32", "shape": [1, -1]}]})";

// Ends right after the colon and line break, so whatever is appended must be indented by four
// spaces to be the function's body.
constexpr const char* kEnglishDecoderSignature =
    "def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, "
    "causal_mask: Tensor) -> Dict[str, Tensor]:\n";
constexpr const char* kByteDecoderSignature =
    "def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, encoder_attention_mask: Tensor) "
    "-> Dict[str, Tensor]:\n";

void writeModel(const fs::path& folder, const std::string& source, const char* metadata) {
    fs::create_directories(folder);
    vd::ml::test::saveModule(folder / "model.pt", source);
    vd::ml::test::writeMetadata(folder, metadata);
}

}  // namespace

// Counts distinct tokens, as write numbers them. Tokens a, b, a give ids 20 and 21, the decoy 22
// and a size of 23. If the numbering in write changes, this must change with it.
std::int32_t TinyEnglishG2P::vocabularySize() const {
    std::map<std::string, int> seen;
    for (const auto& [word, tokens] : words) {
        for (const auto& token : tokens) seen.emplace(token, 0);
    }
    return 20 + static_cast<std::int32_t>(seen.size()) + 1;
}

// Builds the vocabulary file and the decoder's two tables in one pass over the words, so that the
// ids in the file and in the script cannot differ.
void TinyEnglishG2P::write(const fs::path& folder) const {
    fs::create_directories(folder);
    nlohmann::json vocabulary;
    std::map<std::string, std::int32_t> graphemeIds;
    for (std::size_t i = 0; i < graphemes.size(); ++i) {
        // With more than 16 graphemes these ids reach 20 and above. That does no harm, since
        // grapheme ids and phoneme ids are looked up in separate tables.
        graphemeIds[graphemes[i]] = static_cast<std::int32_t>(4 + i);
        vocabulary["grapheme_to_id"][graphemes[i]] = 4 + i;
    }
    // Created up front so that the key is present as an empty object even when there are no words.
    vocabulary["id_to_phoneme"] = nlohmann::json::object();
    std::map<std::string, std::int32_t> phonemeIds;
    std::vector<std::vector<std::int32_t>> encoded;
    std::vector<std::vector<std::int32_t>> targets;
    for (const auto& [word, tokens] : words) {
        std::vector<std::int32_t> ids{bos};
        for (const auto& character : vd::unicode::characters(word)) {
            const auto found = graphemeIds.find(character);
            // With graphemes a and b, "abz" becomes {1, 4, 5, 3, 2}. The model under test must
            // encode the word identically, unknown character included, or the decoder finds no
            // row.
            ids.push_back(found == graphemeIds.end() ? unk : found->second);
        }
        ids.push_back(eos);
        encoded.push_back(ids);
        std::vector<std::int32_t> spelled;
        for (const auto& token : tokens) {
            // The size is read before the insertion, so the first token gets 20. For a repeated
            // token emplace keeps the old id and the new number is dropped.
            const auto [at, added] = phonemeIds.emplace(token, 20 + static_cast<std::int32_t>(phonemeIds.size()));
            if (added) vocabulary["id_to_phoneme"][std::to_string(at->second)] = token;
            spelled.push_back(at->second);
        }
        spelled.push_back(eos);
        targets.push_back(spelled);
    }
    // The tables and the script use bos, eos and unk either way; without this flag the reader of
    // the file has to arrive at the same values by itself.
    if (writeSpecialIds) {
        vocabulary["bos_token_id"] = bos;
        vocabulary["eos_token_id"] = eos;
        vocabulary["unk_token_id"] = unk;
    }
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(folder / "g2p_vocab.json") << vocabulary.dump();

    // The ids travel as floats with an added last dimension of 1. Small integers are exact in
    // float32, so the decoder gets the same ids back with long().
    writeModel(folder / "G2PEncoder.mlmodelc", R"(
def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:
    return {"encoder_hidden_states": input_ids.float().unsqueeze(-1)}
)",
               kEnglishEncoderMetadata);

    const std::int32_t size = vocabularySize();
    std::string source = kEnglishDecoderSignature;
    // The type annotations are needed because TorchScript takes a bare "[]" for a list of tensors,
    // which is what having no words would give.
    source += "    words: List[List[int]] = " + listOfLists(encoded) + "\n";
    source += "    targets: List[List[int]] = " + listOfLists(targets) + "\n";
    // At step n the decoder has n ids: bos and the n - 1 tokens chosen so far, which must equal
    // the start of the target. With target {20, 21, 2} and ids {1, 20}, n is 2 and t[1] = 21 is
    // chosen; after {1, 20, 21} it is the end, 2. Positions have to run from 2, and the mask must
    // be -10000 above the diagonal and 0 elsewhere. The decoy's score is reset in the last row,
    // because its 100 would beat the chosen id's 50.
    source += R"(    n = decoder_input_ids.size(1)
    enc: List[int] = encoder_hidden_states.reshape(-1).long().tolist()
    ids: List[int] = decoder_input_ids.reshape(-1).long().tolist()
    pos: List[int] = position_ids.reshape(-1).long().tolist()
    index = -1
    for w in range(len(words)):
        if words[w] == enc:
            index = w
    ok = index >= 0
    if causal_mask.dim() != 3 or causal_mask.size(1) != n or causal_mask.size(2) != n:
        ok = False
    elif not torch.equal(causal_mask.reshape(n, n).float(), torch.triu(torch.full([n, n], -10000.0), 1)):
        ok = False
    if len(pos) != n:
        ok = False
    for j in range(len(pos)):
        if pos[j] != j + 2:
            ok = False
    if len(ids) == 0 or ids[0] != BOS:
        ok = False
    chosen = EOS
    if ok:
        t = targets[index]
        for j in range(1, n):
            if j - 1 >= len(t) or ids[j] != t[j - 1]:
                ok = False
        if ok and n - 1 < len(t):
            chosen = t[n - 1]
    logits = torch.zeros([1, n, SIZE])
    logits[0, :, SIZE - 1] = 100.0
    logits[0, n - 1, SIZE - 1] = 0.0
    logits[0, n - 1, chosen] = 50.0
    return {"logits": logits}
)";
    // Puts the numbers in place of the capital names. The search is case-sensitive, so calls such
    // as size(1) stay as they are, and it ends because digits never contain a name.
    for (const auto& [name, value] : {std::pair<std::string, std::int32_t>{"BOS", bos}, {"EOS", eos}, {"SIZE", size}}) {
        for (std::size_t at = source.find(name); at != std::string::npos; at = source.find(name, at)) {
            source.replace(at, name.size(), std::to_string(value));
        }
    }
    writeModel(folder / "G2PDecoder.mlmodelc", source, kEnglishDecoderMetadata);
}

std::vector<std::int32_t> TinyMultilingualG2P::byteIds(const std::string& text) {
    std::vector<std::int32_t> ids;
    // The cast comes first because char may be signed: 0xC3 would otherwise be -61 and give -58
    // instead of 198.
    for (const char byte : text) ids.push_back(static_cast<unsigned char>(byte) + 3);
    return ids;
}

void TinyMultilingualG2P::write(const fs::path& folder) const {
    // If the attention mask is not all ones, the hidden states become zeros. Byte ids start at 3,
    // so a row of zeros matches no prompt and the decoder ends at once.
    writeModel(folder / "MultilingualG2PEncoder.mlmodelc", R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    hidden = input_ids.float().unsqueeze(-1)
    if not torch.equal(attention_mask.long(), torch.ones_like(input_ids).long()):
        hidden = hidden * 0.0
    return {"last_hidden_state": hidden}
)",
               kByteEncoderMetadata);
    std::vector<std::vector<std::int32_t>> encoded;
    std::vector<std::vector<std::int32_t>> targets;
    for (const auto& [text, generated] : this->texts) {
        encoded.push_back(byteIds(text));
        auto spelled = generated;
        // 1 is the end id of this model, so a generated list that contains 1 stops the decoding
        // there.
        spelled.push_back(1);
        targets.push_back(spelled);
    }
    std::string source = kByteDecoderSignature;
    source += "    texts: List[List[int]] = " + listOfLists(encoded) + "\n";
    source += "    targets: List[List[int]] = " + listOfLists(targets) + "\n";
    // Works like the English decoder, but the sequence starts with id 0 and a mask of ones as long
    // as the text replaces the positions and causal mask. For target {100, 1}, ids {0} choose 100
    // and {0, 100} choose 1. The decoy is 301, so ids a test wants emitted must stay below that;
    // the largest byte id is 258.
    source += R"(    n = decoder_input_ids.size(1)
    enc: List[int] = encoder_hidden_states.reshape(-1).long().tolist()
    ids: List[int] = decoder_input_ids.reshape(-1).long().tolist()
    mask: List[int] = encoder_attention_mask.reshape(-1).long().tolist()
    index = -1
    for w in range(len(texts)):
        if texts[w] == enc:
            index = w
    ok = index >= 0
    if len(mask) != len(enc):
        ok = False
    for m in mask:
        if m != 1:
            ok = False
    if len(ids) == 0 or ids[0] != 0:
        ok = False
    chosen = 1
    if ok:
        t = targets[index]
        for j in range(1, n):
            if j - 1 >= len(t) or ids[j] != t[j - 1]:
                ok = False
        if ok and n - 1 < len(t):
            chosen = t[n - 1]
    logits = torch.zeros([1, n, 302])
    logits[0, :, 301] = 100.0
    logits[0, n - 1, 301] = 0.0
    logits[0, n - 1, chosen] = 50.0
    return {"logits": logits}
)";
    writeModel(folder / "MultilingualG2PDecoder.mlmodelc", source, kByteDecoderMetadata);
}

// ID scores 1 and the rest 0 at each position, whatever is fed in, so the caller's step limit has
// to stop the loop. ID must be below VOCABULARY to be a valid index, and must not be the model's
// end id.
void writeEndlessDecoder(const fs::path& folder, bool english, std::int32_t id, std::int32_t vocabulary) {
    std::string source = english ? kEnglishDecoderSignature : kByteDecoderSignature;
    source += "    logits = torch.zeros([1, decoder_input_ids.size(1), " + std::to_string(vocabulary) + "])\n";
    source += "    logits[0, :, " + std::to_string(id) + "] = 1.0\n";
    source += "    return {\"logits\": logits}\n";
    writeModel(folder / (english ? "G2PDecoder.mlmodelc" : "MultilingualG2PDecoder.mlmodelc"), source,
               english ? kEnglishDecoderMetadata : kByteDecoderMetadata);
}

// The script runs normally; with a NAME the caller does not look for, it is the lookup of the
// output that comes up empty, not the call.
void writeModelWithOutput(const fs::path& folder, bool english, bool encoder, const std::string& name) {
    std::string source;
    const char* metadata = nullptr;
    std::string file;
    if (encoder) {
        source = english ? "def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:\n"
                         : "def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:\n";
        source += "    return {\"" + name + "\": input_ids.float().unsqueeze(-1)}\n";
        metadata = english ? kEnglishEncoderMetadata : kByteEncoderMetadata;
        file = english ? "G2PEncoder.mlmodelc" : "MultilingualG2PEncoder.mlmodelc";
    } else {
        source = english ? kEnglishDecoderSignature : kByteDecoderSignature;
        source += "    return {\"" + name + "\": torch.zeros([1, decoder_input_ids.size(1), 8])}\n";
        metadata = english ? kEnglishDecoderMetadata : kByteDecoderMetadata;
        file = english ? "G2PDecoder.mlmodelc" : "MultilingualG2PDecoder.mlmodelc";
    }
    writeModel(folder / file, source, metadata);
}

std::string espeakIpa(const std::string& word, const std::string& voice) {
    std::string out = runCommand("espeak-ng -q --ipa -v " + voice + " '" + word + "'");
    const auto first = out.find_first_not_of(" \n");
    const auto last = out.find_last_not_of(" \n");
    // Blank output has no first character to start from, and substr would throw on npos, so it
    // gives an empty string.
    return first == std::string::npos ? "" : out.substr(first, last - first + 1);
}

}  // namespace vd::test
