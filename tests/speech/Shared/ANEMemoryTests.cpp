/*
 * Checks how arrays are laid out, shared and reused: rows padded to 64-byte boundaries, copies and
 * views that follow strides, pools that hand buffers out again, and feature providers that pass
 * arrays on without copying. Two ways of reading recur: elements() goes through the logical order
 * and never shows padding, while a cast of data() reads a raw slot and does. isSame() separates a
 * shared buffer from a copy with equal values. Pooled and cached arrays keep what their last user
 * wrote, so callers that need zeros have to clear them.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/ANEMemoryUtils.hpp"
#include "speech/Shared/MLArrayCache.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;
using Shape = std::vector<std::int64_t>;

// Two rows of five floats, each padded to 16 floats (64 bytes). Logical element 5 therefore sits
// in slot 16, and slots 5 to 15 are padding.
MultiArray padded25() { return ANEMemoryUtils::createAlignedArray({2, 5}, DataType::float32, true); }

// Reads by flat logical index, which get() maps through the strides, so a padded and a dense array
// with the same elements compare equal.
std::vector<double> elements(const MultiArray& a) {
    std::vector<double> out;
    for (std::int64_t i = 0; i < a.count(); ++i) out.push_back(a.get(i));
    return out;
}

// Gives n consecutive values, so iota(10, 1) is 1 to 10.
std::vector<double> iota(std::size_t n, double first = 0) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(ANEMemoryUtils, OptimalStrides) {
    // With two or more dimensions the last one is rounded up to a multiple of 16 elements, and the
    // outer strides build on that. For {2, 3, 20}, 20 becomes 32 and the next stride is 3 * 32 =
    // 96. A last dimension of 16 or 32 stays as it is, one of 0 gives a stride of 0, and a single
    // dimension is not padded.
    const std::pair<Shape, Shape> cases[] = {
        {{}, {}},           {{7}, {1}},         {{2, 5}, {16, 1}}, {{2, 3, 20}, {96, 32, 1}},
        {{1, 16}, {16, 1}}, {{4, 32}, {32, 1}}, {{3, 0}, {0, 1}},
    };
    for (const auto& [shape, strides] : cases) EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(shape), strides);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(DataType::int32), 4u);
}

TEST(ANEMemoryUtils, AlignedArrays) {
    auto a = padded25();
    EXPECT_EQ(a.strides(), (Shape{16, 1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u);
    // The span counts the padding behind the last row too: 2 * 16 = 32 slots, although the last
    // element sits in slot 20.
    EXPECT_EQ(ANEMemoryUtils::span(a.shape(), a.strides()), 32);
    EXPECT_EQ(elements(a), std::vector<double>(10, 0.0));
    a.set({1, 4}, 3.5);
    // Index {1, 4} must land in slot 1 * 16 + 4 = 20; with dense rows it would have been slot 9.
    EXPECT_EQ(static_cast<float*>(a.data())[16 + 4], 3.5f);

    auto half = ANEMemoryUtils::createAlignedArray({3}, DataType::float16, true);
    EXPECT_EQ(half.strides(), (Shape{1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(half.data()) % 64, 0u);
    // A negative dimension has to be refused before a size is computed from it.
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({-1, 2}, DataType::float32, true), ANEMemoryError);
}

TEST(ANEMemoryUtils, StrideAwareCopyMovesRows) {
    auto dense = MultiArray({2, 5}, DataType::float32);
    for (int i = 0; i < 10; ++i) dense.set(i, i + 1);
    auto aligned = padded25();
    // The rows have to move one by one. The value 6 starts the second row and belongs in slot 16,
    // while a flat copy of ten floats would put it in slot 5, which is padding.
    ANEMemoryUtils::strideAwareCopy(dense, aligned);
    EXPECT_EQ(elements(aligned), iota(10, 1));
    EXPECT_EQ(static_cast<float*>(aligned.data())[5], 0.0f);  // padding untouched

    auto back = MultiArray({2, 5}, DataType::float32);
    ANEMemoryUtils::strideAwareCopy(aligned, back);
    EXPECT_EQ(elements(back), iota(10, 1));

    // With three dimensions the padded strides are {48, 16, 1}, so the copy has to step correctly
    // over two outer dimensions and not just over rows.
    auto deep = ANEMemoryUtils::createAlignedArray({2, 3, 4}, DataType::int32, true);
    auto deepDense = MultiArray({2, 3, 4}, DataType::int32);
    for (int i = 0; i < 24; ++i) deepDense.set(i, i);
    ANEMemoryUtils::strideAwareCopy(deepDense, deep);
    EXPECT_EQ(elements(deep), iota(24));

    // Both arrays hold ten elements, but equal counts are not enough: the shapes must match.
    auto other = MultiArray({5, 2}, DataType::float32);
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(dense, other), std::invalid_argument);
}

TEST(ANEMemoryUtils, ViewsShareMemoryAndKeepItAlive) {
    // Declared outside the block so that the view outlives both the source handle and the
    // optimizer that made it.
    std::optional<MultiArray> view;
    {
        auto source = MultiArray({1, 32}, DataType::float32);
        for (int i = 0; i < 32; ++i) source.set(i, i);
        ANEMemoryOptimizer optimizer;
        view = optimizer.createZeroCopyView(source, {2, 5}, 0);
        EXPECT_EQ(view->strides(), (Shape{16, 1}));
        // The view uses padded strides over the source's 32 floats, so {1, 2} is slot 16 + 2 = 18,
        // and the source holds its own index there.
        EXPECT_EQ(view->get({1, 2}), 18.0);
        try {
            // Starting at 1, the view would need slots 1 to 32, and the source ends at 31. The
            // last element would still fit, in slot 21, so the bounds check covers the padding as
            // well.
            optimizer.createZeroCopyView(source, {2, 5}, 1);
            FAIL();
        } catch (const ANEMemoryError& e) {
            EXPECT_EQ(e.code(), ANEMemoryError::Code::invalidArrayBounds);
            EXPECT_STREQ(e.what(), "Array bounds exceeded for zero-copy view.");
        }
        try {
            // The utility takes the offset before the shape, the optimizer after it. The same
            // request is refused here with invalidShape, so callers that look at the code must
            // know which of the two they called.
            ANEMemoryUtils::createZeroCopyView(source, 1, {2, 5});
            FAIL();
        } catch (const ANEMemoryError& e) {
            EXPECT_EQ(e.code(), ANEMemoryError::Code::invalidShape);
        }
        // Strides given by the caller replace the padded ones: {1, 0} is slot 4 + 10 = 14. The
        // write through {0, 0} then shows up in slot 4 of the source, since both share one buffer.
        auto explicitStrides = ANEMemoryUtils::createZeroCopyView(source, 4, {2, 3}, Shape{10, 1});
        EXPECT_EQ(explicitStrides.get({1, 0}), 14.0);
        explicitStrides.set({0, 0}, -1);
        EXPECT_EQ(source.get(4), -1.0);
    }
    // The source handle is gone; the view still reads valid memory.
    EXPECT_EQ(view->get({0, 1}), 1.0);
}

TEST(ANEMemoryUtils, ConvertToFloat16KeepsEachElementInPlace) {
    auto source = padded25();
    // Multiples of 0.5 up to 4.5 are exact in half precision, which is why the converted elements
    // can be compared without a tolerance.
    for (int i = 0; i < 10; ++i) source.set(i, i * 0.5);
    const auto half = ANEMemoryUtils::convertToFloat16(source);
    EXPECT_EQ(half.dataType(), DataType::float16);
    EXPECT_EQ(half.shape(), source.shape());
    EXPECT_EQ(elements(half), elements(source));
    try {
        // An int32 array is refused instead of being converted with a possible loss of precision.
        ANEMemoryUtils::convertToFloat16(MultiArray({3}, DataType::int32));
        FAIL();
    } catch (const ANEMemoryError& e) {
        EXPECT_EQ(e.code(), ANEMemoryError::Code::unsupportedDataType);
    }
}

TEST(ANEMemoryOptimizer, PooledBuffers) {
    ANEMemoryOptimizer optimizer;
    auto a = optimizer.getPooledBuffer("mel", {1, 80}, DataType::float32);
    a.set(3, 9);
    auto again = optimizer.getPooledBuffer("mel", {1, 80}, DataType::float32);
    EXPECT_TRUE(again.isSame(a));
    EXPECT_EQ(again.get(3), 9.0);  // whatever its last user left
    // The name alone does not decide: another shape or data type under "mel" gets a different
    // buffer. The older handles stay held here, so a new buffer cannot reuse their memory and pass
    // for them.
    auto reshaped = optimizer.getPooledBuffer("mel", {1, 96}, DataType::float32);
    EXPECT_FALSE(reshaped.isSame(a));
    EXPECT_TRUE(optimizer.getPooledBuffer("mel", {1, 96}, DataType::float32).isSame(reshaped));
    EXPECT_FALSE(optimizer.getPooledBuffer("mel", {1, 96}, DataType::float16).isSame(reshaped));
    // Initializing puts a new buffer under the name, so a later request no longer meets the
    // earlier one.
    optimizer.initializePooledBuffer("mel", {1, 96}, DataType::float32);
    EXPECT_FALSE(optimizer.getPooledBuffer("mel", {1, 96}, DataType::float32).isSame(reshaped));
    optimizer.clearBufferPool();
}

TEST(ANEMemoryOptimizer, OptimizedCopyHonoursTheDestinationStrides) {
    ANEMemoryOptimizer optimizer;
    const std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto padded = padded25();
    // Twelve values meet ten elements: the copy stops at the end of the destination without an
    // error.
    optimizer.optimizedCopy(values, padded);
    EXPECT_EQ(elements(padded), iota(10, 1));

    // Filling with 7 first makes it visible which elements the next copy keeps and which it
    // clears.
    vd::ml::fill(padded, 7);
    // From offset 3 the four values fill elements 3 to 6. The last argument asks for the rest, 7
    // to 9, to be zeroed, while the elements before the offset keep their 7.
    optimizer.optimizedCopy(std::span<const float>(values.data(), 4), padded, 3, true);
    EXPECT_EQ(elements(padded), (std::vector<double>{7, 7, 7, 1, 2, 3, 4, 0, 0, 0}));
    // Raw slot 8 is not logical element 8, which lies in the second row at slot 16 + 3 = 19.
    EXPECT_EQ(static_cast<float*>(padded.data())[8], 0.0f);  // padding slot untouched

    auto dense = MultiArray({10}, DataType::float32);
    // From offset 8 just two elements are left, so 1 goes to element 8 and 2 to element 9.
    optimizer.optimizedCopy(values, dense, 8);
    EXPECT_EQ(dense.get(9), 2.0);

    auto integers = MultiArray({4}, DataType::int32);
    // Floats are not converted for an int32 destination: it keeps its zeros, and no error is
    // raised.
    optimizer.optimizedCopy(values, integers);
    EXPECT_EQ(elements(integers), std::vector<double>(4, 0.0));
    // An offset beyond the ten elements throws, unlike input that is merely too long.
    EXPECT_THROW(optimizer.optimizedCopy(values, dense, 11), std::invalid_argument);
}

TEST(MultiArrayHelpers, PrefetchLeavesEmptyAndFullArraysAlone) {
    // With no elements there is nothing to touch, so the call has to return without reading the
    // buffer.
    prefetchToNeuralEngine(MultiArray({0}, DataType::float32));
    auto dense = MultiArray({2, 5}, DataType::float32);
    for (int i = 0; i < 10; ++i) dense.set(i, i);
    prefetchToNeuralEngine(dense);
    EXPECT_EQ(elements(dense), iota(10));
}

TEST(MLArrayCache, ReturnedArraysComeBackAsTheyWereLeft) {
    MLArrayCache cache;
    auto a = cache.getArray({1, 8}, DataType::float32);
    a.set(2, 4);
    cache.returnArray(a);
    auto b = cache.getArray({1, 8}, DataType::float32);
    EXPECT_TRUE(b.isSame(a));
    // The cache does not clear what it hands out again: the 4 written before the return is still
    // there.
    EXPECT_EQ(b.get(2), 4.0);
    // The one pooled array is now held by b, so this request has to be met with another one.
    EXPECT_FALSE(cache.getArray({1, 8}, DataType::float32).isSame(a));

    // However many arrays prewarming made, six requests in a row must give six different buffers.
    // All are kept in the vector, and the loops compare each pair once.
    cache.prewarm({{{2, 2}, DataType::float16}});
    std::vector<MultiArray> taken;
    for (int i = 0; i < 6; ++i) taken.push_back(cache.getArray({2, 2}, DataType::float16));
    for (int i = 0; i < 5; ++i) {
        for (int j = i + 1; j < 6; ++j)
            EXPECT_FALSE(taken[static_cast<std::size_t>(i)].isSame(taken[static_cast<std::size_t>(j)]));
    }
}

TEST(MLArrayCache, ListLimitsFollowTheNumberOfKeys) {
    MLArrayCache cache;
    // Returning one array for each of three shapes leaves three keys, which share the total of 100
    // arrays.
    for (std::int64_t k = 1; k <= 3; ++k) cache.returnArray(cache.getArray({k}, DataType::float32));
    // The first array of a fourth shape is measured against 100 / 3; then
    // four keys allow 25 arrays each.
    std::vector<MultiArray> returned;
    for (int i = 0; i < 30; ++i) {
        // The vector keeps a handle to all 30 arrays, including those the cache turns down. Their
        // memory thus stays in use, and a freshly made array cannot be mistaken for one of them.
        returned.push_back(ANEMemoryUtils::createAlignedArray({9}, DataType::float32, true));
        cache.returnArray(returned.back());
    }
    int reused = 0;
    for (int i = 0; i < 30; ++i) {
        // What is taken out is not returned, so each pooled array is counted once. Of 30 requests
        // 25 are served from the list (100 / 4), and the other five get new arrays.
        const auto got = cache.getArray({9}, DataType::float32);
        for (const auto& r : returned) reused += got.isSame(r) ? 1 : 0;
    }
    EXPECT_EQ(reused, 25);

    // Prewarming more than 100 shapes leaves an empty list under each.
    auto kept = cache.getArray({1}, DataType::float32);
    cache.returnArray(kept);
    std::vector<std::pair<Shape, DataType>> many;
    // With 101 keys the limit is 100 / 101 = 0 in whole numbers. That also empties the list which
    // held the array returned just before.
    for (std::int64_t k = 1; k <= 101; ++k) many.push_back({{k}, DataType::float32});
    cache.prewarm(many);
    EXPECT_FALSE(cache.getArray({1}, DataType::float32).isSame(kept));
    // Both calls have to reach the same cache, or the array could not come back.
    sharedMLArrayCache().returnArray(kept);
    EXPECT_TRUE(sharedMLArrayCache().getArray({1}, DataType::float32).isSame(kept));
}

TEST(MLArrayCache, ClearEmptiesEveryListAndStartsTheLimitsOver) {
    MLArrayCache cache;
    cache.prewarm({{{4}, DataType::float32}, {{1}, DataType::int32}});
    auto a = cache.getArray({1, 8}, DataType::float32);
    a.set(3, 7);
    cache.returnArray(a);
    // Clearing drops the cache's own handles and nothing else, so the array held by the test keeps
    // its memory and its values.
    cache.clear();

    // Nothing pooled comes back: fresh zeroed arrays; the held one is intact.
    const auto b = cache.getArray({1, 8}, DataType::float32);
    EXPECT_FALSE(b.isSame(a));
    EXPECT_EQ(b.get(3), 0.0);
    EXPECT_EQ(a.get(3), 7.0);

    // The keys are gone too: one key alone may hold the full 100 again.
    std::vector<MultiArray> returned;
    for (int i = 0; i < 100; ++i) {
        returned.push_back(ANEMemoryUtils::createAlignedArray({5}, DataType::float32, true));
        cache.returnArray(returned.back());
    }
    int reused = 0;
    for (int i = 0; i < 100; ++i) {
        const auto got = cache.getArray({5}, DataType::float32);
        for (const auto& r : returned) reused += got.isSame(r) ? 1 : 0;
    }
    // The earlier request for {1, 8} did not count as a key: with two keys the limit would have
    // been 100 / 2 = 50.
    EXPECT_EQ(reused, 100);
}

TEST(ZeroCopyFeatureProviders, ChainAndBatch) {
    const MultiArray encoded({1, 4}, DataType::float32);
    const vd::ml::DictionaryFeatureProvider output({{"encoder_output", encoded}});
    // The array is offered under its new name alone and is the same buffer, not a copy. A missing
    // output gives an empty optional instead of an exception.
    const auto chained = ZeroCopyFeatureProvider::chain(output, "encoder_output", "encoder");
    ASSERT_TRUE(chained.has_value());
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"encoder"}));
    EXPECT_TRUE(chained->featureValue("encoder")->multiArrayValue()->isSame(encoded));
    EXPECT_FALSE(chained->featureValue("encoder_output").has_value());
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "x").has_value());

    const MultiArray previous({1}, DataType::float32);
    // The extra inputs already contain "features". The chained output wins over that entry, while
    // "length" is passed through.
    const auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(output, "encoder_output", "features",
                                                                 {{"features", previous}, {"length", std::int64_t{4}}});
    ASSERT_TRUE(diarizer.has_value());
    EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"features", "length"}));
    EXPECT_TRUE(diarizer->featureValue("features")->multiArrayValue()->isSame(encoded));

    std::vector<MultiArray> waveforms, masks;
    for (int i = 0; i < 3; ++i) waveforms.emplace_back(Shape{1, 160}, DataType::float32);
    for (int i = 0; i < 2; ++i) masks.emplace_back(Shape{1, 10}, DataType::float32);
    // Waveforms and masks are paired by index up to the shorter list, so the third waveform gets
    // no provider.
    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_TRUE(batch[1].featureValue("waveform")->multiArrayValue()->isSame(waveforms[1]));
    EXPECT_TRUE(batch[1].featureValue("mask")->multiArrayValue()->isSame(masks[1]));
}

// A minimal model whose result depends on its input: it reads "x" and returns "y" with each
// element doubled. It works by logical index, so a padded input gives the same result as a dense
// one.
class DoublingModel : public vd::ml::Model {
public:
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions&) override {
        auto x = inputs.featureValue("x");
        if (!x) throw vd::ml::ModelError(vd::ml::ModelErrorCode::missingInput, "x is missing");
        auto in = *x->multiArrayValue();
        MultiArray out(in.shape(), DataType::float32);
        for (std::int64_t i = 0; i < in.count(); ++i) out.set(i, 2 * in.get(i));
        return vd::ml::DictionaryFeatureProvider({{"y", out}});
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

TEST(CompatPrediction, ForwardsToTheModel) {
    DoublingModel model;
    MultiArray x({2}, DataType::float32);
    x.set(1, 3);
    const auto result = compatPrediction(model, ZeroCopyFeatureProvider({{"x", x}}));
    EXPECT_EQ(result.multiArray("y")->get(1), 6.0);
    // The error thrown inside predict() has to reach the caller with its type unchanged.
    EXPECT_THROW(compatPrediction(model, ZeroCopyFeatureProvider({})), vd::ml::ModelError);
}

}  // namespace
}  // namespace vd::speech
