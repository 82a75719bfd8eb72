// Downloading multilingual Nemotron variants from a model hub on loopback:
// the language groups, the folder a variant lands in, packages left
// behind, trust in a cached copy only when it is whole, and the repair of
// a tokenizer.json with a stray "<blank>" entry.

#include <gtest/gtest.h>

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using multilingual_test::metadataText;
using multilingual_test::writeSet;
using multilingual_test::writeText;

// The hub serves its files under this name, so it has to match the repository that downloadVariant
// asks for.
constexpr const char* kRepo = "CorvelInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
// The stray entry: id 0 also named "<blank>" (blank is 4 in these sets).
constexpr const char* kCorruptTokenizer =
    "{\"0\": \"<blank>\", \"1\": \"\xE2\x96\x81welt\", \"2\": \"<en>\", \"3\": \"<de>\", \"4\": \"<blank>\"}";

// The expected groups fit a match on the first two letters with ASCII case ignored: "deutsch"
// begins with "de" and "English" with "en", while "german" and "Spanish" begin with "ge" and "sp"
// and fall to the multilingual group. So do the empty code and bytes that are not ASCII letters.
TEST(NemotronMultilingualDownload, LanguageCodesFallIntoTwoGroups) {
    // The codes are std::string so that the one with a zero byte keeps its three bytes; a plain C
    // string would end after "e".
    const std::pair<std::string, const char*> cases[] = {
        {"EN", "latin"},
        {"pt-BR", "latin"},
        {"italiano", "latin"},
        {"deutsch", "latin"},
        {"en-US", "latin"},
        {"English", "latin"},
        {"", "multilingual"},
        {"ja", "multilingual"},
        {"german", "multilingual"},
        {"zh-Hans", "multilingual"},
        {"Spanish", "multilingual"},
        {std::string("e\0n", 3), "multilingual"},
        {std::string(100000, 'x'), "multilingual"},
        {"\xFF\xFE", "multilingual"},
        {"\xC3\x89S", "multilingual"},
    };
    // The cut to 20 characters keeps the 100000-character code from flooding a failure message.
    for (const auto& [code, group] : cases) EXPECT_EQ(Manager::languageDirectory(code), group) << code.substr(0, 20);
}

// A tokenizer counts as corrupt when "<blank>" stands at a numeric id other than the metadata's
// blank_idx, here 7. Whatever can't be read for certain counts as sound.
TEST(NemotronMultilingualDownload, TellsAStrayBlankEntryFromASoundTokenizer) {
    vd::test::TempDir dir;
    const fs::path metadata = dir.path() / "metadata.json";
    writeText(metadata, metadataText({{"blank_idx", 7}}));
    struct Case {
        std::string tokenizer;
        bool corrupt;
    };
    // Id 12 is corrupt even with no entry at 7, while "007" is no stray. Keys with a sign, a
    // space, letters or too many digits are not ids, and the text must match exactly. One value
    // that is not a string, as in "4": 5, makes the whole file unreadable, so its stray id 3 goes
    // unreported.
    const Case cases[] = {
        {R"({"0": "<blank>", "7": "<blank>"})", true},
        {R"({"7": "<blank>", "0": "a"})", false},
        {R"({"x": "<blank>", "7": "<blank>"})", false},
        {R"({"007": "<blank>"})", false},
        {R"({"12": "<blank>"})", true},
        {R"({"+3": "<blank>", "-3": "<blank>", " 3": "<blank>"})", false},
        {R"({"99999999999999999999": "<blank>"})", false},
        {R"({"3": "<BLANK>", "5": "<blank> "})", false},
        {R"({"3": "<blank>", "4": 5})", false},
        {R"(["<blank>"])", false},
        {R"({"3": "<blank>")", false},
        {"", false},
    };
    for (const auto& c : cases) {
        writeText(dir.path() / "tokenizer.json", c.tokenizer);
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(dir.path() / "tokenizer.json", metadata), c.corrupt)
            << c.tokenizer;
    }
    // Against metadata.json this text would be corrupt, since 0 is not 7. The false results below
    // therefore come from the metadata, not from the tokenizer.
    writeText(dir.path() / "tokenizer.json", R"({"0": "<blank>"})");
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(dir.path() / "tokenizer.json", dir.path() / "missing.json"));
    // Valid JSON, but an array has no blank_idx to compare with.
    writeText(dir.path() / "bad.json", "[1]");
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(dir.path() / "tokenizer.json", dir.path() / "bad.json"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(dir.path() / "none.json", metadata));
}

class MultilingualHub : public ::testing::Test {
protected:
    MultilingualHub() : hub_(kRepo), env_(hub_) {
        // Both groups at 1120 ms, each with a package beside its compiled
        // models, and a package folder at the top of the repository.
        for (const char* group : {"latin", "multilingual"}) {
            const fs::path set = writeSet(source_.path() / group, {"encoder", "decoder", "joint", "decoder_joint"});
            multilingual_test::writeNamedModel(set, "decoder_joint_argmax", ".mlpackage");
            hub_.putAll(kRepo, vd::test::repositoryFiles(set, std::string(group) + "/1120ms"));
        }
        // This path shares the beginning "latin/1120ms" with the variant but not the slash after
        // it, so a download that matched the bare prefix would fetch it too.
        hub_.put(kRepo, "latin/1120ms.mlpackage/Manifest.json", "{}");
        hub_.put(kRepo, "README.md", "readme");
    }

    fs::path variantIn(const fs::path& root, const char* group = "latin") {
        return root / "nemotron-multilingual" / group / "1120ms";
    }

    // Members are built in this order and destroyed in reverse: env_ takes hub_, so hub_ must be
    // declared before it and outlives it.
    vd::test::TempDir source_;
    vd::test::FakeModelHub hub_;
    vd::test::HubEnvironment env_;
};

TEST_F(MultilingualHub, FetchesTheVariantWithoutPackagesIntoTheDefaultCacheThenTrustsIt) {
    const fs::path variant = Manager::downloadVariant("fr", 1120);
    EXPECT_EQ(variant, variantIn(ModelLocation::defaultRoot()));
    EXPECT_TRUE(fs::exists(variant / "encoder.mlmodelc/model.pt"));
    EXPECT_TRUE(fs::exists(variant / "tokenizer.json"));
    // The loop would pass on an empty list; the two files found above show that something was
    // fetched.
    for (const auto& path : hub_.fetchedFiles()) {
        EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;
        EXPECT_TRUE(path.starts_with("latin/1120ms/")) << path;
    }
    EXPECT_FALSE(fs::exists(variant / "decoder_joint_argmax.mlpackage"));
    EXPECT_TRUE(env_.log().hasMessage("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));

    // Counted after the first download, so a mere listing request by the second call would show as
    // well. The codes "fr" and "it-IT" share the latin group and hence one folder.
    const std::size_t requests = hub_.requestCount();
    EXPECT_EQ(Manager::downloadVariant("it-IT", 1120), variant);
    EXPECT_EQ(hub_.requestCount(), requests) << "a whole cached variant asks nothing";
    EXPECT_TRUE(env_.log().hasMessage("Using cached multilingual variant at " + variant.string()));

    // The folder holds what the preload needs.
    const auto shared = Manager::preloadShared(variant);
    EXPECT_TRUE(shared.decoderJoint());
}

TEST_F(MultilingualHub, AnInterruptedDownloadIsCompletedNotTrusted) {
    vd::test::TempDir root;
    const fs::path variant = variantIn(root.path(), "multilingual");
    // A complete download comes first, so the files removed below are the only gaps.
    Manager::downloadVariant("ja", 1120, root.path());
    // As an interrupted download leaves it: metadata there, a model's
    // weights and another model missing.
    fs::remove(variant / "joint.mlmodelc/model.pt");
    fs::remove_all(variant / "decoder.mlmodelc");
    // The hub's list keeps growing over the test; its present length marks where the second
    // download begins.
    const std::size_t before = hub_.fetchedFiles().size();
    const auto shared = Manager::downloadAndPreloadShared("ja", 1120, root.path());
    const auto fetched = hub_.fetchedFiles();
    const std::vector<std::string> again(fetched.begin() + static_cast<std::ptrdiff_t>(before), fetched.end());
    // One file is missing from joint and two from decoder, which makes three. Comparing sets
    // leaves the order of fetching open, and a file still in place that was fetched again would
    // break the equality.
    EXPECT_EQ(std::set<std::string>(again.begin(), again.end()),
              (std::set<std::string>{"multilingual/1120ms/joint.mlmodelc/model.pt",
                                     "multilingual/1120ms/decoder.mlmodelc/model.pt",
                                     "multilingual/1120ms/decoder.mlmodelc/metadata.json"}));
    EXPECT_TRUE(shared.decoder() && shared.joint());
}

TEST_F(MultilingualHub, RepairsAStrayBlankEntryOrKeepsTheCachedCopyWhenTheHubFails) {
    vd::test::TempDir root;
    const fs::path variant = Manager::downloadVariant("de", 1120, root.path());
    writeText(variant / "tokenizer.json", kCorruptTokenizer);
    EXPECT_EQ(Manager::downloadVariant("de", 1120, root.path()), variant);
    EXPECT_EQ(vd::test::readFile(variant / "tokenizer.json"), multilingual_test::tokenizerText());
    // Neither outcome, repaired or kept, may leave the set-aside copy behind in the variant's
    // folder.
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    EXPECT_TRUE(env_.log().hasMessage("Cached tokenizer.json at " + (variant / "tokenizer.json").string() +
                                      " has a corrupt duplicate '<blank>' entry \xE2\x80\x94 re-downloading the "
                                      "fixed file"));
    EXPECT_TRUE(env_.log().hasMessage("Repaired tokenizer.json for latin/1120ms"));

    // The hub answers 500 for the tokenizer every time: the old copy comes
    // back, with a warning, and the folder is still returned.
    writeText(variant / "tokenizer.json", kCorruptTokenizer);
    // Several failures are scripted so that retries within the single call below meet a 500 too.
    for (int i = 0; i < 8; ++i)
        hub_.scriptFile("latin/1120ms/tokenizer.json", vd::test::ScriptedResponse::text(500, "down"));
    EXPECT_EQ(Manager::downloadVariant("de", 1120, root.path()), variant);
    EXPECT_EQ(vd::test::readFile(variant / "tokenizer.json"), kCorruptTokenizer);
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    EXPECT_TRUE(env_.log().containsPrefix("Could not re-download tokenizer.json ("));
    // The text between the brackets depends on the error, so only the beginning and the end of the
    // message are checked.
    const auto lines = env_.log().withPrefix("Could not re-download tokenizer.json (");
    EXPECT_TRUE(lines.back().ends_with("); keeping the cached copy"));
}

TEST_F(MultilingualHub, RefusesAChunkLengthBeforeAskingTheHub) {
    vd::test::TempDir root;
    for (const std::int64_t chunkMs : {std::int64_t{0}, std::int64_t{-1120}}) {
        EXPECT_THROW(Manager::downloadVariant("fr", chunkMs, root.path()), ASRError);
    }
    // The count covers the whole test so far, so this check must stand before the valid download
    // below, which does send requests.
    EXPECT_EQ(hub_.requestCount(), 0u);
    // A hostile code only chooses a group: the variant stays in the cache.
    const fs::path variant = Manager::downloadVariant("../../etc/passwd", 1120, root.path());
    EXPECT_EQ(variant, variantIn(root.path(), "multilingual"));
}

}  // namespace
}  // namespace vd::speech
