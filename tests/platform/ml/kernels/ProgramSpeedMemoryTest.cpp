// What a prediction costs in memory: buffers reused from one prediction to
// the next (counted in page faults, which a busy machine does not change),
// and a loaded program resident at little more than its weight file.

#include "tests/platform/ml/kernels/ProgramSpeedTestSupport.hpp"

#include <cctype>

using namespace vd::ml;
using namespace vd::ml::test;
using vd::test::runtimeSymbol;
namespace fs = std::filesystem;

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A block of an encoder whose intermediates are each 16 MB or more: the
// second prediction finds every one in the model's pool, so it touches no
// fresh page (each such intermediate alone would be 4,096 faults).
TEST_F(MlSpeed, ASecondPredictionFaultsInNoFreshPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators hold freed memory back (ASan's quarantine)
    // and fault in shadow pages of their own: the count says nothing there.
    GTEST_SKIP() << "page faults are the sanitizer's own in this build";
#endif
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, 1024, 512}) + " x"});
    writer.constant("w1", "fp32", {4096, 512}, randomValues(4096 * 512, -0.05, 0.05, 1));
    writer.constant("w2", "fp32", {512, 4096}, randomValues(4096 * 512, -0.05, 0.05, 2));
    writer.op(tensorType("fp32", {1, 1024, 4096}) + " h", "linear(weight = w1, x = x)");
    writer.op(tensorType("fp32", {1, 1024, 4096}) + " g", "gelu(mode = string(\"EXACT\"), x = h)");
    writer.op(tensorType("fp32", {1, 1024, 512}) + " f", "linear(weight = w2, x = g)");
    writer.op(tensorType("fp32", {1, 8, 1024, 64}) + " r",
              "reshape(shape = tensor<int32, [4]>([1, 8, 1024, 64]), x = f)");
    writer.op(tensorType("fp32", {1, 8, 1024, 64}) + " a",
              "scaled_dot_product_attention(key = r, query = r, value = r)");
    writer.end({"a"});
    const fs::path folder = dir.path() / "Block.mlmodelc";
    writer.writeCompiled(folder);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const auto model = loadModel(folder, configuration);
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 1024, 512}}, 4)}};
        const auto first = model->predict(inputs);
        (void)model->predict(inputs);
        const long before = minorFaults();
        const auto third = model->predict(inputs);
        const long faults = minorFaults() - before;
        // The output array itself (2 MB) is new at every prediction.
        EXPECT_LT(faults, 1500) << "minor page faults of a prediction after the first";
        expectClose(*third.multiArray("a"), *first.multiArray("a"), 0, "a");
    }
}

}  // namespace

namespace {

// The process's anonymous resident memory (the heap, every copy made).
double anonymousBytes() {
    malloc_trim(0);
    const auto bytes = vd::sys::physicalFootprintBytes();
    if (!bytes) ADD_FAILURE() << "/proc/self/status gave no anonymous memory";
    return static_cast<double>(bytes.value_or(0));
}

// Starts the process's peak resident size again from its present size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The third prediction of MODEL on INPUTS (the first two fill its pool), and
// how far the process's resident size peaked during it above BEFORE.
template <typename Model, typename Inputs>
auto thirdPrediction(Model& model, const Inputs& inputs, double before) {
    (void)model.predict(inputs);
    (void)model.predict(inputs);
    resetPeakResident();
    auto out = model.predict(inputs);
    const double peak = static_cast<double>(vd::sys::peakResidentMemoryBytes().value_or(0)) - before;
    return std::pair{std::move(out), peak};
}

// A loaded program of float16 weights (a chain of eight 2048-wide linear
// layers, a 64 MB weight file), and one of int8 weights scaled per row,
// after a prediction hold little more than their weight file, and so does
// their anonymous memory: no weight is widened to float32 (which alone
// would be 2x and 4x). Loading too peaks there: a weight laid out as
// panels gives its record's pages back at once, so the file and its panels
// are never both resident whole.
TEST_F(MlSpeed, AProgramIsResidentAtLittleMoreThanItsWeightFile) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps shadow memory for every page the process
    // touches, the weight file's mapped pages too.
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t width = 2048;
    constexpr int layers = 8;
    // One row, and (float16) 64 rows, whose products read the weights laid
    // out as panels in place of their records.
    for (const auto& [quantized, rows] :
         {std::pair{false, 1}, std::pair{true, 1}, std::pair{false, 64}, std::pair{true, 64}}) {
        SCOPED_TRACE((quantized ? "int8, " : "float16, ") + std::to_string(rows) + " rows");
        MilWriter writer;
        writer.function("main", {tensorType("fp32", {rows, width}) + " x"});
        std::string x = "x";
        for (int l = 0; l < layers; ++l) {
            const std::string w = "w" + std::to_string(l), h = "h" + std::to_string(l);
            if (quantized) {
                std::string payload(static_cast<std::size_t>(width * width), '\0');
                for (std::size_t i = 0; i < payload.size(); ++i)
                    payload[i] = static_cast<char>((i * 2654435761u >> 13) % 255 - 127);
                const auto data = writer.weights().add(4, payload);
                const auto scale =
                    writer.weights().addFloats(std::vector<double>(static_cast<std::size_t>(width), 1e-4), true);
                writer.op(tensorType("fp16", {width, width}) + " " + w,
                          "constexpr_blockwise_shift_scale(data = " + writer.blob("int8", {width, width}, data) +
                              ", scale = " + writer.blob("fp16", {width, 1}, scale) + ")");
            } else {
                writer.constant(w, "fp16", {width, width},
                                randomValues(static_cast<std::size_t>(width * width), -0.02, 0.02, 20 + l));
            }
            writer.op(tensorType("fp32", {rows, width}) + " " + h, "linear(weight = " + w + ", x = " + x + ")");
            x = h;
        }
        writer.end({x});
        const fs::path folder = dir.path() / ((quantized ? "Int8Chain" : "Chain") + std::to_string(rows) + ".mlmodelc");
        writer.writeCompiled(folder);
        const double file = static_cast<double>(fs::file_size(folder / "weights" / "weight.bin"));
        const double before = residentBytes();
        const double anonymousBefore = anonymousBytes();
        resetPeakResident();
        const auto model = loadModel(folder);
        const double peak = static_cast<double>(vd::sys::peakResidentMemoryBytes().value_or(0)) - before;
        (void)model->predict(DictionaryFeatureProvider{{"x", arrayOf(TestInput{"x", {rows, width}}, 2)}});
        const double resident = residentBytes() - before;
        const double anonymous = anonymousBytes() - anonymousBefore;
        EXPECT_LE(resident, 1.3 * file) << "resident " << resident / 1e6 << " MB for a " << file / 1e6
                                        << " MB weight file";
        EXPECT_LE(anonymous, 1.3 * file) << "anonymous " << anonymous / 1e6 << " MB for a " << file / 1e6
                                         << " MB weight file";
        EXPECT_LE(peak, 1.3 * file) << "loading peaked " << peak / 1e6 << " MB above before for a " << file / 1e6
                                    << " MB weight file";
    }
}

}  // namespace

namespace {

// A converted subsampling's first two stages: a convolution, its mask, a
// relu and a depthwise convolution; the depthwise output multiplied by the
// mask of its rows; then a pointwise convolution, its mask (made in steps
// written after it, as the converter writes them), a relu and a depthwise
// convolution. The plane between the stages is never held whole: a window
// of its rows goes from the first stage's bands to the second's. The values
// are the steps' one by one, to the bit (the plane between read by the
// program too, so nothing joins the stages).
TEST_F(MlSpeed, AConvertedSubsamplingNeverHoldsThePlaneBetweenItsStagesWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t channels = 128, heard = 331;
    const std::string pad = "pad = tensor<int32, [4]>([1, 1, 1, 1]), pad_type = string(\"custom\"), "
                            "strides = tensor<int32, [2]>([2, 2])";
    const std::vector<std::int64_t> first{1, channels, 500, 128}, between{1, channels, 250, 64},
        output{1, channels, 125, 32};
    const auto maskOf = [](MilWriter& writer, const std::string& name, std::int64_t rows, const std::string& length) {
        const std::string r = std::to_string(rows);
        writer.op(tensorType("int32", {rows}) + " " + name + "_frames",
                  "range_1d(end = int32(" + r + "), start = int32(0), step = int32(1))");
        writer.op(tensorType("bool", {rows}) + " " + name + "_heard", "less(x = " + name + "_frames, y = " + length + ")");
        writer.op(tensorType("fp32", {rows}) + " " + name + "_weights",
                  "cast(dtype = string(\"fp32\"), x = " + name + "_heard)");
        writer.op(tensorType("fp32", {1, 1, rows, 1}) + " " + name,
                  "reshape(shape = tensor<int32, [4]>([1, 1, " + r + ", 1]), x = " + name + "_weights)");
    };
    const auto write = [&](bool betweenRead) {
        MilWriter writer;
        writer.function("main", {tensorType("fp32", {1, 1, 1000, 256}) + " x", tensorType("int32", {1}) + " length"});
        writer.constant("w1", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 61));
        writer.constant("b1", "fp32", {channels}, randomValues(channels, -0.1, 0.1, 62));
        writer.constant("w2", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 63));
        writer.constant("b2", "fp32", {channels}, randomValues(channels, -0.1, 0.1, 64));
        writer.constant("w3", "fp32", {channels, channels, 1, 1}, randomValues(channels * channels, -0.1, 0.1, 65));
        writer.constant("b3", "fp32", {channels}, randomValues(channels, -0.1, 0.1, 66));
        writer.constant("w4", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 67));
        writer.op(tensorType("fp32", first) + " c1", "conv(bias = b1, " + pad + ", weight = w1, x = x)");
        maskOf(writer, "mask1", 500, "length");
        writer.op(tensorType("fp32", first) + " m1", "mul(x = c1, y = mask1)");
        writer.op(tensorType("fp32", first) + " r1", "relu(x = m1)");
        writer.op(tensorType("int32", {1}) + " half", "floor_div(x = length, y = int32(2))");
        const std::string groups = "groups = int32(" + std::to_string(channels) + "), ";
        writer.op(tensorType("fp32", between) + " c2", "conv(bias = b2, " + groups + pad + ", weight = w2, x = r1)");
        maskOf(writer, "mask2", 250, "half");
        writer.op(tensorType("fp32", between) + " m2", "mul(x = c2, y = mask2)");
        writer.op(tensorType("fp32", between) + " c3", "conv(bias = b3, weight = w3, x = m2)");
        maskOf(writer, "mask3", 250, "half");
        writer.op(tensorType("fp32", between) + " m3", "mul(x = c3, y = mask3)");
        writer.op(tensorType("fp32", between) + " r3", "relu(x = m3)");
        writer.op(tensorType("fp32", output) + " c4", "conv(" + groups + pad + ", weight = w4, x = r3)");
        writer.op(tensorType("fp32", output) + " y", "relu(x = c4)");
        writer.end(betweenRead ? std::vector<std::string>{"y", "half", "c2"} : std::vector<std::string>{"y", "half"});
        const fs::path folder = dir.path() / (betweenRead ? "BetweenRead.mlmodelc" : "TwoStages.mlmodelc");
        writer.writeCompiled(folder);
        return folder;
    };
    const auto stages = write(false), reference = write(true);
    MultiArray length({1}, DataType::int32);
    length.set(0, heard);
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 1, 1000, 256}}, 5)}, {"length", length}};
    const double betweenBytes = 4.0 * channels * 250 * 64, outputBytes = 4.0 * channels * 125 * 32;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        {
            const auto model = loadModel(stages, configuration);
            auto* largestPool = reinterpret_cast<std::size_t (*)()>(runtimeSymbol("vd_ml_take_largest_pool"));
            ASSERT_NE(largestPool, nullptr);
            (void)model->predict(inputs);
            (void)model->predict(inputs);
            (void)largestPool();
            const auto out = model->predict(inputs);
            const double pool = static_cast<double>(largestPool());
            // The model's pool, which holds what its predictions had out at
            // once: with the plane between the stages whole, that plane and
            // the bands of both stages beside it. On the portable path,
            // whose products are OpenBLAS's and would sum a band otherwise
            // than the whole, the second stage runs whole.
            if (panelFormHasLanes(0)) {
                EXPECT_LT(pool, betweenBytes + outputBytes)
                    << "the model's pool held " << pool / 1e6 << " MB at its fullest, with a plane of "
                    << betweenBytes / 1e6 << " MB between its stages and an output of " << outputBytes / 1e6 << " MB";
            }
            const auto expected = loadModel(reference, configuration)->predict(inputs);
            expectClose(*out.multiArray("y"), *expected.multiArray("y"), panelFormHasLanes(0) ? 0 : 1e-6, "y");
            EXPECT_EQ(out.multiArray("half")->get(0), heard / 2);
        }
    }
}

}  // namespace

namespace {

// A speech encoder's subsampling (a 3x3 convolution to 128 channels, a
// relu, a depthwise 3x3 convolution, a relu, each halving the frames) holds
// its largest planes once: the relu clamps in place the convolution output
// nothing reads again, and the depthwise convolution reads its input where
// it lies, with no padded copy and no copy in another layout. Each copy
// would be a 33 MB plane more, held by the model's pool between
// predictions.
TEST_F(MlSpeed, ASubsamplingHoldsItsPlanesOnceBetweenPredictions) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t channels = 128;
    const std::string pad = "pad = tensor<int32, [4]>([1, 1, 1, 1]), pad_type = string(\"custom\"), "
                            "strides = tensor<int32, [2]>([2, 2])";
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, 1, 1000, 256}) + " x"});
    writer.constant("w1", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 31));
    writer.constant("w2", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 32));
    writer.op(tensorType("fp32", {1, channels, 500, 128}) + " c1", "conv(" + pad + ", weight = w1, x = x)");
    writer.op(tensorType("fp32", {1, channels, 500, 128}) + " r1", "relu(x = c1)");
    writer.op(tensorType("fp32", {1, channels, 250, 64}) + " c2",
              "conv(groups = int32(" + std::to_string(channels) + "), " + pad + ", weight = w2, x = r1)");
    writer.op(tensorType("fp32", {1, channels, 250, 64}) + " y", "relu(x = c2)");
    writer.end({"y"});
    const fs::path folder = dir.path() / "Subsampling.mlmodelc";
    writer.writeCompiled(folder);
    const double planes = 4.0 * channels * (500 * 128 + 250 * 64);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const double before = residentBytes();
        {
            const auto model = loadModel(folder, configuration);
            const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 1, 1000, 256}}, 5)}};
            (void)model->predict(inputs);
            (void)model->predict(inputs);
            const double held = residentBytes() - before;
            EXPECT_LE(held, 1.3 * planes) << "resident " << held / 1e6 << " MB after two predictions whose planes are "
                                          << planes / 1e6 << " MB";
        }
    }
}

// The plane between a subsampling's first convolution and its depthwise
// one (through the relu) is the largest value of a speech encoder's
// window: 49 MB for 15 s at 256 channels, which the model's pool would
// hold between predictions too. It is computed a band of rows at a time,
// so at its peak a prediction holds the depthwise output and a band, never
// the plane whole.
TEST_F(MlSpeed, ASubsamplingNeverHoldsItsFirstPlaneWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t channels = 128;
    const std::string pad = "pad = tensor<int32, [4]>([1, 1, 1, 1]), pad_type = string(\"custom\"), "
                            "strides = tensor<int32, [2]>([2, 2])";
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, 1, 1000, 256}) + " x"});
    writer.constant("w1", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 41));
    writer.constant("b1", "fp32", {channels}, randomValues(channels, -0.1, 0.1, 42));
    writer.constant("w2", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 43));
    writer.op(tensorType("fp32", {1, channels, 500, 128}) + " c1", "conv(bias = b1, " + pad + ", weight = w1, x = x)");
    writer.op(tensorType("fp32", {1, channels, 500, 128}) + " r1", "relu(x = c1)");
    writer.op(tensorType("fp32", {1, channels, 250, 64}) + " c2",
              "conv(groups = int32(" + std::to_string(channels) + "), " + pad + ", weight = w2, x = r1)");
    writer.op(tensorType("fp32", {1, channels, 250, 64}) + " y", "relu(x = c2)");
    writer.end({"y"});
    const fs::path folder = dir.path() / "Subsampling.mlmodelc";
    writer.writeCompiled(folder);
    const double firstPlane = 4.0 * channels * 500 * 128, output = 4.0 * channels * 250 * 64;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const double before = residentBytes();
        {
            const auto model = loadModel(folder, configuration);
            const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 1, 1000, 256}}, 5)}};
            const double peak = thirdPrediction(*model, inputs, before).second;
            // Holding the plane whole takes the plane and the output
            // besides, at the least.
            EXPECT_LT(peak, firstPlane + output)
                << "a prediction peaked at " << peak / 1e6 << " MB more than before the model, with a first plane of "
                << firstPlane / 1e6 << " MB and an output of " << output / 1e6 << " MB";
        }
    }
}

// A converted subsampling multiplies its first plane by the mask of its
// heard frames between the convolution and the relu, and makes that mask
// (and the next stage's length) from the input's length in steps written
// between them: those steps are taken ahead, and the four run a band of
// rows at a time as the three do, with each band's rows of the mask. The
// values are the steps' one by one, to the bit (the plane read by the
// program too, so nothing joins them); a mask taken from other rows than
// its band's would zero the wrong frames.
TEST_F(MlSpeed, AConvertedSubsamplingMasksItsFirstPlaneInBands) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t channels = 128, heard = 331;
    const std::string pad = "pad = tensor<int32, [4]>([1, 1, 1, 1]), pad_type = string(\"custom\"), "
                            "strides = tensor<int32, [2]>([2, 2])";
    const std::vector<std::int64_t> plane{1, channels, 500, 128}, output{1, channels, 250, 64};
    const auto write = [&](bool planeRead) {
        MilWriter writer;
        writer.function("main", {tensorType("fp32", {1, 1, 1000, 256}) + " x", tensorType("int32", {1}) + " length"});
        writer.constant("w1", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 41));
        writer.constant("b1", "fp32", {channels}, randomValues(channels, -0.1, 0.1, 42));
        writer.constant("w2", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 43));
        writer.op(tensorType("fp32", plane) + " c1", "conv(bias = b1, " + pad + ", weight = w1, x = x)");
        writer.op(tensorType("int32", {500}) + " frames", "range_1d(end = int32(500), start = int32(0), step = int32(1))");
        writer.op(tensorType("bool", {500}) + " heard", "less(x = frames, y = length)");
        writer.op(tensorType("fp32", {500}) + " weights", "cast(dtype = string(\"fp32\"), x = heard)");
        writer.op(tensorType("fp32", {1, 1, 500, 1}) + " mask",
                  "reshape(shape = tensor<int32, [4]>([1, 1, 500, 1]), x = weights)");
        writer.op(tensorType("fp32", plane) + " m1", "mul(x = c1, y = mask)");
        writer.op(tensorType("fp32", plane) + " r1", "relu(x = m1)");
        writer.op(tensorType("int32", {1}) + " next", "add(x = length, y = int32(1))");
        writer.op(tensorType("fp32", output) + " c2",
                  "conv(groups = int32(" + std::to_string(channels) + "), " + pad + ", weight = w2, x = r1)");
        writer.op(tensorType("fp32", output) + " y", "relu(x = c2)");
        writer.end(planeRead ? std::vector<std::string>{"y", "next", "c1"} : std::vector<std::string>{"y", "next"});
        const fs::path folder = dir.path() / (planeRead ? "PlaneRead.mlmodelc" : "Masked.mlmodelc");
        writer.writeCompiled(folder);
        return folder;
    };
    const auto masked = write(false), reference = write(true);
    MultiArray length({1}, DataType::int32);
    length.set(0, heard);
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, 1, 1000, 256}}, 5)}, {"length", length}};
    const double firstPlane = 4.0 * channels * 500 * 128, outputBytes = 4.0 * channels * 250 * 64;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const double before = residentBytes();
        {
            const auto model = loadModel(masked, configuration);
            const auto [out, peak] = thirdPrediction(*model, inputs, before);
            EXPECT_LT(peak, firstPlane + outputBytes)
                << "a prediction peaked at " << peak / 1e6 << " MB more than before the model, with a first plane of "
                << firstPlane / 1e6 << " MB and an output of " << outputBytes / 1e6 << " MB";
            const auto expected = loadModel(reference, configuration)->predict(inputs);
            expectClose(*out.multiArray("y"), *expected.multiArray("y"), panelFormHasLanes(0) ? 0 : 1e-6, "y");
            EXPECT_EQ(out.multiArray("next")->get(0), heard + 1);
        }
    }
}

// A subsampling's later stage (a pointwise convolution whose weight is
// kept as panels or 8-bit, a relu, a depthwise convolution halving the
// frames) never holds the pointwise output whole: run step by step, that
// convolution held its input as rows, its product and the product with
// its bias, three planes as large as its input, which the model's pool kept
// between predictions (37 MB of a 15 s window's). It gives the values of
// the steps one by one (the pointwise output read by the program too, so
// nothing joins them), at one thread and at four. On the portable path,
// whose products are OpenBLAS's, it runs as the first stage does, whose
// band products OpenBLAS may sum otherwise than the whole one.
TEST_F(MlSpeed, ASubsamplingsPointwiseStageNeverHoldsItsPlaneWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t channels = 128, h = 500, w = 128;
    const std::string pad = "pad = tensor<int32, [4]>([1, 1, 1, 1]), pad_type = string(\"custom\"), "
                            "strides = tensor<int32, [2]>([2, 2])";
    // Plain, and as a converted set writes it: the plane times the mask of
    // its heard frames before the relu, the mask made from the input's
    // length in steps between.
    for (const auto& [quantized, masked] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(quantized ? "int8" : "float16");
        SCOPED_TRACE(masked ? "masked" : "unmasked");
        const auto write = [&](bool pointwiseRead) {
            MilWriter writer;
            writer.function("main", {tensorType("fp32", {1, channels, h, w}) + " x", tensorType("int32", {1}) + " length"});
            if (quantized) {
                std::string payload(static_cast<std::size_t>(channels * channels), '\0');
                for (std::size_t i = 0; i < payload.size(); ++i)
                    payload[i] = static_cast<char>((i * 2654435761u >> 13) % 255 - 127);
                const auto data = writer.weights().add(4, payload);
                const auto scale = writer.weights().addFloats(
                    std::vector<double>(static_cast<std::size_t>(channels), 1e-3), true);
                writer.op(tensorType("fp16", {channels, channels, 1, 1}) + " w1",
                          "constexpr_blockwise_shift_scale(data = " +
                              writer.blob("int8", {channels, channels, 1, 1}, data) + ", scale = " +
                              writer.blob("fp16", {channels, 1, 1, 1}, scale) + ")");
            } else {
                writer.constant("w1", "fp16", {channels, channels, 1, 1},
                                randomValues(channels * channels, -0.1, 0.1, 61));
            }
            writer.constant("b1", "fp32", {channels}, randomValues(channels, -0.1, 0.1, 62));
            writer.constant("w2", "fp32", {channels, 1, 3, 3}, randomValues(channels * 9, -0.3, 0.3, 63));
            writer.constant("b2", "fp32", {channels}, randomValues(channels, -0.1, 0.1, 64));
            writer.op(tensorType("fp32", {1, channels, h, w}) + " c1", "conv(bias = b1, weight = w1, x = x)");
            std::string plane = "c1";
            if (masked) {
                writer.op(tensorType("int32", {h}) + " frames",
                          "range_1d(end = int32(" + std::to_string(h) + "), start = int32(0), step = int32(1))");
                writer.op(tensorType("bool", {h}) + " heard", "less(x = frames, y = length)");
                writer.op(tensorType("fp32", {h}) + " weights", "cast(dtype = string(\"fp32\"), x = heard)");
                writer.op(tensorType("fp32", {1, 1, h, 1}) + " mask",
                          "reshape(shape = tensor<int32, [4]>([1, 1, " + std::to_string(h) + ", 1]), x = weights)");
                writer.op(tensorType("fp32", {1, channels, h, w}) + " m1", "mul(x = c1, y = mask)");
                plane = "m1";
            }
            writer.op(tensorType("fp32", {1, channels, h, w}) + " r1", "relu(x = " + plane + ")");
            writer.op(tensorType("fp32", {1, channels, h / 2, w / 2}) + " c2",
                      "conv(bias = b2, groups = int32(" + std::to_string(channels) + "), " + pad +
                          ", weight = w2, x = r1)");
            writer.op(tensorType("fp32", {1, channels, h / 2, w / 2}) + " y", "relu(x = c2)");
            writer.end(pointwiseRead ? std::vector<std::string>{"y", "c1"} : std::vector<std::string>{"y"});
            const fs::path folder =
                dir.path() / (std::string(quantized ? "Int8" : "Half") + (masked ? "Masked" : "") +
                              (pointwiseRead ? "Steps" : "Stage") + ".mlmodelc");
            writer.writeCompiled(folder);
            return folder;
        };
        const auto stage = write(false), steps = write(true);
        const double plane = 4.0 * channels * h * w, output = plane / 4;
        MultiArray length({1}, DataType::int32);
        length.set(0, h * 2 / 3);
        const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, channels, h, w}}, 7)},
                                               {"length", length}};
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            ModelConfiguration configuration;
            configuration.threadCount = threads;
            const double before = residentBytes();
            {
                const auto model = loadModel(stage, configuration);
                const auto [out, peak] = thirdPrediction(*model, inputs, before);
                // A copy of the input, were one made, the output, and room
                // for bands; step by step, three planes and the output.
                if (panelFormHasLanes(0)) {
                    EXPECT_LT(peak, 2 * plane + output)
                        << "a prediction peaked at " << peak / 1e6 << " MB more than before the model, with an input of "
                        << plane / 1e6 << " MB and an output of " << output / 1e6 << " MB";
                }
                const auto reference = loadModel(steps, configuration)->predict(inputs);
                expectClose(*out.multiArray("y"), *reference.multiArray("y"), panelFormHasLanes(0) ? 0 : 1e-6, "y");
            }
        }
    }
}

}  // namespace

namespace {

// A program whose first steps make its largest intermediates (16 MB each,
// as a speech encoder's subsampling does) and whose later steps make
// smaller ones (8 MB) holds, between predictions, no more than its
// predictions had at once: the later tensors take the large blocks freed
// before them rather than blocks of their own beside those, which would be
// a third more.
TEST_F(MlSpeed, APoolHoldsNoMoreThanAPredictionHadAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t frames = 4096, wide = 1024, narrow = 512;
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, frames, wide}) + " x"});
    writer.constant("w", "fp32", {narrow, wide}, randomValues(narrow * wide, -0.05, 0.05, 51));
    const std::string large = tensorType("fp32", {1, frames, wide}), small = tensorType("fp32", {1, frames, narrow});
    writer.op(large + " a", "mul(x = x, y = fp32(2.0))");
    writer.op(large + " b", "add(x = a, y = x)");
    writer.op(small + " c", "linear(weight = w, x = b)");
    writer.op(small + " d", "mul(x = c, y = fp32(0.5))");
    writer.op(small + " e", "add(x = c, y = d)");
    writer.op(small + " y", "mul(x = e, y = d)");
    writer.end({"y"});
    const fs::path folder = dir.path() / "Narrowing.mlmodelc";
    writer.writeCompiled(folder);
    const double largeBytes = 4.0 * frames * wide, smallBytes = 4.0 * frames * narrow;
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {1, frames, wide}}, 6)}};
    // The runtime's own first use (its code, its first buffers) is not the
    // pool's.
    (void)loadModel(folder)->predict(inputs);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const double before = residentBytes();
        {
            const auto model = loadModel(folder, configuration);
            for (int i = 0; i < 3; ++i) (void)model->predict(inputs);
            const double held = residentBytes() - before;
            // At once: a and b (the input is the caller's), then c, d and e,
            // which with blocks of their own would be 25 MB more.
            EXPECT_LE(held, 2 * largeBytes + 2 * smallBytes)
                << "resident " << held / 1e6 << " MB after three predictions whose largest tensors are two of "
                << largeBytes / 1e6 << " MB at once, and later three of " << smallBytes / 1e6 << " MB";
        }
    }
}

}  // namespace

namespace {

// A speech encoder's subsampling holds a plane through steps that make
// tensors of a few sizes beside it (bands of a few rows, then the next
// stage's planes, a little larger): a fresh block for a larger tensor goes
// where the smaller free blocks, which cannot serve it, were. Kept beside
// it, they are what the pool holds above the most its predictions had out
// at once, at its fullest moment.
TEST_F(MlSpeed, APoolGivesBackBlocksTooSmallForATensorItMustMake) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t rows = 4096, width = 1024, smallRows = 2048, laterRows = 3072;
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {1, rows, width}) + " x"});
    const auto slice = [](std::int64_t count) {
        return "slice_by_size(begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>([1, " +
               std::to_string(count) + ", -1]), x = p)";
    };
    const std::string small = tensorType("fp32", {1, smallRows, width}), later = tensorType("fp32", {1, laterRows, width});
    const std::string sum = "reduce_sum(axes = tensor<int32, [1]>([-1]), keep_dims = bool(false), x = ";
    // The plane, read to the end.
    writer.op(tensorType("fp32", {1, rows, width}) + " p", "mul(x = x, y = fp32(2.0))");
    // Two 8 MB tensors beside it, then given back.
    writer.op(small + " ps", slice(smallRows));
    writer.op(small + " a", "mul(x = ps, y = fp32(3.0))");
    writer.op(small + " b", "mul(x = ps, y = fp32(4.0))");
    writer.op(small + " c", "add(x = a, y = b)");
    writer.op(tensorType("fp32", {1, smallRows}) + " y1", sum + "c)");
    // Then a 12 MB one beside it.
    writer.op(later + " q", slice(laterRows));
    writer.op(later + " e", "mul(x = q, y = fp32(5.0))");
    writer.op(tensorType("fp32", {1, laterRows}) + " y2", sum + "e)");
    writer.op(tensorType("fp32", {1, rows}) + " y3", sum + "p)");
    writer.end({"y1", "y2", "y3"});
    const fs::path folder = dir.path() / "Widening.mlmodelc";
    writer.writeCompiled(folder);
    const double plane = 4.0 * rows * width, smallBytes = 4.0 * smallRows * width, laterBytes = 4.0 * laterRows * width;
    const MultiArray x = arrayOf(TestInput{"x", {1, rows, width}}, 7);
    const DictionaryFeatureProvider inputs{{"x", x}};
    (void)loadModel(folder)->predict(inputs);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const double before = residentBytes();
        {
            const auto model = loadModel(folder, configuration);
            const auto [out, peak] = thirdPrediction(*model, inputs, before);
            const double held = residentBytes() - before;
            // At once at most the plane and the two 8 MB tensors (34 MB), in
            // blocks of 16, 12 and 8 MB once the 12 MB one serves an 8 MB
            // one; with the 8 MB blocks kept beside the 12 MB one, 46 MB.
            for (const auto& [what, bytes] : {std::pair{"held after", held}, std::pair{"peaked during", peak}})
                EXPECT_LT(bytes, plane + laterBytes + 1.5 * smallBytes)
                    << "resident " << bytes / 1e6 << " MB more than before the model " << what
                    << " the third prediction, whose most at once is a " << plane / 1e6 << " MB plane and two "
                    << smallBytes / 1e6 << " MB tensors, then the plane and a " << laterBytes / 1e6 << " MB one";
            // The values: each row's sum of x times 2 x (3 + 4), and 2 x 5.
            for (const auto& [name, scale, count] : {std::tuple{"y1", 14.0, smallRows}, std::tuple{"y2", 10.0, laterRows}}) {
                const auto& y = *out.multiArray(name);
                ASSERT_EQ(y.count(), count) << name;
                for (const std::int64_t row : {std::int64_t{0}, count - 1}) {
                    double expected = 0;
                    for (std::int64_t i = 0; i < width; ++i) expected += scale * x.get(row * width + i);
                    EXPECT_NEAR(y.get(row), expected, 1e-3 * (1 + std::abs(expected))) << name << " row " << row;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A converted subsampling multiplies each convolution's plane (49 MB for a
// 15 s window) by the mask of its heard frames before its relu, and a
// conformer adds its residuals: an add, subtract or multiply whose operand
// nothing reads again computes into it, so the pool holds one such plane,
// not two (one for each side of every step). Each form (the first operand
// held, the second held, a subtract) against the same steps whose values
// are all read afterwards, which must compute beside them: the same bits,
// at one thread and at four.
TEST_F(MlSpeed, AStepWhoseOperandNothingReadsAgainComputesIntoIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t channels = 32, h = 512, w = 256;
    const std::vector<std::int64_t> shape{1, channels, h, w};
    std::vector<double> heard(static_cast<std::size_t>(h));
    for (std::int64_t i = 0; i < h; ++i) heard[static_cast<std::size_t>(i)] = i < h * 3 / 4 ? 1.0 : 0.0;
    const auto write = [&](bool everyValueRead) {
        MilWriter writer;
        writer.function("main", {tensorType("fp32", shape) + " x"});
        writer.constant("heard", "fp32", {1, 1, h, 1}, heard);
        const std::string plane = tensorType("fp32", shape);
        writer.op(plane + " a", "mul(x = x, y = fp32(2.0))");
        writer.op(plane + " b", "mul(x = a, y = heard)");
        writer.op(plane + " c", "add(x = x, y = b)");
        writer.op(plane + " d", "sub(x = c, y = x)");
        writer.op(plane + " r", "relu(x = d)");
        writer.op(tensorType("fp32", {1, channels, h}) + " y",
                  "reduce_sum(axes = tensor<int32, [1]>([-1]), keep_dims = bool(false), x = r)");
        writer.end(everyValueRead ? std::vector<std::string>{"y", "a", "b", "c", "d"} : std::vector<std::string>{"y"});
        const fs::path folder = dir.path() / (everyValueRead ? "EveryValueRead.mlmodelc" : "Masked.mlmodelc");
        writer.writeCompiled(folder);
        return folder;
    };
    const auto masked = write(false), reference = write(true);
    const double planeBytes = 4.0 * channels * h * w;
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", shape}, 9)}};
    // The runtime's own first use (its code, its first buffers) is not the
    // pool's.
    (void)loadModel(masked)->predict(inputs);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ModelConfiguration configuration;
        configuration.threadCount = threads;
        const double before = residentBytes();
        {
            const auto model = loadModel(masked, configuration);
            for (int i = 0; i < 2; ++i) (void)model->predict(inputs);
            const auto out = model->predict(inputs);
            const double held = residentBytes() - before;
            // One plane, and the output and the C library's own; computed
            // beside each operand, two planes.
            EXPECT_LT(held, 1.5 * planeBytes) << "resident " << held / 1e6 << " MB after three predictions of "
                                              << planeBytes / 1e6 << " MB planes, one step after another";
            const auto expected = loadModel(reference, configuration)->predict(inputs);
            expectClose(*out.multiArray("y"), *expected.multiArray("y"), 0, "y");
        }
    }
}

}  // namespace

namespace {

// The resident bytes of this process's mappings of FILE.
double mappedResidentBytes(const fs::path& file) {
    std::ifstream smaps("/proc/self/smaps");
    const std::string name = fs::canonical(file).string();
    double bytes = 0;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        const auto space = line.find(' ');
        const auto dash = line.find('-');
        if (dash != std::string::npos && space != std::string::npos && dash < space && line.rfind("Rss:", 0) != 0 &&
            std::isxdigit(static_cast<unsigned char>(line[0]))) {
            inside = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            bytes += std::atof(line.c_str() + 4) * 1024;
        }
    }
    return bytes;
}

// An int8 weight whose only product is computed at load (a projection of
// constant positions) is read once there; its record's pages go with the
// others copied out rather than staying resident for nothing.
TEST_F(MlSpeed, AWeightReadOnlyAtLoadGivesBackItsPages) {
    constexpr std::int64_t width = 2048, rows = 16;
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {rows, width}) + " x"});
    std::string payload(static_cast<std::size_t>(width * width), '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 2654435761u >> 13) % 255 - 127);
    const auto data = writer.weights().add(4, payload);
    const auto scale = writer.weights().addFloats(std::vector<double>(static_cast<std::size_t>(width), 1e-4), true);
    writer.op(tensorType("fp16", {width, width}) + " w",
              "constexpr_blockwise_shift_scale(data = " + writer.blob("int8", {width, width}, data) +
                  ", scale = " + writer.blob("fp16", {width, 1}, scale) + ")");
    writer.constant("positions", "fp32", {rows, width}, randomValues(rows * width, -1, 1, 41));
    writer.op(tensorType("fp32", {rows, width}) + " p", "linear(weight = w, x = positions)");
    writer.op(tensorType("fp32", {rows, width}) + " y", "add(x = x, y = p)");
    writer.end({"y"});
    const fs::path folder = dir.path() / "Projected.mlmodelc";
    writer.writeCompiled(folder);
    const fs::path file = folder / "weights" / "weight.bin";
    const auto model = loadModel(folder);
    (void)model->predict(DictionaryFeatureProvider{{"x", arrayOf(TestInput{"x", {rows, width}}, 2)}});
    const double mapped = mappedResidentBytes(file);
    EXPECT_LE(mapped, 0.1 * static_cast<double>(fs::file_size(file)))
        << mapped / 1e6 << " MB of the weight file resident after a prediction";
}

}  // namespace

namespace {

// Batched products against float16 constants read as they lie ([heads, e,
// n]: a conformer's projected relative positions, one a layer) hold little
// more than their weight file, and give the bits of the same values stored
// as float32: widened at load, every one was kept at twice its record.
TEST_F(MlSpeed, BatchedProductsAgainstFloat16ConstantsHoldLittleMoreThanTheirWeightFile) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
    constexpr std::int64_t heads = 8, rows = 16, width = 512;
    constexpr int layers = 16;
    const auto write = [&](const std::string& type, const std::string& name) {
        MilWriter writer;
        writer.function("main", {tensorType("fp32", {heads, rows, width}) + " x"});
        std::string x = "x";
        for (int l = 0; l < layers; ++l) {
            const std::string p = "p" + std::to_string(l), h = "h" + std::to_string(l);
            auto values = randomValues(static_cast<std::size_t>(heads * width * width), -0.05, 0.05, 40 + l);
            for (auto& v : values) v = parityHalf(v);
            writer.constant(p, type, {heads, width, width}, values);
            writer.op(tensorType("fp32", {heads, rows, width}) + " " + h,
                      "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + x + ", y = " + p + ")");
            x = h;
        }
        writer.end({x});
        const fs::path folder = dir.path() / (name + ".mlmodelc");
        writer.writeCompiled(folder);
        return folder;
    };
    const auto halves = write("fp16", "Positions"), floats = write("fp32", "PositionsWide");
    const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {heads, rows, width}}, 3)}};
    const double file = static_cast<double>(fs::file_size(halves / "weights" / "weight.bin"));
    const double before = residentBytes();
    const double anonymousBefore = anonymousBytes();
    const auto model = loadModel(halves);
    const auto out = model->predict(inputs);
    const double resident = residentBytes() - before;
    const double anonymous = anonymousBytes() - anonymousBefore;
    EXPECT_LE(resident, 1.3 * file) << "resident " << resident / 1e6 << " MB for a " << file / 1e6
                                    << " MB weight file";
    EXPECT_LE(anonymous, 1.3 * file) << "anonymous " << anonymous / 1e6 << " MB for a " << file / 1e6
                                     << " MB weight file";
    const auto reference = loadModel(floats)->predict(inputs);
    const std::string last = "h" + std::to_string(layers - 1);
    expectClose(*out.multiArray(last), *reference.multiArray(last), 0, last);
}

}  // namespace
