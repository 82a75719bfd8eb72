/*
 * Drives luxTtsSpeakSpans with a scripted pass in place of the model, to check how a token
 * sequence is split into spans, redrawn, chained and joined. The script answers each call with
 * tones separated by a chosen number of gaps, and the code under test has to find those gaps in
 * the audio itself. The recorded calls then show the ids, prompt length, speed and seed each pass
 * was given. The script lives as long as the fixture, so a test that speaks more than once clears
 * the calls in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "platform/exec/CancelToken.hpp"
#include "speech/LuxTts.hpp"
#include "speech/TTS/LuxTts/LuxTtsManagerSupport.hpp"
#include "speech/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "tests/speech/TTS/LuxTts/LuxTtsFixtures.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

// These ids are passed without tokenizing, so they must agree with the table tokenizer_ is parsed
// from.
constexpr int kSpace = 1, kComma = 2, kStop = 3, kA = 9;

// 48 kHz audio holding PAUSES gaps of 100 ms between 150 ms tones, with
// 50 ms of silence at each end, or one tone over the whole length.
std::vector<float> speechWithPauses(int pauses, bool wholeLength = false) {
    // A 300 Hz period is 160 samples, and the offsets and lengths used here are multiples of it,
    // so each tone starts and stops near zero.
    const auto tone = [](std::vector<float>& out, std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            out[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 300 * static_cast<double>(i) / 48000));
        }
    };
    if (wholeLength) {
        std::vector<float> out(48000);
        tone(out, 0, out.size());
        return out;
    }
    // The length is 12000 samples for each tone, so it reveals the pause count: 12000 for none,
    // 24000 for one, 36000 for two.
    std::vector<float> out(static_cast<std::size_t>(2400 + (pauses + 1) * 7200 + pauses * 4800 + 2400), 0.0f);
    // Tones start 12000 apart, 7200 of sound and 4800 of gap. With one pause the second runs from
    // 14400 to 21600, leaving the 2400 of closing silence.
    for (int b = 0; b <= pauses; ++b) tone(out, static_cast<std::size_t>(2400 + b * 12000), 7200);
    return out;
}

// Of the prompt audio only the length is kept, which is enough to check how it was fitted.
struct Call {
    std::vector<int> promptIds;
    std::vector<int> ids;
    std::size_t promptSamples;
    float speed;
    std::uint64_t seed;
};

// A pass that records its calls and answers with scripted pause counts.
class ScriptedPass {
public:
    // One count is used up by each pass, redraws included; once the queue is empty, passes have no
    // pauses.
    std::deque<int> pauses;
    std::vector<Call> calls;
    bool wholeLength = false;
    // Runs once the result is built but before it is returned, so a test can cancel between a pass
    // and what follows it.
    std::function<void()> afterCall;

    // The returned function holds a pointer to this object, which must outlive it.
    LuxTtsPass pass() {
        return [this](const std::vector<int>& promptIds, const std::vector<int>& ids, std::span<const float> prompt,
                      float speed, std::uint64_t seed) {
            calls.push_back({promptIds, ids, prompt.size(), speed, seed});
            const int count = pauses.empty() ? 0 : pauses.front();
            if (!pauses.empty()) pauses.pop_front();
            LuxTtsSynthesisResult result;
            result.samples = speechWithPauses(count, wholeLength);
            // Rounds to whole frames of 256 samples after a cap of 120000: 51200 samples give 200
            // frames, 96000 give 375.
            result.promptFrames = static_cast<int>((std::min<std::size_t>(prompt.size(), 120000) + 128) / 256);
            // Two frames a token whatever the speed, so the expected totals follow from the token
            // counts alone.
            result.generatedFrames = static_cast<int>(ids.size()) * 2;
            result.featuresLength = result.promptFrames + result.generatedFrames;
            if (afterCall) afterCall();
            return result;
        };
    }
};

class LuxTtsChainTest : public ::testing::Test {
protected:
    // The prompt is a constant signal and its tokens are all alike: only their numbers matter, as
    // together they set the frames per token.
    LuxTtsSynthesisResult speak(const std::vector<int>& ids, std::size_t promptSamples, int promptTokens, float speed,
                                int maxRedraws, std::vector<double> positions = {},
                                const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) {
        return luxTtsSpeakSpans(script_.pass(), tokenizer_, ids, std::vector<float>(promptSamples, 0.1f),
                                std::vector<int>(static_cast<std::size_t>(promptTokens), kA), speed, seed_, maxRedraws,
                                positions, cancel, logger_);
    }

    const LuxTtsTokenizer tokenizer_ = LuxTtsTokenizer::parse(vd::test::luxtts::kTokens, "tokens.txt");
    const AppLogger logger_{"LuxTtsManager"};
    const std::uint64_t seed_ = 1000;
    ScriptedPass script_;
    vd::test::SpeechLogCapture log_;
};

// The prompt's 200 frames over 40 tokens make 5 a token, and dividing by speed 0.9 makes 5.56. The
// span limit shrinks as that figure grows: 93 tokens at 5, 84 at 5.56.
TEST_F(LuxTtsChainTest, SpeaksInOnePassWhenTheShapesAllowElseInSpans) {
    // 200 prompt frames, 40 prompt tokens, 102 tokens: 510 frames at speed 1.
    const std::vector<int> text(102, kA);
    speak(text, 200 * 256, 40, 1.0f, 3);
    ASSERT_EQ(script_.calls.size(), 1u);
    EXPECT_EQ(script_.calls[0].ids.size(), 102u);
    // At speed 0.9 they would take 567 frames: spans of at most 84 tokens.
    script_.calls.clear();
    const auto chained = speak(text, 200 * 256, 40, 0.9f, 3);
    ASSERT_EQ(script_.calls.size(), 2u);
    EXPECT_EQ(script_.calls[0].ids.size() + script_.calls[1].ids.size(), 102u);
    EXPECT_FLOAT_EQ(script_.calls[0].speed, 0.9f);
    EXPECT_FLOAT_EQ(script_.calls[1].speed, 1.0f);  // the prompt already carries the speed
    EXPECT_TRUE(
        log_.hasMessage("LuxTTS continuation synthesis: 102 target tokens in 2 balanced spans (\u2264 84 "
                        "tokens each)"));
    // Only the first span's prompt is counted; the later one is audio already generated. The rest
    // is 2 x 102 = 204 frames.
    EXPECT_EQ(chained.promptFrames, 200);
    EXPECT_EQ(chained.generatedFrames, 204);
    EXPECT_EQ(chained.featuresLength, 404);
}

// Spans of 24 tokens would clear the minimum of 8, so it is the ratio, 18.75 against 12, that
// refuses the chain, before any pass is run.
TEST_F(LuxTtsChainTest, RefusesAChainForAPromptWithTooManyFramesPerToken) {
    // 4 s, 20 tokens: 375 frames, 18.75 a token.
    try {
        speak(std::vector<int>(102, kA), 96000, 20, 1.0f, 3);
        ADD_FAILURE() << "spoke";
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.code(), LuxTtsErrorCode::inputTooLong);
        EXPECT_STREQ(e.what(),
                     "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 18.8 mel frames per token "
                     "(plausible \u2264 12) at speed 1.0, leaving spans of 24 tokens (minimum 8); trim prompt silence "
                     "or check that the transcript matches the clip");
    }
    EXPECT_TRUE(script_.calls.empty());
    // Ten tokens fit one pass, so the same ratio is accepted here.
    speak(std::vector<int>(10, kA), 96000, 20, 1.0f, 3);
    EXPECT_EQ(script_.calls.size(), 1u);
    // No prompt tokens: one pass for a short text (the pass refuses it), the
    // whole prompt's frames per token for a long one.
    script_.calls.clear();
    speak(std::vector<int>(10, kA), 96000, 0, 1.0f, 3);
    EXPECT_EQ(script_.calls.size(), 1u);
    EXPECT_THROW(speak(std::vector<int>(200, kA), 96000, 0, 1.0f, 3), LuxTtsError);
}

// The first try has two pauses and each of the three redraws has one, so the limit is reached with
// one left over. A redraw adds its attempt number to the span's seed.
TEST_F(LuxTtsChainTest, RedrawsPassesWithSpuriousPausesAndKeepsTheCleanest) {
    script_.pauses = {2, 1, 1, 1};
    const auto result = speak(std::vector<int>(20, kA), 51200, 40, 1.0f, 3);
    ASSERT_EQ(script_.calls.size(), 4u);
    EXPECT_EQ(script_.calls[1].seed, seed_ + 1);
    EXPECT_EQ(script_.calls[3].seed, seed_ + 3);
    EXPECT_EQ(result.redraws, 3);
    EXPECT_EQ(result.residualPauses, 1);
    // One pause means 24000 samples; the rejected first pass has 36000.
    EXPECT_EQ(result.samples.size(), speechWithPauses(1).size());  // the second pass
    EXPECT_TRUE(
        log_.hasMessage("LuxTTS span 1/1: 2 spurious pause(s) beyond the 0 the text allows; re-drawing "
                        "(attempt 1)"));
    EXPECT_TRUE(
        log_.hasMessage("LuxTTS span 1/1: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest "
                        "pass"));

    // None when told so (negative counts as none); the pauses are still reported.
    for (const int maxRedraws : {0, -2}) {
        script_.calls.clear();
        script_.pauses = {2};
        const auto kept = speak(std::vector<int>(20, kA), 51200, 40, 1.0f, maxRedraws);
        EXPECT_EQ(script_.calls.size(), 1u);
        EXPECT_EQ(kept.redraws, 0);
        EXPECT_EQ(kept.residualPauses, 2);
    }

    // Pause punctuation inside the span, and places the text marks, allow pauses.
    script_.calls.clear();
    // The comma and the marked position must together allow both pauses, or a second call would
    // follow.
    script_.pauses = {2};
    std::vector<int> withComma(20, kA);
    withComma[10] = kComma;
    speak(withComma, 51200, 40, 1.0f, 3, {0.5});
    EXPECT_EQ(script_.calls.size(), 1u);
}

// The second span is drawn twice, so calls 1 and 2 share their ids and call 3 is the third span.
// Seeds step by 64 a span and by 1 a redraw, which keeps the two apart while a span has fewer than
// 64 redraws.
TEST_F(LuxTtsChainTest, ConditionsEachSpanOnThePreviousOneWithSteppedSeeds) {
    // 300 tokens in spans of at most 93 (200 frames over 40 tokens): 4 spans.
    std::vector<int> text(300, kA);
    for (std::size_t i = 20; i < text.size(); i += 21) text[i] = kSpace;
    script_.pauses = {0, 1, 0, 0, 0};
    const auto result = speak(text, 200 * 256, 40, 1.0f, 3);
    ASSERT_EQ(script_.calls.size(), 5u);
    const std::vector<std::uint64_t> seeds{seed_, seed_ + 64, seed_ + 64 + 1, seed_ + 128, seed_ + 192};
    for (std::size_t i = 0; i < seeds.size(); ++i) EXPECT_EQ(script_.calls[i].seed, seeds[i]) << i;
    // The second span's prompt: the first span's ids, and its audio at 24 kHz
    // fitted to its generated frames.
    EXPECT_EQ(script_.calls[1].promptIds, script_.calls[0].ids);
    // The scripted audio is only 6000 samples at 24 kHz, while a span of 84 ids needs 84 x 2 x 256
    // = 43008, so the fit has to lengthen it.
    EXPECT_EQ(script_.calls[1].promptSamples, script_.calls[0].ids.size() * 2 * 256);
    EXPECT_EQ(script_.calls[3].promptIds, script_.calls[1].ids);
    for (const auto& call : script_.calls) {
        EXPECT_LE(call.ids.size(), 93u);
        // The text does not end in a space, so its last span can pass only by being shorter than
        // the limit.
        EXPECT_TRUE(call.ids.back() == kSpace || call.ids.size() < 93u);
    }
    EXPECT_EQ(result.redraws, 1);
    EXPECT_EQ(result.residualPauses, 0);
    EXPECT_EQ(result.generatedFrames, 600);
    EXPECT_EQ(result.featuresLength, 800);
}

TEST_F(LuxTtsChainTest, JoinsSpansWithACrossfade) {
    // Speech over each whole pass: nothing is trimmed, each join overlaps 30 ms.
    script_.wholeLength = true;
    std::vector<int> text(150, kA);
    text.back() = kStop;
    const auto result = speak(text, 200 * 256, 40, 1.0f, 3);
    ASSERT_EQ(script_.calls.size(), 2u);
    // Two passes of 48000 samples less one overlap of 1440 leave 94560.
    EXPECT_EQ(result.samples.size(), 2u * 48000u - 1440u);
    EXPECT_EQ(result.sampleRate, 48000);
    // An empty text still goes to its one pass (the synthesizer refuses it).
    script_.calls.clear();
    script_.wholeLength = false;
    // The single pass comes back at its full 12000 samples, with the silence at both ends
    // untrimmed.
    EXPECT_EQ(speak({}, 200 * 256, 40, 1.0f, 3).samples.size(), speechWithPauses(0).size());
}

TEST_F(LuxTtsChainTest, StopsWhenCancelledBeforeAPassOrARedraw) {
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(speak(std::vector<int>(20, kA), 51200, 40, 1.0f, 3, {}, cancel), vd::exec::CancelledError);
    EXPECT_TRUE(script_.calls.empty());

    vd::exec::CancelToken later;
    // The pauses make a redraw due, so the cancel set during the first pass is met before the
    // second starts.
    script_.pauses = {2, 2, 2};
    script_.afterCall = [&] { later.cancel(); };
    EXPECT_THROW(speak(std::vector<int>(20, kA), 51200, 40, 1.0f, 3, {}, later), vd::exec::CancelledError);
    EXPECT_EQ(script_.calls.size(), 1u);
}

TEST_F(LuxTtsChainTest, KeepsEveryTextLengthWithinBoundedSpans) {
    std::vector<int> text(20000, kA);
    for (std::size_t i = 7; i < text.size(); i += 8) text[i] = kSpace;
    // Without redraws each call is a different span, so the sum below shows that no token is
    // dropped or spoken twice.
    speak(text, 200 * 256, 40, 1.0f, 0);
    std::size_t total = 0;
    for (const auto& call : script_.calls) {
        EXPECT_LE(call.ids.size(), 93u);
        total += call.ids.size();
    }
    EXPECT_EQ(total, text.size());
}

}  // namespace
}  // namespace vd::speech
