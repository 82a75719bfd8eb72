// Repository and subdirectory downloads against the loopback hub.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "speech/Shared/Download/MLModelConfigurationUtils.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/RepositoryFolderLock.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::FakeModelHub;
using vd::test::readFile;
using vd::test::ScriptedResponse;
using vd::test::writeFile;

const std::string kUnifiedRepo = "CorvelInference/parakeet-unified-en-0.6b-coreml";

// Families as their own folders describe them; the download code sees
// nothing else of them.
ModelFamily family(Repo repo, ModelFamily::NameSet files, bool sweepsRootMetadata = true) {
    // The list is captured by value, so the family stays usable after the caller's set is gone.
    // The variant is ignored: these families need the same files for every variant.
    return ModelFamily{.name = "test " + repo.folderName(),
                       .repo = repo,
                       .requiredFiles = [files](ModelFamily::VariantText) { return files; },
                       .sweepsRootMetadata = sweepsRootMetadata};
}

const ModelFamily& unifiedFamily() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid in
    // every test and on the threads started below.
    static const ModelFamily f = family(
        Repo::parakeetUnified, {"parakeet_unified_decoder.mlmodelc",
                                "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"});
    return f;
}

bool anyPartialBelow(const fs::path& folder) {
    // The iterator throws if the folder does not exist, so call this after a download has had the
    // chance to create it.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Found anywhere in the name, so a partial file with something after ".partial" is caught
        // too.
        if (name.find(".partial") != std::string::npos) return true;
    }
    return false;
}

// Fills the hub with the required files plus some that test the selection: config.json is wanted
// as loose metadata, while the encoder and README.md must be left alone. Calling it again puts the
// same contents back.
void putUnifiedRepository(FakeModelHub& hub) {
    // The fixed tag "d1" lets a test script an answer with the same ETag and then expect exactly
    // that value in If-Range.
    hub.put("parakeet_unified_decoder.mlmodelc/model.pt",
            FakeModelHub::File{vd::test::bytesOf(1000, 'd'), true, std::nullopt, "\"d1\""});
    hub.put("parakeet_unified_decoder.mlmodelc/metadata.json", FakeModelHub::File{"{\"inputs\":[]}", false});
    hub.put("parakeet_unified_joint_decision_single_step.mlmodelc/model.pt", vd::test::bytesOf(500, 'j'));
    hub.put("parakeet_unified_encoder.mlmodelc/model.pt", vd::test::bytesOf(900, 'e'));
    hub.put("vocab.json", FakeModelHub::File{"{\"0\":\"a\"}", false});
    hub.put("metadata.json", FakeModelHub::File{"{\"v\":1}", false});
    hub.put("config.json", FakeModelHub::File{"{}", false});
    hub.put("README.md", FakeModelHub::File{"# readme", false});
    // A file of no bytes has nothing to fetch, yet it must still appear in the folder.
    hub.put("empty.txt", FakeModelHub::File{"", false});
}

// Member order matters, as members are initialised from top to bottom: the environment is built
// from the hub, and the models directory is looked up after that, when it already lies below the
// environment's home.
class ModelHubDownloadTest : public ::testing::Test {
protected:
    FakeModelHub hub{kUnifiedRepo};
    vd::test::HubEnvironment env{hub};
    fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    fs::path folder = root / "parakeet-unified-en-0.6b";
    std::vector<DownloadProgress> progress;
    std::mutex progressLock;

    DownloadProgressHandler recorder() {
        return [this](const DownloadProgress& p) {
            // The lock lets the handler be called from whatever thread reports. Tests read the
            // vector without it, after download() has returned.
            std::lock_guard guard(progressLock);
            progress.push_back(p);
        };
    }
};

TEST_F(ModelHubDownloadTest, UnifiedParakeetRepositoryLandsInTheApplicationSupportCache) {
    putUnifiedRepository(hub);
    // The decoder's weights are cut after 100 of 1000 bytes once.
    ScriptedResponse cut;
    cut.status = 200;
    // The whole body is given although 100 bytes are sent, so the client sees a connection that
    // breaks in mid-file and not a short but finished answer.
    cut.body = vd::test::bytesOf(1000, 'd');
    cut.headers = {{"ETag", "\"d1\""}};
    cut.closeAfterBytes = 100;
    // Scripted once: the next request for this file is answered from the hub's stored copy, which
    // can serve the remaining 900 bytes.
    hub.scriptFile("parakeet_unified_decoder.mlmodelc/model.pt", cut);
    ModelHub::download({unifiedFamily(), root}, std::nullopt, {}, DownloadConfig(), recorder());

    EXPECT_EQ(folder, env.home() / ".local" / "share" / "CorvelAudio" / "Models" / "parakeet-unified-en-0.6b");
    const auto requests = hub.server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/api/models/CorvelInference/parakeet-unified-en-0.6b-coreml/tree/main");
    // Listings and file requests alike must carry the token.
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer abc") << r.path;

    // A set, because the decoder's weights are asked for twice and the order of the files does not
    // matter here.
    std::set<std::string> fetched;
    for (const auto& r : hub.fileRequests()) fetched.insert(r.path);
    const std::string resolve = "/" + kUnifiedRepo + "/resolve/main/";
    // Six files: five belong to required names and config.json is swept from the root. The encoder
    // and README.md are not wanted, and empty.txt is created without a request.
    EXPECT_EQ(fetched,
              (std::set<std::string>{resolve + "parakeet_unified_decoder.mlmodelc/model.pt",
                                     resolve + "parakeet_unified_decoder.mlmodelc/metadata.json",
                                     resolve + "parakeet_unified_joint_decision_single_step.mlmodelc/model.pt",
                                     resolve + "vocab.json", resolve + "metadata.json", resolve + "config.json"}));
    // The encoder's folder is not even listed, so unwanted models cost no tree requests.
    for (const auto& r : hub.treeRequests()) EXPECT_EQ(r.path.find("encoder"), std::string::npos);

    EXPECT_EQ(readFile(folder / "parakeet_unified_decoder.mlmodelc" / "model.pt"), vd::test::bytesOf(1000, 'd'));
    const auto decoder = hub.requestsTo(hub.filePath("parakeet_unified_decoder.mlmodelc/model.pt"));
    // The first request broke after 100 bytes. The second asks for the rest from offset 100, on
    // condition that the tag is still the one the first answer gave, since joining bytes of two
    // versions would spoil the file.
    ASSERT_EQ(decoder.size(), 2u);
    EXPECT_EQ(decoder[1].header("Range"), "bytes=100-");
    EXPECT_EQ(decoder[1].header("If-Range"), "\"d1\"");
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\":\"a\"}");
    EXPECT_TRUE(fs::exists(folder / "empty.txt"));
    EXPECT_EQ(fs::file_size(folder / "empty.txt"), 0u);
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    // A download from main leaves no revision marker; the pinned test below expects one.
    EXPECT_FALSE(fs::exists(folder / ".corvelaudio-revision"));
    EXPECT_FALSE(anyPartialBelow(folder));

    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // A repository download ends at one half of the scale, whereas downloadSubdirectory runs up to
    // 1.0.
    EXPECT_DOUBLE_EQ(progress.back().fractionCompleted, 0.5);
    // Seven counts empty.txt along with the six files that were requested.
    EXPECT_EQ(progress.back().phase, DownloadPhase::downloading(7, 7));
    for (const auto& p : progress) EXPECT_LE(p.fractionCompleted, 0.5);
    EXPECT_TRUE(env.log().hasMessage("Downloading parakeet-unified-en-0.6b from HuggingFace..."));
    EXPECT_TRUE(env.log().hasMessage("Found 7 files to download"));
    EXPECT_TRUE(env.log().hasMessage("Downloaded 7/7 files"));
    EXPECT_TRUE(env.log().hasMessage("Downloaded all required models for parakeet-unified-en-0.6b"));

    // A second run finds everything in place: one listing, no file request.
    const auto before = hub.fileRequests().size();
    // Cleared so that the count below covers the second run alone.
    progress.clear();
    ModelHub::download({unifiedFamily(), root}, std::nullopt, {}, DownloadConfig(), recorder());
    EXPECT_EQ(hub.fileRequests().size(), before);
    EXPECT_EQ(progress.size(), 1u);
}

TEST_F(ModelHubDownloadTest, AnHtmlBodyIsRefusedAfterTheRetriesAndNothingIsCached) {
    putUnifiedRepository(hub);
    // Four pages, one for the first attempt and one for each of three retries. With fewer, a retry
    // would reach the real vocab.json and the download would succeed.
    for (int i = 0; i < 4; ++i) {
        hub.scriptFile("vocab.json", ScriptedResponse::text(200,
                                                            "<!DOCTYPE html><html><body>Too many requests"
                                                            "</body></html>"));
    }
    try {
        ModelHub::download({unifiedFamily(), root});
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(),
                     "Downloaded artifact for vocab.json is invalid (response body begins with HTML "
                     "markup); refusing to cache it.");
    }
    EXPECT_EQ(hub.requestsTo(hub.filePath("vocab.json")).size(), 4u);
    // The wait doubles before each retry. There is no wait after the fourth answer, as no attempt
    // follows it.
    EXPECT_EQ(env.retries().waits(), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
    // Checks the whole folder, since the refused body must not survive under a temporary name
    // either.
    EXPECT_FALSE(anyPartialBelow(folder));
}

// A hub whose bytes are not the files it lists: the repository download
// fails naming the file, at its first answer, and keeps none of its bytes.
TEST_F(ModelHubDownloadTest, BodiesThatAreNotTheListedFilesFailTheDownloadAndLeaveNothing) {
    const std::string decoder = "parakeet_unified_decoder.mlmodelc/model.pt";
    struct Case {
        const char* what;
        std::string path;
        std::function<ScriptedResponse()> answer;
        const char* reasonStart;
    };
    // The two answers fail for different reasons. The changed vocab.json is nine bytes long like
    // the listed one, so its digest alone gives it away. The other body never ends, so the client
    // has to stop by itself once more than the listed 1000 bytes have come.
    const Case cases[] = {
        {"other bytes of the listed size", "vocab.json", [] { return ScriptedResponse::text(200, "{\"0\":\"b\"}"); },
         "checksum mismatch (expected git blob id "},
        {"a body that runs on past the size", decoder,
         [] {
             ScriptedResponse endless;
             endless.endless = std::make_shared<vd::test::EndlessBody>();
             return endless;
         },
         "size mismatch (expected 1000 bytes, got more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case may already have stored the decoder; left in place it would count as
        // present and the second case would never ask for it.
        fs::remove_all(folder);
        putUnifiedRepository(hub);
        // The hub keeps its request log across the cases, so each case counts from where the last
        // one ended.
        const std::size_t before = hub.requestsTo(hub.filePath(c.path)).size();
        hub.scriptFile(c.path, c.answer());
        // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
        try {
            ModelHub::download({unifiedFamily(), root});
            ADD_FAILURE() << "downloaded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.path(), c.path);
            EXPECT_TRUE(e.reason().starts_with(c.reasonStart)) << e.reason();
        }
        // One request means no retry: wrong content ends the download at once, unlike the HTML
        // page above, which is tried four times.
        EXPECT_EQ(hub.requestsTo(hub.filePath(c.path)).size() - before, 1u);
        EXPECT_FALSE(fs::exists(folder / c.path));
        EXPECT_FALSE(anyPartialBelow(folder));
    }
}

// A file the listing gives no digest for could be anything, and once in
// the cache it would count as downloaded on every later start: it is
// refused, naming it, before it is asked for.
TEST_F(ModelHubDownloadTest, AFileListedWithoutADigestIsRefusedAndNeverCached) {
    putUnifiedRepository(hub);
    FakeModelHub::File vocab{"{\"0\":\"a\"}", false};
    // The content is the same as before, so the absent digest is the sole reason for the refusal.
    vocab.listedWithDigest = false;
    hub.put("vocab.json", vocab);
    try {
        ModelHub::download({unifiedFamily(), root});
        FAIL() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.isRefused());
        EXPECT_EQ(e.path(), "vocab.json");
        EXPECT_STREQ(e.what(),
                     "Downloaded artifact for vocab.json is invalid (no digest listed to check it against); "
                     "refusing to cache it.");
    }
    // No request and no wait: the listing is enough to decide, and asking again could not change
    // it.
    EXPECT_TRUE(hub.requestsTo(hub.filePath("vocab.json")).empty());
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(env.retries().waits().empty());
}

// A second download over a folder whose files were cut or replaced
// fetches again every file whose size is not the listed one, and only
// those.
TEST_F(ModelHubDownloadTest, AFileOfAnotherSizeIsFetchedAgain) {
    putUnifiedRepository(hub);
    ModelHub::download({unifiedFamily(), root});
    const std::string joint = "parakeet_unified_joint_decision_single_step.mlmodelc/model.pt";
    // 100 bytes where 500 are listed. The vocab.json below has 2 bytes in place of 9, so both
    // differ in size from the listing.
    writeFile(folder / joint, vd::test::bytesOf(100, 'j'));  // cut short
    writeFile(folder / "vocab.json", "{}");                  // another version
    const auto before = hub.fetchedFiles().size();
    ModelHub::download({unifiedFamily(), root});
    const auto fetched = hub.fetchedFiles();
    // The list still holds the first download's files, so the part from the old size onwards is
    // what the second run fetched. As a set it does not depend on the order.
    EXPECT_EQ(std::set<std::string>(fetched.begin() + static_cast<std::ptrdiff_t>(before), fetched.end()),
              (std::set<std::string>{joint, "vocab.json"}));
    EXPECT_EQ(readFile(folder / joint), vd::test::bytesOf(500, 'j'));
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\":\"a\"}");
}

TEST_F(ModelHubDownloadTest, ListedPathsOutsideTheFolderAreNeverRequestedOrWritten) {
    putUnifiedRepository(hub);
    nlohmann::json page = nlohmann::json::array();
    for (const char* path : {"vocab.json", "metadata.json"}) {
        // entryFor describes the entry as the hub would, digest included, so these two are
        // accepted and the download can finish.
        page.push_back(hub.entryFor(path, FakeModelHub::File{"{}", false}));
    }
    // Joined to the model folder, this path would land one level up, in the models root, where the
    // check below looks for it.
    page.push_back({{"type", "file"}, {"path", "../x.json"}, {"size", 2}});
    // Joining an absolute path to a std::filesystem path replaces the left side, so this one would
    // ignore the model folder altogether.
    page.push_back({{"type", "file"}, {"path", "/etc/x"}, {"size", 2}});
    page.push_back({{"type", "file"}, {"path", "a/../../../y.json"}, {"size", 2}});
    // The two model folders have to be in the scripted page, or the download would end with
    // modelNotFound for them.
    page.push_back({{"type", "directory"}, {"path", "parakeet_unified_decoder.mlmodelc"}});
    page.push_back({{"type", "directory"}, {"path", "parakeet_unified_joint_decision_single_step.mlmodelc"}});
    hub.scriptTree("", ScriptedResponse::text(200, page.dump()));
    // The stored files must match the scripted listing. The contents put there earlier are longer
    // than "{}" and would be refused.
    hub.put("vocab.json", FakeModelHub::File{"{}", false});
    hub.put("metadata.json", FakeModelHub::File{"{}", false});

    // No exception is expected: the outside paths are passed over and do not fail the rest of the
    // download.
    ModelHub::download({unifiedFamily(), root});
    for (const auto& r : hub.server().requests()) {
        EXPECT_EQ(r.path.find(".."), std::string::npos) << r.path;
        EXPECT_EQ(r.path.find("/etc/"), std::string::npos) << r.path;
    }
    EXPECT_FALSE(fs::exists(root / "x.json"));
    EXPECT_FALSE(fs::exists(env.home() / ".local" / "y.json"));
}

TEST_F(ModelHubDownloadTest, ARequiredNameMissingOnTheHubEndsWithModelNotFound) {
    putUnifiedRepository(hub);
    // This page takes the place of the root listing and leaves out metadata.json, which the family
    // requires. The lambda is called on the spot just to build the text.
    hub.scriptTree("", [&] {
        nlohmann::json page = nlohmann::json::array();
        // Same content as the stored file, so that vocab.json passes its checks and the missing
        // name is the one thing that goes wrong.
        page.push_back(hub.entryFor("vocab.json", FakeModelHub::File{"{\"0\":\"a\"}", false}));
        page.push_back({{"type", "directory"}, {"path", "parakeet_unified_decoder.mlmodelc"}});
        page.push_back({{"type", "directory"}, {"path", "parakeet_unified_joint_decision_single_step.mlmodelc"}});
        return ScriptedResponse::text(200, page.dump());
    }());
    try {
        ModelHub::download({unifiedFamily(), root});
        FAIL();
    } catch (const DownloadError& e) {
        // The check comes after the fetching, so the caller gets the name of the missing file
        // while the files that do exist are already in the cache.
        EXPECT_EQ(e.code(), DownloadError::Code::modelNotFound);
        EXPECT_EQ(e.path(), "metadata.json");
    }
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));  // what was fetched stays
}

TEST_F(ModelHubDownloadTest, OfflineModeBlocksBeforeAnythingHappens) {
    // Set after the fixture has built its environment and just before the call, so nothing else in
    // the test runs offline.
    HFClient::setOfflineMode(true);
    bool called = false;
    try {
        const ModelFamily kokoro = family(Repo::kokoro, {"G2PEncoder.mlmodelc"}, false);
        ModelHub::download({kokoro, root}, std::nullopt, {}, DownloadConfig(),
                           [&](const DownloadProgress&) { called = true; });
        FAIL();
    } catch (const DownloadError& e) {
        // The operation names the folder of the repository, which tells the user what was blocked.
        EXPECT_EQ(e.operation(), "download(kokoro)");
    }
    // The offline check comes before the listing report, the first log line, the first request and
    // the creation of the folder; each of the four is checked here.
    EXPECT_FALSE(called);
    EXPECT_TRUE(env.log().messages().empty());
    EXPECT_EQ(hub.server().requestCount(), 0u);
    EXPECT_FALSE(fs::exists(root / "kokoro"));
}

TEST_F(ModelHubDownloadTest, AFamilyThatSweepsNoMetadataGetsOnlyItsOwnFiles) {
    putUnifiedRepository(hub);
    // The hub does have config.json and metadata.json, but this family requires neither and has
    // the sweep turned off, so both must stay away.
    const ModelFamily lean = family(Repo::parakeetUnified, {"vocab.json", "parakeet_unified_decoder.mlmodelc"}, false);
    // The folder comes from the repository and not from the list of files, so it is the same one
    // the full family uses.
    EXPECT_EQ(ModelHub::download({lean, root}), folder);
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(fs::exists(folder / "parakeet_unified_decoder.mlmodelc" / "model.pt"));
    EXPECT_FALSE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "metadata.json"));
}

TEST_F(ModelHubDownloadTest, TwoDownloadsOfOneFolderDoNotOverlap) {
    putUnifiedRepository(hub);
    // Slow every file down so that the two calls would overlap.
    hub.server().onRegex("GET", "/" + kUnifiedRepo + "/resolve/main/vocab\\.json",
                         [&](const vd::test::RecordedRequest&) {
                             ScriptedResponse r = ScriptedResponse::text(200, "{\"0\":\"a\"}", {{"ETag", "\"v\""}});
                             r.delayBeforeHeaders = std::chrono::milliseconds(300);
                             return r;
                         });
    // An exception leaving a thread's function ends the process, so each thread stores its own in
    // a separate slot. The slots need no lock because they are read after both joins.
    std::exception_ptr failures[2];
    std::thread a([&] {
        try {
            ModelHub::download({unifiedFamily(), root});
        } catch (...) {
            failures[0] = std::current_exception();
        }
    });
    std::thread b([&] {
        try {
            ModelHub::download({unifiedFamily(), root});
        } catch (...) {
            failures[1] = std::current_exception();
        }
    });
    a.join();
    b.join();
    // Both calls must succeed: the later one waits for its turn and is not turned away.
    EXPECT_FALSE(failures[0]);
    EXPECT_FALSE(failures[1]);
    // Each file was fetched once: the second call found the first one's files.
    EXPECT_EQ(hub.fileRequests().size(), 6u);
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\":\"a\"}");
}

TEST_F(ModelHubDownloadTest, AnotherProcessHoldingTheFolderMakesTheDownloadWait) {
    putUnifiedRepository(hub);
    // O_CREAT makes the file but not its directory, and no download has run yet that could have
    // made it.
    fs::create_directories(RepositoryFolderLock::lockDirectory());
    // The lock file is named after the hash of this path, so the string must be formed exactly as
    // the download forms it; otherwise the test would hold an unrelated lock. weakly_canonical
    // also accepts a folder that does not exist yet.
    const std::string key = fs::weakly_canonical(folder).lexically_normal().string();
    const fs::path lockFile = RepositoryFolderLock::lockDirectory() / (vd::crypto::sha1Hex(key) + ".lock");
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a separate open file description, as another process would hold

    // Atomic because it is read while the thread runs. The exception needs no such care, as it is
    // read after the join.
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread download([&] {
        try {
            ModelHub::download({unifiedFamily(), root});
        } catch (...) {
            failure = std::current_exception();
        }
        // Set after a failure too, so a download that gives up early instead of waiting is caught
        // by the check below.
        done = true;
    });
    // Time enough for a download that ignored the lock to send file requests to the local hub.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // EXPECT and not ASSERT from here to the join: leaving the test early would destroy a joinable
    // thread, which ends the process.
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(hub.fileRequests().empty());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // Joined after the lock is released; the other way round both sides would wait for ever.
    download.join();
    EXPECT_FALSE(failure);
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
}

TEST(ModelHubSubPathTest, SubFolderFilesLandInTheFamilyFolderAndLooseFilesAreSwept) {
    FakeModelHub hub("CorvelInference/parakeet-realtime-eou-120m-coreml");
    vd::test::HubEnvironment env(hub);
    // The family lives in the 160ms folder of a shared repository. Beside its models lie one it
    // does not require, a text file, a name with a space, and the same decoder for 320ms.
    hub.put("160ms/streaming_encoder.mlmodelc/model.pt", vd::test::bytesOf(300));
    hub.put("160ms/decoder.mlmodelc/model.pt", vd::test::bytesOf(200));
    hub.put("160ms/joint_decision.mlmodelc/model.pt", vd::test::bytesOf(100));
    hub.put("160ms/other.mlmodelc/model.pt", vd::test::bytesOf(100));
    hub.put("160ms/notes.txt", FakeModelHub::File{"notes", false});
    hub.put("160ms/my config.json", FakeModelHub::File{"{}", false});
    hub.put("320ms/decoder.mlmodelc/model.pt", vd::test::bytesOf(50));
    // The vocabulary lies at the root and not in 160ms, so a search of the subfolder alone would
    // not find it.
    hub.put("vocab.json", FakeModelHub::File{"{\"v\":1}", false});

    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    // Required names are given without the 160ms prefix, as they appear in the local folder.
    const ModelFamily eou = family(Repo::parakeetEou160, {"streaming_encoder.mlmodelc", "decoder.mlmodelc",
                                                          "joint_decision.mlmodelc", "vocab.json"});
    // The hub's prefix is not repeated below the family folder: 160ms/decoder.mlmodelc/model.pt
    // becomes decoder.mlmodelc/model.pt in the folder returned here.
    EXPECT_EQ(ModelHub::download({eou, root}), root / "parakeet-eou-streaming" / "160ms");
    const fs::path folder = root / "parakeet-eou-streaming" / "160ms";
    EXPECT_TRUE(fs::exists(folder / "streaming_encoder.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));  // found at the repository root
    // Not a required name, but a loose JSON file beside the models is swept along. notes.txt lies
    // in the same place and is left.
    EXPECT_TRUE(fs::exists(folder / "my config.json"));
    EXPECT_FALSE(fs::exists(folder / "notes.txt"));
    EXPECT_FALSE(fs::exists(folder / "other.mlmodelc"));
    EXPECT_FALSE(hub.requestsTo(hub.filePath("160ms/streaming_encoder.mlmodelc/model.pt")).empty());
    // The space is percent-encoded in the request, while the file on disk keeps the plain name.
    EXPECT_FALSE(hub.requestsTo(hub.filePath("160ms/my%20config.json")).empty());
    // Neither the sibling size nor the model that is not required is listed, so the walk stays
    // within what the family needs.
    for (const auto& r : hub.treeRequests()) {
        EXPECT_EQ(r.path.find("320ms"), std::string::npos);
        EXPECT_EQ(r.path.find("other.mlmodelc"), std::string::npos);
    }
}

TEST(ModelHubPinnedTest, AnUnmarkedFolderIsAdoptedFileByFileAndMarked) {
    FakeModelHub hub("CorvelInference/speaker-diarization-coreml");
    vd::test::HubEnvironment env(hub);
    // The two contents differ in length and letter, so a mix-up between the models would show.
    const std::string segmentation = vd::test::bytesOf(300, 's');
    const std::string embedding = vd::test::bytesOf(400, 'e');
    hub.put("pyannote_segmentation.mlmodelc/model.pt", segmentation);
    hub.put("wespeaker_v2.mlmodelc/model.pt", embedding);
    hub.put("config.json", FakeModelHub::File{"{}", false});

    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / "speaker-diarization";
    writeFile(folder / "pyannote_segmentation.mlmodelc" / "model.pt", segmentation);  // intact
    // Seven bytes where 400 are listed, so this file has to be fetched again.
    writeFile(folder / "wespeaker_v2.mlmodelc" / "model.pt", "corrupt");              // damaged
    writeFile(folder / "leftover.bin", "x");                                          // not on the hub

    const ModelFamily diarizer = family(Repo::diarizer, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"});
    // With no marker the folder's revision is unknown, so its files are held against the listing
    // of the pinned commit before the folder is marked.
    ModelHub::download({diarizer, root});
    // The marker is the commit and a newline, the form the completeness check accepts for a pinned
    // family.
    EXPECT_EQ(readFile(folder / ".corvelaudio-revision"), Repo(Repo::diarizer).revision() + "\n");
    EXPECT_EQ(readFile(folder / "wespeaker_v2.mlmodelc" / "model.pt"), embedding);
    // Once marked, the folder stands for that commit, so a file the commit does not list may not
    // remain.
    EXPECT_FALSE(fs::exists(folder / "leftover.bin"));
    const std::string revision = Repo(Repo::diarizer).revision();
    // For a pinned repository the commit stands where main would be, in file paths and, as checked
    // last, in the tree path.
    const std::string resolve = "/CorvelInference/speaker-diarization-coreml/resolve/" + revision + "/";
    EXPECT_TRUE(hub.requestsTo(resolve + "pyannote_segmentation.mlmodelc").empty());
    EXPECT_EQ(hub.requestsTo(resolve + "wespeaker_v2.mlmodelc/model.pt").size(), 1u);
    EXPECT_EQ(hub.treeRequests()[0].path, "/api/models/CorvelInference/speaker-diarization-coreml/tree/" + revision);
}

// These calls take a repository, a subfolder and any target folder, without a ModelFamily, so the
// target is a plain temporary directory and not the models cache.
class SubdirectoryDownloadTest : public ::testing::Test {
protected:
    FakeModelHub hub{"CorvelInference/kokoro-82m-coreml"};
    vd::test::HubEnvironment env{hub};
    vd::test::TempDir target;
};

TEST_F(SubdirectoryDownloadTest, FetchesSeveralFilesAtOnceWithinTheLimit) {
    // Sizes run from 100 to 105 bytes, so the number in the name gives the content, and the
    // handler below relies on that.
    for (int i = 0; i < 6; ++i) hub.put("voices/v" + std::to_string(i) + ".bin", vd::test::bytesOf(100 + i));
    hub.put("voices/empty.bin", "");
    hub.put("voices/skip/x.bin", "x");
    writeFile(target.path() / "voices" / "v0.bin", vd::test::bytesOf(100));  // already there

    std::atomic<int> active{0};
    std::atomic<int> peak{0};
    // Covers the numbered files alone and counts how many are being answered at one time.
    hub.server().onRegex("GET", "/CorvelInference/kokoro-82m-coreml/resolve/main/voices/v[0-9]\\.bin",
                         [&](const vd::test::RecordedRequest& request) {
                             const int now = ++active;
                             int seen = peak.load();
                             // Raises the peak without a lock. A failed exchange loads the current
                             // peak into seen, so the loop ends once this thread has stored its
                             // value or another has stored one at least as high.
                             while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                             }
                             // Holds the request open while it is counted; answered at once, two
                             // requests might never overlap and the peak could stay at 1.
                             std::this_thread::sleep_for(std::chrono::milliseconds(150));
                             --active;
                             // Two past the last slash skips the slash and the "v": for
                             // .../voices/v3.bin the text is "3", which gives 103 bytes as stored
                             // above.
                             const std::string name = request.path.substr(request.path.rfind('/') + 2, 1);
                             return ScriptedResponse::text(200, vd::test::bytesOf(100 + std::stoul(name)));
                         });
    std::vector<DownloadProgress> seen;
    std::mutex lock;
    ModelHub::downloadSubdirectory(
        Repo::kokoroAne, "voices", target.path(),
        {.config = {.timeout = 30, .minStallBytes = 0, .stallWindow = 0, .maxConcurrentFiles = 2},
         .progressHandler =
             [&](const DownloadProgress& p) {
                 // Files arrive on more than one thread at a time, so reports may too.
                 std::lock_guard guard(lock);
                 seen.push_back(p);
             },
         .shouldSkip = [](const std::string& path) { return path == "voices/skip"; }});

    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(readFile(target.path() / "voices" / ("v" + std::to_string(i) + ".bin")), vd::test::bytesOf(100 + i));
    }
    EXPECT_TRUE(fs::exists(target.path() / "voices" / "empty.bin"));
    EXPECT_FALSE(fs::exists(target.path() / "voices" / "skip"));
    // Exactly two: the limit is kept, and it is also used in full.
    EXPECT_EQ(peak.load(), 2);
    EXPECT_EQ(hub.fileRequests().size(), 5u);  // v0 was present, empty.bin needs no request
    // shouldSkip is asked about the directory itself, so the directory is not listed and its file
    // does not enter the count.
    EXPECT_TRUE(hub.requestsTo(hub.treePath("voices/skip")).empty());
    EXPECT_EQ(seen.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // Six numbered files and empty.bin. The total is known before the first file is fetched.
    EXPECT_EQ(seen[1], (DownloadProgress{0.0, DownloadPhase::downloading(0, 7)}));
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 1.0);
    EXPECT_TRUE(env.log().hasMessage("Found 7 files in voices"));
    EXPECT_TRUE(env.log().hasMessage("Downloaded 5/7 voices files"));
    // The count includes files that needed no request, so it reaches seven after five requests.
    EXPECT_TRUE(env.log().hasMessage("Downloaded 7/7 voices files"));
    EXPECT_TRUE(env.log().hasMessage("Downloaded voices from kokoro-82m-coreml/ANE"));
}

TEST_F(SubdirectoryDownloadTest, AFileOfAnotherSizeIsFetchedAgain) {
    hub.put("voices/a.bin", vd::test::bytesOf(100));
    hub.put("voices/b.bin", vd::test::bytesOf(50));
    writeFile(target.path() / "voices" / "a.bin", vd::test::bytesOf(40));  // cut short
    writeFile(target.path() / "voices" / "b.bin", vd::test::bytesOf(50));  // as listed
    ModelHub::downloadSubdirectory(Repo::kokoroAne, "voices", target.path(), {});
    // b.bin is absent from the list because its size matches the listing, which is enough for it
    // to be kept.
    EXPECT_EQ(hub.fetchedFiles(), (std::vector<std::string>{"voices/a.bin"}));
    EXPECT_EQ(readFile(target.path() / "voices" / "a.bin"), vd::test::bytesOf(100));
}

TEST_F(SubdirectoryDownloadTest, OneFailureCancelsTheRestAndEndsTheCall) {
    hub.put("voices/a.bin", "a");
    hub.put("voices/b.bin", "b");
    hub.put("voices/c.bin", "c");
    // The 404 is scripted once, so a retry would have received the stored file and succeeded; the
    // failure shows that there was none.
    hub.scriptFile("voices/b.bin", ScriptedResponse::text(404, "{}"));
    try {
        // One file at a time fixes the order: a.bin is finished and c.bin not yet begun when b.bin
        // fails. With more at once, c.bin could already be on disk.
        ModelHub::downloadSubdirectory(
            Repo::kokoroAne, "voices", target.path(),
            {.config = {.timeout = 30, .minStallBytes = 0, .stallWindow = 0, .maxConcurrentFiles = 1}});
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Failed to download voices/b.bin: HTTP error 404");
    }
    // Files finished before the failure are kept.
    EXPECT_TRUE(fs::exists(target.path() / "voices" / "a.bin"));
    EXPECT_FALSE(fs::exists(target.path() / "voices" / "c.bin"));
}

TEST_F(SubdirectoryDownloadTest, AnEmptyFolderReportsCompletion) {
    // An empty listing is a valid answer here, not an error like a missing required name.
    hub.scriptTree("voices", ScriptedResponse::text(200, "[]"));
    std::vector<DownloadProgress> seen;
    ModelHub::downloadSubdirectory(Repo::kokoroAne, "voices", target.path(),
                                   {.progressHandler = [&](const DownloadProgress& p) { seen.push_back(p); }});
    ASSERT_EQ(seen.size(), 2u);
    // Nothing to do counts as done: the fraction is 1.0, where dividing 0 by 0 would give no
    // number.
    EXPECT_EQ(seen[1], (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));
    EXPECT_TRUE(env.log().hasMessage("Found 0 files in voices"));
}

}  // namespace
}  // namespace vd::speech
