/*
 * Builds a tiny byte-level BPE tokenizer in memory and renders it as the JSON a tokenizer loader
 * reads. built() puts together the vocabulary, merges and special tokens once, on first use; the
 * JSON text and the ids from tinyVocabulary() both come from that one result and therefore agree.
 * Ids are handed out by a running counter, so the order of the steps in built() decides them, and
 * a change to the word list can shift the ids of all special tokens.
 */
#include "tests/whisper/support/TinyTokenizer.hpp"

#include "whisper/Core/Models/Constants.hpp"
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

namespace vd::whisper::test {

namespace {

// The GPT-2 symbol of each byte.
std::string symbolOf(unsigned char b) {
    std::vector<int> printable;
    for (int c = '!'; c <= '~'; ++c) printable.push_back(c);
    for (int c = 0xA1; c <= 0xAC; ++c) printable.push_back(c);
    for (int c = 0xAE; c <= 0xFF; ++c) printable.push_back(c);
    int extra = 0;
    char32_t symbol = 0;
    // Bytes that are not printable take the code points from 256 on, in byte order, so the loop
    // has to count them from 0 up to b. The space, 0x20, is the 33rd such byte and becomes 256 +
    // 32 = U+0120, "Ġ".
    for (int c = 0; c <= b; ++c) {
        const bool direct = std::find(printable.begin(), printable.end(), c) != printable.end();
        symbol = direct ? static_cast<char32_t>(c) : static_cast<char32_t>(256 + extra++);
    }
    std::string out;
    if (symbol < 0x80) {
        out += static_cast<char>(symbol);
    } else {
        // Two UTF-8 bytes are enough: 68 bytes are not printable, so the highest symbol is U+0143.
        // U+0120 becomes C4 A0.
        out += static_cast<char>(0xC0 | (symbol >> 6));
        out += static_cast<char>(0x80 | (symbol & 0x3F));
    }
    return out;
}

// The ordered object keeps the vocabulary in the order of its ids, and specials holds its pairs in
// id order too.
struct Built {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    std::vector<std::string> merges;
    TinyVocabulary ids;
    std::vector<std::pair<std::string, Token>> specials;
};

const Built& built() {
    // Built by the first caller and kept until the program ends, so references into it stay valid.
    static const Built b = [] {
        Built out;
        Token next = 0;
        // These come first so that each id equals its byte value: "A" is 65.
        for (int byte = 0; byte < 256; ++byte) out.vocab[symbolOf(static_cast<unsigned char>(byte))] = next++;
        std::set<std::string> known;
        for (const auto& word : tinyWords()) {
            std::vector<std::string> symbols;
            for (const unsigned char c : word) symbols.push_back(symbolOf(c));
            // Needs at least one byte, so tinyWords() must not hold an empty word.
            std::string merged = symbols[0];
            for (std::size_t i = 1; i < symbols.size(); ++i) {
                // Each word is grown from the left: " Hi" needs "Ġ H", then "ĠH i". The order of
                // the rules is their priority when text is encoded.
                const std::string rule = merged + " " + symbols[i];
                merged += symbols[i];
                // Words share their beginnings: after " Hello" has made "ĠH", " Hi" adds only
                // "ĠHi". Adding a known piece again would overwrite its id and leave a gap in the
                // numbering.
                if (known.insert(merged).second) {
                    out.merges.push_back(rule);
                    out.vocab[merged] = next++;
                }
            }
        }
        // Special tokens go into the vocabulary as well as the list, under the same id.
        auto special = [&](const std::string& text) {
            out.specials.emplace_back(text, next);
            out.vocab[text] = next;
            return next++;
        };
        out.ids.endToken = special("<|endoftext|>");
        out.ids.startOfTranscript = special("<|startoftranscript|>");
        std::set<std::string> codes;
        bool first = true;
        for (const auto& [name, code] : Constants::languages()) {
            // Several language names can share one code; only the first of them makes a token.
            if (!codes.insert(code).second) continue;
            const Token id = special("<|" + code + "|>");
            if (first) out.ids.firstLanguage = id;
            first = false;
        }
        out.ids.translate = special("<|translate|>");
        out.ids.transcribe = special("<|transcribe|>");
        out.ids.startOfLm = special("<|startoflm|>");
        out.ids.startOfPrevious = special("<|startofprev|>");
        out.ids.noSpeech = special("<|nospeech|>");
        out.ids.noTimestamps = special("<|notimestamps|>");
        // The ids must follow each other without a gap, because TinyVocabulary::time() computes
        // them: step 75 is "<|1.50|>", and time(1.5) gives timeBegin + 75.
        for (int step = 0; step <= 1500; ++step) {
            char text[32];
            std::snprintf(text, sizeof text, "<|%.2f|>", step * 0.02);
            const Token id = special(text);
            if (step == 0) out.ids.timeBegin = id;
        }
        // One past the highest id, which makes it the width of a logits row.
        out.ids.size = next;
        return out;
    }();
    return b;
}

}  // namespace

Token TinyVocabulary::language(const std::string& code) const {
    // Searches all special tokens, not just the languages, so "translate" is found as well. An
    // unknown code gives −1.
    for (const auto& [text, id] : built().specials)
        if (text == "<|" + code + "|>") return id;
    return -1;
}

const std::vector<std::string>& tinyWords() {
    // The leading space is part of the word. New words are best added with care for tests that
    // hold fixed ids, since each new piece moves everything numbered after it.
    static const std::vector<std::string> words = {" Hello", " hello", " world", " the",   " cat", " sat",        " on",
                                                   " mat",   " Hi",    "Hello",  " today", " you", "\xEF\xBF\xBD"};
    return words;
}

const TinyVocabulary& tinyVocabulary() { return built().ids; }

std::string tinyTokenizerJson() {
    const Built& b = built();
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (const auto& [text, id] : b.specials)
        added.push_back({{"id", id},
                         {"content", text},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    // The template wraps encoded text as start of transcript, no timestamps, the text, end of
    // text; its ids are taken from the built vocabulary so that they cannot drift from it. There
    // is no unknown token because each of the 256 bytes has an entry of its own.
    nlohmann::ordered_json json = {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", nullptr},
        {"pre_tokenizer",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single",
           {{{"SpecialToken", {{"id", "<|startoftranscript|>"}, {"type_id", 0}}}},
            {{"SpecialToken", {{"id", "<|notimestamps|>"}, {"type_id", 0}}}},
            {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
            {{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 0}}}}}},
          {"pair", nlohmann::ordered_json::array()},
          {"special_tokens",
           {{"<|startoftranscript|>",
             {{"id", "<|startoftranscript|>"},
              {"ids", {b.ids.startOfTranscript}},
              {"tokens", {"<|startoftranscript|>"}}}},
            {"<|notimestamps|>",
             {{"id", "<|notimestamps|>"}, {"ids", {b.ids.noTimestamps}}, {"tokens", {"<|notimestamps|>"}}}},
            {"<|endoftext|>", {{"id", "<|endoftext|>"}, {"ids", {b.ids.endToken}}, {"tokens", {"<|endoftext|>"}}}}}}}},
        {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""},
          {"fuse_unk", false},
          {"vocab", b.vocab},
          {"merges", b.merges}}},
    };
    return json.dump();
}

std::string tinyTokenizerConfigJson() {
    return R"({"tokenizer_class": "WhisperTokenizer", "model_max_length": 1024, "errors": "replace"})";
}

void writeTinyTokenizer(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Each temporary stream closes at the end of its statement, so both files are complete when
    // the function returns.
    std::ofstream(folder / "tokenizer.json") << tinyTokenizerJson();
    std::ofstream(folder / "tokenizer_config.json") << tinyTokenizerConfigJson();
}

std::shared_ptr<WhisperTokenizerWrapper> makeTinyTokenizer() {
    // The JSON is parsed once per process; each call puts a new wrapper around that same
    // tokenizer.
    static const auto tokenizer =
        tokenizers::PretrainedTokenizer::make(tinyTokenizerConfigJson(), tinyTokenizerJson(), true);
    return std::make_shared<WhisperTokenizerWrapper>(tokenizer, std::nullopt);
}

}  // namespace vd::whisper::test
