// One file onto the disk: resume, validators, body checks, the stall
// watchdog and small whole-file fetches, against the loopback hub.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/net/NetError.hpp"
#include "speech/Shared/Download/FileDownloader.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::BodyPiece;
using vd::test::FakeModelHub;
using vd::test::readFile;
using vd::test::ScriptedResponse;
using vd::test::writeFile;

// The hub is built for this one repository, and filePath() gives the paths of the files under it.
const std::string kRepo = "CorvelInference/test-repo-coreml";

// CONTENT answered whole with the ETag "v1", the connection closed after
// BYTES of it.
ScriptedResponse cutAfter(const std::string& content, std::size_t bytes) {
    // Here the connection itself breaks in mid-body, which the downloader sees as a transport
    // failure. An answer that is complete but too short for the listing is a separate case with
    // its own test. The strong ETag matters: without a validator the bytes that came could not be
    // resumed.
    ScriptedResponse cut;
    cut.status = 200;
    cut.body = content;
    cut.headers = {{"ETag", "\"v1\""}};
    cut.closeAfterBytes = bytes;
    return cut;
}

// Members are built in the order they stand and torn down in reverse. The environment refers to
// the hub and the two paths are made from the directory, so hub must stay ahead of env, and dir
// ahead of partial and validator.
class FileDownloaderTest : public ::testing::Test {
protected:
    FakeModelHub hub{kRepo};
    vd::test::HubEnvironment env{hub};
    vd::test::TempDir dir;
    fs::path partial = dir.path() / "weight.bin.partial";
    // The downloader is only told the partial file's path and puts the validator beside it with
    // ".etag" added. This spelling has to follow that rule, or the checks on the validator would
    // look at a file nobody writes.
    fs::path validator = dir.path() / "weight.bin.partial.etag";
    // Reports pile up over all fetches of a test, so a test that judges one transfer alone clears
    // this first.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

    // An expected size of -1 stands for a file listed without a size, and an empty content ID
    // leaves out the digest check. With four attempts by default, a test that counts a single
    // request also proves that the failure was not retried.
    fs::path fetch(const std::string& path, std::int64_t expectedSize, int attempts = 4,
                   DownloadConfig config = DownloadConfig(),
                   std::optional<RemoteFile::ContentID> contentID = std::nullopt) {
        const auto request = HFClient::authorizedRequest(hub.baseUrl() + hub.filePath(path), 30);
        // Designated initializers must keep the order in which the fields are declared. The
        // callback holds this, which is sound because the fixture outlives the call.
        return FileDownloader::download(
            {.request = request,
             .path = path,
             .expectedSize = expectedSize,
             .contentID = std::move(contentID),
             .partialFile = partial,
             .onProgress = [this](std::int64_t written, std::int64_t total) { progress.emplace_back(written, total); },
             .maxAttempts = attempts,
             .config = config});
    }
};

TEST_F(FileDownloaderTest, ACutTransferResumesWithRangeAndIfRange) {
    const std::string content = vd::test::bytesOf(1000);
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});
    // A scripted answer is used once and comes before the stored file, so the first request is cut
    // at 100 bytes and the second is served normally.
    hub.scriptFile("weight.bin", cutAfter(content, 100));

    const fs::path result = fetch("weight.bin", 1000);
    // The finished file is handed back under its partial name; moving it into place is left to the
    // caller. The validator is removed, since nothing remains to be resumed.
    EXPECT_EQ(result, partial);
    EXPECT_EQ(readFile(result), content);
    EXPECT_FALSE(fs::exists(validator));

    const auto requests = hub.fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc");
    EXPECT_EQ(requests[1].header("Range"), "bytes=100-");
    // If-Range makes the resume conditional: the server sends the rest only while the tag still
    // fits, and otherwise the whole file with status 200. Range alone could join the halves of two
    // different versions.
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
    EXPECT_TRUE(env.log().hasMessage("Resuming weight.bin from byte 100 (attempt 2)"));
    // One failure, one wait: the first back-off step is a second.
    EXPECT_EQ(env.retries().waits(), (std::vector<double>{1.0}));
    // Progress counts from the start of the file, the resumed bytes included.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{1000, 1000}));
}

// A server that ends the file early, its answer whole in itself (its own
// length announced and sent), on every attempt: the failure names the file
// as cut short, the bytes that came stay with their validator, and the next
// download continues them from where they stop.
TEST_F(FileDownloaderTest, AFileTheServerEndsEarlyIsKeptAndContinuedNextTime) {
    const std::string content = vd::test::bytesOf(300);
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});
    // One short answer for each of the two attempts. Both have status 200, so the second 120 bytes
    // replace the first instead of following them, which is why the error below says 120 and not
    // 240.
    for (int i = 0; i < 2; ++i)
        hub.scriptFile("weight.bin", ScriptedResponse::text(200, content.substr(0, 120), {{"ETag", "\"v1\""}}));
    try {
        fetch("weight.bin", 300, 2);
        FAIL() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.isCutShort());
        EXPECT_EQ(e.path(), "weight.bin");
        EXPECT_EQ(e.reason(), "cut short (expected 300 bytes, got 120)");
        // current_exception() is only set while the exception is being handled, so this check has
        // to stay inside the catch block.
        EXPECT_TRUE(RetryPolicy::isRetryable(std::current_exception()));
    }
    EXPECT_EQ(hub.fileRequests().size(), 2u);
    EXPECT_EQ(readFile(partial), content.substr(0, 120));
    EXPECT_EQ(readFile(validator), "\"v1\"");

    // The scripted answers are used up, so this fetch reaches the stored file and needs only bytes
    // 120 to 299.
    EXPECT_EQ(fetch("weight.bin", 300), partial);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_EQ(hub.fileRequests().back().header("Range"), "bytes=120-");
}

TEST_F(FileDownloaderTest, AResumeAnsweredWholeRewritesFromTheStart) {
    const std::string content = vd::test::bytesOf(300);
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v2\""});  // the file changed
    writeFile(partial, std::string(100, 'X'));
    // The line break at the end must not reach the header: the request below carries the bare tag.
    // That tag no longer fits the stored "v2", so the hub answers with the whole file.
    writeFile(validator, "\"v1\"\n");
    fetch("weight.bin", 300);
    // Had the 300 bytes been added after the old ones, the file would be 400 long and begin with
    // 100 times X.
    EXPECT_EQ(readFile(partial), content);
    EXPECT_EQ(hub.fileRequests()[0].header("If-Range"), "\"v1\"");
    // Counted from byte 0 again, not on top of the 100 dropped bytes.
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{300, 300}));
}

TEST_F(FileDownloaderTest, A206ThatDoesNotContinueAtTheOffsetIsNeverAppended) {
    const std::string content = vd::test::bytesOf(1000);
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});
    writeFile(partial, content.substr(0, 100));
    writeFile(validator, "\"v1\"");
    // The answer starts at byte 50 although 100 was asked for. Appending its 950 bytes to the 100
    // on disk would repeat bytes 50 to 99 and give 1050, so the start in Content-Range has to be
    // compared with the offset, even when status and tag look right.
    ScriptedResponse wrong;
    wrong.status = 206;
    wrong.body = content.substr(50);
    wrong.headers = {{"ETag", "\"v1\""}, {"Content-Range", "bytes 50-999/1000"}};
    hub.scriptFile("weight.bin", wrong);

    fetch("weight.bin", 1000);
    EXPECT_EQ(readFile(partial), content);
    const auto requests = hub.fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=100-");
    EXPECT_FALSE(requests[1].header("Range"));  // dropped and started over
    // The mismatch counts as a failed attempt, not as a final error, so the second attempt can
    // still complete the download.
    EXPECT_TRUE(
        env.log().containsPrefix("Download attempt 1 for weight.bin failed: Downloaded artifact for weight.bin "
                                 "is invalid (server resumed at byte 50 instead of 100)"));
}

TEST_F(FileDownloaderTest, PartialFilesWithoutUsableValidatorsStartOver) {
    const std::string content = vd::test::bytesOf(200);
    hub.put("weight.bin", content);
    // With no validator there is nothing to send in If-Range, and so no way to tell whether these
    // 50 bytes belong to the current file.
    writeFile(partial, std::string(50, 'X'));  // no validator file
    fetch("weight.bin", 200);
    EXPECT_FALSE(hub.fileRequests()[0].header("Range"));
    EXPECT_EQ(readFile(partial), content);

    writeFile(partial, std::string(50, 'X'));
    // Trimming leaves nothing of this text. It must count as missing, because an empty If-Range
    // could not protect the resume.
    writeFile(validator, "  \n");  // an empty validator
    fetch("weight.bin", 200);
    // The hub keeps its list of requests over the whole test, so index 1 is the request of the
    // second fetch.
    EXPECT_FALSE(hub.fileRequests()[1].header("Range"));
}

TEST_F(FileDownloaderTest, ACompletePartialFileIsCheckedLocally) {
    const std::string content = vd::test::bytesOf(200);
    writeFile(partial, content);
    writeFile(validator, "\"v1\"");
    // All 200 listed bytes are there already, so the file is accepted without a request. Asking
    // from byte 200 would only earn a refused range.
    EXPECT_EQ(fetch("weight.bin", 200), partial);
    EXPECT_EQ(hub.server().requestCount(), 0u);
    EXPECT_FALSE(fs::exists(validator));

    // Larger than listed: both files go and the same attempt fetches from 0.
    hub.put("weight.bin", content);
    // 205 bytes on disk against 200 listed cannot be a beginning of the file, so there is nothing
    // to continue from.
    writeFile(partial, content + "extra");
    writeFile(validator, "\"v1\"");
    fetch("weight.bin", 200);
    ASSERT_EQ(hub.fileRequests().size(), 1u);
    EXPECT_FALSE(hub.fileRequests()[0].header("Range"));
    EXPECT_EQ(readFile(partial), content);
}

TEST_F(FileDownloaderTest, UnknownSizeResumesAndA416StartsOver) {
    const std::string content = vd::test::bytesOf(100);
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});
    // The file is complete, but with no listed size the downloader cannot know that. It asks for
    // what follows byte 100 and the hub answers 416.
    writeFile(partial, content);
    writeFile(validator, "\"v1\"");
    try {
        // A single attempt lets the refused range come out as the error; with more, the next
        // attempt would fetch from the start and hide it.
        fetch("weight.bin", -1, 1);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(),
                     "Downloaded artifact for weight.bin is invalid (server rejected resume range (416)); refusing to "
                     "cache it.");
    }
    // Both files must go. If they stayed, the next fetch would ask for the same range and be
    // refused again.
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(validator));
    fetch("weight.bin", -1, 1);
    EXPECT_EQ(readFile(partial), content);
}

TEST_F(FileDownloaderTest, ValidatorKeepsTheStrongTagOrTheDate) {
    const std::string content = vd::test::bytesOf(300);
    ScriptedResponse weak;
    weak.status = 200;
    weak.body = content;
    // HTTP does not allow a weak tag in If-Range, as it does not promise equal bytes. The
    // modification date is kept in its place.
    weak.headers = {{"ETag", "W/\"weak\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}};
    weak.closeAfterBytes = 120;
    hub.scriptFile("weight.bin", weak);
    EXPECT_THROW(fetch("weight.bin", 300, 1), DownloadError);
    EXPECT_EQ(readFile(validator), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ(fs::file_size(partial), 120u);

    // The same cut answer with neither tag nor date. The date stored by the fetch before has to be
    // removed too, or it would vouch for bytes from an answer that never carried it.
    ScriptedResponse none = weak;
    none.headers = {};
    hub.scriptFile("weight.bin", none);
    EXPECT_THROW(fetch("weight.bin", 300, 1), DownloadError);
    EXPECT_FALSE(fs::exists(validator));
}

TEST_F(FileDownloaderTest, BodiesThatAreNotTheFileAreRefused) {
    struct Case {
        ScriptedResponse response;
        std::string reason;
    };
    // None of these bodies has the 300 bytes asked for, yet the reason given is the content and
    // not a short transfer. Blanks before the markup are skipped. The third body is plain JSON, so
    // only its header gives it away, and that is compared in lower case.
    const std::vector<Case> cases = {
        {ScriptedResponse::text(200, ""), "empty file"},
        {ScriptedResponse::text(200, "\n <!DOCTYPE html><html>rate limited</html>"),
         "response body begins with HTML markup"},
        {ScriptedResponse::text(200, "{\"a\":1}", {{"Content-Type", "TEXT/HTML; charset=UTF-8"}}),
         "server returned Content-Type: text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        hub.scriptFile("weight.bin", c.response);
        try {
            fetch("weight.bin", 300, 1);
            FAIL();
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidArtifact);
            EXPECT_EQ(e.reason(), c.reason);
        }
        // Unlike the start of a file that was cut off, these bytes are no part of the file. Left
        // in place, they would become the head of the next resume.
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(validator));
    }
}

// A hub that lists a file as 5 bytes and then streams on and on: the
// transfer ends at the 6th byte, with nothing past the 5th on disk (nothing
// at all once it fails), no second attempt, and the server never got to
// hand over more than the sockets hold.
TEST_F(FileDownloaderTest, ABodyPastTheListedSizeStopsThereAndIsNotAskedAgain) {
    struct Case {
        const char* what;
        std::optional<std::size_t> announced;  // none: chunked, no length
        const char* reason;
    };
    // The first body has no announced length, so the excess shows only once a sixth byte arrives.
    // The second announces 1 << 30, which is 1073741824, and can be refused on that figure alone.
    const Case cases[] = {
        {"a body that runs on", std::nullopt, "size mismatch (expected 5 bytes, got more)"},
        {"an announced length above the size", std::size_t(1) << 30,
         "size mismatch (expected 5 bytes, the server announced 1073741824)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests are counted from here because the hub's list keeps growing from case to case.
        const std::size_t before = hub.fileRequests().size();
        // Shared with the scripted answer, so that the count of bytes sent can still be read after
        // the transfer has ended.
        auto endless = std::make_shared<vd::test::EndlessBody>();
        ScriptedResponse hostile;
        hostile.endless = endless;
        hostile.announcedLength = c.announced;
        hub.scriptFile("model.mil", hostile);
        std::int64_t mostOnDisk = 0;
        progress.clear();
        try {
            fetch("model.mil", 5);
            ADD_FAILURE() << "downloaded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidArtifact);
            EXPECT_EQ(e.reason(), c.reason);
            // Asking again would bring the same oversized body, so this failure is final. The
            // request count and the empty list of waits below confirm that none of the other three
            // attempts was used.
            EXPECT_FALSE(RetryPolicy::isRetryable(std::make_exception_ptr(e)));
        }
        // The files are gone by now, so the progress reports are what is left to show how much was
        // written at the peak.
        for (const auto& [written, total] : progress) mostOnDisk = std::max(mostOnDisk, written);
        EXPECT_LE(mostOnDisk, 5);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(validator));
        EXPECT_EQ(hub.fileRequests().size() - before, 1u);
        EXPECT_TRUE(env.retries().waits().empty());
        // The server may have filled socket buffers before it noticed the end, so the bound is a
        // quarter of the body's own limit and not an exact number.
        EXPECT_LT(endless->sent.load(), endless->stopAfter / 4);
    }
}

// The listing's digest is computed while the body streams in: a body of
// the right size with other bytes is removed and fails naming the file,
// for both kinds of digest, and a digest that is not one never passes.
TEST_F(FileDownloaderTest, ABodyOfAnotherDigestIsRemovedAndNotAskedAgain) {
    using ID = RemoteFile::ContentID;
    struct Case {
        const char* what;
        ID id;
        const char* reasonStart;
    };
    // "EVIL!" and "hello" are both 5 bytes long, so the size check passes and only the digest can
    // tell them apart. Git hashes a blob with a short header ahead of the content, so a blob id is
    // not the plain SHA-1 of the file. A malformed digest is a mismatch, not a reason to leave out
    // the check.
    const Case cases[] = {
        {"large-file SHA-256", ID::lfsSHA256(vd::crypto::sha256Hex("hello")),
         "checksum mismatch (expected SHA-256 2cf24dba"},
        {"git blob id", ID::gitBlobSHA1(vd::test::gitBlobId("hello")), "checksum mismatch (expected git blob id "},
        {"a listed digest that is none", ID::lfsSHA256("not-a-digest"),
         "checksum mismatch (the listed SHA-256 \"not-a-digest\" is not one)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = hub.fileRequests().size();
        hub.scriptFile("model.mil", ScriptedResponse::text(200, "EVIL!"));
        try {
            fetch("model.mil", 5, 4, DownloadConfig(), c.id);
            ADD_FAILURE() << "downloaded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidArtifact);
            EXPECT_TRUE(e.reason().starts_with(c.reasonStart)) << e.reason();
            EXPECT_TRUE(
                std::string(e.what()).starts_with("Downloaded artifact for model.mil is invalid (checksum mismatch"));
        }
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(validator));
        // One request out of four allowed attempts: a wrong digest is not retried.
        EXPECT_EQ(hub.fileRequests().size() - before, 1u);
    }
    // The right bytes pass, and are the bytes on disk.
    hub.scriptFile("model.mil", ScriptedResponse::text(200, "hello"));
    // The counterpart to the refusals above, so that a check which turned down everything would
    // not pass this test.
    EXPECT_EQ(readFile(fetch("model.mil", 5, 1, DownloadConfig(), ID::lfsSHA256(vd::crypto::sha256Hex("hello")))),
              "hello");
}

// Bytes already on disk are part of what the digest covers: a resume
// hashes them before it appends, and a partial file found complete is
// hashed before it counts.
TEST_F(FileDownloaderTest, BytesKeptOnDiskAreHashedToo) {
    const std::string content = vd::test::bytesOf(300);
    const auto id = RemoteFile::ContentID::lfsSHA256(vd::crypto::sha256Hex(content));
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});

    // A resume over a head that is not the file's: refused at the end.
    writeFile(partial, std::string(100, 'X'));
    // The tag fits, so the hub sends bytes 100 to 299 and the size comes out right. Only a digest
    // that also covers the 100 bytes already on disk can notice the wrong head.
    writeFile(validator, "\"v1\"");
    try {
        fetch("weight.bin", 300, 4, DownloadConfig(), id);
        ADD_FAILURE() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.reason().starts_with("checksum mismatch")) << e.reason();
    }
    EXPECT_EQ(hub.fileRequests().back().header("Range"), "bytes=100-");
    // The bytes are removed after the mismatch; a kept copy would have the full size and the same
    // wrong head next time.
    EXPECT_FALSE(fs::exists(partial));

    // A resume over the file's own head passes.
    writeFile(partial, content.substr(0, 100));
    writeFile(validator, "\"v1\"");
    EXPECT_EQ(readFile(fetch("weight.bin", 300, 4, DownloadConfig(), id)), content);

    // A complete-looking partial file of other bytes is fetched again.
    const std::size_t before = hub.fileRequests().size();
    // The size is right, so the size alone would accept this file. Hashing it first turns it down,
    // and the same call then fetches from byte 0 without reporting an error.
    writeFile(partial, std::string(300, 'X'));
    writeFile(validator, "\"v1\"");
    EXPECT_EQ(readFile(fetch("weight.bin", 300, 4, DownloadConfig(), id)), content);
    ASSERT_EQ(hub.fileRequests().size() - before, 1u);
    EXPECT_FALSE(hub.fileRequests().back().header("Range"));
}

TEST_F(FileDownloaderTest, StatusAnswers) {
    hub.scriptFile("weight.bin", ScriptedResponse::text(404, "{\"error\":\"Entry not found\"}"));
    // The size check after the error shows that the text of the 404 answer did not end up in the
    // model file.
    writeFile(partial, "");  // nothing is written to it
    try {
        fetch("weight.bin", 300);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::downloadFailed);
        EXPECT_STREQ(e.what(), "Failed to download weight.bin: HTTP error 404");
    }
    EXPECT_EQ(hub.fileRequests().size(), 1u);  // 4xx is not retried
    EXPECT_EQ(fs::file_size(partial), 0u);

    for (int i = 0; i < 4; ++i) {
        // Only the first answer asks for a real delay; the other three say 0.
        hub.scriptFile("weight.bin", ScriptedResponse::text(429, "slow", {{"Retry-After", i == 0 ? "12" : "0"}}));
    }
    try {
        fetch("weight.bin", 300);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::rateLimited);
        EXPECT_EQ(e.message(), "Rate limited while downloading weight.bin (HTTP 429)");
    }
    // Four attempts have three waits between them. The first is the server's 12 seconds in place
    // of the usual 1; a Retry-After of 0 does not shorten the back-off, so 2 and 4 follow. The 404
    // before added no wait.
    EXPECT_EQ(env.retries().waits(), (std::vector<double>{12.0, 2.0, 4.0}));
}

TEST_F(FileDownloaderTest, TheWatchdogCancelsAStalledTransfer) {
    const std::string content = vd::test::bytesOf(400);
    ScriptedResponse stalling;
    stalling.status = 200;
    stalling.headers = {{"ETag", "\"v1\""}};
    // A hundred bytes, three seconds of silence, then the rest. The connection stays open all the
    // while, so only the watchdog can notice that nothing is arriving.
    stalling.pieces = {BodyPiece{content.substr(0, 100), {}}, BodyPiece{"", std::chrono::milliseconds(3000)},
                       BodyPiece{content.substr(100), {}}};
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});
    hub.scriptFile("weight.bin", stalling);

    // The 1000 is the number of bytes that must arrive within the window of 0.3 seconds. The
    // messages below print that window in whole seconds, hence "0s".
    const DownloadConfig config(30, 1000, 0.3, 4);
    const auto start = std::chrono::steady_clock::now();
    fetch("weight.bin", 400, 4, config);
    // Less than the three seconds of silence, so the transfer was cancelled and not simply waited
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(readFile(partial), content);
    EXPECT_TRUE(env.log().hasMessage("Download of weight.bin stalled (<1000 bytes in 0s); cancelling for retry."));
    EXPECT_TRUE(env.log().containsPrefix(
        "Download attempt 1 for weight.bin failed: Download of weight.bin stalled (no meaningful progress for 0s)"));
    // A stall keeps what arrived together with its validator, and the next attempt goes on from
    // byte 100.
    EXPECT_EQ(hub.fileRequests()[1].header("Range"), "bytes=100-");
}

// A transfer that brings almost nothing is dead, not slow: it is given up
// after the give-up window, naming the file, with no further attempt, and
// its bytes are continued by the next download.
TEST_F(FileDownloaderTest, ATrickleIsGivenUpNamingTheFileAndResumedNextTime) {
    const std::string content = vd::test::bytesOf(3000);
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});
    ScriptedResponse trickle;
    trickle.status = 200;
    trickle.headers = {{"ETag", "\"v1\""}};
    trickle.announcedLength = content.size();
    // One byte every 20 ms makes about 15 in the window of 0.3 seconds, far below the 1 KB the
    // message names. Bytes do keep coming, so this is not a silent connection. All 200 pieces
    // would take 4 seconds and still fall short of the announced 3000 bytes.
    for (std::size_t i = 0; i < 200; ++i)
        trickle.pieces.push_back(BodyPiece{content.substr(i, 1), std::chrono::milliseconds(20)});
    hub.scriptFile("weight.bin", trickle);
    DownloadConfig config;
    config.giveUpWindow = 0.3;
    const auto start = std::chrono::steady_clock::now();
    try {
        fetch("weight.bin", 3000, 4, config);
        FAIL() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::stalled);
        EXPECT_TRUE(e.isGivenUp());
        EXPECT_EQ(e.path(), "weight.bin");
        EXPECT_STREQ(e.what(),
                     "Download of weight.bin stopped: less than 1 KB arrived in 0 s. What arrived is kept and resumed "
                     "next time.");
        // A stalled transfer is tried again, but one that was given up is not: the caller gets the
        // error at once and the kept bytes serve a later download.
        EXPECT_FALSE(RetryPolicy::isRetryable(std::current_exception()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(hub.fileRequests().size(), 1u) << "a dead transfer was tried again";
    EXPECT_TRUE(env.retries().waits().empty());
    // How many bytes arrive before the end depends on timing, so the number is read from disk and
    // used to build the expected range.
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(readFile(validator), "\"v1\"");

    fetch("weight.bin", 3000, 4, config);
    EXPECT_EQ(readFile(partial), content);
    EXPECT_EQ(hub.fileRequests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
}

// A file listed without a size still has a bound, which the caller may set.
TEST_F(FileDownloaderTest, AFileListedWithoutASizeStopsAtTheLimit) {
    ScriptedResponse endless;
    endless.endless = std::make_shared<vd::test::EndlessBody>();
    hub.scriptFile("weight.bin", endless);
    DownloadConfig config;
    // With a size of -1 there is no listed length to stop at, so this limit is the only bound on
    // the endless body. The message gives 2048 bytes as 2 KB.
    config.unlistedSizeLimit = 2048;
    try {
        fetch("weight.bin", -1, 4, config);
        FAIL() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.isRefused());
        EXPECT_EQ(e.path(), "weight.bin");
        EXPECT_EQ(e.reason(), "size limit (listed without a size, and larger than 2 KB)");
    }
    EXPECT_EQ(hub.fileRequests().size(), 1u);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_LT(endless.endless->sent.load(), endless.endless->stopAfter / 4) << "the limit did not end the transfer";
    // The default is 4 GiB, 4294967296 bytes. The cast comes before the shift because that value
    // does not fit a 32-bit int.
    EXPECT_EQ(DownloadConfig().unlistedSizeLimit, std::int64_t(4) << 30);
}

// A transport failure that outlasts every attempt, after a connection was
// made, names the file; the transport's error stays its cause.
TEST_F(FileDownloaderTest, ATransferThatFailsEveryTimeNamesTheFileAndTheCause) {
    const std::string content = vd::test::bytesOf(300);
    hub.put("weight.bin", FakeModelHub::File{content, true, std::nullopt, "\"v1\""});
    // One broken answer for each attempt, so the stored file is never reached and the last failure
    // has to come out.
    for (int i = 0; i < 2; ++i) hub.scriptFile("weight.bin", cutAfter(content, 50));
    // Unwraps the transport's own error from the download error. Any other cause comes back as the
    // plain transport code, which neither expectation below accepts, so a wrong cause cannot pass
    // as the right one.
    const auto causeOf = [](const DownloadError& e) {
        try {
            std::rethrow_exception(e.underlying());
        } catch (const vd::net::NetError& cause) {
            return cause.code();
        } catch (...) {
        }
        return vd::net::NetErrorCode::transport;
    };
    try {
        fetch("weight.bin", 300, 2);
        FAIL() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::downloadFailed);
        EXPECT_EQ(e.path(), "weight.bin");
        EXPECT_TRUE(std::string(e.what()).starts_with("Failed to download weight.bin: connection lost")) << e.what();
        EXPECT_EQ(causeOf(e), vd::net::NetErrorCode::connectionLost);
        // Retryable still, for a later load that keeps the cache for a resume.
        EXPECT_TRUE(RetryPolicy::isRetryable(std::current_exception()));
    }
    EXPECT_EQ(hub.fileRequests().size(), 2u);

    // The address redirects to itself. This handler stays in place, unlike a scripted answer, so
    // the chain goes on until the client's own limit on redirects ends it.
    hub.server().on("GET", hub.filePath("loop.bin"), [this](const vd::test::RecordedRequest&) {
        return ScriptedResponse::text(302, "", {{"Location", hub.baseUrl() + hub.filePath("loop.bin")}});
    });
    try {
        fetch("loop.bin", 300, 4);
        FAIL() << "downloaded";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.path(), "loop.bin");
        EXPECT_TRUE(std::string(e.what()).starts_with("Failed to download loop.bin: too many redirects")) << e.what();
        EXPECT_EQ(causeOf(e), vd::net::NetErrorCode::tooManyRedirects);
    }
}

TEST_F(FileDownloaderTest, CancellingStopsTheTransferAndKeepsTheBytes) {
    const std::string content = vd::test::bytesOf(400);
    ScriptedResponse slow;
    slow.status = 200;
    slow.headers = {{"ETag", "\"v1\""}};
    // The hundred bytes come at once and the rest only after five seconds, so the cancellation at
    // 300 ms falls into the pause with a known amount on disk.
    slow.pieces = {BodyPiece{content.substr(0, 100), {}}, BodyPiece{content.substr(100), std::chrono::seconds(5)}};
    hub.scriptFile("weight.bin", slow);
    vd::exec::CancelToken cancel;
    // The thread holds a copy of the token, and cancelling the copy stops the transfer that was
    // given the original: copies share one state. The lambda is mutable because a captured copy is
    // otherwise const.
    std::thread canceller([cancel]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.cancel();
    });
    try {
        const auto request = HFClient::authorizedRequest(hub.baseUrl() + hub.filePath("weight.bin"), 30);
        // Called directly because the fixture's fetch() passes no token. Cancelling ends the
        // download for good, as the single request below shows.
        FileDownloader::download(
            {.request = request, .path = "weight.bin", .expectedSize = 400, .partialFile = partial}, cancel);
        FAIL();
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    canceller.join();
    EXPECT_EQ(hub.fileRequests().size(), 1u);
    // A cancelled transfer leaves what a broken one leaves, bytes and validator, so a later
    // download can resume it.
    EXPECT_EQ(fs::file_size(partial), 100u);
    EXPECT_EQ(readFile(validator), "\"v1\"");
}

TEST_F(FileDownloaderTest, OfflineTouchesNothing) {
    // Online, a partial file without a validator would be dropped and fetched anew. That these
    // three bytes survive shows that offline mode is checked before any clean-up on disk.
    writeFile(partial, "abc");
    HFClient::setOfflineMode(true);
    try {
        fetch("weight.bin", 300);
        FAIL();
    } catch (const DownloadError& e) {
        // The error names the call that was refused along with its file, so the two entry points
        // can be told apart.
        EXPECT_EQ(e.operation(), "download(weight.bin)");
    }
    EXPECT_EQ(readFile(partial), "abc");
    try {
        ModelHub::fetchFile(hub.baseUrl() + "/x", "vocab");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.operation(), "fetchFile(vocab)");
    }
    // Being offline is not treated as a passing failure: no wait is recorded, and no request
    // reaches the hub.
    EXPECT_TRUE(env.retries().waits().empty());
    EXPECT_EQ(hub.server().requestCount(), 0u);
}

TEST_F(FileDownloaderTest, SmallFilesAreFetchedWholeWithTheSameChecks) {
    hub.put("vocab.json", "{\"a\":1}");
    EXPECT_EQ(ModelHub::fetchFile(hub.baseUrl() + hub.filePath("vocab.json"), "vocab"), "{\"a\":1}");
    EXPECT_EQ(hub.fileRequests()[0].header("Authorization"), "Bearer abc");

    // The one-shot fetch hands back whatever came, unjudged.
    const auto missing = ModelHub::fetchWithAuth(hub.baseUrl() + hub.filePath("absent.json"));
    // A missing file is an ordinary result here, not an exception, so callers of fetchWithAuth()
    // have to look at the status themselves. The authorization header is sent all the same.
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(hub.fileRequests().back().header("Authorization"), "Bearer abc");

    // Four answers, one for each attempt. With fewer, a later attempt would get past the script
    // and the error would be a different one.
    for (int i = 0; i < 4; ++i) hub.scriptFile("page.json", ScriptedResponse::text(200, "<html>busy</html>"));
    try {
        ModelHub::fetchFile(hub.baseUrl() + hub.filePath("page.json"), "page");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(),
                     "Downloaded artifact for page is invalid (response body begins with HTML markup); refusing to "
                     "cache it.");
    }
    // An HTML page in place of a small file is retried, with waits that double between the four
    // attempts, before the last refusal is passed on.
    EXPECT_EQ(env.retries().waits(), (std::vector<double>{1.0, 2.0, 4.0}));
}

}  // namespace
}  // namespace vd::speech
