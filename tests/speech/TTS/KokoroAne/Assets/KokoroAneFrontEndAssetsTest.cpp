/*
 * Runs the downloads of the Kokoro text front-end assets against a fake model hub, with the cache
 * below the test environment's home folder. The tests place files on the hub, call an ensure
 * function, then check the bytes on disk, the hub's request count and the log. Calling again with
 * a complete cache shows whether it is reused without traffic, and deleting or cutting a file
 * shows what is fetched anew. Required parts report a failed download as an exception, while
 * optional parts log a warning and return no folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Japanese/MecabTestDictionaries.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
namespace downloader = vd::speech::KokoroAneResourceDownloader;

// The folders below root use the part after the slash, "kokoro-82m-coreml", and a Mandarin log
// line expected further down spells out the whole name, so a change here has to be made there too.
const std::string kAssetsRepo = "CorvelInference/kokoro-82m-coreml";

class KokoroFrontEndAssetsTest : public ::testing::Test {
protected:
    // The hub has to stay declared before env: members are built in declaration order and env is
    // built from the hub. Destruction runs the other way, so env goes first.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    fs::path root;

    // This names the folder without creating it, so a test's first download has to make its own
    // directories.
    void SetUp() override { root = env.home() / "models"; }

    // The English, multilingual and lexicon functions take root and add "kokoro" themselves. The
    // Mandarin and Japanese ones are handed the variant's own folder and add "g2p" or "g2pw" below
    // it.
    fs::path shared() const { return root / "kokoro"; }
    fs::path mandarin() const { return root / "kokoro-82m-coreml" / "ANE-zh"; }
    fs::path japanese() const { return root / "kokoro-82m-coreml" / "ANE-ja"; }

    // The paths of the file requests made since the test began, in order.
    std::vector<std::string> fetched() {
        std::vector<std::string> out;
        for (const auto& request : hub.server().requests()) {
            // Only addresses with "/resolve/" count as file requests, so this list can be shorter
            // than hub.requestCount(). Tests that demand no traffic of any kind compare
            // requestCount() instead.
            if (request.path.find("/resolve/") != std::string::npos) out.push_back(request.path);
        }
        return out;
    }

    void serveEnglishModel() {
        // Two bundles with two files each, plus the vocabulary, make five files on the hub.
        for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
            hub.put(kAssetsRepo, std::string(bundle) + "/model.pt", "torchscript");
            hub.put(kAssetsRepo, std::string(bundle) + "/metadata.json", "{}");
        }
        hub.put(kAssetsRepo, "g2p_vocab.json", "{}");
    }
};

TEST_F(KokoroFrontEndAssetsTest, TheEnglishModelIsFetchedUntilItsBundlesAreWhole) {
    serveEnglishModel();
    downloader::ensureG2PAssets(root);
    EXPECT_EQ(vd::test::readFile(shared() / "G2PDecoder.mlmodelc" / "model.pt"), "torchscript");
    EXPECT_TRUE(env.log().hasMessage("Downloading shared kokoro G2P assets from HuggingFace..."));
    // The count covers requests of any kind, so an equal count after the second call means that
    // completeness was decided from the disk alone.
    const auto afterFirst = hub.requestCount();
    downloader::ensureG2PAssets(root);
    EXPECT_EQ(hub.requestCount(), afterFirst);

    // An interrupted download left a bundle with its names but not its
    // model: present by name, yet never loadable, so it is fetched again.
    fs::remove(shared() / "G2PEncoder.mlmodelc" / "model.pt");
    // The bundle folder must still exist with a file in it, otherwise the next call would only
    // prove that a missing folder is fetched. ASSERT stops the test if this setup does not hold.
    ASSERT_TRUE(fs::exists(shared() / "G2PEncoder.mlmodelc" / "metadata.json"));
    downloader::ensureG2PAssets(root);
    EXPECT_EQ(vd::test::readFile(shared() / "G2PEncoder.mlmodelc" / "model.pt"), "torchscript");

    // Only the vocabulary missing: the download runs again.
    fs::remove(shared() / "g2p_vocab.json");
    downloader::ensureG2PAssets(root);
    EXPECT_TRUE(fs::exists(shared() / "g2p_vocab.json"));
}

TEST_F(KokoroFrontEndAssetsTest, OnlyTheMultilingualBundleLackingAFileIsFetched) {
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        for (const auto& file : downloader::multilingualBundleFiles()) {
            // The content is made of the bundle and file names, so a file saved under the wrong
            // bundle or the wrong name shows up as a mismatch.
            hub.put(kAssetsRepo, std::string(bundle) + "/" + file, std::string(bundle) + file);
        }
    }
    downloader::ensureMultilingualG2PAssets(root);
    for (const auto& file : downloader::multilingualBundleFiles()) {
        // The file names are relative paths and can hold a subfolder, such as
        // "analytics/coremldata.bin", so this also checks that nested folders are created.
        EXPECT_EQ(vd::test::readFile(shared() / "MultilingualG2PEncoder.mlmodelc" / file),
                  "MultilingualG2PEncoder.mlmodelc" + file);
    }
    // The decoder's bundle comes first.
    ASSERT_FALSE(fetched().empty());
    EXPECT_NE(fetched().front().find("MultilingualG2PDecoder.mlmodelc"), std::string::npos);

    fs::remove(shared() / "MultilingualG2PEncoder.mlmodelc" / "analytics" / "coremldata.bin");
    // Requests are recorded in order, so the entries from this index on belong to the second call.
    const auto before = fetched().size();
    downloader::ensureMultilingualG2PAssets(root);
    const auto now = fetched();
    // Without a new request the loop below would have nothing to look at and would pass without
    // checking anything.
    ASSERT_GT(now.size(), before);
    for (std::size_t i = before; i < now.size(); ++i) {
        EXPECT_NE(now[i].find("MultilingualG2PEncoder.mlmodelc"), std::string::npos) << now[i];
    }
    EXPECT_TRUE(fs::exists(shared() / "MultilingualG2PEncoder.mlmodelc" / "analytics" / "coremldata.bin"));

    // A failing bundle ends the call with the download's error.
    fs::remove_all(shared() / "MultilingualG2PDecoder.mlmodelc");
    // The 404 is scripted several times so that repeated attempts at this file keep meeting the
    // failure.
    for (int attempt = 0; attempt < 8; ++attempt) {
        hub.scriptFile(kAssetsRepo, "MultilingualG2PDecoder.mlmodelc/model.mil",
                       vd::test::ScriptedResponse::text(404, "gone"));
    }
    EXPECT_ANY_THROW(downloader::ensureMultilingualG2PAssets(root));
}

TEST_F(KokoroFrontEndAssetsTest, LexiconCachesAreFetchedWholeOrNotAtAll) {
    hub.put(kAssetsRepo, "fr_lexicon_cache.json", R"({"lower": {}})");
    // The result is the path of the cache file itself, not of the folder that holds it.
    const fs::path french = downloader::ensureLexiconCache("fr_lexicon_cache.json", root);
    EXPECT_EQ(french, shared() / "fr_lexicon_cache.json");
    EXPECT_EQ(vd::test::readFile(french), R"({"lower": {}})");
    const auto requests = hub.requestCount();
    EXPECT_EQ(downloader::ensureLexiconCache("fr_lexicon_cache.json", root), french);
    EXPECT_EQ(hub.requestCount(), requests);

    // Present already in a folder the caller names: no request, and the
    // shared folder exists afterwards all the same.
    vd::test::TempDir other;
    // The Spanish cache has not been put on the hub, so a successful result here can come only
    // from the file on disk.
    vd::test::writeFile(other.path() / "kokoro" / "es_lexicon_cache.json", "{}");
    EXPECT_EQ(downloader::ensureLexiconCache("es_lexicon_cache.json", other.path()),
              other.path() / "kokoro" / "es_lexicon_cache.json");
    EXPECT_EQ(hub.requestCount(), requests);

    // A 404 and a body cut short leave nothing behind.
    try {
        // The same name under the other root finds no file and goes to the hub. A try block is
        // used because the exact message matters as well as the type; reaching ADD_FAILURE means
        // nothing was thrown.
        downloader::ensureLexiconCache("es_lexicon_cache.json", root);
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading es_lexicon_cache.json");
    }
    vd::test::ScriptedResponse cut = vd::test::ScriptedResponse::text(200, std::string(4000, 'x'));
    // The status is 200 and the body is 4000 bytes long, but the connection closes after 100, so
    // the status alone does not reveal the failure.
    cut.closeAfterBytes = 100;
    hub.scriptFile(kAssetsRepo, "es_lexicon_cache.json", cut);
    // The intact file is on the hub too, so the error below has to come from the cut answer and
    // not from a missing file.
    hub.put(kAssetsRepo, "es_lexicon_cache.json", std::string(4000, 'x'));
    EXPECT_ANY_THROW(downloader::ensureLexiconCache("es_lexicon_cache.json", root));
    // Listing the whole folder also catches a partial file left under some other name, which a
    // test for the final name alone would miss.
    for (const auto& entry : fs::directory_iterator(shared())) {
        EXPECT_EQ(entry.path().filename(), "fr_lexicon_cache.json") << entry.path();
    }
}

TEST_F(KokoroFrontEndAssetsTest, TheEnglishLexiconDegradesToNothingWithAWarning) {
    hub.put(kAssetsRepo, "us_lexicon_cache.json", R"({"lower": {}})");
    // The flag chooses the US file when false and the British one when true. On success the result
    // is the folder, unlike ensureLexiconCache, which returns the file.
    EXPECT_EQ(downloader::ensureEnglishLexicon(root, false), shared());
    EXPECT_TRUE(fs::exists(shared() / "us_lexicon_cache.json"));

    // The British one is not on the hub.
    EXPECT_EQ(downloader::ensureEnglishLexicon(root, true), std::nullopt);
    // The download error's full text is embedded in the warning, so rewording that error changes
    // this line as well.
    EXPECT_TRUE(
        env.log().hasMessage("English lexicon cache unavailable (Unexpected response (status 404) while downloading "
                             "gb_lexicon_cache.json) \u2014 falling back to BART G2P only"));

    // An unreachable hub and the default root: nothing thrown either.
    vd::test::ScopedEnv registry("REGISTRY_URL", "http://127.0.0.1:9");
    // The reset after the variable changes lets the registry take up the unreachable address, and
    // the one at the end keeps that address out of later tests.
    vd::speech::ModelRegistry::resetForTesting();
    EXPECT_EQ(downloader::ensureEnglishLexicon(std::nullopt, true), std::nullopt);
    vd::speech::ModelRegistry::resetForTesting();
}

TEST_F(KokoroFrontEndAssetsTest, MandarinDictionariesAreRequiredAndItsOptionalPartsDegrade) {
    hub.put(kAssetsRepo, "ANE-zh/assets/pinyin_phrases.bin", "phrases");
    // The single-character table is missing on the hub.
    try {
        // The phrase table is on the hub and the single-character table is not. The phrase file
        // checked below shows that files are stored one by one, without a rollback when a later
        // one fails.
        downloader::ensureMandarinG2P(mandarin());
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_single.bin");
    }
    // What came before the failure stays.
    EXPECT_EQ(vd::test::readFile(mandarin() / "g2p" / "pinyin_phrases.bin"), "phrases");
    EXPECT_TRUE(
        env.log().hasMessage("Downloading Mandarin G2P asset 'pinyin_single.bin' from "
                             "CorvelInference/kokoro-82m-coreml/ANE-zh/assets/..."));
    hub.put(kAssetsRepo, "ANE-zh/assets/pinyin_single.bin", std::string(3000, 's'));
    EXPECT_EQ(downloader::ensureMandarinG2P(mandarin()), mandarin() / "g2p");
    // The size is in units of 1024 bytes, rounded down: 3000 / 1024 is about 2.9, logged as 2 KB.
    EXPECT_TRUE(env.log().hasMessage("Cached pinyin_single.bin (2 KB)"));

    // The segmenter's tables: the same 404 is a warning and no folder.
    hub.put(kAssetsRepo, "ANE-zh/assets/jieba_hmm_start.bin", "start");
    // The transition and emission tables are both absent here. The warning names the transition
    // one, so it is tried first and its failure ends the attempt.
    EXPECT_EQ(downloader::ensureMandarinJiebaHmm(mandarin()), std::nullopt);
    EXPECT_TRUE(env.log().hasMessage(
        "Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response (status 404) while downloading "
        "jieba HMM asset jieba_hmm_trans.bin); HMM segmentation disabled."));
    hub.put(kAssetsRepo, "ANE-zh/assets/jieba_hmm_trans.bin", "trans");
    hub.put(kAssetsRepo, "ANE-zh/assets/jieba_hmm_emit.bin", "emit");
    // The segmenter's tables share the "g2p" folder with the required dictionaries.
    EXPECT_EQ(downloader::ensureMandarinJiebaHmm(mandarin()), mandarin() / "g2p");

    // The polyphone model's text files come, its bundle (part of the model
    // set) does not: no folder, and the next call asks the hub for nothing.
    hub.put(kAssetsRepo, "ANE-zh/g2pw/vocab.txt", "[PAD]\n");
    hub.put(kAssetsRepo, "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "");
    EXPECT_EQ(downloader::ensureMandarinG2pw(mandarin()), std::nullopt);
    EXPECT_TRUE(
        env.log().containsPrefix("g2pW CoreML bundle missing at " + (mandarin() / "g2pw" / "g2pw.mlmodelc").string()));
    // The text files are on disk by now, so a call that still lacks the bundle has nothing left to
    // download and must not contact the hub.
    const auto requests = hub.requestCount();
    EXPECT_EQ(downloader::ensureMandarinG2pw(mandarin()), std::nullopt);
    EXPECT_EQ(hub.requestCount(), requests);
    // An empty folder of the right name is enough for this check; the bundle's contents are not
    // examined.
    fs::create_directories(mandarin() / "g2pw" / "g2pw.mlmodelc");
    EXPECT_EQ(downloader::ensureMandarinG2pw(mandarin()), mandarin() / "g2pw");
}

TEST_F(KokoroFrontEndAssetsTest, AFolderThatCannotBeMadeIsAnErrorOnlyForTheRequiredPart) {
    // A file stands where the folders would go.
    vd::test::writeFile(mandarin() / "g2p", "in the way");
    vd::test::writeFile(mandarin() / "g2pw", "in the way");
    EXPECT_THROW(downloader::ensureMandarinG2P(mandarin()), fs::filesystem_error);
    EXPECT_EQ(downloader::ensureMandarinJiebaHmm(mandarin()), std::nullopt);
    EXPECT_TRUE(env.log().containsPrefix("Could not create jieba HMM cache dir: "));
    EXPECT_EQ(downloader::ensureMandarinG2pw(mandarin()), std::nullopt);
    EXPECT_TRUE(env.log().containsPrefix("g2pW assets unavailable (could not create cache dir: "));
    // No request at all means that the three functions make their folder before they ask the hub
    // for anything.
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(KokoroFrontEndAssetsTest, TheJapaneseDictionaryIsCheckedOnEveryCallAndADamagedFileReplaced) {
    // The Japanese files are checked by content, so the test needs dictionaries built by the real
    // MeCab tools and is skipped where those are absent.
    if (!vd::test::haveMecabTools()) GTEST_SKIP() << "mecab-utils and mecab-ipadic-utf8 are not installed";
    vd::test::TempDir built;
    vd::test::MecabSource source;
    // A MeCab source line holds the surface form, the left and right context ids, the cost and
    // then the features: here 猫 with ids 1 and 1 and cost 100.
    source.words = {"猫,1,1,100,名詞,ネコ,ねこ"};
    vd::test::compileDictionary(built.path(), source);
    // These four compiled files and the word list make the five downloads counted below.
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
        hub.put(kAssetsRepo, std::string("ANE-ja/assets/") + name, vd::test::readFile(built / name));
    }
    hub.put(kAssetsRepo, "ANE-ja/assets/ja_words.txt", "猫\n");

    const fs::path folder = downloader::ensureJapaneseG2P(japanese());
    EXPECT_EQ(folder, japanese() / "g2p");
    EXPECT_EQ(vd::test::readFile(folder / "sys.dic"), vd::test::readFile(built / "sys.dic"));
    EXPECT_EQ(fetched().size(), 5u);
    EXPECT_EQ(downloader::ensureJapaneseG2P(japanese()), folder);
    EXPECT_EQ(fetched().size(), 5u);

    // A cut dictionary and an empty word list are rejected and fetched
    // again; the valid files stay.
    const std::string whole = vd::test::readFile(folder / "sys.dic");
    // Half a dictionary is still present and not empty, so only a check of its content can find
    // the damage.
    vd::test::writeFile(folder / "sys.dic", whole.substr(0, whole.size() / 2));
    vd::test::writeFile(folder / "ja_words.txt", "");
    downloader::ensureJapaneseG2P(japanese());
    EXPECT_EQ(vd::test::readFile(folder / "sys.dic"), whole);
    EXPECT_EQ(vd::test::readFile(folder / "ja_words.txt"), "猫\n");
    // Five files from the first call plus the two damaged ones give seven; the three valid files
    // cause no request.
    EXPECT_EQ(fetched().size(), 7u);
    EXPECT_TRUE(env.log().containsPrefix("Cached Japanese G2P asset 'sys.dic' rejected ("));
    // The rejecting error's whole message stands inside the parentheses, so its wording is part of
    // this log line.
    EXPECT_TRUE(
        env.log().hasMessage("Cached Japanese G2P asset 'ja_words.txt' rejected (KokoroAne model "
                             "'Japanese G2P asset ja_words.txt is empty' not loaded. Call initialize() "
                             "first.); re-downloading"));

    // A file the hub does not have is the download's error.
    fs::remove(folder / "matrix.bin");
    hub.remove(kAssetsRepo, "ANE-ja/assets/matrix.bin");
    try {
        downloader::ensureJapaneseG2P(japanese());
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading Japanese G2P asset matrix.bin");
    }
    EXPECT_FALSE(fs::exists(folder / "matrix.bin"));
}

}  // namespace
