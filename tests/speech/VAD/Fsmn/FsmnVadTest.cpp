// The FSMN detector through real model calls: windows and their seams, the
// scorer's input lengths, the refused model answers, the model lookup, the
// fetch, the front, and the decision rule replayed in Python.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "speech/Shared/ASRError.hpp"
#include "speech/VAD/Fsmn/FsmnVadManager.hpp"
#include "speech/VoiceActivity.hpp"
#include "tests/speech/VAD/Fsmn/FsmnTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/SoxFiles.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::frameSpelling;
using vd::test::RecordingModel;
using Segments = std::vector<FsmnVadSegment>;

// Each call writes its own set-N folder, so models of different options never overwrite each
// other. The parent folder is static and stays until the program ends.
FsmnVadModels loadedModels(const vd::test::FsmnModelOptions& options = {}) {
    static vd::test::TempDir folder;
    static int made = 0;
    const fs::path models = folder / ("set-" + std::to_string(made++));
    vd::test::writeFsmnModels(models, options);
    return FsmnVadModels::load(models);
}

// A detector whose two models are wrapped to record their calls. The recorders are new for each
// Detector, so call counts start at zero even when the loaded models are shared.
struct Detector {
    explicit Detector(const vd::test::FsmnModelOptions& options = {}) {
        static const FsmnVadModels standard = loadedModels();
        // The standard models are loaded once and reused when every option has its default. A
        // field added to FsmnModelOptions has to be compared here too, or a test that sets it
        // would silently get the standard models.
        const FsmnVadModels models = options.hop == 160 && options.maxFrames == (1 << 30) &&
                                             options.scoreRows == (1 << 30) && options.featuresOutput == "features" &&
                                             options.scoresOutput == "scores"
                                         ? standard
                                         : loadedModels(options);
        front = std::make_shared<RecordingModel>(models.preprocessor);
        scorer = std::make_shared<RecordingModel>(models.scorer);
        manager = std::make_unique<FsmnVadManager>(FsmnVadModels{front, scorer});
    }
    std::shared_ptr<RecordingModel> front;
    std::shared_ptr<RecordingModel> scorer;
    std::unique_ptr<FsmnVadManager> manager;
};

// Spells out runs of frames: {{0.0f, 100}, {1.0f, 300}} gives 400 values, 4 s at 10 ms a frame.
std::vector<float> repeated(std::initializer_list<std::pair<float, std::size_t>> runs) {
    std::vector<float> out;
    for (const auto& [value, count] : runs) out.insert(out.end(), count, value);
    return out;
}

TEST(FsmnVad, EmptyAudioRunsNoModel) {
    Detector d;
    EXPECT_TRUE(d.manager->detect(std::span<const float>()).empty());
    EXPECT_EQ(d.front->callCount() + d.scorer->callCount(), 0u);
}

TEST(FsmnVad, DecisionsThroughTheModels) {
    struct Case {
        const char* name;
        std::vector<float> silence;
        Segments expected;
    };
    // Times are in milliseconds. 100 frames of speech end at 1000, and the segment closes 130
    // later, at 1130, when silence follows; speech that lasts to the end of the audio closes at
    // the audio's end. A probability of 0.2 still counts as speech, 0.21 does not.
    const std::vector<Case> cases = {
        {"all speech", repeated({{0.0f, 1000}}), {{0, 10000}}},
        {"speech then silence", repeated({{0.0f, 100}, {1.0f, 300}}), {{0, 1130}}},
        {"the boundary value is speech", repeated({{0.2f, 100}, {0.21f, 300}}), {{0, 1130}}},
        {"silence only", repeated({{0.9f, 700}}), {}},
        // Past 60 s the segment is closed and the next opens 35 frames back:
        // they overlap, across the seam of two windows.
        {"longer than a minute", repeated({{0.0f, 6100}}), {{0, 60000}, {59660, 61000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detector d;
        EXPECT_EQ(d.manager->detect(frameSpelling(c.silence)), c.expected);
        // The rule alone, without models. If only the check above fails, the cause lies in the
        // windows or the model calls, not in the rule.
        EXPECT_EQ(FsmnVadManager::decide(c.silence), c.expected);
    }
}

TEST(FsmnVad, WindowSeamsKeepEveryFrameOnce) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Random values make a frame that is lost, doubled or shifted at a seam visible, which a
    // constant would hide. 6,500 frames need three windows.
    std::vector<float> silence(6500);
    for (auto& s : silence) s = unit(random);
    Detector d;
    // Compared exactly: the values pass through the models without rounding.
    EXPECT_EQ(d.manager->silenceProbabilities(frameSpelling(silence)), silence);
    const auto calls = d.front->calls();
    // A window holds 488,320 / 160 = 3,052 frames and the next one starts 3,050 later, so they
    // start at frames 0, 3,050 and 6,100. The two frames shared at each seam must appear once in
    // the result.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].at("waveform"), (std::vector<std::int64_t>{1, 488320}));
    EXPECT_EQ(calls[1].at("waveform"), (std::vector<std::int64_t>{1, 488320}));
    // The third window starts two frames before the end of what was kept.
    EXPECT_EQ(calls[2].at("waveform"), (std::vector<std::int64_t>{1, 6500 * 160 - 6100 * 160}));
}

TEST(FsmnVad, WindowEdges) {
    {
        Detector d;
        // Audio that ends exactly with the window must not start a second one for the overlap
        // alone.
        EXPECT_EQ(d.manager->silenceProbabilities(std::vector<float>(488320, 0.5f)).size(), 3052u);
        EXPECT_EQ(d.front->callCount(), 1u);
    }
    {
        // One sample more: a second window from (3,052 − 2) × 160.
        Detector d;
        d.manager->silenceProbabilities(std::vector<float>(488321, 0.5f));
        const auto calls = d.front->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].at("waveform"), (std::vector<std::int64_t>{1, 321}));
    }
}

TEST(FsmnVad, ScorerLengthIsTheSmallestThatHoldsTheFrames) {
    // The scorer takes 512, 1,024, 2,048 or 3,072 frames. The pairs sit on and just past those
    // lengths, and 3,052 is what a full window gives.
    const std::vector<std::pair<std::size_t, std::int64_t>> cases = {{1, 512},     {512, 512},   {513, 1024},
                                                                     {2048, 2048}, {2049, 3072}, {3052, 3072}};
    for (const auto& [frames, length] : cases) {
        SCOPED_TRACE(frames);
        Detector d;
        // The result has one value per real frame; the rows scored for padding are dropped.
        EXPECT_EQ(d.manager->silenceProbabilities(std::vector<float>(frames * 160, 0.5f)).size(), frames);
        ASSERT_EQ(d.scorer->callCount(), 1u);
        EXPECT_EQ(d.scorer->calls()[0].at("feats"), (std::vector<std::int64_t>{1, length, 400}));
    }
}

TEST(FsmnVad, AFrontEndOfTooManyFramesIsCutToTheScorersLength) {
    vd::test::FsmnModelOptions options;
    options.hop = 150;  // 3,255 frames from a full window
    Detector d(options);
    // The 183 frames past 3,072, the scorer's longest input, are left out without an error.
    EXPECT_EQ(d.manager->silenceProbabilities(std::vector<float>(488320, 0.5f)).size(), 3072u);
    EXPECT_EQ(d.scorer->calls()[0].at("feats"), (std::vector<std::int64_t>{1, 3072, 400}));
}

TEST(FsmnVad, RefusedModelAnswers) {
    struct Case {
        const char* name;
        vd::test::FsmnModelOptions options;
        std::size_t samples;
        std::string message;
    };
    vd::test::FsmnModelOptions twoFrames;
    // Two frames equal the overlap of two windows, so a step of 2 − 2 = 0 frames would never move
    // on.
    twoFrames.maxFrames = 2;
    vd::test::FsmnModelOptions shortScores;
    // 16,000 samples make 100 frames, for which this scorer returns only 10 rows.
    shortScores.scoreRows = 10;
    vd::test::FsmnModelOptions noFeatures;
    noFeatures.featuresOutput = "feature";
    vd::test::FsmnModelOptions noScores;
    noScores.scoresOutput = "score";
    // The first case needs more audio than one window holds, because the frame count is refused
    // only when another window has to follow.
    const std::vector<Case> cases = {
        // A full window of two frames would start the next window where this
        // one started.
        {"a full window of too few frames", twoFrames, 600000,
         "ASR processing failed: FSMN-VAD preprocessor FsmnVadPreprocessor gave 2 frames for a window of 488320 "
         "samples"},
        {"fewer rows of scores than frames", shortScores, 16000,
         "ASR processing failed: FSMN-VAD scorer FsmnVad gave scores of shape [1, 10, 3] for 100 frames"},
        {"no features", noFeatures, 16000, "ASR processing failed: FSMN-VAD preprocessor produced no `features`"},
        {"no scores", noScores, 16000, "ASR processing failed: FSMN-VAD scorer produced no `scores`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detector d(c.options);
        try {
            d.manager->detect(std::vector<float>(c.samples, 0.0f));
            // Reached only when detect returns, which is a failure for all of these cases.
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // Within one window two frames are just two frames.
    Detector d(twoFrames);
    // 1,000 samples would make 6 frames; the model's limit leaves 2, and with no window to follow
    // they are accepted.
    EXPECT_EQ(d.manager->silenceProbabilities(std::vector<float>(1000, 0.0f)).size(), 2u);
}

TEST(FsmnVadModelsTest, APackageIsCompiledAndItsCompiledCopyRemoved) {
    vd::test::TempDir dir;
    vd::test::writeFsmnModels(dir.path(), {}, true);
    // Only compiled models count as present, so a folder with the scorer as a package does not.
    EXPECT_FALSE(FsmnVadModels::modelsExist(dir.path()));
    const fs::path temporary = fs::temp_directory_path();
    // Counted after the test's own folder was made, so the count changes only if load leaves
    // something behind or another program writes to the temporary folder meanwhile.
    const std::size_t before = vd::test::entryCount(temporary);
    const FsmnVadModels models = FsmnVadModels::load(dir.path());
    EXPECT_EQ(vd::test::entryCount(temporary), before);
    // The model has to go on working after its compiled copy was deleted.
    EXPECT_EQ(FsmnVadManager(models).detect(frameSpelling(repeated({{0.0f, 200}}))), (Segments{{0, 2000}}));

    // The front end stays in place, so the error has to name the scorer.
    fs::remove_all(dir / "FsmnVad.mlpackage");
    try {
        FsmnVadModels::load(dir.path());
        ADD_FAILURE() << "loaded without a scorer";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    }
}

class FsmnFetch : public ::testing::Test {
protected:
    // The order of these members matters: the environment is built on the hub, and the root on the
    // environment's home.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    fs::path root = env.home() / "models";

    void SetUp() override {
        // This folder is gone when SetUp returns, so the hub can't rely on it when a test fetches
        // later.
        vd::test::TempDir dir;
        vd::test::writeFsmnModels(dir.path());
        hub.putAll(Repo(Repo::fsmnVad).remotePath(), vd::test::repositoryFiles(dir.path()));
    }
};

TEST_F(FsmnFetch, DownloadsOnlyWhatIsMissingOrWhenForced) {
    const fs::path folder = FsmnVadModels::download(false, {}, root);
    EXPECT_EQ(folder, root / "fsmn-vad");
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
    const auto fetched = hub.fetchedFiles().size();
    // Without this, the doubled count below would also hold for a hub that served nothing.
    EXPECT_GT(fetched, 0u);

    // The second call finds the models and fetches nothing; the forced one fetches every file
    // again. So the download message is logged twice in three calls and the other message once.
    EXPECT_EQ(FsmnVadModels::download(false, {}, root), folder);
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
    EXPECT_EQ(env.log().count("FSMN-VAD models already present at: " + folder.string()), 1u);

    FsmnVadModels::download(true, {}, root);
    EXPECT_EQ(hub.fetchedFiles().size(), 2 * fetched);
    EXPECT_EQ(env.log().count("Downloading FSMN-VAD models from HuggingFace..."), 2u);
}

TEST_F(FsmnFetch, TheFrontFindsSpeechInSamplesAndFiles) {
    FsmnVoiceActivityDetector detector({.modelsRoot = root});
    // Detection before prepare must throw; it does not fetch the models by itself.
    EXPECT_THROW(detector.speechSegments(std::vector<float>(1600, 0.0f)), std::exception);
    detector.prepare();
    EXPECT_TRUE(detector.isPrepared());
    // Speech lies from 500 to 1500 ms. The span opens 210 ms earlier, at 290, and closes 130 ms
    // later, at 1630.
    const auto samples = frameSpelling(repeated({{1.0f, 50}, {0.0f, 100}, {1.0f, 300}}));
    const std::vector<SpeechSpanMs> expected = {{290, 1630}};
    EXPECT_EQ(detector.speechSegments(samples), expected);
    vd::test::TempDir dir;
    // Storing the samples in a file may round them, but 0 and 1 are far from the boundary of 0.2,
    // so no frame changes sides.
    EXPECT_EQ(detector.speechSegments(vd::test::soxWrite(samples, dir / "speech.flac")), expected);
}

TEST(FsmnRules, RandomSequencesMatchThePythonReplay) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3 with numpy is missing";
    // The seed repeats the same run, but no answers are stored: Python works them out from the
    // sequences written below, so other random values would serve as well.
    std::mt19937 random(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::vector<float>> sequences;
    for (int n = 0; n < 120; ++n) {
        std::vector<float> s;
        // Every tenth sequence lasts 140 s, long enough for the rule that closes a segment after a
        // minute. The others are shorter than 25 s and may be empty.
        const std::size_t length = n % 10 == 0 ? 14000 : random() % 2500;
        while (s.size() < length) {
            // Runs of speech and silence with noisy frames inside them.
            const bool speech = random() % 2 == 0;
            // Runs of up to 40 s in the long sequences, and neighbours of the same kind join, so
            // speech can pass the minute.
            const std::size_t run = 1 + random() % (n % 10 == 0 ? 4000 : 120);
            for (std::size_t i = 0; i < run && s.size() < length; ++i) {
                const bool flip = random() % 8 == 0;
                // Speech frames fall below 0.2 and silent ones from 0.2 up to 1. One frame in
                // eight takes the other side.
                const float v = (speech != flip) ? 0.2f * unit(random) : 0.2f + 0.8f * unit(random);
                // About one frame in fifty is exactly 0.2, where "at most" and "less than" give
                // different answers.
                s.push_back(random() % 50 == 0 ? 0.2f : v);
            }
        }
        sequences.push_back(std::move(s));
    }
    vd::test::TempDir dir;
    {
        // The braces close the file, which writes out its buffer before Python reads it.
        std::ofstream out(dir / "cases.json");
        out << nlohmann::json{{"fsmn", sequences}}.dump();
    }
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/VAD/reference/vad_rules.py",
                        {(dir / "cases.json").string(), (dir / "expected.json").string()});
    std::ifstream in(dir / "expected.json");
    const auto expected = nlohmann::json::parse(in)["fsmn"];
    // Stops here on a mismatch, since the loop indexes expected by our own count.
    ASSERT_EQ(expected.size(), sequences.size());
    std::size_t segments = 0;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        Segments theirs;
        for (const auto& s : expected[i]) theirs.push_back({s[0].get<std::int64_t>(), s[1].get<std::int64_t>()});
        const Segments ours = FsmnVadManager::decide(sequences[i]);
        EXPECT_EQ(ours, theirs) << "sequence " << i;
        segments += ours.size();
    }
    // More than one segment per sequence on average, so the two sides can't have agreed merely by
    // finding nothing.
    EXPECT_GT(segments, sequences.size());
}

}  // namespace
}  // namespace vd::speech
