/*
 * Runs the recogniser on fake models whose joint answers follow markers placed in the audio, so
 * expected tokens and times can be worked out by hand. Below that level it drives ChunkProcessor
 * directly: a layout gives window starts, the starts become planned windows, and the tokens of
 * neighbouring windows are merged at their seam. One frame is 1280 samples, 0.08 s at 16 kHz, and
 * the tests use both units, so a number must be read as one or the other. The long-audio tests add
 * worker threads, and with them the window handler, the progress stream and cancellation.
 */
#include "FakeModels.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

namespace vd::speech::test {
namespace {

// The message checks tell the two refusals apart, since both arrive as ASRError.
TEST(AsrManager, RejectsUninitialisedAndTooShortInput) {
    AsrManager fresh;
    TdtDecoderState state(2);
    try {
        // One second of silence is long enough to pass the length check, so the refusal can come
        // from the absent models alone.
        fresh.transcribe(std::vector<float>(16000, 0.0f), state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "AsrManager not initialized. Call initialize() first.");
    }
    AsrManager loaded(ASRConfig(), fakeModels(AsrModelVersion::v3, markerScript));
    try {
        // 300 ms at 16 kHz is 4800 samples, so 4799 is the longest input that must still be
        // refused.
        loaded.transcribe(std::vector<float>(4799, 0.0f), state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    }
    // A wrong sample rate is refused by the constructor itself, before there are models or audio
    // to look at.
    EXPECT_THROW(AsrManager(ASRConfig({.sampleRate = 8000})), ASRError);
    loaded.cleanup();
    EXPECT_FALSE(loaded.isAvailable());
    // After cleanup a manager that once had models behaves like one that never did, even for input
    // of valid length.
    EXPECT_THROW(loaded.transcribe(std::vector<float>(16000, 0.0f), state), ASRError);
}

TEST(AsrManager, OneWindowBecomesResultWithTimings) {
    AsrManager manager(ASRConfig(), fakeModels(AsrModelVersion::v3, markerScript));
    TdtDecoderState state(2);
    // Each pair is a frame and the token to emit there. Token 5, marked at frame 3, is expected
    // from 0.16 to 0.24 s, which is 2 * 0.08 to 3 * 0.08; token 6, marked at frame 7, starts at 6
    // * 0.08 = 0.48 s. The start therefore lies one frame before the marked number.
    const auto result = manager.transcribe(markedAudio(16000, {{3, 5}, {7, 6}}), state);
    EXPECT_EQ(result.text, "w5 w6");
    EXPECT_DOUBLE_EQ(result.duration, 1.0);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 2u);
    EXPECT_NEAR((*result.tokenTimings)[0].startTime, 0.16, 1e-9);
    EXPECT_NEAR((*result.tokenTimings)[0].endTime, 0.24, 1e-9);
    EXPECT_NEAR((*result.tokenTimings)[1].startTime, 0.48, 1e-9);
    EXPECT_NEAR(result.confidence, 0.95f, 1e-6);
    // The caller's state is updated in place and holds the last emitted token after the call.
    EXPECT_EQ(state.lastToken, 6);
}

// Small tables with hand-made frames, one rule at a time. An empty side yields the other side
// unchanged, and single tokens one frame apart with different ids are both kept.
// enforceMonotonicTimestamps raises a frame to the highest one before it, so 5, 3, 7, 6 becomes 5,
// 5, 7, 7 without dropping a token.
TEST(ChunkMerge, MergeTables) {
    // Merging works on token lists alone, so a null source and a length of 0 are enough here; the
    // planning tests need a real length.
    ChunkProcessor processor(nullptr, 0, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    using Tokens = std::vector<TokenTuple>;
    auto tok = [](int id, int frame) { return TokenTuple{id, frame, 0.9f, 1}; };
    EXPECT_EQ(processor.mergeChunks({}, {tok(1, 0), tok(2, 1)}, nullptr, nullptr, std::nullopt),
              (Tokens{tok(1, 0), tok(2, 1)}));
    EXPECT_EQ(processor.mergeChunks({tok(1, 10)}, {tok(2, 11)}, nullptr, nullptr, std::nullopt),
              (Tokens{tok(1, 10), tok(2, 11)}));
    // Overlapping windows that decoded the same words once each.
    const Tokens left{tok(1, 100), tok(2, 110), tok(3, 120), tok(4, 130)};
    // Tokens 3 and 4 appear one frame later than on the left, 121 against 120 and 131 against 130.
    // They count as the same words, and the merged list keeps the left frames.
    const Tokens right{tok(3, 121), tok(4, 131), tok(5, 140), tok(6, 150)};
    EXPECT_EQ(processor.mergeChunks(left, right, nullptr, nullptr, std::nullopt),
              (Tokens{tok(1, 100), tok(2, 110), tok(3, 120), tok(4, 130), tok(5, 140), tok(6, 150)}));
    // 13 frames apart is outside the 1.0 s tolerance.
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({tok(1, 5), tok(2, 3), tok(3, 7), tok(4, 6)}),
              (Tokens{tok(1, 5), tok(2, 5), tok(3, 7), tok(4, 7)}));

    const Vocabulary vocabulary{{1, kMark + "the"}, {2, kMark + "The"}, {3, kMark + "end."}};
    // The same word twice in different case collapses to its lower-case token, whichever side it
    // is on, and the survivor keeps its own frame: 10 here, 20 in the swapped call below.
    auto collapsed = processor.collapseSeamWordDuplicates({tok(1, 10), tok(2, 20)}, vocabulary);
    EXPECT_EQ(collapsed, (Tokens{tok(1, 10)}));
    collapsed = processor.collapseSeamWordDuplicates({tok(2, 10), tok(1, 20)}, vocabulary);
    EXPECT_EQ(collapsed, (Tokens{tok(1, 20)}));
    // 30 frames are 2.4 s, too far apart to be one word heard twice, so both stay.
    EXPECT_EQ(processor.collapseSeamWordDuplicates({tok(1, 10), tok(2, 40)}, vocabulary).size(), 2u);
    EXPECT_EQ(processor.collapseSeamWordDuplicates({tok(3, 10), tok(2, 20)}, vocabulary).size(), 2u);
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    ASSERT_TRUE(variants);
    // The capitalised id 2 maps to the lower-case id 1, which lets a merge treat the two as equal.
    EXPECT_EQ(variants->at(2), 1);
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}));
}

// Two seams of a real 113 s passage as a trained model decoded them
// (frame:piece), each with the frames of the windows that meet there.
TEST(ChunkMerge, RealSeamsKeepOneCopyAndTheWordHeardWhole) {
    struct Case {
        const char* what;
        const char* left;
        const char* right;
        // Start and end frames of the left window, then of the right. {140, 327} and {320, 507}
        // are 187 frames each and share frames 320 to 327; the second case shares 563 to 647,
        // which is 84 frames.
        ChunkProcessor::SeamWindows seam;
        const char* merged;
    };
    const Case cases[] = {
        {"the windows share 7 frames; the left heard the word at its very end, 2 frames early",
         "294:▁a 297:▁cu 300:e 302:▁that 304:▁re 306:ach 307:ed 309:▁the 311:▁ch 312:ur 313:ch 316:. 318:▁Toda 319:y",
         "320:▁Toda 326:y 327:▁the 329:▁f 331:esti 334:val 337:▁last",
         {{140, 327}, {320, 507}},
         "▁a ▁cu e ▁that ▁re ach ed ▁the ▁ch ur ch . ▁Toda y ▁the ▁f esti val ▁last"},
        {"the left window ends 2 frames after the word it cut off; the right one heard it 82 frames in",
         "622:▁and 624:▁the 626:▁los 629:ers 631:▁by 633:▁the 634:▁first 637:▁ro 638:und 639:▁of 641:▁ch 643:allen "
         "644:ge 645:.",
         "622:▁and 624:▁the 626:▁los 630:ers 633:▁bu 635:y 636:▁the 638:▁first 641:▁ro 643:und 645:▁of 648:▁te "
         "651:a 653:. 656:▁In",
         {{460, 647}, {563, 750}},
         "▁and ▁the ▁los ers ▁bu y ▁the ▁first ▁ro und ▁of ▁te a . ▁In"},
    };
    const ChunkProcessor processor(nullptr, 0, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Vocabulary and ids start afresh for each case but are shared by its two sides, so a
        // piece decoded by both windows gets the same id. The merge could not match the sides
        // otherwise.
        Vocabulary vocabulary;
        std::map<std::string, int> ids;
        auto tokens = [&](const std::string& text) {
            std::vector<TokenTuple> out;
            std::istringstream in(text);
            for (std::string item; in >> item;) {
                const auto colon = item.find(':');
                const std::string piece = item.substr(colon + 1);
                // The size is read before the insertion, so new pieces are numbered 0, 1, 2 and so
                // on. For a known piece emplace inserts nothing and returns the existing entry.
                const auto [it, added] = ids.emplace(piece, static_cast<int>(ids.size()));
                if (added) vocabulary[it->second] = piece;
                out.push_back({it->second, std::stoi(item.substr(0, colon)), 1.0f, 2});
            }
            return out;
        };
        const auto left = tokens(c.left);
        const auto right = tokens(c.right);
        // Both token lists must be built before this point, because building them is what fills
        // the vocabulary.
        const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
        const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
        // The safe set can be dereferenced since the vocabulary is not empty; an empty one gives
        // no set, as MergeTables checks. Case variants may be absent and then go in as a null
        // pointer.
        const auto merged = processor.mergeChunks(left, right, &*safe, variants ? &*variants : nullptr, c.seam);
        std::string text;
        // The comparison is on the pieces, not their frames, so it does not fix which window's
        // timing survives for a word both heard.
        for (const auto& t : merged) text += (text.empty() ? "" : " ") + vocabulary.at(t.token);
        EXPECT_EQ(text, c.merged);
    }
}

TEST(ChunkPlanning, RegularPlanForV2WithMelContext) {
    ChunkProcessor processor(nullptr, 500000, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const auto layout = processor.chunkLayout(true, AsrModelVersion::v2);
    // 238080 samples are 186 frames, one fewer than the 187 (239360) used without mel context; the
    // missing frame is the 1280 samples of context in the plan below. The stride is the chunk less
    // the 2.0 s overlap: 238080 - 32000 = 206080.
    EXPECT_EQ(layout.chunkSamples, 238080);
    EXPECT_EQ(layout.strideSamples, 206080);
    const auto starts = processor.regularChunkStarts(layout.strideSamples);
    // Starts are 0, 206080 and 412160; the next, 618240, would lie past the 500000 samples.
    ASSERT_EQ(starts.size(), 3u);
    const auto plan = processor.planWindows(starts, layout, 0, false, 500000);
    ASSERT_EQ(plan.size(), 3u);
    // The window ends at 206080 + 238080 = 444160. The last one would reach 650240 and is cut to
    // the recording's 500000 samples, with its final flag set.
    EXPECT_EQ(plan[1], (ChunkProcessor::PlannedWindow{1, 206080, 0, 1280, 444160, 444160, false}));
    EXPECT_EQ(plan[2], (ChunkProcessor::PlannedWindow{2, 412160, 0, 1280, 500000, 500000, true}));
    // Samples divided by 1280: 206080 gives 161 and 444160 gives 347.
    EXPECT_EQ(ChunkProcessor::windowFrames(plan[1]), (ChunkProcessor::WindowFrames{161, 347}));
    EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::v3).strideSamples, 207360);
}

TEST(ChunkPlanning, SilenceStartsAndSpeechEnd) {
    // Loud audio with one quiet stretch around 13 s; speech ends at 18 s.
    std::vector<float> audio(320000, 0.0f);
    for (std::size_t i = 0; i < 288000; ++i) audio[i] = (i % 2 ? 0.2f : -0.2f);
    // The quiet stretch covers frames 160 to 166, and the regular start of 207360, frame 162,
    // falls inside it. The second start may move within the stretch but not out of it.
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
    // With no speech anywhere, the speech end falls back to the full length instead of 0.
    EXPECT_EQ(silent.speechEndSamples(), 5000);
}

// The scans over the whole recording run in blocks on the pool; whatever
// the width, they give what one pass from start to end gives.
TEST(ChunkPlanning, ScansInBlocksMatchOnePassAtAnyWidth) {
    // 70 s (several scan blocks, a part frame at the end): speech-like
    // bursts of varying loudness with pauses, and a stretch of digital
    // silence.
    const std::int64_t total = 16000 * 70 + 333;
    std::vector<float> audio(static_cast<std::size_t>(total), 0.0f);
    std::uint32_t seed = 7;
    for (std::int64_t i = 0; i < total; ++i) {
        // Unsigned arithmetic wraps, so the fixed seed gives the same audio on every run. The top
        // 24 bits are then scaled to noise from -0.5 to just under 0.5.
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        const bool pause = (i / 16000) % 7 == 3 || (i >= 16000 * 40 && i < 16000 * 44);
        const double level = pause ? 0.0005 : 0.05 + 0.04 * std::sin(static_cast<double>(i) / 9000.0);
        audio[static_cast<std::size_t>(i)] =
            (i >= 16000 * 50 && i < 16000 * 52) ? 0.0f : static_cast<float>(noise * level);
    }
    const ChunkProcessor processor(ArrayAudioSampleSource::borrowing(audio), total, AppLogger("ChunkProcessor"), 2.0,
                                   1280, 0);

    // Rounded up: 1120333 samples make 876 frames, the last holding 333 samples. Sums are added in
    // float in sample order because they are compared exactly below, where another order could
    // differ in the last bits.
    std::vector<float> sums(static_cast<std::size_t>((total + 1279) / 1280), 0.0f);
    for (std::int64_t i = 0; i < total; ++i) sums[static_cast<std::size_t>(i / 1280)] += audio[i] * audio[i];
    std::vector<float> rms;
    // Unlike the sums, the threshold uses whole frames and leaves the 333-sample tail out. Frames
    // of pure zeros are skipped too, so the digital silence from 50 to 52 s does not pull the
    // percentile down.
    for (std::int64_t offset = 0; offset + 1280 <= total; offset += 1280) {
        double sum = 0;
        for (std::int64_t i = offset; i < offset + 1280; ++i) sum += static_cast<double>(audio[i]) * audio[i];
        if (sum > 0) rms.push_back(static_cast<float>(std::sqrt(sum / 1280)));
    }
    std::sort(rms.begin(), rms.end());
    // Three tenths of the upper-quartile level, held between 0.0005 and 0.008.
    const float threshold = std::clamp(rms[rms.size() * 3 / 4] * 0.3f, 0.0005f, 0.008f);
    // Plans made at width 1 are the reference for the wider runs, once for each of the two flags.
    const auto starts = processor.silenceAlignedChunkStarts(239360, 207360, true, false, 1);
    const auto lateStarts = processor.silenceAlignedChunkStarts(239360, 207360, false, true, 1);
    EXPECT_GE(starts.size(), 5u);
    for (const std::size_t width : {1u, 3u, 4u, 16u}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(processor.frameEnergySums(width), sums);
        EXPECT_EQ(processor.adaptiveSpeechRmsThreshold(width), threshold);
        EXPECT_EQ(processor.silenceAlignedChunkStarts(239360, 207360, true, false, width), starts);
        EXPECT_EQ(processor.silenceAlignedChunkStarts(239360, 207360, false, true, width), lateStarts);
    }
}

class LongAudio : public ::testing::TestWithParam<AsrModelVersion> {};

TEST_P(LongAudio, WindowsDecodeOnThePoolAndMergeIntoOneTranscript) {
    // A token every 8 frames over 40 s of audio, over a faint noise floor
    // that ends a little after the last token.
    std::vector<std::pair<int, int>> marks;
    std::vector<int> expected;
    for (int frame = 10; frame < 470; frame += 8) {
        // Frames 10 to 466 give 58 tokens with ids 2 to 59. No id occurs twice, so a token lost or
        // doubled at a seam shows up in the comparison.
        const int token = 1 + (frame / 8) % 60;
        marks.emplace_back(frame, token);
        expected.push_back(token);
    }
    auto audio = markedAudio(640000, marks);
    // Just the zero samples are filled, which leaves the markers intact. The floor stops at frame
    // 480, or 38.4 s, and true silence follows.
    for (std::size_t i = 0; i < 480 * 1280; ++i)
        if (audio[i] == 0.0f) audio[i] = (i % 2 ? 0.001f : -0.001f);
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 3}), fakeModels(GetParam(), markerScriptFor(GetParam())));
    std::mutex m;
    std::vector<int> windowsSeen;
    // The handler can be called from several workers at once, hence the lock. The order of the
    // indices is not checked, just that at least three windows report.
    manager.setWindowHandler([&](const AsrManager::WindowProgress& p) {
        std::lock_guard lock(m);
        windowsSeen.push_back(p.index);
        EXPECT_GE(p.windowCount, 3);
    });
    // The stream is taken before transcribing and drained afterwards, so its values must be kept
    // until read, and it must end for the loop to finish.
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
    // Windows are handed out in order, whichever worker is free first.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

INSTANTIATE_TEST_SUITE_P(Versions, LongAudio, ::testing::Values(AsrModelVersion::v2, AsrModelVersion::v3));

TEST(LongAudioCancellation, CancelStopsThePoolPromptly) {
    // The sleep in each joint call keeps the workers busy, so that the cancel 50 ms in meets
    // unfinished windows.
    auto slow = [](int frame, float marker, int last) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return markerScript(frame, marker, last);
    };
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 4}), fakeModels(AsrModelVersion::v3, slow));
    const vd::exec::CancelToken token;
    // The token is captured by value; cancelling the copy must also cancel the one installed in
    // the scope below.
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    TdtDecoderState state(2);
    {
        // The scope makes the token current for this thread. The exception must reach the caller
        // from the pool, and as CancellationError rather than ASRError.
        vd::exec::CancelScope scope(token);
        EXPECT_THROW(manager.transcribe(std::vector<float>(16000 * 120, 0.01f), state), CancellationError);
    }
    // EXPECT_THROW does not leave the test on failure, so the join is reached; destroying a
    // joinable thread would end the process.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vd::speech::test
