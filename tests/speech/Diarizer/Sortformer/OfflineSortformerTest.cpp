// The offline Sortformer diarizer: where its windows fall, how their slots
// are stitched, the merged timeline, and what it refuses.

#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "platform/exec/CancelToken.hpp"
#include "speech/Diarizer/Sortformer/OfflineSortformer.hpp"
#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "tests/speech/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech::test {
namespace {

using vd::ml::DictionaryFeatureProvider;

// Samples giving FRAMES centred mel frames.
std::vector<float> noiseFor(std::int64_t frames, unsigned seed = 3) {
    // The fixed seed makes the noise repeat exactly, so two calls with the same arguments give the
    // same samples.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.2f, 0.2f);
    // This inverts the frame count samples → (samples + 112) / 160 + 1 and gives the fewest
    // samples that reach it: 10000 frames need 9999 × 160 - 112 = 1599728. FRAMES must be at least
    // 2, because 1 gives -112, which the cast turns into a huge size.
    std::vector<float> out(static_cast<std::size_t>((frames - 1) * 160 - 112));
    for (auto& v : out) v = d(random);
    return out;
}

// A model answering every window with ANSWER(window index, valid frames).
std::shared_ptr<CannedModel> answering(std::function<std::vector<float>(int, std::int64_t)> answer) {
    // The counter lives on the heap so that copies of the lambda made by std::function share it.
    // It runs on across processComplete calls, so a test whose answers depend on the window index
    // needs a fresh model for a second run.
    auto calls = std::make_shared<int>(0);
    return std::make_shared<CannedModel>([answer, calls](const vd::ml::FeatureProvider& inputs) {
        const auto length = static_cast<std::int64_t>(inputs.featureValue("mel_length")->multiArrayValue()->get(0));
        DictionaryFeatureProvider out;
        const auto values = answer((*calls)++, length);
        // The frame count in the shape comes from the answer's own size, not from the window's
        // valid length, which lets a test return too few frames on purpose.
        out.set("speaker_preds", floats({1, static_cast<std::int64_t>(values.size()) / 4, 4}, values));
        return out;
    });
}

// Repeats ROW once per output frame. Four-value rows give the frame-major layout of speaker_preds,
// where slot s of frame t is at t * 4 + s.
std::vector<float> constant(std::int64_t frames, std::vector<float> row) {
    std::vector<float> out;
    for (std::int64_t t = 0; t < frames; ++t) out.insert(out.end(), row.begin(), row.end());
    return out;
}

// A window is 3072 mel frames, or 384 output frames of 8 mel frames. The default overlap of 100
// output frames leaves a hop of 284, or 2272 mel frames, which gives the starts checked below. The
// fifth window holds the last 10000 - 9088 = 912 frames.
TEST(OfflineSortformerTest, WindowsOfTenThousandFrames) {
    vd::test::SpeechLogCapture log;
    auto model = answering([](int, std::int64_t) { return std::vector<float>(384 * 4, 0.0f); });
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(OfflineSortformerModels(diarizer.config(), model, 0));
    const auto audio = noiseFor(10000);
    EXPECT_EQ(audio.size(), 1599728u);
    const auto timeline = diarizer.processComplete(audio);
    EXPECT_TRUE(log.hasMessage("Offline diarization: 5 window(s), 1250 frames"));
    EXPECT_EQ(timeline->numFinalizedFrames(), 1250);

    AudioMelSpectrogram whole;
    // The reference is computed over the whole recording at once. Matching it shows that cutting
    // windows does not change the features at their edges.
    const auto mel = whole.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    ASSERT_EQ(model->calls.size(), 5u);
    const std::vector<std::int64_t> starts = {0, 2272, 4544, 6816, 9088};
    for (std::size_t w = 0; w < starts.size(); ++w) {
        const auto& input = model->calls[w].at("mel");  // band-major [128, 3072]
        // Here the first four windows are full, since even the fourth has 10000 - 6816 = 3184
        // frames left. The fifth has 912.
        const std::int64_t valid = std::min<std::int64_t>(3072, 10000 - starts[w]);
        EXPECT_EQ(model->calls[w].at("mel_length").at(0), valid);
        // Checking every ninth band at the first and last valid frame is enough to catch a shifted
        // start or a swapped layout. The window is band-major while the reference is frame-major,
        // hence the two index forms.
        for (std::int64_t b = 0; b < 128; b += 9) {
            for (const std::int64_t t : {std::int64_t{0}, valid - 1}) {
                ASSERT_NEAR(input[b * 3072 + t], mel.mel[(starts[w] + t) * 128 + b], 1e-4)
                    << "window " << w << " band " << b << " frame " << t;
            }
            // Past the valid frames the window is padded with zeros. A full window has no such
            // frame, and the index would fall into the next band.
            if (valid < 3072) { EXPECT_EQ(input[b * 3072 + valid], 0.0f); }
        }
    }
}

// The run ends with the first window that reaches past the audio. A window ending exactly at the
// last frame does not stop it, so 3072 frames get a second window from 2272 with 3072 - 2272 = 800
// valid frames.
TEST(OfflineSortformerTest, ExactlyOneWindowOfAudioStillRunsTheTail) {
    vd::test::SpeechLogCapture log;
    auto model = answering([](int, std::int64_t) { return std::vector<float>(384 * 4, 0.5f); });
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(OfflineSortformerModels(diarizer.config(), model, 0));
    diarizer.processComplete(noiseFor(3072));
    EXPECT_TRUE(log.hasMessage("Offline diarization: 2 window(s), 384 frames"));
    EXPECT_EQ(model->calls.at(1).at("mel_length").at(0), 800);

    // With 1000 frames the first window already reaches past the end, so no tail follows. The same
    // diarizer is used again without another initialize.
    diarizer.processComplete(noiseFor(1000));
    EXPECT_TRUE(log.hasMessage("Offline diarization: 1 window(s), 125 frames"));
}

TEST(OfflineSortformerTest, OverlappingWindowsAreAlignedAndAveraged) {
    // Window 0 hears slot 0 speak; every later window calls the same voice
    // slot 2, at 0.6.
    const auto answer = [](int window, std::int64_t) {
        return window == 0 ? constant(384, {0.9f, 0, 0, 0}) : constant(384, {0, 0, 0.6f, 0});
    };
    {
        OfflineSortformerDiarizer diarizer;
        diarizer.initialize(OfflineSortformerModels(diarizer.config(), answering(answer), 0));
        const auto timeline = diarizer.processComplete(noiseFor(5000));
        // Of 625 output frames, window 0 covers 0 to 383 and window 1 covers 284 to 624. Frames
        // 100, 300 and 500 therefore lie before, inside and after the overlap.
        const auto p = timeline->finalizedPredictions();
        ASSERT_EQ(p.size(), 625u * 4);
        EXPECT_FLOAT_EQ(p[100 * 4], 0.9f);               // first window alone
        EXPECT_FLOAT_EQ(p[300 * 4], (0.9f + 0.6f) / 2);  // the overlap, averaged on slot 0
        EXPECT_FLOAT_EQ(p[500 * 4], 0.6f);               // second window alone, on slot 0
        EXPECT_EQ(p[500 * 4 + 2], 0.0f);
        EXPECT_EQ(timeline->speakers().size(), 1u);
    }
    struct Case {
        std::int64_t overlap;
        std::int64_t windows;
    };
    // Without overlap nothing is carried across; beyond 383 frames the hop is
    // one frame; below 0 it is 0.
    for (const auto& c : std::vector<Case>{{0, 2}, {-5, 2}, {383, 18}, {1000, 18}}) {
        // The capture is made anew for each case, so a message logged by an earlier case cannot
        // satisfy this one.
        vd::test::SpeechLogCapture log;
        OfflineSortformerDiarizer diarizer(
            OfflineSortformerConfig(OfflineSortformerConfig::ModelPrecision::fp16, c.overlap));
        diarizer.initialize(OfflineSortformerModels(diarizer.config(), answering(answer), 0));
        const auto timeline = diarizer.processComplete(noiseFor(3200));
        // 3200 mel frames are 128 more than a window. With a hop of 8 mel frames the starts run 0,
        // 8, ... 136, because the window at 128 ends exactly at 3200 and does not stop the run: 18
        // windows. Without overlap the starts are 0 and 3072.
        EXPECT_TRUE(log.hasMessage("Offline diarization: " + std::to_string(c.windows) + " window(s), 400 frames"))
            << c.overlap;
        if (c.overlap <= 0) {
            // Output frame 390 belongs to the second window, which starts at 384. With no shared
            // frames to compare, its slots keep their own numbers and the one voice shows up as
            // two speakers.
            const auto p = timeline->finalizedPredictions();
            EXPECT_FLOAT_EQ(p[390 * 4 + 2], 0.6f);  // left in window slot 2
            EXPECT_EQ(timeline->speakers().size(), 2u);
        }
    }
}

TEST(OfflineSortformerTest, StitcherMatchesSlotsByCorrelation) {
    // Window slot 2 carries global slot 0's activity and slot 0 slot 2's;
    // 1 and 3 are silent in both.
    const std::vector<float> global = constant(10, {0.9f, 0, 0.3f, 0});
    const std::vector<float> window = constant(10, {0.3f, 0, 0.9f, 0});
    // The result is indexed by window slot and holds the global slot. Pairing 0.9 with 0.9 and 0.3
    // with 0.3 gives products summing to 0.9 per frame, against 0.54 for the identity.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 10, 4), (std::vector<std::int64_t>{2, 1, 0, 3}));
    // All silent: every score ties and the identity, visited first, wins.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>(40, 0.0f), window, 10, 4),
              (std::vector<std::int64_t>{0, 1, 2, 3}));
    // A rotation.
    const std::vector<float> rotated = constant(5, {0, 0.8f, 0.1f, 0.5f});
    const std::vector<float> back = constant(5, {0.8f, 0.1f, 0.5f, 0});
    // This case fixes the direction of the mapping, which a plain swap cannot: window slot 0
    // carries 0.8, found in global slot 1, so entry 0 is 1. The inverse would be 3, 0, 1, 2.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(rotated, back, 5, 4), (std::vector<std::int64_t>{1, 2, 3, 0}));
    // Too little to go on: the identity.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 0, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    // Ten frames of four slots need 40 values. With 39 the window is too short to read, so the
    // identity is returned.
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, std::span<const float>(window).first(39), 10, 4),
              (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(SortformerSpeakerStitcher::alignment(global, window, 10, 0).empty());
    // Many slots are matched without trying every order.
    std::vector<float> wide(12, 0.0f), shifted(12, 0.0f);
    // Each slot gets its own level from 1 to 12, moved one place on in the window, so one frame is
    // enough to tell the slots apart. Twelve slots have 479001600 possible orders.
    for (int s = 0; s < 12; ++s) {
        wide[s] = static_cast<float>(s + 1);
        shifted[(s + 1) % 12] = static_cast<float>(s + 1);
    }
    const auto many = SortformerSpeakerStitcher::alignment(wide, shifted, 1, 12);
    for (int w = 0; w < 12; ++w) EXPECT_EQ(many[(w + 1) % 12], w);
}

TEST(OfflineSortformerTest, RefusalsLeaveTheModelsInstalled) {
    OfflineSortformerDiarizer diarizer;
    try {
        diarizer.processComplete(noiseFor(100));
        FAIL() << "ran without a model";
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Sortformer diarizer not initialized. Call initialize() first.");
    }

    // The model gives 100 output frames whatever the window's length, so recordings up to 800 mel
    // frames fit and longer ones do not.
    diarizer.initialize(OfflineSortformerModels(
        diarizer.config(), answering([](int, std::int64_t) { return std::vector<float>(100 * 4, 0.5f); }), 0));
    // 1000 mel frames need 125 output frames: 500 values.
    try {
        diarizer.processComplete(noiseFor(1000));
        FAIL() << "read a short output";
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Inference failed: speaker_preds holds 400 values; the window uses 500");
    }
    // The refused run leaves the model in place. 700 mel frames need (700 + 7) / 8 = 88 output
    // frames, within the 100 this model gives.
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.processComplete(noiseFor(700))->numFinalizedFrames(), 88);

    // A timeline of three slots cannot take four-slot predictions.
    OfflineSortformerDiarizer three(OfflineSortformerConfig::offlineV2_1(), DiarizerTimelineConfig::defaults(3, 0.08f));
    three.initialize(OfflineSortformerModels(
        three.config(), answering([](int, std::int64_t) { return std::vector<float>(384 * 4, 0.5f); }), 0));
    // 800 mel frames give 100 output frames of four slots, and 400 values do not divide by 3. The
    // mismatch surfaces when the timeline takes the predictions, so the error is the timeline's
    // own type.
    try {
        three.processComplete(noiseFor(800));
        FAIL() << "accepted";
    } catch (const DiarizerTimelineError& e) {
        EXPECT_STREQ(e.what(), "The number of finalized predictions (400) isn't a multiple of the speaker count (3).");
    }
    EXPECT_TRUE(three.isAvailable());

    // Empty audio, and a bad rate.
    EXPECT_EQ(diarizer.processComplete(std::vector<float>{})->numFrames(), 0);
    EXPECT_THROW(diarizer.processComplete(noiseFor(100), 0.0), std::invalid_argument);

    // Stopped between windows by the caller's token.
    vd::exec::CancelToken token;
    // The token is cancelled before the call and 100 mel frames fit in one window, so the check
    // must take place even when no second window follows. The scope stays in force to the end of
    // the test, which is why this step comes last.
    token.cancel();
    vd::exec::CancelScope scope(token);
    EXPECT_THROW(diarizer.processComplete(noiseFor(100)), vd::exec::CancelledError);
}

TEST(OfflineSortformerTest, ASampleSourceGivesWhatTheArrayGives) {
    const auto answer = [](int window, std::int64_t valid) {
        std::vector<float> out(384 * 4, 0.0f);
        // The voice moves between slots 0 and 1 every 40 output frames, and odd windows swap the
        // two, so the stitcher has real work on both paths.
        for (std::int64_t t = 0; t < (valid + 7) / 8; ++t) out[t * 4 + (t / 40 + window) % 2] = 0.8f;
        return out;
    };
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(OfflineSortformerModels(diarizer.config(), answering(answer), 0));
    auto audio = noiseFor(7000);
    const auto fromArray = diarizer.processComplete(audio)->finalizedPredictions();
    // A new model restarts the window index at 0. 7000 mel frames take three windows, so the old
    // one would go on at index 3 and swap the slots.
    diarizer.initialize(OfflineSortformerModels(diarizer.config(), answering(answer), 0));
    // The samples are moved into the source, so the array run has to come first.
    const ArrayAudioSampleSource source(std::move(audio));
    EXPECT_EQ(diarizer.processComplete(source)->finalizedPredictions(), fromArray);
}

}  // namespace
}  // namespace vd::speech::test
