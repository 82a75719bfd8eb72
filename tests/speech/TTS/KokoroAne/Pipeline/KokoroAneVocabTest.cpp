/*
 * Pins down how vocab files and dadez packs are read, and with which words bad ones are refused.
 * Each file test writes its own input to a temporary folder, loads it and compares the result or
 * the error text. A vocab turns phoneme text into ids with a zero at either end. A pack holds 510
 * rows of 256 floats and hands out one row, in two halves, for a phoneme count. Oversized inputs
 * are made by resizing, so they cost no real data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged, and the temporary stream closes at the end of the
// statement, so a following load or size check sees the whole file.
void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Other exception types pass through and fail the test.
template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        return e.what();
    }
    return "no error";
}

// The unit is a string, not a char, because a phoneme such as U+0251 takes two bytes in UTF-8.
std::string repeated(const std::string& unit, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

}  // namespace

TEST(KokoroAneVocab, LoadsOneCharacterIntegerMembersOnly) {
    const fs::path dir = vd::test::makeTempFolder("vocab");
    const fs::path file = dir / "vocab.json";
    // Two letters, an empty name, a fraction, an id past 32 bits and a
    // boolean are all skipped; "ə" (two bytes) and "é" as e + combining
    // acute (one character of two scalars) are kept.
    writeBytes(file, R"({"ab":5,"":6,"c":7.5,"d":4294967296,"f":true,"a":43,"ə":83,"e\u0301":9,"n":-3})");
    const KokoroAneVocab vocab = KokoroAneVocab::load(file);
    // Four of the nine members remain. The 4294967296 under "d" is 2^32 and would turn into 0 if
    // it were merely cut to 32 bits.
    EXPECT_EQ(vocab.map().size(), 4u);
    EXPECT_EQ(vocab.map().at("a"), 43);
    EXPECT_EQ(vocab.map().at("ə"), 83);
    EXPECT_EQ(vocab.map().at("n"), -3);
    // The combining pair is looked up scalar by scalar, so it never matches.
    EXPECT_EQ(vocab.encode("aəe\u0301x"), (std::vector<std::int32_t>{0, 43, 83, 0}));
    // The zeros at both ends are added even to empty text. The unmatched scalars in the line above
    // gave no id at all, not a zero.
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
}

TEST(KokoroAneVocab, BadFilesNameTheFile) {
    const fs::path dir = vd::test::makeTempFolder("vocab");
    EXPECT_EQ(messageOf([&] { KokoroAneVocab::load(dir / "vocab.json"); }),
              "KokoroAne vocab.json not found at " + (dir / "vocab.json").string() + ".");
    // Valid JSON with the wrong top level, as opposed to the broken syntax further down.
    writeBytes(dir / "array.json", "[1,2]");
    EXPECT_EQ(
        messageOf([&] { KokoroAneVocab::load(dir / "array.json"); }),
        "KokoroAne vocab.json at " + (dir / "array.json").string() + " is malformed: expected top-level JSON object");
    writeBytes(dir / "broken.json", "{\"a\":");
    // Only the start is compared, which leaves the parser's own wording after the colon open.
    EXPECT_TRUE(messageOf([&] {
                    KokoroAneVocab::load(dir / "broken.json");
                }).starts_with("KokoroAne vocab.json at " + (dir / "broken.json").string() + " is malformed: "));
    // A huge file is refused on its size; resize makes it sparse.
    fs::path huge = dir / "huge.json";
    writeBytes(huge, "{}");
    // 64 × 2^20 is 67108864, the size that the message must report.
    fs::resize_file(huge, 64u << 20);
    EXPECT_TRUE(messageOf([&] { KokoroAneVocab::load(huge); }).find("file size 67108864 exceeds") != std::string::npos);
}

TEST(KokoroAneVocab, EncodeCountsScalarsAgainstTheLimit) {
    const KokoroAneVocab vocab(KokoroAneVocab::Map{{"a", 1}});
    // Exactly 510 is still accepted, and the two zeros at the ends come on top of it.
    EXPECT_EQ(vocab.encode(repeated("a", 510)).size(), 512u);
    // Unknown scalars still count towards the limit.
    EXPECT_EQ(messageOf([&] { vocab.encode(repeated("a", 500) + repeated("\u0251", 11)); }),
              "KokoroAne phoneme sequence has 511 characters (max 510).");
    // Six scalars in nine bytes, so the length is neither the byte count nor the number of known
    // phonemes.
    EXPECT_EQ(KokoroAneVocab::phonemeLength("h\u0259\u02c8lo\u028a"), 6u);
}

TEST(KokoroAneDadezPack, RawAndJsonFormsAgree) {
    const fs::path dir = vd::test::makeTempFolder("pack");
    std::string json = "{";
    // Writes one row more than a pack holds, so row 511 must be left out without an error.
    for (int k = 1; k <= 511; ++k) {
        json += (k > 1 ? ",\"" : "\"") + std::to_string(k) + "\":[";
        // Each value tells its own place, as row × 1000 + column. The largest, 511255, is still
        // exact in a 32-bit float.
        for (int c = 0; c < 256; ++c) json += (c ? "," : "") + std::to_string(k * 1000 + c);
        json += "]";
    }
    json += R"(,"other":"ignored"})";
    const KokoroAneDadezPack fromJson = KokoroAneDadezPack::loadFromJSON(json);
    writeBytes(dir / "af_test.bin", fromJson.binaryData());
    // 510 rows × 256 numbers × 4 bytes.
    EXPECT_EQ(fs::file_size(dir / "af_test.bin"), 522240u);
    const KokoroAneDadezPack fromRaw = KokoroAneDadezPack::load(dir / "af_test.bin");
    EXPECT_EQ(fromRaw, fromJson);

    // Row r serves r + 1 phonemes; its first half is the timbre.
    struct Case {
        std::size_t length;
        int row;
    };
    // The rows here are the JSON keys, counted from 1. A length of 0 is raised to row 1 and 600 is
    // held at row 510, so no length reads outside the pack.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{510, 510}, Case{600, 510}}) {
        const auto slice = fromRaw.slice(c.length);
        EXPECT_EQ(slice.styleTimbre.front(), c.row * 1000 + 0) << c.length;
        EXPECT_EQ(slice.styleTimbre.back(), c.row * 1000 + 127) << c.length;
        EXPECT_EQ(slice.styleS.front(), c.row * 1000 + 128) << c.length;
        EXPECT_EQ(slice.styleS.back(), c.row * 1000 + 255) << c.length;
    }

    std::string shortRow = json;
    // The opening quote and the bracket are part of the search, so "117" cannot match.
    const std::string row17 = "\"17\":[";
    const auto at = shortRow.find(row17) + row17.size();
    // Removes the first number together with its comma, which leaves row 17 with 255 numbers in
    // otherwise valid JSON.
    shortRow.erase(at, shortRow.find(',', at) + 1 - at);
    EXPECT_EQ(messageOf([&] { KokoroAneDadezPack::loadFromJSON(shortRow); }),
              "KokoroAne dadez pack is invalid: JSON dadez pack row 17 missing or not 256 numbers");
    EXPECT_EQ(messageOf([&] { KokoroAneDadezPack::loadFromJSON("[]"); }),
              "KokoroAne dadez pack is invalid: JSON dadez pack is not an object");
}

TEST(KokoroAneDadezPack, RawFilesAreJudgedOnTheirSize) {
    const fs::path dir = vd::test::makeTempFolder("pack");
    struct Case {
        std::uintmax_t size;
        std::string message;
    };
    // One byte too many fails the multiple-of-4 check first; 4 bytes too few give a whole count
    // that is one short. The largest size makes 2500000000 elements, more than an int32 holds, so
    // the count needs a wider type.
    const Case cases[] = {
        {522241, "KokoroAne dadez pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4"},
        {522236, "KokoroAne dadez pack is invalid: expected 130560 fp32 elements, got 130559"},
        {0, "KokoroAne dadez pack is invalid: expected 130560 fp32 elements, got 0"},
        // Ten gigabytes, sparse: refused without being read.
        {10'000'000'000ULL, "KokoroAne dadez pack is invalid: expected 130560 fp32 elements, got 2500000000"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / ("pack" + std::to_string(c.size) + ".bin");
        writeBytes(file, "");
        // resize_file works only on an existing file, so the empty one is written first.
        fs::resize_file(file, c.size);
        EXPECT_EQ(messageOf([&] { KokoroAneDadezPack::load(file); }), c.message);
    }
    EXPECT_EQ(messageOf([&] { KokoroAneDadezPack::load(dir / "none.bin"); }),
              "KokoroAne dadez pack not found at " + (dir / "none.bin").string() + ".");
    // The constructor applies the same count rule as the loader, so no pack can be built with a
    // wrong number of floats.
    EXPECT_EQ(messageOf([&] { KokoroAneDadezPack(std::vector<float>(3)); }),
              "KokoroAne dadez pack is invalid: expected 130560 fp32 elements, got 3");
}
