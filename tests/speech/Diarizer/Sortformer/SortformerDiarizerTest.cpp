// The streaming Sortformer diarizer: its mel stream (frame for frame the
// whole-recording features), when windows run, finalizing, audio refused or
// converted, enrolment, the configuration check, and what a failure in the
// middle of a run leaves behind.

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/exec/CancelToken.hpp"
#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "tests/speech/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/speech/Diarizer/Sortformer/ToneSpeakerModels.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech::test {
namespace {

// The models and recordings are written once and shared by the suite, so a test must not change
// them. What a test does change, its log capture and its diarizers, is made anew each time.
class SortformerDiarizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new fs::path(fs::temp_directory_path() / "sortformer-diarizer");
        // Both bundles are written for the same configuration. The second differs in its metadata,
        // which claims a chunk length of 12, so the size check has something to find.
        writeToneSortformer(*folder / "fast.mlmodelc", SortformerConfig::fastV2_1());
        writeToneSortformer(*folder / "mismatched.mlmodelc", SortformerConfig::fastV2_1(),
                            R"({"chunk_len": "12", "chunk_left_context": "1", "chunk_right_context": "7",
                                "fifo_len": "40", "spkcache_len": "188"})");
        writeToneRecording(*folder / "low.wav", {{"low", 3.0}});
        writeToneRecording(*folder / "quiet.wav", {{"quiet", 3.0}});
        writeToneRecording(*folder / "talk.wav", {{"quiet", 0.5}, {"low", 2.0}, {"high", 2.0}, {"quiet", 1.0}});
    }
    static void TearDownTestSuite() {
        fs::remove_all(*folder);
        delete folder;
    }

    // The tone model behind a relay the test can watch and break.
    std::shared_ptr<RelayModel> install(SortformerDiarizer& diarizer, const char* name = "fast.mlmodelc") {
        // The model comes through the real loader, and its main model is then wrapped. The relay
        // counts the calls, keeps the inputs and can throw at a chosen call, which the tests below
        // use to look inside a run.
        auto loaded = SortformerModels::load(diarizer.config(), *folder / name);
        auto relay = std::make_shared<RelayModel>(loaded.mainModel);
        diarizer.initialize(SortformerModels(diarizer.config(), relay, 0));
        return relay;
    }

    static std::vector<float> recording(const char* name) {
        // The file is converted to 16 kHz, so sample positions in the tests can be counted at 160
        // samples per mel frame.
        return AudioConverter(16000.0).resampleAudioFile(*folder / name);
    }

    static std::vector<float> noise(std::size_t n, unsigned seed = 1) {
        // A fixed seed keeps the noise the same from run to run.
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        std::vector<float> out(n);
        for (auto& v : out) v = d(random);
        return out;
    }

    vd::test::SpeechLogCapture log;
    // Static, because gtest builds a new fixture object for each test while the folder has to last
    // for the suite.
    static inline fs::path* folder = nullptr;
};

TEST_F(SortformerDiarizerTest, EveryProcessingCallNeedsAModel) {
    SortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    // One output frame covers 0.08 s, hence 1 / 0.08 = 12.5 frames per second.
    EXPECT_NEAR(*diarizer.modelFrameHz(), 12.5, 1e-5);
    const std::vector<float> audio(16000, 0.1f);
    diarizer.addAudio(audio);  // taken in, never run
    const std::vector<std::function<void()>> calls = {
        [&] { diarizer.process(); },
        [&] { diarizer.process(audio, std::nullopt); },
        [&] { diarizer.finalizeSession(); },
        [&] { diarizer.processComplete(audio); },
        [&] { diarizer.enrollSpeaker(audio, std::nullopt, "Ada"); },
    };
    // A call that returns normally is recorded as a failure, and the loop still tries the others.
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "ran without a model";
        } catch (const SortformerError& e) {
            EXPECT_STREQ(e.what(), "Sortformer diarizer not initialized. Call initialize() first.");
        }
    }
    install(diarizer);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(log.hasMessage("Sortformer initialized with pre-loaded models"));
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_TRUE(log.hasMessage("Sortformer resources cleaned up"));
    // After cleanup the diarizer is back in its first state, and processing is refused until the
    // next initialize.
    EXPECT_THROW(diarizer.process(), SortformerError);
}

TEST_F(SortformerDiarizerTest, StreamedFramesAreTheWholeRecordingsFrames) {
    SortformerDiarizer diarizer;
    auto relay = install(diarizer);
    // That is 72037 samples, or 72149 / 160 + 1 = 451 mel frames. The odd 37 samples keep the end
    // off a hop boundary.
    const auto audio = noise(45 * 1600 + 37);  // 4.5 s and a bit
    for (std::size_t at = 0; at < audio.size();) {
        // Pieces of 1 to 997 samples cut the stream at uneven places within a 160-sample hop, so
        // samples carried over between calls are put to the test. The 1 guarantees progress and
        // the minimum stops at the end.
        const std::size_t n = std::min<std::size_t>(1 + at % 997, audio.size() - at);
        diarizer.addAudio(std::span<const float>(audio).subspan(at, n));
        diarizer.process();
        at += n;
    }
    // Streaming holds back windows whose look-ahead has not arrived. Finalizing runs them with
    // what there is, so the comparison reaches the last frame.
    diarizer.finalizeSession();

    AudioMelSpectrogram whole;
    const auto mel = whole.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t frames = mel.melLength;
    ASSERT_EQ(frames, static_cast<std::int64_t>((audio.size() + 112) / 160 + 1));
    // Window k's core starts at 48k; its left context 8 frames before.
    std::int64_t core = 0;
    for (const auto& inputs : relay->inputsSeen) {
        // The first window has no left context, so its start is held at 0.
        const std::int64_t first = std::max<std::int64_t>(core - 8, 0);
        const auto length = static_cast<std::int64_t>(inputs.at("chunk_lengths").at(0));
        // The first window has 48 + 56 = 104 frames and the second 112 with its left context. Near
        // the end the look-ahead shrinks: the last core starts at 432, leaving 451 - 424 = 27
        // frames.
        ASSERT_EQ(length, std::min<std::int64_t>(core + 48 + 56, frames) - first) << "window at " << core;
        const auto& chunk = inputs.at("chunk");
        // Values past the valid length are padding and are not compared.
        for (std::int64_t i = 0; i < length * 128; ++i) {
            ASSERT_NEAR(chunk[i], mel.mel[first * 128 + i], 1e-4) << "window at " << core << " value " << i;
        }
        core += 48;
    }
    // Cores cover the recording without a gap, the last one in part: 451 frames take ten, so the
    // loop ends at 480. Output frames round up too, to (451 + 7) / 8 = 57.
    EXPECT_EQ(core, (frames + 47) / 48 * 48);
    EXPECT_EQ(diarizer.numFramesProcessed(), (frames + 7) / 8);
}

TEST_F(SortformerDiarizerTest, AWindowRunsOnceItsCoreAndLookAheadArrived) {
    SortformerDiarizer diarizer;
    auto relay = install(diarizer);
    // 104 mel frames need 160 × 103 + 200 samples.
    const auto audio = recording("talk.wav");
    // The first window needs 48 core and 56 look-ahead frames. The last of these is centred on
    // sample 160 × 103 = 16480 and reaches 200 further, to 16680. One sample fewer must not run
    // the model.
    EXPECT_FALSE(diarizer.process(std::span<const float>(audio).first(16679), std::nullopt));
    EXPECT_EQ(relay->callCount, 0);
    // The single missing sample completes the window, so samples from the earlier call must have
    // been kept.
    const auto update = diarizer.process(std::span<const float>(audio).subspan(16679, 1), std::nullopt);
    ASSERT_TRUE(update);
    // The six core frames are final. The seven look-ahead frames are tentative, since the next
    // window sees them again with more context.
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    EXPECT_EQ(diarizer.numFramesProcessed(), 6);
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 7);
    // 0.48 s more gives the next window, placed after the first.
    const auto next = diarizer.process(std::span<const float>(audio).subspan(16680, 7680), std::nullopt);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->chunkResult.startFrame, 6);
    EXPECT_EQ(diarizer.numFramesProcessed(), 12);
    // The FIFO has room for 40 frames, so both chunks of six are still in it and nothing has moved
    // to the speaker cache.
    EXPECT_EQ(diarizer.state().fifoLength, 12);
}

TEST_F(SortformerDiarizerTest, FinalizingConfirmsEveryFrameOnce) {
    SortformerDiarizer diarizer;
    install(diarizer);
    // 16000 samples are fewer than the 16680 of the first window, so the whole second is left to
    // finalizeSession: three windows giving 6, 6 and 1 frames.
    diarizer.addAudio(noise(16000));
    const auto update = diarizer.finalizeSession();
    ASSERT_TRUE(update);
    // 101 mel frames, 13 output frames, all final.
    EXPECT_EQ(diarizer.numFramesProcessed(), 13);
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 13);
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 0);
    // Speech open at the end is closed and, like everything, finalized.
    for (const auto& [slot, speaker] : diarizer.timeline()->speakers()) {
        EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
        EXPECT_TRUE(speaker->hasSegments());
    }
    // The session has already ended, so a second call has nothing to deliver.
    EXPECT_FALSE(diarizer.finalizeSession());

    // Audio after the end is dropped, with one warning until a reset.
    diarizer.addAudio(noise(1600));
    diarizer.addAudio(noise(1600));
    // Audio handed to process goes the same way as addAudio. Three dropped deliveries share the
    // one warning.
    EXPECT_FALSE(diarizer.process(noise(1600), std::nullopt));
    EXPECT_EQ(log.count("Audio added after finalizeSession is ignored; call reset() to start a new session"), 1u);
    EXPECT_FALSE(diarizer.process());
    // The reset reopens the session and empties the timeline. 17000 samples then suffice for a
    // first window, as in a new diarizer.
    diarizer.reset();
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
    EXPECT_TRUE(diarizer.process(noise(17000), std::nullopt));
}

TEST_F(SortformerDiarizerTest, FinalizingBeforeAnyAudio) {
    SortformerDiarizer diarizer;
    install(diarizer);
    // Finalizing ends the session even with no audio. The 20000 samples that follow would be
    // enough for a window, but they are dropped.
    EXPECT_FALSE(diarizer.finalizeSession());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    diarizer.addAudio(noise(20000));
    EXPECT_EQ(log.count("Audio added after finalizeSession is ignored; call reset() to start a new session"), 1u);
    EXPECT_FALSE(diarizer.process());
}

TEST_F(SortformerDiarizerTest, SourceRatesAreConvertedOrRefused) {
    SortformerDiarizer at16k;
    install(at16k);
    SortformerDiarizer at48k;
    install(at48k);
    const auto audio = recording("talk.wav");
    const auto up = AudioConverter(48000.0).resample(audio, 16000);
    const auto a = at16k.processComplete(audio, 16000.0);
    const auto b = at48k.processComplete(up, 48000.0);
    // Resampling up and back does not restore the exact samples, so lengths and segment counts are
    // compared, not values.
    EXPECT_EQ(a->numFrames(), b->numFrames());
    EXPECT_EQ(timelineSegments(*a).size(), timelineSegments(*b).size());

    SortformerDiarizer diarizer;
    install(diarizer);
    // NaN fails ordinary comparisons, so a check such as rate <= 0 alone would let it through.
    for (const double rate : {std::nan(""), 0.0, -8000.0, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(diarizer.addAudio(audio, rate), std::invalid_argument) << rate;
        EXPECT_THROW(diarizer.process(audio, rate), std::invalid_argument) << rate;
        EXPECT_THROW(diarizer.processComplete(audio, rate), std::invalid_argument) << rate;
    }
    try {
        diarizer.addAudio(audio, -8000.0);
    } catch (const std::invalid_argument& e) {
        // The message has to contain the offending rate, so a caller can see what was passed.
        EXPECT_NE(std::string(e.what()).find("-8000"), std::string::npos) << e.what();
    }
    // Nothing was half-added.
    EXPECT_FALSE(diarizer.finalizeSession());
    // An empty array delivers nothing.
    SortformerDiarizer empty;
    install(empty);
    // The rate is valid and differs from the target, so this covers an empty array that would need
    // conversion.
    empty.addAudio({}, 44100.0);
    EXPECT_FALSE(empty.process({}, std::nullopt));
}

TEST_F(SortformerDiarizerTest, UnreadableFilesGetTheConvertersErrorNamingTheFile) {
    SortformerDiarizer diarizer;
    install(diarizer);
    const auto corrupt = *folder / "corrupt.wav";
    // The header starts like a WAV file but leads nowhere, so the failure comes from reading the
    // contents, unlike the missing file beside it.
    vd::test::writeFile(corrupt, "RIFF....WAVEfmt garbage");
    for (const auto& file : {corrupt, *folder / "missing.flac"}) {
        try {
            diarizer.processComplete(file);
            ADD_FAILURE() << file;
        } catch (const std::exception& e) {
            // The exception type is left open. What matters is that the file's name appears in the
            // text.
            EXPECT_NE(std::string(e.what()).find(file.filename().string()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
}

TEST_F(SortformerDiarizerTest, AModelFromOtherSizesIsLoggedAndUsed) {
    SortformerDiarizer diarizer;
    diarizer.initialize(*folder / "mismatched.mlmodelc");
    EXPECT_TRUE(diarizer.isAvailable());
    // The mismatch is a warning, not a refusal: the diarizer is available afterwards and goes on
    // with its own sizes.
    EXPECT_EQ(log.withPrefix("Sortformer config mismatch").size(), 1u);
    EXPECT_TRUE(log.hasMessage(
        "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
        "much slower diarization. diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
        "model(chunkLen=12, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188). Construct SortformerDiarizer with "
        "the SortformerConfig matching the model variant."));
    EXPECT_TRUE(log.hasMessage("Initializing Sortformer diarizer (combined pipeline mode)"));
    // Matched by prefix, because the rest of the message holds a load time that changes from run
    // to run.
    EXPECT_EQ(log.withPrefix("Sortformer initialized in ").size(), 1u);
    diarizer.initialize(*folder / "fast.mlmodelc");
    // The second bundle's metadata agrees with the configuration, so the count stays at the one
    // message from before.
    EXPECT_EQ(log.withPrefix("Sortformer config mismatch").size(), 1u);
}

TEST_F(SortformerDiarizerTest, EnrolmentNamesTheSlotThatSpoke) {
    SortformerDiarizer diarizer;
    install(diarizer);
    const auto low = recording("low.wav");

    EXPECT_FALSE(diarizer.enrollSpeaker({}, std::nullopt, "Ada"));
    EXPECT_TRUE(log.hasMessage("Failed to enroll speaker named 'Ada' because no speech detected"));

    // 8000 samples are 0.5 s, below the 1.04 s that a chunk and its right context take, (6 + 7) ×
    // 0.08. The reason given differs from that for empty audio.
    EXPECT_FALSE(diarizer.enrollSpeaker(std::span<const float>(low).first(8000), std::nullopt, "Ada"));
    EXPECT_TRUE(
        log.hasMessage("Failed to enroll speaker named 'Ada': not enough audio was provided. Please provide "
                       "at least 1.04 seconds of speech."));

    // Three seconds are long enough for windows to run, so here it is the missing speech that
    // refuses enrolment. Without a name the message takes another form.
    EXPECT_FALSE(diarizer.enrollSpeaker(recording("quiet.wav"), std::nullopt, std::nullopt));
    EXPECT_TRUE(log.hasMessage("Failed to enroll speaker (no name) because no speech detected"));

    const auto ada = diarizer.enrollSpeaker(low, std::nullopt, "Ada");
    ASSERT_TRUE(ada);
    EXPECT_EQ(ada->index(), 0);
    EXPECT_EQ(ada->name(), "Ada");
    // Enrolment leaves the voice in the model's memory, but its audio is no part of the session:
    // the speaker has no segments, and the frame count and timeline start at 0.
    EXPECT_FALSE(ada->hasSegments());
    const auto state = diarizer.state();
    EXPECT_TRUE(log.hasMessage("Enrolled speaker named 'Ada' with 48000 samples (3.0s), spkcache=" +
                               std::to_string(state.spkcacheLength) + ", fifo=" + std::to_string(state.fifoLength)));
    // The sum is checked because enrolled frames may sit in either the FIFO or the cache.
    EXPECT_GT(state.fifoLength + state.spkcacheLength, 0);
    EXPECT_EQ(diarizer.timeline()->speakers().size(), 1u);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);

    // The same voice again under another name.
    EXPECT_FALSE(diarizer.enrollSpeaker(low, std::nullopt, "Bob"));
    EXPECT_TRUE(
        log.hasMessage("Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Ada' at "
                       "index 0 and overwritingAssignedSpeakerName=false"));
    // The refused attempt adds no second speaker, and slot 0 still holds the same one under the
    // old name.
    EXPECT_EQ(diarizer.timeline()->speakers().size(), 1u);
    EXPECT_EQ(diarizer.timeline()->speakers().at(0), ada);
    // The last argument allows the existing name to be replaced.
    const auto bob = diarizer.enrollSpeaker(low, std::nullopt, "Bob", true);
    ASSERT_TRUE(bob);
    EXPECT_TRUE(log.hasMessage("Newly-enrolled speaker named 'Bob' will overwrite the old one named Ada at index 0"));
    EXPECT_EQ(bob, ada);  // the slot's speaker, renamed
    EXPECT_EQ(bob->name(), "Bob");

    // A whole recording right after enrolment keeps the enrolled speaker...
    const auto timeline = diarizer.processComplete(recording("talk.wav"));
    ASSERT_TRUE(timeline->speakers().contains(0));
    EXPECT_EQ(timeline->speakers().at(0), bob);
    EXPECT_TRUE(bob->hasSegments());
    // ...but not after streamed audio.
    diarizer.process(recording("talk.wav"), std::nullopt);
    const auto fresh = diarizer.processComplete(recording("talk.wav"));
    // Slot 0 is filled by the same voice, but by a new speaker without a name, so the enrolment is
    // gone.
    EXPECT_EQ(fresh->speakers().at(0)->name(), std::nullopt);
}

TEST_F(SortformerDiarizerTest, AFailedWindowRunsAgainAndEveryOnsetKeepsItsTime) {
    // Half a second of quiet, 2 s of the low voice, 2 s of the high one,
    // 1 s of quiet: onsets at 0.5 s and 2.5 s.
    const auto audio = recording("talk.wav");
    // The first window takes 16680 samples and each further 7680 one more, so this split at 47400
    // samples, about 2.96 s, falls exactly where a window becomes complete. The high voice has
    // begun by then.
    const std::size_t firstPart = 4 * 7680 + 16680;  // four streaming windows
    const auto head = std::span<const float>(audio).first(firstPart);
    const auto rest = std::span<const float>(audio).subspan(firstPart);

    SortformerDiarizer reference;
    auto referenceRelay = install(reference);
    // The reference gets the same two pieces with no failure, so the failed runs can be compared
    // with it for equality.
    reference.process(head, std::nullopt);
    reference.process(rest, std::nullopt);
    reference.finalizeSession();
    const auto expected = timelineSegments(*reference.timeline());
    // The high voice's onset, as an uninterrupted stream places it.
    const auto high = std::find_if(expected.begin(), expected.end(),
                                   [&](const auto& s) { return s.speaker != expected.front().speaker; });
    // The recording has one low and one high part, so the first segment with another speaker than
    // the front one is the high voice. The tolerance of 0.16 s below is two output frames.
    ASSERT_NE(high, expected.end());
    EXPECT_NEAR(expected.front().start, 0.5, 0.16);
    EXPECT_NEAR(high->start, 2.5, 0.16);

    struct Case {
        const char* name;
        bool failInFinalize;
    };
    for (const Case c : {Case{"a streaming window", false}, Case{"a final window", true}}) {
        SCOPED_TRACE(c.name);
        SortformerDiarizer diarizer;
        auto relay = install(diarizer);
        if (!c.failInFinalize) {
            // The third call throws, after two windows of six frames have been delivered. Setting
            // failAt back to 0 turns the failure off.
            relay->failAt = 3;
            EXPECT_THROW(diarizer.process(head, std::nullopt), std::runtime_error);
            // The two windows that ran are delivered.
            EXPECT_EQ(diarizer.numFramesProcessed(), 12);
            EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 12);
            relay->failAt = 0;
            // The audio of the failed call is not sent again. It was kept, so adding the rest is
            // enough to resume with the third window.
            diarizer.process(rest, std::nullopt);
            diarizer.finalizeSession();
        } else {
            diarizer.process(audio, std::nullopt);
            // 5.5 s give 551 mel frames or 12 windows, ten of which run while streaming.
            // Finalizing therefore has two left, and the second fails. The next finalizeSession
            // has to run that one alone and still close the session.
            relay->failAt = relay->callCount + 2;
            EXPECT_THROW(diarizer.finalizeSession(), std::runtime_error);
            relay->failAt = 0;
            diarizer.finalizeSession();
        }
        // The failed window ran again with the same features and memory, so
        // every frame after it is where an unbroken stream puts it.
        ASSERT_EQ(relay->inputsSeen.size(), referenceRelay->inputsSeen.size());
        // The failed call does not appear among the inputs seen, or the sizes above would differ.
        // Comparing the full inputs also covers the cache and FIFO, so state changed before the
        // failure would show up here.
        for (std::size_t i = 0; i < relay->inputsSeen.size(); ++i) {
            EXPECT_EQ(relay->inputsSeen[i], referenceRelay->inputsSeen[i]) << "window " << i;
        }
        EXPECT_EQ(diarizer.numFramesProcessed(), reference.numFramesProcessed());
        EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), reference.timeline()->numFinalizedFrames());
        // The segments must be equal, not just close, since the inputs were the same.
        EXPECT_EQ(timelineSegments(*diarizer.timeline()), expected);
    }
}

TEST_F(SortformerDiarizerTest, AStoppedWholeRecordingKeepsTheWindowsThatRan) {
    const auto audio = recording("talk.wav");
    // A whole-recording call stopped by its caller keeps what ran.
    SortformerDiarizer whole;
    install(whole);
    // The scope makes the token visible to the code running on this thread, so the call itself
    // takes no token argument.
    vd::exec::CancelToken token;
    vd::exec::CancelScope scope(token);
    std::vector<std::int64_t> reported;
    EXPECT_THROW(whole.processComplete(audio, std::nullopt, std::nullopt, true,
                                       [&](std::int64_t processed, std::int64_t total, std::int64_t chunks) {
                                           reported.push_back(processed);
                                           EXPECT_EQ(total, static_cast<std::int64_t>(audio.size()));
                                           // Cancelling from the progress callback stops the run
                                           // at a known place: three windows are done and a fourth
                                           // must not start.
                                           if (chunks == 3) token.cancel();
                                       }),
                 vd::exec::CancelledError);
    // Progress is counted in samples, one core of 48 × 160 = 7680 at a time. Three windows of six
    // output frames make the 18 frames kept below.
    EXPECT_EQ(reported, (std::vector<std::int64_t>{7680, 15360, 23040}));
    EXPECT_EQ(whole.numFramesProcessed(), 18);
    EXPECT_EQ(whole.timeline()->numFinalizedFrames(), 18);
}

TEST_F(SortformerDiarizerTest, ShortModelOutputIsRefusedNamingIt) {
    // The first window: 104 mel frames, 13 output frames, no cache or FIFO,
    // so the update reads 13 × 4 probabilities and 13 × 512 embedding values.
    struct Case {
        std::int64_t predValues, embValues, length;
        std::string message;  // empty: accepted
    };
    // The first row holds 56 values where 52 are read, so a longer output is accepted. The others
    // fall short in one output each, and the last has fewer frames than its seven of right
    // context.
    const std::vector<Case> cases = {
        {56, 13 * 512, 13, ""},
        {40, 13 * 512, 13, "Inference failed: speaker_preds holds 40 values; the update reads 52"},
        {52, 12 * 512, 13, "Inference failed: chunk_pre_encoder_embs holds 6144 values; the update reads 6656"},
        {52, 13 * 512, 6, "Inference failed: chunk_pre_encoder_lengths is 6, fewer than the window's 7 context frames"},
    };
    for (const auto& c : cases) {
        // The lambda refers to the current case, which is sound because model and diarizer end
        // with the same loop pass.
        auto model = std::make_shared<CannedModel>([&](const vd::ml::FeatureProvider&) {
            vd::ml::DictionaryFeatureProvider out;
            out.set("speaker_preds", floats({1, c.predValues / 4, 4}, std::vector<float>(c.predValues, 0.9f)));
            out.set("chunk_pre_encoder_embs", floats({1, c.embValues / 512, 512}, {}));
            out.set("chunk_pre_encoder_lengths", integers(static_cast<std::int32_t>(c.length)));
            return out;
        });
        SortformerDiarizer diarizer;
        diarizer.initialize(SortformerModels(diarizer.config(), model, 0));
        try {
            // 16680 samples are just enough for one window, so the model is called once.
            diarizer.process(std::vector<float>(16680, 0.1f), std::nullopt);
            // Reaching this line means the output was accepted, which is right only for the case
            // without a message.
            EXPECT_TRUE(c.message.empty()) << c.message;
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // An accepted window adds 13 - 7 = 6 frames. A refused one leaves both the count and the
        // FIFO at 0, so the output must be checked before the state is changed.
        EXPECT_EQ(diarizer.numFramesProcessed(), c.message.empty() ? 6 : 0) << c.message;
        EXPECT_EQ(diarizer.state().fifoLength, c.message.empty() ? 6 : 0) << c.message;
    }
}

TEST_F(SortformerDiarizerTest, CallsFromSeveralThreadsRunOneAtATime) {
    SortformerDiarizer diarizer;
    install(diarizer);
    const auto audio = recording("talk.wav");
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // The recording is fed in steps of 0.1 s, so windows run in between and the other threads
        // meet the diarizer both idle and busy.
        for (std::size_t at = 0; at + 1600 <= audio.size(); at += 1600) {
            diarizer.process(std::span<const float>(audio).subspan(at, 1600), std::nullopt);
        }
        diarizer.finalizeSession();
        // Set after finalizing, so the other two threads keep calling during it and perhaps a
        // little after, when added audio is dropped.
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            const auto timeline = diarizer.timeline();
            for (const auto& [slot, speaker] : timeline->speakers()) (void)speaker->finalizedSegments();
            // The two counts come from separate calls, and windows may run between them. The 100
            // frames of slack allow for that.
            EXPECT_LE(timeline->numFinalizedFrames(), diarizer.numFramesProcessed() + 100);
            (void)diarizer.state();
        }
    });
    std::thread other([&] {
        while (!done) diarizer.addAudio(std::vector<float>(160, 0.0f));
    });
    feeder.join();
    reader.join();
    other.join();
    // The third thread mixes in an unpredictable amount of silence, so no fixed frame count can be
    // expected. Once the threads have joined, the two counts must agree exactly.
    EXPECT_EQ(diarizer.numFramesProcessed(), diarizer.timeline()->numFinalizedFrames());
}

}  // namespace
}  // namespace vd::speech::test
