/*
 * Checks the synthesizer from its tensor helpers up to whole calls of infer over tiny models.
 * infer turns text and style into a duration, the duration into a latent length and noise, refines
 * the noise over the given steps and hands the latent to the vocoder, whose samples are cut to the
 * duration. The tiny models give values that can be worked out in advance, so step order, padding
 * and cropping show in the samples. Replacing the store's loader puts a broken model into one
 * stage while the others stay real.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3Assets.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "tests/speech/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/InstantModel.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace st3 = vd::test::supertonic3;
using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::test::failureOf;

// Tensors.

TEST(Supertonic3Tensors, BuildersCheckTheCountAgainstTheShape) {
    EXPECT_EQ(failureOf([] {
                  Supertonic3MultiArray::makeFloat32(std::vector<float>(10), {2, 4});
              }),
              "Supertonic3 makeFloat32 tensor shape mismatch: expected 8 (shape [2, 4]), got 10");
    // A negative dimension yields no count at all, so it cannot pass as a product that happens to
    // match.
    EXPECT_EQ(failureOf([] {
                  Supertonic3MultiArray::makeInt32({1, 2}, {1, -2});
              }),
              "Supertonic3 makeInt32 tensor shape mismatch: expected no count (shape [1, -2]), got 2");
    // 2^40 x 2^40 = 2^80 does not fit 64 bits. It is refused like a negative dimension instead of
    // wrapping round to 0.
    EXPECT_EQ(failureOf([] {
                  Supertonic3MultiArray::makeFloat32({1}, {1LL << 40, 1LL << 40});
              }),
              "Supertonic3 makeFloat32 tensor shape mismatch: expected no count (shape [1099511627776, "
              "1099511627776]), got 1");
    EXPECT_EQ(failureOf([] {
                  Supertonic3Synthesizer::makeFloat32(std::vector<float>(10), {2, 4});
              }),
              "Supertonic3 tensor tensor shape mismatch: expected [2, 4], got len=10 (Supertonic3 makeFloat32 tensor "
              "shape mismatch: expected 8 (shape [2, 4]), got 10)");
    // An empty shape holds one value.
    const auto scalar = Supertonic3MultiArray::makeFloat32({2.5f}, {});
    EXPECT_EQ(scalar.count(), 1);
    EXPECT_EQ(scalar.get(0), 2.5);
    const auto ids = Supertonic3MultiArray::makeInt32({1, -2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(ids.dataType(), DataType::int32);
    EXPECT_EQ(ids.get({1, 0}), 4.0);
}

TEST(Supertonic3Tensors, ExtractsEveryTypeAndReshapesWithoutCopyingWhenItCan) {
    const std::vector<double> values = {1.5, -2.0, 3.0, 4.25, 0.0, -7.5};
    for (const auto type : {DataType::float16, DataType::float32, DataType::float64, DataType::int32}) {
        MultiArray array({2, 3}, type);
        for (int i = 0; i < 6; ++i) array.set(i, values[i]);
        std::vector<float> expected;
        // The expected values are read back from the array, because a type such as int32 cannot
        // hold 1.5 or 4.25 as given.
        for (int i = 0; i < 6; ++i) expected.push_back(static_cast<float>(array.get(i)));
        EXPECT_EQ(Supertonic3MultiArray::extractFloats(array), expected);
    }
    // A transposed view reads in its logical order.
    std::vector<float> storage = {1, 2, 3, 4, 5, 6};
    // Strides of 1 and 3 put element (r, c) at r + 3c, so the first row is storage[0] and
    // storage[3], that is 1 and 4.
    const auto view = MultiArray::wrap(storage.data(), {3, 2}, DataType::float32, {1, 3});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(view), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    const auto latent = Supertonic3MultiArray::makeFloat32(std::vector<float>(12, 1.0f), {1, 3, 4});
    // When shape and float32 type are already right, the same array comes back, so the result
    // shares its values with the input.
    EXPECT_TRUE(Supertonic3Synthesizer::reshape(latent, {1, 3, 4}).isSame(latent));
    const auto flat = Supertonic3Synthesizer::reshape(latent, {12});
    EXPECT_FALSE(flat.isSame(latent));
    EXPECT_EQ(flat.shape(), (std::vector<std::int64_t>{12}));
    // Here the shape matches but the type does not, so the values are converted into a float32
    // array.
    MultiArray halves({1, 3, 4}, DataType::float16);
    vd::ml::fill(halves, 0.5);
    const auto widened = Supertonic3Synthesizer::reshape(halves, {1, 3, 4});
    EXPECT_EQ(widened.dataType(), DataType::float32);
    EXPECT_EQ(widened.get(11), 0.5);
    EXPECT_EQ(failureOf([&] {
                  Supertonic3Synthesizer::reshape(latent, {1, 144, 15});
              }),
              "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 15], got count=12");
}

// Noise.

TEST(Supertonic3Noise, LatentGeometryMaskAndBoxMuller) {
    // u1 = e^-0.5 and u2 = 0 give exactly 1; u1 at or below 0.0001 is raised to it.
    std::vector<float> draws = {std::exp(-0.5f), 0.0f, 0.0f, 0.0f};
    std::size_t next = 0;
    // Repeats the four draws in turn. next keeps counting past them, so it later gives the number
    // of draws used: two for each of the 2,160 values.
    const auto rng = [&] { return draws[next++ % draws.size()]; };
    // After the durations come the sample rate, the chunk size, the compression factor and the
    // latent dimension: 512 x 6 = 3,072 samples a frame and 24 x 6 = 144 channels.
    const auto one = Supertonic3LatentSampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24, rng);
    EXPECT_EQ(one.batch, 1);
    EXPECT_EQ(one.channels, 144);
    EXPECT_EQ(one.length, 15);  // ceil(44,100 / 3,072)
    ASSERT_EQ(one.noise.size(), 2160u);
    EXPECT_EQ(one.mask, std::vector<float>(15, 1.0f));
    EXPECT_FLOAT_EQ(one.noise[0], 1.0f);
    // The second pair has u1 = 0, whose logarithm is not finite. Raised to 0.0001 it gives the
    // square root of 18.42, about 4.29.
    EXPECT_FLOAT_EQ(one.noise[1], std::sqrt(-2.0f * std::log(0.0001f)));
    EXPECT_EQ(next, 4320u);

    // The shorter item is masked and silent beyond its own 8 frames.
    const auto two = Supertonic3LatentSampler::sampleNoisyLatent({1.0f, 0.5f}, 44100, 512, 6, 24, rng);
    // The longest item sets the length for the batch. Half a second is 22,050 samples, and 22,050
    // / 3,072 = 7.2 rounds up to 8 frames.
    EXPECT_EQ(two.length, 15);
    ASSERT_EQ(two.mask.size(), 30u);
    EXPECT_EQ(std::accumulate(two.mask.begin() + 15, two.mask.end(), 0.0f), 8.0f);
    for (std::size_t c = 0; c < 144; ++c) {
        // The layout is item, channel, frame, so the second item's rows start after the 144 rows
        // of the first. Frame 7 is its last one with noise.
        const float* row = two.noise.data() + (144 + c) * 15;
        EXPECT_NE(row[7], 0.0f);
        for (int t = 8; t < 15; ++t) ASSERT_EQ(row[t], 0.0f) << c << " " << t;
    }
    EXPECT_EQ(Supertonic3LatentSampler::sampleNoisyLatent({}, 44100, 512, 6, 24, rng).length, 0);
    // A length above the width is capped at it, and a negative one counts as 0.
    EXPECT_EQ(Supertonic3LatentSampler::mask({2, 5, -1}, 3), (std::vector<float>{1, 1, 0, 1, 1, 1, 0, 0, 0}));

    EXPECT_EQ(failureOf([&] { Supertonic3LatentSampler::sampleNoisyLatent({NAN}, 44100, 512, 6, 24, rng); }),
              "Supertonic3 duration_predictor inference failed: predicted duration nan s gives no sample count at "
              "44100 Hz");
    EXPECT_EQ(failureOf([&] { Supertonic3LatentSampler::sampleNoisyLatent({1e20f}, 44100, 512, 6, 24, rng); }),
              "Supertonic3 duration_predictor inference failed: predicted duration 1e+20 s gives no sample count at "
              "44100 Hz");
    // Unlike 1e20 s, 1e7 s gives a countable 4.41e11 samples; it is refused for what a latent of
    // that length needs.
    const std::string huge =
        failureOf([&] { Supertonic3LatentSampler::sampleNoisyLatent({1e7f}, 44100, 512, 6, 24, rng); });
    EXPECT_TRUE(huge.starts_with("Supertonic3 duration_predictor inference failed: predicted duration 1e+07 s needs "))
        << huge;
}

TEST(Supertonic3Noise, SystemSourceIsUniformAndUnseeded) {
    Supertonic3SystemRandom a;
    Supertonic3SystemRandom b;
    double sum = 0;
    bool differs = false;
    for (int i = 0; i < 20000; ++i) {
        const float u = a.uniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        // 24 bits: a multiple of 2^-24.
        ASSERT_EQ(u * 16777216.0f, std::floor(u * 16777216.0f));
        sum += u;
        differs = differs || b.uniform() != u;
        const float v = a.uniform(2.0f, 3.0f);
        ASSERT_TRUE(v >= 2.0f && v < 3.0f) << v;
    }
    // The mean of 20,000 uniform draws has a standard error of about 0.002, so a bound of 0.02
    // leaves ample room for chance.
    EXPECT_NEAR(sum / 20000, 0.5, 0.02);
    EXPECT_TRUE(differs);
}

// One chunk over the tiny models.

class Supertonic3SynthesizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        roots_ = new vd::test::TempDir();
        st3::writeModelSet(roots_->path() / "full" / "supertonic-3", {.buckets = true, .dynamicInt8 = true});
        st3::writeModelSet(roots_->path() / "short" / "supertonic-3", {.shortVocoder = true});
    }
    static void TearDownTestSuite() {
        delete roots_;
        roots_ = nullptr;
    }

    // Builds a synthesizer over a store of its own and loads it first, because infer refuses a
    // store that is not loaded. An empty loader leaves the store its usual way of loading models.
    static Supertonic3Synthesizer synthesizer(
        Supertonic3VectorEstimator option = Supertonic3VectorEstimator::defaults(), const std::string& root = "full",
        Supertonic3ModelStore::Loader loader = {}) {
        auto store = std::make_shared<Supertonic3ModelStore>(roots_->path() / root, vd::ml::ComputeUnits::all, option,
                                                             std::move(loader));
        store->loadIfNeeded();
        return Supertonic3Synthesizer(store,
                                      Supertonic3UnicodeProcessor(parseSupertonic3UnicodeIndexer(st3::indexerJson())));
    }

    static inline vd::test::TempDir* roots_ = nullptr;
    vd::test::SpeechLogCapture log_;
};

// Ten capitals at 0.1 s each: one second, 15 latent frames.
const std::string kOneSecond = "ABCDEFGHIJ";

// The vocoder's output: the cropped latent (144 x 15), then frame t of
// channel 0 repeated, cut at the predicted 44,100 samples.
void expectPattern(const std::vector<float>& samples, int steps, int frames, std::size_t count) {
    ASSERT_EQ(samples.size(), count);
    // Row c of the latent starts at c x frames. The expected value is computed from the number of
    // steps, so a wrong step count shows here.
    for (int c = 0; c < 144; ++c)
        for (int t = 0; t < frames; ++t)
            ASSERT_EQ(samples[static_cast<std::size_t>(c * frames + t)], st3::patternValue(steps, c, t))
                << "channel " << c << " frame " << t;
    // After the latent's 2,160 samples a frame lasts 3,072: sample 5,160 is 3,000 in and belongs
    // to frame 0, sample 6,160 to frame 1. Strides of 1,000 cannot jump over a frame. Output that
    // ends with the latent skips this loop.
    const std::size_t tail = 144 * static_cast<std::size_t>(frames);
    for (std::size_t i = tail; i < samples.size(); i += 1000)
        ASSERT_EQ(samples[i], st3::patternValue(steps, 0, static_cast<int>((i - tail) / 3072))) << i;
}

TEST_F(Supertonic3SynthesizerTest, StepsRunInOrderOnAPaddedLatentThatIsCroppedForTheVocoder) {
    // Both builds must meet the same expectation: padding to 128 frames for the bucketed one may
    // leave no trace once the latent is cropped back to 15.
    for (const auto option :
         {Supertonic3VectorEstimator::defaults(), Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8)}) {
        SCOPED_TRACE(*option.downloadVariant());
        const auto synth = synthesizer(option);
        for (const int steps : {1, 3, 8}) {
            SCOPED_TRACE(steps);
            const auto result = synth.infer(kOneSecond, "en", st3::style(), steps, 1.0f);
            EXPECT_FLOAT_EQ(result.duration, 1.0f);
            expectPattern(result.samples, steps, 15, 44100);
        }
    }
    // The fixed-length build was given its 128 frames.
    EXPECT_EQ(log_.count("Loaded VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc"), 1u);
}

TEST_F(Supertonic3SynthesizerTest, WithoutStepsTheVocoderHearsTheNoise) {
    const auto synth = synthesizer();
    const auto first = synth.infer(kOneSecond, "en", st3::style(), 0, 1.0f);
    const auto second = synth.infer(kOneSecond, "en", st3::style(), 0, 1.0f);
    ASSERT_EQ(first.samples.size(), 44100u);
    double sum = 0, squares = 0;
    // The vocoder's output begins with its input, so with no steps the first 144 x 15 = 2,160
    // samples are the noise itself.
    for (int i = 0; i < 2160; ++i) {
        sum += first.samples[i];
        squares += first.samples[i] * first.samples[i];
    }
    const double mean = sum / 2160;
    // For 2,160 normal values the mean strays by about 0.02 and the variance by about 0.03, so
    // these bounds are wide enough for unseeded noise.
    EXPECT_NEAR(mean, 0.0, 0.15);
    EXPECT_NEAR(squares / 2160 - mean * mean, 1.0, 0.2);
    EXPECT_NE(first.samples, second.samples) << "the noise is unseeded";
}

TEST_F(Supertonic3SynthesizerTest, SpeedScalesTheDurationWithinItsBounds) {
    const auto synth = synthesizer();
    struct Case {
        float speed;
        float duration;
    };
    // Durations are divided by the speed (at least 0.05) and last at least 0.05 s.
    const Case cases[] = {{2.0f, 0.5f}, {0.0f, 20.0f}, {-3.0f, 20.0f}, {NAN, 20.0f}, {100.0f, 0.05f}};
    // Zero, negative and NaN speeds end up at 0.05, and 1 s / 0.05 = 20 s. At speed 100 the
    // quotient is 0.01 s, which is raised to 0.05 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        const auto result = synth.infer(kOneSecond, "en", st3::style(), 1, c.speed);
        EXPECT_FLOAT_EQ(result.duration, c.duration);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(c.duration * 44100.0f));
    }
    // Text without a capital lasts the least.
    EXPECT_EQ(synth.infer("hello", "en", st3::style(), 1, 1.0f).samples.size(), 2205u);
    // 20 s is 288 frames: the 512-frame build.
    EXPECT_EQ(log_.count("Loaded VectorEstimatorVariants/VectorEstimator_v2_L512_int4.mlmodelc"), 1u);
    // A style of 1 s a capital gives 10 s, and 10 / 0.05 = 200 s. That is 8,820,000 samples, which
    // divided by 3,072 rounds up to 2,872 frames.
    EXPECT_EQ(failureOf([&] { synth.infer(kOneSecond, "en", st3::style(1.0f), 1, 0.0f); }),
              "Supertonic3 vector_estimator inference failed: latent length 2872 exceeds largest ANE bucket 512; use "
              "a dynamic VectorEstimator");
    // A dynamic build takes it whole.
    const auto dynamic = synthesizer(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    EXPECT_EQ(dynamic.infer(kOneSecond, "en", st3::style(1.0f), 1, 0.0f).samples.size(), 8820000u);
}

TEST_F(Supertonic3SynthesizerTest, AShortVocoderOutputIsKeptWhole) {
    const auto result =
        synthesizer(Supertonic3VectorEstimator::defaults(), "short").infer(kOneSecond, "en", st3::style(), 2, 1.0f);
    // The short vocoder returns 144 x 15 = 2,160 samples where 44,100 were predicted. The cut is
    // an upper limit: nothing is padded, and the reported duration stays the prediction.
    EXPECT_FLOAT_EQ(result.duration, 1.0f);
    expectPattern(result.samples, 2, 15, 2160);
}

TEST_F(Supertonic3SynthesizerTest, BadInputsAndDurationsAreRefusedByName) {
    const auto synth = synthesizer();
    // One style has too few values for its 50 x 256 dimensions. The other has lost its dimensions:
    // the empty list is taken as [1], so its 128 values are too many.
    auto wrongCount = st3::style();
    wrongCount.ttlValues.resize(100);
    auto flat = st3::style();
    flat.dpDims = {};
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    // Language codes are matched with their case, and an emoji alone leaves no text to speak.
    // Infinite and undefined durations pass the 0.05 s minimum and are caught when the sample
    // count is worked out. The calls capture the synthesizer and the styles by reference, so these
    // must outlive the loop below.
    const Case cases[] = {
        {"negative steps", [&] { synth.infer(kOneSecond, "en", st3::style(), -1, 1.0f); },
         "Supertonic3 vector_estimator inference failed: total steps must be 0 or more (got -1)"},
        {"language", [&] { synth.infer(kOneSecond, "EN", st3::style(), 1, 1.0f); },
         "Supertonic3 unsupported language 'EN'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
         "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {"nothing to say", [&] { synth.infer("\U0001F600", "en", st3::style(), 1, 1.0f); },
         "Supertonic3 received empty text after normalization."},
        {"ttl values", [&] { synth.infer(kOneSecond, "en", wrongCount, 1, 1.0f); },
         "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=100 (Supertonic3 makeFloat32 "
         "tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 100)"},
        {"dp without dimensions", [&] { synth.infer(kOneSecond, "en", flat, 1, 1.0f); },
         "Supertonic3 tensor tensor shape mismatch: expected [1], got len=128 (Supertonic3 makeFloat32 tensor shape "
         "mismatch: expected 1 (shape [1]), got 128)"},
        {"infinite duration", [&] { synth.infer(kOneSecond, "en", st3::style(INFINITY), 1, 1.0f); },
         "Supertonic3 duration_predictor inference failed: predicted duration inf s gives no sample count at 44100 "
         "Hz"},
        {"undefined duration", [&] { synth.infer(kOneSecond, "en", st3::style(NAN), 1, 1.0f); },
         "Supertonic3 duration_predictor inference failed: predicted duration nan s gives no sample count at 44100 "
         "Hz"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.call), c.message) << c.name;

    // The folder is complete, but loadIfNeeded is not called here and infer does not do it by
    // itself.
    Supertonic3Synthesizer unloaded(
        std::make_shared<Supertonic3ModelStore>(roots_->path() / "full", vd::ml::ComputeUnits::all,
                                                Supertonic3VectorEstimator::defaults()),
        Supertonic3UnicodeProcessor({}));
    EXPECT_EQ(failureOf([&] { unloaded.infer(kOneSecond, "en", st3::style(), 1, 1.0f); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
}

// A model that can be loaded like the others but throws when it runs, which separates a failed
// prediction from a failed load. The text it throws must reach the caller behind the name of the
// stage.
class FailingModel : public vd::ml::Model {
public:
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        throw std::runtime_error("out of memory");
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

TEST_F(Supertonic3SynthesizerTest, AMissingOutputOrFailedRunNamesItsStage) {
    // Pairs the start of a model's folder name with the name its errors carry. L128 stands for the
    // estimator because one second of speech needs 15 frames.
    const std::pair<const char*, const char*> stages[] = {{"DurationPredictor_v2", "duration_predictor"},
                                                          {"TextEncoder_v2", "text_encoder"},
                                                          {"VectorEstimator_v2_L128", "vector_estimator"},
                                                          {"Vocoder", "vocoder"}};
    const std::map<std::string, std::string> outputs = {{"duration_predictor", "duration"},
                                                        {"text_encoder", "text_emb"},
                                                        {"vector_estimator", "denoised_latent"},
                                                        {"vocoder", "wav"}};
    for (const auto& [file, stage] : stages) {
        for (const bool throws : {false, true}) {
            SCOPED_TRACE(std::string(stage) + (throws ? " throws" : " answers without its output"));
            // The bucket is loaded inside infer, after synthesizer has returned, so the loader's
            // captures must still be valid then: file is held as its own string, and throws lives
            // until the end of this pass.
            const auto synth =
                synthesizer(Supertonic3VectorEstimator::defaults(), "full",
                            [&, file = std::string(file)](
                                const fs::path& folder,
                                const vd::ml::ModelConfiguration& configuration) -> std::shared_ptr<vd::ml::Model> {
                                // Compares the last part of the path, because the bucketed
                                // estimators lie in a subfolder. Models that do not match load as
                                // usual, so the stages before the broken one still work.
                                if (!folder.filename().string().starts_with(file))
                                    return vd::ml::loadModel(folder, configuration);
                                if (throws) return std::make_shared<FailingModel>();
                                return std::make_shared<vd::test::InstantModel>(
                                    vd::ml::DictionaryFeatureProvider{{"other", MultiArray({1}, DataType::float32)}});
                            });
            // Two steps are asked for so that the estimator runs; with none, the noise would go
            // straight to the vocoder.
            EXPECT_EQ(failureOf([&] { synth.infer(kOneSecond, "en", st3::style(), 2, 1.0f); }),
                      "Supertonic3 " + std::string(stage) + " inference failed: " +
                          (throws ? std::string("out of memory") : "missing '" + outputs.at(stage) + "' output"));
        }
    }
    // A duration output without a value leaves nothing to speak.
    const auto empty = synthesizer(
        Supertonic3VectorEstimator::defaults(), "full",
        [](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) -> std::shared_ptr<vd::ml::Model> {
            if (!folder.filename().string().starts_with("DurationPredictor"))
                return vd::ml::loadModel(folder, configuration);
            // The output has the right name but holds no element, a case with its own message,
            // apart from that of a missing output.
            return std::make_shared<vd::test::InstantModel>(
                vd::ml::DictionaryFeatureProvider{{"duration", MultiArray({0}, DataType::float32)}});
        });
    EXPECT_EQ(failureOf([&] { empty.infer(kOneSecond, "en", st3::style(), 2, 1.0f); }),
              "Supertonic3 duration_predictor inference failed: 'duration' output is empty");
}

}  // namespace
}  // namespace vd::speech
