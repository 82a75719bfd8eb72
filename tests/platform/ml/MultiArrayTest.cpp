/*
 * Exercises array storage and element conversion by writing through one route and reading through
 * another. Layout tests set elements by logical index and then inspect raw memory, so a stride
 * mistake cannot cancel itself out. Half-float tests first pin the single-value conversions to
 * known bit patterns, then use those as the reference for the whole-buffer overloads. The last
 * test checks that a feature provider shares arrays by handle and answers a missing name or a
 * wrong kind with an empty result.
 */
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"
#include "platform/ml/MultiArrayOps.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace vd::ml;

TEST(MlMultiArray, ElementSizesAndContiguousLayout) {
    EXPECT_EQ(elementSize(DataType::float16), 2u);
    EXPECT_EQ(elementSize(DataType::float32), 4u);
    EXPECT_EQ(elementSize(DataType::int32), 4u);
    EXPECT_EQ(elementSize(DataType::float64), 8u);

    // Row-major strides: the inner axis steps by 1, the middle by 4 and the outer by 3 * 4 = 12.
    MultiArray array({2, 3, 4}, DataType::float32);
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{12, 4, 1}));
    EXPECT_EQ(array.count(), 24);
    EXPECT_TRUE(array.isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % 64, 0u);
    for (std::int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.get(i), 0.0);  // new arrays start zeroed

    // One zero extent makes the whole array empty, so even index 0 is out of range.
    MultiArray empty({3, 0}, DataType::float32);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.spanElements(), 0);
    EXPECT_THROW(empty.get(0), std::out_of_range);
}

TEST(MlMultiArray, LinearIndexFollowsStrides) {
    // Rows padded to 8 slots, every other slot used along the inner axis.
    MultiArray array({2, 3}, DataType::float32, {8, 2});
    EXPECT_FALSE(array.isContiguous());
    // The last element is at (1, 2), slot 1 * 8 + 2 * 2 = 12, so the span is 13 slots although
    // only 6 hold elements.
    EXPECT_EQ(array.spanElements(), 8 + 2 * 2 + 1);
    // The linear index counts elements in row-major order, not slots: index 4 is (1, 1), which
    // lands in slot 8 + 2 = 10.
    for (std::int64_t i = 0; i < 6; ++i) array.set(i, 10.0 * (i + 1));

    const float* raw = array.dataAs<float>();
    EXPECT_EQ(raw[0], 10.0f);
    EXPECT_EQ(raw[2], 20.0f);
    EXPECT_EQ(raw[4], 30.0f);
    EXPECT_EQ(raw[8], 40.0f);
    EXPECT_EQ(raw[10], 50.0f);
    EXPECT_EQ(raw[12], 60.0f);
    EXPECT_EQ(raw[1], 0.0f);  // padding untouched
    EXPECT_EQ(raw[6], 0.0f);

    EXPECT_EQ(array.get({1, 2}), 60.0);
    // A multi-axis write and a linear read must agree: (0, 1) is linear index 1.
    array.set({0, 1}, -1.5);
    EXPECT_EQ(array.get(1), -1.5);
    EXPECT_THROW(array.get(6), std::out_of_range);
    // Row 2 is past the extent of 2; the next call gives one index for a two-axis array. Both must
    // throw instead of reading some other slot.
    EXPECT_THROW(array.get({2, 0}), std::out_of_range);
    EXPECT_THROW(array.get({0}), std::out_of_range);
}

TEST(MlMultiArrayOps, FillCopyAndReadOutEveryTypeAndLayout) {
    for (const DataType type : {DataType::float16, DataType::float32, DataType::float64, DataType::int32}) {
        MultiArray dense({2, 3}, type);
        vd::ml::fill(dense, 3);
        EXPECT_EQ(vd::ml::toIntegers(dense), std::vector<std::int64_t>(6, 3)) << vd::ml::toString(type);
        // Source and target have the same six elements but different strides, so a plain block
        // copy would put values in the padding and miss real elements.
        MultiArray padded({2, 3}, type, {8, 2});
        vd::ml::copyElements(padded, dense);
        EXPECT_EQ(vd::ml::toFloats(padded), std::vector<float>(6, 3.0f)) << vd::ml::toString(type);
    }
    MultiArray padded({2, 3}, DataType::float32, {8, 2});
    vd::ml::fill(padded, 1.5);
    EXPECT_EQ(padded.dataAs<float>()[1], 0.0f);  // padding untouched
    EXPECT_EQ(vd::ml::toFloats(padded), std::vector<float>(6, 1.5f));

    MultiArray zeros({2}, DataType::float32);
    // -0.0 compares equal to 0.0, so only the sign bit can show that fill did not take a shortcut
    // that writes zero bytes.
    vd::ml::fill(zeros, -0.0);
    EXPECT_TRUE(std::signbit(zeros.dataAs<float>()[1]));  // a negative zero is kept

    // Seven elements against six: a copy needs matching arrays and must refuse, not fill part of
    // the target.
    MultiArray bigger({7}, DataType::float32);
    EXPECT_THROW(vd::ml::copyElements(bigger, padded), std::invalid_argument);
    EXPECT_EQ(vd::ml::shapeDescription({1, 80, 3000}), "[1, 80, 3000]");
    EXPECT_EQ(vd::ml::shapeDescription({}), "[]");
}

TEST(MlMultiArray, ViewOverCallerMemoryCallsDeallocatorOnceWhenLastHandleGoes) {
    // Declared outside the inner scope, so the memory, the counter and the captured references all
    // outlive the handles and the deallocator call.
    std::vector<std::int32_t> memory = {1, 2, 3, 4, 5, 6};
    int calls = 0;
    void* freedPointer = nullptr;
    {
        auto view = MultiArray::wrap(memory.data(), {3, 2}, DataType::int32, {2, 1}, [&](void* p) {
            ++calls;
            freedPointer = p;
        });
        EXPECT_EQ(view.data(), memory.data());
        // With strides {2, 1}, (2, 1) is slot 2 * 2 + 1 = 5, the value 6.
        EXPECT_EQ(view.get({2, 1}), 6.0);
        {
            MultiArray copy = view;  // a second handle, same memory
            copy.set(0, 42);
            EXPECT_TRUE(copy.isSame(view));
        }
        // The copy is gone but the first handle still holds the memory, so the deallocator must
        // not have run yet.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(memory[0], 42);

        // A column view of the same memory: no deallocator, owns nothing.
        auto column = MultiArray::wrap(memory.data() + 1, {3}, DataType::int32, {2});
        // Starting at slot 1 with stride 2, the column reads slots 1, 3 and 5: the values 2, 4 and
        // 6.
        EXPECT_EQ(column.get(0), 2.0);
        EXPECT_EQ(column.get(2), 6.0);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(freedPointer, memory.data());
}

TEST(MlMultiArray, RejectsInvalidLayouts) {
    // In turn: a negative extent, fewer strides than axes, a negative stride, and a null pointer
    // for an array that has elements.
    EXPECT_THROW(MultiArray({2, -1}, DataType::float32), std::invalid_argument);
    EXPECT_THROW(MultiArray({2, 3}, DataType::float32, {3}), std::invalid_argument);
    EXPECT_THROW(MultiArray({2, 3}, DataType::float32, {3, -1}), std::invalid_argument);
    EXPECT_THROW(MultiArray::wrap(nullptr, {2}, DataType::float32, {1}), std::invalid_argument);
    // This is 2^62 - 1; times 4 it is 2^64 - 4, which does not fit in int64. The element count
    // must be checked for overflow before it is used as a size.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_THROW(MultiArray({huge, 4}, DataType::float32), std::invalid_argument);
}

// Integer writes truncate toward zero, clamp to the int32 range and turn NaN into 0. Float writes
// round to the nearest value of the type, and 70000, above the largest finite half of 65504,
// becomes infinity.
TEST(MlMultiArray, WritesRoundToTheElementType) {
    struct Case {
        DataType type;
        double written;
        double read;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {DataType::int32, 2.9, 2.0},
        {DataType::int32, -2.9, -2.0},
        {DataType::int32, 1e12, 2147483647.0},
        {DataType::int32, -1e12, -2147483648.0},
        {DataType::int32, nan, 0.0},
        {DataType::float16, 0.1, 0.0999755859375},
        {DataType::float16, 70000.0, std::numeric_limits<double>::infinity()},
        {DataType::float32, 0.1, static_cast<double>(0.1f)},
        {DataType::float64, 0.1, 0.1},
    };
    for (const auto& c : cases) {
        MultiArray array({1}, c.type);
        array.set(0, c.written);
        // Exact equality is right here because each expected value is exactly what the element
        // type can hold.
        EXPECT_EQ(array.get(0), c.read) << toString(c.type) << " " << c.written;
    }
}

TEST(MlHalfFloat, ConvertsKnownValues) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A half has 1 sign bit, 5 exponent bits with bias 15, and 10 fraction bits. For example -2.5
    // is -1.25 * 2^1: sign 0x8000, exponent 16 giving 0x4000, fraction 0.25 * 1024 = 0x100,
    // together 0xc100.
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.5f, 0xc100},
        {65504.0f, 0x7bff},  // largest finite half
        {65520.0f, 0x7c00},  // rounds up to infinity
        {inf, 0x7c00},
        {-inf, 0xfc00},
        {std::ldexp(1.0f, -14), 0x0400},     // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},     // smallest subnormal
        {std::ldexp(1023.0f, -24), 0x03ff},  // largest subnormal
        {std::ldexp(1.0f, -25), 0x0000},     // halfway to the smallest subnormal: ties to even
        {std::ldexp(1.5f, -25), 0x0001},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // tie, stays even
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // tie, rounds up to even
        {std::ldexp(1.0f, -30), 0x0000},
    };
    for (const auto& c : cases) EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;

    const std::uint16_t nanBits = floatToHalf(std::numeric_limits<float>::quiet_NaN());
    // A NaN has all exponent bits set and a nonzero fraction; a zero fraction would mean infinity.
    // The exact payload is left open.
    EXPECT_EQ(nanBits & 0x7c00, 0x7c00);
    EXPECT_NE(nanBits & 0x03ff, 0);
    // A signalling NaN whose payload sits only in the low bits must stay NaN.
    EXPECT_NE(floatToHalf(std::bit_cast<float>(0x7f800001u)) & 0x03ff, 0);
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(halfToFloat(0xfc00), -inf);
}

TEST(MlHalfFloat, EveryHalfSurvivesARoundTrip) {
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 after 0xffff and the
    // loop would not end.
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const auto half = static_cast<std::uint16_t>(bits);
        const float value = halfToFloat(half);
        if (std::isnan(value)) continue;
        ASSERT_EQ(floatToHalf(value), half) << std::hex << bits;
    }

    const std::vector<float> values = {0.5f, -3.0f, 1e-6f, 1000.25f};
    std::vector<std::uint16_t> halves(values.size());
    std::vector<float> back(values.size());
    floatToHalf(values.data(), halves.data(), values.size());
    halfToFloat(halves.data(), back.data(), values.size());
    // The relative part covers the 11 significant bits of a normal half. The absolute part is
    // needed for 1e-6, which is subnormal as a half, where neighbours are 2^-24 (about 6e-8)
    // apart.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(back[i], values[i], std::abs(values[i]) * 1e-3 + 1e-7);
}

TEST(MlHalfFloat, WholeBufferNarrowingMatchesTheSingleConversionBitForBit) {
    // Every half's value and the floats halfway between neighbours (the
    // ties), either side of them, out of range and NaN, with a tail past
    // the blocks of eight.
    std::vector<float> values;
    for (std::uint32_t bits = 0; bits <= 0xffff; bits += 1) {
        const float value = halfToFloat(static_cast<std::uint16_t>(bits));
        if (std::isnan(value)) continue;
        values.push_back(value);
        const std::uint32_t raw = std::bit_cast<std::uint32_t>(value);
        // Narrowing drops 13 of the float's 23 fraction bits, so for a normal half 0x1000 is
        // exactly halfway to the next one, 0x0fff just below and 0x1001 just above. Added to
        // infinity, these deltas give NaNs, which the check below handles separately.
        for (const std::uint32_t delta : {0x1000u, 0x0fffu, 0x1001u})
            values.push_back(std::bit_cast<float>(raw + delta));
    }
    for (const float extra : {70000.0f, -1e30f, std::numeric_limits<float>::infinity(), std::ldexp(1.0f, -26)})
        values.push_back(extra);
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    values.push_back(std::bit_cast<float>(0x7f800001u));
    // There are 63,490 halves that are not NaN, four values for each, then 4 + 2 + 3 more: 253,969
    // in all, one past a multiple of eight.
    values.resize(values.size() + 3, 0.25f);
    std::vector<std::uint16_t> halves(values.size());
    floatToHalf(values.data(), halves.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) {
            ASSERT_TRUE(std::isnan(halfToFloat(halves[i]))) << i;
        } else {
            ASSERT_EQ(halves[i], floatToHalf(values[i])) << std::hex << std::bit_cast<std::uint32_t>(values[i]);
        }
    }
}

TEST(MlHalfFloat, WholeBufferWideningMatchesTheSingleConversionBitForBit) {
    // Every half, signed zeros, subnormals and infinities included, in a
    // buffer whose length leaves a tail past the blocks of eight.
    std::vector<std::uint16_t> halves(0x10000 + 5);
    // The last five indices wrap in the cast, so the tail repeats the halves 0 to 4.
    for (std::uint32_t bits = 0; bits < halves.size(); ++bits) halves[bits] = static_cast<std::uint16_t>(bits);
    std::vector<float> widened(halves.size());
    halfToFloat(halves.data(), widened.data(), halves.size());
    for (std::size_t tail = 0x10000; tail < halves.size(); ++tail) EXPECT_EQ(widened[tail], halfToFloat(halves[tail]));
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        const float single = halfToFloat(static_cast<std::uint16_t>(bits));
        if (std::isnan(single)) {
            // The processor's conversion may quieten a signalling NaN.
            ASSERT_TRUE(std::isnan(widened[bits])) << std::hex << bits;
            ASSERT_EQ(std::signbit(widened[bits]), std::signbit(single)) << std::hex << bits;
            continue;
        }
        // Compared as bits because 0.0f == -0.0f would hide a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[bits]), std::bit_cast<std::uint32_t>(single))
            << std::hex << bits;
    }
}

TEST(MlFeatureProvider, DictionaryHoldsArraysByHandleAndScalars) {
    MultiArray array({2}, DataType::float32);
    DictionaryFeatureProvider provider{{"audio", array}, {"length", 16000}, {"gain", 0.5}, {"name", "x"}};
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"audio", "gain", "length", "name"}));
    ASSERT_TRUE(provider.multiArray("audio"));
    // The same storage must come back, not an equal copy.
    EXPECT_TRUE(provider.multiArray("audio")->isSame(array));
    EXPECT_EQ(provider.featureValue("length")->int64Value(), 16000);
    // Asking a scalar for an array gives an empty result, not an exception.
    EXPECT_FALSE(provider.featureValue("length")->multiArrayValue());
    EXPECT_EQ(provider.featureValue("gain")->doubleValue(), 0.5);
    EXPECT_EQ(provider.featureValue("name")->stringValue(), "x");
    EXPECT_FALSE(provider.featureValue("missing"));
    EXPECT_FALSE(provider.multiArray("length"));
}
