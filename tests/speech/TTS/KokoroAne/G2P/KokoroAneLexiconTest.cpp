/*
 * Checks how a pronunciation lexicon is loaded from a JSON file and how words are then looked up
 * in it. Each test writes its JSON into its own temporary directory, loads it through contentsOf
 * and queries the result. A lookup tries the word exactly as written among the case-sensitive
 * keys, then its lower-cased form among the "lower" keys. Loading is all or nothing: a malformed
 * file raises KokoroAneError and yields no lexicon.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "speech/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::speech::KokoroAneError;
using vd::speech::KokoroAneLexicon;

// The stream is a temporary, so it is flushed and closed at the end of that statement, before a
// caller can load the path. Binary mode keeps the bytes as given, which the invalid UTF-8 case
// relies on.
std::filesystem::path writeFile(const vd::test::TempDir& dir, const std::string& name, const std::string& bytes) {
    const auto file = dir / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST(KokoroAneLexicon, JoinsPiecesAndReadsTheOptionalTables) {
    vd::test::TempDir dir;
    const auto file = writeFile(dir, "fr_lexicon_cache.json", R"({
        "lower": {"homme": ["ɔ", "m"], "vide": [], "Paris": ["x"], "été": ["e", "t", "e"]},
        "caseSensitive": {"Nice": ["n", "i", "s"], "été": ["CS"]},
        "hAspire": ["haricot", "hibou", "haricot"],
        "comment": "ignored"
    })");
    const auto lexicon = KokoroAneLexicon::contentsOf(file);
    // Counts the "lower" keys alone: "vide" counts despite its empty list, and so does "Paris",
    // although no query reaches it.
    EXPECT_EQ(lexicon.lower().size(), 4u);
    EXPECT_EQ(lexicon.lookup("homme"), "ɔm");
    EXPECT_EQ(lexicon.lookup("HOMME"), "ɔm");  // lower-cased query
    EXPECT_EQ(lexicon.lookup("vide"), "");     // an empty list is still an entry
    EXPECT_EQ(lexicon.lookup("Nice"), "nis");
    EXPECT_EQ(lexicon.lookup("nice"), std::nullopt);  // other capitalisation falls to "lower"
    EXPECT_EQ(lexicon.lookup("été"), "CS");           // written exactly like the case-sensitive key
    EXPECT_EQ(lexicon.lookup("Été"), "ete");          // lower-cased, found in "lower"
    EXPECT_EQ(lexicon.lookup("ete"), std::nullopt);   // no accent folding
    // A capital in a "lower" key can never be found.
    EXPECT_EQ(lexicon.lookup("Paris"), std::nullopt);
    // Three list items but two distinct words: the repeated "haricot" collapses.
    EXPECT_EQ(lexicon.hAspireWords().size(), 2u);
    EXPECT_TRUE(lexicon.hAspireWords().contains("haricot"));
}

TEST(KokoroAneLexicon, OnlyLowerOrAnEmptyLowerIsAValidLexicon) {
    vd::test::TempDir dir;
    const auto onlyLower = KokoroAneLexicon::contentsOf(writeFile(dir, "a.json", R"({"lower": {"casa": ["k"]}})"));
    EXPECT_TRUE(onlyLower.caseSensitive().empty());
    EXPECT_TRUE(onlyLower.hAspireWords().empty());
    const auto emptyLower = KokoroAneLexicon::contentsOf(writeFile(dir, "b.json", R"({"lower": {}})"));
    EXPECT_EQ(emptyLower.lookup("casa"), std::nullopt);
    EXPECT_EQ(KokoroAneLexicon::empty().lookup("casa"), std::nullopt);
    EXPECT_EQ(KokoroAneLexicon().lower().size(), 0u);
}

TEST(KokoroAneLexicon, BadFilesFailNamingTheFileAndLoadNothing) {
    vd::test::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        std::string why;  // a part of the description
    };
    // Each case pairs one malformed document with a fragment its error must contain. For bad
    // entries the fragment is the quoted key, so the message has to point at the place. The UTF-8
    // case uses an ordinary literal because a raw string would keep \xff as four plain characters.
    const Case cases[] = {
        {"not JSON", "{\"lower\": {", "JSON"},
        {"no lower", R"({"caseSensitive": {}})", "\"lower\""},
        {"a string where a list belongs", R"({"lower": {"casa": "kasa"}})", "\"casa\""},
        {"a number among the pieces", R"({"lower": {"casa": ["k", 1]}})", "\"casa\""},
        {"lower not an object", R"({"lower": ["casa"]})", "\"lower\""},
        {"hAspire not a list", R"({"lower": {}, "hAspire": "haricot"})", "\"hAspire\""},
        {"not UTF-8", std::string("{\"lower\": {\"ca\xff\": [\"k\"]}}"), "UTF-8"},
        {"not an object", "[]", "object"},
    };
    for (const auto& c : cases) {
        const auto file = writeFile(dir, "es_lexicon_cache.json", c.bytes);
        try {
            KokoroAneLexicon::contentsOf(file);
            ADD_FAILURE() << c.what << " loaded";
        } catch (const KokoroAneError& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.code(), KokoroAneError::Code::inputProcessingFailed) << c.what;
            // The file name directly follows "lexicon cache ", so the message must leave out the
            // temporary directory.
            EXPECT_TRUE(message.starts_with(
                "KokoroAne input processing failed: Failed to load lexicon cache es_lexicon_cache.json: "))
                << c.what << ": " << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << c.what << ": " << message;
        }
    }
    try {
        KokoroAneLexicon::contentsOf(dir / "missing.json");
        ADD_FAILURE() << "a missing file loaded";
    } catch (const KokoroAneError& e) {
        // An unreadable path must raise the same error type as bad content; another exception type
        // would escape this handler and fail the test.
        EXPECT_NE(std::string(e.what()).find("Failed to load lexicon cache missing.json: "), std::string::npos);
    }
}

TEST(KokoroAneLexicon, ALargeFileLoadsWhole) {
    vd::test::TempDir dir;
    std::string bytes = "{\"lower\": {";
    for (int i = 0; i < 100000; ++i) {
        // JSON allows no trailing comma, so the separator goes before each entry but the first.
        if (i) bytes += ',';
        bytes += "\"w" + std::to_string(i) + "\": [\"a\", \"b\"]";
    }
    bytes += "}}";
    const auto lexicon = KokoroAneLexicon::contentsOf(writeFile(dir, "big.json", bytes));
    EXPECT_EQ(lexicon.lower().size(), 100000u);
    // The last entry written, so finding it shows the file was read to its end.
    EXPECT_EQ(lexicon.lookup("W99999"), "ab");
}

}  // namespace
