// Live streams through the tiny Parakeet models: audio of 8, 13, 20 and 40
// seconds from WAV files made by sox (float and 16-bit, mono and stereo),
// the window schedule, confirmed and volatile text, token revisions that a
// subscriber applies, and seam drops and mid-word joins from real model
// runs.

#include "SlidingWindowTestSupport.hpp"

#include "tests/support/FakeModelHub.hpp"

#include <thread>

namespace vd::speech::test {
namespace {

using vd::test::SpeechLogCapture;

// Streams marked audio through the recogniser on the tiny models and checks what its subscribers
// and its final state show. Many tests take the same path: the audio goes through a WAV file into
// buffers, the manager decodes it window by window, finish flushes the rest, and the run is
// gathered here for comparison. Positions are samples at 16 kHz, with 1280 samples or 0.08 s to a
// frame. Tests of reset, cancel and publishing order drive the manager themselves, since they must
// act while it is running.
struct StreamRun {
    std::string finalText;
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    Drained<SlidingWindowTokenUpdate> revisions;
    std::vector<int> tokens;
    std::string confirmed;
    std::string volatileText;
};

// With subscribe off the revisions of the run stay empty, so a test that turns it off must not
// index them.
struct StreamOptions {
    bool subscribe = true;
    int channels = 1;
    bool sixteenBit = false;
    std::uint32_t bufferFrames = 16000;
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
};

// AUDIO as a sox WAV file, read back in buffers of its own format.
std::vector<vd::media::PcmBuffer> wavStream(const std::vector<float>& audio, const StreamOptions& options) {
    const fs::path folder = vd::test::makeTempFolder("sliding-window-audio-");
    fs::path wav = writeWav(folder, "speech", audio, options.channels);
    if (options.sixteenBit) {
        const fs::path narrow = folder / "speech16.wav";
        vd::test::runCommand(vd::test::findProgram("sox") + " '" + wav.string() + "' -e signed-integer -b 16 '" +
                             narrow.string() + "'");
        wav = narrow;
    }
    return wavBuffers(wav, options.bufferFrames);
}

// Subscribes before the first buffer, streams, then calls finish before draining, because finish
// flushes the last window and closes the token stream. The transcripts and tokens are read after
// that, so they hold the state at the end of the stream.
StreamRun stream(const std::vector<float>& audio, const StreamOptions& options = {}) {
    SlidingWindowAsrManager manager(options.config);
    manager.loadModels(tinyModels());
    auto updates = manager.transcriptionUpdates();
    std::optional<SlidingWindowAsrManager::TokenUpdates> tokens;
    if (options.subscribe) tokens = manager.tokenUpdates();
    manager.startStreaming(AudioSource::microphone);
    for (auto& buffer : wavStream(audio, options)) manager.streamAudio(std::move(buffer));
    StreamRun run;
    run.finalText = manager.finish();
    run.updates = drain<SlidingWindowTranscriptionUpdate>(updates).values;
    if (tokens) run.revisions = drain<SlidingWindowTokenUpdate>(*tokens);
    run.tokens = manager.accumulatedTokens();
    run.confirmed = manager.confirmedTranscript();
    run.volatileText = manager.volatileTranscript();
    return run;
}

std::vector<int> idsOf(const std::vector<TokenTiming>& timings) {
    std::vector<int> ids;
    for (const auto& t : timings) ids.push_back(t.tokenId);
    return ids;
}

TEST(SlidingWindowStream, EightSecondsAreOneFlushedWindowThatStaysVolatile) {
    SpeechLogCapture log;
    const StreamRun run = stream(spokenAudio(8, {{10, 1}, {40, 10}, {70, 12}}));
    // One revision for the flushed window and one terminal revision. 8 s is 128000 samples, short
    // of the 208000 that a first full window needs, so nothing is decoded until finish.
    ASSERT_EQ(run.revisions.values.size(), 2u);
    const auto& only = run.revisions.values[0].revision;
    EXPECT_EQ(only.window, (SampleRange{0, 128000}));
    EXPECT_EQ(only.center, (SampleRange{0, 128000}));
    EXPECT_TRUE(run.revisions.values[1].revision.isTerminal);
    ASSERT_EQ(run.updates.size(), 1u);
    EXPECT_EQ(run.updates[0].text, "the cat runs");
    EXPECT_FALSE(run.updates[0].isConfirmed);
    EXPECT_EQ(run.confirmed, "");
    EXPECT_EQ(run.volatileText, "the cat runs");
    EXPECT_EQ(run.finalText, "the cat runs");
    EXPECT_TRUE(log.hasMessage("VOLATILE (0.95): insufficient context (8.0s) - updated volatile 'the cat runs'"));
    // The count covers the spaces: 3 + 1 + 3 + 1 + 4 = 12.
    EXPECT_TRUE(log.hasMessage("Final transcription: 12 characters"));
}

TEST(SlidingWindowStream, ThirteenSecondsOfSixteenBitAudioDecodeAWindowAndAShortFlush) {
    const StreamRun run = stream(spokenAudio(13, {{10, 1}, {100, 10}, {150, 12}}), {.sixteenBit = true});
    ASSERT_EQ(run.revisions.values.size(), 3u);
    // The first window needs an 11 s chunk and 2 s of audio after it: 176000 + 32000 = 208000,
    // which 13 s just fills.
    EXPECT_EQ(run.revisions.values[0].revision.window, (SampleRange{0, 208000}));
    EXPECT_EQ(run.revisions.values[0].revision.center, (SampleRange{0, 176000}));
    // The 2 s left over are decoded with the 11 s before them.
    EXPECT_EQ(run.revisions.values[1].revision.window, (SampleRange{0, 208000}));
    EXPECT_EQ(run.revisions.values[1].revision.center, (SampleRange{176000, 208000}));
    EXPECT_EQ(run.finalText, "the cat runs");
}

TEST(SlidingWindowStream, TwentySecondsPublishRevisionsThatASubscriberApplies) {
    SpeechLogCapture log;
    const auto audio =
        spokenAudio(20, {{10, 1}, {30, 2}, {60, 10}, {150, 3}, {152, 4}, {170, 6}, {200, 11}, {230, 12}});
    const StreamRun run = stream(audio);
    ASSERT_FALSE(run.revisions.error);
    ASSERT_TRUE(run.revisions.ended);
    ASSERT_EQ(run.revisions.values.size(), 3u);
    const auto& first = run.revisions.values[0].revision;
    EXPECT_EQ(first.ordinal, 1);
    EXPECT_EQ(first.previousTokenCount, 0);
    EXPECT_EQ(first.retainedTokenCount, 0);
    EXPECT_EQ(first.window, (SampleRange{0, 208000}));
    EXPECT_EQ(first.center, (SampleRange{0, 176000}));
    // "▁the ▁big ▁cat ▁hel lo": the last word starts at index 3.
    EXPECT_EQ(first.stableTokenCount, 3);
    EXPECT_EQ(idsOf(run.revisions.values[0].tokens), (std::vector<int>{1, 2, 10, 3, 4}));
    // Timings start one frame before the emitting frame (the decoder's delay).
    EXPECT_DOUBLE_EQ(run.revisions.values[0].tokens[1].startTime, 29 * 0.08);
    const auto& flushed = run.revisions.values[1].revision;
    // The flush reaches back to fill 13 s: 320000 - 208000 = 112000. Its centre still starts where
    // the first one ended, at 176000.
    EXPECT_EQ(flushed.window, (SampleRange{112000, 320000}));
    EXPECT_EQ(flushed.center, (SampleRange{176000, 320000}));
    // Frames 150 and 152 lie inside this window too, but their tokens are already in the list, so
    // the revision brings only the three new ones. The seam message checked below counts those two
    // as leading current tokens.
    EXPECT_EQ(idsOf(run.revisions.values[1].tokens), (std::vector<int>{6, 11, 12}));
    const auto& terminal = run.revisions.values[2];
    EXPECT_TRUE(terminal.revision.isTerminal);
    // With the stream over no later window can change a word, so all 5 + 3 tokens are stable.
    EXPECT_EQ(terminal.revision.stableTokenCount, 8);
    EXPECT_TRUE(terminal.tokens.empty());

    RevisionApplier subscriber;
    for (const auto& update : run.revisions.values) subscriber.apply(update);
    EXPECT_TRUE(subscriber.terminal);
    EXPECT_EQ(subscriber.ids(), run.tokens);
    EXPECT_EQ(run.finalText, "the big cat hello world dog runs");
    EXPECT_TRUE(log.hasMessage("Window seam: dropped 0 trailing previous token(s), 2 leading current token(s)"));
    // The elapsed time differs from run to run, so it is copied from the logged line itself; the
    // text before it is 9 + 16 + 8 = 33 characters long. What this checks is the chunk number and
    // the text.
    EXPECT_TRUE(log.hasMessage("Chunk 2: 'world dog runs', time: " +
                               log.withPrefix("Chunk 2: 'world dog runs', time: ").at(0).substr(33)));
}

TEST(SlidingWindowStream, EachWindowPublishesItsRevisionBeforeItsUpdate) {
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming(AudioSource::system);
    EXPECT_EQ(manager.source(), AudioSource::system);
    // A reader that, on every update, counts the revisions already there.
    std::vector<std::size_t> revisionsSeen;
    // The reader runs beside the manager, so it may see revisions of later windows as well, but it
    // must not find fewer than one per update. Counting only after the stream would hide a wrong
    // order.
    std::thread reader([&] {
        std::size_t revisions = 0;
        while (auto update = updates.next()) {
            while (tokens.tryNext()) ++revisions;
            revisionsSeen.push_back(revisions);
        }
    });
    for (auto& buffer : wavStream(spokenAudio(40, {{10, 1}, {200, 2}, {400, 10}}), {}))
        manager.streamAudio(std::move(buffer));
    manager.finish();
    // Must come before join: until the update stream ends, the reader waits in next().
    manager.cancel();  // ends the update stream
    reader.join();
    ASSERT_EQ(revisionsSeen.size(), 4u);
    for (std::size_t i = 0; i < revisionsSeen.size(); ++i) EXPECT_GE(revisionsSeen[i], i + 1);
}

TEST(SlidingWindowStream, FortySecondsOfStereoAudioConfirmWindowByWindow) {
    const auto audio =
        spokenAudio(40, {{10, 1}, {100, 10}, {200, 11}, {300, 12}, {330, 13}, {420, 6}, {460, 2}, {480, 9}});
    const StreamRun run = stream(audio, {.channels = 2, .bufferFrames = 4410});
    std::vector<SampleRange> windows;
    std::vector<SampleRange> centers;
    for (const auto& update : run.revisions.values) {
        if (update.revision.isTerminal) continue;
        windows.push_back(update.revision.window);
        centers.push_back(update.revision.center);
    }
    // Past the first, full windows put 32000 samples of context on both sides of the centre:
    // 176000 - 32000 = 144000 and 352000 + 32000 = 384000. A fourth full one would need 528000 +
    // 176000 + 32000 = 736000 samples, more than the 640000 there are, so the flush takes the last
    // 208000, from 432000 on.
    EXPECT_EQ(windows, (std::vector<SampleRange>{{0, 208000}, {144000, 384000}, {320000, 560000}, {432000, 640000}}));
    EXPECT_EQ(centers, (std::vector<SampleRange>{{0, 176000}, {176000, 352000}, {352000, 528000}, {528000, 640000}}));
    ASSERT_EQ(run.updates.size(), 4u);
    EXPECT_EQ(run.updates[0].text, "the cat");
    EXPECT_EQ(run.updates[1].text, "dog");
    // "world" sits at frame 420, sample 537600, past this window's centre but within the audio it
    // hears. It is published here, and the flushed window, which covers that audio again, leaves
    // it out.
    EXPECT_EQ(run.updates[2].text, "runs fast world");
    EXPECT_EQ(run.updates[3].text, "big sing");
    for (const auto& update : run.updates) EXPECT_TRUE(update.isConfirmed);
    // A window's text enters as volatile; the next confirming window
    // promotes it.
    EXPECT_EQ(run.updates[0].confirmedTranscript, "");
    EXPECT_EQ(run.updates[0].volatileTranscript, "the cat");
    EXPECT_EQ(run.updates[1].confirmedTranscript, "the cat");
    EXPECT_EQ(run.updates[1].volatileTranscript, "dog");
    EXPECT_EQ(run.updates[3].confirmedTranscript, "the cat dog runs fast world");
    EXPECT_EQ(run.updates[3].volatileTranscript, "big sing");
    EXPECT_EQ(run.finalText, "the cat dog runs fast world big sing");
    // Token times are stream times.
    ASSERT_EQ(run.updates[3].tokenTimings.size(), 2u);
    // The fourth window opens at sample 432000, but the time is counted from the start of the
    // stream: frame 460 less the one frame of delay.
    EXPECT_DOUBLE_EQ(run.updates[3].tokenTimings[0].startTime, 459 * 0.08);
    EXPECT_EQ(run.updates[3].tokens(), (std::vector<std::string>{" big", " sing"}));
    EXPECT_EQ(run.updates[3].tokenIds, (std::vector<int>{2, 9}));
    EXPECT_FALSE(run.updates[3].ctcDetectedTerms);
    EXPECT_FALSE(run.updates[3].ctcReplacements);
}

TEST(SlidingWindowStream, ASeamDropTakesTheSupersededWordOutOfTheText) {
    // Window one (starting on a frame) hears "▁hel" at frame 155; window two
    // (starting half a frame in) hears "▁hello" there.
    auto audio = spokenAudio(20, {{10, 1}, {30, 2}, {60, 10}, {170, 6}, {200, 11}, {230, 12}});
    // The second window opens at 112000, which is 87.5 frames. Sample 155 * 1280 + 640 = 199040 is
    // thus the start of its frame 68, while 198400 falls in the middle of a frame; for the first
    // window it is the other way round.
    audio[155 * 1280] = static_cast<float>(3 / kMarkerScale);
    audio[155 * 1280 + 640] = static_cast<float>(5 / kMarkerScale);
    const StreamRun run = stream(audio);
    ASSERT_GE(run.revisions.values.size(), 2u);
    const auto& second = run.revisions.values[1];
    // The four are 1, 2, 10 and 3. Token 3 is dropped, and the new tokens go behind the three that
    // remain, starting with 5.
    EXPECT_EQ(second.revision.previousTokenCount, 4);
    EXPECT_EQ(second.revision.retainedTokenCount, 3);
    EXPECT_EQ(idsOf(second.tokens), (std::vector<int>{5, 6, 11, 12}));
    ASSERT_EQ(run.updates.size(), 2u);
    EXPECT_EQ(run.updates[0].volatileTranscript, "the big cat hel");
    EXPECT_EQ(run.updates[1].text, "hello world dog runs");
    // "hel" is gone before the volatile text is promoted, so it does not reach the confirmed
    // transcript.
    EXPECT_EQ(run.updates[1].confirmedTranscript, "the big cat");
    EXPECT_EQ(run.updates[1].volatileTranscript, "hello world dog runs");
    EXPECT_EQ(run.finalText, "the big cat hello world dog runs");
    RevisionApplier subscriber;
    for (const auto& update : run.revisions.values) subscriber.apply(update);
    EXPECT_EQ(subscriber.ids(), run.tokens);
}

TEST(SlidingWindowStream, AWindowThatOpensInsideAWordIsGluedOn) {
    // Window one hears only "▁hel" (on its frames); window two hears "lo"
    // and goes on.
    auto audio = spokenAudio(20, {{164, 4}, {170, 6}, {200, 11}, {230, 12}});
    // Frame 161 starts at 206080, before the first window ends at 208000, and frame 164 at 209920,
    // after it. For the second window 206080 is in the middle of a frame, so it hears only "lo".
    audio[161 * 1280] = static_cast<float>(3 / kMarkerScale);
    const StreamRun run = stream(audio);
    ASSERT_EQ(run.updates.size(), 2u);
    EXPECT_EQ(run.updates[0].text, "hel");
    // The update carries the window's own text; the transcripts already
    // hold the joined word.
    EXPECT_EQ(run.updates[1].text, "lo world dog runs");
    // "lo" does not start a word, so it is added to the volatile "hel" without a space before that
    // text is confirmed.
    EXPECT_EQ(run.updates[1].confirmedTranscript, "hello");
    EXPECT_EQ(run.updates[1].volatileTranscript, "world dog runs");
    EXPECT_EQ(run.finalText, "hello world dog runs");
}

TEST(SlidingWindowStream, ALowConfidenceWindowAppendsToTheVolatileText) {
    SpeechLogCapture log;
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
    config.confirmationThreshold = 0.96;  // the tiny joint is 0.95 sure
    const StreamRun run =
        stream(spokenAudio(20, {{10, 1}, {60, 10}, {200, 11}}), {.subscribe = false, .config = config});
    ASSERT_EQ(run.updates.size(), 2u);
    EXPECT_FALSE(run.updates[1].isConfirmed);
    EXPECT_EQ(run.confirmed, "");
    // Where a confirmed window would move "the cat" into the confirmed text, this one leaves it in
    // place and adds "dog" behind it.
    EXPECT_EQ(run.volatileText, "the cat dog");
    EXPECT_TRUE(log.hasMessage("VOLATILE (0.95): low confidence - updated volatile 'dog'"));
}

TEST(SlidingWindowStream, UnknownAndPiecelessTokensStayInTheListButNotTheText) {
    // "<unk>" (14) and an id beyond the vocabulary (9000), straight from
    // buffers of the recogniser's own format.
    const auto audio = spokenAudio(8, {{10, 1}, {20, 14}, {30, 9000}, {40, 10}});
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    manager.streamAudio(monoBuffer(audio));
    EXPECT_EQ(manager.finish(), "the cat");
    // Revisions count tokens by position in this list, so ids without text must keep their places.
    EXPECT_EQ(manager.accumulatedTokens(), (std::vector<int>{1, 14, 9000, 10}));
    const auto revisions = drain<SlidingWindowTokenUpdate>(tokens);
    ASSERT_FALSE(revisions.values.empty());
    EXPECT_EQ(idsOf(revisions.values[0].tokens), (std::vector<int>{1, 14, 9000, 10}));
    const auto published = drain<SlidingWindowTranscriptionUpdate>(updates).values;
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].text, "the cat");
    EXPECT_EQ(published[0].tokenIds, (std::vector<int>{1, 14, 9000, 10}));
    EXPECT_EQ(published[0].tokenTimings.size(), 3u);  // "<unk>" has no timing
}

TEST(SlidingWindowStream, EmptyAndNonFiniteBuffersNeverStopTheStream) {
    auto audio = spokenAudio(8, {{10, 1}, {40, 10}});
    audio[20 * 1280] = std::numeric_limits<float>::quiet_NaN();
    audio[25 * 1280] = std::numeric_limits<float>::infinity();
    audio[30 * 1280] = -std::numeric_limits<float>::infinity();
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    manager.startStreaming();
    manager.streamAudio(monoBuffer({}));
    manager.streamAudio(*vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(48000, 2), 16));
    manager.streamAudio(monoBuffer(audio));
    manager.streamAudio(monoBuffer({}));
    const std::string text = manager.finish();
    // Only the start of the text is pinned, which comes from frame 10, before the bad samples at
    // frames 20, 25 and 30; what is decoded after them is left open.
    EXPECT_EQ(text.rfind("the", 0), 0u);
    EXPECT_EQ(manager.failedWindowCount(), 0);
    EXPECT_EQ(manager.processedChunks(), 1);
}

TEST(SlidingWindowStream, AResetStartsTheWindowsAfreshAndEndsTheTokenStream) {
    SpeechLogCapture log;
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    manager.streamAudio(monoBuffer(spokenAudio(13, {{10, 1}, {100, 10}})));
    // Without this wait the reset could come before the first window was decoded, and the number
    // of updates and revisions left to drain would vary.
    ASSERT_TRUE(updates.next());  // the first window is done
    manager.reset();
    EXPECT_EQ(manager.confirmedTranscript(), "");
    EXPECT_EQ(manager.volatileTranscript(), "");
    EXPECT_TRUE(log.hasMessage("SlidingWindowAsrManager reset for source: microphone"));
    manager.streamAudio(monoBuffer(spokenAudio(8, {{20, 11}, {40, 12}})));
    EXPECT_EQ(manager.finish(), "dog runs");
    const auto after = drain<SlidingWindowTranscriptionUpdate>(updates).values;
    ASSERT_EQ(after.size(), 1u);
    // Times count from the reset.
    ASSERT_EQ(after[0].tokenTimings.size(), 2u);
    // Frame 20 less one frame of delay is 1.52 s; counted from the old stream it would be 13 s
    // later.
    EXPECT_DOUBLE_EQ(after[0].tokenTimings[0].startTime, 19 * 0.08);
    const auto revisions = drain<SlidingWindowTokenUpdate>(tokens);
    // The reset ends the token stream with a cancellation, so the subscriber has just the revision
    // from before it. The update stream stays open, which is why one more update could be drained
    // above.
    EXPECT_EQ(revisions.values.size(), 1u);
    EXPECT_TRUE(isCancelled(revisions.error));
}

TEST(SlidingWindowStream, CancelEndsBothStreamsAndDropsLaterAudio) {
    SpeechLogCapture log;
    SlidingWindowAsrManager manager;
    manager.loadModels(tinyModels());
    auto updates = manager.transcriptionUpdates();
    auto tokens = manager.tokenUpdates();
    manager.startStreaming();
    manager.streamAudio(monoBuffer(spokenAudio(13, {{10, 1}})));
    ASSERT_TRUE(updates.next());
    manager.cancel();
    EXPECT_TRUE(log.hasMessage("SlidingWindowAsrManager cancelled"));
    EXPECT_FALSE(updates.next());  // finished normally
    // The token stream ends differently: what is already queued can be read first, then next
    // throws.
    EXPECT_THROW(
        {
            while (tokens.next()) {
            }
        },
        vd::exec::CancelledError);
    // This audio is long enough for a window, but after cancel it is not decoded: the text is
    // still that of the first window and the chunk count stays at 1.
    manager.streamAudio(monoBuffer(spokenAudio(13, {{10, 10}})));
    EXPECT_EQ(manager.finish(), "the");
    EXPECT_EQ(manager.processedChunks(), 1);
    EXPECT_FALSE(log.hasMessage("Recognition task completed"));
}

TEST(SlidingWindowStream, AReplacedOrOrphanedUpdateStreamIsFinished) {
    // Declared outside the block so that it outlives the manager and can be read after its end.
    std::optional<SlidingWindowAsrManager::TranscriptionUpdates> second;
    {
        SlidingWindowAsrManager manager;
        manager.loadModels(tinyModels());
        auto first = manager.transcriptionUpdates();
        second = manager.transcriptionUpdates();
        EXPECT_FALSE(first.next());  // replaced: ends at once
        auto tokens = manager.tokenUpdates();
        manager.startStreaming();
        // 2 s is too short for a full window and finish is not called, so the manager goes away in
        // mid-stream.
        manager.streamAudio(monoBuffer(spokenAudio(2, {{5, 1}})));
    }
    // The recogniser is gone: its reader ends rather than waiting.
    EXPECT_FALSE(second->next());
}

}  // namespace
}  // namespace vd::speech::test
