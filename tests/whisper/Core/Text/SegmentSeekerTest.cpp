// Cutting decoded windows into segments and the next seek position, and
// word timings from alignment weights.

#include "tests/whisper/support/LogCapture.hpp"
#include "tests/whisper/support/TinyTokenizer.hpp"
#include "whisper/Core/Models/Constants.hpp"
#include "whisper/Core/Text/SegmentSeeker.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include <gtest/gtest.h>

namespace vd::whisper {
namespace {

using test::tinyVocabulary;

// GoogleTest builds a new fixture for each test, so no tokenizer or seeker state carries over. The
// vocabulary is held by reference and gives the ids that the token lists are built from.
class SegmentSeekerTest : public ::testing::Test {
protected:
    std::shared_ptr<WhisperTokenizerWrapper> tokenizer = test::makeTinyTokenizer();
    const test::TinyVocabulary& v = tinyVocabulary();
    SegmentSeeker seeker;

    // Encoding wraps the text in template tokens, two before and one after, so a single-token word
    // sits at index 2. The count check catches a text that the tiny vocabulary splits.
    Token word(const std::string& text) {
        const auto ids = tokenizer->encode(text);
        EXPECT_EQ(ids.size(), 4u) << text;  // template + one token
        return ids[2];
    }
    DecodingResult decoded(std::vector<Token> tokens) {
        DecodingResult r;
        r.tokens = std::move(tokens);
        // One log-probability entry per token, because segments are cut from both lists with the
        // same bounds.
        for (const Token t : r.tokens) r.tokenLogProbs.push_back({{t, -0.1f}});
        r.avgLogProb = -0.1f;
        r.temperature = 0.2f;
        r.compressionRatio = 1.5f;
        return r;
    }
    // Fixes the surroundings of each call: three segments already exist, so new ids start at 3,
    // and the window is 480000 samples at 16000 per second, or 30 seconds.
    SeekResult seek(const DecodingResult& r, DecodingOptions o = {}, std::int64_t currentSeek = 0) {
        return seeker.findSeekPointAndSegments(r, o, 3, currentSeek, 480000, 16000, v.timeBegin, v.endToken,
                                               *tokenizer);
    }
};

TEST_F(SegmentSeekerTest, TimestampPairsMakeSegments) {
    const auto r = decoded({v.startOfTranscript, v.time(0), word(" Hello"), v.time(1.0), v.time(1.0), word(" world"),
                            v.time(2.5), v.endToken});
    // The seek of 16000 samples is one second, which is added to each timestamp. The doubled
    // <|1.00|> is the cut: its first half closes segment 3 at 2.0 s, its second half opens segment
    // 4, which ends at 3.5 s.
    const auto found = seek(r, {}, 16000);
    ASSERT_TRUE(found.segments);
    ASSERT_EQ(found.segments->size(), 2u);
    const auto& first = (*found.segments)[0];
    EXPECT_EQ(first.id, 3);
    EXPECT_EQ(first.seek, 16000);
    EXPECT_FLOAT_EQ(first.start, 1.0f);
    EXPECT_FLOAT_EQ(first.end, 2.0f);
    EXPECT_EQ(first.text, "<|startoftranscript|><|0.00|> Hello<|1.00|>");
    EXPECT_EQ((*found.segments)[1].id, 4);
    EXPECT_FLOAT_EQ((*found.segments)[1].end, 3.5f);
    EXPECT_FLOAT_EQ(first.temperature, 0.2f);
    EXPECT_EQ(first.tokenLogProbs.size(), first.tokens.size());
    // The closing <|2.50|> moves the seek by 2.5 × 16000 = 40000 samples and not by the whole
    // window.
    EXPECT_EQ(found.seek, 16000 + 40000);
    // Skipping special tokens removes the timestamps from the text as well as the start of
    // transcript.
    DecodingOptions skip{.skipSpecialTokens = true};
    EXPECT_EQ((*seek(r, skip).segments)[0].text, " Hello");
}

TEST_F(SegmentSeekerTest, EndingsDecideTheNextSeek) {
    // An unfinished segment after the last pair is decoded again.
    const auto unfinished = seek(decoded({v.time(0), word(" Hi"), v.time(4.0), v.time(4.0), word(" you"), v.endToken}));
    EXPECT_EQ(unfinished.segments->size(), 1u);
    // The last pair stands at 4.0 s, and 4 × 16000 = 64000. The audio of " you" lies behind that
    // point, so the word is left out of the segments here.
    EXPECT_EQ(unfinished.seek, 64000);
    // Text to the end: the last slice runs to the end, the window is done.
    const auto toEnd =
        seek(decoded({v.time(0), word(" Hi"), v.time(1.0), v.time(1.0), word(" the"), word(" cat"), v.endToken}));
    // Two words follow the last pair here, where the case above has one; with this tail the rest
    // becomes a segment of its own and the seek moves by the full window.
    ASSERT_EQ(toEnd.segments->size(), 2u);
    EXPECT_EQ(toEnd.seek, 480000);
    EXPECT_EQ(toEnd.segments->back().text, "<|1.00|> the cat<|endoftext|>");
}

TEST_F(SegmentSeekerTest, WithoutPairsOneSegmentCoversTheWindow) {
    const auto open = seek(decoded({v.time(0), word(" Hi"), v.endToken}), {}, 32000);
    ASSERT_EQ(open.segments->size(), 1u);
    // The window starts at 32000 / 16000 = 2 s. Without a closing timestamp the segment takes the
    // full 30 s and ends at 32 s, and the next seek is 32000 + 480000.
    EXPECT_FLOAT_EQ(open.segments->front().start, 2.0f);
    EXPECT_FLOAT_EQ(open.segments->front().end, 32.0f);
    EXPECT_EQ(open.seek, 512000);
    const auto closed = seek(decoded({v.time(0), word(" Hi"), v.time(1.5), v.endToken}));
    // A lone closing timestamp sets the end even though it forms no pair.
    EXPECT_FLOAT_EQ(closed.segments->front().end, 1.5f);
}

TEST_F(SegmentSeekerTest, SilentWindowsAreSkippedUnlessConfident) {
    auto r = decoded({v.time(0), word(" Hi"), v.endToken});
    // Both conditions hold here: a high no-speech probability and a low average. The window yields
    // no segments at all, and the seek still advances, 1000 + 480000, so that the caller does not
    // stay on the same audio.
    r.noSpeechProb = 0.7f;
    r.avgLogProb = -1.2f;
    const auto skipped = seek(r, {}, 1000);
    EXPECT_FALSE(skipped.segments);
    EXPECT_EQ(skipped.seek, 481000);
    r.avgLogProb = -0.8f;
    EXPECT_TRUE(seek(r).segments);
    // The average goes back to its low value so that only the missing threshold can explain why
    // the segments are kept.
    r.avgLogProb = -1.2f;
    EXPECT_TRUE(seek(r, DecodingOptions{.noSpeechThreshold = std::nullopt}).segments);
}

TEST_F(SegmentSeekerTest, DurationConstraints) {
    // Lays the words end to end, so each one's length is the given duration up to float rounding;
    // hence the tolerance in the first checks.
    auto words = [](std::vector<float> durations) {
        std::vector<WordTiming> out;
        float t = 0;
        for (const float d : durations) {
            out.push_back({"w", {}, t, t + d, 1});
            t += d;
        }
        return out;
    };
    // The zero duration is left out. The rest sorts to 0.1, 0.2, 0.3, 2.0, where the upper middle
    // is 0.3, and the maximum is twice that. Counting the zero would give 0.2.
    auto [median, max] = seeker.calculateWordDurationConstraints(words({0.1f, 0.2f, 0.0f, 2.0f, 0.3f}));
    EXPECT_NEAR(median, 0.3f, 1e-5);
    EXPECT_NEAR(max, 0.6f, 1e-5);
    // The upper middle of the two is 2.0, which is capped at 0.7. An empty list gives a maximum of
    // 0.
    std::tie(median, max) = seeker.calculateWordDurationConstraints(words({1.5f, 2.0f}));
    EXPECT_FLOAT_EQ(median, 0.7f);
    std::tie(median, max) = seeker.calculateWordDurationConstraints({});
    EXPECT_EQ(max, 0.0f);
}

TEST_F(SegmentSeekerTest, LongWordsAreCutAtSentenceBoundaries) {
    const std::vector<WordTiming> words{
        {" a", {}, 0, 0.2f, 1}, {".", {}, 1, 2.2f, 1}, {" Hello", {}, 3, 4.2f, 1}, {" .", {}, 5, 6.2f, 1}};
    // Words longer than 0.6 s are cut only at a sentence mark. The mark itself keeps its start and
    // ends at 1 + 0.6; the word after it keeps its end and starts at 4.2 - 0.6.
    const auto cut = seeker.truncateLongWordsAtSentenceBoundaries(words, 0.6f);
    EXPECT_FLOAT_EQ(cut[1].end, 1.6f);
    EXPECT_FLOAT_EQ(cut[2].start, 3.6f);
    EXPECT_FLOAT_EQ(cut[3].end, 6.2f);  // a space and a full stop is no sentence mark
    EXPECT_FLOAT_EQ(cut[0].end, 0.2f);
}

TEST_F(SegmentSeekerTest, PunctuationJoinsItsNeighbours) {
    const std::string prepend(Constants::defaultPrependPunctuations);
    const std::string append(Constants::defaultAppendPunctuations);
    const auto opened = seeker.mergePunctuations({{" (", {1}, 0, 1, 0.1f}, {"hi", {2}, 1, 2, 0.9f}}, prepend, append);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].word, " (hi");
    EXPECT_EQ(opened[0].tokens, (std::vector<Token>{1, 2}));
    // The joined word takes its start from "hi" and not from the bracket, while text and tokens
    // keep their reading order.
    EXPECT_FLOAT_EQ(opened[0].start, 1.0f);
    const auto closed =
        seeker.mergePunctuations({{" Hello", {1}, 0, 1, 0.9f}, {",", {2}, 1, 2, 0.1f}}, prepend, append);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].word, " Hello,");
    // A closing mark adds its text but leaves the word's own probability in place.
    EXPECT_FLOAT_EQ(closed[0].probability, 0.9f);
    // The trailing space of " Hello " keeps the comma from being added to it.
    const auto apart =
        seeker.mergePunctuations({{" Hello ", {1}, 0, 1, 0.9f}, {",", {2}, 1, 2, 0.1f}}, prepend, append);
    ASSERT_EQ(apart.size(), 1u);
    EXPECT_EQ(apart[0].word, " Hello ");
}

TEST_F(SegmentSeekerTest, DynamicTimeWarpingFollowsHighAttention) {
    vd::ml::MultiArray weights({2, 4}, vd::ml::DataType::float16);
    weights.set({0, 0}, 1);
    weights.set({0, 1}, 1);
    weights.set({1, 2}, 1);
    weights.set({1, 3}, 1);
    // Ties go to the step along time unless the diagonal is strictly cheaper.
    const auto [text, time] = seeker.dynamicTimeWarping(weights);
    EXPECT_EQ(text, (std::vector<std::int64_t>{0, 0, 1, 1, 1}));
    // The path visits (0,1), (1,1), (1,2) and collects 4 in total. Going diagonally from (0,1) to
    // (1,2) would collect 4 as well, so this expectation pins the tie rule.
    EXPECT_EQ(time, (std::vector<std::int64_t>{0, 1, 1, 2, 3}));
    vd::ml::MultiArray flatWeights({4}, vd::ml::DataType::float16);
    EXPECT_THROW(seeker.dynamicTimeWarping(flatWeights), WhisperError);
}

TEST_F(SegmentSeekerTest, WordsAreTimedFromTheWeights) {
    // " Hello" attends frames 0–49, " world" frames 50–99, the end token 100–149.
    const std::vector<Token> tokens{v.time(0), word(" Hello"), word(" world"), v.time(3.0)};
    TranscriptionSegment segment;
    segment.start = 0;
    segment.end = 3.0f;
    segment.tokens = tokens;
    for (const Token t : tokens) segment.tokenLogProbs.push_back({{t, -0.2f}});
    // Ten rows for four tokens: spare rows are accepted. The 150 frames span the 3 seconds of the
    // segment, so one frame is 0.02 s.
    vd::ml::MultiArray weights({10, 150}, vd::ml::DataType::float16);
    for (std::int64_t f = 0; f < 150; ++f) {
        weights.set({0, f}, f < 1 ? 1.0 : 0.0);
        weights.set({1, f}, f >= 1 && f < 50 ? 1.0 : 0.0);
        weights.set({2, f}, f >= 50 && f < 100 ? 1.0 : 0.0);
        weights.set({3, f}, f >= 100 ? 1.0 : 0.0);
    }
    const auto timed = seeker.addWordTimestamps(
        {segment}, weights, *tokenizer, 16000, 480000, std::string(Constants::defaultPrependPunctuations),
        std::string(Constants::defaultAppendPunctuations), 0.0f, DecodingOptions{}, TranscriptionTimings{});
    ASSERT_TRUE(timed);
    const auto& words = *timed->front().words;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, " Hello");
    // Offset by the window's second; the boundary where attention moves.
    EXPECT_NEAR(words[0].start, 1.0f, 0.03f);
    // Attention moves to the second word at frame 50, which is 1.0 s, plus the window offset of 1
    // s. Frame 100 likewise gives 3.0 s.
    EXPECT_NEAR(words[0].end, 2.0f, 0.03f);
    // Compared exactly, because neighbouring words share one boundary value.
    EXPECT_EQ(words[1].start, words[0].end);
    EXPECT_NEAR(words[1].end, 3.0f, 0.03f);
    EXPECT_NEAR(words[0].probability, std::exp(-0.2f), 0.01f);
    // Fewer weight rows than tokens cannot be read.
    vd::ml::MultiArray shortWeights({2, 150}, vd::ml::DataType::float16);
    EXPECT_THROW(seeker.addWordTimestamps({segment}, shortWeights, *tokenizer, 0, 0, "", "", 0, {}, {}), WhisperError);
}

TEST_F(SegmentSeekerTest, SingleWordWindowsKeepTheirTimes) {
    TranscriptionSegment segment;
    segment.start = 0.5f;
    segment.end = 1.5f;
    segment.tokens = {word(" Hello")};
    segment.tokenLogProbs = {{{segment.tokens[0], -0.1f}}};
    vd::ml::MultiArray weights({1, 10}, vd::ml::DataType::float16);
    const auto timed = seeker.addWordTimestamps({segment}, weights, *tokenizer, 0, 0, "", "", 0, {}, {});
    ASSERT_TRUE(timed);
    // One word is too little to align: the word list is present but empty, and the segment keeps
    // the times it came with.
    EXPECT_TRUE(timed->front().words->empty());
    EXPECT_FLOAT_EQ(timed->front().start, 0.5f);
}

TEST_F(SegmentSeekerTest, WordTimesAreOffsetQuantisedAndAdjusted) {
    // A short word after a gap moves its start back by min(median/2, gap).
    TranscriptionSegment segment;
    segment.start = 0;
    segment.end = 3.0f;
    segment.tokens = {word(" Hi"), word(" you")};
    const std::vector<WordTiming> alignment{{" Hi", {segment.tokens[0]}, 0.0f, 0.4f, 0.9f},
                                            {" you", {segment.tokens[1]}, 0.9f, 0.92f, 0.8f}};
    // The window offset is 32000 / 16000 = 2 s. " you" would start at 2.9 s, 0.5 s after " Hi"
    // ends at 2.4 s, so it moves back by min(0.4 / 2, 0.5) = 0.2 s to 2.7 s. The segment end
    // follows the last word.
    const auto out = seeker.updateSegmentsWithWordTimings({segment}, alignment, 32000, 0.0f, 0.4f, 0.8f, *tokenizer);
    const auto& words = *out[0].words;
    EXPECT_FLOAT_EQ(words[0].start, 2.0f);
    EXPECT_FLOAT_EQ(words[1].start, 2.7f);
    EXPECT_FLOAT_EQ(out[0].end, 2.92f);
    // The pause rule: a long first word long after the last speech.
    TranscriptionSegment late;
    late.start = 2.0f;
    late.end = 3.5f;
    late.tokens = {word(" Hi")};
    const auto paused = seeker.updateSegmentsWithWordTimings({late}, {{" Hi", {late.tokens[0]}, 2.0f, 3.5f, 1}}, 0,
                                                             0.0f, 0.3f, 0.6f, *tokenizer);
    // The word lasts 1.5 s against a maximum of 0.6 s, so its start is pulled up to 3.5 - 0.6 =
    // 2.9 s.
    EXPECT_FLOAT_EQ((*paused[0].words)[0].start, 2.9f);
}

}  // namespace
}  // namespace vd::whisper
