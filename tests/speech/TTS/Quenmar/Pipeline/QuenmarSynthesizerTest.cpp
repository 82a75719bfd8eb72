/*
 * Drives Quenmar synthesis from token ids to audio samples with tiny models whose output can be
 * worked out by hand. The text model predicts a duration per id, frameCounts() turns the durations
 * into whole frames, and the acoustic model gives 600 samples per frame with seeded noise added.
 * Since noise() can be called on its own with the same count and seed, a test can subtract it and
 * see the id value and voice offset beneath. Other tests feed bad durations, inputs and shapes and
 * compare the whole error message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"
#include "speech/TTS/Quenmar/QuenmarError.hpp"
#include "tests/speech/TTS/Quenmar/Pipeline/QuenmarTinyModels.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using namespace vd::speech;
namespace synth = vd::speech::QuenmarSynthesizer;

// Turns the outcome of a call into text, so that a table can hold failing and passing cases alike:
// "(no error)" stands for a call that returned. Another exception type is not caught here and
// fails the test through gtest.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const QuenmarError& e) {
        return e.what();
    }
    return "(no error)";
}

struct Loaded {
    std::shared_ptr<vd::ml::Model> text;
    std::shared_ptr<vd::ml::Model> acoustic;
};

class QuenmarSynthesizerTest : public ::testing::Test {
protected:
    vd::test::TempDir dir;
    // Numbers the folders "0", "1" and so on, so a test that makes a second pair of models does
    // not write over the first. gtest builds a new fixture for each test, so the count restarts at
    // 0.
    int made = 0;

    Loaded models(const vd::speech::test::TinyQuenmar& tiny = {}) {
        const auto folder = dir / std::to_string(made++);
        vd::speech::test::writeTinyQuenmar(folder, tiny);
        return {vd::ml::loadModel(folder / "QuenmarText.mlmodelc"),
                vd::ml::loadModel(folder / "QuenmarAcoustic.mlmodelc")};
    }
};

TEST_F(QuenmarSynthesizerTest, FramesFollowTheDurationsAndCarryTheNoiseAndVoice) {
    auto m = models();
    const std::vector<std::int32_t> ids{0, 5, 3, 7, 0};
    const auto samples = synth::synthesize(ids, QuenmarDadez::bmFable, 1.0F, 42, *m.text, *m.acoustic);
    // Frames per id: 1, 3, 1, 2, 1.
    ASSERT_EQ(samples.size(), 8u * 600u);
    const auto noise = synth::noise(samples.size(), 42);
    const std::vector<float> idOfFrame{0, 5, 5, 5, 3, 7, 7, 0};
    // A step of 97 shares no factor with 600, so the samples looked at fall at shifting places
    // within the frames. bm_fable has index 3, hence the 3000; floats of that size are about
    // 0.00024 apart, which the tolerance has to cover.
    for (std::size_t i = 0; i < samples.size(); i += 97) {
        EXPECT_NEAR(samples[i] - noise[i], idOfFrame[i / 600] + 3000.0F, 1e-3) << i;
    }

    // Version 1.0's models take no voice at all.
    auto plain = models({.takesDadez = false});
    const auto unvoiced = synth::synthesize(ids, std::nullopt, 2.0F, 42, *plain.text, *plain.acoustic);
    // At speed 2: 0.5, 1.5, 0.5, 1, 0.5 frames round (half to even) to 0, 2, 0, 1, 0 and rise to 1, 2, 1, 1, 1.
    ASSERT_EQ(unvoiced.size(), 6u * 600u);
    // Sample 700 lies in frame 700 / 600 = 1, the first of the two frames of id 5. No voice offset
    // is added here.
    EXPECT_NEAR(unvoiced[700] - synth::noise(unvoiced.size(), 42)[700], 5.0F, 1e-3);
}

TEST_F(QuenmarSynthesizerTest, FrameCountsRoundHalfToEvenAndStayBounded) {
    EXPECT_EQ(synth::frameCounts(std::vector<float>{0.4F, 2.5F, 3.5F, -3.0F, 0.0F}, 1.0F),
              (std::vector<std::int64_t>{1, 2, 4, 1, 1}));
    // Durations are divided by the speed before rounding: 8 / 2 = 4, 6 / 2 = 3, and 1 / 2 = 0.5
    // rounds to 0 and is raised to 1.
    EXPECT_EQ(synth::frameCounts(std::vector<float>{8.0F, 6.0F, 1.0F}, 2.0F), (std::vector<std::int64_t>{4, 3, 1}));
    // A count is capped at 2^31, which needs the 64-bit element type.
    EXPECT_EQ(synth::frameCounts(std::vector<float>{1e30F}, 1.0F), (std::vector<std::int64_t>{2147483648LL}));
    // A finite negative duration is raised to 1 frame, but negative infinity is an error like the
    // other non-finite values.
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        EXPECT_EQ(failure([&] {
                      synth::frameCounts(std::vector<float>{1.0F, bad}, 1.0F);
                  }),
                  "Quenmar CoreML prediction failed: non-finite value in output 'duration'");
    }

    // A chunk predicting 10^30 frames overflows nothing on its way to the error.
    auto huge = models({.duration = "input_ids.float() * 0 + 1e30"});
    try {
        synth::synthesize(std::vector<std::int32_t>{0, 1, 0}, QuenmarDadez::afHeart, 1.0F, 1, *huge.text,
                          *huge.acoustic);
        // Without this line a call that returned normally would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const QuenmarError& e) {
        EXPECT_EQ(e.code(), QuenmarError::Code::durationOverflow);
    }
    auto nan = models({.duration = "input_ids.float() * float('nan')"});
    EXPECT_EQ(failure([&] {
                  synth::synthesize(std::vector<std::int32_t>{0, 1, 0}, QuenmarDadez::afHeart, 1.0F, 1, *nan.text,
                                    *nan.acoustic);
              }),
              "Quenmar CoreML prediction failed: non-finite value in output 'duration'");
}

TEST_F(QuenmarSynthesizerTest, InputsOutsideTheModelsAreRefusedBeforeAnyPrediction) {
    auto m = models();
    struct Case {
        std::size_t ids;
        float speed;
        std::string error;
    };
    // Both ends of 3...512 are accepted. NaN needs its own row because it compares false with
    // every number, so a check written as speed <= 0 would let it through.
    const std::vector<Case> cases{
        {2, 1.0F, "Quenmar input processing failed: token count 2 out of range (3...512)"},
        {513, 1.0F, "Quenmar input processing failed: token count 513 out of range (3...512)"},
        {5, 0.0F, "Quenmar input processing failed: speed must be > 0, got 0.0"},
        {5, -1.0F, "Quenmar input processing failed: speed must be > 0, got -1.0"},
        {5, NAN, "Quenmar input processing failed: speed must be > 0, got nan"},
        {3, 1.0F, "(no error)"},
        {512, 1.0F, "(no error)"},
    };
    for (const auto& c : cases) {
        const std::vector<std::int32_t> ids(c.ids, 0);
        EXPECT_EQ(failure([&] { synth::synthesize(ids, QuenmarDadez::afHeart, c.speed, 1, *m.text, *m.acoustic); }),
                  c.error);
    }
}

TEST_F(QuenmarSynthesizerTest, AMisshapenOutputIsNamed) {
    // One channel too few: the message gives the actual shape next to the expected one, whose 5 is
    // the number of ids.
    auto m = models({.prosodyChannels = 223});
    EXPECT_EQ(failure([&] {
                  synth::synthesize(std::vector<std::int32_t>{0, 1, 2, 3, 0}, QuenmarDadez::afHeart, 1.0F, 1, *m.text,
                                    *m.acoustic);
              }),
              "Quenmar CoreML prediction failed: output 'd' has shape [1, 223, 5], expected 224\u00D75");
}

TEST(QuenmarNoiseTest, SeededGaussianPairsAsWrittenDown) {
    // Values of the same generator computed apart in numpy's float32.
    const std::vector<float> expected{0.41471952F, 0.65268129F, -0.89188600F, 1.32683372F, 1.72959280F};
    // Five values take two whole cosine and sine pairs and the cosine of a third. The tolerance
    // leaves room for math libraries that differ in the last bits.
    const auto values = synth::noise(5, 42);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(values[i], expected[i], 2e-6) << i;
    // Seed 0 has to act as this constant. The plain sum seed + k * constant, with k from 1, would
    // start at the constant for one seed and at twice the constant for the other, so the two runs
    // would differ.
    EXPECT_EQ(synth::noise(1000, 0), synth::noise(1000, 0x9E3779B97F4A7C15ull));
    EXPECT_NE(synth::noise(10, 1), synth::noise(10, 2));
    // An odd count drops the last sine only.
    const auto four = synth::noise(4, 7);
    EXPECT_EQ(synth::noise(3, 7), std::vector<float>(four.begin(), four.begin() + 3));
}

}  // namespace
