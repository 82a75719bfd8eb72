#pragma once

// A small Whisper-shaped byte-level BPE tokenizer written by the tests:
// the 256 byte symbols (id = byte value), merges that make a handful of
// whole words, then the special tokens in Whisper's order: end of text,
// start of transcript, the 100 language tokens, translate, transcribe,
// start of LM, start of previous, no speech, no timestamps and the 1,501
// timestamp tokens <|0.00|> … <|30.00|>.

#include "whisper/Core/Models/WhisperTokenizer.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vd::whisper::test {

struct TinyVocabulary {
    Token endToken = 0;
    Token startOfTranscript = 0;
    Token firstLanguage = 0;  // "<|en|>"
    Token translate = 0;
    Token transcribe = 0;
    Token startOfLm = 0;
    Token startOfPrevious = 0;
    Token noSpeech = 0;
    Token noTimestamps = 0;
    Token timeBegin = 0;
    Token size = 0;  // vocabulary size V (logits width)

    Token language(const std::string& code) const;
    // The timestamp token for SECONDS (a multiple of 0.02).
    Token time(double seconds) const { return timeBegin + static_cast<Token>(seconds / 0.02 + 0.5); }
};

// The words the merges make whole ("ĠHello" and so on, and U+FFFD) are
// those of tinyWords(); every other text falls apart into smaller pieces.
const std::vector<std::string>& tinyWords();
const TinyVocabulary& tinyVocabulary();

// Writes tokenizer.json and tokenizer_config.json into FOLDER.
void writeTinyTokenizer(const std::filesystem::path& folder);
// The text of tokenizer.json / tokenizer_config.json.
std::string tinyTokenizerJson();
std::string tinyTokenizerConfigJson();

// The wrapper over a tokenizer built from those files.
std::shared_ptr<WhisperTokenizerWrapper> makeTinyTokenizer();

}  // namespace vd::whisper::test
