// Repository listings against the loopback hub.

#include <gtest/gtest.h>

#include "platform/json/Json.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/Url.hpp"
#include "speech/Shared/Download/HFTreeLister.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

using vd::test::FakeModelHub;
using vd::test::ScriptedResponse;

// Runs HFTreeLister::listTree against a hub on this machine and checks three things: the files
// returned, the requests sent and the lines logged. A test either puts files in the hub or scripts
// raw replies for one folder, calls list(), then reads the result beside hub.treeRequests().
// Replies scripted for the same folder are used up in the order they were given. The test
// framework builds the fixture anew for each test, so request counts start from zero, but within
// one test they add up over the calls.
const std::string kListedRepo = "CorvelInference/test-repo-coreml";

class TreeListerTest : public ::testing::Test {
protected:
    // The hub must stay declared before env: members are built in declaration order and env's
    // constructor takes the hub. They are destroyed in reverse, so env goes first.
    FakeModelHub hub{kListedRepo};
    vd::test::HubEnvironment env{hub};

    // With no arguments this lists from the repository root and accepts every file and folder. The
    // fetch callback is built anew on each call, from the session as it is at that moment.
    std::vector<RemoteFile> list(
        const std::string& startingAt = "",
        const HFTreeLister::Include& include = [](const std::string&, bool) { return true; }) {
        return HFTreeLister::listTree(kListedRepo, "main", startingAt, include,
                                      HFTreeLister::fetch(HFClient::session()));
    }
};

TEST_F(TreeListerTest, ListsEnteredFoldersDepthFirstAcrossPages) {
    hub.setPageSize(2);
    hub.put("a.json", FakeModelHub::File{"{}", false});
    hub.put("Encoder.mlmodelc/model.pt", "weights");
    hub.put("Encoder.mlmodelc/weights/weight.bin", "wb");
    hub.put("Skipped.mlmodelc/model.pt", "x");
    hub.put("z.bin", "z");
    // The filter gets the full path and whether it is a folder. Refusing a folder drops everything
    // below it, without the filter having to refuse the files inside.
    const auto files =
        list("", [](const std::string& path, bool isFolder) { return !(isFolder && path == "Skipped.mlmodelc"); });
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Encoder.mlmodelc/model.pt", "Encoder.mlmodelc/weights/weight.bin",
                                               "a.json", "z.bin"}));
    // Content ids: the large-file digest when there is one, else the git blob id.
    EXPECT_EQ(files[0].contentID, RemoteFile::ContentID::lfsSHA256(vd::crypto::sha256Hex("weights")));
    // a.json was put with false as its second field, which gives it no large-file digest, so its
    // id is the git blob id of its two bytes.
    EXPECT_EQ(files[2].contentID, RemoteFile::ContentID::gitBlobSHA1(vd::test::gitBlobId("{}")));
    EXPECT_EQ(files[0].size, 7);

    for (const auto& r : hub.treeRequests()) {
        EXPECT_EQ(r.header("Authorization"), "Bearer abc") << r.target;
        // Filtering the results afterwards would give the same file list, so this checks that the
        // refused folder was never asked for.
        EXPECT_EQ(r.path.find("Skipped"), std::string::npos);
    }
    EXPECT_EQ(hub.treeRequests().front().path, hub.treePath());
    // Two root pages, the bundle and its weights folder make at least four requests.
    EXPECT_GT(hub.treeRequests().size(), 3u);  // paged root, the bundle and its weights folder
}

TEST_F(TreeListerTest, EntryFieldsFollowTheHubsShapes) {
    // Nine entries, of which the first four are kept. The rest are dropped quietly, without
    // failing the listing: a type that is neither file nor directory, a file without a path, and
    // paths that climb out of the repository or are absolute.
    const std::string page = R"([
        {"type":"file","path":"both.bin","size":3,"oid":"own","lfs":{"oid":"LARGE"}},
        {"type":"file","path":"nulllfs.bin","size":3,"oid":"own","lfs":null},
        {"type":"file","path":"emptylfs.bin","oid":"own","lfs":{}},
        {"type":"file","path":"blob.txt","size":1.5,"oid":"abc"},
        {"type":"symlink","path":"link"},
        {"type":"file","size":3},
        {"type":"file","path":"../escape.json","size":1},
        {"type":"file","path":"/etc/x","size":1},
        {"type":"directory","path":"../up"}
    ])";
    hub.scriptTree("", ScriptedResponse::text(200, page, {{"Content-Type", "application/json"}}));
    const auto files = list();
    ASSERT_EQ(files.size(), 4u);
    // The large-file digest wins over the entry's own oid, and its letter case is kept.
    EXPECT_EQ(files[0], (RemoteFile{"both.bin", 3, RemoteFile::ContentID::lfsSHA256("LARGE")}));
    // When the lfs key is there but holds no digest, as with null here or {} in the next entry,
    // the file gets no content id at all. The plain oid is not used instead, because it is taken
    // as a git blob id only when the lfs key is absent.
    EXPECT_EQ(files[1], (RemoteFile{"nulllfs.bin", 3, std::nullopt}));
    EXPECT_EQ(files[2], (RemoteFile{"emptylfs.bin", -1, std::nullopt}));
    // A size that is not a whole number, such as 1.5, counts as unknown and becomes -1, just like
    // a missing one.
    EXPECT_EQ(files[3], (RemoteFile{"blob.txt", -1, RemoteFile::ContentID::gitBlobSHA1("abc")}));
    EXPECT_EQ(hub.treeRequests().size(), 1u);  // "../up" is never requested
}

// A listed name of any length reaches the log only as a short excerpt, and
// one no file system could hold is never entered or kept.
TEST_F(TreeListerTest, OverlongPathsAreSkippedAndLoggedShort) {
    const std::string longName(5000, 'a');
    // 303 bytes, so this name is turned down for leaving the repository and not for its length,
    // yet it is still long enough to be cut in the log.
    const std::string escaping = "../" + std::string(300, 'b');
    hub.scriptTree("", ScriptedResponse::text(200, R"([{"type":"directory","path":")" + longName + R"("},
                                                      {"type":"file","path":")" +
                                                       longName + R"(.bin"},
                                                      {"type":"file","path":")" +
                                                       escaping + R"("},
                                                      {"type":"file","path":"kept.bin"}])"));
    const auto files = list();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "kept.bin");
    // One request means the directory with the 5000-byte name was not entered.
    EXPECT_EQ(hub.treeRequests().size(), 1u);
    // The message gives the full length as a number but only the first 200 bytes of the name,
    // followed by an ellipsis character.
    EXPECT_TRUE(env.log().hasMessage("Skipping a listed path of 5000 bytes: " + longName.substr(0, 200) + "\u2026"));
    EXPECT_TRUE(
        env.log().hasMessage("Skipping listed path outside the repository: " + escaping.substr(0, 200) + "\u2026"));
}

TEST_F(TreeListerTest, FailuresOfTheHub) {
    struct Case {
        ScriptedResponse response;
        DownloadError::Code code;
        std::string text;
    };
    // The host that answered, wherever the registry points.
    const std::string host = hub.baseUrl().substr(std::string("http://").size());
    // 503 and 429 both count as rate limiting, whatever the body. HTML is recognised even under
    // status 200 and after leading white space. The last case is valid JSON of the wrong shape:
    // its status was 200, so the message names no HTTP status.
    const std::vector<Case> cases = {
        {ScriptedResponse::text(503, "[]"), DownloadError::Code::rateLimited,
         "Rate limit encountered at " + host + ": Rate limited while listing files in Encoder.mlmodelc (HTTP 503)"},
        {ScriptedResponse::text(429, "slow down"), DownloadError::Code::rateLimited,
         "Rate limit encountered at " + host + ": Rate limited while listing files in Encoder.mlmodelc (HTTP 429)"},
        {ScriptedResponse::text(200, "  \n<html><body>busy</body></html>"), DownloadError::Code::htmlErrorResponse,
         host + " returned HTML instead of JSON for Encoder.mlmodelc (rate limit or server issue): "
         "<html><body>busy</body></html>"},
        {ScriptedResponse::text(404, "{\"error\":\"not found\"}"), DownloadError::Code::invalidResponse,
         "Received an invalid response from " + host + " (HTTP 404)."},
        {ScriptedResponse::text(403, "Forbidden"), DownloadError::Code::invalidResponse,
         "Received an invalid response from " + host + " (HTTP 403)."},
        {ScriptedResponse::text(200, "[1, 2]"), DownloadError::Code::invalidResponse,
         "Received an invalid response from " + host + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each pass scripts one reply and uses it up with one list() call, so no reply is left
        // over for the next case.
        hub.scriptTree("Encoder.mlmodelc", c.response);
        try {
            list("Encoder.mlmodelc");
            FAIL();
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.what(), c.text);
            // Whose listing it was goes with the error, for the refusal to name.
            EXPECT_EQ(e.repo(), kListedRepo);
        }
    }
    // A repository that is gone keeps its answer's status, so it can be told
    // from a garbled listing.
    hub.scriptTree("", ScriptedResponse::text(404, "{\"error\":\"Repository not found\"}"));
    try {
        list();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::invalidResponse);
        EXPECT_EQ(e.statusCode(), 404);
    }
    // Text that does not parse surfaces as the parser's own JsonError, unlike "[1, 2]" above,
    // which parses and becomes a DownloadError.
    hub.scriptTree("", ScriptedResponse::text(200, "[not json"));
    EXPECT_THROW(list(), vd::json::JsonError);
    hub.scriptTree("", ScriptedResponse::text(503, "[]"));
    try {
        list();
        FAIL();
    } catch (const DownloadError& e) {
        // At the root there is no folder to name, so the "in ..." part is left out. message() also
        // lacks the host prefix that what() carries.
        EXPECT_EQ(e.message(), "Rate limited while listing files (HTTP 503)");
        EXPECT_EQ(e.statusCode(), 503);
    }
}

TEST_F(TreeListerTest, NestedFailureDropsEverythingAndAnEmptyPageIsEmpty) {
    hub.put("a.bin", "a");
    hub.put("Enc.mlmodelc/model.pt", "m");
    hub.scriptTree("Enc.mlmodelc", ScriptedResponse::text(429, "[]"));
    // The root listing succeeds and only the nested folder answers 429. The whole call throws, so
    // a caller never takes a partial list for a complete one.
    EXPECT_THROW(list(), DownloadError);
    // A scripted reply takes precedence over the files put above, so the root looks empty although
    // a.bin is in the hub.
    hub.scriptTree("", ScriptedResponse::text(200, "[]"));
    EXPECT_TRUE(list().empty());
}

TEST_F(TreeListerTest, RepeatedPageStopsWithAWarning) {
    const std::string self = hub.baseUrl() + hub.treePath();
    ScriptedResponse first = ScriptedResponse::text(200, R"([{"type":"file","path":"a.bin","size":1}])");
    first.headers.emplace_back("Link", "<" + self + "?cursor=1>; rel=\"next\"");
    ScriptedResponse second = ScriptedResponse::text(200, R"([{"type":"file","path":"b.bin","size":1}])");
    // The second page links to its own address. Following it would loop for ever, so the lister
    // stops there and keeps the files of both pages.
    second.headers.emplace_back("Link", "<" + self + "?cursor=1>; rel=\"next\"");
    hub.scriptTree("", first);
    hub.scriptTree("", second);
    const auto files = list();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(hub.treeRequests().size(), 2u);
    EXPECT_TRUE(env.log().hasMessage("Pagination cursor for repo root repeats " + self +
                                     "?cursor=1; stopping after 2 page(s)."));
}

// A hub, or a proxy in front of it, that never stops: every folder holds a
// folder one level deeper, or every page links to one more. The listing
// fails with the download error instead of running out of stack or time.
TEST_F(TreeListerTest, EndlessListingsStopWithTheDownloadError) {
    const std::string treePrefix = hub.treePath();
    const auto endlessFolders = [&](const vd::test::RecordedRequest& request) {
        // Recovers the folder from the request path: the bare tree path means the root, and
        // anything longer has the prefix and one slash cut off. A request for "d/d" is thus
        // answered with the folder "d/d/d".
        const std::string folder = request.path.size() > treePrefix.size()
                                       ? vd::net::percentDecode(request.path.substr(treePrefix.size() + 1)).value()
                                       : std::string();
        const std::string child = folder.empty() ? "d" : folder + "/d";
        return ScriptedResponse::text(200, R"([{"type":"directory","path":")" + child + R"("},
                                                {"type":"file","path":")" +
                                               child + R"(.bin","size":1}])");
    };
    const auto endlessPages = [&](const vd::test::RecordedRequest& request) {
        // A request without a query is the first page and links to cursor 1; "cursor=7" links to
        // cursor 8. No cursor repeats, so the repeated-page check cannot end this listing.
        const int next = request.query.empty() ? 1 : std::stoi(request.query.substr(request.query.find('=') + 1)) + 1;
        auto page = ScriptedResponse::text(200, R"([{"type":"file","path":"p)" + std::to_string(next) + R"(.bin"}])");
        page.headers.emplace_back(
            "Link", "<" + hub.baseUrl() + treePrefix + "?cursor=" + std::to_string(next) + ">; rel=\"next\"");
        return page;
    };
    const auto oneWidePage = [](const vd::test::RecordedRequest&) {
        std::string body = "[";
        // The bound is inclusive so that the page holds 100001 entries, one more than the limit.
        for (int i = 0; i <= 100'000; ++i) body += R"({"type":"file","path":"f.bin"},)";
        // Turns the trailing comma into the closing bracket, which keeps the body valid JSON.
        body.back() = ']';
        return ScriptedResponse::text(200, body);
    };
    struct Case {
        const char* what;
        vd::test::HttpTestServer::Handler handler;
        const char* cause;
        std::size_t requests;
    };
    // The folder case takes 65 requests: the root and the 64 levels below it. The page case stops
    // after 2000 pages without asking for the next, and the wide page is refused after its single
    // request.
    const Case cases[] = {
        {"endless folders", endlessFolders, "folders nest deeper than 64 levels", 65},
        {"endless pages", endlessPages, "it runs to more than 2000 pages", 2000},
        {"too many entries", oneWidePage, "it lists more than 100000 entries", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The hub's request record grows across the cases, so each one is measured from its own
        // starting count.
        const std::size_t before = hub.treeRequests().size();
        hub.server().onRegex("GET", R"(/api/models/.*)", c.handler);
        try {
            list();
            // Unlike FAIL(), this does not return from the test, so the log and count checks and
            // the remaining cases still run.
            ADD_FAILURE() << "listed";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.code(), DownloadError::Code::invalidResponse);
        }
        EXPECT_EQ(hub.treeRequests().size() - before, c.requests);
        EXPECT_TRUE(env.log().hasMessage("Stopped listing " + kListedRepo + ": " + c.cause));
    }
}

// A page that never ends is refused while it arrives, naming the page.
TEST_F(TreeListerTest, APageLargerThanItsBoundIsRefused) {
    auto endless = std::make_shared<vd::test::EndlessBody>();
    // The padding makes the byte limit the one that is hit: 32 MB holds only about 500 repeats of
    // this pattern, far below the 100000 entries allowed.
    endless->pattern = std::string(R"([{"type":"file","path":"a.bin","size":1},)") + std::string(64 * 1024, ' ');
    ScriptedResponse page;
    page.endless = endless;
    hub.scriptTree("", page);
    try {
        list();
        ADD_FAILURE() << "listed";
    } catch (const vd::net::NetError& e) {
        EXPECT_EQ(e.code(), vd::net::NetErrorCode::replyTooLarge);
        EXPECT_EQ(std::string(e.what()), "The reply to " + hub.treePath() + " is larger than 32 MB");
    }
    // Shows that the client broke off the transfer, rather than the server reaching its own
    // stopping point.
    EXPECT_LT(endless->sent.load(), endless->stopAfter / 2);
}

TEST_F(TreeListerTest, NextPagesOnAnotherHostGetNoToken) {
    vd::test::HttpTestServer other;
    other.on("GET", "/page2", ScriptedResponse::text(200, R"([{"type":"file","path":"b.bin","size":1}])"));
    ScriptedResponse first = ScriptedResponse::text(200, R"([{"type":"file","path":"a.bin","size":1}])");
    first.headers.emplace_back("Link", "<" + other.baseUrl() + "/page2>; rel=\"next\"");
    hub.scriptTree("", first);
    // The link to the other server is still followed and its file listed; only the Authorization
    // header is withheld.
    EXPECT_EQ(list().size(), 2u);
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests()[0].header("Authorization"));
    EXPECT_EQ(hub.treeRequests()[0].header("Authorization"), "Bearer abc");
}

TEST_F(TreeListerTest, FolderNamesAreEscapedSegmentBySegment) {
    hub.put("my folder/a#b/x.bin", "x");
    const auto files = list();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "my folder/a#b/x.bin");
    const auto requests = hub.treeRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, hub.treePath("my%20folder"));
    // The slash between folders stays as it is while '#' becomes %23. Left bare, '#' would start a
    // URL fragment and cut the path short at "a".
    EXPECT_EQ(requests[2].path, hub.treePath("my%20folder/a%23b"));
}

TEST_F(TreeListerTest, OfflineSendsNothing) {
    HFClient::setOfflineMode(true);
    try {
        list("Encoder.mlmodelc");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.code(), DownloadError::Code::networkDisabled);
        // The error names the request that was held back, including the starting folder.
        EXPECT_EQ(e.operation(), "listTree(/api/models/" + kListedRepo + "/tree/main/Encoder.mlmodelc)");
    }
    // Counts every request to the server, not just tree listings.
    EXPECT_EQ(hub.server().requestCount(), 0u);
}

}  // namespace
}  // namespace vd::speech
