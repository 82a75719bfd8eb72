// Single assets fetched into place on demand.

#include <gtest/gtest.h>

#include "speech/Shared/Download/AssetDownloader.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::readFile;
using vd::test::ScriptedResponse;
using vd::test::writeFile;

// Each test gets its own server, folder and log capture, so request counts and messages start from
// zero.
class AssetDownloaderTest : public ::testing::Test {
protected:
    vd::test::HttpTestServer server;
    vd::test::TempDir dir;
    vd::test::SpeechLogCapture log;
    AppLogger logger{"TtsResources"};
    vd::net::HttpClient session;

    // The destination lies two folders deep below the temporary folder, so a download has to
    // create its parent folders first.
    AssetDownloader::Descriptor descriptor(const std::string& path, bool skipIfExists,
                                           AssetDownloader::TransferMode mode) {
        return {"lexicon", server.baseUrl() + path, dir.path() / "nested" / "deeper" / "lexicon.txt", skipIfExists,
                std::move(mode)};
    }
};

TEST_F(AssetDownloaderTest, FetchesIntoPlaceInBothModes) {
    server.on("GET", "/lexicon", ScriptedResponse::text(200, "word W ER D"));
    for (auto mode : {AssetDownloader::TransferMode::data(nullptr), AssetDownloader::TransferMode::file(nullptr)}) {
        // Without this the second round would find the first round's file, and skipIfExists would
        // end it before the file mode was tried.
        fs::remove_all(dir.path() / "nested");
        const auto d = descriptor("/lexicon", true, mode);
        EXPECT_EQ(AssetDownloader::ensure(d, session, logger), d.destinationURL);
        EXPECT_EQ(readFile(d.destinationURL), "word W ER D");
        // Nothing but the asset is left in its folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(d.destinationURL.parent_path()), fs::directory_iterator()), 1);
    }
    EXPECT_TRUE(log.hasMessage("Downloading lexicon\u2026"));
    EXPECT_TRUE(log.hasMessage("Cached lexicon at " + (dir.path() / "nested" / "deeper" / "lexicon.txt").string()));
}

TEST_F(AssetDownloaderTest, SkipsOrReplacesAnExistingFile) {
    server.on("GET", "/lexicon", ScriptedResponse::text(200, "new"));
    const auto skip = descriptor("/lexicon", true, AssetDownloader::TransferMode::data(nullptr));
    writeFile(skip.destinationURL, "old");
    AssetDownloader::ensure(skip, session, logger);
    EXPECT_EQ(readFile(skip.destinationURL), "old");
    // The check for an existing file has to come before any network use or log message, not just
    // before the write.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(log.messages().empty());

    // The same destination still holds "old"; with skipIfExists off, the download must replace it.
    const auto replace = descriptor("/lexicon", false, AssetDownloader::TransferMode::file(nullptr));
    AssetDownloader::ensure(replace, session, logger);
    EXPECT_EQ(readFile(replace.destinationURL), "new");
}

TEST_F(AssetDownloaderTest, ErrorsLeaveNoFileBehind) {
    const auto missing = descriptor("/absent", true, AssetDownloader::TransferMode::file(nullptr));
    try {
        AssetDownloader::ensure(missing, session, logger);
        FAIL();
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading lexicon");
    }
    EXPECT_FALSE(fs::exists(missing.destinationURL));
    // is_empty throws for a missing folder, so this also requires that the parent folder was
    // created before the request failed.
    EXPECT_TRUE(fs::is_empty(missing.destinationURL.parent_path()));

    server.on("GET", "/lexicon", ScriptedResponse::text(200, "x"));
    // The transfer itself succeeds here and the caller's mover throws. The exception must reach
    // the caller as it is, the success message must not be logged, and the downloaded temporary
    // file must not stay in the folder.
    const auto failing =
        descriptor("/lexicon", true, AssetDownloader::TransferMode::file([](const fs::path&, const fs::path&) {
                       throw std::runtime_error("mover failed");
                   }));
    EXPECT_THROW(AssetDownloader::ensure(failing, session, logger), std::runtime_error);
    EXPECT_FALSE(log.containsPrefix("Cached lexicon"));
    EXPECT_TRUE(fs::is_empty(failing.destinationURL.parent_path()));

    // fetchData returns the body without any destination file, and reports a bad status with the
    // same error type as ensure.
    EXPECT_EQ(AssetDownloader::fetchData(server.baseUrl() + "/lexicon", "lexicon", session, logger), "x");
    EXPECT_THROW(AssetDownloader::fetchData(server.baseUrl() + "/absent", "lexicon", session, logger),
                 AssetDownloader::Error);
}

}  // namespace
}  // namespace vd::speech
