#pragma once

// The Japanese phonemiser of the Kokoro engine, built once from the folder
// of downloaded Japanese assets: the four MeCab dictionary files and the
// word list "ja_words.txt" of compounds to keep whole. Calls on one
// instance are taken one at a time and block their caller.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

namespace vd::speech {

class JapaneseG2P {
public:
    // Dictionary errors pass through unchanged; a missing word list is the
    // file system's error, one that is not UTF-8 a std::system_error
    // (illegal byte sequence) naming it.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Non-empty phonemes; KokoroAneError::inputProcessingFailed for blank
    // text or text that gives none.
    std::string phonemize(std::string_view text);

    const JapaneseCutlet::WordList& dictionaryWords() const { return dictionaryWords_; }

    // One line a word: any newline ends a line, empty lines are skipped and
    // each line is trimmed of spaces and tabs.
    static JapaneseCutlet::WordList parseWordList(std::string_view text);

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    JapaneseCutlet::WordList dictionaryWords_;
};

}  // namespace vd::speech
