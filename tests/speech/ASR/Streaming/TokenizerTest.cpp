/*
 * Checks how a vocabulary file, a JSON object from decimal id to piece, becomes a tokenizer and
 * how ids turn back into text. The file tests write their own vocab.json into a temporary folder
 * and pass its path to the constructor, so key parsing, range checks and errors are all seen
 * through loading.
 */
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include "platform/json/Json.hpp"

#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vd::speech {
namespace {

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// a Tokenizer opens the path. A second call in the same folder overwrites the first file.
std::filesystem::path writeVocab(const vd::test::TempDir& dir, const std::string& json) {
    const auto path = dir.path() / "vocab.json";
    std::ofstream(path) << json;
    return path;
}

TEST(TokenizerTest, DecodesPiecesWithWordMarkers) {
    vd::test::TempDir dir;
    const Tokenizer tokenizer(writeVocab(dir, R"({"0": "▁hello", "1": "▁world", "2": "!", "3": "a▁b", "4": "▁"})"));
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // Unknown ids, negative ones included, are skipped. In {4, 0, 4, 1, 4} the lone markers add
    // spaces of their own: those at the ends are trimmed, the two between the words stay.
    for (const auto& [ids, text] : std::vector<Case>{{{0, 1, 2}, "hello world!"},
                                                     {{1, 0}, "world hello"},
                                                     {{1024}, ""},
                                                     {{}, ""},
                                                     {{3}, "a b"},
                                                     {{4, 0, 4, 1, 4}, "hello  world"},
                                                     {{-5, 0, 99}, "hello"}}) {
        EXPECT_EQ(tokenizer.decode(ids), text);
    }
    // Lookup by id returns the piece with its marker; only decode turns markers into spaces.
    EXPECT_EQ(tokenizer.piece(0), "▁hello");
    EXPECT_EQ(tokenizer.rawToken(2), "!");
    EXPECT_EQ(tokenizer.piece(7), std::nullopt);
}

TEST(TokenizerTest, SkipsKeysThatAreNoIntegers) {
    vd::test::TempDir dir;
    const Tokenizer tokenizer(writeVocab(dir, R"({"abc": "x", "": "y", "+5": "five", "-2": "neg", "7": "seven",
                                                  "99999999999999999999": "big", "1 ": "space"})"));
    // "+5", "-2" and "7" remain. A key with letters, an empty one, one with a trailing space and
    // one too large for 64 bits are dropped without an error.
    EXPECT_EQ(tokenizer.vocabulary().size(), 3u);
    EXPECT_EQ(tokenizer.piece(5), "five");
    EXPECT_EQ(tokenizer.piece(-2), "neg");
    EXPECT_EQ(tokenizer.piece(7), "seven");
}

// The recognisers emit, feed back and compare ids as 32-bit integers: an
// id past them (2^32 + 1 would wrap onto "world") is refused, naming the
// id and the file; the ids at the very ends of the range load.
TEST(TokenizerTest, RefusesAnIdBeyond32BitsNamingItAndTheFile) {
    const struct {
        const char* key;
        const char* named;  // nothing: the file loads
    } cases[] = {{"4294967297", "4294967297"},   {"2147483648", "2147483648"}, {"+2147483648", "2147483648"},
                 {"-2147483649", "-2147483649"}, {"2147483647", nullptr},      {"-2147483648", nullptr},
                 {"-1", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        vd::test::TempDir dir;
        const auto file = writeVocab(dir, std::string(R"({"0": "▁hello", "1": "▁world", ")") + c.key + R"(": "▁x"})");
        if (!c.named) {
            const Tokenizer tokenizer(file);
            // parseId turns the key into the id that decode expects, so an accepted key must lead
            // to its own piece, the final "x".
            EXPECT_EQ(tokenizer.decode({0, 1, *Tokenizer::parseId(c.key)}), "hello world x");
            continue;
        }
        try {
            // Braces are needed: Tokenizer(file); would declare a variable called file instead of
            // building a temporary from the path.
            Tokenizer{file};
            ADD_FAILURE() << "the vocabulary loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::string("(") + c.named + ")"), std::string::npos) << e.what();
        }
    }
}

TEST(TokenizerTest, KeepsLineBreaksButTrimsHorizontalSpace) {
    // C2 A0 is the no-break space in UTF-8. The literal is split there because the following "a"
    // is a hex digit and would be read into the escape.
    EXPECT_EQ(Tokenizer::trimHorizontalWhitespace(" \t\xC2\xA0"
                                                  "a b\n "),
              "a b\n");
}

TEST(TokenizerTest, FailsOnMissingOrMalformedFiles) {
    vd::test::TempDir dir;
    EXPECT_ANY_THROW(Tokenizer(dir.path() / "missing.json"));
    EXPECT_THROW(Tokenizer(writeVocab(dir, "not json")), vd::json::JsonError);
    // Valid JSON is not enough: the top level must be an object, and the next case shows that a
    // piece must be a string.
    EXPECT_ANY_THROW(Tokenizer(writeVocab(dir, "[1, 2]")));
    EXPECT_ANY_THROW(Tokenizer(writeVocab(dir, R"({"1": 5})")));
}

}  // namespace
}  // namespace vd::speech
