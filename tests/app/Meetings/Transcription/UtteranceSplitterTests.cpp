// The level-based utterance splitter.
#include <gtest/gtest.h>

#include "app/Meetings/Transcription/UtteranceSplitter.hpp"

namespace vd::app {
namespace {

using Utterance = UtteranceSplitter::Utterance;

std::vector<float> loud() { return std::vector<float>(480, 0.1f); }
std::vector<float> quiet() { return std::vector<float>(480, 0.001f); }

// Pushes COUNT copies of FRAME; returns what the pushes emitted.
std::vector<Utterance> pushMany(UtteranceSplitter& splitter, const std::vector<float>& frame, int count) {
    std::vector<Utterance> out;
    for (int i = 0; i < count; ++i) {
        if (auto u = splitter.push(frame)) out.push_back(std::move(*u));
    }
    return out;
}

TEST(UtteranceSplitterTest, HoldsTheLimitsOfTheLiveEngine) {
    UtteranceSplitter splitter;
    EXPECT_EQ(splitter.silenceCloseFrames(), 23);
    EXPECT_EQ(splitter.maxUtteranceFrames(), 266);
    EXPECT_EQ(splitter.minVoicedFrames(), 8);
}

TEST(UtteranceSplitterTest, QuietFramesOnlyAdvanceTheClock) {
    UtteranceSplitter splitter;
    EXPECT_TRUE(pushMany(splitter, quiet(), 100).empty());
    EXPECT_EQ(splitter.clockMs(), 3000);
    EXPECT_FALSE(splitter.flush());
    // Odd frame sizes count whole milliseconds: 100 samples are 6 ms.
    splitter.push(std::vector<float>(100, 0.0f));
    EXPECT_EQ(splitter.clockMs(), 3006);
    // An empty frame is never voiced.
    EXPECT_FALSE(UtteranceSplitter::rmsVoiced(nullptr, 0));
}

TEST(UtteranceSplitterTest, QuietClosesAnUtteranceWithItsTrailingFrames) {
    UtteranceSplitter splitter;
    pushMany(splitter, quiet(), 3);  // 90 ms before the speech
    EXPECT_TRUE(pushMany(splitter, loud(), 10).empty());
    EXPECT_TRUE(pushMany(splitter, quiet(), 22).empty());  // 22 quiet frames keep it open
    const auto out = pushMany(splitter, quiet(), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].startMs, 90);  // the first voiced frame, not the quiet before it
    EXPECT_EQ(out[0].endMs, 90 + 990);
    EXPECT_EQ(out[0].samples.size(), 33u * 480u);
    EXPECT_EQ(out[0].endMs - out[0].startMs, UtteranceSplitter::durationMs(out[0].samples.size()));
    EXPECT_EQ(splitter.clockMs(), 1080);
    EXPECT_FALSE(splitter.isCollecting());
}

TEST(UtteranceSplitterTest, AVoicedFrameRestartsTheQuietCount) {
    UtteranceSplitter splitter;
    pushMany(splitter, loud(), 8);
    pushMany(splitter, quiet(), 22);
    pushMany(splitter, loud(), 1);
    EXPECT_TRUE(pushMany(splitter, quiet(), 22).empty());
    EXPECT_TRUE(splitter.isCollecting());
    EXPECT_EQ(pushMany(splitter, quiet(), 1).size(), 1u);
}

TEST(UtteranceSplitterTest, TooShortUtterancesAreDroppedButTimeRunsOn) {
    UtteranceSplitter splitter;
    pushMany(splitter, loud(), 7);
    EXPECT_TRUE(pushMany(splitter, quiet(), 23).empty());
    EXPECT_EQ(splitter.clockMs(), 900);
    pushMany(splitter, loud(), 8);
    const auto flushed = splitter.flush();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->startMs, 900);
}

TEST(UtteranceSplitterTest, ContinuousSpeechIsCutEvery266Frames) {
    UtteranceSplitter splitter;
    const auto out = pushMany(splitter, loud(), 266 * 3);
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].startMs, static_cast<std::int64_t>(i) * 7980);
        EXPECT_EQ(out[i].endMs, static_cast<std::int64_t>(i + 1) * 7980);
        EXPECT_EQ(out[i].samples.size(), 127680u);
    }
}

// Speech that runs past the limit is cut in the last second's quietest
// moment, a gap between words, not in the word the limit falls in; the
// rest opens the next utterance at that moment, and no sample is lost.
TEST(UtteranceSplitterTest, ALongUtteranceEndsInTheQuietestMomentOfItsLastSecond) {
    struct Row {
        const char* what;
        int gapAt;           // frame of a two-frame dip between words, -1 for none
        std::int64_t cutMs;  // where the first utterance ends
    };
    for (const Row& row : {Row{"a gap 0.6 s before the limit", 246, 7440}, Row{"a gap just inside the last second", 233, 7050},
                           Row{"a gap before the last second", 200, 7980}, Row{"no gap", -1, 7980}}) {
        SCOPED_TRACE(row.what);
        UtteranceSplitter splitter;
        std::vector<Utterance> out;
        const std::vector<float> dip(480, 0.02f);  // quieter, still voiced: a gap between words
        for (int i = 0; i < 300; ++i) {
            const bool inGap = row.gapAt >= 0 && (i == row.gapAt || i == row.gapAt + 1);
            if (auto u = splitter.push(inGap ? dip : loud())) out.push_back(std::move(*u));
        }
        if (auto u = splitter.flush()) out.push_back(std::move(*u));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].startMs, 0);
        EXPECT_EQ(out[0].endMs, row.cutMs);
        EXPECT_EQ(out[0].samples.size(), static_cast<std::size_t>(row.cutMs * 16));
        EXPECT_EQ(out[1].startMs, row.cutMs);
        EXPECT_EQ(out[1].endMs, 9000);
        EXPECT_EQ(out[0].samples.size() + out[1].samples.size(), 300u * 480u);
        if (row.gapAt >= 0 && row.cutMs < 7980) {
            EXPECT_EQ(out[0].samples.back(), 0.02f);
        }
    }
}

TEST(UtteranceSplitterTest, FlushClosesAtTheClockAndLeavesItAlone) {
    UtteranceSplitter splitter;
    pushMany(splitter, loud(), 8);
    pushMany(splitter, quiet(), 5);
    const auto u = splitter.flush();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->startMs, 0);
    EXPECT_EQ(u->endMs, 390);
    EXPECT_EQ(splitter.clockMs(), 390);
    EXPECT_FALSE(splitter.flush());
    // A short open utterance is dropped by flush too.
    pushMany(splitter, loud(), 7);
    EXPECT_FALSE(splitter.flush());
    EXPECT_FALSE(splitter.isCollecting());
}

TEST(UtteranceSplitterTest, TheVoicingTestIsStrictlyAboveTheThreshold) {
    // RMS of a constant frame is its magnitude (up to rounding).
    EXPECT_FALSE(UtteranceSplitter::rmsVoiced(std::vector<float>(480, 0.0059f).data(), 480));
    EXPECT_TRUE(UtteranceSplitter::rmsVoiced(std::vector<float>(480, 0.0061f).data(), 480));
    // A caller's own test replaces it.
    UtteranceSplitter::Config config;
    config.voiced = [](const float* s, std::size_t) { return s[0] > 0.5f; };
    UtteranceSplitter custom(config);
    EXPECT_EQ(pushMany(custom, loud(), 300).size(), 0u);
}

}  // namespace
}  // namespace vd::app
