#pragma once

// The package's one view of a Whisper model's tokenizer: text and ids, the
// ids of the special tokens, the language tokens, and the split of a token
// sequence into words that word timings need.

#include "whisper/Core/Models/DecodingTypes.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vd::whisper {

namespace tokenizers {
class PretrainedTokenizer;
}

struct SpecialTokens {
    Token endToken = 50257;
    Token englishToken = 50259;
    Token noSpeechToken = 50362;
    Token noTimestampsToken = 50363;
    // The first id that is not text; every id below it is text.
    Token specialTokenBegin = 50257;
    Token startOfPreviousToken = 50361;
    Token startOfTranscriptToken = 50258;
    // The first timestamp token (0.00 s); one id per 0.02 s.
    Token timeTokenBegin = 50364;
    Token transcribeToken = 50359;
    Token translateToken = 50358;
    Token whitespaceToken = 220;

    bool operator==(const SpecialTokens&) const = default;
};

struct WordSplit {
    std::vector<std::string> words;
    std::vector<std::vector<Token>> wordTokens;
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<Token> encode(const std::string& text) const = 0;
    virtual std::string decode(const std::vector<Token>& tokens) const = 0;
    virtual std::optional<Token> convertTokenToId(const std::string& token) const = 0;
    virtual std::optional<std::string> convertIdToToken(Token id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    virtual const std::set<Token>& allLanguageTokens() const = 0;
    // Words and their ids; together the ids are a prefix of TOKEN_IDS (the
    // whole list unless trailing ids never decode to whole characters).
    virtual WordSplit splitToWordTokens(const std::vector<Token>& tokenIds) const = 0;
};

// The tokenizer over a pretrained tokenizer. Special tokens and language
// tokens are resolved once, at construction; immutable afterwards.
class WhisperTokenizerWrapper : public WhisperTokenizer {
public:
    WhisperTokenizerWrapper(std::shared_ptr<const tokenizers::PretrainedTokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder);

    std::vector<Token> encode(const std::string& text) const override;
    std::string decode(const std::vector<Token>& tokens) const override;
    std::optional<Token> convertTokenToId(const std::string& token) const override;
    std::optional<std::string> convertIdToToken(Token id) const override;
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::set<Token>& allLanguageTokens() const override { return allLanguageTokens_; }
    // Split per decodable group for text in Chinese, Japanese, Thai, Lao,
    // Burmese or Cantonese, else into space-delimited words.
    WordSplit splitToWordTokens(const std::vector<Token>& tokenIds) const override;

    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

    // Groups of ids that decode to whole characters (no U+FFFD other than
    // a genuine one).
    WordSplit splitTokensOnUnicode(const std::vector<Token>& tokens) const;
    // Those groups merged into space-delimited words; special ids, a leading
    // space or a lone punctuation mark start a new word.
    WordSplit splitTokensOnSpaces(const std::vector<Token>& tokens) const;

private:
    std::shared_ptr<const tokenizers::PretrainedTokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::set<Token> allLanguageTokens_;
};

// The dominant language of TEXT judged by its writing system: "zh" (Han),
// "ja" (kana), "ko" (Hangul), "th", "lo", "my" (Myanmar), "en" for Latin
// text; none when no letter is found.
std::optional<std::string> dominantLanguage(const std::string& text);

}  // namespace vd::whisper
