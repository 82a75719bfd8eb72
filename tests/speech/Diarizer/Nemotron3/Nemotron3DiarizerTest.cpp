/*
 * Runs the diarizer end to end on a synthetic recording of tone speakers, with small models
 * written to a temporary folder once for the suite. The same audio goes through as a whole, in
 * random pieces, under a speech mask, through the general probability source interface and with a
 * model made to fail. Results are mostly compared with those of a plain run, since chunking,
 * buffering and recovery must not change the probabilities. The fixture's static members share the
 * models and audio, while every test loads its own diarizers and so starts with fresh streaming
 * state. The last test needs no model and checks how probabilities become segments.
 */
#include "speech/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "platform/exec/CancelToken.hpp"
#include "speech/Diarizer/Clustering/DiarizationDER.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/speech/Diarizer/Nemotron3/ToneNemotron3Models.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech::test {
namespace {

// Chunks of 2 s with 0.32 s of context each side.
Nemotron3Config streamingConfig(bool split) { return Nemotron3Config(25, 4, 4, 20, 32, 10, "Tone.mlmodelc", split); }

// A model that fails from call FAIL_AT (from 1) while set.
class FailingModel : public vd::ml::Model {
public:
    explicit FailingModel(std::shared_ptr<vd::ml::Model> real) : real_(std::move(real)) {}
    // Description and configuration come from the wrapped model, so whoever inspects the wrapper
    // sees the real inputs, outputs and settings.
    const vd::ml::ModelDescription& description() const override { return real_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return real_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        ++calls;
        // The count is raised before the comparison, so failAt = 3 throws on the third call alone;
        // the fourth passes through to the real model again. At 0 nothing fails.
        if (failAt > 0 && calls == failAt) throw std::runtime_error("the model gave up");
        return real_->predict(inputs, options);
    }
    int failAt = 0;
    int calls = 0;

private:
    std::shared_ptr<vd::ml::Model> real_;
};

class Nemotron3DiarizerTest : public ::testing::Test {
protected:
    // Done once for the suite, as writing the models and resampling the recording would otherwise
    // repeat for every test. Tests must treat the shared files and vectors as read-only. The
    // process id in the folder name keeps test processes that run at the same time apart.
    static void SetUpTestSuite() {
        root = new fs::path(fs::temp_directory_path() / ("nemotron3-diarizer-" + std::to_string(::getpid())));
        writeToneNemotron3(*root / "full", streamingConfig(false));
        writeToneNemotron3(*root / "split", streamingConfig(true));
        writeToneNemotron3(*root / "offline", Nemotron3Config::offline());
        parts = new std::vector<ToneSpan>(toneMeeting(30));
        writeToneRecording(*root / "meeting.wav", *parts);
        // Resampled to 16 kHz, the rate behind the sample counts in these tests: 16000 samples are
        // one second.
        audio = new std::vector<float>(AudioConverter(16000.0).resampleAudioFile(*root / "meeting.wav"));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete parts;
        delete audio;
    }

    // Loads the models anew on each call, so two diarizers in one test share neither buffers nor
    // streaming state.
    static Nemotron3Diarizer diarizer(bool split) {
        const auto config = streamingConfig(split);
        return Nemotron3Diarizer(
            config, Nemotron3Models::load(config, *root / (split ? "split" : "full"), vd::ml::ComputeUnits::cpuOnly));
    }

    // Turns the probabilities into segments with a 0.5 threshold and 0.01 s frames, names the
    // speakers by slot number and scores them against the tones that were written.
    static double der(const Nemotron3Diarizer::Probabilities& p) {
        std::vector<DERSpeakerSegment> hypothesis;
        for (const auto& s : Nemotron3Diarizer::segments(p.probabilities, p.frameCount, 8, 0.5f, 0.01f, 0.0f)) {
            hypothesis.push_back({std::to_string(s.speakerIndex), s.startSeconds, s.endSeconds});
        }
        return DiarizationDER::compute(toneReference(*parts), hypothesis, 0.01, 0.25).der;
    }

    // The expected number of mel frames, one per 160 samples (10 ms). For 480000 samples it is
    // 480112 / 160 = 3000, plus 1 = 3001. No samples give no frames, though the formula alone
    // would give 1.
    static std::int64_t melFrames(std::size_t samples) {
        return samples == 0 ? 0 : (std::int64_t(samples) + 112) / 160 + 1;
    }

    static inline fs::path* root = nullptr;
    static inline std::vector<ToneSpan>* parts = nullptr;
    static inline std::vector<float>* audio = nullptr;
};

// The full and the split model must agree on every probability within 1e-4, and the speakers found
// must match the tones with an error rate of at most 5%.
TEST_F(Nemotron3DiarizerTest, BothFormsFindTheToneSpeakers) {
    auto full = diarizer(false);
    auto split = diarizer(true);
    const auto a = full.processComplete(*audio);
    const auto b = split.processComplete(*audio);
    EXPECT_EQ(a.frameCount, melFrames(audio->size()));
    ASSERT_EQ(a.probabilities.size(), static_cast<std::size_t>(a.frameCount * 8));
    ASSERT_EQ(b.frameCount, a.frameCount);
    for (std::size_t i = 0; i < a.probabilities.size(); ++i) {
        ASSERT_NEAR(a.probabilities[i], b.probabilities[i], 1e-4) << i;
    }
    EXPECT_LE(der(a), 0.05);
    // A chunk's core is 25 encoder frames, or 200 mel frames, and a part chunk at the end counts
    // too: 3001 frames would make (3001 + 199) / 200 = 16 chunks.
    EXPECT_EQ(full.lastProfile().chunkCount, (a.frameCount + 199) / 200);
    EXPECT_EQ(full.lastProfile().skippedChunks, 0);
    EXPECT_GT(full.state().spkcacheLength + full.state().fifoLength, 0);
}

TEST_F(Nemotron3DiarizerTest, OfflinePresetOverThirtySeconds) {
    const auto config = Nemotron3Config::offline();
    Nemotron3Diarizer d(config, Nemotron3Models::load(config, *root / "offline", vd::ml::ComputeUnits::cpuOnly));
    // Exactly 30 s, which gives 3001 frames and 3001 × 8 = 24008 probabilities. The offline core
    // is 340 × 8 = 2720 frames, so the remaining 281 need a second chunk.
    const std::vector<float> samples(audio->begin(), audio->begin() + 480000);
    const auto result = d.processComplete(samples);
    EXPECT_EQ(result.frameCount, 3001);
    EXPECT_EQ(result.probabilities.size(), 24008u);
    EXPECT_EQ(d.lastProfile().chunkCount, 2);
    EXPECT_EQ(d.lastProfile().skippedChunks, 0);

    // Empty audio after a real run must give an empty result, with nothing carried over from the
    // run before.
    const auto empty = d.processComplete({});
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_TRUE(empty.probabilities.empty());
}

TEST_F(Nemotron3DiarizerTest, StreamedInAnyPiecesMatchesTheWholeRecording) {
    auto whole = diarizer(false);
    const auto expected = whole.processComplete(*audio);
    auto stream = diarizer(false);
    // With no audio yet there is nothing to run, and asking is not an error.
    EXPECT_TRUE(stream.processBufferedAudio().empty());
    stream.appendAudio(std::span<const float>(*audio).first(16000));
    // One second: less than a core and its look-ahead.
    EXPECT_TRUE(stream.processBufferedAudio().empty());

    // A fixed seed keeps the cuts the same from run to run. Pieces go from a single sample to
    // 9000, so their ends fall at odd places within mel frames and chunks.
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    std::vector<float> got;
    std::int64_t frames = 0;
    const auto collect = [&](const std::vector<Nemotron3ChunkResult>& results) {
        for (const auto& r : results) {
            frames += r.frameCount;
            got.insert(got.end(), r.probabilities.begin(), r.probabilities.end());
        }
    };
    std::size_t at = 16000;
    std::size_t peakHeld = 0;
    while (at < audio->size()) {
        const std::size_t n = std::min(size(random), audio->size() - at);
        stream.appendAudio(std::span<const float>(*audio).subspan(at, n));
        at += n;
        collect(stream.processBufferedAudio());
        // Read after the finished chunks were taken, so it measures what is carried from one call
        // to the next.
        peakHeld = std::max(peakHeld, stream.frontend().heldMelFrames());
    }
    // The tail has no full look-ahead, so it stays buffered until the stream is closed. Without
    // this call the last frames would be absent from the totals below.
    collect(stream.finishStream());
    EXPECT_EQ(frames, expected.frameCount);
    EXPECT_EQ(stream.streamedFrameCount(), expected.frameCount);
    // Exact equality, not a tolerance: the floats may not depend on where the audio was cut.
    EXPECT_EQ(got, expected.probabilities);
    // Only what the next chunk needs is held.
    EXPECT_LE(peakHeld, static_cast<std::size_t>(32 + 200 + 32 + 60));
    // Closing twice is allowed, and the second call returns nothing.
    EXPECT_TRUE(stream.finishStream().empty());

    // A stream closed is refused more audio until a reset.
    EXPECT_EQ(errorOf([&] { stream.appendAudio(std::vector<float>(100, 0.1f)); }),
              "Invalid Nemotron 3 diarization state: appendAudio after finishStream; call reset() first");
    // The refused samples were not counted, so the check comes before any audio is taken in.
    EXPECT_EQ(stream.frontend().samplesReceived(), static_cast<std::int64_t>(audio->size()));
    stream.reset();
    EXPECT_NO_THROW(stream.appendAudio(std::vector<float>(100, 0.1f)));
    // The count starts again at 0 after a reset. These 100 samples make two mel frames, which
    // closing the stream returns as one short chunk.
    EXPECT_EQ(stream.frontend().samplesReceived(), 100);
    EXPECT_TRUE(stream.finishStream().size() == 1);

    auto silent = diarizer(false);
    EXPECT_TRUE(silent.finishStream().empty());
}

// When a chunk throws, results of chunks finished in the same call can't be returned by it. They
// are kept and handed out first by the next call, so a caller who catches the error and goes on
// loses the failed chunk alone.
TEST_F(Nemotron3DiarizerTest, ChunksRunBeforeAFailureAreStillReturned) {
    auto reference = diarizer(false);
    reference.appendAudio(*audio);
    const auto expected = reference.finishStream();
    // The model fails on its third call, so two chunks must come before the failure and at least
    // one after it.
    ASSERT_GE(expected.size(), 4u);

    const auto config = streamingConfig(false);
    auto loaded = Nemotron3Models::load(config, *root / "full", vd::ml::ComputeUnits::cpuOnly);
    auto failing = std::make_shared<FailingModel>(loaded.model);
    // A full graph has no host projection, hence the nullopt.
    Nemotron3Models models(config, failing, loaded.silenceEmbedding, std::nullopt, 0);
    // Without buffers, so the failure is not taken for a refused buffer
    // and retried.
    models.predictionOptions->outputBackings.clear();
    Nemotron3Diarizer d(config, models);
    failing->failAt = 3;
    d.appendAudio(*audio);
    EXPECT_EQ(errorOf([&] { d.processBufferedAudio(); }), "the model gave up");
    // Both finished chunks are counted already, although the caller hasn't received them yet.
    EXPECT_EQ(d.streamedFrameCount(), expected[0].frameCount + expected[1].frameCount);
    const auto next = d.processBufferedAudio();
    ASSERT_GE(next.size(), 2u);
    EXPECT_EQ(next[0].probabilities, expected[0].probabilities);
    EXPECT_EQ(next[1].probabilities, expected[1].probabilities);
    // The failed chunk is consumed; later chunks follow the two owed ones.
    std::int64_t total = 0;
    for (const auto& r : next) total += r.frameCount;
    EXPECT_EQ(total, d.streamedFrameCount());

    // A reset drops what was owed.
    failing->failAt = failing->calls + 1;
    d.reset();
    d.appendAudio(*audio);
    // failAt was set one past the calls made so far, so the first chunk after the reset fails.
    EXPECT_ANY_THROW(d.processBufferedAudio());
    d.reset();
    // The reset also drops the buffered audio. Had it stayed, the recording's later chunks would
    // run here.
    EXPECT_TRUE(d.processBufferedAudio().empty());
}

// The mask has one flag per mel frame, and a chunk runs if any flag in its 200 frame core is set.
// Frames past the end of the mask count as silent. Skipped chunks still fill their place in the
// output, so times don't shift.
TEST_F(Nemotron3DiarizerTest, SpeechMaskSkipsSilentChunks) {
    auto d = diarizer(false);
    const auto plain = d.processComplete(*audio);
    const std::int64_t n = plain.frameCount;
    // Number of 200 frame chunks, rounded up for a part chunk at the end.
    const std::int64_t chunks = (n + 199) / 200;
    struct Case {
        const char* name;
        std::vector<bool> mask;
        std::int64_t run;  // chunks given to the model
    };
    std::vector<bool> firstChunkOnly(static_cast<std::size_t>(n), false);
    // One flag is enough: frame 150 lies in the first core, frames 0 to 199.
    firstChunkOnly[150] = true;
    // An empty mask skips everything, unlike a call without a mask, which runs every chunk. With
    // 250 flags the second chunk (200 to 399) still has 50 set and runs; the third has none.
    const std::vector<Case> cases{
        {"all false", std::vector<bool>(static_cast<std::size_t>(n), false), 0},
        {"empty", {}, 0},
        {"ends inside the second chunk", std::vector<bool>(250, true), 2},
        {"longer than the audio", std::vector<bool>(static_cast<std::size_t>(n + 5000), true), chunks},
        {"speech in the first chunk only", firstChunkOnly, 1},
    };
    for (const auto& c : cases) {
        const auto result = d.processComplete(*audio, c.mask);
        EXPECT_EQ(result.frameCount, n) << c.name;
        EXPECT_EQ(d.lastProfile().chunkCount, c.run) << c.name;
        EXPECT_EQ(d.lastProfile().skippedChunks, chunks - c.run) << c.name;
        // Skipped chunks give zeros where the model would have spoken.
        for (std::int64_t f = c.run * 200; f < n; ++f) {
            for (int s = 0; s < 8; ++s) ASSERT_EQ(result.probabilities[f * 8 + s], 0.0f) << c.name << " " << f;
        }
        if (c.run == 0) {
            // The run before this one filled the cache, so zero lengths show both that
            // processComplete starts from a fresh state and that skipped chunks add nothing to it.
            EXPECT_EQ(d.state().spkcacheLength, 0) << c.name;
            EXPECT_EQ(d.state().fifoLength, 0) << c.name;
        }
    }
    // The first chunk run alone gives the same frames as without a mask.
    const auto first = d.processComplete(*audio, firstChunkOnly);
    EXPECT_TRUE(
        std::equal(first.probabilities.begin(), first.probabilities.begin() + 200 * 8, plain.probabilities.begin()));
}

TEST_F(Nemotron3DiarizerTest, AsSpeakerProbabilitySource) {
    auto d = diarizer(true);
    // Called through the base class, the result must be the same as from processComplete, value
    // for value.
    SpeakerProbabilitySource& source = d;
    const auto viaSource = source.speakerProbabilities(*audio, vd::ml::ComputeUnits::all, vd::exec::CancelToken());
    const auto direct = d.processComplete(*audio);
    EXPECT_EQ(viaSource.frameCount, direct.frameCount);
    EXPECT_EQ(viaSource.values, direct.probabilities);

    // The token is cancelled before the call, so this checks that cancelling ends in an exception
    // rather than in a partial result.
    vd::exec::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(source.speakerProbabilities(*audio, vd::ml::ComputeUnits::all, cancelled), vd::exec::CancelledError);
}

TEST(Nemotron3SegmentsTest, RunsAboveTheThreshold) {
    // Two slots, six frames of 0.1 s.
    const std::vector<float> p{
        0.9f, 0.5f,  //
        0.9f, 0.6f,  //
        0.1f, 0.6f,  //
        0.6f, 0.1f,  //
        0.9f, 0.7f,  //
        0.9f, 0.7f,
    };
    // The threshold is strict: slot 1 has exactly 0.5 in frame 0, so its first run starts at frame
    // 1 and covers 0.1 to 0.3 s. A run still open at the last frame ends there, at 6 × 0.1 = 0.6
    // s. Segments are ordered by start time, with the slots mixed.
    const auto segments = Nemotron3Diarizer::segments(p, 6, 2, 0.5f, 0.1f, 0.15f);
    const std::vector<Nemotron3Segment> expected{
        {0, 0.0f, 0.2f},
        {1, 0.1f, 0.3f},
        {0, 0.3f, 0.6f},
        {1, 0.4f, 0.6f},
    };
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(segments[i].speakerIndex, expected[i].speakerIndex) << i;
        EXPECT_NEAR(segments[i].startSeconds, expected[i].startSeconds, 1e-6) << i;
        EXPECT_NEAR(segments[i].endSeconds, expected[i].endSeconds, 1e-6) << i;
    }
    // Equal starts keep slot order; a frame count past the array reads nothing more.
    const auto same = Nemotron3Diarizer::segments(std::vector<float>{0.9f, 0.9f}, 5, 2, 0.5f, 0.01f, 0.0f);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[0].speakerIndex, 0);
    EXPECT_EQ(same[1].speakerIndex, 1);

    // A frame length of zero, below zero, NaN or infinity can't give usable times, so it is
    // refused. The text is compared by its beginning only.
    for (const float rate : {0.0f, -0.01f, std::nanf(""), INFINITY}) {
        EXPECT_TRUE(errorOf([&] {
                        Nemotron3Diarizer::segments(p, 6, 2, 0.5f, rate, 0.0f);
                    }).starts_with("Invalid Nemotron 3 diarization state: frameSeconds must be finite and above 0"))
            << rate;
    }
}

}  // namespace
}  // namespace vd::speech::test
