/*
 * Checks how LFM3AudioModels fetches, verifies and loads its two forms, and how the codec head and
 * the free-disk probe compute their values. A Repositories object holds both model repositories on
 * disk, is built once for the suite and is served to each test through a fake hub. Most download
 * tests follow one path: serve the files, call downloadAndLoad with an Environment that sets the
 * disk space and the models folder, then compare the list of fetched files with what the form
 * needs. The fixture's tests are skipped when the exported backbone pack is unavailable; the plain
 * tests at the end run without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioModels.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "tests/speech/ASR/LFM3Audio/BackbonePack.hpp"
#include "tests/speech/ASR/LFM3Audio/TinyParts.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The fake hub files its content under these ids, so they have to be the ones the loader asks for.
constexpr const char* kPackRepo = "CorvelInference/lfm3-audio-2b-coreml";
constexpr const char* kBundleRepo = "CorvelInference/lfm3-audio-2b-coreai";

// Creates the parent folders first, because an ofstream does not create them and would fail
// without a word.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The two repositories as published, built from the random-weight pack:
// every file the catalogue lists, the big tables at their real sizes.
struct Repositories {
    vd::test::TempDir dir;
    fs::path pack;
    fs::path bundles;

    // Lays out both repositories under one temporary folder. They have to be siblings with these
    // names, since a local load that is given no bundle folder looks for it beside the pack.
    explicit Repositories(const fs::path& exported) {
        pack = dir / "lfm3-audio-2b";
        bundles = dir / "lfm3-audio-2b-coreai";
        fs::create_directories(pack / "coreml");
        for (const char* name :
             {"LFM3-A-C4160-int8b32.mlmodelc", "LFM3-B-C4160-int8b32.mlmodelc", "LFM3-Head-int8b32.mlmodelc"})
            fs::copy(exported / "coreml" / name, pack / "coreml" / name, fs::copy_options::recursive);
        fs::create_directories(pack / "assets");
        fs::copy(exported / "assets/config.json", pack / "assets/config.json");
        fs::copy(exported / "assets/embed_tokens.f16.bin", pack / "assets/embed_tokens.f16.bin");
        test::writeByteTokenizer(pack / "assets/tokenizer.json");
        test::writeTinyEncoder(pack / "coreml/AudioEncoder-fp16.mlmodelc");
        test::writeTinyCodec(pack / "coreml/CodecDecoder-fp16.mlmodelc");
        test::writeTinyDepth(pack / "coreml/DepthDecoder-fp16.mlmodelc");
        // The content is mere filler, but the length counts: a table of the wrong size is treated
        // as damaged. The codec head is sized in floats, hence the factor of 4.
        writeBytes(pack / "assets/depth_tables.f16.bin", std::string(LFM3AudioSpeechModels::depthTablesBytes, '\1'));
        writeBytes(pack / "assets/codebook_embedding.f16.bin", std::string(LFM3AudioSpeechModels::codebookBytes, '\2'));
        writeBytes(pack / "assets/codec_head.f32.bin", std::string(LFM3AudioCodecHead::floatCount * 4, '\0'));

        const auto bundle = bundles / "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel";
        fs::create_directories(bundle.parent_path());
        fs::copy(exported / "bundle", bundle, fs::copy_options::recursive);
        const auto depth = bundles / "coreai/DepthDecoder-fp16-gpu.aimodel";
        test::writeTinyDepthBundle(depth);
        for (const auto& folder : {bundle, depth}) {
            // Files the export or the depth writer already made are kept, so a real program is not
            // replaced by filler. The hash is written in either case, so both bundles end up with
            // all three files.
            if (!fs::exists(folder / "main.mlirb")) writeBytes(folder / "main.mlirb", "program");
            writeBytes(folder / "main.hash", "hash");
            if (!fs::exists(folder / "metadata.json")) writeBytes(folder / "metadata.json", "{}");
        }
    }

    // The two large speech tables (150 MB) only when asked for.
    void serve(vd::test::FakeModelHub& hub, bool speechTables = false) const {
        auto files = vd::test::repositoryFiles(pack);
        // Erased from the listing, not just unused: a load without speech has to manage while the
        // hub does not have them.
        if (!speechTables) {
            files.erase("assets/depth_tables.f16.bin");
            files.erase("assets/codebook_embedding.f16.bin");
        }
        hub.putAll(kPackRepo, files);
        hub.putAll(kBundleRepo, vd::test::repositoryFiles(bundles));
    }
};

// Shares one set of repositories among its tests, which treat it as read-only. A test that needs a
// changed file puts it in its own hub or works in its own copy, so the order of the tests does not
// matter.
class LFM3AudioModelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const auto* folder = test::backbonePackFolder()) repositories_ = new Repositories(*folder);
    }
    // The suite setup leaves the pointer null when there is no exported pack; skipping here keeps
    // each test body from dereferencing it.
    void SetUp() override {
        if (!repositories_) GTEST_SKIP() << "python3-torch is not installed";
    }

    // Declares the Core AI runtime present, so the choice of files for the bundle form can be
    // tested on a machine without it. The default of 500 GB free keeps the low-disk path out of
    // tests that are not about it, and a root in a temporary folder makes each download start from
    // an empty cache.
    static LFM3AudioModels::Environment environment(const fs::path& root, std::int64_t freeBytes = 500000000000) {
        LFM3AudioModels::Environment environment;
        environment.coreAIAvailable = true;
        environment.freeDiskBytes = [freeBytes] { return std::optional<std::int64_t>(freeBytes); };
        environment.modelsRoot = root;
        return environment;
    }
    // A set drops repeats, which suits questions of presence; the retry test reads the hub's raw
    // list because it has to count them.
    static std::set<std::string> fetched(const vd::test::FakeModelHub& hub) {
        const auto files = hub.fetchedFiles();
        return {files.begin(), files.end()};
    }

    static Repositories* repositories_;
};

Repositories* LFM3AudioModelsTest::repositories_ = nullptr;

// Runs both backends with and without speech. The bundle form still takes the embedding table from
// the pack, so it draws on both repositories, but it must leave the pack's language model stages
// alone. For speech, each backend fetches its own depth decoder: the Core ML one comes with
// depth_tables, the Core AI one does without them.
TEST_F(LFM3AudioModelsTest, FetchesWhatEachFormNeedsAndLoadsIt) {
    struct Case {
        LFM3AudioBackend backend;
        bool speech;
        std::set<std::string> mustFetch;
        std::set<std::string> mustNotFetch;
    };
    const std::vector<Case> cases = {
        {LFM3AudioBackend::coreML,
         false,
         {"coreml/LFM3-A-C4160-int8b32.mlmodelc/model.pt", "assets/tokenizer.json"},
         {"assets/codebook_embedding.f16.bin", "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.mlirb"}},
        {LFM3AudioBackend::coreML,
         true,
         {"assets/depth_tables.f16.bin", "coreml/DepthDecoder-fp16.mlmodelc/depth_pass.pt"},
         {"coreai/DepthDecoder-fp16-gpu.aimodel/main.mlirb"}},
        {LFM3AudioBackend::coreAI,
         false,
         {"coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.mlirb", "assets/embed_tokens.f16.bin"},
         {"coreml/LFM3-A-C4160-int8b32.mlmodelc/model.pt", "coreai/DepthDecoder-fp16-gpu.aimodel/main.mlirb",
          "assets/codec_head.f32.bin"}},
        {LFM3AudioBackend::coreAI,
         true,
         {"coreai/DepthDecoder-fp16-gpu.aimodel/main.hash", "assets/codebook_embedding.f16.bin"},
         {"assets/depth_tables.f16.bin", "coreml/LFM3-B-C4160-int8b32.mlmodelc/model.pt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.backend)) + (c.speech ? " with speech" : ""));
        vd::test::FakeModelHub hub;
        vd::test::HubEnvironment env(hub);
        // The large tables are served just for the speech cases, so a load without speech that
        // wanted them could not get them.
        repositories_->serve(hub, c.speech);
        vd::test::TempDir root;
        const auto models = LFM3AudioModels::downloadAndLoad(c.backend, c.speech, LFM3AudioComputeUnits::defaults(), {},
                                                             environment(root.path()));
        const auto files = fetched(hub);
        for (const auto& name : c.mustFetch) EXPECT_TRUE(files.contains(name)) << name;
        for (const auto& name : c.mustNotFetch) EXPECT_FALSE(files.contains(name)) << name;
        EXPECT_EQ(models.includesSpeech, c.speech);
        EXPECT_EQ(models.speech.has_value(), c.speech);
        EXPECT_EQ(models.encoder.size(), 3u);
        EXPECT_EQ(models.embedding->hidden(), 2048);
        if (c.backend == LFM3AudioBackend::coreML) {
            const auto& coreML = std::get<LFM3AudioModels::CoreML>(models.languageModel);
            // Loading leaves the 13-row prefill of one stage for its first use, while the decode
            // function of the other is ready at once.
            EXPECT_TRUE(coreML.stages.at("0:prefill13").isDeferred());
            EXPECT_FALSE(coreML.stages.at("1:decode").isDeferred());
            if (c.speech) {
                EXPECT_TRUE(std::holds_alternative<LFM3AudioSpeechModels::CoreMLDepth>(models.speech->depth));
                EXPECT_EQ(models.speech->codec.size(), 3u);
            }
        } else if (c.speech) {
            EXPECT_TRUE(std::holds_alternative<LFM3AudioSpeechModels::CoreAIDepth>(models.speech->depth));
        }
        EXPECT_EQ(env.log().count(std::string("Loaded LFM3-Audio-2B (") + std::string(rawValue(c.backend)) +
                                  ", speech: " + (c.speech ? "true" : "false") + ")"),
                  1u);
        // The manager builds the backbone of the loaded form.
        const LFM3AudioManager manager(LFM3AudioModels(models), true);
        EXPECT_EQ(manager.backend(), c.backend);
    }
}

// On Linux the bundle form is refused before anything is fetched.
TEST_F(LFM3AudioModelsTest, RefusesTheBundleFormWithoutItsRuntime) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env(hub);
    // The real settings of this machine, with just the models folder moved, so the refusal comes
    // from the platform check and not from a value set by the test.
    auto system = LFM3AudioModels::Environment::system();
    EXPECT_FALSE(system.coreAIAvailable);
    vd::test::TempDir root;
    system.modelsRoot = root.path();
    try {
        LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreAI, false, LFM3AudioComputeUnits::defaults(), {},
                                         system);
        ADD_FAILURE() << "not refused";
    } catch (const LFM3AudioError& e) {
        EXPECT_EQ(e.code(), LFM3AudioError::Code::unsupportedPlatform);
        EXPECT_STREQ(
            e.what(),
            "The LFM3-Audio Core AI backend needs the Core AI runtime, which Linux does not have; use .coreML");
    }
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_NO_THROW(LFM3AudioModels::clearCoreAICache());
}

// A load that fails on a nearly full disk keeps the files; with room to
// spare the failure gets the one delete, download and retry.
TEST_F(LFM3AudioModelsTest, ALoadFailingOnAFullDiskKeepsTheFiles) {
    struct Case {
        std::int64_t freeBytes;
        bool lowDisk;
    };
    // 12.7 GB is short of space and the message gives it as 12 GB, so the fraction is dropped and
    // not rounded; 31 GB counts as enough.
    for (const auto& c : std::vector<Case>{{12700000000, true}, {31000000000, false}}) {
        SCOPED_TRACE(c.freeBytes);
        vd::test::FakeModelHub hub;
        vd::test::HubEnvironment env(hub);
        repositories_->serve(hub);
        // A manifest that decodes but is of another model: every load fails.
        hub.put(kPackRepo, "assets/config.json", Json{{"broken", true}}.dump());
        vd::test::TempDir root;
        try {
            LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false, LFM3AudioComputeUnits::defaults(), {},
                                             environment(root.path(), c.freeBytes));
            ADD_FAILURE() << "loaded";
        } catch (const LFM3AudioError& e) {
            // ASSERT leaves the test here if the kind of error is wrong. With enough space the
            // load's own error is expected as another exception type, which the handler below
            // takes, so an LFM3AudioError that gets this far is held to the low-disk wording.
            ASSERT_EQ(e.code() == LFM3AudioError::Code::lowDiskSpace, c.lowDisk) << e.what();
            const std::string message = e.what();
            EXPECT_TRUE(message.starts_with("LFM3-Audio failed to load with 12 GB free disk;")) << message;
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.lowDisk) << e.what();
        }
        const auto files = hub.fetchedFiles();
        // Counts the downloads of one small file as a measure of whole attempts: 1 means the files
        // were kept, 2 means they were deleted and fetched once more.
        const auto tokenizers = std::count(files.begin(), files.end(), std::string("assets/tokenizer.json"));
        EXPECT_EQ(tokenizers, c.lowDisk ? 1 : 2);
        if (c.lowDisk) {
            EXPECT_TRUE(fs::exists(root / "lfm3-audio-2b/assets/tokenizer.json"));
        }
    }
}

// A cached file of the wrong size is repaired by one fresh download.
TEST_F(LFM3AudioModelsTest, RepairsADamagedCache) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env(hub);
    repositories_->serve(hub);
    vd::test::TempDir root;
    LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false, LFM3AudioComputeUnits::defaults(), {},
                                     environment(root.path()));
    const auto table = root / "lfm3-audio-2b/assets/embed_tokens.f16.bin";
    // Leaves the file in place with 10 bytes, so a check for its existence alone would accept the
    // cache.
    fs::resize_file(table, 10);
    const auto models = LFM3AudioModels::downloadAndLoad(
        LFM3AudioBackend::coreML, false, LFM3AudioComputeUnits::defaults(), {}, environment(root.path()));
    EXPECT_EQ(models.embedding->vocab(), 512);
    // 512 tokens of 2048 values at 2 bytes each, 2097152 bytes in all.
    EXPECT_EQ(fs::file_size(table), 512u * 2048u * 2u);
}

TEST_F(LFM3AudioModelsTest, LoadsLocalFoldersAndNamesWhatIsMissing) {
    const auto& r = *repositories_;
    // No hub is set up here, so both loads must work from the local folders.
    const auto env = environment(r.dir.path());
    // Without a folder given, the bundles are looked for beside the pack.
    const auto models = LFM3AudioModels::load(r.pack, LFM3AudioBackend::coreAI, std::nullopt, true,
                                              LFM3AudioComputeUnits::defaults(), env);
    EXPECT_EQ(std::get<LFM3AudioModels::CoreAI>(models.languageModel).bundle,
              r.bundles / "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel");
    try {
        LFM3AudioModels::load(r.pack, LFM3AudioBackend::coreAI, r.dir / "nowhere", false,
                              LFM3AudioComputeUnits::defaults(), env);
        ADD_FAILURE() << "loaded";
    } catch (const LFM3AudioError& e) {
        // The message gives the path relative to the repository, not the folder that was searched.
        EXPECT_STREQ(e.what(), "LFM3-Audio model not found: coreai/LFM3-Audio-u8b32-f16L20-23.aimodel");
    }
    const auto head = LFM3AudioCodecHead::read(r.pack / "assets/codec_head.f32.bin");
    EXPECT_EQ(head.basis.size(), 1282u * 1280u);
}

// A model given as a package is compiled for the load into the temporary
// folder; the compiled copy goes once the model is loaded, so loads do not
// fill the disk with copies.
TEST_F(LFM3AudioModelsTest, APackageCompiledForALoadLeavesNoCopyBehind) {
    const auto& r = *repositories_;
    vd::test::TempDir copy;
    const fs::path pack = copy / "pack";
    // Hard links avoid copying the large tables. The folders themselves are new, so the rename
    // below changes this tree and leaves the shared pack as it was.
    fs::copy(r.pack, pack, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    const fs::path head = pack / "coreml/LFM3-Head-int8b32.mlmodelc";
    const fs::path inPackage = pack / "coreml/LFM3-Head-int8b32.mlpackage/Data/com.apple.CoreML/model.mlmodel";
    fs::create_directories(inPackage.parent_path());
    // Moves the compiled head into the place of the package's model file. The package is then the
    // one form of the head in the pack, which forces the load to compile it.
    fs::rename(head, inPackage);
    const auto copiesOfTheHead = [] {
        // Looks at the top level of the temporary folder and matches by prefix, so a copy with a
        // suffix in its name counts too. The pack's own head lies deeper and is not counted.
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            if (entry.path().filename().string().rfind("LFM3-Head-int8b32", 0) == 0) ++count;
        return count;
    };
    // Counted before the load and compared afterwards, since earlier runs may have left entries of
    // that name.
    const auto before = copiesOfTheHead();
    const auto models = LFM3AudioModels::load(pack, LFM3AudioBackend::coreML, std::nullopt, false,
                                              LFM3AudioComputeUnits::defaults(), environment(copy.path()));
    EXPECT_NE(std::get<LFM3AudioModels::CoreML>(models.languageModel).head, nullptr);
    EXPECT_EQ(copiesOfTheHead(), before);
    // The compiled form must not be written beside the package either.
    EXPECT_FALSE(fs::exists(head));
}

// The two repositories register their families from this folder, on first
// use, with the file sets each form needs.
TEST(LFM3AudioFamilies, RegisterTheirFileSetsFromTheirOwnFolder) {
    const ModelFamily& pack = LFM3AudioModels::family();
    const ModelFamily& bundles = LFM3AudioModels::coreAIFamily();
    // Compares addresses: the lookup has to return the very object that family() returns, not an
    // equal copy.
    EXPECT_EQ(ModelFamilies::find(Repo::lfm3Audio), &pack);
    EXPECT_EQ(ModelFamilies::find(Repo::lfm3AudioCoreAI), &bundles);
    // The bundle form needs 7 files of the pack where the default needs 12, as its language model
    // comes from the other repository.
    EXPECT_EQ(pack.required(ModelFamily::VariantText("coreai")).size(), 7u);
    EXPECT_EQ(pack.required().size(), 12u);
    EXPECT_EQ(bundles.required(ModelFamily::VariantText("recognition")),
              (ModelFamily::NameSet{"coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.mlirb",
                                    "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.hash",
                                    "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/metadata.json"}));
}

TEST(LFM3AudioCodecHead, BuildsTheInverseTransformBasisFromItsWindow) {
    vd::test::TempDir dir;
    std::vector<float> values(LFM3AudioCodecHead::floatCount, 0.0f);
    // The last 1280 floats of the file are the window. Filled with ones, it leaves the basis
    // unscaled, so the plain inverse transform can be checked directly.
    std::fill(values.end() - 1280, values.end(), 1.0f);
    const auto path = dir / "codec_head.f32.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    const auto head = LFM3AudioCodecHead::read(path);
    // The basis has 1282 rows of 1280 samples: rows 0 to 640 hold the cosines and rows 641 to 1281
    // the negated sines. Row 0 is the constant 1/1280; row 1 is the first cosine with factor
    // 2/1280, as it also stands for its mirrored frequency. Row 641 is the sine of frequency 0 and
    // so all zero, and row 642 is the first real sine. Sample 321 lies just past a quarter period,
    // where the cosine has turned negative.
    for (const int j : {0, 1, 321, 1279}) {
        EXPECT_FLOAT_EQ(head.basis[static_cast<std::size_t>(j)], 1.0f / 1280);
        EXPECT_NEAR(head.basis[static_cast<std::size_t>(1280 + j)], 2.0 / 1280 * std::cos(2 * M_PI * j / 1280), 1e-7);
        EXPECT_EQ(head.basis[static_cast<std::size_t>(641 * 1280 + j)], 0.0f);
        EXPECT_NEAR(head.basis[static_cast<std::size_t>(642 * 1280 + j)], -2.0 / 1280 * std::sin(2 * M_PI * j / 1280),
                    1e-7);
    }
    // One float fewer makes the file 4 bytes short, and the reader must refuse it by size instead
    // of reading a cut-off window.
    values.pop_back();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    try {
        LFM3AudioCodecHead::read(path);
        ADD_FAILURE() << "read";
    } catch (const LFM3AudioError& e) {
        EXPECT_STREQ(e.what(), "Invalid LFM3-Audio model: codec_head.f32.bin is 2635780 bytes, expected 2635784");
    }
}

// The free-disk probe reads what df reports for the cache folder's volume.
TEST(LFM3AudioConfig, FreeDiskBytesAgreesWithDf) {
    const auto free = LFM3AudioConfig::freeDiskBytes();
    ASSERT_TRUE(free.has_value());
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Follows the XDG rule: XDG_CACHE_HOME if it is set, otherwise .cache in the home folder.
    const std::string folder = cache ? cache : (std::string(std::getenv("HOME")) + "/.cache");
    // df fails on a path that does not exist, so the folder is made first.
    std::filesystem::create_directories(folder);
    // -B1 gives plain bytes, and tail drops the header line that df prints above the number.
    FILE* pipe = ::popen(("df -B1 --output=avail '" + folder + "' | tail -1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    // The result is kept until the pipe is closed, because a failing ASSERT before pclose would
    // return and leave the pipe open.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    const double df = std::stod(line);
    // Other processes write meanwhile: within 1%.
    EXPECT_NEAR(static_cast<double>(*free), df, df * 0.01 + 1e6);
}

}  // namespace
}  // namespace vd::speech
