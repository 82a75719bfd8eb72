// The Halvik manager and front: loading from the model cache (a hub on
// loopback), from a folder and ready-made; whole clips and files; and
// parity of the streaming enhancer with a Python replay over a
// random-weight model of the enhancer's shape.

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "speech/Enhancement.hpp"
#include "speech/Enhancement/Halvik/HalvikManager.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "tests/speech/Enhancement/Halvik/HalvikTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/SoxFiles.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::RecordingModel;

// The model for each block is written and loaded once, then shared by the tests that ask for it,
// which makes repeated calls cheap. Indexing the map with a new block inserts a null pointer, and
// because model is a reference, the assignment below fills the cache itself. Statics are destroyed
// in reverse order, so the models are released before the directory object they were loaded from.
std::shared_ptr<vd::ml::Model> loadedDelay(int block) {
    static vd::test::TempDir dir;
    static std::map<int, std::shared_ptr<vd::ml::Model>> models;
    auto& model = models[block];
    if (!model) {
        vd::test::writeDelayModel(dir / ("delay-" + std::to_string(block)), block);
        model = vd::ml::loadModel(dir / ("delay-" + std::to_string(block)));
    }
    return model;
}

// A fixed seed makes the samples repeat from call to call, so a test can compare against the same
// clip. Callers give the microphone and the reference different seeds to keep the two signals from
// being equal.
std::vector<float> noise(std::size_t count, unsigned seed, float level = 0.1f) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, level);
    std::vector<float> out(count);
    for (auto& v : out) v = normal(random);
    return out;
}

// Both block sizes must satisfy the same promises: an empty clip gives an empty result without
// touching the model, a clip without a reference comes back whole, and unequal lengths are refused
// with both counts in the error.
TEST(HalvikManagerTest, WholeClipsOfEitherBlockKeepTheirLength) {
    for (HalvikChunk chunk : kAllHalvikChunks) {
        SCOPED_TRACE(std::string(rawValue(chunk)));
        // The recording wrapper counts the calls, which is how the empty clip is shown to cost
        // none.
        auto model = std::make_shared<RecordingModel>(loadedDelay(samplesPerCall(chunk)));
        const HalvikManager manager({HalvikVariant::v13, chunk, vd::ml::ComputeUnits::cpuOnly}, model);
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_TRUE(manager.process(std::vector<float>(), std::vector<float>()).empty());
        EXPECT_EQ(model->callCount(), 0u);
        // 16000 is a multiple of neither block: 3 x 4096 leaves 3712 samples and 62 x 256 leaves
        // 128. The clip therefore ends in a partial block for both sizes, and its tail must still
        // come out.
        const auto mic = noise(16000, 1);
        EXPECT_EQ(manager.process(mic), mic);
        try {
            // One sample of difference is enough to be refused; sample vectors are not cut or
            // padded to fit, unlike the files further down.
            manager.process(std::vector<float>(16000), std::vector<float>(15999));
            ADD_FAILURE() << "accepted";
        } catch (const HalvikError& error) {
            EXPECT_EQ(error.code(), HalvikError::Code::lengthMismatch);
            EXPECT_EQ(error.micCount(), 16000u);
            EXPECT_EQ(error.referenceCount(), 15999u);
        }
    }
}

TEST(HalvikManagerTest, ContractAndMissingModel) {
    vd::test::TempDir dir;
    vd::test::DelayModelOptions noRef;
    // Without its reference input the model still loads, so the failure has to come from the
    // enhancer's own check.
    noRef.withRef = false;
    vd::test::writeDelayModel(dir / "noref", 4096, noRef);
    // Built without complaint; the contract is checked on use.
    const HalvikManager manager(HalvikConfig::defaults(), vd::ml::loadModel(dir / "noref"));
    EXPECT_TRUE(manager.isAvailable());
    try {
        manager.process(std::vector<float>(10));
        ADD_FAILURE() << "accepted";
    } catch (const HalvikError& error) {
        EXPECT_STREQ(error.what(), "Failed to load Halvik model: model lacks 'mic'/'ref' inputs");
    }
    // Opening a stream meets the same check as a whole clip, before a single sample is pushed.
    EXPECT_THROW(manager.makeStream(), HalvikError);

    // A null model is accepted by the constructor and reported by isAvailable; the calls that need
    // the model then fail with notInitialized, a different code from a model that breaks the
    // contract.
    const HalvikManager none(HalvikConfig::defaults(), nullptr);
    EXPECT_FALSE(none.isAvailable());
    for (const auto& call : std::vector<std::function<void()>>{[&] { none.process(std::vector<float>(10)); },
                                                               [&] { none.makeStream(); }}) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const HalvikError& error) {
            EXPECT_EQ(error.code(), HalvikError::Code::notInitialized);
        }
    }
}

TEST(HalvikManagerTest, StreamsAreIndependent) {
    const HalvikManager manager(HalvikConfig::defaults(), loadedDelay(4096));
    // Two streams over one shared model, with their calls interleaved. Each must keep its own
    // pending samples and model states: after one block of 4096, A still holds 904 of its 5000
    // samples and B holds 2904 of its 7000. Anything shared between them would put samples of one
    // clip into the other.
    auto a = manager.makeStream();
    auto b = manager.makeStream();
    const auto one = noise(5000, 3);
    const auto two = noise(7000, 4);
    auto outA = a->enhance(one, one);
    auto outB = b->enhance(two, two);
    const auto tailA = a->flush();
    const auto tailB = b->flush();
    outA.insert(outA.end(), tailA.begin(), tailA.end());
    outB.insert(outB.end(), tailB.begin(), tailB.end());
    EXPECT_EQ(outA, one);
    EXPECT_EQ(outB, two);
}

TEST(HalvikManagerTest, LoadsFromAFolder) {
    vd::test::TempDir dir;
    const HalvikConfig config{HalvikVariant::v12, HalvikChunk::realtime16ms, vd::ml::ComputeUnits::cpuOnly};
    // The folder name carries the variant and the block, and loadFrom finds the model by that name
    // alone, so name and configuration have to agree.
    vd::test::writeDelayModel(dir / "halvik-v1.2-1.3M-16ms.mlmodelc", 256);
    const HalvikManager manager = HalvikManager::loadFrom(config, dir.path());
    EXPECT_EQ(manager.config(), config);
    EXPECT_EQ(manager.process(std::vector<float>(300, 0.5f)), std::vector<float>(300, 0.5f));

    try {
        // The folder holds only the v1.2 model of 256 samples, so the default configuration has
        // nothing to load there.
        HalvikManager::loadFrom(HalvikConfig::defaults(), dir.path());
        ADD_FAILURE() << "loaded a missing model";
    } catch (const HalvikError& error) {
        EXPECT_EQ(error.code(), HalvikError::Code::modelLoadingFailed);
        const std::string expected =
            "Failed to load Halvik model: " + (dir / "halvik-v1.3-4.8M-256ms.mlmodelc").string() + ": ";
        // Only the start of the message is compared, as the text after the path comes from the
        // loader. substr clamps its length, so a message that is too short fails the comparison
        // instead of throwing.
        EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
    }
}

TEST(HalvikManagerTest, FilesOfAnyFormatAndRate) {
    const HalvikManager manager(HalvikConfig::defaults(), loadedDelay(4096));
    vd::test::TempDir dir;
    const fs::path mic = vd::test::espeakWrite("The quick brown fox jumps over the lazy dog.", dir / "mic.wav");
    // A reference longer than the microphone, at another rate, in stereo.
    const fs::path longer = vd::test::soxWrite(noise(80000, 9), dir / "long.flac", "rate 44100 channels 2");
    const fs::path shorter = vd::test::soxWrite(noise(8000, 10), dir / "short.wav");
    const AudioConverter converter;
    const std::vector<float> micSamples = converter.resampleAudioFile(mic);
    // Keeps the 8000-sample reference shorter than the microphone, so that the padding case below
    // is really met.
    ASSERT_GT(micSamples.size(), 16000u);

    // The delay model gives the microphone back, so the output is the
    // converted microphone signal whatever the reference.
    EXPECT_EQ(manager.process(mic, std::nullopt), micSamples);
    EXPECT_EQ(manager.process(mic, longer), micSamples);
    EXPECT_EQ(manager.process(mic, shorter), micSamples);
    EXPECT_THROW(manager.process(dir / "missing.wav", std::nullopt), std::exception);

    // A model that subtracts the reference shows what it was fitted to: the
    // longer one cut at its end, the shorter one padded with silence.
    vd::test::DelayModelOptions subtracting;
    subtracting.subtractRef = true;
    vd::test::writeDelayModel(dir / "subtract", 4096, subtracting);
    const HalvikManager subtract(HalvikConfig::defaults(), vd::ml::loadModel(dir / "subtract"));
    // A single resize covers both cases. For a microphone of 20000 samples, a reference of 80000
    // loses its last 60000, while one of 8000 gains 12000 zeros at its end.
    const auto fitted = [&](const fs::path& file) {
        std::vector<float> reference = converter.resampleAudioFile(file);
        reference.resize(micSamples.size(), 0.0f);
        return reference;
    };
    for (const fs::path& reference : {longer, shorter}) {
        SCOPED_TRACE(reference.filename().string());
        // The expected signal comes from the overload that takes samples, with the reference
        // fitted by hand, so the comparison isolates what the file overload does to the reference.
        const std::vector<float> expected = subtract.process(micSamples, fitted(reference));
        EXPECT_EQ(subtract.process(mic, reference), expected);
        // Guards the check above: if both overloads ignored the reference, they would agree with
        // each other and also with the plain microphone.
        EXPECT_NE(expected, micSamples);
    }
    // No reference behaves as silence, so there is nothing to subtract.
    EXPECT_EQ(subtract.process(mic, std::nullopt), micSamples);
}

// ---- parity with the Python replay -----------------------------------------

TEST(HalvikParity, RandomSplitsMatchOneWholeClipRun) {
    if (!vd::test::pythonHas({"numpy", "torch"})) GTEST_SKIP() << "python3 with numpy and torch is missing";
    vd::test::TempDir dir;
    const auto mic = noise(30 * 16000, 11, 0.2f);
    const auto ref = noise(30 * 16000, 12, 0.2f);
    vd::test::writeNpy(dir / "mic.npy", mic, {static_cast<std::int64_t>(mic.size())});
    vd::test::writeNpy(dir / "ref.npy", ref, {static_cast<std::int64_t>(ref.size())});
    // Models of both blocks with one seed's weights, each replayed over the
    // whole clip in one go.
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/Enhancement/Halvik/reference/halvik_parity.py",
                        {"both", dir.path().string(), "21", (dir / "mic.npy").string(), (dir / "ref.npy").string()});
    std::map<int, std::vector<float>> wholeRuns;
    for (int block : {4096, 256}) {
        SCOPED_TRACE(block);
        const std::vector<float> expected = vd::test::readNpy(dir / ("out-" + std::to_string(block) + ".npy")).floats();
        ASSERT_EQ(expected.size(), mic.size());
        HalvikStream stream(vd::ml::loadModel(dir / std::to_string(block)), block);
        // Seeding with the block size gives each block its own splits, and the same ones on every
        // run, so a failure can be repeated.
        std::mt19937 random(static_cast<unsigned>(block));
        // Zero is a possible length, so empty pieces occur in mid-clip; the loop then simply draws
        // again. A piece of 12000 spans nearly three blocks of 4096 or 47 of 256, so one call may
        // run the model several times or not at all.
        std::uniform_int_distribution<std::size_t> piece(0, 12000);
        // Twice on one stream with the large block: the second clip starts
        // from silence again.
        for (int round = 0; round < (block == 4096 ? 2 : 1); ++round) {
            std::vector<float> out;
            for (std::size_t at = 0; at < mic.size();) {
                const std::size_t n = std::min(piece(random), mic.size() - at);
                const auto part = stream.enhance(std::span<const float>(mic).subspan(at, n),
                                                 std::span<const float>(ref).subspan(at, n));
                out.insert(out.end(), part.begin(), part.end());
                at += n;
            }
            const auto tail = stream.flush();
            out.insert(out.end(), tail.begin(), tail.end());
            // The lengths must agree before the samples are compared one by one, hence the
            // assertion that stops the test.
            ASSERT_EQ(out.size(), mic.size());
            EXPECT_LE(vd::test::maxAbsDifference(out, expected), 1e-6) << "round " << round;
        }
        // Keeps the Python output, not the stream's. The last check thus compares two Python runs,
        // and the stream is tied to them by the 1e-6 bound above.
        wholeRuns[block] = expected;
    }
    // One seed's weights give one signal, whatever the block.
    EXPECT_LE(vd::test::maxAbsDifference(wholeRuns[4096], wholeRuns[256]), 1e-5);
}

// ---- loading through the model cache and the front --------------------------

class HalvikFetch : public ::testing::Test {
protected:
    // The order of these members matters: the environment is built from the hub, and root asks the
    // environment for its home, so each must follow the one it uses.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    fs::path root = env.home() / "models";

    // The models of all variants and blocks are published, so a fetch of more than the chosen one
    // would show up in the hub's list.
    void SetUp() override {
        vd::test::TempDir dir;
        for (HalvikVariant variant : kAllHalvikVariants) {
            for (HalvikChunk chunk : kAllHalvikChunks) {
                const std::string file = ModelNames::Halvik::modelFile(variant, chunk);
                vd::test::writeDelayModel(dir / file, samplesPerCall(chunk));
                hub.putAll(Repo(Repo::halvik).remotePath(), vd::test::repositoryFiles(dir / file, file));
            }
        }
    }
};

TEST_F(HalvikFetch, TheDefaultConfigurationFetchesOnlyItsModel) {
    std::vector<double> progress;
    const HalvikManager manager = HalvikManager::load(
        HalvikConfig::defaults(), root, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    EXPECT_TRUE(manager.isAvailable());
    for (const auto& path : hub.fetchedFiles()) {
        EXPECT_TRUE(path.starts_with("halvik-v1.3-4.8M-256ms.mlmodelc/")) << path;
    }
    // The loop above passes on an empty list, so this makes sure that something was fetched at
    // all.
    EXPECT_FALSE(hub.fetchedFiles().empty());
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(env.log().withPrefix("Halvik v1.3/256ms loaded in ").size(), 1u);
    const auto line = env.log().withPrefix("Halvik v1.3/256ms loaded in ").front();
    // The load time differs from run to run; only the fixed start of the line and its unit are
    // checked.
    EXPECT_TRUE(line.ends_with("s")) << line;
    EXPECT_EQ(manager.process(std::vector<float>(5000, 0.25f)), std::vector<float>(5000, 0.25f));
}

TEST_F(HalvikFetch, TheFrontEnhancesClipsAndStreams) {
    SpeechEnhancer enhancer(
        {.variant = SpeechEnhancer::Variant::v12, .block = SpeechEnhancer::Block::realtime16ms, .modelsRoot = root});
    // Constructing the front does not make it ready: until prepare has run, enhancing throws.
    EXPECT_THROW(enhancer.enhance(std::vector<float>(10)), std::exception);
    enhancer.prepare();
    EXPECT_TRUE(enhancer.isPrepared());
    EXPECT_TRUE(fs::exists(root / "halvik" / "halvik-v1.2-1.3M-16ms.mlmodelc" / "model.pt"));
    const auto mic = noise(3000, 5);
    EXPECT_EQ(enhancer.enhance(mic, noise(3000, 6)), mic);
    EXPECT_THROW(enhancer.enhance(mic, noise(2999, 6)), std::exception);

    auto stream = enhancer.stream();
    // The cut at 1000 is no multiple of the 256-sample block: three blocks take 768 and leave 232,
    // which the second push has to continue without a gap.
    std::vector<float> out = stream.push(std::span<const float>(mic).first(1000), std::vector<float>(1000));
    const auto more = stream.push(std::span<const float>(mic).subspan(1000), std::vector<float>(2000));
    out.insert(out.end(), more.begin(), more.end());
    const auto tail = stream.finish();
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, mic);
}

}  // namespace
}  // namespace vd::speech
