#pragma once

// The LuxTTS token table ("tokens.txt" of the model set): each Unicode
// character of a phoneme string is one token of the text encoder. The file
// is UTF-8, one "token<TAB>id" per line ("\n" between lines, empty lines
// skipped); the token is everything before the first tab (a single space
// included), the id a whole decimal integer; a token may appear once and
// the pad token "_" must be there.

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd::speech {

class LuxTtsTokenizer {
public:
    // Throws LuxTtsError tokenizerFailed: "cannot read PATH: …" (unreadable,
    // too large or not UTF-8), "malformed tokens.txt line: LINE",
    // "duplicate token: TOKEN", "tokens.txt has no pad token '_'".
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);
    // The same over the file's bytes; NAME stands for the file in messages.
    static LuxTtsTokenizer parse(const std::string& bytes, const std::string& name);

    // The id of each character of PHONEMES, skipping those the table lacks
    // (one warning names them, sorted and distinct).
    std::vector<int> tokenIds(const std::string& phonemes) const;
    // The ids of TOKENS, silently skipping unknown ones.
    std::vector<int> tokenIds(const std::vector<std::string>& tokens) const;

    const std::unordered_map<std::string, int>& tokenToId() const { return tokenToId_; }
    int padId() const { return padId_; }
    int vocabSize() const { return static_cast<int>(tokenToId_.size()); }
    // The id of TOKEN, or -1.
    int idOf(const std::string& token) const;

private:
    LuxTtsTokenizer() = default;
    std::unordered_map<std::string, int> tokenToId_;
    int padId_ = 0;
};

}  // namespace vd::speech
