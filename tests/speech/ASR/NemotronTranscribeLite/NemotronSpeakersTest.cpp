// Speaker labels of Nemotron Transcribe Lite words: the frame arithmetic,
// the choice per word, and the diarizer running beside the recogniser.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/NemotronTranscribeLite.hpp"
#include "tests/speech/ASR/NemotronTranscribeLite/NemotronTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using S = NemotronTranscribeLiteSpeakers;
using Word = NemotronTranscribeLiteWord;
using namespace vd::speech::test;

// FRAMES frames of 8 slots, slot SPEAKER at LEVEL and the rest at 0.
std::vector<float> active(int frames, int speaker, float level = 0.9f) {
    // Frame by frame, 8 values each, so slot s of frame f is at f · 8 + s. The recogniser's side
    // expects the same layout.
    std::vector<float> p(static_cast<std::size_t>(frames) * 8, 0.0f);
    for (int f = 0; f < frames; ++f) p[static_cast<std::size_t>(f * 8 + speaker)] = level;
    return p;
}

// Since the values of a frame lie together, appending one part to another puts it later in time.
std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(NemotronLiteSpeakers, DownsampleAlignAndDrop) {
    // Groups of 8 frames averaged, a short last group over its own length.
    const std::vector<float> x = {1, 3, 5, 7, 9};
    // Groups of two: (1 + 3) / 2 = 2, (5 + 7) / 2 = 6, and the lone 9 divided by 1, not 2.
    EXPECT_EQ(S::downsample(x, 5, 1, 2), (std::vector<float>{2, 6, 9}));
    EXPECT_EQ(S::downsample(x, 5, 1, 8), (std::vector<float>{5}));
    EXPECT_TRUE(S::downsample({}, 0, 8, 8).empty());

    const std::vector<float> two = {1, 2, 3, 4};  // 2 frames of 2 slots
    // Cutting drops frames from the end; growing repeats the last frame, here 3, 4. With no frame
    // to repeat, the result is zeros.
    EXPECT_EQ(S::align(two, 2, 1), (std::vector<float>{1, 2}));
    EXPECT_EQ(S::align(two, 2, 4), (std::vector<float>{1, 2, 3, 4, 3, 4, 3, 4}));
    EXPECT_EQ(S::align({}, 2, 3), std::vector<float>(6, 0.0f));

    // Slot 0 active in 2 frames, slot 1 in 1: with 2 needed, slot 1 goes.
    const std::vector<float> activity = {0.9f, 0.6f, 0.9f, 0.2f, 0.1f, 0.5f};
    // Activity has to exceed the threshold: slot 1 has 0.6, 0.2 and 0.5, and the 0.5 does not
    // count. A slot that stays keeps its weak values as well, such as the 0.1 of slot 0.
    EXPECT_EQ(S::dropShortSpeakers(activity, 2, 0.5f, 2), (std::vector<float>{0.9f, 0, 0.9f, 0, 0.1f, 0}));
    EXPECT_TRUE(S::dropShortSpeakers({}, 2, 0.5f, 2).empty());
}

// Diarizer frames are averaged in eights to encoder frames of 80 ms, fitted to the encoder's
// count, rid of slots active in fewer than 25 frames, and then read at each word's start. Fitting
// has to come before dropping: in the last case speaker 6 has 5 frames of its own, and only the
// padding from 30 to 60 frames lifts it to 35 and keeps it.
TEST(NemotronLiteSpeakers, EachWordTakesTheSpeakerAtOrNearItsStart) {
    // 60 encoder frames (480 diarizer frames): speaker 2 for 30 frames,
    // then speaker 5 for 30.
    const auto p = joined({active(240, 2), active(240, 5)});
    // 2.3 s falls in frame 28, before the change at 30, and 2.45 s in frame 30, after it. 99 s
    // lies far past the end and takes the last frame.
    const std::vector<Word> words = {{"a", 0.0, {}}, {"b", 2.3, {}}, {"c", 2.45, {}}, {"d", 99.0, {}}};
    EXPECT_EQ(S::speakers(words, p, 480, 60, 8), (std::vector<int>{2, 2, 5, 5}));

    // A gap of silence: within 12 frames on either side the earlier side
    // is looked at first; beyond that the previous word's speaker holds.
    const auto gapped = joined({active(240, 2), active(8 * 40, 0, 0.0f), active(240, 5)});
    // Frames 41 (speaker 2 at 29 lies 12 back), 50 (nothing within 12)
    // and 58 (speaker 5 at 70 lies 12 ahead).
    const std::vector<Word> inGap = {{"x", 0.0, {}}, {"y", 3.28, {}}, {"z", 4.0, {}}, {"w", 4.65, {}}};
    EXPECT_EQ(S::speakers(inGap, gapped, 800, 100, 8), (std::vector<int>{2, 2, 2, 5}));

    // Equal activity: the lower slot.
    auto tied = joined({active(240, 3), active(240, 3)});
    // Slot 6 gets the very values of slot 3, so nothing but the order of the slots can decide.
    for (std::size_t f = 0; f < 480; ++f) tied[f * 8 + 6] = tied[f * 8 + 3];
    EXPECT_EQ(S::speakers({{"t", 1.0, {}}}, tied, 480, 60, 8), (std::vector<int>{3}));

    // Fewer than 25 encoder frames: every slot is dropped, every word 0.
    EXPECT_EQ(S::speakers(words, active(8 * 24, 4), 8 * 24, 24, 8), (std::vector<int>{0, 0, 0, 0}));
    // No diarizer frames, no encoder frames: 0 for everyone.
    EXPECT_EQ(S::speakers(words, {}, 0, 60, 8), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(S::speakers(words, p, 480, 0, 8), (std::vector<int>{0, 0, 0, 0}));
    // A short diarization is padded with its last frame.
    EXPECT_EQ(S::speakers({{"late", 4.5, {}}}, joined({active(200, 1), active(40, 6)}), 240, 60, 8),
              (std::vector<int>{6}));
}

// A diarizer that gives a fixed answer, or fails, or waits to be cancelled.
class FakeDiarizer : public SpeakerProbabilitySource {
public:
    // In the last mode the call returns only by way of a cancellation, so a caller that never
    // cancels would wait for it without end.
    enum class Mode { answer, fail, waitForCancel };
    explicit FakeDiarizer(Mode mode, SpeakerProbabilities answer = {}) : mode_(mode), answer_(std::move(answer)) {}

    SpeakerProbabilities speakerProbabilities(std::span<const float> samples, vd::ml::ComputeUnits units,
                                              const vd::exec::CancelToken& cancel) override {
        // Noted before the mode is looked at, so the values are there even when the call goes on
        // to throw.
        seenSamples = samples.size();
        seenUnits = units;
        if (mode_ == Mode::fail) throw std::runtime_error("the diarizer failed");
        if (mode_ == Mode::waitForCancel) {
            std::mutex lock;
            std::condition_variable woken;
            bool cancelled = false;
            // Declared after the mutex, the condition and the flag its callback refers to, so it
            // is destroyed before them. Registering comes before the lock is taken: a callback run
            // at once on this thread would otherwise block on a mutex the thread already holds.
            auto registration = cancel.onCancel([&] {
                std::lock_guard guard(lock);
                cancelled = true;
                woken.notify_all();
            });
            std::unique_lock guard(lock);
            // The flag is tested before sleeping, so a cancellation that came before the wait is
            // not missed.
            woken.wait(guard, [&] { return cancelled; });
            // Set as the last act before leaving, so a caller that sees it true knows the diarizer
            // was at its end.
            finished = true;
            throw vd::exec::CancelledError();
        }
        return answer_;
    }

    // Atomic because the call may run on another thread than the test that reads them.
    std::atomic<std::size_t> seenSamples{0};
    std::atomic<vd::ml::ComputeUnits> seenUnits{vd::ml::ComputeUnits::all};
    std::atomic<bool> finished{false};

private:
    Mode mode_;
    SpeakerProbabilities answer_;
};

class NemotronLiteLabelled : public ::testing::Test {
protected:
    void SetUp() override {
        // ▁he at 0.0 s, ▁world at 3.2 s.
        std::vector<int> script(81, 23862);
        script[0] = 10;
        // Step 80 at 0.04 s is 3.2 s. The 5 s of audio give 63 encoder frames and so 126 steps,
        // enough to reach it; shorter audio would lose the second word.
        script[80] = 12;
        writeNemotronTestSet(dir_.path(), {.script = script});
        manager_ = std::make_unique<NemotronTranscribeLiteManager>(
            NemotronTranscribeLiteModels::load(dir_.path(), vd::ml::ComputeUnits::cpuOnly));
    }
    // Comes before the manager, so it outlives it.
    vd::test::TempDir dir_;
    std::unique_ptr<NemotronTranscribeLiteManager> manager_;
    // 5 s: 500 diarizer frames, 63 encoder frames.
    std::vector<float> audio_ = std::vector<float>(80000, 0.01f);
};

TEST_F(NemotronLiteLabelled, WordsTakeTheDiarizersSpeakers) {
    // 3.2 s is encoder frame 40, diarizer frames 320 … 327, which belong to slot 4 since the
    // change is at 250. Averaged in eights, slot 1 is active in 31 frames and slot 4 in 32, so
    // both pass the minimum of 25.
    FakeDiarizer diarizer(FakeDiarizer::Mode::answer, {joined({active(250, 1), active(250, 4)}), 500});
    const auto result = manager_->transcribeWithSpeakers(audio_, vd::ml::ComputeUnits::cpuAndGPU, diarizer);
    EXPECT_EQ(diarizer.seenSamples.load(), audio_.size());
    EXPECT_EQ(diarizer.seenUnits.load(), vd::ml::ComputeUnits::cpuAndGPU);
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0], (Word{"he", 0.0, 1}));
    EXPECT_EQ(result.words[1].speaker, 4);
    // Set only when a diarizer ran; the plain transcription leaves it empty.
    ASSERT_TRUE(result.timings.diarizerSeconds);
    EXPECT_GE(*result.timings.diarizerSeconds, 0.0);
    EXPECT_GE(result.timings.totalSeconds, result.timings.encoderSeconds);
    const auto turns = result.turns();
    // The change of speaker splits the two words into two turns, and a turn starts with its first
    // word.
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1].speaker, 4);
    EXPECT_NEAR(turns[1].start, 3.2, 1e-9);
    EXPECT_EQ(turns[1].text(), "world");
}

TEST_F(NemotronLiteLabelled, TooFewProbabilitiesAreRefused) {
    // One value short of 8 · 500. Without the check, the last slot of the last frame would be read
    // past the end.
    FakeDiarizer diarizer(FakeDiarizer::Mode::answer, {std::vector<float>(8 * 499 + 7, 0.9f), 500});
    try {
        manager_->transcribeWithSpeakers(audio_, vd::ml::ComputeUnits::cpuOnly, diarizer);
        ADD_FAILURE() << "took 3999 values for 500 frames";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: The speaker diarizer gave 3999 probabilities for 500 frames; 8 speakers "
                     "need 4000");
    }
}

TEST_F(NemotronLiteLabelled, TheDiarizersErrorComesAfterTheTranscription) {
    FakeDiarizer diarizer(FakeDiarizer::Mode::fail);
    // The inner handler checks the text and throws again, so that the outer macro can check the
    // type. Without the second throw the macro would report that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                manager_->transcribeWithSpeakers(audio_, vd::ml::ComputeUnits::cpuOnly, diarizer);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "the diarizer failed");
                throw;
            }
        },
        std::runtime_error);
    // The recogniser stays usable.
    EXPECT_EQ(manager_->transcribe(audio_).text(), "he world");
}

// The transcription fails while the diarizer waits, and the caller gets the transcription's error,
// not the CancelledError that follows from it.
TEST_F(NemotronLiteLabelled, AFailedTranscriptionCancelsAndAwaitsTheDiarizer) {
    FakeDiarizer diarizer(FakeDiarizer::Mode::waitForCancel);
    // Below the 320 samples the recogniser needs, so its side fails without help from the test.
    const std::vector<float> tooShort(100, 0.0f);
    try {
        manager_->transcribeWithSpeakers(tooShort, vd::ml::ComputeUnits::cpuOnly, diarizer);
        ADD_FAILURE() << "transcribed 100 samples";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::invalidAudioData);
    }
    // The diarizer lives on this test's stack. Were the call to return before the diarizer had
    // ended, a running thread could go on using a destroyed object.
    EXPECT_TRUE(diarizer.finished.load());
}

// This way in loads its own models by download, so the script goes to the hub; the set written by
// the fixture is not used.
TEST_F(NemotronLiteLabelled, TheFrontLabelsWordsWhenGivenADiarizer) {
    vd::test::FakeModelHub hub{"CorvelInference/nemotron-3.5-transcribe-lite-coreml"};
    vd::test::HubEnvironment env{hub};
    std::vector<int> script(81, 23862);
    script[0] = 10;
    script[80] = 12;
    for (const auto& [path, bytes] : nemotronTestFiles({.script = script})) hub.put(path, bytes);
    vd::test::TempDir root;

    auto options = NemotronTranscribeLite::Options::defaults();
    options.modelsRoot = root.path();
    std::vector<double> progress;
    const auto plain = NemotronTranscribeLite::load(options, [&](double f) { progress.push_back(f); });
    ASSERT_FALSE(progress.empty());
    // The fractions end at exactly 1.0, which a caller can take as the sign of completion.
    EXPECT_EQ(progress.back(), 1.0);
    const auto words = plain->transcribe(audio_).words;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_FALSE(words[0].speaker);

    options.diarizer =
        std::make_shared<FakeDiarizer>(FakeDiarizer::Mode::answer, SpeakerProbabilities{active(500, 7), 500});
    const auto labelled = NemotronTranscribeLite::load(options)->transcribe(audio_);
    // Slot 7 holds for all 500 frames, so both words carry the same label and join into one turn.
    ASSERT_EQ(labelled.turns().size(), 1u);
    EXPECT_EQ(labelled.turns()[0].speaker, 7);
}

}  // namespace
}  // namespace vd::speech
