// The Nemotron Transcribe Lite recogniser over tiny real models: encoder
// and CTC-head windows seen through models that pass their input along,
// the greedy words, and recognition from samples and files.

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/media/WavFile.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "speech/Shared/ASRError.hpp"
#include "tests/speech/ASR/NemotronTranscribeLite/NemotronTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using namespace vd::speech::test;
using Manager = NemotronTranscribeLiteManager;

// Samples at 16 kHz of a sine whose frequency term moves with time, plus a faint second sine.
// Frames at different places therefore carry different features, which lets the encoder test
// notice a window cut at the wrong offset.
std::vector<float> tone(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * (300 + 200 * std::sin(t)) * t) +
                                      0.01 * std::sin(7919.0 * static_cast<double>(i)));
    }
    return audio;
}

// Writes a complete test set into the directory, then loads a manager from it on the CPU. The
// tests declare their directory before the manager, so the manager is destroyed while the
// directory still exists.
std::unique_ptr<Manager> managerFor(const vd::test::TempDir& dir, const NemotronTestOptions& options = {}) {
    writeNemotronTestSet(dir.path(), options);
    return std::make_unique<Manager>(NemotronTranscribeLiteModels::load(dir.path(), vd::ml::ComputeUnits::cpuOnly));
}

// The index of an id is its time: a step lasts 0.04 s, so ▁world at index 5 starts at 0.2 s. A
// repeat counts once only while nothing lies between: 10, 10 gives one "he", but 11, blank, 11
// gives "llo" twice, hence "hellollo".
TEST(NemotronLiteManager, GreedyWordsCollapseRepeatsAndJoinPieces) {
    const auto vocabulary = nemotronTestVocabulary();
    // The loader demands 23862 pieces, ids 0 to 23861, so the blank is the first id past the
    // vocabulary and has no text of its own.
    const int blank = 23862;
    using Words = std::vector<std::pair<double, std::string>>;
    struct Case {
        std::vector<int> ids;
        Words words;
    };
    // In the second case the special piece 13 sits between "llo" and "ing" and the two still join
    // to "lloing". In the third the word starts at the time of the bare "▁" (step 0), not at that
    // of "ing" (step 1).
    const Case cases[] = {
        // ▁he ▁he llo <blank> llo ▁world
        {{10, 10, 11, blank, 11, 12}, {{0.0, "hellollo"}, {0.2, "world"}}},
        // A special piece neither shows nor splits; a first piece without
        // "▁" opens a word.
        {{11, 13, 15, blank, 12}, {{0.0, "lloing"}, {0.16, "world"}}},
        // A bare "▁" opens a word that the next piece fills; an empty word
        // is dropped.
        {{14, 15, blank, 14, blank}, {{0.0, "ing"}}},
        // Out of the vocabulary, negative, or all blank: nothing.
        {{-1, 23863, 99999, blank, blank}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto words = Manager::greedyWords(c.ids, vocabulary);
        // An assertion, not an expectation: the loop below indexes both lists by the size of one,
        // so a difference has to end the test here.
        ASSERT_EQ(words.size(), c.words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_NEAR(words[i].first, c.words[i].first, 1e-9);
            EXPECT_EQ(words[i].second, c.words[i].second);
        }
    }
}

// A window is core begin, core end, context begin, context end, from (total, core length,
// context). Cores follow one another without gap or overlap, while the context reaches out on both
// sides and is clipped to 0 and the total. For 1200, 500 and 50 the middle core 500 … 1000 sees
// 450 … 1050, and the last one ends at 1200 for want of more. The widest windows, 400 + 4000 + 400
// = 4800 and 50 + 500 + 50 = 600, are the input lengths of the encoder and the CTC head.
TEST(NemotronLiteManager, WindowsHaveContextWhereTheRecordingHasIt) {
    using W = Manager::Window;
    EXPECT_EQ(Manager::windows(4000, 4000, 400), (std::vector<W>{{0, 4000, 0, 4000}}));
    EXPECT_EQ(Manager::windows(4001, 4000, 400), (std::vector<W>{{0, 4000, 0, 4001}, {4000, 4001, 3600, 4001}}));
    EXPECT_EQ(Manager::windows(501, 500, 50), (std::vector<W>{{0, 500, 0, 501}, {500, 501, 450, 501}}));
    EXPECT_EQ(Manager::windows(1200, 500, 50),
              (std::vector<W>{{0, 500, 0, 550}, {500, 1000, 450, 1050}, {1000, 1200, 950, 1200}}));
    EXPECT_TRUE(Manager::windows(0, 500, 50).empty());
}

TEST(NemotronLiteManager, NormalisationIsPerBinOverTheValidFrames) {
    // 3 frames of 2 bins, the last frame not valid.
    const std::vector<float> frameMajor = {1, 10, 3, 10, 100, 100};
    // The arguments are frames, valid frames and bins. The input goes frame by frame, the result
    // bin by bin: out[0] to out[2] are bin 0 over the three frames.
    const auto out = Manager::normalizePerFeature(frameMajor, 3, 2, 2);
    // The deviation divides by n - 1: bin 0 holds 1 and 3 with mean 2, so the variance is (1 + 1)
    // / 1 = 2. The epsilon is added after the root. Had the third frame counted, its 100 would
    // have moved both numbers.
    const float deviation = std::sqrt(2.0f) + 0.00001f;
    EXPECT_NEAR(out[0], -1 / deviation, 1e-6);
    EXPECT_NEAR(out[1], 1 / deviation, 1e-6);
    // Frames past the valid count come out as 0 instead of being scaled.
    EXPECT_EQ(out[2], 0.0f);
    // A constant bin is divided by the epsilon alone: its values are 0.
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], 0.0f);
}

// The test encoder copies mel frame 8g to its output frame g, so the joined states can be compared
// with features computed here over the whole recording. A core that is shifted, lost or given
// twice shows as a difference at some g.
TEST(NemotronLiteManager, EncoderWindowsCoverTheRecordingOnce) {
    for (const char* type : {"float32", "float16"}) {
        SCOPED_TRACE(type);
        vd::test::TempDir dir;
        auto manager = managerFor(dir, {.statesType = type});
        // 640,160 samples: 4,001 mel frames, two encoder windows (the second
        // with core 4000 … 4001 and context 3600 … 4001); 1,300,000: three.
        for (std::size_t samples : {std::size_t{320}, std::size_t{640000}, std::size_t{640160}, std::size_t{1300000}}) {
            SCOPED_TRACE(samples);
            const auto audio = tone(samples);
            const auto [states, n] = manager->encode(audio);
            // One mel frame for each whole 160 samples. The four lengths give 2, 4000, 4001 and
            // 8125 frames, and so 1, 500, 501 and 1016 encoder frames, rounded up.
            const int c = static_cast<int>(samples / 160);
            ASSERT_EQ(n, (c + 7) / 8);
            ASSERT_EQ(states.size(), 1280u * static_cast<std::size_t>(n));

            // What the windows should have seen: the normalised features.
            AudioMelSpectrogram mel({.window = nemotronTestWindow(), .filterbank = nemotronTestFilterbank()});
            // Centre padding yields one frame more than the c valid ones. It is computed and
            // handed on, but normalisation leaves it out of mean and deviation.
            const auto flat = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, c + 1);
            const auto features = Manager::normalizePerFeature(flat.mel, c + 1, c, 128);
            // A float16 keeps only 11 significant bits, so states of that type need the wider
            // tolerance.
            const double tolerance = std::string(type) == "float16" ? 1e-2 : 1e-6;
            double worst = 0;
            // Channels 0 to 1151 are the 128 mel bins nine times over. The step of 37 shares no
            // factor with 128, so the 32 channels looked at fall on 32 different bins.
            for (int k = 0; k < 1152; k += 37) {
                for (int g = 0; g < n; ++g) {
                    // Rows are c + 1 long because the extra frame keeps its place. The last index
                    // read, 8 · (n - 1), is at most c - 1 and so stays within the valid frames.
                    const double expected = features[static_cast<std::size_t>((k % 128) * (c + 1) + 8 * g)];
                    // States are stored channel by channel, n values each. The error is relative
                    // for values above 1 in size and absolute below, so features near 0 do not
                    // blow it up.
                    worst = std::max(worst, std::abs(states[static_cast<std::size_t>(k * n + g)] - expected) /
                                                std::max(1.0, std::abs(expected)));
                }
            }
            EXPECT_LE(worst, tolerance);
            // "enc_len" of the window each frame came from: the first window
            // holds min(c, 4400) frames, a later one up to 4,800.
            const auto encLen = [&](int g) { return states[static_cast<std::size_t>(1200 * n + g)]; };
            EXPECT_EQ(encLen(0), static_cast<float>((std::min(c, 4400) + 7) / 8));
            // Encoder frame 500 is the first of the second core (4000 / 8), and it exists only
            // above 4000 mel frames. With 4001 the window 3600 … 4001 holds 401 frames, so the
            // length is (401 + 7) / 8 = 51.
            if (c > 4000) { EXPECT_EQ(encLen(500), static_cast<float>((std::min(c, 8400) - 3600 + 7) / 8)); }
        }
    }
}

// Without a script the test head returns channels 0 and 1 of its input as the two ids of a frame,
// so the ids tell which frame went in where.
TEST(NemotronLiteManager, CtcHeadWindowsGiveTwoStepsPerFrame) {
    vd::test::TempDir dir;
    auto manager = managerFor(dir);
    // Cores of 500 frames: 1 and 500 need one window, 501 needs two and 1001 three, the later ones
    // with context that must be cut off again.
    for (int n : {1, 500, 501, 1001}) {
        SCOPED_TRACE(n);
        // Channel 0 of frame g names 100 + g, channel 1 names 50000 + g.
        std::vector<float> states(1280u * static_cast<std::size_t>(n), 0.0f);
        for (int g = 0; g < n; ++g) {
            states[static_cast<std::size_t>(g)] = static_cast<float>(100 + g);
            states[static_cast<std::size_t>(n + g)] = static_cast<float>(50000 + g);
        }
        const auto ids = manager->runCtcHead(states, n);
        ASSERT_EQ(ids.size(), 2u * static_cast<std::size_t>(n));
        for (int g = 0; g < n; ++g) {
            // Two steps to an encoder frame of 8 · 160 = 1280 samples (80 ms) is where the 0.04 s
            // of a step comes from. The ids from 50000 up lie outside the vocabulary and still
            // come back unchanged: dropping them is left to greedyWords.
            ASSERT_EQ(ids[static_cast<std::size_t>(2 * g)], 100 + g);
            ASSERT_EQ(ids[static_cast<std::size_t>(2 * g + 1)], 50000 + g);
        }
    }
}

TEST(NemotronLiteManager, TranscribesTimedWords) {
    vd::test::TempDir dir;
    auto manager = managerFor(dir, {.script = {10, 10, 11, 23862, 11, 12}});
    manager->warmup();
    // 16000 samples give 100 mel frames, 13 encoder frames and 26 steps. The six scripted ids fit,
    // and the steps after them are blank.
    const auto result = manager->transcribe(tone(16000));
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0], (NemotronTranscribeLiteWord{"hellollo", 0.0, std::nullopt}));
    EXPECT_EQ(result.words[1].text, "world");
    EXPECT_NEAR(result.words[1].start, 0.2, 1e-9);
    EXPECT_EQ(result.text(), "hellollo world");
    EXPECT_DOUBLE_EQ(result.durationSeconds, 1.0);
    EXPECT_FALSE(result.timings.diarizerSeconds);
    EXPECT_GT(result.timings.totalSeconds, 0);
    EXPECT_NEAR(result.rtfx(), result.durationSeconds / result.timings.totalSeconds, 1e-9);
    // Words without a speaker fall into one turn that has no speaker either.
    const auto turns = result.turns();
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_FALSE(turns[0].speaker);
    EXPECT_EQ(turns[0].text(), "hellollo world");

    // The same from a file at another rate.
    const fs::path wav = dir / "speech.wav";
    std::vector<float> stereo;
    // Each sample goes in twice, once per channel, as the file is interleaved stereo.
    for (float sample : tone(44100)) stereo.insert(stereo.end(), {sample, sample});
    vd::media::writeWavFile(wav, stereo.data(), 44100, 2, 44100, vd::media::WavEncoding::float32);
    // The scripted head ignores what it hears. Equal text therefore shows that the file was read
    // and gave enough steps, not that its samples match those above.
    EXPECT_EQ(manager->transcribe(wav).text(), "hellollo world");
    EXPECT_ANY_THROW(manager->transcribe(dir / "missing.wav"));
}

TEST(NemotronLiteManager, NoWordsAndBadInput) {
    vd::test::TempDir dir;
    auto manager = managerFor(dir, {.script = {23862}});
    // 320 samples make 2 mel frames, the fewest over which a deviation with n - 1 can be taken;
    // 319 make only one and are refused below.
    const auto result = manager->transcribe(tone(320));
    EXPECT_TRUE(result.words.empty());
    EXPECT_EQ(result.text(), "");
    EXPECT_TRUE(result.turns().empty());
    EXPECT_GT(result.rtfx(), 0);
    try {
        manager->transcribe(tone(319));
        ADD_FAILURE() << "319 samples transcribed";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::invalidAudioData);
    }
    // Cancelled before the call, so the expected outcome does not depend on timing.
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(manager->transcribe(tone(16000), cancel), vd::exec::CancelledError);
}

TEST(NemotronLiteManager, ModelOutputsSmallerThanTheirShapesAreRefused) {
    struct Case {
        NemotronTestOptions options;
        std::string message;
    };
    // The test models cut their outputs to these shapes. One second needs only 13 encoder frames,
    // which even 300 would hold, yet the check is against the full window of 600 frames and 1200
    // steps.
    const Case cases[] = {
        {{.statesShape = "[1, 1280, 300]"},
         "ASR processing failed: Model output states has shape [1, 1280, 300], smaller than [1, 1280, 600]"},
        {{.statesShape = "[1, 640, 600]"},
         "ASR processing failed: Model output states has shape [1, 640, 600], smaller than [1, 1280, 600]"},
        {{.tokenShape = "[1, 100]"},
         "ASR processing failed: Model output token_ids has shape [1, 100], smaller than [1200]"},
    };
    for (const auto& c : cases) {
        vd::test::TempDir dir;
        auto manager = managerFor(dir, c.options);
        try {
            manager->transcribe(tone(16000));
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // Tables that were not loaded by the loader are refused too.
    vd::test::TempDir dir;
    writeNemotronTestSet(dir.path());
    auto models = NemotronTranscribeLiteModels::load(dir.path(), vd::ml::ComputeUnits::cpuOnly);
    // Leaves 399 entries, changed after the loader's own check, so the constructor has to look at
    // the size itself.
    models.melWindow.pop_back();
    EXPECT_THROW(Manager{models}, ASRError);
}

TEST(NemotronLiteManager, WordsReadAndWriteJsonWithOrWithoutASpeaker) {
    // A word without a speaker writes no "speaker" key at all, not a null. Reading mirrors this: a
    // missing key gives an empty speaker, while a missing "text" throws.
    const nlohmann::json plain = NemotronTranscribeLiteWord{"hello", 0.24, std::nullopt};
    EXPECT_EQ(plain, nlohmann::json::parse(R"({"text": "hello", "start": 0.24})"));
    const nlohmann::json labelled = NemotronTranscribeLiteWord{"world", 1.5, 3};
    EXPECT_EQ(labelled, nlohmann::json::parse(R"({"text": "world", "start": 1.5, "speaker": 3})"));
    EXPECT_EQ(nlohmann::json::parse(R"({"text": "a", "start": 2})").get<NemotronTranscribeLiteWord>(),
              (NemotronTranscribeLiteWord{"a", 2.0, std::nullopt}));
    EXPECT_EQ(nlohmann::json::parse(R"({"text": "a", "start": 2, "speaker": 7})").get<NemotronTranscribeLiteWord>(),
              (NemotronTranscribeLiteWord{"a", 2.0, 7}));
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"start": 2})").get<NemotronTranscribeLiteWord>());
}

}  // namespace
}  // namespace vd::speech
