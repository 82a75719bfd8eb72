/*
 * Loads a dictionary-backed tokenizer and a word set once, then hands both to
 * JapaneseCutlet::phonemize with each text. That stateless function reports trouble by returning
 * an empty string; here an empty result, like blank input, becomes an exception, so a caller gets
 * phonemes or an error.
 */
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"

#include <system_error>

#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech {

namespace {

JapaneseCutlet::WordList readWordList(const std::filesystem::path& file) {
    const std::string bytes = vd::paths::readFile(file);
    if (!vd::text::isValidUtf8(bytes))
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                file.string() + " is not UTF-8 text");
    return JapaneseG2P::parseWordList(bytes);
}

bool endsLine(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

// tokenizer_ is declared before dictionaryWords_, so the dictionary is loaded and checked before
// ja_words.txt is opened, and its error is the one seen when both are bad.
JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(readWordList(directory / "ja_words.txt")) {}

JapaneseCutlet::WordList JapaneseG2P::parseWordList(std::string_view text) {
    JapaneseCutlet::WordList words;
    const std::u32string scalars = vd::text::codePoints(text);
    std::size_t start = 0;
    // Runs one step past the last scalar so that a final line without a newline is still stored.
    // With CR LF, the CR closes the word and the LF closes an empty line, which the i > start test
    // drops.
    for (std::size_t i = 0; i <= scalars.size(); ++i) {
        if (i < scalars.size() && !endsLine(scalars[i])) continue;
        if (i > start) {
            std::u32string_view line(scalars.data() + start, i - start);
            while (!line.empty() && vd::text::isBlank(line.front())) line.remove_prefix(1);
            while (!line.empty() && vd::text::isBlank(line.back())) line.remove_suffix(1);
            words.insert(vd::text::encodeUtf8(line));
        }
        start = i + 1;
    }
    return words;
}

std::string JapaneseG2P::phonemize(std::string_view text) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::string_view trimmed = vd::text::trimWhitespace(text);
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (phonemes.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) +
                                                    "'.");
    return phonemes;
}

}  // namespace vd::speech
