#pragma once

// A pronunciation lexicon read once from a downloaded JSON file and kept
// filtered to the phoneme symbols a model can say. The file is an object
// with two members of the same shape, word → list of phoneme tokens:
// "lower" (looked up by the lower-cased word) and "caseSensitive" (by the
// word as written); other members are ignored.
//
// One cache object per engine, shared by its callers: loads and reads are
// serialised, and a caller that waits for another's load finds it done.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd::speech {

class LexiconAssetCache {
public:
    using WordTable = std::unordered_map<std::string, std::vector<std::string>>;
    // The two tables, never null; read-only once handed out.
    struct Lexicons {
        std::shared_ptr<const WordTable> word;
        std::shared_ptr<const WordTable> caseSensitive;
    };

    // The largest lexicon file read.
    static constexpr std::uintmax_t kMaxFileBytes = 256u << 20;

    LexiconAssetCache();

    // Loads KOKORO_DIRECTORY/FILE_NAME, keeping of each entry's tokens only
    // those in ALLOWED_TOKENS (an entry left with none stays, empty), unless
    // a load has already succeeded with a non-empty "caseSensitive" table.
    // Throws TTSError processingFailed with "Missing lexicon cache (expected
    // FILE_NAME)" when there is no file, "FILE_NAME had no entries within the
    // allowed token set" when "lower" is empty (the cache unchanged either
    // way), and "Failed to load lexicon cache: …" when the file cannot be
    // read or has the wrong shape (the cache then empty and unloaded).
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens,
                      const std::string& fileName);

    Lexicons lexicons() const;
    bool isLoaded() const;

    // "us_lexicon_cache.json", or "gb_lexicon_cache.json" for British English.
    static std::string englishFileName(bool british);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const WordTable> wordToPhonemes_;
    std::shared_ptr<const WordTable> caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace vd::speech
