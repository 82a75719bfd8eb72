/*
 * Exercises a cache that reads a JSON lexicon from a folder, keeps only the phoneme tokens the
 * engine allows, and hands out a lower-case and a case-sensitive word table. The tests write files
 * into a temporary folder of their own, call ensureLoaded, and then look at the tables, the log or
 * the error text. Whether a call reads the file at all depends on what the cache already holds:
 * two filled tables end the loading for good, while an empty one makes the next call read again.
 * Several tests build on that rule to reach a second load.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/TTSError.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::speech::LexiconAssetCache;
using vd::speech::TTSError;
using Table = LexiconAssetCache::WordTable;

// Tokens are compared with these as whole strings. The fixtures also use "ɛ", "X", "Q" and "R",
// which are absent here, to show what the filter drops.
const std::set<std::string> kAllowed = {"h", "ə", "l", "ˈ", "o", "ʊ", "w", "ɝ", "d"};

// Opening the stream truncates an existing file, so a second write replaces the first. The
// temporary closes at the end of the statement, which puts the text on disk before the cache reads
// it.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Gives back the error text, or "no failure" when the load succeeds, so a missing error shows up
// as a readable mismatch in the caller. An exception of another type is not caught and fails the
// test.
std::string failureOf(LexiconAssetCache& cache, const fs::path& folder, const std::string& name) {
    try {
        cache.ensureLoaded(folder, kAllowed, name);
    } catch (const TTSError& error) {
        EXPECT_EQ(error.code(), TTSError::Code::processingFailed);
        return error.what();
    }
    return "no failure";
}

TEST(LexiconAssetCache, LoadsBothTablesFilteredToTheAllowedTokens) {
    vd::test::TempDir dir;
    write(dir / "us_lexicon_cache.json",
          R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "o", "ʊ"], "world": ["w", "ˈ", "ɝ", "X", "l", "d"],
                        "zzz": ["Q", "R"]},
              "caseSensitive": {"Hello": ["h", "ɛ", "l"]}, "extra": 1})");
    LexiconAssetCache cache;
    vd::test::LogCapture log;
    cache.ensureLoaded(dir.path(), kAllowed, LexiconAssetCache::englishFileName(false));
    EXPECT_TRUE(cache.isLoaded());
    // The count covers the lower table alone: "hello", "world" and "zzz" make 3, and "Hello" is
    // not added.
    EXPECT_TRUE(log.contains("Loaded lexicon cache: 3 entries"));
    const auto tables = cache.lexicons();
    // "world" loses only its "X". "zzz" loses both tokens yet stays as a word with an empty list,
    // so it is still found in the table.
    EXPECT_EQ(*tables.word,
              (Table{{"hello", {"h", "ə", "l", "ˈ", "o", "ʊ"}}, {"world", {"w", "ˈ", "ɝ", "l", "d"}}, {"zzz", {}}}));
    EXPECT_EQ(*tables.caseSensitive, (Table{{"Hello", {"h", "l"}}}));

    // The first successful load stays, whatever a later call names.
    write(dir / "us_lexicon_cache.json", "broken");
    // The file named here does not exist and the one loaded before is now broken, so any attempt
    // to read either would throw.
    cache.ensureLoaded(dir.path(), kAllowed, "gb_lexicon_cache.json");
    EXPECT_EQ(cache.lexicons().word->size(), 3u);
    EXPECT_EQ(LexiconAssetCache::englishFileName(true), "gb_lexicon_cache.json");
}

// An entry written as one whole pronunciation instead of single symbols is
// left out, so the engine's G2P fallback reads the word rather than the
// filter making it silent; one warning per load names it.
TEST(LexiconAssetCache, EntriesNotSplitIntoSymbolsGoToTheFallbackWithOneWarning) {
    vd::test::TempDir dir;
    write(dir / "lex.json", R"({"lower": {"hello": ["h", "ə", "l", "o"], "world": ["wˈɝld"], "word": ["w", "ɝd"],
                                          "zzz": ["Q"]},
                               "caseSensitive": {"World": ["wˈɝld"]}})");
    LexiconAssetCache cache;
    vd::test::LogCapture log;
    cache.ensureLoaded(dir.path(), kAllowed, "lex.json");
    // One unknown token of several characters removes the whole entry: "word" goes although its
    // "w" is allowed. An unknown single symbol, the "Q" of "zzz", is merely filtered out and the
    // entry stays.
    EXPECT_EQ(*cache.lexicons().word, (Table{{"hello", {"h", "ə", "l", "o"}}, {"zzz", {}}}));
    EXPECT_TRUE(cache.lexicons().caseSensitive->empty());
    std::size_t warnings = 0;
    for (const auto& line : log.messages()) {
        if (line.find("not split into single phoneme symbols") == std::string::npos) continue;
        ++warnings;
        EXPECT_TRUE(line.starts_with("Lexicon entry \"")) << line;
        // Three entries are rejected across both tables, "world", "word" and "World", so the one
        // warning names the first and counts 2 more.
        EXPECT_NE(line.find("the G2P fallback reads the word, and 2 more entries like it"), std::string::npos) << line;
    }
    EXPECT_EQ(warnings, 1u);

    // A symbol of several characters that the engine has is no such entry.
    write(dir / "multi.json", R"({"lower": {"hello": ["hə", "l"]}, "caseSensitive": {"Hello": ["hə"]}})");
    LexiconAssetCache multi;
    // The allowed set decides, not the length: "hə" is two characters but is listed as a token, so
    // both entries survive.
    multi.ensureLoaded(dir.path(), {"hə", "l"}, "multi.json");
    EXPECT_EQ(*multi.lexicons().word, (Table{{"hello", {"hə", "l"}}}));
}

TEST(LexiconAssetCache, MissingFileFailsUntilItArrives) {
    vd::test::TempDir dir;
    LexiconAssetCache cache;
    EXPECT_EQ(failureOf(cache, dir.path(), "us_lexicon_cache.json"),
              "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_FALSE(cache.isLoaded());
    write(dir / "us_lexicon_cache.json", R"({"lower": {"a": ["ə"]}, "caseSensitive": {"A": ["ə"]}})");
    // The same cache object is used again, which shows that a failed load is not remembered and a
    // later call looks for the file anew.
    cache.ensureLoaded(dir.path(), kAllowed, "us_lexicon_cache.json");
    EXPECT_TRUE(cache.isLoaded());
}

TEST(LexiconAssetCache, EmptyLowerTableFailsAndLeavesTheCacheAsItWas) {
    vd::test::TempDir dir;
    // The case-sensitive table has a usable entry, but that does not make up for an empty lower
    // table: the load fails as a whole.
    write(dir / "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {"A": ["ə"]}})");
    LexiconAssetCache cache;
    EXPECT_EQ(failureOf(cache, dir.path(), "us_lexicon_cache.json"),
              "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_FALSE(cache.isLoaded());
}

TEST(LexiconAssetCache, EmptyCaseSensitiveTableIsReadAgainOnEveryCall) {
    vd::test::TempDir dir;
    write(dir / "lex.json", R"({"lower": {"a": ["ə"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(dir.path(), kAllowed, "lex.json");
    EXPECT_TRUE(cache.isLoaded());
    write(dir / "lex.json", R"({"lower": {"a": ["ə"], "b": ["d"]}, "caseSensitive": {"B": ["d"]}})");
    // isLoaded was already true, yet the file is read again because the case-sensitive table came
    // out empty. The lower table growing from 1 word to 2 proves the second read.
    cache.ensureLoaded(dir.path(), kAllowed, "lex.json");
    EXPECT_EQ(cache.lexicons().word->size(), 2u);
}

TEST(LexiconAssetCache, FilesOfTheWrongShapeEmptyAndUnloadTheCache) {
    vd::test::TempDir dir;
    // Each text is paired with the start of its message. The last one is 2000 nested arrays,
    // well-formed as JSON, and it must end in the ordinary malformed error instead of exhausting
    // the stack.
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "Failed to load lexicon cache: malformed JSON"},
        {R"([1, 2])", "Failed to load lexicon cache: the file is not a JSON object"},
        {R"({"lower": {"a": ["ə"]}})", "Failed to load lexicon cache: the file has no \"caseSensitive\" member"},
        {R"({"lower": [], "caseSensitive": {}})", "Failed to load lexicon cache: \"lower\" is not an object"},
        {R"({"lower": {"a": "ə"}, "caseSensitive": {}})",
         "Failed to load lexicon cache: the \"lower\" entry \"a\" is not a list of phoneme tokens"},
        {R"({"lower": {"a": ["ə", 3]}, "caseSensitive": {}})",
         "Failed to load lexicon cache: the \"lower\" entry \"a\" holds a token that is not a text"},
        {std::string(2000, '[') + std::string(2000, ']'), "Failed to load lexicon cache: malformed JSON"},
    };
    for (const auto& [text, message] : cases) {
        // A cache that held a lexicon loses it: nothing half-read is kept.
        write(dir / "good.json", R"({"lower": {"a": ["ə"]}, "caseSensitive": {}})");
        // good.json has an empty case-sensitive table, and the case depends on it. With both
        // tables filled, the second call would return early, bad.json would never be opened and
        // failureOf would give "no failure".
        LexiconAssetCache cache;
        cache.ensureLoaded(dir.path(), kAllowed, "good.json");
        write(dir / "bad.json", text);
        const std::string failure = failureOf(cache, dir.path(), "bad.json");
        EXPECT_TRUE(failure.starts_with("Processing failed: " + message)) << failure;
        EXPECT_FALSE(cache.isLoaded());
        EXPECT_TRUE(cache.lexicons().word->empty());
    }
    // A folder under the expected name exists but cannot be read as a file, so the error is the
    // one for a failed load, not the one for a missing lexicon.
    fs::create_directory(dir / "folder.json");
    LexiconAssetCache cache;
    EXPECT_TRUE(
        failureOf(cache, dir.path(), "folder.json").starts_with("Processing failed: Failed to load lexicon cache: "));
}

}  // namespace
