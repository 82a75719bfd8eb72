/*
 * Checks the binary pinyin dictionary: a table of readings per code point and one per phrase, each
 * written by encoded and read by its own parser. Small tables make the round trip and are compared
 * byte for byte, damaged bytes must name the part that ran short, and oversized fields must be
 * refused on writing. Load then joins both files into one dictionary, at the end with a real table
 * of over 40000 characters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
using Dict = MandarinPinyinDict;

namespace {

// Lowest byte first; anything above the requested number of bytes is cut off.
std::string littleEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The length prefix counts UTF-8 bytes, not letters: nǐ is stored as 3 and then three bytes.
std::string reading(const std::string& text) { return littleEndian(text.size(), 1) + text; }

// Returns the message for the caller to compare. A parse that succeeds is recorded as a failure
// here, and other exception types pass through.
std::string expectLoadError(auto&& parse) {
    try {
        parse();
    } catch (const Dict::LoadError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no LoadError";
    return {};
}

}  // namespace

TEST(MandarinPinyinDict, TablesSurviveWritingAndReading) {
    // No readings at all and one empty reading are different records, count 0 against count 1 with
    // length 0, and must stay apart. 0x1F600 does not fit in 16 bits.
    const Dict::Singles singles = {
        {0x4F60, {"nǐ"}}, {0x884C, {"xíng", "háng"}}, {0x4E86, {}}, {0x5417, {""}}, {0x1F600, {"xiào"}}};
    // An empty key and an empty list of readings are both legal and must come back unchanged.
    const Dict::Phrases phrases = {{"银行", {"yín", "háng"}}, {"", {"kōng"}}, {"行长", {}}};
    EXPECT_EQ(Dict::parseSingles(Dict::encoded(singles)), singles);
    EXPECT_EQ(Dict::parsePhrases(Dict::encoded(phrases)), phrases);
    // The layout byte for byte: code point, count, length-prefixed readings.
    EXPECT_EQ(Dict::encoded(Dict::Singles{{0x4F60, {"nǐ"}}}), littleEndian(0x4F60, 4) + "\x01" + reading("nǐ"));
    // The key's two-byte length is in bytes as well: 你好 is two characters but 6 bytes.
    EXPECT_EQ(Dict::encoded(Dict::Phrases{{"你好", {"nǐ", "hǎo"}}}),
              littleEndian(6, 2) + "你好" + "\x02" + reading("nǐ") + reading("hǎo"));
}

TEST(MandarinPinyinDict, LaterRecordsReplaceEarlierOnesAndEmptyFilesAreEmpty) {
    const auto singles = littleEndian(0x4E00, 4) + "\x01" + reading("yī") + littleEndian(0x4E00, 4) + "\x02" +
                         reading("yí") + reading("yì");
    EXPECT_EQ(Dict::parseSingles(singles).at(0x4E00), (Dict::Readings{"yí", "yì"}));
    // The second record has count 0 and still replaces the first, so the phrase ends up with no
    // readings instead of keeping yī.
    const auto phrases =
        littleEndian(3, 2) + "一" + "\x01" + reading("yī") + littleEndian(3, 2) + "一" + std::string(1, '\0');
    EXPECT_EQ(Dict::parsePhrases(phrases).at("一"), Dict::Readings{});
    EXPECT_TRUE(Dict::parseSingles("").empty());
    EXPECT_TRUE(Dict::parsePhrases("").empty());
    // With no phrases the longest length is 1, not 0.
    EXPECT_EQ(Dict().maxPhraseCharCount(), 1);
}

TEST(MandarinPinyinDict, MalformedFilesNameThePartThatRanShort) {
    // Built by count because a "\0" literal would append nothing: its length is measured up to the
    // first zero byte.
    const std::string nul(1, '\0');
    // A phrase's key and its count byte are checked together: nine key bytes that are all present
    // still fail as "phrases payload" when no count follows. In the short second record, nul
    // completes the first one with zero readings, so the fault lies in the two bytes after it.
    const struct {
        const char* name;
        // Picks the parser, since the same bytes mean different things in the two layouts.
        bool singles;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"four-byte record", true, littleEndian(0x4E00, 4), "singles"},
        {"count past end", true, littleEndian(0x4E00, 4) + "\x01", "singles pinyin"},
        {"reading past end", true, littleEndian(0x4E00, 4) + "\x01\x05" + "yi", "singles pinyin payload"},
        {"reading not utf8", true, littleEndian(0x4E00, 4) + "\x01\x02\xC3\x28", "singles pinyin utf8"},
        {"second record short", true, littleEndian(0x4E00, 4) + nul + "\x01\x02", "singles"},
        {"bare key length", false, littleEndian(3, 2), "phrases"},
        {"key past end", false, littleEndian(9, 2) + "一二三", "phrases payload"},
        {"count past end", false, littleEndian(3, 2) + "一", "phrases payload"},
        {"key not utf8", false, littleEndian(2, 2) + "\xE4\xB8" + nul, "phrases utf8"},
        {"reading length past end", false, littleEndian(3, 2) + "一" + "\x01", "phrases pinyin"},
        {"reading past end", false, littleEndian(3, 2) + "一" + "\x01\x03" + "y", "phrases pinyin payload"},
        {"reading not utf8", false, littleEndian(3, 2) + "一" + "\x01\x01\xFF", "phrases pinyin utf8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = expectLoadError([&] {
            if (c.singles) Dict::parseSingles(c.bytes);
            else Dict::parsePhrases(c.bytes);
        });
        // The ending is the same for invalid UTF-8 as for missing bytes; just the named part tells
        // them apart.
        EXPECT_EQ(message, std::string("Mandarin G2P dict ") + c.message + " is truncated");
    }
}

TEST(MandarinPinyinDict, CountsPhraseKeysInCharacters) {
    const Dict dict({{"中华人", {"zhōng", "huá", "rén"}}, {"你好", {"nǐ", "hǎo"}}, {"e\u0301a", {"é", "a"}}}, {});
    // Nine bytes of UTF-8 are three characters; e + combining acute is one.
    EXPECT_EQ(dict.maxPhraseCharCount(), 3);
    // Each length is listed once, longest first: two of the three phrases have two characters, yet
    // 2 appears a single time.
    EXPECT_EQ(dict.phraseCharCounts(), (std::vector<int>{3, 2}));
}

TEST(MandarinPinyinDict, WriterRefusesFieldsTooLongForTheLayout) {
    // Each input is one past what its field can hold: 65536 for the two-byte key length, then 256
    // for the one-byte count and the one-byte reading length.
    EXPECT_THROW(Dict::encoded(Dict::Phrases{{std::string(65536, 'a'), {}}}), std::length_error);
    EXPECT_THROW(Dict::encoded(Dict::Singles{{1, Dict::Readings(256, "a")}}), std::length_error);
    EXPECT_THROW(Dict::encoded(Dict::Singles{{1, {std::string(256, 'a')}}}), std::length_error);
    // The largest key the layout holds still reads back.
    const Dict::Phrases longest = {{std::string(65535, 'a'), {"a"}}};
    EXPECT_EQ(Dict::parsePhrases(Dict::encoded(longest)), longest);
}

TEST(MandarinPinyinDict, LoadsBothFilesAndPassesFileErrorsOn) {
    vd::test::TempHome home;
    const auto singles = home.path() / "pinyin_single.bin";
    const auto phrases = home.path() / "pinyin_phrases.bin";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // load opens the file.
    std::ofstream(singles, std::ios::binary) << Dict::encoded(Dict::Singles{{0x597D, {"hǎo", "hào"}}});
    std::ofstream(phrases, std::ios::binary) << Dict::encoded(Dict::Phrases{{"你好", {"nǐ", "hǎo"}}});
    const auto dict = Dict::load(singles, phrases);
    EXPECT_EQ(dict.singles().at(0x597D).front(), "hǎo");
    EXPECT_EQ(dict.phrases().at("你好").size(), 2u);
    EXPECT_EQ(dict.maxPhraseCharCount(), 2);
    EXPECT_THROW(Dict::load(home.path() / "missing.bin", phrases), std::filesystem::filesystem_error);
    // Reopening truncates the file, leaving one byte where a key length needs two. The file opens
    // normally, so the error is now about its content.
    std::ofstream(phrases, std::ios::binary) << "\x01";
    EXPECT_THROW(Dict::load(singles, phrases), Dict::LoadError);
}

// go-pinyin's table of every character's readings, defaults first, written
// as "0x4E2D: "zhōng,zhòng"," lines.
TEST(MandarinPinyinDict, ReadsARealSingleCharacterTableWhole) {
    const std::filesystem::path source = "/usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go";
    std::ifstream in(source);
    ASSERT_TRUE(in) << source;
    Dict::Singles table;
    std::string line;
    while (std::getline(in, line)) {
        // The reading list starts after colon, space and quote, and the code point must stand
        // before them; lines without both, such as the Go declarations, are skipped.
        const auto colon = line.find(": \"");
        const auto hex = line.find("0x");
        if (colon == std::string::npos || hex == std::string::npos || hex > colon) continue;
        // Takes the digits between 0x and the colon, so "0x4E2D: " gives 4E2D, read in base 16 as
        // 20013.
        const auto codePoint =
            static_cast<std::uint32_t>(std::stoul(line.substr(hex + 2, colon - hex - 2), nullptr, 16));
        const auto end = line.rfind('"');
        Dict::Readings readings;
        std::string list = line.substr(colon + 3, end - colon - 3);
        // Splits at commas. After the last one find returns npos, and substr clamps the oversized
        // length to the end of the list, so a list without a comma gives one reading.
        for (std::size_t at = 0;;) {
            const auto comma = list.find(',', at);
            readings.push_back(list.substr(at, comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        table.emplace(codePoint, std::move(readings));
    }
    // Guards against a change in the source's line format, which would leave the table nearly
    // empty and the comparison below almost meaningless.
    ASSERT_GT(table.size(), 40000u);

    vd::test::TempHome home;
    const auto singles = home.path() / "pinyin_single.bin";
    const auto phrases = home.path() / "pinyin_phrases.bin";
    std::ofstream(singles, std::ios::binary) << Dict::encoded(table);
    // Load needs both files to exist, and an empty one counts as a table without phrases.
    std::ofstream(phrases, std::ios::binary) << "";
    const auto dict = Dict::load(singles, phrases);
    EXPECT_EQ(dict.singles(), table);
    // Known readings written out by hand, because the comparison above would also hold if the line
    // splitting had garbled the table before it was encoded.
    const struct {
        std::uint32_t codePoint;
        const char* first;
        std::size_t count;
    } spots[] = {{0x4F60, "nǐ", 1}, {0x597D, "hǎo", 2}, {0x4E2D, "zhōng", 2}, {0x884C, "xíng", 5}, {0x3007, "líng", 3}};
    for (const auto& spot : spots) {
        SCOPED_TRACE(spot.first);
        ASSERT_TRUE(dict.singles().contains(spot.codePoint));
        EXPECT_EQ(dict.singles().at(spot.codePoint).front(), spot.first);
        EXPECT_EQ(dict.singles().at(spot.codePoint).size(), spot.count);
    }
}
