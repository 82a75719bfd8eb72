#pragma once

// The pinyin readings of single Han characters and of whole phrases, read
// from the two downloaded files "pinyin_single.bin" and "pinyin_phrases.bin":
// headerless runs of little-endian records, each string preceded by its byte
// length. Readings stay as stored, in tone-mark form.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vd::speech {

class MandarinPinyinDict {
public:
    using Readings = std::vector<std::string>;
    using Phrases = std::unordered_map<std::string, Readings>;
    using Singles = std::unordered_map<std::uint32_t, Readings>;

    // A file that ran short or held invalid UTF-8; part() names where
    // ("singles pinyin payload").
    class LoadError : public std::runtime_error {
    public:
        explicit LoadError(std::string part);
        const std::string& part() const { return part_; }

    private:
        std::string part_;
    };

    MandarinPinyinDict() : MandarinPinyinDict(Phrases{}, Singles{}) {}
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // The file's bytes as a table; a later record for the same key replaces
    // an earlier one. Throws LoadError, never a partial table.
    static Singles parseSingles(std::string_view bytes);
    static Phrases parsePhrases(std::string_view bytes);

    // Both files read whole and parsed, singles first; file errors pass on.
    static MandarinPinyinDict load(const std::filesystem::path& singlesFile, const std::filesystem::path& phrasesFile);

    // The tables written back in the files' layout, keys in ascending order.
    // Throws std::length_error for a key, reading or list too long for its
    // length field.
    static std::string encoded(const Singles& singles);
    static std::string encoded(const Phrases& phrases);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    // The most characters in a phrase key, at least 1.
    int maxPhraseCharCount() const { return maxPhraseCharCount_; }
    // Every character count a phrase key has, longest first, so a longest
    // match tries only lengths that can succeed.
    const std::vector<int>& phraseCharCounts() const { return phraseCharCounts_; }

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_ = 1;
    std::vector<int> phraseCharCounts_;
};

}  // namespace vd::speech
