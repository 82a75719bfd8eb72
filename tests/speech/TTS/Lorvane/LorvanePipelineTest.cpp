/*
 * Drives the Lorvane speech pipeline from symbol ids to samples with tiny generated models, and
 * its model store and downloader with temporary folders and a fake hub. Expected audio is worked
 * out a second time here, by referenceNoise and expectedChunk, so the engine is never compared
 * with its own output. The pipeline tests share one model set on disk and a cache of loaded
 * models, while replacement models go to a per-test scratch folder. Failures are compared by
 * message text, so rewording an error in the engine breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "speech/Lorvane.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelFiles.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelStore.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneResourceDownloader.hpp"
#include "speech/TTS/Lorvane/LorvaneConstants.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSymbols.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSynthesizer.hpp"
#include "tests/speech/TTS/Lorvane/LorvaneFixtures.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::lorvane;
using Ids = std::vector<std::int32_t>;

// The noise as the engine defines it, written out here on its own: 24-bit
// uniforms from SplitMix64 (seed 0 taken as its increment), Box-Muller pairs
// in single precision, cosine first.
std::vector<float> referenceNoise(std::uint64_t seed, std::size_t count) {
    // Seed 0 and the increment itself start from the same state and so give the same stream, which
    // the synthesizer test checks with a pair of calls.
    std::uint64_t state = seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
    const auto uniform = [&] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z = z ^ (z >> 31);
        // The top 24 bits plus one lie in 1 to 2^24, which a float holds exactly, so the result is
        // above 0 and at most 1. Without the added one, a zero draw would make the logarithm below
        // infinite.
        return static_cast<float>((z >> 40) + 1) / 16777216.0f;
    };
    std::vector<float> out;
    // Values come in pairs, so an odd count produces one too many and the resize below drops the
    // last sine.
    while (out.size() < count) {
        const float u1 = uniform();
        const float u2 = uniform();
        const float r = std::sqrt(-2.0f * std::log(u1));
        out.push_back(r * std::cos(u2 * 6.283185f));
        out.push_back(r * std::sin(u2 * 6.283185f));
    }
    out.resize(count);
    return out;
}

// What the tiny models make of IDS at speed 1 (see the fixture), with
// CHANNELS latent channels, NOISE_SCALE and SEED.
std::vector<float> expectedChunk(const Ids& ids, int channels, float noiseScale, std::uint64_t seed) {
    // One entry per output frame, holding the id it came from: id 43 gives 43 % 4 + 1 = 4 frames
    // of 43, and id 44 gives a single frame of 44.
    std::vector<float> frameMeans;
    for (const int id : ids)
        frameMeans.insert(frameMeans.end(), static_cast<std::size_t>(id % 4 + 1), static_cast<float>(id));
    // Noise is drawn for every channel of every frame although only channel 0 is heard here: 8
    // frames of 192 channels take 1536 values.
    const auto noise = referenceNoise(seed, frameMeans.size() * static_cast<std::size_t>(channels));
    std::vector<float> out;
    for (std::size_t f = 0; f < frameMeans.size(); ++f) {
        // The draws run through all channels of one frame before the next frame, so frame 2 of 192
        // channels reads value 384. An engine that filled the latent channel by channel would fail
        // the noisy comparison.
        const float z = frameMeans[f] + noiseScale * noise[f * static_cast<std::size_t>(channels)];
        out.insert(out.end(), 256, z * 0.001f);
    }
    // The ramp is 120 samples, or half the chunk if that is shorter, so the two ends never
    // overlap. With fewer than two samples it is zero, the loop does not run and nothing is
    // divided by zero.
    const std::size_t fade = std::min<std::size_t>(out.size() / 2, 120);
    for (std::size_t j = 0; j < fade; ++j) {
        out[j] *= static_cast<float>(j) / fade;
        out[out.size() - 1 - j] *= static_cast<float>(j) / fade;
    }
    return out;
}

// The size check comes first because the loop indexes both vectors by the length of the first. A
// failed ASSERT leaves only this helper, at the first bad sample, and the calling test goes on.
void expectNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-5) << "sample " << i;
}

// Ids run from 0 to 177 and are given per Unicode scalar, not per byte, so the six scalars of the
// first string yield six ids although some take two bytes in UTF-8.
TEST(LorvaneSymbolsTest, NumbersScalarsAndPutsBlanksBetweenThem) {
    EXPECT_EQ(LorvaneSymbols::symbols().size(), 178u);
    EXPECT_EQ(LorvaneSymbols::sequence("h\u0259\u02C8lo\u028A"), (Ids{50, 83, 156, 54, 57, 135}));
    EXPECT_EQ(LorvaneSymbols::sequence("'"), Ids{176});
    EXPECT_EQ(LorvaneSymbols::sequence("\u0329\u1D7B\u0279 _"), (Ids{175, 177, 123, 16, 0}));
    // Scalars outside the table are dropped without an error, so a text of nothing else maps to an
    // empty list.
    EXPECT_EQ(LorvaneSymbols::sequence("\u4F60\u597D"), Ids{});
    // A list of n ids becomes 2n + 1, with blanks at both ends. An empty list therefore still
    // gives one blank, and the result is never empty.
    EXPECT_EQ(LorvaneSymbols::intersperse(Ids{}), Ids{0});
    EXPECT_EQ(LorvaneSymbols::intersperse(Ids{43, 44}), (Ids{0, 43, 0, 44, 0}));

    // Names are matched exactly, including case, and an unknown one gives nullopt rather than a
    // default variant.
    EXPECT_EQ(lorvaneVariantNamed("micro"), LorvaneVariant::micro);
    EXPECT_EQ(lorvaneVariantNamed("nano"), LorvaneVariant::nano);
    EXPECT_EQ(lorvaneVariantNamed("Micro"), std::nullopt);
    EXPECT_EQ(lorvaneVariantNamed("tiny"), std::nullopt);
    EXPECT_EQ(LorvaneConstants::interChannels(LorvaneVariant::micro), 192);
    EXPECT_EQ(LorvaneConstants::interChannels(LorvaneVariant::nano), 128);
    EXPECT_EQ(LorvaneConstants::edgeFadeSamples, 120);
    EXPECT_STREQ(LorvaneError::durationOverflow(2049, 2048).what(),
                 "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // The nine are the encoder and one synthesizer for each of the eight frame buckets.
    EXPECT_EQ(ModelNames::Lorvane::requiredModels().size(), 9u);
    EXPECT_TRUE(ModelNames::Lorvane::requiredModels().contains("synthesizer_f1024.mlmodelc"));
}

TEST(LorvanePausesTest, HoldsLongestAfterAQuestion) {
    // The last scalar decides, after trailing spaces and tabs are skipped. A newline is not
    // skipped, so "a.\n" falls back to the default 1920, and a combining accent after the question
    // mark hides it in the same way. Empty text gets the default too.
    const std::pair<const char*, int> cases[] = {
        {"a?", 6720}, {"a!", 5760},    {"a.", 5280}, {"a;", 3840},       {"a:", 3120},   {"a,", 2160},
        {"a", 1920},  {"a. \t", 5280}, {"", 1920},   {"a?\u0301", 1920}, {"a.\n", 1920},
    };
    for (const auto& [chunk, samples] : cases) EXPECT_EQ(LorvaneConstants::pauseSamples(chunk), samples) << chunk;
}

// The tiny micro set written and loaded once; a test may swap models.
class LorvanePipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new vd::test::TempDir();
        fixture::writeModelSet(base_->path() / "lorvane-v2-coreml" / "micro", 192);
    }
    static void TearDownTestSuite() {
        // The cache is static and would otherwise keep the models until the program exits, so they
        // are released before the directory they were loaded from.
        loaded_.clear();
        delete base_;
        base_ = nullptr;
    }

    // A loaded store over the base set whose models FILE -> SOURCE are replaced.
    std::unique_ptr<LorvaneModelStore> store(const std::map<std::string, std::string>& replaced = {},
                                             const std::optional<fs::path>& root = std::nullopt) {
        // The map is captured by value because the store calls the loader again whenever a new
        // bucket is asked for, long after this function has returned and a temporary argument is
        // gone.
        auto loader = [this, replaced](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
            const std::string file = folder.filename().string();
            if (const auto it = replaced.find(file); it != replaced.end()) {
                // The replacement is written to the test's own scratch folder and is not cached,
                // so neither the shared set nor later tests see it.
                fixture::writeModel(scratch_ / file, it->second);
                return vd::ml::loadModel(scratch_ / file, configuration);
            }
            // The key is the full folder path, so equal file names under different roots stay
            // apart. The configuration is not part of the key: a model keeps the one it was first
            // loaded with. If loading throws, the entry stays null and the next request tries
            // again.
            auto& model = loaded_[folder.string()];
            if (!model) model = vd::ml::loadModel(folder, configuration);
            return model;
        };
        auto out = std::make_unique<LorvaneModelStore>(LorvaneVariant::micro, root ? *root : base_->path(),
                                                       vd::ml::ComputeUnits::all, loader);
        // Callers get a store that is ready for use; before this call its accessors throw.
        out->loadIfNeeded();
        return out;
    }

    // Static members last for the whole suite, whereas the scratch folder and log capture below
    // are built anew for each test.
    static inline vd::test::TempDir* base_ = nullptr;
    static inline std::map<std::string, std::shared_ptr<vd::ml::Model>> loaded_;
    vd::test::TempDir scratch_;
    vd::test::SpeechLogCapture log_;
};

// The fixture's durations are fractional, id % 4 + 0.5 frames, divided by the speed and then
// rounded up per token. At speed 2 the ids 0 and 44 still take one frame each, since 0.25 rounds
// up to 1, which leads to the 6 frames checked at the end.
TEST_F(LorvanePipelineTest, ExpandsDurationsSamplesTheLatentAndFadesTheChunk) {
    auto models = store();
    const LorvaneSynthesizer synthesizer(*models, LorvaneVariant::micro);
    const Ids ids = {0, 43, 0, 44, 0};  // 1 + 4 + 1 + 1 + 1 = 8 frames, bucket 256
    const auto quiet = synthesizer.synthesize(ids, 0.0f, 1.0f, 3);
    // The length follows the predicted frames and not the bucket: 2048 samples, where 256 full
    // frames would be 65536.
    EXPECT_EQ(quiet.size(), 8u * 256);
    expectNear(quiet, expectedChunk(ids, 192, 0.0f, 3));
    EXPECT_EQ(quiet.front(), 0.0f);
    EXPECT_EQ(quiet.back(), 0.0f);
    // Without noise the seed changes nothing.
    EXPECT_EQ(synthesizer.synthesize(ids, 0.0f, 1.0f, 99), quiet);

    const auto noisy = synthesizer.synthesize(ids, 0.667f, 1.0f, 7);
    expectNear(noisy, expectedChunk(ids, 192, 0.667f, 7));
    // The same seed must repeat the samples exactly, so this compares with equality and not within
    // a tolerance.
    EXPECT_EQ(synthesizer.synthesize(ids, 0.667f, 1.0f, 7), noisy);
    EXPECT_NE(synthesizer.synthesize(ids, 0.667f, 1.0f, 8), noisy);
    EXPECT_EQ(synthesizer.synthesize(ids, 0.667f, 1.0f, 0),
              synthesizer.synthesize(ids, 0.667f, 1.0f, 0x9E3779B97F4A7C15ull));
    EXPECT_TRUE(log_.hasMessage("Lorvane micro synthesizer bucket f256 loaded"));

    // Speed 2 halves every duration before the ceiling: 43 lasts ceil(3.5 / 2) = 2 frames.
    EXPECT_EQ(synthesizer.synthesize(ids, 0.0f, 2.0f, 3).size(), 6u * 256);
}

TEST_F(LorvanePipelineTest, PicksTheSmallestBucketAndRefusesWhatNoneHolds) {
    auto models = store();
    const LorvaneSynthesizer synthesizer(*models, LorvaneVariant::micro);
    // Lengths are turned back into frames at 256 samples each. With a noise scale of 0 the fixed
    // seed has no influence.
    const auto lengthOf = [&](const Ids& ids, float speed = 1.0f) {
        return synthesizer.synthesize(ids, 0.0f, speed, 1).size() / 256;
    };
    // Id 3 lasts ceil(3.5) = 4 frames, so the longest permitted input at this speed fills the
    // largest bucket without a frame to spare.
    EXPECT_EQ(lengthOf(Ids(512, 3)), 2048u);  // 512 x 4 frames: the 2048 bucket, full
    Ids ids1025(256, 3);
    ids1025.push_back(0);
    EXPECT_EQ(lengthOf(ids1025), 1025u);  // past 1024: the 2048 bucket, trimmed to 1025 frames
    EXPECT_TRUE(log_.hasMessage("Lorvane micro synthesizer bucket f2048 loaded"));
    // 64 x 4 frames fit the smallest bucket exactly, so a bucket's own size counts as fitting.
    EXPECT_EQ(lengthOf(Ids(64, 3)), 256u);

    // At speed 0.5 id 3 lasts 7 frames and id 2 five: 292 x 7 + 5 = 2049.
    Ids ids2049(292, 3);
    ids2049.push_back(2);
    EXPECT_EQ(failureOf([&] { lengthOf(ids2049, 0.5f); }),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // 513 tokens of id 1 would last 2 frames each, 1026 in all, which a bucket could hold. The
    // refusal therefore comes from the token limit and not from the duration.
    EXPECT_EQ(failureOf([&] { lengthOf(Ids(513, 1)); }),
              "Lorvane input processing failed: token count 513 out of range (1...512)");
    EXPECT_EQ(failureOf([&] { lengthOf(Ids{}); }),
              "Lorvane input processing failed: token count 0 out of range (1...512)");
    // Durations are divided by the speed, so zero has to be refused before any are computed.
    EXPECT_EQ(failureOf([&] { synthesizer.synthesize(Ids{1}, 0.667f, 0.0f, 1); }),
              "Lorvane input processing failed: speed must be a finite value above 0 (got 0)");
    EXPECT_EQ(failureOf([&] { synthesizer.synthesize(Ids{1}, NAN, 1.0f, 1); }),
              "Lorvane input processing failed: noise scale must be finite (got nan)");
}

TEST_F(LorvanePipelineTest, RefusesModelOutputsItCannotUse) {
    struct Case {
        const char* file;
        std::string source;
        const char* message;
    };
    const std::string encoderHead = "def forward(self, tokens: Tensor, x_mask: Tensor) -> Dict[str, Tensor]:\n";
    const std::string synthesizerHead = "def forward(self, z_p: Tensor, y_mask: Tensor) -> Dict[str, Tensor]:\n";
    // Both priors have the full 192 x 512 shape, so the cases that use them can fail only on what
    // they do with logw.
    const std::string priors = "\"m_p\": torch.zeros([1, 192, 512]), \"logs_p\": torch.zeros([1, 192, 512])";
    // Durations are the exponential of logw. At -1000 that is 0 for every token, hence the zero
    // total; at 30 it is about 10^13 frames per token, far beyond a 32-bit count. The short m_p
    // holds 192 x 10 = 1920 values against 192 x 512 = 98304, while logw needs only one value for
    // each of the three tokens. The last case fails inside the model, as 192 x 256 values do not
    // divide into 7 rows.
    const Case cases[] = {
        {"encoder.mlmodelc", encoderHead + "    return {" + priors + ", \"logw\": torch.full([1, 1, 512], -1000.0)}\n",
         "Lorvane input processing failed: predicted zero total duration"},
        {"encoder.mlmodelc",
         encoderHead + "    return {" + priors + ", \"logw\": torch.full([1, 1, 512], float('inf'))}\n",
         "Lorvane input processing failed: duration of token 0 is not finite"},
        {"encoder.mlmodelc",
         encoderHead + "    return {" + priors + ", \"logw\": torch.full([1, 1, 512], float('nan'))}\n",
         "Lorvane input processing failed: duration of token 0 is not finite"},
        {"encoder.mlmodelc", encoderHead + "    return {" + priors + ", \"logw\": torch.full([1, 1, 512], 30.0)}\n",
         "Predicted duration "},
        {"encoder.mlmodelc", encoderHead + "    return {" + priors + "}\n",
         "Lorvane CoreML prediction failed: missing output 'logw'"},
        {"encoder.mlmodelc",
         encoderHead + "    return {\"m_p\": torch.zeros([1, 192, 10]), \"logs_p\": torch.zeros([1, 192, 512]), "
                       "\"logw\": torch.zeros([1, 1, 512])}\n",
         "Lorvane CoreML prediction failed: output 'm_p' holds 1920 values, expected at least 98304"},
        {"encoder.mlmodelc", encoderHead + "    return {" + priors + ", \"logw\": torch.zeros([1])}\n",
         "Lorvane CoreML prediction failed: output 'logw' holds 1 values, expected at least 3"},
        {"synthesizer_f256.mlmodelc", synthesizerHead + "    return {\"audio\": torch.ones([1, 300]).int()}\n",
         "Lorvane CoreML prediction failed: unsupported dtype for 'audio'"},
        {"synthesizer_f256.mlmodelc", synthesizerHead + "    return {\"audio\": z_p.reshape([7, -1])}\n",
         "Lorvane CoreML prediction failed: "},
    };
    for (const auto& c : cases) {
        auto models = store({{c.file, c.source}});
        const LorvaneSynthesizer synthesizer(*models, LorvaneVariant::micro);
        // These ids last 1 + 4 + 1 = 6 frames, so the request goes to the 256-frame synthesizer,
        // the one that the audio cases replace.
        const std::string message = failureOf([&] { synthesizer.synthesize(Ids{0, 43, 0}, 0.667f, 1.0f, 1); });
        // Only the start is compared, because some messages end in a frame count or in text from
        // the model runtime that the cases leave open.
        EXPECT_TRUE(message.starts_with(c.message)) << c.file << " (" << c.message << "): " << message;
    }
}

TEST_F(LorvanePipelineTest, TrimsFadesAndClampsShortOrWildAudio) {
    const std::string head =
        "def forward(self, z_p: Tensor, y_mask: Tensor) -> Dict[str, Tensor]:\n    return {\"audio\": ";
    const Ids ids = {0, 43, 0};  // 6 frames
    // Each call swaps in a synthesizer with a fixed output, so what comes back shows the host's
    // own steps. Fading comes before clamping: in the four-sample case the ramp is 2 long, so -5
    // becomes -2.5 and then -1, whereas clamping first would give -0.5.
    const auto run = [&](const std::string& audio) {
        auto models = store({{"synthesizer_f256.mlmodelc", head + audio + "}\n"}});
        return LorvaneSynthesizer(*models, LorvaneVariant::micro).synthesize(ids, 0.0f, 1.0f, 1);
    };
    // Shorter than the frames: kept whole, faded over 120 samples.
    const auto short300 = run("torch.full([1, 300], 0.5)");
    ASSERT_EQ(short300.size(), 300u);
    EXPECT_EQ(short300[0], 0.0f);
    // Sample 60 of a 120-sample ramp is scaled by 60 / 120, halving 0.5. Sample 150 lies between
    // the two ramps and is untouched, and sample 239 mirrors sample 60.
    EXPECT_FLOAT_EQ(short300[60], 0.25f);
    EXPECT_FLOAT_EQ(short300[150], 0.5f);
    EXPECT_FLOAT_EQ(short300[299 - 60], 0.25f);
    // Three samples: a fade of one zeroes the ends and leaves the middle.
    EXPECT_EQ(run("torch.full([1, 3], 0.5)"), (std::vector<float>{0.0f, 0.5f, 0.0f}));
    // Beyond full scale and NaN: clamped, NaN to -1.
    EXPECT_EQ(run("torch.tensor([[5.0, float('nan'), -5.0, 0.5]])"), (std::vector<float>{0.0f, -1.0f, -1.0f, 0.0f}));
    // A single sample gets no fade, as half its length rounds down to 0, so only the clamp from 3
    // to 1 acts.
    EXPECT_EQ(run("torch.full([1, 1], 3.0)"), std::vector<float>{1.0f});
}

TEST_F(LorvanePipelineTest, StoreLoadsBucketsOnDemandAndForgetsThemOnUnload) {
    vd::test::TempDir root;
    const fs::path folder = root / "lorvane-v2-coreml" / "micro";
    fs::create_directories(folder.parent_path());
    // The test deletes a model, so it works on its own copy and leaves the set shared by the suite
    // whole.
    fs::copy(base_->path() / "lorvane-v2-coreml" / "micro", folder, fs::copy_options::recursive);
    fs::remove_all(folder / "synthesizer_f640.mlmodelc");
    // Built without loadIfNeeded, so both accessors must refuse, even though 300 frames would fit
    // a bucket.
    LorvaneModelStore unloaded(LorvaneVariant::micro, root.path(), vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(failureOf([&] { unloaded.synthesizer(300); }),
              "Lorvane backend is not initialized; call initialize() first.");
    EXPECT_EQ(failureOf([&] { unloaded.encoder(); }), "Lorvane backend is not initialized; call initialize() first.");

    // The cache check only looks for the nine names: a folder standing in
    // for the missing bucket passes it, and the load then fails.
    fs::create_directories(folder / "synthesizer_f640.mlmodelc");
    // Loading succeeds although the f640 folder is empty, which shows that synthesizers are not
    // opened until asked for. The folder has to exist at this point and is removed only
    // afterwards, so that the later request finds nothing.
    auto models = store({}, root.path());
    fs::remove_all(folder / "synthesizer_f640.mlmodelc");
    EXPECT_TRUE(log_.hasMessage("Lorvane micro models found in cache at " + folder.string()));
    // A count equal to a bucket's size stays in it and one more moves up. Zero frames select the
    // smallest bucket.
    EXPECT_EQ(models->synthesizer(384).bucket, 384);
    EXPECT_EQ(models->synthesizer(385).bucket, 512);
    EXPECT_EQ(models->synthesizer(0).bucket, 256);
    EXPECT_EQ(models->synthesizer(2048).bucket, 2048);
    EXPECT_EQ(failureOf([&] { models->synthesizer(2049); }),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_EQ(failureOf([&] { models->synthesizer(600); }), "Lorvane model file not found: synthesizer_f640.mlmodelc");
    // The failed request for f640 leaves the store usable, and 700 frames still get the next
    // bucket.
    EXPECT_EQ(models->synthesizer(700).bucket, 768);
    models->unload();
    EXPECT_EQ(failureOf([&] { models->encoder(); }), "Lorvane backend is not initialized; call initialize() first.");

    // A model that does not load names its file.
    fs::create_directories(folder / "synthesizer_f640.mlmodelc");
    // This store uses its default loader, which meets an empty folder: the path exists, so the
    // error is a failed load and not a file that was not found. The rest of the message comes from
    // the loader and is not compared.
    EXPECT_TRUE(failureOf([&] {
                    LorvaneModelStore broken(LorvaneVariant::micro, root.path(), vd::ml::ComputeUnits::all);
                    broken.loadIfNeeded();
                    broken.synthesizer(600);
                }).starts_with("Lorvane model synthesizer_f640.mlmodelc failed to load: "));
}

TEST(LorvaneDownloadTest, FetchesTheWholeFolderWhenAModelIsMissing) {
    vd::test::TempDir source;
    fixture::writeModelSet(source / "nano", 128);
    // The hub offers only the nano folder, which the last step relies on to make a micro download
    // fail.
    vd::test::FakeModelHub hub(fixture::kRepo);
    hub.putFolder(fixture::kRepo, "nano/", source / "nano");
    vd::test::HubEnvironment environment(hub);
    vd::test::TempDir root;
    std::vector<double> fractions;
    const auto folder = LorvaneResourceDownloader::ensureModels(
        LorvaneVariant::nano, root.path(),
        [&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); });
    EXPECT_EQ(folder, root / "lorvane-v2-coreml" / "nano");
    EXPECT_TRUE(fs::exists(folder / "synthesizer_f2048.mlmodelc" / "model.pt"));
    EXPECT_FALSE(fractions.empty());
    EXPECT_TRUE(environment.log().hasMessage("Downloading Lorvane nano CoreML models from HuggingFace\u2026"));
    EXPECT_FALSE(fs::exists(root / "Models"));

    // With all nine models present, the second call must make no request and report no progress.
    const auto requests = hub.requestCount();
    fractions.clear();
    LorvaneResourceDownloader::ensureModels(LorvaneVariant::nano, root.path(), [&](const DownloadProgress& p) {
        fractions.push_back(p.fractionCompleted);
    });
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_TRUE(fractions.empty());
    EXPECT_TRUE(environment.log().hasMessage("Lorvane nano models found in cache at " + folder.string()));

    // Removing one model is enough for the cache check to fail, and the next call brings it back.
    // No progress callback is passed here, so it is optional.
    fs::remove_all(folder / "synthesizer_f640.mlmodelc");
    LorvaneResourceDownloader::ensureModels(LorvaneVariant::nano, root.path());
    EXPECT_TRUE(fs::exists(folder / "synthesizer_f640.mlmodelc" / "model.pt"));

    // A fresh root ensures that no cached model can satisfy the micro request.
    vd::test::TempDir other;
    const std::string failure =
        failureOf([&] { LorvaneResourceDownloader::ensureModels(LorvaneVariant::micro, other.path()); });
    EXPECT_TRUE(failure.starts_with("Lorvane model download failed: ")) << failure;
}

}  // namespace
}  // namespace vd::speech
