/*
 * Checks how the Kokoro model set and the single dadez packs are found on disk or fetched from a
 * fake hub. The fixture serves a complete English set; the tests then remove, add or spoil files
 * and compare paths, bytes, requests and log lines. Model sets are completed when a bundle lacks a
 * file, whereas an existing pack is used without a look at its size. A downloaded pack must have
 * the exact binary size, and English packs can also be converted from JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
namespace downloader = vd::speech::KokoroAneResourceDownloader;

// Holds the attribute that marks a bundle as current, so the served bundles do not count as
// legacy.
const std::string kProgram = "[FlexibleShapeInformation = ()]";
const std::string kRepo = "CorvelInference/kokoro-82m-coreml";

// The values repeat in steps of seven from the seed: seed 1 gives 1 to 7, then 1 again. Packs made
// from different seeds differ in their bytes, so a test can tell which one was stored.
std::string packBytes(float seed) {
    std::vector<float> values(KokoroAneDadezPack::elementCount);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = seed + static_cast<float>(i % 7);
    return KokoroAneDadezPack(values).binaryData();
}

std::string packJson() {
    std::string json = "{";
    // The rows are keyed "1" to "510", not from 0, with 256 numbers each, 130560 in all. Every row
    // after the first starts with a comma.
    for (int row = 1; row <= 510; ++row) {
        json += (row > 1 ? ",\"" : "\"") + std::to_string(row) + "\":[";
        // The column's last digit becomes the decimal, so column 13 gives 0.3, and a comma
        // precedes every number except the row's first.
        for (int col = 0; col < 256; ++col) json += (col ? ",0." : "0.") + std::to_string(col % 10);
        json += "]";
    }
    return json + "}";
}

class KokoroAneResourceDownloaderTest : public ::testing::Test {
protected:
    vd::test::FakeModelHub hub;
    // Built from the hub, so it has to stay declared after it.
    vd::test::HubEnvironment env{hub};
    fs::path root;

    void SetUp() override {
        root = env.home() / "models";
        for (const auto& name : ModelNames::KokoroAne::requiredCoreMLModels()) {
            hub.put(kRepo, "ANE/" + name + "/coremldata.bin", "c");
            hub.put(kRepo, "ANE/" + name + "/model.mil", kProgram);
        }
        hub.put(kRepo, "ANE/vocab.json", "{}");
        hub.put(kRepo, "ANE/af_heart.bin", packBytes(1));
    }

    fs::path englishFolder() const { return root / "kokoro-82m-coreml" / "ANE"; }
};

TEST_F(KokoroAneResourceDownloaderTest, FetchesTheModelSetOnceAndCompletesAHalfFilledBundle) {
    EXPECT_EQ(downloader::ensureModels(KokoroAneVariant::english, root), englishFolder());
    EXPECT_TRUE(env.log().hasMessage("Downloading Kokoro models (english) from the model hub"));
    EXPECT_TRUE(fs::exists(englishFolder() / "KokoroTail_v2.mlmodelc" / "coremldata.bin"));
    EXPECT_EQ(vd::test::readFile(englishFolder() / "af_heart.bin").size(), KokoroAneDadezPack::byteCount);

    // Everything present: no request, and the found line.
    const auto requests = hub.requestCount();
    // Spanish resolves to the same folder as English, so the set fetched a moment ago serves it
    // without a request.
    EXPECT_EQ(downloader::ensureModels(KokoroAneVariant::spanish, root), englishFolder());
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_TRUE(env.log().hasMessage("Kokoro models (spanish) found in cache at " + englishFolder().string()));
    EXPECT_FALSE(fs::exists(env.home() / ".cache" / "corvelaudio"));  // the cache root is never made

    // A bundle an interrupted download left without its compiled data
    // passes a test by name; it is fetched again.
    fs::remove(englishFolder() / "KokoroVocoder.mlmodelc" / "coremldata.bin");
    // The leftover partial file must not be taken for the missing one, nor stop it from being
    // fetched.
    vd::test::writeFile(englishFolder() / "KokoroVocoder.mlmodelc" / "coremldata.bin.partial", "c");
    downloader::ensureModels(KokoroAneVariant::french, root);
    EXPECT_TRUE(fs::exists(englishFolder() / "KokoroVocoder.mlmodelc" / "coremldata.bin"));
    EXPECT_EQ(vd::test::readFile(englishFolder() / "KokoroVocoder.mlmodelc" / "coremldata.bin"), "c");
}

TEST_F(KokoroAneResourceDownloaderTest, VariantsResolveToTheirFoldersAndSets) {
    EXPECT_EQ(downloader::repositoryDirectory(KokoroAneVariant::french, root), englishFolder());
    EXPECT_EQ(downloader::repositoryDirectory(KokoroAneVariant::mandarin, root), root / "kokoro-82m-coreml/ANE-zh");
    EXPECT_EQ(downloader::repositoryDirectory(KokoroAneVariant::japanese, root), root / "kokoro-82m-coreml/ANE-ja");
    // The polyphone model's bundle belongs to the Mandarin model set, which is why the front-end
    // download expects to find it and does not fetch it.
    EXPECT_TRUE(kokoroAneModelFamily(Repo::kokoroAneZh).required().contains("g2pw/g2pw.mlmodelc"));
    EXPECT_TRUE(kokoroAneModelFamily(Repo::kokoroAne).required().contains("af_heart.bin"));
}

TEST_F(KokoroAneResourceDownloaderTest, DadezPacksRawFromJsonOrNotAtAll) {
    const fs::path english = englishFolder();
    // The name keeps only letters, digits and "_".
    hub.put(kRepo, "ANE/afheart.bin", packBytes(2));
    // The space and the exclamation mark are dropped, so "af heart!" becomes "afheart" both in the
    // hub's address and in the local file name.
    EXPECT_EQ(downloader::ensureDadezPack("af heart!", english, KokoroAneVariant::english), english / "afheart.bin");
    EXPECT_EQ(vd::test::readFile(english / "afheart.bin"), packBytes(2));
    // A pack has 510 x 256 = 130560 floats of four bytes, 522240 bytes, which is exactly 510 KB.
    EXPECT_TRUE(env.log().hasMessage("Downloaded dadez pack 'afheart' (510 KB)"));
    try {
        // Nothing is left of this name once the other characters are dropped. The error quotes the
        // name as the caller gave it.
        downloader::ensureDadezPack("!!!", english, KokoroAneVariant::english);
        ADD_FAILURE() << "no error";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(std::string(e.what()), "KokoroAne download failed: Invalid dadez name: !!!");
    }

    // A 200 answer of the wrong size is never written; the JSON form is
    // converted instead.
    hub.put(kRepo, "ANE/af_nova.bin", std::string(1000, 'x'));
    // The JSON form is kept in the repository's top-level "voices" folder, not below "ANE" like
    // the binary one.
    hub.put(kRepo, "voices/af_nova.json", packJson());
    const auto nova = downloader::ensureDadezPack("af_nova", english, KokoroAneVariant::english);
    EXPECT_EQ(nova, english / "af_nova.bin");
    EXPECT_EQ(vd::test::readFile(nova), KokoroAneDadezPack::loadFromJSON(packJson()).binaryData());
    EXPECT_EQ(env.log().withPrefix("Converted dadez pack 'af_nova' from voices/af_nova.json (").size(), 1u);

    // Mandarin packs live in "voices/", fetched from the sub-folder's.
    hub.put(kRepo, "ANE-zh/voices/zf_003.bin", packBytes(3));
    const auto zh = root / "kokoro-82m-coreml/ANE-zh";
    // The Mandarin result lies one folder deeper than an English pack, which is stored directly in
    // the variant's folder.
    EXPECT_EQ(downloader::ensureDadezPack("zf_003", zh, KokoroAneVariant::mandarin), zh / "voices/zf_003.bin");
    EXPECT_EQ(vd::test::readFile(zh / "voices/zf_003.bin"), packBytes(3));

    // A Japanese pack the hub lacks: no JSON source is tried.
    const auto before = hub.fetchedFiles().size();
    try {
        downloader::ensureDadezPack("jf_zz", root / "kokoro-82m-coreml/ANE-ja", KokoroAneVariant::japanese);
        ADD_FAILURE() << "no error";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "KokoroAne dadez 'jf_zz' is not available for the japanese variant. Available: jf_alpha, "
                  "jf_gongitsune, jf_nezumi, jf_tebukuro, jm_kumo");
    }
    // One added request, for the binary pack, shows that no JSON file was asked for after it.
    EXPECT_EQ(hub.fetchedFiles().size(), before + 1);
    EXPECT_EQ(hub.fetchedFiles().back(), "ANE-ja/voices/jf_zz.bin");
    // Neither form exists for this name, so the call fails and must not leave a file that a later
    // call would accept as a cached pack.
    EXPECT_THROW(downloader::ensureDadezPack("af_none", english, KokoroAneVariant::english), KokoroAneError);
    EXPECT_FALSE(fs::exists(english / "af_none.bin"));

    // A pack already on disk is used as it is, whatever its size.
    vd::test::writeFile(english / "af_short.bin", "abc");
    // Three bytes are far from the 522240 of a real pack, yet the path is returned: the size check
    // applies to downloads, not to files already present.
    EXPECT_EQ(downloader::ensureDadezPack("af_short", english, KokoroAneVariant::english), english / "af_short.bin");
    EXPECT_EQ(vd::test::readFile(english / "af_short.bin"), "abc");
}

TEST_F(KokoroAneResourceDownloaderTest, ARepositoryOverrideMovesEveryAddress) {
    ModelRegistry::setRepoOverrides({{kRepo, "mirror/kokoro"}});
    // This pack exists only in the mirror repository, so reading its bytes below proves that the
    // override reached the download and not just the printed address.
    hub.put("mirror/kokoro", "ANE/af_bella.bin", packBytes(4));
    EXPECT_NE(downloader::resolveAddress(Repo::kokoroAne, "ANE/af_bella.bin").find("/mirror/kokoro/resolve/main/ANE/"),
              std::string::npos);
    // The override changes the remote address alone; the local folder is the one the caller passes
    // in.
    const auto file = downloader::ensureDadezPack("af_bella", englishFolder(), KokoroAneVariant::english);
    EXPECT_EQ(vd::test::readFile(file), packBytes(4));
}

}  // namespace
