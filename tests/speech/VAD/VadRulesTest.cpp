// The Silero detector's values and decision rules without a model: the
// segmentation configuration's ranges, the thresholds in single precision,
// segment arithmetic, and the batch rules replayed by a plain-Python
// reference over random probability sequences.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "speech/VAD/VadSegmentation.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A refused value must throw, name its field in the message and leave the configuration as it was.
// NaN has cases of its own because it fails every ordered comparison: a check written as "below
// zero" would let it through.
TEST(VadSegmentationConfigTest, ValuesOutsideTheirRangesAreNeverSet) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* field;
        std::function<void(VadSegmentationConfig&)> set;
    };
    const std::vector<Case> cases = {
        {"minSpeechDuration", [](auto& c) { c.setMinSpeechDuration(-0.01); }},
        {"minSpeechDuration", [&](auto& c) { c.setMinSpeechDuration(nan); }},
        {"minSilenceDuration", [](auto& c) { c.setMinSilenceDuration(-1); }},
        {"maxSpeechDuration", [](auto& c) { c.setMaxSpeechDuration(0); }},
        {"speechPadding", [](auto& c) { c.setSpeechPadding(-0.5); }},
        {"silenceThresholdForSplit", [](auto& c) { c.setSilenceThresholdForSplit(1.01f); }},
        {"silenceThresholdForSplit", [](auto& c) { c.setSilenceThresholdForSplit(-0.1f); }},
        {"negativeThreshold", [](auto& c) { c.setNegativeThreshold(2.0f); }},
        {"negativeThreshold", [](auto& c) { c.setNegativeThreshold(std::numeric_limits<float>::quiet_NaN()); }},
        {"negativeThresholdOffset", [](auto& c) { c.setNegativeThresholdOffset(-0.1f); }},
        {"minSilenceAtMaxSpeech", [](auto& c) { c.setMinSilenceAtMaxSpeech(-1); }},
    };
    // Each case starts from a fresh configuration, so the comparison with the defaults at the end
    // shows that the refused setter changed no field at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        VadSegmentationConfig config;
        try {
            c.set(config);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
        EXPECT_EQ(config, VadSegmentationConfig::defaults());
    }
    // The constructor applies the same ranges as the setters; here the third argument, the longest
    // speech, is negative.
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, -1, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true),
                 std::invalid_argument);
    // The longest speech may be unlimited, and the edges of each range are
    // in it.
    VadSegmentationConfig edges(0, 0, std::numeric_limits<double>::infinity(), 0, 1.0f, 0.0f, 0, 0, false);
    // A negative threshold of 0 is a real setting and must not be taken for the unset state, which
    // is nullopt.
    EXPECT_EQ(edges.negativeThreshold(), 0.0f);
}

// Without an explicit negative threshold, the silence threshold is the speech threshold less the
// offset, but at least 0.01: for 0.1 the difference would be -0.05. An explicit value is used as
// it is, even above the speech threshold, as 0.4 is here.
TEST(VadSegmentationConfigTest, ThresholdsInSinglePrecision) {
    const VadSegmentationConfig defaults;
    EXPECT_EQ(defaults.effectiveNegativeThreshold(0.85f), 0.85f - 0.15f);
    EXPECT_GT(defaults.effectiveNegativeThreshold(0.85f), 0.7f);
    EXPECT_EQ(defaults.effectiveNegativeThreshold(0.1f), 0.01f);
    EXPECT_EQ(VadSegmentationConfig(defaults).setNegativeThreshold(0.4f).effectiveNegativeThreshold(0.1f), 0.4f);
    // An explicit negative threshold also replaces the speech threshold that was passed in: 0.5
    // plus the offset of 0.15 gives 0.65, and the 0.85 has no effect.
    const auto set = vad::thresholds(VadSegmentationConfig(defaults).setNegativeThreshold(0.5f), 0.85f);
    EXPECT_EQ(set.silence, 0.5f);
    EXPECT_EQ(set.speech, 0.5f + 0.15f);
    // A probability stored as 0.7 lies below 0.70000005, so it is silence.
    const Ranges ranges =
        vad::speechSampleRanges(std::vector<float>{0.9f, 0.7f, 0.7f, 0.7f, 0.7f}, 20480, defaults, 0.85f);
    // Had 0.7 not counted as silence, the range would run to 20,480. Instead it ends where the
    // silence starts, 4,096, plus 1,600 of padding.
    EXPECT_EQ(ranges, (Ranges{{0, 5696}}));
}

TEST(VadSegmentationConfigTest, SegmentArithmetic) {
    const VadSegment segment{1.0, 2.5};
    EXPECT_DOUBLE_EQ(segment.duration(), 1.5);
    EXPECT_EQ(segment.startSample(16000), 16000);
    EXPECT_EQ(segment.endSample(16000), 40000);
    EXPECT_EQ(segment.sampleCount(16000), 24000);
    // At 16,000 samples a second, 0.15 s gives 2,400, 0.1 s gives 1,600, 0.75 s gives 12,000 and
    // 0.098 s gives 1,568.
    const auto counts = vad::sampleCounts(VadSegmentationConfig::defaults());
    EXPECT_EQ(counts.minSpeech, 2400);
    EXPECT_EQ(counts.padding, 1600);
    EXPECT_EQ(counts.minSilence, 12000);
    EXPECT_EQ(counts.minCandidateSilence, 1568);
    // The longest speech is reduced by one chunk and the padding on both sides, which leaves room
    // for them in the final segment: 14 s is 224,000 samples, less 4,096 and 3,200.
    EXPECT_EQ(counts.maxSpeech, 216704);
}

// The same sixty chunks are split under the default limit, so one range over the whole audio shows
// that infinity passes through the sample arithmetic as "no limit".
TEST(VadRules, UnlimitedSpeechIsNeverSplit) {
    VadSegmentationConfig config;
    config.setMaxSpeechDuration(std::numeric_limits<double>::infinity());
    EXPECT_EQ(vad::speechSampleRanges(std::vector<float>(60, 0.9f), 245760, config, 0.85f), (Ranges{{0, 245760}}));
}

TEST(VadRules, ForcedSplitAtTheQuietestLongSilence) {
    // Speech with two short silences, one of them quiet enough to split at,
    // running past the longest speech: the cut lands where that silence
    // began and the speech goes on from its end.
    VadSegmentationConfig config;
    config.setMaxSpeechDuration(3.0);
    std::vector<float> p(16, 0.9f);
    p[3] = 0.6f;  // a silence that never falls below the split threshold
    p[7] = 0.2f;  // a quieter one
    p[8] = 0.2f;
    const auto counts = vad::sampleCounts(config);
    // 3 s leaves 40,704 samples, so the limit is first passed at chunk 10, position 40,960. By
    // then both silences lie behind it, and the cut can go back to one of them.
    ASSERT_EQ(counts.maxSpeech, 48000 - 4096 - 3200);
    const Ranges ranges = vad::speechSampleRanges(p, 16 * 4096, config, 0.85f);
    ASSERT_EQ(ranges.size(), 2u);
    // The quiet silence covers chunks 7 and 8, 28,672 to 36,864. Its 8,192 samples are too few to
    // end speech by themselves, but they serve as a split point. With padding, the first range
    // ends at 30,272 and the second starts at 35,264.
    EXPECT_EQ(ranges[0].second, 7 * 4096 + 1600);
    EXPECT_EQ(ranges[1].first, 9 * 4096 - 1600);
}

// ---- parity with a Python replay of the rules ------------------------------

std::vector<float> randomProbabilities(std::mt19937& random, std::size_t chunks) {
    // Runs of speech, silence and in-between chunks, with the boundary
    // values among them.
    const float edges[] = {0.85f, 0.85f - 0.15f, 0.7f, 0.3f, 0.2f, 0.5f, 0.65f};
    // The kinds are clear speech from 0.86, silence below 0.3, values between the two, exact
    // boundary values, and anything from 0 to 1.
    std::uniform_int_distribution<int> kind(0, 4);
    // A run of 24 chunks lasts about 6.1 s, so runs can outlast many of the speech limits drawn
    // below and force splits.
    std::uniform_int_distribution<std::size_t> run(1, 24);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> out;
    while (out.size() < chunks) {
        const int k = kind(random);
        // Cutting the last run to what is left gives exactly the requested number of chunks. A run
        // has at least one chunk, so the loop ends, and a request for 0 returns an empty list.
        const std::size_t n = std::min(run(random), chunks - out.size());
        for (std::size_t i = 0; i < n; ++i) {
            switch (k) {
                case 0: out.push_back(0.86f + 0.14f * unit(random)); break;
                case 1: out.push_back(0.3f * unit(random)); break;
                case 2: out.push_back(0.3f + 0.55f * unit(random)); break;
                // The boundary value is drawn anew for each chunk, so one run can jump back and
                // forth across a threshold.
                case 3: out.push_back(edges[random() % std::size(edges)]); break;
                default: out.push_back(unit(random)); break;
            }
        }
    }
    return out;
}

TEST(VadRules, RandomSequencesMatchThePythonReplay) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3 with numpy is missing";
    // The fixed seed gives the same cases on each run with the same standard library, so a
    // reported case number can be looked up again.
    std::mt19937 random(20260605);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    nlohmann::json cases = nlohmann::json::array();
    struct Input {
        std::vector<float> probabilities;
        std::int64_t total;
        float threshold;
        VadSegmentationConfig config;
    };
    std::vector<Input> inputs;
    for (int n = 0; n < 400; ++n) {
        Input in;
        // The count runs from 0 to 319 chunks, so an empty sequence can occur.
        in.probabilities = randomProbabilities(random, random() % 320);
        const auto whole = static_cast<std::int64_t>(in.probabilities.size()) * 4096;
        // Up to 5,999 samples are taken off, more than one chunk, so the last chunk may start
        // beyond the end of the audio. A single chunk could even give 4,096 - 5,999, hence the
        // floor of 0.
        in.total = std::max<std::int64_t>(0, whole - static_cast<std::int64_t>(random() % 6000));
        in.threshold = static_cast<float>(0.4 + 0.55 * unit(random));
        // The special settings recur every 5, 3 and 2 cases. These periods share no factor, so
        // each block of 30 cases contains every combination of unlimited speech, explicit negative
        // threshold and split choice.
        in.config.setMinSpeechDuration(0.5 * unit(random))
            .setMinSilenceDuration(1.5 * unit(random))
            .setMaxSpeechDuration(n % 5 == 0 ? std::numeric_limits<double>::infinity() : 0.3 + 6 * unit(random))
            .setSpeechPadding(0.4 * unit(random))
            .setSilenceThresholdForSplit(static_cast<float>(unit(random)))
            .setNegativeThreshold(n % 3 == 0 ? std::optional<float>(static_cast<float>(unit(random))) : std::nullopt)
            .setNegativeThresholdOffset(static_cast<float>(0.3 * unit(random)))
            .setMinSilenceAtMaxSpeech(0.5 * unit(random))
            .setUseMaxPossibleSilenceAtMaxSpeech(n % 2 == 0);
        const auto& c = in.config;
        nlohmann::json config = {{"minSpeechDuration", c.minSpeechDuration()},
                                 {"minSilenceDuration", c.minSilenceDuration()},
                                 {"maxSpeechDuration", nullptr},
                                 {"speechPadding", c.speechPadding()},
                                 {"silenceThresholdForSplit", c.silenceThresholdForSplit()},
                                 {"negativeThreshold", nullptr},
                                 {"negativeThresholdOffset", c.negativeThresholdOffset()},
                                 {"minSilenceAtMaxSpeech", c.minSilenceAtMaxSpeech()},
                                 {"useMaxPossibleSilenceAtMaxSpeech", c.useMaxPossibleSilenceAtMaxSpeech()}};
        // JSON has no infinity, so null stands for unlimited speech, just as null stands for an
        // unset negative threshold.
        if (!std::isinf(c.maxSpeechDuration())) config["maxSpeechDuration"] = c.maxSpeechDuration();
        if (c.negativeThreshold()) config["negativeThreshold"] = *c.negativeThreshold();
        // The floats widen to double without loss and are written with enough digits to read back
        // the same, so both sides compare equal values even at the boundaries.
        cases.push_back({{"probabilities", in.probabilities},
                         {"total", in.total},
                         {"threshold", in.threshold},
                         {"config", config}});
        // The move must come last: c refers to the configuration inside this input.
        inputs.push_back(std::move(in));
    }
    vd::test::TempDir dir;
    {
        // The inner scope closes the stream, which flushes the file before Python opens it.
        std::ofstream out(dir / "cases.json");
        out << nlohmann::json{{"silero", cases}}.dump();
    }
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/VAD/reference/vad_rules.py",
                        {(dir / "cases.json").string(), (dir / "expected.json").string()});
    std::ifstream in(dir / "expected.json");
    const auto expected = nlohmann::json::parse(in)["silero"];
    // A fatal check, because the loop indexes the expected list by input number and must not run
    // past its end.
    ASSERT_EQ(expected.size(), inputs.size());
    std::size_t withSpeech = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& input = inputs[i];
        const Ranges ours = vad::speechSampleRanges(input.probabilities, input.total, input.config, input.threshold);
        Ranges theirs;
        for (const auto& r : expected[i]) theirs.emplace_back(r[0].get<std::int64_t>(), r[1].get<std::int64_t>());
        // Ranges are whole sample numbers, so they must match exactly, with no tolerance.
        EXPECT_EQ(ours, theirs) << "case " << i;
        withSpeech += ours.empty() ? 0 : 1;
    }
    // The sequences exercise the rules rather than produce nothing.
    EXPECT_GT(withSpeech, inputs.size() / 2);
}

}  // namespace
}  // namespace vd::speech
