/*
 * Checks the plain data side of the Kokoro chain: how stages are named, how several results become
 * one, and how arrays change width and layout. Two hand-filled results go through the joining code
 * and are compared field by field. The array tests send the same small numbers through
 * KokoroAneArrays and KokoroAneV3Arrays and read them back in linear order, so a stride mistake
 * shows up as reordered values. No model is loaded here.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/ml/DataType.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"

using namespace vd::speech;
using vd::ml::DataType;
using vd::ml::MultiArray;

TEST(KokoroAneSynthesis, StagesNameTheirBundles) {
    EXPECT_EQ(KokoroAneStage::allCases().size(), 7u);
    EXPECT_EQ(KokoroAneStage(KokoroAneStage::prosody).bundleName(), "KokoroProsody_v2.mlmodelc");
    EXPECT_EQ(KokoroAneStage::fromRawValue("postAlbert"), KokoroAneStage::postAlbert);
    // Raw names are matched with their case, so a capital P gives no stage instead of postAlbert.
    EXPECT_FALSE(KokoroAneStage::fromRawValue("PostAlbert"));
}

TEST(KokoroAneSynthesis, ConcatenatingJoinsListsAndSumsCounts) {
    const auto empty = KokoroAneSynthesisResult::concatenating({});
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.sampleRate, 24000);
    EXPECT_EQ(empty.acousticFrames, 0);
    EXPECT_EQ(empty.timings, KokoroAneStageTimings{});
    EXPECT_FALSE(empty.usedFastVocoder);

    KokoroAneSynthesisResult a, b;
    a.samples.assign(10, 1.0F);
    // Differs from the 24000 default that b keeps, so the joined rate shows that the first part's
    // value is taken.
    a.sampleRate = 22050;
    a.encoderTokens = 3;
    a.acousticFrames = 4;
    a.inputIds = {0, 5, 0};
    a.predictedDurations = {1, 2, 1};
    a.timings.albert = 2;
    a.usedFastVocoder = true;
    a.phonemes = "x";
    a.normalizedText = "x";
    b.samples.assign(20, 2.0F);
    b.encoderTokens = 2;
    b.acousticFrames = 3;
    b.inputIds = {0, 0};
    b.predictedDurations = {2, 1};
    b.timings.tail = 3;
    b.usedFastVocoder = false;
    const auto joined = KokoroAneSynthesisResult::concatenating({a, b});
    EXPECT_EQ(joined.samples.size(), 30u);
    // Samples 0 to 9 come from a, so index 10 is the first of b: the parts follow each other in
    // order with no gap.
    EXPECT_EQ(joined.samples[10], 2.0F);
    EXPECT_EQ(joined.sampleRate, 22050);
    EXPECT_EQ(joined.encoderTokens, 5);
    EXPECT_EQ(joined.acousticFrames, 7);
    // Ids are joined whole, {0, 5, 0} and then {0, 0}, so the zeros at the inner seam stay.
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 5, 0, 0, 0}));
    // Timings add up per stage and then over the stages: 2 ms of albert from a plus 3 ms of tail
    // from b.
    EXPECT_EQ(joined.timings.totalMs(), 5.0);
    // The flag holds for a joined result only if each part has it: a with b gives false, a with a
    // gives true.
    EXPECT_FALSE(joined.usedFastVocoder);
    EXPECT_TRUE(KokoroAneSynthesisResult::concatenating({a, a}).usedFastVocoder);
    // Both texts are dropped on joining, although a carried them.
    EXPECT_FALSE(joined.normalizedText);
    EXPECT_TRUE(joined.phonemes.empty());

    KokoroAneSynthesisResult second;
    // 36000 samples at the default rate of 24000 make 1.5 seconds.
    second.samples.resize(36000);
    EXPECT_DOUBLE_EQ(second.durationSeconds(), 1.5);
}

TEST(KokoroAneArrays, NewArraysAreAlignedZeroedAndRowMajor) {
    const MultiArray a = KokoroAneArrays::makeArray({2, 3, 5}, DataType::float16);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u);
    // Strides count elements, not bytes: one step in the first dimension skips 3 × 5 = 15 of them.
    EXPECT_EQ(a.strides(), (std::vector<std::int64_t>{15, 5, 1}));
    // The slack after the data is there and zeroed.
    const auto* bytes = static_cast<const unsigned char*>(a.data());
    // The shape needs 30 elements of 2 bytes, and the loop reads 16384 bytes beyond those 60, so
    // it depends on makeArray allocating that much extra. ASSERT stops at the first bad byte.
    for (std::size_t i = 0; i < 30 * 2 + 16384; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(KokoroAneArrays, ConversionsKeepValuesAcrossWidthsAndLayouts) {
    const std::vector<float> values = {1, 2, 3, 4, 5, 6};
    // Both helper families must give the same answers, so the whole body runs once for each.
    for (int v3 = 0; v3 < 2; ++v3) {
        SCOPED_TRACE(v3 ? "v3" : "chain");
        const auto f16 =
            v3 ? KokoroAneV3Arrays::float16Array({2, 3}, values) : KokoroAneArrays::float16Array({2, 3}, values);
        EXPECT_EQ(f16.dataType(), DataType::float16);
        EXPECT_EQ(v3 ? KokoroAneV3Arrays::readFloats(f16) : KokoroAneArrays::readFloats(f16), values);

        // A transposed view: its linear order is the transpose.
        const MultiArray transposed = MultiArray::wrap(f16.data(), {3, 2}, DataType::float16, {1, 3});
        // Strides {1, 3} put element (r, c) at offset r + 3c. Over 1 to 6 that gives the rows (1,
        // 4), (2, 5) and (3, 6).
        const std::vector<float> linear = {1, 4, 2, 5, 3, 6};
        EXPECT_FALSE(KokoroAneArrays::isContiguous(transposed));
        // A plain block copy would return 1 to 6 here, so reading has to follow the strides.
        EXPECT_EQ(KokoroAneArrays::readFloats(transposed), linear);
        const auto widened = v3 ? KokoroAneV3Arrays::float32Array({3, 2}, transposed)
                                : KokoroAneArrays::float32Array({3, 2}, transposed);
        EXPECT_EQ(widened.dataType(), DataType::float32);
        EXPECT_EQ(KokoroAneArrays::readFloats(widened), linear);

        // The -1 shows that the sign survives the way from int32 to float and to float16.
        const auto i32 = KokoroAneArrays::int32Array({1, 3}, std::vector<std::int32_t>{7, -1, 9});
        EXPECT_EQ(KokoroAneArrays::readFloats(i32), (std::vector<float>{7, -1, 9}));
        const auto narrowed = v3 ? KokoroAneV3Arrays::float16Array({3}, i32) : KokoroAneArrays::float16Array({3}, i32);
        EXPECT_EQ(KokoroAneArrays::readFloats(narrowed), (std::vector<float>{7, -1, 9}));
    }
    // Size-1 dimensions may carry any stride.
    std::vector<float> backing(4);
    // The only index in the first dimension is 0, so its stride of 99 is never used to move.
    const MultiArray odd = MultiArray::wrap(backing.data(), {1, 4}, DataType::float32, {99, 1});
    EXPECT_TRUE(KokoroAneArrays::isContiguous(odd));
    EXPECT_TRUE(KokoroAneV3Arrays::isContiguous(odd));
    const MultiArray col = MultiArray::wrap(backing.data(), {4, 1}, DataType::float32, {1, 7});
    EXPECT_TRUE(KokoroAneArrays::isContiguous(col));
    EXPECT_TRUE(KokoroAneV3Arrays::isContiguous(col));
    // These strides leave no hole but run in column order: element (0, 1) lies at offset 2 where
    // row-major order wants 1.
    const MultiArray gapped = MultiArray::wrap(backing.data(), {2, 2}, DataType::float32, {1, 2});
    EXPECT_FALSE(KokoroAneV3Arrays::isContiguous(gapped));
}

TEST(KokoroAneArrays, CountsThatMissTheShapeFailInsteadOfOverrunning) {
    const std::vector<float> five(5);
    // Only KokoroAneError is turned into text. The fixed "no error" lets a test demand some
    // failure without spelling out its message.
    const auto message = [](auto&& f) {
        try {
            f();
        } catch (const KokoroAneError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] {
                  KokoroAneArrays::float32Array({2, 3}, five);
              }),
              "KokoroAne input processing failed: 5 values for array shape [2, 3] of 6 elements");
    EXPECT_NE(message([&] { KokoroAneV3Arrays::float16Array({1, 6}, five); }), "no error");
    // Too many values fail as well as too few: 8 do not go into 7 places.
    EXPECT_NE(message([&] { KokoroAneArrays::int32Array({7}, std::vector<std::int32_t>(8)); }), "no error");
    // The overload that takes an array must check its source count too, here 5 elements for a
    // shape of 6.
    const auto source = KokoroAneArrays::float32Array({5}, five);
    EXPECT_NE(message([&] { KokoroAneArrays::float16Array({6}, source); }), "no error");
    // A negative dimension is refused before its product, -2, can serve as a size.
    EXPECT_NE(message([&] { KokoroAneArrays::makeArray({-1, 2}, DataType::float32); }), "no error");
}
