// Model arrays (creation, filling, offsets) and finding models and their
// declared dimensions.

#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"

#include "platform/ml/DataType.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vd::whisper {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// Array helpers are checked for the values they store, the shapes they produce and the inputs they
// refuse, including that a refused fill leaves the array as it was. Model lookup runs against
// folder trees in a temporary directory, and dimension lookup against a stub with a fixed
// description. The lookup tests add folders step by step, so an expectation depends on what was
// created before it.
TEST(MultiArrayExtensionsTest, FilledArraysTakeTheValueInTheirOwnType) {
    const MultiArray mask = makeMultiArray({1, 448}, DataType::float16, kHalfMinusTenThousand);
    for (std::int64_t i = 0; i < mask.count(); ++i) ASSERT_EQ(mask.get(i), -10000.0);
    const MultiArray ints = makeMultiArray({2, 3}, DataType::int32, 7.0);
    for (std::int64_t i = 0; i < ints.count(); ++i) ASSERT_EQ(ints.get(i), 7.0);
    // A plain double works like the half constant. Exact comparison is fine because -10000 has an
    // exact float16 form.
    const MultiArray halves = makeMultiArray({4}, DataType::float16, -10000.0);
    EXPECT_EQ(halves.get(3), -10000.0);
}

TEST(MultiArrayExtensionsTest, ValuesWithoutAFormAreRefusedNotLeftUnfilled) {
    struct Case {
        std::vector<std::int64_t> shape;
        DataType type;
        double value;
        MultiArrayCreationError::Code code;
    };
    // One case per refusal: an empty shape, a fraction in an int32 array, 3e10 above the int32
    // limit of 2147483647, and 1e6 above the largest finite float16, 65504.
    for (const auto& c : {Case{{}, DataType::float16, 0.0, MultiArrayCreationError::Code::pixelBufferFailed},
                          Case{{3}, DataType::int32, 0.5, MultiArrayCreationError::Code::valueNotRepresentable},
                          Case{{3}, DataType::int32, 3e10, MultiArrayCreationError::Code::valueNotRepresentable},
                          Case{{3}, DataType::float16, 1e6, MultiArrayCreationError::Code::valueNotRepresentable}}) {
        try {
            makeMultiArray(c.shape, c.type, c.value);
            // Unlike FAIL(), this lets the loop go on to the remaining cases.
            ADD_FAILURE() << "accepted " << c.value;
        } catch (const MultiArrayCreationError& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
}

TEST(MultiArrayExtensionsTest, IntegerArraysFromLists) {
    const MultiArray flat = multiArrayFrom({7, 8, 9});
    EXPECT_EQ(flat.shape(), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(flat.get(2), 9.0);
    // Asking for two dimensions puts an axis of length 1 in front: three values give {1, 3}.
    EXPECT_EQ(multiArrayFrom({7, 8, 9}, 2).shape(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(flat.dataType(), DataType::int32);
    // 2^40 does not fit int32 and is refused, not cut down to its low bits.
    EXPECT_THROW(multiArrayFrom({1LL << 40}), std::invalid_argument);
}

TEST(MultiArrayExtensionsTest, LinearOffsets) {
    const std::vector<std::int64_t> index{0, 2, 5};
    // 0*100 + 2*10 + 5*1 = 25. With only two strides the third index has no partner and is left
    // out: 0*100 + 2*10 = 20.
    EXPECT_EQ(linearOffset(index, std::vector<std::int64_t>{100, 10, 1}), 25);
    EXPECT_EQ(linearOffset(index, std::vector<std::int64_t>{100, 10}), 20);
}

TEST(MultiArrayExtensionsTest, FillingTheLastDimension) {
    MultiArray logits({1, 1, 10}, DataType::float16);
    // The range is half-open, so 3 to 3 is empty and changes nothing, while 2 to 5 below fills
    // elements 2, 3 and 4.
    fillLastDimension(logits, 3, 3, kHalfNegativeInfinity);
    for (std::int64_t i = 0; i < 10; ++i) EXPECT_EQ(logits.get(i), 0.0);
    fillLastDimension(logits, 2, 5, kHalfNegativeInfinity);
    EXPECT_EQ(logits.get(1), 0.0);
    EXPECT_TRUE(std::isinf(logits.get(2)) && logits.get(4) < 0);
    EXPECT_EQ(logits.get(5), 0.0);
    // The end may not pass the dimension's size of 10, even though the start is valid.
    EXPECT_THROW(fillLastDimension(logits, 8, 11, kHalfNegativeInfinity), std::out_of_range);
    // A leading dimension of 2 is refused before any element is written.
    MultiArray wrong({2, 1, 10}, DataType::float16);
    EXPECT_THROW(fillLastDimension(wrong, 0, 1, kHalfNegativeInfinity), std::invalid_argument);
    EXPECT_EQ(wrong.get(0), 0.0);
}

TEST(MultiArrayExtensionsTest, FillingChosenElementsChecksEveryIndexFirst) {
    MultiArray array({1, 1, 6}, DataType::float16);
    // Each entry is a full index; in shape {1, 1, 6}, {0, 0, 4} is element 4. The value is the
    // lowest finite float16.
    fill(array, {{0, 0, 1}, {0, 0, 4}}, -65504.0);
    EXPECT_EQ(array.get(1), -65504.0);
    EXPECT_EQ(array.get(4), -65504.0);
    // The first index is valid and the second is one past the end. Element 2 stays 0, so no write
    // may happen until the whole list has been checked.
    EXPECT_THROW(fill(array, {{0, 0, 2}, {0, 0, 6}}, 1.0), std::out_of_range);
    EXPECT_EQ(array.get(2), 0.0);
}

// Creates directories only, also for a path ending in a file name, which is enough for lookups
// that test existence.
void touch(const std::filesystem::path& path) { std::filesystem::create_directories(path); }

TEST(ModelUtilitiesTest, CompiledModelWinsOverThePackage) {
    vd::test::TempDir dir;
    const auto folder = dir.path();
    // Nothing exists yet: a lookup by name still returns the compiled path as its default, so a
    // result does not prove that the model is there.
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"), folder / "AudioEncoder.mlmodelc");
    touch(folder / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"),
              folder / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    touch(folder / "AudioEncoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(folder, "AudioEncoder"), folder / "AudioEncoder.mlmodelc");
}

TEST(ModelUtilitiesTest, FolderScanAndRecursiveSearch) {
    vd::test::TempDir dir;
    // Without a name there is no default to build, so a missing or empty folder gives nullopt.
    EXPECT_EQ(ModelUtilities::detectModelURL(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(ModelUtilities::detectModelURL(dir.path()), std::nullopt);
    // Only the package folder is created; the path to the model inside it is composed, not looked
    // up.
    touch(dir.path() / "A.mlpackage");
    EXPECT_EQ(ModelUtilities::detectModelURL(dir.path()),
              dir.path() / "A.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    touch(dir.path() / "B.mlmodelc");
    // The compiled model wins even though the package's name sorts first.
    EXPECT_EQ(ModelUtilities::detectModelURL(dir.path()), dir.path() / "B.mlmodelc");
    touch(dir.path() / "deep/er/TextDecoder.mlmodelc");
    // The last argument turns on the search through subfolders, here two levels down.
    EXPECT_EQ(ModelUtilities::detectModelURL(dir.path(), "TextDecoder", true),
              dir.path() / "deep/er/TextDecoder.mlmodelc");
    // When that search finds nothing, the default path in the top folder is returned again.
    EXPECT_EQ(ModelUtilities::detectModelURL(dir.path(), "Nope", true), dir.path() / "Nope.mlmodelc");
}

// A stub that only offers a description. Its inputs cover a fixed shape, a flexible axis written
// as -1, and an entry with no type or shape. The description is returned by reference and lives as
// long as the model.
class DescribedModel : public vd::ml::Model {
public:
    DescribedModel() {
        description_.inputs = {{"audio", DataType::float32, std::vector<std::int64_t>{480000}},
                               {"flexible", DataType::float32, std::vector<std::int64_t>{1, -1}},
                               {"undeclared", std::nullopt, std::nullopt}};
        description_.outputs = {
            {"encoder_output_embeds", DataType::float16, std::vector<std::int64_t>{1, 384, 1, 1500}}};
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        // Prediction is required by the interface but plays no part in these tests.
        return {};
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

TEST(ModelUtilitiesTest, DeclaredDimensions) {
    DescribedModel model;
    EXPECT_EQ(ModelUtilities::getModelInputDimension(&model, "audio", 0), 480000);
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(&model, "encoder_output_embeds", 1), 384);
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(&model, "encoder_output_embeds", 3), 1500);
    // The shape has four axes, numbered 0 to 3, so position 4 is out of range and gives nullopt
    // instead of an exception.
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(&model, "encoder_output_embeds", 4), std::nullopt);
    // A flexible axis has no usable size, so -1 is not passed on to the caller.
    EXPECT_EQ(ModelUtilities::getModelInputDimension(&model, "flexible", 1), std::nullopt);
    EXPECT_EQ(ModelUtilities::getModelInputDimension(&model, "undeclared", 0), std::nullopt);
    EXPECT_EQ(ModelUtilities::getModelInputDimension(&model, "missing", 0), std::nullopt);
    // A null model is an accepted input and means that the dimension is unknown.
    EXPECT_EQ(ModelUtilities::getModelInputDimension(nullptr, "audio", 0), std::nullopt);
}

}  // namespace
}  // namespace vd::whisper
