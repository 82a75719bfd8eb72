// The Canary model set: its files per precision, fetched from a model hub on
// loopback into the model cache, and loaded from compiled folders or
// packages.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/ASR/Canary/CanaryModels.hpp"
#include "speech/Shared/ASRError.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/speech/ASR/Streaming/VocabularyIdLoads.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// The preprocessor and the projection are shared by all precisions; the encoder and the decoder
// exist once per precision, which makes 2 + 3 * 2 = 8 folders. The names without a suffix are the
// fp16 ones.
const char* const kAllModelNames[] = {"Preprocessor", "Projection", "Encoder",     "EncoderInt4",
                                      "EncoderInt8",  "Decoder",    "DecoderInt4", "DecoderInt8"};

// A model that gives its input back, as a compiled folder or a package.
void writeModel(const fs::path& folder, const std::string& name, bool asPackage = false) {
    // A package keeps its model two folders down, in Data/com.apple.CoreML, while a compiled
    // folder holds model.pt and the metadata directly.
    const fs::path at =
        asPackage ? folder / (name + ".mlpackage") / "Data" / "com.apple.CoreML" : folder / (name + ".mlmodelc");
    vd::ml::test::saveModule(at / "model.pt", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": x}
)");
    vd::ml::test::writeMetadata(at, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 4]}]})");
}

// Every precision's models and the vocabulary, as the repository holds them.
void writeRepository(const fs::path& folder) {
    for (const char* name : kAllModelNames) writeModel(folder, name);
    // Besides two numeric ids the vocabulary has the key "x", which is no id, so a reader has to
    // pass over it.
    vd::test::writeFile(folder / "vocab.json", R"({"0": "<unk>", "5": "\u2581Hello", "x": "skipped"})");
}

TEST(CanaryModelFilesTest, FilesOfEachPrecision) {
    using Names = ModelNames::NameSet;
    EXPECT_EQ(ModelNames::Canary::requiredModels(CanaryPrecision::int4),
              (Names{"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
                     "vocab.json"}));
    EXPECT_EQ(
        ModelNames::Canary::requiredModels(CanaryPrecision::fp16),
        (Names{"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ModelNames::Canary::requiredModels(CanaryPrecision::int8),
              (Names{"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
                     "vocab.json"}));
    // The repository's family: a variant is a precision's exact raw value.
    const ModelFamily& family = canary::modelFamily();
    EXPECT_EQ(family.folderName(), "canary-1b-v2");
    EXPECT_EQ(family.required(ModelFamily::VariantText("int8")),
              ModelNames::Canary::requiredModels(CanaryPrecision::int8));
    // With no variant given the family falls back to int4. "INT8" below differs from the raw value
    // only in case and lands on the same int4 set, so an unknown variant is not an error.
    EXPECT_EQ(family.required(), ModelNames::Canary::requiredModels(CanaryPrecision::int4));
    EXPECT_EQ(family.required(ModelFamily::VariantText("INT8")),
              ModelNames::Canary::requiredModels(CanaryPrecision::int4));
}

// One folder is changed step by step, and each check depends on the state left by the one before:
// a packaged encoder, then no encoder, then a compiled one, then no vocabulary.
TEST(CanaryModelsTest, LoadsEachFormAndNamesWhatIsMissing) {
    vd::test::TempDir dir;
    for (const char* name : {"Preprocessor", "Projection", "DecoderInt8"}) writeModel(dir.path(), name);
    writeModel(dir.path(), "EncoderInt8", true);
    vd::test::writeFile(dir / "vocab.json", R"({"5": "\u2581Hello", "x": "skipped"})");

    // A package counts as a model for loading but not as a present file.
    EXPECT_FALSE(CanaryModels::modelsExist(dir.path(), CanaryPrecision::int8));
    // Counted after the test's own folder exists, so the comparison sees only what loading leaves
    // in the temporary directory; opening the package must not leave an entry behind.
    const std::size_t before = vd::test::entryCount(fs::temp_directory_path());
    const CanaryModels models = CanaryModels::load(dir.path(), CanaryPrecision::int8);
    EXPECT_EQ(vd::test::entryCount(fs::temp_directory_path()), before);
    ASSERT_TRUE(models.preprocessor && models.encoder && models.decoder && models.projection && models.tokenizer);
    EXPECT_EQ(models.tokenizer->piece(5), "\u2581Hello");
    // Of the two keys only "5" becomes an entry; "x" is dropped without failing the load.
    EXPECT_EQ(models.tokenizer->vocabulary().size(), 1u);

    // Gives the error's text, or "loaded" when nothing is thrown, so a load that wrongly succeeds
    // shows up as a readable mismatch. An exception of another type escapes and fails the test.
    const auto refusal = [&](CanaryPrecision precision) {
        try {
            CanaryModels::load(dir.path(), precision);
        } catch (const ASRError& error) {
            return std::string(error.what());
        }
        return std::string("loaded");
    };
    // Both the fp16 encoder and the fp16 decoder are absent here; the message names the encoder,
    // so that one is reported first.
    EXPECT_EQ(refusal(CanaryPrecision::fp16), "ASR processing failed: Canary model not found: Encoder");
    fs::remove_all(dir / "EncoderInt8.mlpackage");
    EXPECT_EQ(refusal(CanaryPrecision::int8), "ASR processing failed: Canary model not found: EncoderInt8");

    // Without its vocabulary the set does not load.
    writeModel(dir.path(), "EncoderInt8");
    // The same int8 set that was not present as a package counts as present once the encoder is a
    // compiled folder.
    EXPECT_TRUE(CanaryModels::modelsExist(dir.path(), CanaryPrecision::int8));
    fs::remove(dir / "vocab.json");
    EXPECT_THROW(CanaryModels::load(dir.path(), CanaryPrecision::int8), std::exception);
    EXPECT_FALSE(CanaryModels::modelsExist(dir.path(), CanaryPrecision::int8));
}

TEST(CanaryModelsTest, RefusesAVocabularyNamingAnIdBeyond32Bits) {
    vd::test::TempDir dir;
    // All four int8 models are in place, so the vocabulary is the one part of the set left to
    // refuse.
    for (const char* name : {"Preprocessor", "Projection", "DecoderInt8", "EncoderInt8"}) writeModel(dir.path(), name);
    vd::test::writeFile(dir / "vocab.json", R"({"5": "\u2581Hello"})");
    vd::test::expectLoadRefusesIdsBeyond32Bits(dir / "vocab.json",
                                               [&] { CanaryModels::load(dir.path(), CanaryPrecision::int8); });
}

// Members are built in the order they are declared: the environment needs the hub, and the model
// root needs the environment's home. Reordering them would read a member before it is constructed.
class CanaryFetch : public ::testing::Test {
protected:
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    fs::path root = env.home() / "models";

    void SetUp() override {
        vd::test::TempDir dir;
        writeRepository(dir.path());
        // The hub offers every precision's files, more than any one download needs, so a test can
        // tell a filtered fetch from a full one.
        hub.putAll(Repo(Repo::canary1bV2).remotePath(), vd::test::repositoryFiles(dir.path()));
    }
};

TEST_F(CanaryFetch, APrecisionFetchesOnlyItsFilesOnce) {
    const fs::path folder = CanaryModels::download(CanaryPrecision::int8, false, {}, root);
    EXPECT_EQ(folder, root / "canary-1b-v2");
    const auto fetched = hub.fetchedFiles();
    // Stops the test on an empty list, since the later comparisons of sizes would hold trivially
    // with zero files.
    ASSERT_FALSE(fetched.empty());
    std::set<std::string> tops;
    // Keeps the part before the first slash: a file inside EncoderInt8.mlmodelc gives that
    // folder's name, while vocab.json has no slash, so find returns npos and the whole name stays.
    for (const auto& path : fetched) tops.insert(path.substr(0, path.find('/')));
    EXPECT_EQ(tops, (std::set<std::string>{"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc",
                                           "DecoderInt8.mlmodelc", "vocab.json"}));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    // The preprocessor, projection and vocabulary are there for int4 and fp16 too; their own
    // encoder and decoder are what is missing.
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));

    // A second download finds the set and asks for nothing.
    const auto models = CanaryModels::downloadAndLoad(CanaryPrecision::int8, {}, root);
    EXPECT_EQ(hub.fetchedFiles().size(), fetched.size());
    EXPECT_EQ(env.log().count("Canary models already present at: " + folder.string()), 1u);
    EXPECT_TRUE(env.log().containsPrefix("Loaded Canary (encoder/decoder: int8)"));
    EXPECT_TRUE(models.encoder);

    // Forced, the folder is fetched again from nothing.
    CanaryModels::download(CanaryPrecision::int8, true, {}, root);
    // The hub's list keeps growing over the whole test, so a full second fetch doubles it.
    EXPECT_EQ(hub.fetchedFiles().size(), 2 * fetched.size());
    // Three calls but two downloads: the middle one found the files and logged that they were
    // present instead.
    EXPECT_EQ(env.log().count("Downloading Canary models (int8) from HuggingFace..."), 2u);
    EXPECT_EQ(env.log().count("Successfully downloaded Canary models"), 2u);
}

}  // namespace
}  // namespace vd::speech
