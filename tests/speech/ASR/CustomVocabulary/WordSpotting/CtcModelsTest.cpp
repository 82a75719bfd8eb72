/*
 * Checks how CTC model sets are found, loaded, downloaded and described, and how their vocabulary
 * is parsed. The plain tests build small folders by hand, while the CtcModelsHub tests fetch from
 * a fake hub whose request count tells a cached load from a fetched one. Several tests change one
 * folder step by step, so each check depends on the writes and removals before it. Log messages
 * are compared as well, because they show which path a load took.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "speech/ASR/Parakeet/AsrModelsError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "tests/speech/ASR/CustomVocabulary/WordSpotting/WordSpottingTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyCtcModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::FakeModelHub;

constexpr const char* kRepo110m = "CorvelInference/parakeet-ctc-110m-coreml";
// Seven pieces. The size checks below and the "7 vocab tokens" log message rely on this count.
const std::string kVocabulary = vd::test::ctcVocabularyJson({"<unk>", "▁a", "b", "▁c", "d", "▁e", "f"});

// A fake hub serving the tiny 110M set, in a private home, for each test.
class CtcModelsHub : public ::testing::Test {
protected:
    CtcModelsHub() {
        hub.putAll(kRepo110m, vd::test::tinyCtcModelFiles());
        hub.put(kRepo110m, "vocab.json", FakeModelHub::File{kVocabulary, false});
    }

    // Must stay declared above env: members are constructed in order and destroyed in reverse, so
    // env is built from a finished hub and is gone before the hub is.
    FakeModelHub hub{kRepo110m};
    vd::test::HubEnvironment env{hub};
};

using test::errorOf;

TEST(CtcModels, VariantsByRawValueOnly) {
    EXPECT_EQ(allCtcModelVariants(), (std::vector<CtcModelVariant>{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b}));
    EXPECT_EQ(ctcModelVariant("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
    // Empty text, another case, a bare prefix and a trailing space are all refused, so names are
    // matched exactly, with no trimming or case folding.
    for (const char* other : {"", "CTC110M", "ctc", "ctc06b "})
        EXPECT_EQ(ctcModelVariant(other), std::nullopt) << other;
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(repoOf(CtcModelVariant::ctc06b).remotePath(), "CorvelInference/parakeet-ctc-0.6b-coreml");
}

TEST(CtcModels, TheDefaultFolderAndTheConfigurations) {
    vd::test::TempHome home;
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b);
    // The path is checked from its last part upwards,
    // .../CorvelAudio/Models/parakeet-ctc-0.6b-coreml. What lies above these three parts is left
    // open.
    EXPECT_EQ(folder.filename(), "parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(folder.parent_path().filename(), "Models");
    EXPECT_EQ(folder.parent_path().parent_path().filename(), "CorvelAudio");
    EXPECT_EQ(CtcModels::defaultConfiguration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(CtcModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    // The mel model has a configuration of its own and stays on the CPU even though the default
    // one above asks for the Neural Engine.
    EXPECT_EQ(CtcModels::melSpectrogramConfiguration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
}

TEST(CtcModels, ModelsExistOnlyWithBothModelsAndTheVocabulary) {
    vd::test::TempDir dir;
    vd::test::writeTinyCtcModels(dir.path());
    // The helper writes the models but no vocab.json, and that one gap is enough for a no.
    EXPECT_FALSE(CtcModels::modelsExist(dir.path()));
    vd::test::writeFile(dir / "vocab.json", kVocabulary);
    EXPECT_TRUE(CtcModels::modelsExist(dir.path()));
    // Now the vocabulary and the encoder are present and only the mel model is gone, which turns
    // the answer back.
    fs::remove_all(dir / "MelSpectrogram.mlmodelc");
    EXPECT_FALSE(CtcModels::modelsExist(dir.path()));
}

TEST(CtcModels, VocabularyKeysAndShapes) {
    vd::test::TempDir dir;
    vd::test::SpeechLogCapture log;
    struct Case {
        const char* name;
        std::string text;
        CtcVocabulary expected;
    };
    // A key that is not a whole decimal integer is skipped and its neighbours are kept: "+2" gives
    // 2 and "-1" gives -1, but "x", " 3" and "4.0" vanish. One value that is not text empties the
    // whole result instead. 9223372036854775808 is one above the largest 64-bit integer and is
    // dropped, while its negative is exactly the smallest one and is kept.
    const std::vector<Case> cases = {
        {"decimal keys with signs",
         R"({"0": "a", "x": "b", "+2": "c", "-1": "d", " 3": "e", "4.0": "f"})",
         {{0, "a"}, {2, "c"}, {-1, "d"}}},
        {"a value that is not text", R"({"0": "a", "1": 5})", {}},
        {"an array", R"(["a", "b"])", {}},
        {"beyond 64 bits",
         R"({"9223372036854775808": "a", "-9223372036854775808": "b"})",
         {{std::numeric_limits<std::int64_t>::min(), "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, so a vocabulary remembered by folder would fail
        // here.
        vd::test::writeFile(dir / "vocab.json", c.text);
        EXPECT_EQ(CtcModels::loadVocabulary(dir.path()), c.expected);
    }
    // Valid JSON of the wrong shape is no error: the caller gets an empty vocabulary and the log
    // says why.
    vd::test::writeFile(dir / "vocab.json", R"([1])");
    EXPECT_TRUE(CtcModels::loadVocabulary(dir.path()).empty());
    EXPECT_TRUE(log.containsPrefix("CTC vocabulary " + (dir / "vocab.json").string() + " is not an object of strings"));

    // Text that is not JSON throws. Only the start of the message is compared, as rfind with
    // position 0 matches nowhere else, and the parser's own wording may follow.
    vd::test::writeFile(dir / "vocab.json", "{not json");
    EXPECT_EQ(errorOf([&] {
                  CtcModels::loadVocabulary(dir.path());
              }).rfind("Failed to load ASR models: Invalid CTC vocabulary " + (dir / "vocab.json").string(), 0),
              0u);
    fs::remove(dir / "vocab.json");
    try {
        CtcModels::loadVocabulary(dir.path());
        // Without this line a load that wrongly succeeds would skip the catch block and pass.
        FAIL() << "a missing vocabulary loaded";
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.code(), AsrModelsError::Code::modelNotFound);
        EXPECT_EQ(std::string(e.what()), "ASR model 'vocab.json' not found at: " + (dir / "vocab.json").string());
    }
}

TEST(CtcModels, LoadDirectReadsALocalFolderAndNamesWhatIsMissing) {
    vd::test::TempDir dir;
    vd::test::SpeechLogCapture log;
    vd::test::writeTinyCtcModels(dir.path());
    // vocab.json has not been written yet either, so an error that names MelSpectrogram also shows
    // that the mel model is missed before the vocabulary.
    fs::remove_all(dir / "MelSpectrogram.mlmodelc");
    try {
        CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc110m);
        FAIL() << "loaded without a mel model";
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.code(), AsrModelsError::Code::modelNotFound);
        EXPECT_NE(std::string(e.what()).find("'MelSpectrogram'"), std::string::npos);
    }
    vd::test::writeTinyCtcModels(dir.path());
    vd::test::writeFile(dir / "vocab.json", kVocabulary);
    // The same tiny files load as ctc06b here and are passed as ctc110m elsewhere: the variant is
    // what the caller says, not something read from the folder.
    const CtcModels models = CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc06b);
    EXPECT_EQ(models.vocabulary.size(), 7u);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.directory, dir.path());
    EXPECT_EQ(models.configuration.computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(log.hasMessage("CTC encoder loaded with computeUnits: cpuAndNeuralEngine (MelSpectrogram: cpuOnly)"));
    EXPECT_TRUE(log.hasMessage("Successfully loaded CTC models directly (7 vocab tokens)"));

    // A folder that does not load fails with the model layer's error.
    vd::test::writeFile(dir / "AudioEncoder.mlmodelc" / "model.pt", "not a module");
    EXPECT_THROW(CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc110m), vd::ml::ModelError);
}

TEST_F(CtcModelsHub, LoadFetchesTheSetAndReportsOneCompletionAtTheEnd) {
    // Pushes take the lock so that the handler works on whichever thread calls it. The reads below
    // happen after load has returned and go without it.
    std::mutex lock;
    std::vector<DownloadProgress> events;
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    const CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m, [&](const DownloadProgress& p) {
        std::lock_guard guard(lock);
        events.push_back(p);
    });
    EXPECT_TRUE(models.melSpectrogram);
    EXPECT_TRUE(models.encoder);
    EXPECT_EQ(models.vocabulary.size(), 7u);
    EXPECT_EQ(models.directory, folder);
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(env.log().hasMessage("Loading CTC models (Parakeet CTC 110M (hybrid)) from: " + folder.string()));
    EXPECT_TRUE(env.log().hasMessage("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

    // Loading again finds everything cached: fractions never go down and one
    // completion event closes them.
    events.clear();
    const auto requests = hub.requestCount();
    CtcModels::load(folder, CtcModelVariant::ctc110m, [&](const DownloadProgress& p) {
        std::lock_guard guard(lock);
        events.push_back(p);
    });
    // An equal count means that a cached load sends no request at all, not even to compare file
    // lists.
    EXPECT_EQ(hub.requestCount(), requests);
    // Fatal on purpose, since events.back() below is undefined on an empty vector.
    ASSERT_FALSE(events.empty());
    int completions = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(events[i].fractionCompleted, events[i - 1].fractionCompleted);
        }
        // Completion is the compiling event with an empty model name; compiling events that name a
        // model are not counted.
        if (events[i].phase.kind == DownloadPhase::Kind::compiling && events[i].phase.modelName.empty()) ++completions;
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(events.back().fractionCompleted, 1.0);
}

TEST_F(CtcModelsHub, AFolderOfAnotherNameLoadsTheSiblingSetAndItsOwnVocabulary) {
    vd::test::TempDir root;
    const fs::path mine = root / "mine";
    // Two pieces here against seven on the hub, so the size at the end tells which vocabulary was
    // read.
    vd::test::writeFile(mine / "vocab.json", vd::test::ctcVocabularyJson({"<unk>", "▁x"}));
    const CtcModels models = CtcModels::load(mine, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.directory, root / "parakeet-ctc-110m-coreml");
    EXPECT_TRUE(fs::exists(root / "parakeet-ctc-110m-coreml" / "AudioEncoder.mlmodelc" / "model.pt"));
    EXPECT_EQ(models.vocabulary.size(), 2u);
}

TEST_F(CtcModelsHub, ABrokenCachedModelIsFetchedAgainOnce) {
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    CtcModels::load(folder, CtcModelVariant::ctc110m);
    // The file still exists but no longer parses, so the fault only shows when the model is
    // loaded, not when files are looked for.
    vd::test::writeFile(folder / "AudioEncoder.mlmodelc" / "model.pt", "not a module");
    const CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    EXPECT_TRUE(models.encoder);
    EXPECT_TRUE(env.log().containsPrefix("First load failed: "));
    EXPECT_TRUE(env.log().hasMessage("Deleting AudioEncoder.mlmodelc and re-downloading…"));
}

TEST_F(CtcModelsHub, OfflineWithNothingCachedFails) {
    HFClient::setOfflineMode(true);
    // The exception type is left open; the log message below pins the reason.
    EXPECT_ANY_THROW(
        CtcModels::load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), CtcModelVariant::ctc110m));
    EXPECT_TRUE(env.log().containsPrefix("Offline mode: required models missing or incomplete at "));
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(CtcModelsHub, DownloadReturnsACompleteFolderAtOnceAndForceFetchesOnlyTheHubsFolder) {
    vd::test::TempDir root;
    const fs::path target = root / "parakeet-ctc-110m-coreml";
    EXPECT_EQ(CtcModels::download(target, CtcModelVariant::ctc110m), target);
    EXPECT_TRUE(CtcModels::modelsExist(target));
    EXPECT_TRUE(env.log().hasMessage("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));

    const auto requests = hub.requestCount();
    int events = 0;
    // Not forced, and the folder is complete, so the handler must never run.
    CtcModels::download(target, CtcModelVariant::ctc110m, false, [&](const DownloadProgress&) { ++events; });
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(env.log().hasMessage("CTC models already present at: " + target.string()));

    // Forced into a caller's folder of another name: the caller's files
    // stay, the hub's folder beside it is fetched again.
    const fs::path mine = root / "mine";
    vd::test::writeFile(mine / "notes.txt", "keep me");
    // A file the hub does not serve serves as a marker: its absence afterwards shows that the
    // folder was cleared, not just written over.
    vd::test::writeFile(target / "stale.txt", "stale");
    // The result is the folder the caller passed, although the models land in its sibling.
    EXPECT_EQ(CtcModels::download(mine, CtcModelVariant::ctc110m, true), mine);
    EXPECT_EQ(vd::test::readFile(mine / "notes.txt"), "keep me");
    EXPECT_FALSE(fs::exists(target / "stale.txt"));
    EXPECT_TRUE(fs::exists(target / "AudioEncoder.mlmodelc" / "model.pt"));
}

}  // namespace
}  // namespace vd::speech
