/*
 * Checks how Supertonic-3's names, configuration, character indexer and voice styles are read,
 * without loading a model. The names, configuration and indexer are tested on literals in memory,
 * while the styles go through JSON files written to a temporary folder. component() builds
 * well-formed or deliberately inconsistent tensors for those files, and styleError() turns a
 * refused load into its message so that the exact text can be compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/json/Json.hpp"
#include "speech/Supertonic3.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3Assets.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;

namespace {

// A component of the given dims whose values count up from START.
std::string component(std::int64_t tokens, std::int64_t width, float start, std::int64_t dimsWidth = -1) {
    // Value w of token t is start + t * width + w, so a loaded number reveals its position.
    // dimsWidth changes the declared dims alone: component(8, 16, 0, 15) still writes 16 values a
    // row but claims 15.
    std::string data = "[[";
    for (std::int64_t t = 0; t < tokens; ++t) {
        data += t ? ",[" : "[";
        for (std::int64_t w = 0; w < width; ++w)
            data += (w ? "," : "") + std::to_string(start + static_cast<float>(t * width + w));
        data += "]";
    }
    data += "]]";
    return R"({"data": )" + data + R"(, "dims": [1, )" + std::to_string(tokens) + ", " +
           std::to_string(dimsWidth < 0 ? width : dimsWidth) + R"(], "type": "float32"})";
}

// Other exception types are not caught here and fail the calling test, so a style problem has to
// surface as a Supertonic3Error. A load that succeeds gives "no error", which matches none of the
// expected messages.
std::string styleError(const fs::path& file) {
    try {
        Supertonic3DadezStyle::load(file);
    } catch (const Supertonic3Error& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(Supertonic3Assets, VoicesAndBuildsAreNamedAsTheRepositoryNamesThem) {
    EXPECT_EQ(allSupertonic3Dadezes().size(), 10u);
    EXPECT_EQ(fileName(Supertonic3Dadez::m1), "dadez_styles/M1.json");
    // A voice is found by its short name in either case, and an unknown name gives nullopt instead
    // of throwing.
    EXPECT_EQ(supertonic3Dadez("f2"), Supertonic3Dadez::f2);
    EXPECT_EQ(supertonic3Dadez("M3"), Supertonic3Dadez::m3);
    EXPECT_EQ(supertonic3Dadez("X1"), std::nullopt);
    EXPECT_EQ(supertonic3DefaultDadez, Supertonic3Dadez::m1);
    using Q = Supertonic3Quantization;
    EXPECT_EQ(Supertonic3VectorEstimator::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(Supertonic3VectorEstimator::defaults().downloadVariant(), "ane-int4");
    EXPECT_EQ(Supertonic3VectorEstimator::fp16Dynamic().downloadVariant(), std::nullopt);
    // Two builds differ if either part differs: first the same kind with another quantization,
    // then the same quantization with another kind.
    EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int8), Supertonic3VectorEstimator::dynamic(Q::int4));
    EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int8), Supertonic3VectorEstimator::aneBucketed(Q::int8));
}

TEST(Supertonic3Assets, ConfigNeedsEveryKey) {
    // The unknown keys "extra" and "other" are ignored. The numbers differ from the usual 44100,
    // 512, 6 and 24, so a parser that fell back to defaults would be noticed.
    const auto config = Supertonic3Config::parse(
        R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256, "extra": 1},
            "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}, "other": true})");
    EXPECT_EQ(config.ae.sampleRate, 22050);
    EXPECT_EQ(config.ae.baseChunkSize, 256);
    EXPECT_EQ(config.ttl.chunkCompressFactor, 4);
    EXPECT_EQ(config.ttl.latentDim, 32);
    EXPECT_EQ(Supertonic3Config::defaults().ae.sampleRate, 44100);
    // base_chunk_size is absent here, and one absent key is enough to refuse the whole text.
    EXPECT_THROW(Supertonic3Config::parse(R"({"ae": {"sample_rate": 44100}, "ttl": {"chunk_compress_factor": 6,
                                                 "latent_dim": 24}})"),
                 vd::json::JsonError);
    EXPECT_THROW(Supertonic3Config::parse("not json"), vd::json::JsonError);
}

TEST(Supertonic3Assets, UnicodeIndexerIsAnIntegerArray) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would come back as ...992. The
    // test therefore fails if the ids ever pass through floating point.
    EXPECT_EQ(parseSupertonic3UnicodeIndexer("[3, -1, 9007199254740993]"),
              (std::vector<std::int64_t>{3, -1, 9007199254740993}));
    for (const char* bad : {"{\"a\": 1}", "[1, 2.5]", "[1, \"2\"]", "[1,", ""}) {
        try {
            parseSupertonic3UnicodeIndexer(bad);
            // Reached when the call did not throw; without it an accepted bad text would pass
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.code(), Supertonic3ErrorCode::unicodeIndexerLoadFailed) << bad;
            EXPECT_EQ(std::string(error.what()).rfind("Supertonic3 unicode_indexer.json load failed: ", 0), 0u);
        }
    }
}

TEST(Supertonic3Assets, VoiceStylesLoadFlatAndCheckTheirShapes) {
    vd::test::TempDir dir;
    // The stream is a temporary, closed before the path is returned, so a load sees the complete
    // file.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name) << text;
        return dir.path() / name;
    };
    const auto good = write(
        "M1.json", R"({"style_ttl": )" + component(50, 256, 0) + R"(, "style_dp": )" + component(8, 16, 0.5f) + "}");
    const auto style = Supertonic3DadezStyle::load(good);
    // The name is the file's name without its extension.
    EXPECT_EQ(style.name, "M1");
    // 50 x 256 values. The size checks are ASSERTs because the lines after them index into the
    // vectors.
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    EXPECT_EQ(style.ttlValues[257], 257.0f);  // row-major: token 1, value 1
    ASSERT_EQ(style.dpValues.size(), 128u);
    // Index 17 is row 1, value 1 at a width of 16: 0.5 + 17 = 17.5.
    EXPECT_EQ(style.dpValues[17], 17.5f);
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));

    // Narrow ttl: its dims are refused before the dp ones are looked at.
    const auto narrow =
        write("F1.json", R"({"style_ttl": )" + component(50, 128, 0) + R"(, "style_dp": )" + component(8, 4, 0) + "}");
    EXPECT_EQ(styleError(narrow),
              "Supertonic3 dadez style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]");
    // The data has the right 8 x 16 values and the dims alone are wrong, so the declared shape is
    // shown to be checked in its own right.
    const auto dpWrong = write(
        "F2.json", R"({"style_ttl": )" + component(50, 256, 0) + R"(, "style_dp": )" + component(8, 16, 0, 15) + "}");
    EXPECT_EQ(styleError(dpWrong),
              "Supertonic3 dadez style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 15]");
    const auto notJson = write("F3.json", "not json");
    // rfind with position 0 tests for a prefix; what follows "decode: " is the parser's own
    // wording and is left open.
    EXPECT_EQ(styleError(notJson).rfind("Supertonic3 dadez style load failed at " + notJson.string() + ": decode: ", 0),
              0u);
    const auto missing = dir.path() / "F4.json";
    EXPECT_EQ(styleError(missing).rfind("Supertonic3 dadez style load failed at " + missing.string() + ": ", 0), 0u);
}
