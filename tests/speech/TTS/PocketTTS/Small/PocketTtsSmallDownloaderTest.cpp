// A small pack fetched from a loopback model hub into a real cache folder:
// the files it leaves out, the cache it finds complete, a partial pack
// fetched again as a whole, and the cache root it uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Small/PocketTtsSmallDownloader.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace fs = std::filesystem;
namespace Downloader = vd::speech::PocketTtsSmallDownloader;
using vd::speech::PocketTtsSmallModel;
using vd::test::FakeModelHub;

// Runs ensurePack against a loopback hub and a temporary home, then judges it by two records: what
// the hub was asked for and which files lie on disk. The filter is tested first and alone, as a
// plain function of the path. The download tests share a fixture that publishes wanted and
// unwanted files, and each test gets a fresh one. Lists of fetched files pass through sorted,
// which works on its own copy, so that the order of fetching plays no part in the comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(PocketTtsSmallDownloaderFilter, KeepsOnlyWhatASmallPackUses) {
    struct Case {
        const char* path;
        bool skipped;
    };
    // Several rows differ in one detail from a row with the other answer. "manifest.json" is
    // dropped and "Manifest.json" kept, so case counts; "constants/" is dropped and
    // "constants_bin/" kept, so a folder name is matched whole and not as a prefix. An empty path
    // is kept, and doubled slashes do not hide a .wav.
    const Case cases[] = {
        {"v4/english_2m_2026-10/pocket_state.mlmodelc/weights/weight.bin", false},
        {"v4/english_2m_2026-10/mimi_decoder.mlmodelc/model.mil", false},
        {"v4/english_2m_2026-10/constants_bin/tokenizer.model", false},
        {"v4/english_2m_2026-10/voices/alba.safetensors", false},
        {"v4/english_2m_2026-10/arch.json", false},
        {"v4/english_2m_2026-10/pocket_flow.mlmodelc/model.mil", true},
        {"v4/x/samples/alba.wav", true},
        {"v4/x/pocket_state.mlpackage/Manifest.json", true},
        {"v4/x/constants/bos.npy", true},
        {"v4/x/manifest.json", true},
        {"v4/x/.DS_Store", true},
        {"v4/x/Manifest.json", false},
        {"v4/x/constants_bin/bos_emb.bin", false},
        {"mimi_encoderv2.mlmodelc/model.mil", true},
        // Only the first compiled-model folder decides.
        {"v4/x/pocket_state.mlmodelc/inner.mlmodelc/model.mil", false},
        {"", false},
        {"//v4//x//a.wav", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Downloader::shouldSkipAsset(c.path), c.skipped) << c.path;
    EXPECT_EQ(Downloader::requiredFiles().size(), 8u);
    const auto sembrik = Downloader::requiredFiles(PocketTtsSmallModel::sembrik31m);
    // A fatal check, because back() on an empty vector is undefined. The ninth file is this
    // model's own default voice.
    ASSERT_EQ(sembrik.size(), 9u);
    EXPECT_EQ(sembrik.back(), "constants_bin/default.safetensors");
}

class SmallDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        // This local is the folder's name on the hub, with its closing slash. It hides the member
        // of the same name, which is the folder on disk.
        const std::string pack = "v4/english_2m_2026-10/";
        for (const auto& file : Downloader::requiredFiles(PocketTtsSmallModel::english2m))
            hub.put(pack + file, "bytes of " + file);
        // Neither this file nor the Zed voice is in requiredFiles, yet both must arrive: the
        // folder is fetched, not just the list.
        hub.put(pack + "pocket_state.mlmodelc/weights/weight.bin", "weights");
        hub.put(pack + "voices/Zed.safetensors", "zed");
        hub.put(pack + "pocket_flow.mlmodelc/model.mil", "unused");
        hub.put(pack + "samples/alba.wav", "RIFF");
        hub.put(pack + "constants/bos.npy", "old");
        hub.put(pack + "manifest.json", "{}");
        // A neighbour under the same "v4/" prefix, which a listing taken too wide would bring in.
        hub.put("v4/english_7m_2026-10/arch.json", "another pack");
    }

    // The members are built in this order: env takes the hub, and both paths need env's home.
    FakeModelHub hub{vd::test::small::kRepository};
    vd::test::HubEnvironment env{hub};
    fs::path root = env.home() / "tts-root";
    fs::path pack = root / "Models" / "pocket-tts" / "v4" / "english_2m_2026-10";
};

TEST_F(SmallDownloads, FetchesTheWholePackFolderWithoutWhatItLeavesOut) {
    std::vector<double> progress;
    const auto folder =
        Downloader::ensurePack(PocketTtsSmallModel::english2m, root,
                               [&](const vd::speech::DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    EXPECT_EQ(folder, pack);
    std::vector<std::string> expected;
    for (const auto& file : Downloader::requiredFiles(PocketTtsSmallModel::english2m))
        expected.push_back("v4/english_2m_2026-10/" + file);
    expected.push_back("v4/english_2m_2026-10/pocket_state.mlmodelc/weights/weight.bin");
    expected.push_back("v4/english_2m_2026-10/voices/Zed.safetensors");
    // Whole lists are compared, so a file fetched twice fails as surely as one missing or one too
    // many.
    EXPECT_EQ(sorted(hub.fetchedFiles()), sorted(expected));
    EXPECT_EQ(vd::test::readFile(pack / "arch.json"), "bytes of arch.json");
    EXPECT_EQ(vd::test::readFile(pack / "voices" / "Zed.safetensors"), "zed");
    EXPECT_FALSE(fs::exists(pack / "samples"));
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(env.log().hasMessage("Downloading PocketTTS english_2m_2026-10 pack (v4/english_2m_2026-10)..."));
}

TEST_F(SmallDownloads, FindsACompletePackInTheCacheAndRefetchesAPartialOne) {
    Downloader::ensurePack(PocketTtsSmallModel::english2m, root);
    // An unchanged count after the second call shows that a complete pack is recognised from disk
    // alone, without even a listing.
    const auto before = hub.requestCount();
    bool called = false;
    EXPECT_EQ(Downloader::ensurePack(PocketTtsSmallModel::english2m, root,
                                     [&](const vd::speech::DownloadProgress&) { called = true; }),
              pack);
    EXPECT_EQ(hub.requestCount(), before);
    EXPECT_FALSE(called);
    EXPECT_TRUE(env.log().hasMessage("PocketTTS english_2m_2026-10 pack found in cache"));

    // Only the default voice missing: the whole folder is asked for again.
    fs::remove(pack / "constants_bin" / "alba.safetensors");
    Downloader::ensurePack(PocketTtsSmallModel::english2m, root);
    // The count includes the first download's listing, hence a bound of one and not zero.
    EXPECT_GT(hub.treeRequests().size(), 1u);
    EXPECT_TRUE(fs::exists(pack / "constants_bin" / "alba.safetensors"));
}

TEST_F(SmallDownloads, UsesTheCallersRootOrTheEnginesCache) {
    Downloader::ensurePack(PocketTtsSmallModel::english2m, root);
    const fs::path cacheRoot = env.home() / ".cache" / "corvelaudio";
    // Has to be looked at before the next call, which is given no root and may create the engine's
    // own cache.
    EXPECT_FALSE(fs::exists(cacheRoot));
    const auto folder = Downloader::ensurePack(PocketTtsSmallModel::english2m, std::nullopt);
    EXPECT_TRUE(folder.string().ends_with("Models/pocket-tts/v4/english_2m_2026-10")) << folder;
    EXPECT_TRUE(fs::exists(folder / "arch.json"));
    // A folder the hub has not is no pack: the download's error is thrown.
    hub.scriptTree("sembrik/sembrik-31m-en", vd::test::ScriptedResponse::text(404, R"({"error":"Entry not found"})"));
    // This model is not yet under root, so the call has to go to the hub and meets the 404.
    EXPECT_ANY_THROW(Downloader::ensurePack(PocketTtsSmallModel::sembrik31m, root));
}

}  // namespace
