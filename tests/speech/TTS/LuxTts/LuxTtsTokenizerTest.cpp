/*
 * Checks the token table from two sides: bytes that must be refused with an exact LuxTtsError
 * message, and a well-formed file whose tokens must map to their ids. The refusals mostly go
 * straight through LuxTtsTokenizer::parse, while the missing-file and mapping checks build a
 * tokenizer from a path in a temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "speech/LuxTts.hpp"
#include "speech/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

// A table accepted by mistake comes back as "parsed" and so fails the message comparison; an
// exception of another type is not caught here.
std::string failureOf(const std::string& bytes) {
    try {
        LuxTtsTokenizer::parse(bytes, "tokens.txt");
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.code(), LuxTtsErrorCode::tokenizerFailed);
        return e.what();
    }
    return "parsed";
}

TEST(LuxTtsTokenizerTest, RefusesMalformedTables) {
    const std::pair<std::string, std::string> cases[] = {
        {"_\t0\na 1\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a 1"},
        {"_\t0\na\t1\tmore\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t1\tmore"},
        {"_\t0\na\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t"},
        {"_\t0\na\tone\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\tone"},
        {"_\t0\r\na\t1\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t0\r"},
        {"_\t0\na\t1\na\t2\n", "LuxTTS tokenizer failure: duplicate token: a"},
        {"a\t1\nb\t2\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
        {"", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
    };
    for (const auto& [bytes, message] : cases) EXPECT_EQ(failureOf(bytes), message) << bytes;
    EXPECT_TRUE(failureOf("_\t0\n\xff\t1\n").starts_with("LuxTTS tokenizer failure: cannot read tokens.txt: "));

    vd::test::TempDir dir;
    try {
        LuxTtsTokenizer tokenizer(dir / "tokens.txt");
        ADD_FAILURE() << "read a missing file";
    } catch (const LuxTtsError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("LuxTTS tokenizer failure: cannot read " +
                                                      (dir / "tokens.txt").string() + ": "))
            << e.what();
    }
}

TEST(LuxTtsTokenizerTest, MapsEachCharacterAndNamesTheSkippedOnesOnce) {
    vd::test::SpeechLogCapture log;
    vd::test::TempDir dir;
    // The blank line adds no entry. Six remain (_, space, h, ə, the empty token and +7), so
    // vocabSize is a count and not the highest id plus one, which would be 10.
    std::ofstream(dir / "tokens.txt") << "_\t0\n\n \t1\nh\t2\n\u0259\t3\n\t9\n+7\t+7\n";
    const LuxTtsTokenizer tokenizer(dir / "tokens.txt");
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.vocabSize(), 6);
    EXPECT_EQ(tokenizer.idOf(""), 9);  // a line that begins with the tab
    EXPECT_EQ(tokenizer.tokenIds("h \u0259h"), (std::vector<int>{2, 1, 3, 2}));
    EXPECT_TRUE(log.messages().empty());
    // ʒ occurs three times and before z, yet the log names it once and after z.
    EXPECT_EQ(tokenizer.tokenIds("h\u0292z\u0292\u0292"), std::vector<int>{2});
    EXPECT_EQ(log.count("Skipped OOV phoneme tokens: z \u0292"), 1u);
    // This overload looks up whole strings, so "+7" is one token here.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"h", "zz", "+7"}), (std::vector<int>{2, 7}));
}

}  // namespace
}  // namespace vd::speech
