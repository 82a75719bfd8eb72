// The streaming and offline Sortformer models: the processors chosen, the
// geometry read from a model's metadata, one prediction step (inputs cut
// and padded, output names and types), local loads and the model hub with
// its repair of a damaged cache.

#include <gtest/gtest.h>

#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Diarizer/Sortformer/OfflineSortformer.hpp"
#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SortformerModels.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "tests/speech/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/speech/Diarizer/Sortformer/ToneSpeakerModels.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech::test {
namespace {

using vd::ml::ComputeUnits;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using Variant = ModelNames::Sortformer::Variant;
using Precision = ModelNames::Sortformer::ModelPrecision;

constexpr std::uint64_t gib = 1ull << 30;

// Takes the config by value, so the preset passed in keeps its own precision.
SortformerConfig withVariant(SortformerConfig config, Precision precision) {
    config.precision = precision;
    return config;
}

// The CPU is chosen when three things meet: a high-context config, a precision other than
// palettized, and less than 8 GiB of memory. Changing one of them gives ComputeUnits::all, as the
// calls with exactly 8 GiB, the palettized precision and the fast config show.
TEST(SortformerModelsTest, ComputeUnitsFollowTheBundleAndTheHost) {
    vd::test::SpeechLogCapture log;
    const auto high = SortformerConfig::highContextV2_1();
    // 7.9 * gib is a double, which the cast cuts to whole bytes. The message prints it as 7.9GB,
    // so a GB there means 2^30 bytes.
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, static_cast<std::uint64_t>(7.9 * gib)),
              ComputeUnits::cpuOnly);
    EXPECT_EQ(log.withPrefix("Loading large fp16 ").size(), 1u);
    EXPECT_TRUE(log.hasMessage(
        "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the multi-minute ANE "
        "compile hang. Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
        "computeUnits explicitly to override."));
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2(), 7 * gib),
              ComputeUnits::cpuOnly);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(high, 8 * gib), ComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(withVariant(high, Precision::palettized), 4 * gib),
              ComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::fastV2_1(), 2 * gib), ComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig(), 2 * gib), ComputeUnits::all);
    // The warning goes with the CPU choice: the two high-context calls below 8 GiB logged it once
    // each, and the four calls that returned ComputeUnits::all added nothing.
    EXPECT_EQ(log.withPrefix("Loading large fp16 ").size(), 2u);

    {
        // CI is looked up on each call: the two blocks expect different units within one process,
        // so a value cached at first use would fail the second block.
        vd::test::ScopedEnv ci("CI", "1");
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    }
    {
        vd::test::ScopedEnv ci("CI", nullptr);
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, ComputeUnits::all);
    }
    EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    // These numbers appear in the load message, where computeUnits=2 means all and computeUnits=0
    // means cpuOnly. A change of the mapping would also change that text.
    EXPECT_EQ(SortformerModels::computeUnitsRawValue(ComputeUnits::all), 2);
    EXPECT_EQ(SortformerModels::computeUnitsRawValue(ComputeUnits::cpuAndNeuralEngine), 3);
}

// Builds a SortformerModels around a canned model, without files or a hub. The default answer has
// no outputs at all, which is enough for tests that read the metadata and never run a step.
SortformerModels scripted(
    std::map<std::string, std::string> metadata,
    CannedModel::Answer answer = [](const vd::ml::FeatureProvider&) { return DictionaryFeatureProvider(); }) {
    vd::ml::ModelDescription description;
    description.creatorDefinedMetadata = std::move(metadata);
    return SortformerModels(SortformerConfig::fastV2_1(),
                            std::make_shared<CannedModel>(std::move(answer), std::move(description)), 0.5);
}

TEST(SortformerModelsTest, EmbeddedGeometryReadsDecimalTextsOnly) {
    // The five known keys fill EmbeddedConfig in the order chunk length, left context, right
    // context, FIFO length, cache length. The key "other" is there to show that an unknown entry,
    // even one that isn't a number, doesn't spoil the result.
    const std::map<std::string, std::string> fast = {{"chunk_len", "6"},           {"chunk_left_context", "1"},
                                                     {"chunk_right_context", "7"}, {"fifo_len", "40"},
                                                     {"spkcache_len", "188"},      {"other", "x"}};
    EXPECT_EQ(scripted(fast).embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    // A chunkLen of nullopt means that embeddedConfig() as a whole must be empty, not just that
    // one field.
    struct Case {
        std::string key, value;
        std::optional<std::int64_t> chunkLen;
    };
    // The text must be an optional single sign followed by decimal digits and nothing else.
    // Leading zeros are accepted, but spaces, a fraction, an exponent or a lone sign are not. The
    // range is that of a signed 64-bit integer: 9223372036854775807 is read, and one more gives no
    // value instead of wrapping or being clamped. Negative numbers pass, so the reader doesn't
    // check that a length makes sense. The last case damages spkcache_len to show that the rule
    // isn't special to chunk_len.
    const std::vector<Case> cases = {
        {"chunk_len", "+6", 6},
        {"chunk_len", "-3", -3},
        {"chunk_len", "0007", 7},
        {"chunk_len", "-9223372036854775808", INT64_MIN},
        {"chunk_len", "9223372036854775807", INT64_MAX},
        {"chunk_len", "9223372036854775808", std::nullopt},
        {"chunk_len", " 6", std::nullopt},
        {"chunk_len", "6 ", std::nullopt},
        {"chunk_len", "6.0", std::nullopt},
        {"chunk_len", "", std::nullopt},
        {"chunk_len", "+", std::nullopt},
        {"chunk_len", "+-6", std::nullopt},
        {"chunk_len", "[6]", std::nullopt},
        {"spkcache_len", "1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the good metadata, so exactly one entry differs
        // and an empty result can be blamed on it.
        auto metadata = fast;
        metadata[c.key] = c.value;
        const auto embedded = scripted(metadata).embeddedConfig();
        EXPECT_EQ(embedded.has_value(), c.chunkLen.has_value()) << c.key << "=" << c.value;
        if (embedded && c.chunkLen) { EXPECT_EQ(embedded->chunkLen, *c.chunkLen) << c.value; }
    }
    // Removing one of the five keys must empty the whole result: no default is filled in for a
    // missing length.
    for (const auto& [key, value] : fast) {
        if (key == "other") continue;
        auto metadata = fast;
        metadata.erase(key);
        EXPECT_FALSE(scripted(metadata).embeddedConfig()) << "without " << key;
    }
    EXPECT_FALSE(scripted({}).embeddedConfig());
}

// Wraps named arrays as a model's output, so a test can leave a name out or give it an unusual
// type.
DictionaryFeatureProvider outputs(std::map<std::string, vd::ml::MultiArray> arrays) {
    DictionaryFeatureProvider out;
    for (auto& [name, array] : arrays) out.set(name, array);
    return out;
}

TEST(SortformerModelsTest, OneStepCutsAndPadsItsInputs) {
    auto model = std::make_shared<CannedModel>([](const vd::ml::FeatureProvider&) {
        return outputs({{"speaker_preds", floats({1, 2, 4}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f})},
                        {"chunk_pre_encoder_embs", floats({1, 1, 512}, {3.0f})},
                        {"chunk_pre_encoder_lengths", integers(1)}});
    });
    SortformerModels models(SortformerConfig::fastV2_1(), model, 0);
    // The chunk array is sized in mel frames, 8 to each encoder frame: (1 + 6 + 7) * 8 = 112 rows
    // of 128 bins. The FIFO and cache arrays count encoder frames, 40 and 188, of 512 values each.
    EXPECT_EQ(models.chunkArray.shape(), (std::vector<std::int64_t>{1, 112, 128}));
    EXPECT_EQ(models.fifoArray.shape(), (std::vector<std::int64_t>{1, 40, 512}));
    EXPECT_EQ(models.spkcacheArray.shape(), (std::vector<std::int64_t>{1, 188, 512}));

    // The chunk is 50 values too long and must be cut to 112 * 128 = 14,336. The FIFO has 3 values
    // where 40 * 512 = 20,480 fit, so the rest must be zero. The cache fits exactly and must
    // arrive unchanged.
    const std::vector<float> longChunk(112 * 128 + 50, 1.0f);
    const std::vector<float> shortFifo(3, 2.0f);
    const std::vector<float> cache(188 * 512, 4.0f);
    // The lengths are independent of the data sizes: 105 and 1 reach the model as given, although
    // the chunk data would fill 112 rows and the FIFO data doesn't fill even one.
    const auto out = models.runMainModel(longChunk, 105, cache, 188, shortFifo, 1, SortformerConfig::fastV2_1());
    EXPECT_EQ(out.predictions.size(), 8u);
    EXPECT_FLOAT_EQ(out.predictions[7], 0.8f);
    EXPECT_EQ(out.chunkEmbeddings.size(), 512u);
    EXPECT_EQ(out.chunkLength, 1);
    const auto& seen = model->calls.at(0);
    EXPECT_EQ(seen.at("chunk"), std::vector<float>(112 * 128, 1.0f));
    std::vector<float> fifo(40 * 512, 0.0f);
    std::fill_n(fifo.begin(), 3, 2.0f);
    EXPECT_EQ(seen.at("fifo"), fifo);
    EXPECT_EQ(seen.at("spkcache"), cache);
    EXPECT_EQ(seen.at("chunk_lengths"), std::vector<float>{105});
    EXPECT_EQ(seen.at("fifo_lengths"), std::vector<float>{1});
    EXPECT_EQ(seen.at("spkcache_lengths"), std::vector<float>{188});

    // A second, shorter chunk leaves zeros where the first one's values were.
    models.runMainModel(std::vector<float>(10, 5.0f), 1, {}, 0, {}, 0, SortformerConfig::fastV2_1());
    const auto& second = model->calls.at(1).at("chunk");
    // 10 fives and 14,326 zeros add up to the whole array, so not a single 1.0 from the first call
    // is left.
    EXPECT_EQ(std::count(second.begin(), second.end(), 5.0f), 10);
    EXPECT_EQ(std::count(second.begin(), second.end(), 0.0f), 112 * 128 - 10);
    // An empty cache must clear the array too. The first call filled it with 4.0, and skipping the
    // copy for empty input would hand those values to the model again.
    EXPECT_EQ(model->calls.at(1).at("spkcache"), std::vector<float>(188 * 512, 0.0f));
}

TEST(SortformerModelsTest, OutputsByNameAndType) {
    using Arrays = std::map<std::string, vd::ml::MultiArray>;
    const auto preds = [](float v) { return floats({1, 1, 4}, {v, v, v, v}); };
    // Makes a float16 array with one value throughout. 0.5 and 0.25, the values used below, are
    // exact in half precision, so the conversion to float loses nothing.
    const auto half = [](std::vector<std::int64_t> shape, float v) {
        vd::ml::MultiArray a(std::move(shape), DataType::float16);
        vd::ml::fill(a, v);
        return a;
    };
    const auto embs = [](float v) { return floats({1, 1, 512}, std::vector<float>(512, v)); };
    // An empty error means that the step must succeed with pred, emb and length. Otherwise those
    // three are unused and the exception's text must match.
    struct Case {
        const char* name;
        Arrays arrays;
        float pred;
        float emb;
        std::int64_t length;
        std::string error;
    };
    // The table fixes the search order. Among arrays of a fitting type the _out name wins over the
    // plain one. For predictions and embeddings, type comes before name: a plain float32 array
    // beats a float16 one named _out, giving 0.1 and not 0.5, and float16 serves when there is no
    // float32. An _out length array without elements counts as missing, so the plain name supplies
    // 3. Lengths given as float32 are not accepted, and the error is the same as for a missing
    // array.
    const std::vector<Case> cases = {
        {"plain names",
         {{"speaker_preds", preds(0.1f)},
          {"chunk_pre_encoder_embs", embs(1)},
          {"chunk_pre_encoder_lengths", integers(3)}},
         0.1f,
         1,
         3,
         ""},
        {"_out names first",
         {{"speaker_preds", preds(0.1f)},
          {"speaker_preds_out", preds(0.2f)},
          {"chunk_pre_encoder_embs", embs(1)},
          {"chunk_pre_encoder_embs_out", embs(2)},
          {"chunk_pre_encoder_lengths", integers(3)},
          {"chunk_pre_encoder_lengths_out", integers(4)}},
         0.2f,
         2,
         4,
         ""},
        {"empty _out lengths fall back",
         {{"speaker_preds", preds(0.1f)},
          {"chunk_pre_encoder_embs", embs(1)},
          {"chunk_pre_encoder_lengths", integers(3)},
          {"chunk_pre_encoder_lengths_out", vd::ml::MultiArray({0}, DataType::int32)}},
         0.1f,
         1,
         3,
         ""},
        {"float32 before float16",
         {{"speaker_preds_out", half({1, 1, 4}, 0.5f)},
          {"speaker_preds", preds(0.1f)},
          {"chunk_pre_encoder_embs_out", half({1, 1, 512}, 0.25f)},
          {"chunk_pre_encoder_embs", embs(1)},
          {"chunk_pre_encoder_lengths", integers(3)}},
         0.1f,
         1,
         3,
         ""},
        {"half-precision outputs",
         {{"speaker_preds_out", half({1, 1, 4}, 0.5f)},
          {"chunk_pre_encoder_embs_out", half({1, 1, 512}, 0.25f)},
          {"chunk_pre_encoder_lengths_out", integers(2)}},
         0.5f,
         0.25f,
         2,
         ""},
        {"no predictions",
         {{"chunk_pre_encoder_embs", embs(1)}, {"chunk_pre_encoder_lengths", integers(3)}},
         0,
         0,
         0,
         "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"lengths of another type",
         {{"speaker_preds", preds(0.1f)}, {"chunk_pre_encoder_embs", embs(1)}, {"chunk_pre_encoder_lengths", preds(3)}},
         0,
         0,
         0,
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"no embeddings",
         {{"speaker_preds", preds(0.1f)}, {"chunk_pre_encoder_lengths", integers(3)}},
         0,
         0,
         0,
         "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const auto& c : cases) {
        // The lambda holds its own copy of the arrays. The inputs below are all empty because the
        // outputs alone decide the result.
        auto models = scripted({}, [arrays = c.arrays](const vd::ml::FeatureProvider&) { return outputs(arrays); });
        // Both wrong turns are caught: a step that succeeds against expectation fails on the
        // non-empty error, and an unexpected SortformerError fails because its text isn't empty.
        // Index 511 is the last value of the embedding, so a copy that stopped early would show.
        try {
            const auto out = models.runMainModel({}, 0, {}, 0, {}, 0, SortformerConfig::fastV2_1());
            EXPECT_TRUE(c.error.empty()) << c.name;
            EXPECT_FLOAT_EQ(out.predictions.at(0), c.pred) << c.name;
            EXPECT_FLOAT_EQ(out.chunkEmbeddings.at(511), c.emb) << c.name;
            EXPECT_EQ(out.chunkLength, c.length) << c.name;
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
    }
}

class SortformerModelFilesTest : public ::testing::Test {
protected:
    // hub has to be declared before env, which is built from a reference to it. Members are
    // destroyed in reverse order, so env also goes first.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    const std::string repo = Repo(Repo::sortformer).remotePath();

    // Builds the two tone models on disk and publishes both in one repository, each under the
    // bundle path that the loaders ask for. The built folders stay in place, and the local-load
    // test reads one of them directly.
    void SetUp() override {
        const auto scratch = env.home() / "built";
        writeToneSortformer(scratch / "fast", SortformerConfig::fastV2_1());
        writeToneOfflineSortformer(scratch / "offline");
        hub.putAll(repo, folderFiles(scratch / "fast", "v3/fp16/Sortformer_v2.1.mlmodelc"));
        hub.putAll(repo, folderFiles(scratch / "offline", "v3/fp16/SortformerOffline_v2.1.mlmodelc"));
    }
};

TEST_F(SortformerModelFilesTest, LoadsALocalFolderAsItIs) {
    const auto folder = env.home() / "built" / "fast";
    const auto models = SortformerModels::load(SortformerConfig::fastV2_1(), folder);
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_GT(models.compilationDuration, 0.0);
    const auto& log = env.log();
    EXPECT_TRUE(log.hasMessage("Loading Sortformer models from local paths (combined pipeline mode)"));
    EXPECT_TRUE(log.hasMessage("Compiling main model..."));
    EXPECT_TRUE(log.hasMessage("Loaded main Sortformer model (computeUnits=2)"));
    EXPECT_EQ(log.withPrefix("Models loaded in ").size(), 1u);
    // The same folder loaded with explicit units reports 0 for cpuOnly, where the call without
    // units reported 2 for all.
    SortformerModels::load(SortformerConfig::fastV2_1(), folder, ComputeUnits::cpuOnly);
    EXPECT_TRUE(log.hasMessage("Loaded main Sortformer model (computeUnits=0)"));
    // The models from the first load still have their own configuration after the second one, so
    // the two loads share no compute setting.
    EXPECT_EQ(models.mainModel->configuration().computeUnits, ComputeUnits::all);
    // A missing path surfaces as ModelError and not as SortformerError, and the request count
    // below shows that a local load doesn't turn to the hub instead.
    EXPECT_THROW(SortformerModels::load(SortformerConfig::fastV2_1(), env.home() / "missing.mlmodelc"),
                 vd::ml::ModelError);
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(SortformerModelFilesTest, TheHubServesTheConfigsBundleAndRepairsACorruptCache) {
    const auto models = SortformerModels::loadFromHuggingFace(SortformerConfig::defaultPreset());
    const auto folder = ModelLocation::defaultRoot() / "sortformer" / "v3/fp16/Sortformer_v2.1.mlmodelc";
    EXPECT_TRUE(fs::exists(folder / "model.pt"));
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_TRUE(env.log().hasMessage(
        "Downloading Sortformer models from HuggingFace from bundle: v3/fp16/Sortformer_v2.1.mlmodelc..."));
    EXPECT_EQ(env.log().withPrefix("Sortformer models loaded from HuggingFace in ").size(), 1u);

    // The file keeps its name and loses its content, so a check that the bundle exists would still
    // pass. The damage shows when the model is loaded, and that failure has to trigger the
    // deletion and the second download.
    vd::test::writeFile(folder / "model.pt", "not a module");
    // Counted after the first download, so the comparison below sees the files fetched for the
    // repair and no others.
    const auto fetched = hub.fetchedFiles().size();
    const auto repaired = SortformerModels::loadFromHuggingFace(SortformerConfig::defaultPreset());
    EXPECT_TRUE(repaired.mainModel);
    EXPECT_GT(hub.fetchedFiles().size(), fetched);
    EXPECT_TRUE(env.log().containsPrefix("First load failed: "));
    EXPECT_TRUE(env.log().hasMessage("Deleting v3/fp16/Sortformer_v2.1.mlmodelc and re-downloading…"));
}

TEST_F(SortformerModelFilesTest, AConfigWithoutABundleFailsBeforeAnyRequest) {
    try {
        // A default-constructed config matches no published bundle. That is found before the hub
        // is contacted, hence the request count of zero at the end.
        SortformerModels::loadFromHuggingFace(SortformerConfig());
        FAIL() << "loaded";
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
        EXPECT_EQ(e.code(), SortformerError::Code::modelLoadFailed);
    }
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(SortformerModelFilesTest, TheOfflineBundleComesFromTheSameRepository) {
    const auto cache = env.home() / "cache";
    OfflineSortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    // The given cache folder replaces the default root, while the path below it, sortformer and
    // then the bundle path, is laid out as for the streaming model.
    diarizer.initializeFromHuggingFace(ComputeUnits::all, {}, cache);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(fs::exists(cache / "sortformer" / "v3/fp16/SortformerOffline_v2.1.mlmodelc" / "model.pt"));
    EXPECT_TRUE(
        env.log().hasMessage("Downloading offline Sortformer model: v3/fp16/SortformerOffline_v2.1.mlmodelc..."));
    EXPECT_EQ(env.log().withPrefix("Offline Sortformer model loaded from HuggingFace in ").size(), 1u);
    // The palettized bundle is not published here.
    EXPECT_ANY_THROW(OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig(Precision::palettized), cache,
                                                                  ComputeUnits::all));
}

}  // namespace
}  // namespace vd::speech::test
