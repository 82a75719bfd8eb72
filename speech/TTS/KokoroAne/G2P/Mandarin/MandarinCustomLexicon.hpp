#pragma once

// A user's own pronunciations for Mandarin words the dictionaries get wrong,
// such as names: each word maps to tone-digit pinyin syllables ("chong2") or,
// after "@", phoneme text written directly in the voices' vocabulary. The
// file holds one word per line followed by its tokens; "#" starts a comment.
// Every error is a KokoroAneError (input processing) naming the line, word
// or token, and nothing is partly built.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinSyllables.hpp"

namespace vd::speech {

class MandarinCustomLexicon {
public:
    struct Token {
        enum class Kind { syllable, bopomofo };
        Kind kind = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable;  // for a syllable token
        std::string text;                             // for a phoneme token, placed in the output as it is
        static Token ofSyllable(MandarinPinyinNormalizer::Syllable s) { return {Kind::syllable, std::move(s), {}}; }
        static Token ofBopomofo(std::string t) { return {Kind::bopomofo, {}, std::move(t)}; }
        bool operator==(const Token&) const = default;
    };
    using Entries = std::map<std::string, std::vector<Token>, std::less<>>;

    struct Match {
        std::size_t length = 0;  // characters matched
        const std::vector<Token>* tokens = nullptr;
    };

    MandarinCustomLexicon() = default;
    // Parsed entries, stored as they are.
    explicit MandarinCustomLexicon(Entries entries);
    // Token texts checked and parsed as in a file.
    static MandarinCustomLexicon fromTokenTexts(const std::map<std::string, std::vector<std::string>>& entries);

    static MandarinCustomLexicon parse(std::string_view text);
    // FILE read whole; file errors pass on unchanged.
    static MandarinCustomLexicon load(const std::filesystem::path& file);
    static const MandarinCustomLexicon& empty();

    // This lexicon's entries and OTHER's, OTHER winning for a word in both.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    // The longest word starting at character FROM of CHARACTERS, with its
    // tokens. Time grows with the longest prefix of some word found there,
    // not with the longest word.
    std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t from) const;
    std::optional<Match> longestMatch(const std::vector<std::string_view>& characters, std::size_t from) const;

    const Entries& entries() const { return entries_; }
    int maxKeyCharCount() const { return maxKeyCharCount_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }

    bool operator==(const MandarinCustomLexicon& other) const {
        return entries_ == other.entries_ && maxKeyCharCount_ == other.maxKeyCharCount_;
    }

private:
    template <typename Character>
    std::optional<Match> longestMatchIn(const std::vector<Character>& characters, std::size_t from) const;

    Entries entries_;
    int maxKeyCharCount_ = 0;
};

}  // namespace vd::speech
