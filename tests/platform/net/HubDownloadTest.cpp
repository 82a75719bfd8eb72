/*
 * Drives hub::download against a local scripted HTTP server, then checks the progress arithmetic
 * of TransferTally on its own. The table test puts a partial file, and sometimes its validator, on
 * disk, lets the server answer by script, and compares both the final bytes and the Range headers
 * that were sent. The headers matter because a resumed download and one begun again end with the
 * same file. The tally test needs no server: it feeds in byte counts and reads back the
 * TransferProgress values.
 */
#include "platform/net/HubDownload.hpp"
#include "platform/net/HubProgress.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/paths/Files.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace hub = vd::net::hub;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;

// All 36 characters differ, so a piece kept at the wrong offset or written twice changes the
// result.
const std::string kBody = "0123456789abcdefghijklmnopqrstuvwxyz";

// Builds the 206 answer for a range that runs to the end. From 10 it sends the last 26 bytes under
// "bytes 10-35/36"; the end position is inclusive, hence the size less one.
ScriptedResponse partFrom(std::size_t from) {
    auto r = ScriptedResponse::text(206, kBody.substr(from));
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(kBody.size() - 1) +
                                                "/" + std::to_string(kBody.size()));
    return r;
}

// How the download answers what the server does, attempt by attempt: the
// statuses it retries, the ones it gives up on, and the bytes it keeps.
TEST(HubDownloadTest, RetriesWhatMayPassAndKeepsOnlyBytesThatContinue) {
    struct Case {
        const char* what;
        std::string onDisk;     // the partial file before the download
        std::string validator;  // its kept validator, "" for none
        // One answer per request, in order. The at() in the handler throws if the download asks
        // more often than the row allows.
        std::vector<std::function<ScriptedResponse(const RecordedRequest&)>> answers;
        std::optional<int> failsWith;  // the status of the HttpStatusFailure, none: the file arrives
        // The Range header expected on each request, in order, "" where none is sent.
        std::vector<std::string> ranges;
    };
    const auto whole = [](const RecordedRequest&) { return ScriptedResponse::text(200, kBody, {{"ETag", "\"e\""}}); };
    const auto status = [](int code) {
        return [code](const RecordedRequest&) { return ScriptedResponse::text(code, "no"); };
    };
    // Skips the six characters of "bytes=", and stoul stops at the dash, so "bytes=10-" gives 10.
    const auto rest = [](const RecordedRequest& r) { return partFrom(std::stoul(r.header("Range")->substr(6))); };
    // The 404 row has a good second answer waiting, so a wrong retry would succeed and show up as
    // a missing failure. The full-length partial is all 'x', so accepting it by its size alone
    // would leave the wrong content.
    const Case cases[] = {
        {"a busy hub is asked again", "", "", {status(503), whole}, std::nullopt, {"", ""}},
        {"a missing file is not", "", "", {status(404), whole}, 404, {""}},
        {"bytes on disk are continued", kBody.substr(0, 10), "\"e\"", {rest}, std::nullopt, {"bytes=10-"}},
        {"a refused range starts over", kBody.substr(0, 10), "", {status(416), whole}, std::nullopt, {"bytes=10-", ""}},
        {"a partial as long as the file starts over", std::string(kBody.size(), 'x'), "", {whole}, std::nullopt, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vd::test::HttpTestServer server;
        vd::test::TempDir dir;
        std::size_t asked = 0;
        server.on("GET", "/f.bin", [&](const RecordedRequest& r) { return c.answers.at(asked++)(r); });
        hub::ResumableDownload file;
        file.request.url = server.baseUrl() + "/f.bin";
        file.partial = dir / "f.bin.part";
        file.expectedSize = static_cast<std::int64_t>(kBody.size());
        // Keeps the pause before the 503 row's second request too short to slow the test.
        file.minBackoff = 0.01;
        if (!c.onDisk.empty()) std::ofstream(file.partial, std::ios::binary) << c.onDisk;
        if (!c.validator.empty()) std::ofstream(hub::validatorFileOf(file.partial)) << c.validator;
        try {
            hub::download(vd::net::HttpClient(), file);
            EXPECT_FALSE(c.failsWith);
            EXPECT_EQ(vd::paths::readFileIfReadable(file.partial), kBody);
            // The validator only serves to continue a partial, so none may remain beside a
            // finished file.
            EXPECT_FALSE(std::filesystem::exists(hub::validatorFileOf(file.partial)));
        } catch (const hub::HttpStatusFailure& e) {
            // An empty failsWith equals no status, so a failure in a row that should succeed is
            // reported here as well.
            EXPECT_EQ(c.failsWith, e.status);
        }
        std::vector<std::string> ranges;
        for (const auto& r : server.requests()) ranges.push_back(r.header("Range").value_or(""));
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST(HubDownloadTest, ACancelDuringTheWaitEndsTheDownload) {
    vd::test::HttpTestServer server;
    vd::test::TempDir dir;
    server.on("GET", "/f.bin", ScriptedResponse::text(503, "busy"));
    vd::net::CancelToken cancel;
    hub::ResumableDownload file;
    file.request.url = server.baseUrl() + "/f.bin";
    file.partial = dir / "f.bin.part";
    file.minBackoff = 30;
    // Cancels from the retry callback, before the 30 second backoff has run out. The download must
    // then end as cancelled, and the single request counted below shows that no second attempt
    // followed.
    file.onRetry = [&](int, const std::exception_ptr&, double) { cancel.cancel(); };
    try {
        hub::download(vd::net::HttpClient(), file, cancel);
        FAIL();
    } catch (const vd::net::NetError& e) {
        EXPECT_EQ(e.code(), vd::net::NetErrorCode::cancelled);
    }
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HubProgress, FilesInFlightCountUntilDoneAndSizelessListingsCountFiles) {
    using vd::net::hub::TransferProgress;
    std::vector<TransferProgress> heard;
    // 400 bytes expected over 2 files. The callback hears one report for each of the four calls
    // below, which the size check at the end confirms.
    vd::net::hub::TransferTally tally(400, 2, [&](const TransferProgress& p) { heard.push_back(p); });
    tally.fileBytes(0, 50);
    tally.fileBytes(1, 100);
    EXPECT_EQ(heard.back(), (TransferProgress{150, 400, 0, 2}));
    EXPECT_DOUBLE_EQ(heard.back().fractionCompleted(), 0.375);
    // A finished file counts its size in place of the bytes it had in flight.
    EXPECT_EQ(tally.fileCompleted(1, 300), 1u);
    EXPECT_EQ(heard.back(), (TransferProgress{350, 400, 1, 2}));
    EXPECT_EQ(tally.fileCompleted(0, 100), 2u);
    EXPECT_DOUBLE_EQ(tally.current().fractionCompleted(), 1.0);
    EXPECT_EQ(heard.size(), 4u);

    // With no total size the fraction falls back to files, 1 of 4. Bytes beyond the total are
    // capped at 1.0, and an empty progress gives 0.0 rather than dividing zero by zero.
    EXPECT_DOUBLE_EQ((TransferProgress{0, 0, 1, 4}).fractionCompleted(), 0.25);
    EXPECT_DOUBLE_EQ((TransferProgress{900, 400, 0, 1}).fractionCompleted(), 1.0);
    EXPECT_DOUBLE_EQ(TransferProgress{}.fractionCompleted(), 0.0);
}

}  // namespace
