/*
 * Checks the arrays, input sets, tables and row feeds that carry data into the LFM3-Audio models,
 * with small made-up inputs and no model. Failures are checked by their exact text: caught turns a
 * thrown LFM3AudioError into a value whose message or detail is compared. The table tests build
 * embeddings whose values tell their own row and column, and widened turns the stored halves back
 * into floats, so a misplaced row shows at once in the numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::FeatureDescription;
using vd::ml::ModelDescription;
using vd::ml::MultiArray;

// Type and shape are optional so that a feature that is not a tensor can be described too, by
// leaving out both.
FeatureDescription feature(std::string name, std::optional<DataType> type,
                           std::optional<std::vector<std::int64_t>> shape) {
    FeatureDescription f;
    f.name = std::move(name);
    f.dataType = type;
    f.shape = std::move(shape);
    return f;
}

// Returns the error by value so that its text can be read after the throw; within one EXPECT the
// returned object lives long enough for what(). If nothing is thrown, the test is marked as failed
// and a dummy error lets it go on. Exceptions of other types pass through.
template <typename Body>
LFM3AudioError caught(Body body) {
    try {
        body();
    } catch (const LFM3AudioError& error) {
        return error;
    }
    ADD_FAILURE() << "no LFM3AudioError";
    return LFM3AudioError::processingFailed("none");
}

TEST(LFM3AudioArrays, InputsComeZeroFilledInTheirDeclaredKindAndOutputsNeedAFixedShape) {
    ModelDescription description;
    description.inputs = {feature("ids", DataType::int32, std::vector<std::int64_t>{1, 4}),
                          feature("mel", DataType::float32, std::vector<std::int64_t>{1, 128, 8}),
                          feature("state", DataType::float16, std::vector<std::int64_t>{2, 3}),
                          feature("flag", std::nullopt, std::nullopt)};
    const auto inputs = LFM3AudioArrays::zeroInputs(description);
    // Four features are described but three arrays come back: flag has neither type nor shape and
    // is left out.
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs.at("ids").dataType(), DataType::int32);
    // An input declared as float32 is still allocated as float16, while int32 keeps its kind.
    EXPECT_EQ(inputs.at("mel").dataType(), DataType::float16);
    EXPECT_EQ(inputs.at("mel").shape(), (std::vector<std::int64_t>{1, 128, 8}));
    EXPECT_EQ(inputs.at("state").dataType(), DataType::float16);
    for (const auto& [name, array] : inputs) {
        for (std::int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.get(i), 0.0) << name;
    }

    description.outputs = {feature("emb", DataType::float16, std::vector<std::int64_t>{1, 12, 2048})};
    EXPECT_EQ(LFM3AudioArrays::outputBackings(description).at("emb").count(), 12 * 2048);
    // A dimension of -1 is a flexible size, for which no buffer can be allocated ahead of the
    // call. The valid emb output beside it does not prevent the refusal.
    description.outputs.push_back(feature("flexible", DataType::float16, std::vector<std::int64_t>{1, -1}));
    EXPECT_STREQ(caught([&] { LFM3AudioArrays::outputBackings(description); }).what(),
                 "Invalid LFM3-Audio model: output flexible has no static shape");
    // A shape with no dimensions is refused with the same message as a flexible one.
    description.outputs.back().shape = std::vector<std::int64_t>{};
    EXPECT_STREQ(caught([&] { LFM3AudioArrays::outputBackings(description); }).what(),
                 "Invalid LFM3-Audio model: output flexible has no static shape");

    EXPECT_STREQ(caught([&] { LFM3AudioArrays::require(inputs, "k"); }).what(),
                 "Invalid LFM3-Audio model: missing tensor k");
    const auto filled = LFM3AudioArrays::float16({2, 2}, 1.5f);
    const auto ints = LFM3AudioArrays::int32({3}, -7);
    // Index 3 is the last of the 2 × 2 elements, so the fill is shown to reach the end of the
    // array.
    EXPECT_EQ(filled.get(3), 1.5);
    EXPECT_EQ(ints.get(2), -7.0);
}

TEST(LFM3AudioInputs, PointingANameAtItsOwnArrayKeepsItAndAnotherArrayReplacesIt) {
    // Both arrays have the same shape and kind, so isSame has to tell them apart by identity and
    // not by a difference in form.
    const MultiArray a({2}, DataType::float16);
    const MultiArray b({2}, DataType::float16);
    LFM3AudioInputs inputs({{"conv", a}, {"mel", b}});
    EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"conv", "mel"}));
    inputs.set(a, "conv");
    EXPECT_TRUE(inputs.featureValue("conv")->multiArrayValue()->isSame(a));
    inputs.set(b, "conv");
    EXPECT_TRUE(inputs.featureValue("conv")->multiArrayValue()->isSame(b));
    // A name that was not there at construction is ignored: it gets no value and the set of names
    // stays at two.
    inputs.set(a, "unknown");
    EXPECT_FALSE(inputs.featureValue("unknown"));
    EXPECT_EQ(inputs.featureNames().size(), 2u);
}

TEST(LFM3AudioTables, TablesMustBeThereAndExactlyTheirSize) {
    vd::test::TempDir dir;
    const std::vector<float> values = {1.0f, -2.5f, 3.25f};
    // Three floats take 12 bytes. The temporary stream closes at the end of the statement, so the
    // file is complete when it is read below.
    std::ofstream(dir / "codec_head.f32.bin", std::ios::binary).write(reinterpret_cast<const char*>(values.data()), 12);
    EXPECT_EQ(LFM3AudioTables::float32(dir / "codec_head.f32.bin", 3), values);

    struct Case {
        std::string file;
        std::int64_t expected;
        std::string message;
    };
    // One byte more than the expected 12 is enough for a refusal, so a longer file is not quietly
    // cut to size.
    std::ofstream(dir / "one_more.bin", std::ios::binary) << std::string(13, 'x');
    // A folder exists at its path, so it must be reported differently from a file that is absent.
    std::filesystem::create_directories(dir / "folder.bin");
    for (const auto& c :
         std::vector<Case>{{"one_more.bin", 12, "Invalid LFM3-Audio model: one_more.bin is 13 bytes, expected 12"},
                           {"absent.bin", 12, "LFM3-Audio model not found: absent.bin"},
                           {"folder.bin", 12, "Invalid LFM3-Audio model: folder.bin is not a file"}}) {
        EXPECT_EQ(caught([&] { LFM3AudioTables::mapped(dir / c.file, c.expected); }).what(), c.message);
    }
    // float32 counts values and not bytes: 4 values need 16 bytes and the file has 12.
    EXPECT_STREQ(caught([&] { LFM3AudioTables::float32(dir / "codec_head.f32.bin", 4); }).what(),
                 "Invalid LFM3-Audio model: codec_head.f32.bin is 12 bytes, expected 16");
}

// Each value is id × 100 + column, so row 4, column 2 holds 402 and a wrong offset can be read off
// the result. The numbers used here are small enough for a half float to hold them exactly.
LFM3AudioEmbeddingTable table(std::int64_t vocab, std::int64_t hidden) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(vocab * hidden * 2));
    for (std::int64_t id = 0; id < vocab; ++id) {
        for (std::int64_t h = 0; h < hidden; ++h) {
            const std::uint16_t half = vd::ml::floatToHalf(static_cast<float>(id * 100 + h));
            std::memcpy(bytes.data() + (id * hidden + h) * 2, &half, 2);
        }
    }
    return LFM3AudioEmbeddingTable(vocab, hidden, MappedData::fromBytes(std::move(bytes)));
}

std::vector<float> widened(const std::vector<LFM3AudioHalf>& halves) {
    std::vector<float> out;
    for (const auto h : halves) out.push_back(vd::ml::halfToFloat(h));
    return out;
}

TEST(LFM3AudioEmbeddingTable, GatherCopiesRowsAndRefusesIdsOutsideTheTable) {
    const auto embeddings = table(5, 3);
    // The buffer starts with a value that differs from the expected ones, so an element that
    // gather leaves unwritten would show.
    std::vector<LFM3AudioHalf> row(3, 0x7E00);
    embeddings.gather(0, row.data());
    EXPECT_EQ(widened(row), (std::vector<float>{0, 1, 2}));
    embeddings.gather(4, row.data());
    EXPECT_EQ(widened(row), (std::vector<float>{400, 401, 402}));
    // For five rows the valid ids are 0 to 4, so these two lie just outside at either end.
    for (const std::int32_t id : {-1, 5}) {
        std::vector<LFM3AudioHalf> untouched(3, 0x3C00);
        EXPECT_EQ(std::string(caught([&] { embeddings.gather(id, untouched.data()); }).what()),
                  "LFM3-Audio processing failed: token id " + std::to_string(id) + " out of range");
        // The unchanged buffer shows that the id is checked before anything is written.
        EXPECT_EQ(untouched, std::vector<LFM3AudioHalf>(3, 0x3C00));
    }
    // 5 rows × 3 columns × 2 bytes is 30, and the constructor itself refuses a buffer one byte
    // short.
    EXPECT_STREQ(
        caught([] { LFM3AudioEmbeddingTable(5, 3, MappedData::fromBytes(std::vector<std::uint8_t>(29))); }).what(),
        "Invalid LFM3-Audio model: 29 bytes of embeddings, expected 30");
}

TEST(LFM3AudioRows, FeedsAreBuiltInOrderAndBadFeedsAreRefused) {
    const auto embeddings = table(5, 2);
    const auto half = [](float v) { return vd::ml::floatToHalf(v); };
    // Id 9 marks the places for audio and need not be in the table of five rows. The first 9 takes
    // the audio row -1, -2 and the second takes -3, -4, while ids 1 and 2 come from the table. The
    // fifth audio value does not fill a row of two and is left over.
    LFM3AudioRows mixed{LFM3AudioRows::Mixed{{1, 9, 2, 9}, {half(-1), half(-2), half(-3), half(-4), half(-5)}, 9}};
    EXPECT_EQ(lfm3AudioRowCount(mixed, 2), 4);
    std::vector<LFM3AudioHalf> out(8);
    lfm3AudioWriteRows(mixed, embeddings, out.data());
    EXPECT_EQ(widened(out), (std::vector<float>{100, 101, -1, -2, 200, 201, -3, -4}));

    LFM3AudioRows tokens{LFM3AudioRows::Tokens{{3}}};
    // The feed has one row, so it fills the first two elements of out, 300 and 301.
    lfm3AudioWriteRows(tokens, embeddings, out.data());
    EXPECT_EQ(widened(out)[1], 301);
    // Rows are counted by whole widths: five values at width 2 make 2 rows.
    EXPECT_EQ(lfm3AudioRowCount(LFM3AudioRows{LFM3AudioRows::Embeddings{std::vector<LFM3AudioHalf>(5)}}, 2), 2);

    const std::vector<std::pair<LFM3AudioRows, std::string>> refused = {
        {LFM3AudioRows{LFM3AudioRows::Embeddings{{half(1)}}}, "empty feed"},
        {LFM3AudioRows{LFM3AudioRows::Tokens{}}, "empty feed"},
        {LFM3AudioRows{LFM3AudioRows::Mixed{{9, 9}, {half(1), half(2)}, 9}}, "more placeholders than audio rows"},
        {LFM3AudioRows{LFM3AudioRows::Tokens{{1, 5}}}, "token id 5 out of range"},
    };
    for (const auto& [rows, detail] : refused) {
        // detail() gives the message without the leading text that what() puts before it, so the
        // expected strings here are shorter than in the tests above.
        EXPECT_EQ(caught([&] { lfm3AudioWriteRows(rows, embeddings, out.data()); }).detail(), detail);
    }
}

}  // namespace
}  // namespace vd::speech
