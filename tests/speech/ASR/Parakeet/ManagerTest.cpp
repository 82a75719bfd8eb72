#include "FakeModels.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vd::speech::test {
namespace {

// A joint that emits the marker written into the audio at a frame start.
FakeJoint::Script markerScriptFor(AsrModelVersion version)
{
    const int blank = blankId(version);
    return [blank](int, float marker, int last) {
        const int token = static_cast<int>(marker + 0.5f);
        if (token > 0 && token != last) return JointAnswer{token, 0.95f, 1};
        return JointAnswer{blank, 0.9f, 1};
    };
}

JointAnswer markerScript(int frame, float marker, int last)
{
    return markerScriptFor(AsrModelVersion::v3)(frame, marker, last);
}

std::vector<float> markedAudio(std::size_t samples, const std::vector<std::pair<int, int>>& frameTokens)
{
    std::vector<float> audio(samples, 0.0f);
    for (auto [frame, token] : frameTokens) audio[static_cast<std::size_t>(frame) * 1280] = static_cast<float>(token);
    return audio;
}

TEST(AsrManager, RejectsUninitialisedAndTooShortInput)
{
    AsrManager fresh;
    TdtDecoderState state(2);
    try {
        fresh.transcribe(std::vector<float>(16000, 0.0f), state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "AsrManager not initialized. Call initialize() first.");
    }
    AsrManager loaded(ASRConfig(), fakeModels(AsrModelVersion::v3, markerScript));
    try {
        loaded.transcribe(std::vector<float>(4799, 0.0f), state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    }
    EXPECT_THROW(AsrManager(ASRConfig({.sampleRate = 8000})), ASRError);
    loaded.cleanup();
    EXPECT_FALSE(loaded.isAvailable());
    EXPECT_THROW(loaded.transcribe(std::vector<float>(16000, 0.0f), state), ASRError);
}

TEST(AsrManager, OneWindowBecomesResultWithTimings)
{
    AsrManager manager(ASRConfig(), fakeModels(AsrModelVersion::v3, markerScript));
    TdtDecoderState state(2);
    const auto result = manager.transcribe(markedAudio(16000, {{3, 5}, {7, 6}}), state);
    EXPECT_EQ(result.text, "w5 w6");
    EXPECT_DOUBLE_EQ(result.duration, 1.0);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 2u);
    EXPECT_NEAR((*result.tokenTimings)[0].startTime, 0.16, 1e-9);
    EXPECT_NEAR((*result.tokenTimings)[0].endTime, 0.24, 1e-9);
    EXPECT_NEAR((*result.tokenTimings)[1].startTime, 0.48, 1e-9);
    EXPECT_NEAR(result.confidence, 0.95f, 1e-6);
    EXPECT_EQ(state.lastToken, 6);
}

TEST(AsrManager, TokenTimingsHonourEmissionDelay)
{
    AsrModels models = fakeModels(AsrModelVersion::v3, markerScript);
    AsrManager manager(ASRConfig(), models);
    {
        vd::test::ScopedEnv unset("TDT_EMISSION_DELAY_FRAMES", nullptr);
        auto timings = manager.createTokenTimings({5, 6}, {10, 12}, {0.9f, 0.8f}, {});
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_NEAR(timings[0].startTime, 0.72, 1e-9);
        EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
        EXPECT_NEAR(timings[1].startTime, 0.88, 1e-9);
        EXPECT_NEAR(timings[1].endTime, 0.96, 1e-9);
        EXPECT_EQ(timings[0].token, " w5");
        auto withDurations = manager.createTokenTimings({5, 6}, {10, 12}, {0.9f, 0.8f}, {3, 0});
        EXPECT_NEAR(withDurations[0].endTime - withDurations[0].startTime, 0.24, 1e-9);
        EXPECT_NEAR(withDurations[1].endTime - withDurations[1].startTime, 0.08, 1e-9);
    }
    {
        vd::test::ScopedEnv zero("TDT_EMISSION_DELAY_FRAMES", "0");
        auto timings = manager.createTokenTimings({5, 6}, {10, 12}, {0.9f, 0.8f}, {});
        EXPECT_NEAR(timings[0].startTime, 0.80, 1e-9);
        EXPECT_NEAR(timings[1].startTime, 0.96, 1e-9);
    }
    {
        vd::test::ScopedEnv junk("TDT_EMISSION_DELAY_FRAMES", "x1");
        EXPECT_NEAR(manager.createTokenTimings({5}, {0}, {0.9f}, {})[0].startTime, 0.0, 1e-12);
    }
}

TEST(AsrManager, ConfidenceUnknownTokensAndSeamDuplicates)
{
    AsrModels models = fakeModels(AsrModelVersion::v3, markerScript);
    models.vocabulary[0] = "<unk>";
    AsrManager manager(ASRConfig(), models);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, true, {0.9f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {0.9f, 0.8f}), 0.5f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.02f, 0.04f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {1, 1}), 1.0f);

    const auto kept = manager.droppingUnknownTokens({0, 7, 0, 9}, {1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}, {});
    EXPECT_EQ(kept.tokenIds, (std::vector<int>{7, 9}));
    EXPECT_EQ(kept.timestamps, (std::vector<int>{2, 4}));
    EXPECT_TRUE(kept.tokenDurations.empty());

    auto [deduped, removed] = manager.removeDuplicateTokenSequence({1, 2, 3, 4}, {3, 4, 5}, 12,
                                                                   std::vector<int>{1, 2, 3, 4},
                                                                   std::vector<int>{3, 4, 5}, 10, nullptr);
    EXPECT_EQ(deduped, (std::vector<int>{5}));
    EXPECT_EQ(removed, 2);
    auto single = manager.removeDuplicateTokenSequence({1, 4}, {4, 5}, 12, std::nullopt, std::nullopt, 10, nullptr);
    EXPECT_EQ(single.second, 0);
    const std::unordered_set<int> punctuation{4};
    EXPECT_EQ(manager.removeDuplicateTokenSequence({1, 4}, {4, 5}, 12, std::nullopt, std::nullopt, 10, &punctuation).second, 1);
    auto far = manager.removeDuplicateTokenSequence({1, 2, 3, 4}, {3, 4, 5}, 12, std::vector<int>{1, 2, 3, 4},
                                                    std::vector<int>{30, 40, 50}, 10, nullptr);
    EXPECT_EQ(far.second, 0);
}

TEST(AsrManager, ConvertTokensToTextRules)
{
    AsrModels models = fakeModels(AsrModelVersion::v3, markerScript);
    models.vocabulary = {{1, kMark + "hello"}, {2, "<unk>"}, {3, ""}, {4, kMark + "you\n"}};
    AsrManager manager(ASRConfig(), models);
    EXPECT_EQ(manager.convertTokensToText({1, 2, 3, 99, 4}), "hello you\n");
    EXPECT_EQ(manager.convertTokensToText({}), "");
}

TEST(AsrManager, PolicyDescriptionsAndFrameAlignment)
{
    using P = AsrManager::InferenceLengthPolicy;
    EXPECT_EQ(P{}.description(), "actual");
    EXPECT_EQ(P{7}.description(), "encoderFull+preprocessorFull+trimmedTail");
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1000), true).second, 1280);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(239361), true).second, 239361);
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.0f), 40000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.1f), 31999));
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.1f), 32000));
}

TEST(WordPieces, ClassesAndSeamRules)
{
    const std::string rs = "\xE2\x80\x99";
    EXPECT_EQ(AsrManager::wordCore({kMark + "Don", rs, "t"}), "don't");
    EXPECT_EQ(AsrManager::wordCore({kMark, ","}), "");
    EXPECT_FALSE(AsrManager::trailingWordStartIndex({kMark + "a"}));
    EXPECT_EQ(AsrManager::trailingWordStartIndex({kMark + "a", "b", kMark + "c", "d"}), 2);
    EXPECT_TRUE(AsrManager::startsWordPiece({kMark + "'", "em"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({kMark + "'", kMark + "em"}, 0));
    EXPECT_TRUE(AsrManager::startsWordPiece({kMark, ","}, 0));
    EXPECT_EQ(AsrManager::wordExtent({kMark + "rock", "-", "n", kMark + "roll"}, 0), 3u);
    EXPECT_EQ(AsrManager::wordExtent({kMark + "end", ".", kMark + "next"}, 0), 1u);
    EXPECT_TRUE(AsrManager::spellingsAgree("color", "colour"));
    EXPECT_TRUE(AsrManager::spellingsAgree("a", "ab"));
    EXPECT_FALSE(AsrManager::spellingsAgree("", "a"));
    EXPECT_EQ(AsrManager::stableTokenCount({"a", "b", "c", "d"}, {0, 5, 20, 30}, AsrModelVersion::tdtJa), 2);
    EXPECT_TRUE(AsrManager::opensMidWord({"<unk>", "lo"}, AsrModelVersion::v3));
    EXPECT_FALSE(AsrManager::opensMidWord({"", kMark + "lo"}, AsrModelVersion::v3));

    // A current window starting with ▁hello over a previous trailing ▁hel.
    const auto seam = AsrManager::reconcileFinalWindowSeam(
        {1, 2, 3}, {10, 20, 30}, 2, {4, 5}, {32, 45}, {kMark + "hello", kMark + "there"},
        {kMark + "the", kMark + "big", kMark + "hel"}, {}, {}, 0, 5, 10);
    EXPECT_EQ(seam, (AsrManager::SeamDecision{1, 0}));
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam({1}, {1}, 0, {2}, {2}, {"a"}, {"b"}, {}, {}, 0, 5, 10),
              (AsrManager::SeamDecision{0, 0}));
}

TEST(ChunkMerge, MergeTables)
{
    ChunkProcessor processor(nullptr, 0, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    using Tokens = std::vector<TokenTuple>;
    auto tok = [](int id, int frame) { return TokenTuple{id, frame, 0.9f, 1}; };
    EXPECT_EQ(processor.mergeChunks({}, {tok(1, 0), tok(2, 1)}, nullptr, nullptr, std::nullopt), (Tokens{tok(1, 0), tok(2, 1)}));
    EXPECT_EQ(processor.mergeChunks({tok(1, 10)}, {tok(2, 11)}, nullptr, nullptr, std::nullopt), (Tokens{tok(1, 10), tok(2, 11)}));
    // Overlapping windows that decoded the same words once each.
    const Tokens left{tok(1, 100), tok(2, 110), tok(3, 120), tok(4, 130)};
    const Tokens right{tok(3, 121), tok(4, 131), tok(5, 140), tok(6, 150)};
    EXPECT_EQ(processor.mergeChunks(left, right, nullptr, nullptr, std::nullopt),
              (Tokens{tok(1, 100), tok(2, 110), tok(3, 120), tok(4, 130), tok(5, 140), tok(6, 150)}));
    // 13 frames apart is outside the 1.0 s tolerance.
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({tok(1, 5), tok(2, 3), tok(3, 7), tok(4, 6)}),
              (Tokens{tok(1, 5), tok(2, 5), tok(3, 7), tok(4, 7)}));

    const Vocabulary vocabulary{{1, kMark + "the"}, {2, kMark + "The"}, {3, kMark + "end."}};
    auto collapsed = processor.collapseSeamWordDuplicates({tok(1, 10), tok(2, 20)}, vocabulary);
    EXPECT_EQ(collapsed, (Tokens{tok(1, 10)}));
    collapsed = processor.collapseSeamWordDuplicates({tok(2, 10), tok(1, 20)}, vocabulary);
    EXPECT_EQ(collapsed, (Tokens{tok(1, 20)}));
    EXPECT_EQ(processor.collapseSeamWordDuplicates({tok(1, 10), tok(2, 40)}, vocabulary).size(), 2u);
    EXPECT_EQ(processor.collapseSeamWordDuplicates({tok(3, 10), tok(2, 20)}, vocabulary).size(), 2u);
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    ASSERT_TRUE(variants);
    EXPECT_EQ(variants->at(2), 1);
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}));
}

TEST(ChunkPlanning, RegularPlanForV2WithMelContext)
{
    ChunkProcessor processor(nullptr, 500000, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const auto layout = processor.chunkLayout(true, AsrModelVersion::v2);
    EXPECT_EQ(layout.chunkSamples, 238080);
    EXPECT_EQ(layout.strideSamples, 206080);
    const auto starts = processor.regularChunkStarts(layout.strideSamples);
    ASSERT_EQ(starts.size(), 3u);
    const auto plan = processor.planWindows(starts, layout.chunkSamples, layout.strideSamples, layout.melContextSamples,
                                            0, 0, false, 500000);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[1], (ChunkProcessor::PlannedWindow{1, 206080, 0, 1280, 444160, 444160, false}));
    EXPECT_EQ(plan[2], (ChunkProcessor::PlannedWindow{2, 412160, 0, 1280, 500000, 500000, true}));
    EXPECT_EQ(ChunkProcessor::windowFrames(plan[1]), (ChunkProcessor::WindowFrames{161, 347}));
    EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::v3).strideSamples, 207360);
}

TEST(ChunkPlanning, SilenceStartsAndSpeechEnd)
{
    // Loud audio with one quiet stretch around 13 s; speech ends at 18 s.
    std::vector<float> audio(320000, 0.0f);
    for (std::size_t i = 0; i < 288000; ++i) audio[i] = (i % 2 ? 0.2f : -0.2f);
    for (std::size_t i = 204800; i < 212480; ++i) audio[i] = 0.0f;
    auto source = std::make_shared<ArrayAudioSampleSource>(audio);
    ChunkProcessor processor(source, 320000, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    EXPECT_EQ(processor.speechEndSamples(), 288000);
    const auto starts = processor.silenceAlignedChunkStarts(239360, 207360, false, false);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], (ChunkProcessor::ChunkStartDecision{0, false, false}));
    EXPECT_TRUE(starts[1].pauseCut);
    EXPECT_GE(starts[1].start, 204800);
    EXPECT_LE(starts[1].start, 212480);
    ChunkProcessor silent(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(5000, 0.0f)), 5000,
                          AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    EXPECT_EQ(silent.speechEndSamples(), 5000);
}

class LongAudio : public ::testing::TestWithParam<AsrModelVersion> {};

TEST_P(LongAudio, WindowsDecodeOnThePoolAndMergeIntoOneTranscript)
{
    // A token every 8 frames over 40 s of audio, over a faint noise floor
    // that ends a little after the last token.
    std::vector<std::pair<int, int>> marks;
    std::vector<int> expected;
    for (int frame = 10; frame < 470; frame += 8) {
        const int token = 1 + (frame / 8) % 60;
        marks.emplace_back(frame, token);
        expected.push_back(token);
    }
    auto audio = markedAudio(640000, marks);
    for (std::size_t i = 0; i < 480 * 1280; ++i)
        if (audio[i] == 0.0f) audio[i] = (i % 2 ? 0.001f : -0.001f);
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 3}), fakeModels(GetParam(), markerScriptFor(GetParam())));
    std::mutex m;
    std::vector<int> windowsSeen;
    manager.setWindowHandler([&](const AsrManager::WindowProgress& p) {
        std::lock_guard lock(m);
        windowsSeen.push_back(p.index);
        EXPECT_GE(p.windowCount, 3);
    });
    auto stream = manager.transcriptionProgressStream();
    TdtDecoderState state(2);
    const auto result = manager.transcribe(audio, state);
    std::vector<int> ids;
    for (const auto& t : *result.tokenTimings) ids.push_back(t.tokenId);
    EXPECT_EQ(ids, expected);
    EXPECT_DOUBLE_EQ(result.duration, 40.0);
    EXPECT_GE(windowsSeen.size(), 3u);
    std::vector<double> progress;
    while (auto v = stream->next()) progress.push_back(*v);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_DOUBLE_EQ(progress.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Versions, LongAudio, ::testing::Values(AsrModelVersion::v2, AsrModelVersion::v3));

TEST(LongAudioCancellation, CancelStopsThePoolPromptly)
{
    auto slow = [](int frame, float marker, int last) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return markerScript(frame, marker, last);
    };
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 4}), fakeModels(AsrModelVersion::v3, slow));
    const vd::exec::CancelToken token;
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    TdtDecoderState state(2);
    {
        vd::exec::CancelScope scope(token);
        EXPECT_THROW(manager.transcribe(std::vector<float>(16000 * 120, 0.01f), state), CancellationError);
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vd::speech::test
