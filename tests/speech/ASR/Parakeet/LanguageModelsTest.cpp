// One language's Parakeet set: completeness, vocabulary, download and load
// through a loopback hub.

#include "tests/support/FakeModelHub.hpp"
#include "TinyParakeetModels.hpp"
#include "speech/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vd::speech::test {
namespace {

// A language offering an int8 and a full-precision encoder, with a joint.
struct TwoEncoders {
    // Token ids run from 0 to 3071 and the blank follows them, so a full vocabulary has 3072
    // entries, the count the load tests expect.
    static constexpr int blankId = 3072;
    // Both configurations name the same repository, so they share one cache folder and one served
    // set, and differ only in which files they ask for.
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Tiny JA";
    static constexpr std::string_view loggerCategory = "TinyJa";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "vocab.json";
    static constexpr std::optional<std::string_view> jointFile = "Jointerv2.mlmodelc";
    static constexpr bool supportsInt8Encoder = true;
    // Having this name as well as encoderFile gives the set two interchangeable encoders: either
    // one makes it complete, and load picks one by its flag.
    static constexpr std::optional<std::string_view> encoderFp32File = "EncoderFp32.mlmodelc";
};

// One encoder, no separate joint, its own vocabulary file name.
struct NoJoint {
    static constexpr int blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Tiny solo";
    static constexpr std::string_view loggerCategory = "TinySolo";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "tokens.json";
    // With no name here, completeness does not ask for a joint and the loaded set's joint pointer
    // stays null.
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool supportsInt8Encoder = false;
    static constexpr std::optional<std::string_view> encoderFp32File = std::nullopt;
};

// Checked at compile time, so a configuration lacking a member fails here with a short message,
// not deep inside the template.
static_assert(ParakeetLanguageModelConfig<TwoEncoders>);
static_assert(ParakeetLanguageModelConfig<NoJoint>);

using TwoEncoderModels = ParakeetLanguageModels<TwoEncoders>;
using SoloModels = ParakeetLanguageModels<NoJoint>;

// The Japanese tiny set plus a full-precision encoder and "tokens.json".
std::map<std::string, std::string> languageFiles() {
    auto files = tinyModelSetFiles(AsrModelVersion::tdtJa);
    // New entries are gathered apart and merged after the loop, so the loop never walks a map that
    // is growing.
    std::map<std::string, std::string> extra;
    for (const auto& [path, bytes] : files) {
        // The prefix is 17 characters long with its slash, so "Encoder.mlmodelc/model.pt" leaves
        // "model.pt" and becomes "EncoderFp32.mlmodelc/model.pt" with the same bytes.
        if (path.rfind("Encoder.mlmodelc/", 0) == 0) extra["EncoderFp32.mlmodelc/" + path.substr(17)] = bytes;
    }
    files.insert(extra.begin(), extra.end());
    // The same vocabulary under the second configuration's name; at() throws if the tiny set ever
    // stops providing "vocab.json".
    files["tokens.json"] = files.at("vocab.json");
    return files;
}

// Turns the log into the list of models in the order they were compiled, which the tests compare
// with the expected sequence.
std::vector<std::string> compiledOrder(const vd::test::SpeechLogCapture& log) {
    std::vector<std::string> names;
    for (const auto& line : log.withPrefix("Compiled model ")) {
        // "Compiled model " is 15 characters, so the name starts at 15 and ends before the next
        // space. For Encoder.mlmodelc that space is at 31, giving 16 characters. Without a later
        // space the rest of the line is taken.
        names.push_back(line.substr(15, line.find(' ', 15) - 15));
    }
    return names;
}

TEST(LanguageModels, CompletenessNeedsEveryFileAndEitherEncoder) {
    vd::test::TempDir dir;
    const fs::path folder = dir / "parakeet-ja";
    auto files = languageFiles();
    writeFiles(folder, files);
    EXPECT_TRUE(TwoEncoderModels::modelsExist(folder));
    EXPECT_TRUE(SoloModels::modelsExist(folder));

    fs::remove_all(folder / "Encoder.mlmodelc");
    EXPECT_TRUE(TwoEncoderModels::modelsExist(folder));  // the full-precision one suffices
    EXPECT_FALSE(SoloModels::modelsExist(folder));
    fs::remove_all(folder / "EncoderFp32.mlmodelc");
    EXPECT_FALSE(TwoEncoderModels::modelsExist(folder));

    // Writing the whole set again brings back both encoders, so the joint removed next is the only
    // gap.
    writeFiles(folder, files);
    fs::remove_all(folder / "Jointerv2.mlmodelc");
    EXPECT_FALSE(TwoEncoderModels::modelsExist(folder));
    EXPECT_TRUE(SoloModels::modelsExist(folder));  // it needs no joint
    // Only the configuration without a joint reads this name; "vocab.json" is still there and does
    // not stand in for it.
    fs::remove(folder / "tokens.json");
    EXPECT_FALSE(SoloModels::modelsExist(folder));
}

TEST(LanguageModels, VocabularyFormsAndErrors) {
    vd::test::TempDir dir;
    // The loader is no template: it takes the file name from this runtime description of the
    // configuration, here "tokens.json".
    const auto spec = ParakeetLanguageModelSpec::of<NoJoint>();
    using Vocabulary = std::unordered_map<int, std::string>;
    struct Case {
        std::string text;
        Vocabulary expected;
    };
    // In a list the position is the id. In a map the key is the id: "k" is no number and is
    // skipped, while "-2" is kept as a negative id.
    for (const auto& c : std::vector<Case>{{R"(["a", "b"])", {{0, "a"}, {1, "b"}}},
                                           {R"({"3": "x", "k": "y", "-2": "z"})", {{3, "x"}, {-2, "z"}}}}) {
        writeFiles(dir.path(), {{"tokens.json", c.text}});
        EXPECT_EQ(parakeet_language::loadVocabulary(spec, dir.path()), c.expected) << c.text;
    }
    // A bare number, broken JSON and a map with a value that is not text all end in the same
    // message, so callers cannot tell them apart by it.
    for (const std::string text : {"42", "{not json", R"({"1": 2})"}) {
        writeFiles(dir.path(), {{"tokens.json", text}});
        try {
            parakeet_language::loadVocabulary(spec, dir.path());
            ADD_FAILURE() << text;
        } catch (const AsrModelsError& e) {
            EXPECT_STREQ(e.what(),
                         "Failed to load ASR models: Failed to parse tokens.json - expected array or "
                         "dictionary format");
        }
    }
    // The missing file is named as configured.
    fs::remove(dir / "tokens.json");
    try {
        parakeet_language::loadVocabulary(spec, dir.path());
        ADD_FAILURE();
    } catch (const AsrModelsError& e) {
        // A missing file has its own code, which sets it apart from one that exists but cannot be
        // read as a vocabulary.
        EXPECT_EQ(e.code(), AsrModelsError::Code::modelNotFound);
        EXPECT_EQ(std::string(e.what()), "ASR model 'tokens.json' not found at: " + (dir / "tokens.json").string());
    }
}

class LanguageHub : public ::testing::Test {
protected:
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    vd::test::SpeechLogCapture log;
    const std::string repo = Repo(Repo::parakeetJa).remotePath();
    const fs::path folder = TwoEncoderModels::defaultCacheDirectory();

    // The hub is filled before each test body with both encoders and both vocabulary names, so
    // either configuration can download from it.
    void SetUp() override { hub.putAll(repo, languageFiles()); }
};

TEST_F(LanguageHub, DownloadAndLoadHandTheHubTheirNamesInOrder) {
    EXPECT_EQ(folder.filename(), "parakeet-ja");
    EXPECT_EQ(TwoEncoderModels::download(std::nullopt, false, true), folder);
    // This download prepares both encoders, the full-precision one first, and the joint comes
    // last.
    EXPECT_EQ(compiledOrder(log),
              (std::vector<std::string>{"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "EncoderFp32.mlmodelc",
                                        "Encoder.mlmodelc", "Jointerv2.mlmodelc"}));
    EXPECT_TRUE(log.hasMessage("Successfully downloaded Tiny JA models"));

    // A second download of a complete folder must return before any request, so the count has to
    // stay the same.
    const auto requests = hub.requestCount();
    EXPECT_EQ(TwoEncoderModels::download(), folder);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_TRUE(log.hasMessage("Tiny JA models already present at: " + folder.string()));

    // A capture started here holds only the lines of the load, keeping the download's compile
    // lines out of the comparison.
    vd::test::SpeechLogCapture loadLog;
    const auto models = TwoEncoderModels::load(folder, false);
    // Load opens just the chosen encoder, and does so before the decoder, whereas the download
    // compiled the decoder first.
    EXPECT_EQ(compiledOrder(loadLog), (std::vector<std::string>{"Preprocessor.mlmodelc", "EncoderFp32.mlmodelc",
                                                                "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
    EXPECT_TRUE(models.preprocessor && models.encoder && models.decoder && models.joint);
    EXPECT_EQ(models.blankId, 3072);
    EXPECT_EQ(models.vocabulary.size(), 3072u);
    EXPECT_EQ(models.configuration.computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.encoder->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(loadLog.hasMessage("Loaded preprocessor, encoder (fp32), decoder, and joint"));
    EXPECT_TRUE(loadLog.hasMessage("Successfully loaded Tiny JA models with 3072 tokens"));
}

TEST_F(LanguageHub, ForceLeavesACallersFolderOfAnotherName) {
    TwoEncoderModels::download();
    writeFiles(folder, {{"stale.bin", "old"}});
    // The name differs from the repository's "parakeet-ja", so the forced download clears and
    // refills that sibling folder, returns this path and leaves the files here alone.
    const fs::path callers = folder.parent_path() / "ja-custom";
    writeFiles(callers, {{"notes.txt", "mine"}});

    const auto before = hub.fetchedFiles().size();
    EXPECT_EQ(TwoEncoderModels::download(callers, true, false, true), callers);
    EXPECT_TRUE(fs::exists(callers / "notes.txt"));
    EXPECT_FALSE(fs::exists(folder / "stale.bin"));
    EXPECT_TRUE(TwoEncoderModels::modelsExist(folder));
    EXPECT_GT(hub.fetchedFiles().size(), before);
}

TEST_F(LanguageHub, ASetWithoutJointLoadsWithoutIt) {
    const auto models = SoloModels::downloadAndLoad();
    EXPECT_FALSE(models.joint);
    EXPECT_TRUE(models.encoder);
    EXPECT_EQ(models.vocabulary.size(), 3072u);
    EXPECT_TRUE(log.hasMessage("Loaded preprocessor, encoder (default), decoder"));
    // The expected message is itself the beginning of the one with a joint, so the longer form has
    // to be ruled out separately.
    EXPECT_FALSE(log.containsPrefix("Loaded preprocessor, encoder (default), decoder, and joint"));
}

}  // namespace
}  // namespace vd::speech::test
