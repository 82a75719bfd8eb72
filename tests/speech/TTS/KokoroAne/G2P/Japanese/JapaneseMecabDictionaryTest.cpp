/*
 * Checks the reader of compiled MeCab dictionaries against the raw bytes of its files, and checks
 * that damaged files are refused with exact messages. Small helpers read a file into a byte
 * vector, patch 32-bit fields in it and write it back; others turn a thrown error into a string
 * that can be compared. Except for the first test, which reads the installed ipadic, the tests
 * work on a small dictionary compiled afresh for each one into the fixture's folder. They may
 * therefore overwrite or delete its files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Japanese/MecabTestDictionaries.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;
using Dictionary = JapaneseMecabDictionary;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores the lowest byte first whatever the host's byte order: 101 at offset 4 becomes 65 00 00 00
// in hexadecimal. The four bytes must already exist, since the vector is not grown.
void putU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The result
// is in the host's byte order and matches putU32 on a little-endian machine.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::string notLoaded(const std::string& message) {
    return "KokoroAne model '" + message + "' not loaded. Call initialize() first.";
}

// Catches only KokoroAneError; a std::system_error passes through and fails the test. That is why
// missing files are checked with EXPECT_THROW instead. When nothing is thrown, the returned text
// matches no expected message.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.code(), KokoroAneError::Code::modelNotLoaded);
        return e.what();
    }
    return "no error";
}

// The span points into the string without copying it, so a temporary argument lasts only until the
// end of the full expression that makes the call.
std::span<const std::uint8_t> utf8(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Four of the words are prefixes of one another, which gives the prefix search several hits at one
// position. The rest vary the feature columns: a "*" reading, a part of speech alone, and extra
// columns at the end.
vd::test::MecabSource smallSource() {
    vd::test::MecabSource source;
    source.words = {"かった,1,1,100,動詞,カッタ,かった", "か,1,1,300,助詞,カ,か",
                    "かっ,1,1,200,動詞,*,かっ",          "猫,1,1,100,名詞",
                    "犬,1,1,100,名詞,イヌ,いぬ,x,y",     "かったるい,1,1,100,形容詞,カッタルイ,かったるい"};
    return source;
}

class JapaneseMecabDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::test::haveMecabTools()) GTEST_SKIP() << "mecab-utils and mecab-ipadic-utf8 are not installed";
        vd::test::compileDictionary(dir.path(), smallSource());
    }
    vd::test::TempDir dir;
};

}  // namespace

TEST_F(JapaneseMecabDictionaryTest, IpadicPassesItsChecksAndAnswersFromItsBytes) {
    const fs::path ipadic = vd::test::ipadicFolder();
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        EXPECT_NO_THROW(Dictionary::validateAsset(name, ipadic / name)) << name;
    const Dictionary dictionary(ipadic);
    EXPECT_EQ(dictionary.categoryName(3), "SYMBOL");
    EXPECT_EQ(dictionary.categoryName(6), "HIRAGANA");
    EXPECT_EQ(dictionary.categoryName(7), "KATAKANA");
    // An index just past the last category falls back to the default name.
    EXPECT_EQ(dictionary.categoryName(dictionary.categoryNames().size()), "DEFAULT");

    // Beyond U+FFFE every scalar takes U+0000's entry; U+FFFE is the last.
    const auto chars = readBytes(ipadic / "char.bin");
    // char.bin holds a 4-byte count, a 32-byte name for each category, then a 4-byte entry for
    // each character from U+0000 to U+FFFE. With 11 categories the table starts at 4 + 352 = 356.
    const std::size_t table = 4 + 32 * dictionary.categoryNames().size();
    EXPECT_EQ(dictionary.charInfo(U'\U0001F600'), dictionary.charInfo(0));
    EXPECT_EQ(dictionary.charInfo(0xFFFF), dictionary.charInfo(0));
    const std::uint32_t last = u32(chars, table + 4 * 0xFFFE);
    // The low 18 bits of an entry are its set of categories, and the next 8 bits are the index of
    // its default category.
    EXPECT_EQ(dictionary.charInfo(0xFFFE).categorySet, last & 0x3FFFFU);
    EXPECT_EQ(dictionary.charInfo(0xFFFE).defaultCategory, (last >> 18) & 0xFFU);
    EXPECT_EQ(dictionary.charInfo(U'カ').defaultCategory, 7u);
    EXPECT_TRUE(dictionary.charInfo(U'カ').group);

    const auto matrix = readBytes(ipadic / "matrix.bin");
    const std::int64_t l = dictionary.leftSize();
    // Reads a cell straight from the file: 4 bytes of header, then 16-bit costs in which the first
    // index varies fastest. The cell for (5, 7) is at byte 4 + 2 * (5 + 7 * l).
    const auto cost = [&](std::int64_t r, std::int64_t left) {
        std::int16_t v = 0;
        std::memcpy(&v, matrix.data() + 4 + 2 * (r + l * left), 2);
        return static_cast<std::int64_t>(v);
    };
    EXPECT_EQ(dictionary.connectionCost(5, 7), cost(5, 7));
    EXPECT_EQ(dictionary.connectionCost(l - 1, dictionary.rightSize() - 1), cost(l - 1, dictionary.rightSize() - 1));
    // A context outside the matrix, on either side or negative, costs 0 instead of reading another
    // cell or past the end.
    EXPECT_EQ(dictionary.connectionCost(l, 0), 0);
    EXPECT_EQ(dictionary.connectionCost(0, dictionary.rightSize()), 0);
    EXPECT_EQ(dictionary.connectionCost(-1, 0), 0);
}

TEST_F(JapaneseMecabDictionaryTest, PrefixSearchEntriesAndFeatures) {
    const Dictionary dictionary(dir.path());
    const auto& system = dictionary.system();
    const std::string text = "かったるい";
    const auto entries = system.entries(utf8(text), 0);
    // か, かっ, かった, かったるい: shortest first.
    ASSERT_EQ(entries.size(), 4u);
    // Lengths are in bytes, and each of these kana takes three in UTF-8, so the five of かったるい make
    // 15.
    EXPECT_EQ(entries[0].byteLength, 3);
    EXPECT_EQ(entries[1].byteLength, 6);
    EXPECT_EQ(entries[2].byteLength, 9);
    EXPECT_EQ(entries[3].byteLength, 15);
    EXPECT_EQ(entries[2].cost, 100);
    EXPECT_EQ(entries[2].leftID, 1);
    EXPECT_EQ(system.feature(entries[2].featureOffset), (Dictionary::Feature{"動詞", "カッタ", "かった"}));
    // "*" reads as empty; a single column leaves two empty; columns past the
    // third are ignored.
    EXPECT_EQ(system.feature(entries[1].featureOffset), (Dictionary::Feature{"動詞", "", "かっ"}));
    const auto cat = system.entries(std::string("猫"));
    ASSERT_EQ(cat.size(), 1u);
    EXPECT_EQ(system.feature(cat[0].featureOffset), (Dictionary::Feature{"名詞", "", ""}));
    const auto dog = system.entries(std::string("犬"));
    ASSERT_EQ(dog.size(), 1u);
    EXPECT_EQ(system.feature(dog[0].featureOffset), (Dictionary::Feature{"名詞", "イヌ", "いぬ"}));
    // An offset outside the feature section, whether too large or negative, gives an empty
    // feature.
    EXPECT_EQ(system.feature(1 << 30), Dictionary::Feature{});
    EXPECT_EQ(system.feature(-1), Dictionary::Feature{});

    // An exact key keeps only entries of exactly its bytes.
    EXPECT_EQ(system.entries(std::string("かっ")).size(), 1u);
    // かったる lies on the path to かったるい but is not a word itself, so the exact lookup finds nothing.
    EXPECT_EQ(system.entries(std::string("かったる")).size(), 0u);
    // Categories are keys of the unknown lexicon.
    EXPECT_EQ(dictionary.unknown().entries(std::string("KATAKANA")).size(), 1u);
    EXPECT_EQ(dictionary.unknown().entries(std::string("KATA")).size(), 0u);
    // Searching from inside the buffer and from its end.
    EXPECT_EQ(system.entries(utf8("猫かった"), 3).size(), 3u);
    // Offset 3 is the end of the single 3-byte character, and 7 lies beyond it; both give no
    // entries.
    EXPECT_TRUE(system.entries(utf8("猫"), 3).empty());
    EXPECT_TRUE(system.entries(utf8("猫"), 7).empty());
}

TEST_F(JapaneseMecabDictionaryTest, DamagedFilesGiveTheirMessages) {
    const auto sys = readBytes(dir / "sys.dic");
    const std::uint64_t sysSize = sys.size();
    const struct {
        std::string name;
        std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> damage;
        std::string message;
    } cases[] = {
        {"sys.dic",
         [](auto b) {
             // One byte less than the 72-byte header.
             b.resize(71);
             return b;
         },
         "MeCab dictionary sys.dic is truncated"},
        {"unk.dic",
         [](auto b) {
             putU32(b, 4, 101);
             return b;
         },
         "MeCab dictionary unk.dic has version 101, expected 102"},
        {"sys.dic",
         [](auto b) {
             b.push_back(0);
             return b;
         },
         "MeCab dictionary sys.dic is " + std::to_string(sysSize + 1) + " bytes, header implies " +
             std::to_string(sysSize)},
        {"sys.dic",
         [](auto b) {
             b.pop_back();
             return b;
         },
         "MeCab dictionary sys.dic is " + std::to_string(sysSize - 1) + " bytes, header implies " +
             std::to_string(sysSize)},
        {"sys.dic",
         [](auto) {
             // With every size zero, the header implies exactly its own 72 bytes. The length check
             // therefore passes and the empty sections are what is reported.
             std::vector<std::uint8_t> header(72, 0);
             putU32(header, 4, 102);
             return header;
         },
         "MeCab dictionary sys.dic has an empty section"},
        {"unk.dic",
         [](auto b) {
             putU32(b, 24, u32(b, 24) + 4);
             return b;
         },
         "MeCab dictionary unk.dic has an empty section"},
        {"char.bin",
         [](auto b) {
             b.resize(3);
             return b;
         },
         "MeCab char.bin is truncated"},
        {"char.bin",
         [](auto b) {
             // Eleven categories need 4 + 32 * 11 + 4 * 65535 = 262496 bytes, so this is one too
             // many.
             b.assign(262497, 0);
             putU32(b, 0, 11);
             return b;
         },
         "MeCab char.bin is 262497 bytes with 11 categories"},
        {"char.bin",
         [](auto b) {
             // The length is that of the eight categories in the test source, 4 + 32 * 8 + 4 *
             // 65535 = 262400; only the count is changed.
             putU32(b, 0, 0);
             return b;
         },
         "MeCab char.bin is 262400 bytes with 0 categories"},
        {"matrix.bin",
         [](auto b) {
             b.resize(2);
             return b;
         },
         "MeCab matrix.bin is truncated"},
        {"matrix.bin",
         [](auto b) {
             // A 2×2 matrix takes 4 + 2 * 4 = 12 bytes, and the extra one makes 13.
             b.push_back(0);
             return b;
         },
         "MeCab matrix.bin is 13 bytes for 2×2 contexts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from a fresh copy, so exactly one file is damaged and its message
        // cannot come from an earlier case.
        vd::test::TempDir copy;
        for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
            fs::copy_file(dir / name, copy / name);
        writeBytes(copy / c.name, c.damage(readBytes(dir / c.name)));
        EXPECT_EQ(errorOf([&] { Dictionary::validateAsset(c.name, copy / c.name); }), notLoaded(c.message));
        EXPECT_EQ(errorOf([&] { (void)Dictionary(copy.path()); }), notLoaded(c.message));
    }

    // A lexicon with any magic but the right version and sizes is accepted.
    vd::test::TempDir magic;
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) fs::copy_file(dir / name, magic / name);
    auto bytes = readBytes(dir / "sys.dic");
    putU32(bytes, 0, 0xDEADBEEF);
    writeBytes(magic / "sys.dic", bytes);
    EXPECT_NO_THROW((void)Dictionary(magic.path()));

    // A matrix of other context counts than the lexicons'.
    vd::test::TempDir other;
    auto source = smallSource();
    source.matrixDef = "3 3\n0 0 0\n";
    vd::test::compileDictionary(other.path(), source);
    // Only the matrix is replaced. It is valid by itself, so the error has to come from comparing
    // its counts with those of the lexicons.
    fs::copy_file(other / "matrix.bin", magic / "matrix.bin", fs::copy_options::overwrite_existing);
    EXPECT_EQ(errorOf([&] { (void)Dictionary(magic.path()); }),
              notLoaded("MeCab dictionary contexts 2×2 do not match matrix.bin 3×3"));

    // The word list only has to hold something; a missing file is the
    // file system's own error.
    std::ofstream(dir / "ja_words.txt");
    EXPECT_EQ(errorOf([&] { Dictionary::validateAsset("ja_words.txt", dir / "ja_words.txt"); }),
              notLoaded("Japanese G2P asset ja_words.txt is empty"));
    std::ofstream(dir / "ja_words.txt") << "猫\n";
    EXPECT_NO_THROW(Dictionary::validateAsset("ja_words.txt", dir / "ja_words.txt"));
    EXPECT_THROW(Dictionary::validateAsset("sys.dic", dir / "missing.dic"), std::system_error);
    // Kept to the end, since the fixture's folder no longer holds a complete dictionary after
    // this.
    fs::remove(dir / "matrix.bin");
    EXPECT_THROW((void)Dictionary(dir.path()), std::system_error);
}

TEST_F(JapaneseMecabDictionaryTest, CraftedNegativeBasesNeverReadOutsideTheArray) {
    // The root's base points far before the double array: the search must
    // end instead of reading there.
    auto bytes = readBytes(dir / "sys.dic");
    for (const std::int32_t base : {std::int32_t{-5}, std::int32_t{-1000000}, INT32_MIN}) {
        // The double array follows the 72-byte header, so these four bytes are the root's base.
        // The file keeps its length and still loads, which leaves the bounds to the search itself.
        putU32(bytes, 72, static_cast<std::uint32_t>(base));
        writeBytes(dir / "sys.dic", bytes);
        const Dictionary dictionary(dir.path());
        EXPECT_TRUE(dictionary.system().entries(utf8("かった"), 0).empty()) << base;
        EXPECT_TRUE(dictionary.system().entries(utf8(""), 0).empty()) << base;
    }
}
