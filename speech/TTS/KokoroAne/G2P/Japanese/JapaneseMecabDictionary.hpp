#pragma once

// A MeCab-format dictionary (compiled layout, version 102) read in place:
// the system and unknown-word lexicons ("sys.dic", "unk.dic"), character
// categories ("char.bin") and connection costs ("matrix.bin"). Each file
// is mapped whole and its layout checked by exact size arithmetic before
// any field is used; lookups then run on the mapped bytes, and nothing
// read from a file reaches outside it.
//
// Immutable once built; safe to share between threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::speech {

class MappedData;

class JapaneseMecabDictionary {
public:
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The first three comma-separated columns of an entry's feature text;
    // a column reading "*" is empty.
    struct Feature {
        std::string first;
        std::string pron;
        std::string kana;
        friend bool operator==(const Feature&, const Feature&) = default;
    };

    struct CharInfo {
        std::uint32_t categorySet = 0;  // bit k: in category k
        std::uint32_t defaultCategory = 0;
        std::uint32_t length = 0;
        bool group = false;
        bool invoke = false;
        friend bool operator==(const CharInfo&, const CharInfo&) = default;
    };

    class Lexicon {
    public:
        struct Token {
            std::int64_t leftID = 0;
            std::int64_t rightID = 0;
            std::int64_t cost = 0;
            std::int64_t featureOffset = 0;
        };
        struct Match {
            std::int64_t value = 0;
            std::int64_t length = 0;
            friend bool operator==(const Match&, const Match&) = default;
        };

        // Maps the file and checks it under its file name.
        explicit Lexicon(const std::filesystem::path& file);

        // Every key that is a prefix of BYTES from FROM, shortest first.
        std::vector<Match> commonPrefixSearch(std::span<const std::uint8_t> bytes, std::size_t from) const;
        // INDEX must be below tokenCount().
        Token token(std::size_t index) const;
        // The entries of every key found from FROM, in search order, each
        // key's in token order; token indices past the table are skipped.
        std::vector<Entry> entries(std::span<const std::uint8_t> bytes, std::size_t from) const;
        std::vector<Entry> entries(std::string_view exactKey) const;
        Feature feature(std::int64_t offset) const;

        std::size_t tokenCount() const { return tokenCount_; }
        std::int64_t leftSize() const { return leftSize_; }
        std::int64_t rightSize() const { return rightSize_; }

    private:
        std::shared_ptr<const MappedData> data_;
        std::size_t dartsUnits_ = 0;
        std::size_t tokensOffset_ = 0;
        std::size_t tokenCount_ = 0;
        std::size_t featuresOffset_ = 0;
        std::size_t featuresLength_ = 0;
        std::int64_t leftSize_ = 0;
        std::int64_t rightSize_ = 0;
    };

    // Loads sys.dic, unk.dic, char.bin and matrix.bin from DIRECTORY, in
    // that order. Layout errors are KokoroAneError::modelNotLoaded naming
    // the file; a file that cannot be read passes its std::system_error on.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    const Lexicon& system() const { return system_; }
    const Lexicon& unknown() const { return unknown_; }

    // U+FFFF and every scalar above it take the entry of U+0000.
    CharInfo charInfo(char32_t scalar) const;
    // "DEFAULT" past the last category.
    std::string categoryName(std::size_t index) const;
    // 0 for ids outside the matrix.
    std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const;
    std::int64_t leftSize() const { return leftSize_; }
    std::int64_t rightSize() const { return rightSize_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }

    // Layout checks of one file's bytes; KokoroAneError::modelNotLoaded.
    static void validateLexicon(std::span<const std::uint8_t> bytes, std::string_view name);
    static void validateCharCategories(std::span<const std::uint8_t> bytes);
    static void validateConnectionMatrix(std::span<const std::uint8_t> bytes);
    // The check the file's name calls for; any other asset (the word list)
    // only has to be non-empty.
    static void validateAsset(std::string_view name, const std::filesystem::path& file);

private:
    Lexicon system_;
    Lexicon unknown_;
    std::shared_ptr<const MappedData> charData_;
    std::vector<std::string> categoryNames_;
    std::size_t charMapOffset_ = 0;
    std::shared_ptr<const MappedData> matrix_;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
};

}  // namespace vd::speech
