// The logits reader over the element types and layouts models hand back,
// and the vocabulary file in both of its forms.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/ml/DataType.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Shared/LogitsArgmax.hpp"
#include "speech/ASR/Shared/PieceVocabulary.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// [1, rows, width] filled row-major from VALUES.
MultiArray logitsOf(DataType type, std::int64_t rows, std::int64_t width, const std::vector<float>& values,
                    std::int64_t rowStride = -1) {
    // A negative stride asks for packed rows. A stride larger than the width leaves spare elements
    // at the end of each row.
    const std::int64_t stride = rowStride < 0 ? width : rowStride;
    MultiArray array({1, rows, width}, type, {rows * stride, stride, 1});
    for (std::int64_t i = 0; i < rows; ++i) {
        // The source list is always packed, so VALUES must hold at least rows * width numbers even
        // when the array's own rows are spaced further apart.
        for (std::int64_t j = 0; j < width; ++j) array.set({0, i, j}, values[static_cast<std::size_t>(i * width + j)]);
    }
    return array;
}

TEST(LogitsArgmax, EveryElementTypeGivesTheSameIndicesLowestOnTies) {
    // Row 0 ties at 1 and 3; row 1 peaks last; row 2 is all equal.
    const std::vector<float> values = {0, 2, 1, 2, 1, 0, -1, 0.5f, 3, 3, 3, 3};
    for (DataType type : {DataType::float32, DataType::float16, DataType::float64, DataType::int32}) {
        SCOPED_TRACE(static_cast<int>(type));
        const MultiArray logits = logitsOf(type, 3, 4, values);
        // Row 0 {0, 2, 1, 2} gives 1, the first of its two 2s. Row 1 {1, 0, -1, 0.5} gives 0, and
        // the four equal 3s give 0 as well.
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 3), (std::vector<int>{1, 0, 0}));
        EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(logits, 0).empty());
        const auto rows = LogitsArgmax::leadingRows(logits, 2);
        ASSERT_EQ(rows.size(), 2u);
        // An int32 element cannot hold 0.5, so row values are compared for the floating types
        // alone. The indices still agree, because 1 at index 0 wins whether 0.5 is stored as 0 or
        // as 1.
        if (type != DataType::int32) { EXPECT_EQ(rows[1], (std::vector<float>{1, 0, -1, 0.5f})); }
    }
}

TEST(LogitsArgmax, RowsWithSpareRoomAndLaterBatchesAreNeverRead) {
    // Each row has two spare slots holding a value larger than any logit.
    for (DataType type : {DataType::float32, DataType::float16}) {
        // The strides put a row every 5 elements and a batch every 10, so [0, 1, 0] sits at offset
        // 5, offsets 3 and 4 are padding after row 0, and the second batch begins at 10.
        MultiArray logits({2, 2, 3}, type, {10, 5, 1});
        // Writing through the raw pointer reaches the padding, which no index within the shape can
        // address.
        for (std::int64_t k = 0; k < logits.spanElements(); ++k) {
            if (type == DataType::float32) {
                logits.dataAs<float>()[k] = 100.0f;
            } else {
                // The raw storage of a float16 array is 16-bit patterns, so the number has to be
                // encoded first; assigning 100 directly would store a different value.
                logits.dataAs<std::uint16_t>()[k] = vd::ml::floatToHalf(100.0f);
            }
        }
        logits.set({0, 0, 0}, 1);
        logits.set({0, 0, 1}, 3);
        logits.set({0, 0, 2}, 2);
        logits.set({0, 1, 0}, 4);
        logits.set({0, 1, 1}, 0);
        logits.set({0, 1, 2}, 0);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(logits, 2), (std::vector<int>{1, 0}));
        // Four rows are asked for and the first batch has two. Getting two back shows that the
        // count does not run on into the second batch.
        const auto rows = LogitsArgmax::leadingRows(logits, 4);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], (std::vector<float>{1, 3, 2}));
        // A reader that took the rows as packed would see offsets 3 to 5 here, {100, 100, 4}. Its
        // largest is also at index 0, so the argmax check above would not notice; comparing the
        // values does.
        EXPECT_EQ(rows[1], (std::vector<float>{4, 0, 0}));
    }
}

// A count outside the range is cut to it here, at both ends, whereas argmaxPerFrame throws for the
// same mistake.
TEST(LogitsArgmax, LeadingRowsClampsToTheRowsThereAre) {
    const MultiArray logits = logitsOf(DataType::float32, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(LogitsArgmax::leadingRows(logits, 4).size(), 2u);
    EXPECT_TRUE(LogitsArgmax::leadingRows(logits, 0).empty());
    EXPECT_TRUE(LogitsArgmax::leadingRows(logits, -3).empty());
    // With a width of zero the rows still count: two come back, and the first is checked to be an
    // empty vector.
    const MultiArray empty({1, 2, 0}, DataType::float32);
    const auto rows = LogitsArgmax::leadingRows(empty, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].empty());
}

// Both readers need the [1, rows, width] rank, so a two-dimensional array is refused even for a
// single row. A count of 3 over two rows, or of -1, is refused too, while 0 is valid and gives an
// empty result.
TEST(LogitsArgmax, RefusesShapesAndRowCountsItCannotRead) {
    const MultiArray flat({4, 4}, DataType::float32);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(flat, 1), ASRError);
    EXPECT_THROW(LogitsArgmax::leadingRows(flat, 1), ASRError);
    const MultiArray logits = logitsOf(DataType::float16, 2, 2, {1, 2, 3, 4});
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(logits, 3), ASRError);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(logits, -1), ASRError);
}

TEST(LogitsArgmax, NotANumberNeverCrashes) {
    const MultiArray logits = logitsOf(DataType::float32, 1, 3, {NAN, 1, NAN});
    const auto ids = LogitsArgmax::argmaxPerFrame(logits, 1);
    ASSERT_EQ(ids.size(), 1u);
    // Ordered comparisons with NaN are false, so the winning index depends on how the scan is
    // written. The test fixes just that one index comes back and that it is below the width.
    EXPECT_LT(ids[0], 3);
}

TEST(PieceVocabulary, ReadsArraysAndObjectsAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        CtcVocabulary expected;
        bool refused;
    };
    // In the array form the position is the id. In the object form the key is, and keys that are
    // not whole non-negative numbers ("x", "-1", "2.5") are dropped quietly, leaving 5 and 7. A
    // value that is not a string refuses the whole document in either form, and an empty array is
    // a valid empty vocabulary.
    const std::vector<Case> cases = {
        {R"(["<blank>", "<s>", "</s>", "你", "好@@"])",
         {{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, "你"}, {4, "好@@"}},
         false},
        {R"({"5": "a", "x": "b", "-1": "c", "7": "d", "2.5": "f"})", {{5, "a"}, {7, "d"}}, false},
        {R"([])", {}, false},
        {R"(["a", 3])", {}, true},
        {R"({"1": 3})", {}, true},
        {R"("text")", {}, true},
        {R"(not json)", {}, true},
        {R"(12)", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.refused) {
            try {
                parsePieceVocabulary(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const ASRError& error) {
                // Just the ending is compared, which leaves room for text that the error type puts
                // in front.
                EXPECT_TRUE(std::string(error.what()).ends_with("Failed to parse vocab.json (expected array or dict)"))
                    << error.what();
            }
        } else {
            EXPECT_EQ(parsePieceVocabulary(c.text), c.expected);
        }
    }
}

TEST(PieceVocabulary, ReadsARealFileAndPassesReadErrorsOn) {
    vd::test::TempDir dir;
    const auto file = dir.path() / "vocab.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded below.
    std::ofstream(file) << R"({"3": "▁hello", "4": "world"})";
    EXPECT_EQ(loadPieceVocabulary(file), (CtcVocabulary{{3, "▁hello"}, {4, "world"}}));
    // The kind of error for a missing file is left open; what matters is that it reaches the
    // caller instead of turning into an empty vocabulary.
    EXPECT_ANY_THROW(loadPieceVocabulary(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace vd::speech
