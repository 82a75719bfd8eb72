// The model repository over a loopback hub: the model-support file with its
// fallback, downloading a variant's folder, the facade's own download, and
// the tokenizer fetched when no local copy serves.

#include "tests/whisper/Core/FacadeTestSupport.hpp"
#include "tests/whisper/support/LogCapture.hpp"
#include "tests/whisper/support/LoopbackHub.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/Url.hpp"
#include "platform/paths/Files.hpp"
#include "whisper/ThessicCore/HubClient.hpp"
#include "whisper/Utilities/ModelUtilities.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vd::whisper {
namespace {

// The slash makes this two folder levels on disk: files land under
// models/thessicinc/oremund-coreml in the download base, which the path checks in the tests below
// count on.
const std::string kRepo = "thessicinc/oremund-coreml";

// Each test gets a hub and a temporary folder of its own, so fetch counts start at zero. Many
// tests pass no endpoint and still expect this hub's files, so it has to stand behind the default
// endpoint while it lives; clients meant for another server name theirs explicitly.
class RepositoryTest : public ::testing::Test {
protected:
    test::LoopbackHub hub;
    vd::test::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialized in declaration
    // order. It is just a path here, and the downloads have to create the folder themselves.
    std::filesystem::path base = dir / "downloads";
};

TEST_F(RepositoryTest, SupportConfigFallsBackWhenMissingOrMalformed) {
    // Some unrelated file makes the repository exist, so what is missing is the config file and
    // not the whole repository.
    hub.put(kRepo, "openai_whisper-base/x.bin", "x");
    test::LogCapture capture(Logging::LogLevel::info);
    const auto missing = Oremund::fetchModelSupportConfig(kRepo, base);
    EXPECT_EQ(missing.repoName, "oremund-coreml-fallback");
    EXPECT_TRUE(capture.contains("No config files found matching \"config.json\" in " + kRepo + ", using fallback"));

    // This is valid JSON, malformed because it has no device_support key. The result is again the
    // fallback plus a log line, not an exception.
    hub.put(kRepo, "config.json", R"({"name": "oremund-coreml", "version": "2"})");
    const auto malformed = Oremund::fetchModelSupportConfig(kRepo, base);
    EXPECT_EQ(malformed.repoName, "oremund-coreml-fallback");
    EXPECT_TRUE(capture.contains("Fetch model support config failed with error: "));

    // The file names one device entry and the result below holds six, so at least five of them did
    // not come from the hub. The version is the hub's, which tells this result from a plain
    // fallback.
    hub.put(kRepo, "config.json", R"({"name": "oremund-coreml", "version": "2", "device_support": [
        {"identifiers": ["Mac14"], "models": {"default": "x", "supported": ["x"]}}]})");
    // A separate download base keeps the config files fetched above out of this result.
    const auto merged = Oremund::fetchModelSupportConfig(kRepo, dir / "fresh");
    EXPECT_EQ(merged.repoVersion, "2");
    EXPECT_EQ(merged.deviceSupports.size(), 6u);

    // Port 1 on the loopback address stands for a hub that cannot be reached. The last config
    // fetched into base was the malformed one, so no usable copy comes from there either, and the
    // failed connection must end in the fallback.
    const auto offline =
        Oremund::fetchModelSupportConfig(kRepo, base, std::nullopt, "config.json", "http://127.0.0.1:1");
    EXPECT_EQ(offline.repoName, "oremund-coreml-fallback");
    EXPECT_EQ(Oremund::recommendedRemoteModels(kRepo, base, std::nullopt, "config.json", "http://127.0.0.1:1"),
              Oremund::recommendedModels());
}

TEST_F(RepositoryTest, DownloadsOnlyTheVariantsFolder) {
    hub.put(kRepo, "openai_whisper-base/MelSpectrogram.mlmodelc/model.pt", "mel");
    hub.put(kRepo, "openai_whisper-base/TextDecoder.mlmodelc/model.pt", "decoder");
    // A second variant with a file of the same name: it would show up in the fetched list if the
    // name were matched too loosely.
    hub.put(kRepo, "openai_whisper-small/TextDecoder.mlmodelc/model.pt", "other");
    std::vector<double> fractions;
    const auto folder = Oremund::download("base", base, false, kRepo, std::nullopt, std::nullopt,
                                          [&](const HubProgress& p) { fractions.push_back(p.fractionCompleted()); });
    EXPECT_EQ(folder, base / "models" / kRepo / "openai_whisper-base");
    EXPECT_TRUE(std::filesystem::exists(folder / "TextDecoder.mlmodelc/model.pt"));
    // Sorted because the order in which the files are fetched is not part of what is checked.
    auto fetched = hub.fetchedFiles();
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"openai_whisper-base/MelSpectrogram.mlmodelc/model.pt",
                                                 "openai_whisper-base/TextDecoder.mlmodelc/model.pt"}));
    // Fatal, because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // Files already there are not fetched again.
    Oremund::download("base", base, false, kRepo);
    // The hub's record adds up over the whole test, so a count still at two means that the second
    // download fetched nothing.
    EXPECT_EQ(hub.fetchedFiles().size(), 2u);
}

// Deleting a variant's folder leaves the finished download's record in the
// repository's cache: it vouches for nothing once its files are gone.
TEST_F(RepositoryTest, ADeletedVariantCountsAsAbsentAndDownloadsInFullAgain) {
    hub.put(kRepo, "openai_whisper-base/MelSpectrogram.mlmodelc/model.pt", "mel");
    hub.put(kRepo, "openai_whisper-base/TextDecoder.mlmodelc/model.pt", "decoder");
    const std::string glob = "openai_whisper-base/*";
    // The client shares its download base with the facade call at the end, so both work on the
    // same folder and the same records.
    const HubClient online({.downloadBase = base, .endpoint = hub.baseUrl()});
    const auto folder = online.snapshot(kRepo, "main", {glob});
    // Checked before the deletion: without a complete record to begin with, the checks after it
    // would pass for the wrong reason.
    ASSERT_TRUE(online.isComplete(kRepo, "main", glob));
    std::filesystem::remove_all(folder / "openai_whisper-base");

    EXPECT_FALSE(online.isComplete(kRepo, "main", glob));
    // The endpoint is still the live hub, which does have both files. An empty list therefore
    // shows that offline mode answers from what is on disk.
    const HubClient offline({.downloadBase = base, .endpoint = hub.baseUrl(), .offlineMode = true});
    EXPECT_TRUE(offline.listFileNames(kRepo, "main", {glob}).empty());

    Oremund::download("base", base, false, kRepo);
    // Two files from the snapshot and two from this download. Had the old record been believed,
    // the count would have stayed at two.
    EXPECT_EQ(hub.fetchedFiles().size(), 4u);
    EXPECT_EQ(vd::paths::readFile(folder / "openai_whisper-base/TextDecoder.mlmodelc/model.pt"), "decoder");
}

TEST_F(RepositoryTest, AnAmbiguousNamePrefersTheOpenAIFolderAndNoMatchIsAnError) {
    hub.put(kRepo, "openai_whisper-large-v3/a.bin", "a");
    hub.put(kRepo, "distil-whisper_distil-large-v3/b.bin", "b");
    EXPECT_EQ(Oremund::download("large-v3", base, false, kRepo).filename(), "openai_whisper-large-v3");
    try {
        Oremund::download("huge", base, false, kRepo);
        // FAIL() records the failure and returns from the test without throwing, so the handler
        // below cannot swallow it.
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.code(), WhisperError::Code::modelsUnavailable);
        EXPECT_EQ(e.message(),
                  "No models found matching \"*openai*huge/*\" in Repo(id: \"" + kRepo + "\", type: model)");
    }
}

TEST_F(RepositoryTest, AvailableModelsAreListedOnce) {
    // Nothing was put on the hub, so these names come from the fallback configuration. Both
    // patterns match openai_whisper-tiny.en, which must still appear exactly once, while
    // openai_whisper-tiny matches just the first.
    const auto names = Oremund::fetchAvailableModels(kRepo, {"*tiny*", "*tiny.en"}, base);
    EXPECT_EQ(std::count(names.begin(), names.end(), "openai_whisper-tiny.en"), 1);
    EXPECT_EQ(names.front(), "openai_whisper-tiny");
}

TEST_F(RepositoryTest, TheHubsNamesCannotEscapeTheLocalFolder) {
    hub.put(kRepo, "openai_whisper-tiny/ok.bin", "ok");
    // Three shapes of bad name: a step to the parent folder, an absolute path, and an empty
    // component in the middle. Each is put in the listing beside one good file.
    for (const char* bad : {"../escape.bin", "/abs.bin", "openai_whisper-tiny//x.bin"}) hub.putListingOnly(kRepo, bad);
    const HubClient client({.downloadBase = base, .endpoint = hub.baseUrl()});
    test::LogCapture capture(Logging::LogLevel::error);
    // Bad names are dropped one by one with a log line; they do not fail the listing, and the good
    // file is still returned.
    EXPECT_EQ(client.listFileNames(kRepo, "main", {"*"}), std::vector<std::string>{"openai_whisper-tiny/ok.bin"});
    EXPECT_TRUE(capture.contains("Refusing the listed path \"../escape.bin\""));
    // The repository's folder is models/thessicinc/oremund-coreml, so "../escape.bin" would land
    // one level up, in models/thessicinc.
    EXPECT_FALSE(std::filesystem::exists(base / "models" / "thessicinc" / "escape.bin"));
    // The rule works on whole components: empty, "." and ".." are refused, and so is a backslash,
    // which separates folders on Windows. A dot inside a name, as in b.c, is fine.
    for (const char* unsafe : {"", "a/../b", "./a", "a/", "a\\b"}) EXPECT_FALSE(HubClient::isSafeRelativePath(unsafe));
    EXPECT_TRUE(HubClient::isSafeRelativePath("a/b.c"));
}

// A hub, or a proxy in front of it, that never stops: every folder holds a
// folder one level deeper, a folder lists itself, or every page links to one
// more. The listing ends with the hub error.
TEST_F(RepositoryTest, EndlessListingsStopWithTheHubError) {
    vd::test::HttpTestServer endless;
    const std::string treePrefix = "/api/models/" + kRepo + "/tree/main";
    // Turns a request back into the folder it asks about: the text after the prefix and its slash,
    // percent-decoded. The root's request has nothing after the prefix and gives an empty string.
    const auto folderOf = [&](const vd::test::RecordedRequest& request) {
        return request.path.size() > treePrefix.size()
                   ? vd::net::percentDecode(request.path.substr(treePrefix.size() + 1)).value()
                   : std::string();
    };
    // The root lists "d", "d" lists "d/d", and so on. Each path is new, so remembering visited
    // folders would not end this walk; it takes a limit on depth.
    const auto deeper = [&](const vd::test::RecordedRequest& request) {
        const std::string folder = folderOf(request);
        return vd::test::ScriptedResponse::text(
            200, R"([{"type":"directory","path":")" + (folder.empty() ? "d" : folder + "/d") + R"("}])");
    };
    // The root lists folder "a", and "a" lists itself beside one file. Here remembering visited
    // folders is enough, and the listing succeeds.
    const auto itself = [&](const vd::test::RecordedRequest& request) {
        const std::string folder = folderOf(request);
        return vd::test::ScriptedResponse::text(
            200, folder.empty() ? R"([{"type":"directory","path":"a"}])" : R"([{"type":"directory","path":"a"},
                                                                          {"type":"file","path":"a/x.bin"}])");
    };
    // Each answer links to the next cursor: no query gives cursor=1, cursor=1 gives cursor=2. The
    // pages are empty, so the limit on entries cannot end the listing before the limit on pages
    // does.
    const auto morePages = [&](const vd::test::RecordedRequest& request) {
        const int next = request.query.empty() ? 1 : std::stoi(request.query.substr(request.query.find('=') + 1)) + 1;
        auto page = vd::test::ScriptedResponse::text(200, "[]");
        page.headers.emplace_back("Link", "<" + treePrefix + "?cursor=" + std::to_string(next) + ">; rel=\"next\"");
        return page;
    };
    // The loop includes its upper bound and so writes 100,001 entries, one over the limit; the
    // last comma is then turned into the closing bracket. The entries share one path, so the limit
    // must count entries and not distinct names.
    const auto wide = [](const vd::test::RecordedRequest&) {
        std::string body = "[";
        for (int i = 0; i <= 100'000; ++i) body += R"({"path":"f.bin"},)";
        body.back() = ']';
        return vd::test::ScriptedResponse::text(200, body);
    };
    // The request count is checked along with the message, so a listing that fails with the right
    // words but too late is caught as well.
    struct Case {
        const char* what;
        vd::test::HttpTestServer::Handler handler;
        std::optional<std::string> failure;  // the message's end; none: lists
        std::size_t requests;
    };
    // Depth: request 1 lists the root and request 65 the folder 64 levels down, whose answer names
    // a 65th level that is not asked for. Pages: request 2000 carries cursor=1999 and its link is
    // not followed. The folder inside itself costs one request for the root and one for "a".
    const Case cases[] = {
        {"endless folders", deeper, "nests folders deeper than 64 levels", 65},
        {"a folder inside itself", itself, std::nullopt, 2},
        {"endless pages", morePages, "runs to more than 2000 pages", 2000},
        {"too many entries", wide, "lists more than 100000 entries", 1},
    };
    const HubClient client({.downloadBase = base, .endpoint = endless.baseUrl()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Server and client serve all the cases, so a case's requests are the difference from
        // here. The handler registered next uses the same pattern as the one before and has to
        // take its place.
        const std::size_t before = endless.requestCount();
        endless.onRegex("GET", R"(/api/models/.*)", c.handler);
        try {
            const auto names = client.listFileNames(kRepo, "main", {"*"});
            EXPECT_FALSE(c.failure) << "listed " << names.size();
        } catch (const HubError& e) {
            EXPECT_EQ(e.code(), HubError::Code::badResponse);
            // Fatal, because the next line dereferences the optional. It also fails the case that
            // is expected to list normally.
            ASSERT_TRUE(c.failure) << e.what();
            EXPECT_EQ(e.what(), "The model hub's listing of " + kRepo + " " + *c.failure);
        }
        EXPECT_EQ(endless.requestCount() - before, c.requests);
    }
}

// A model file whose transfer breaks off is continued from the bytes on
// disk, within one download and from a partial file an earlier run left,
// and a hub that cannot continue them is started over: the file always ends
// up byte for byte the hub's.
TEST_F(RepositoryTest, AnInterruptedModelDownloadResumesFromTheBytesOnDisk) {
    std::string model(300'000, '\0');
    // Bytes that show a misplaced piece. The first term alone would repeat every 256 bytes; i /
    // 251 breaks that, so positions 0 and 256 hold 0 and 1. Neighbouring bytes differ too, so a
    // shift by a single byte is visible.
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    const std::string file = "openai_whisper-tiny/AudioEncoder.mlmodelc/model.pt";
    // Well inside the file and odd, so it falls on no even block boundary.
    const std::size_t cut = 123'457;
    const auto wholeFile = [&] {
        auto r = vd::test::ScriptedResponse::text(200, model, {{"ETag", "\"v1\""}});
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        return r;
    };
    // A partial answer from the given byte to the end. The last position in Content-Range is
    // inclusive, hence size minus one: for a resume at the cut it reads "bytes
    // 123457-299999/300000".
    const auto rest = [&](std::size_t from, std::size_t says) {
        vd::test::ScriptedResponse r = vd::test::ScriptedResponse::text(206, model.substr(from), {{"ETag", "\"v1\""}});
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(says) + "-" +
                                                    std::to_string(model.size() - 1) + "/" +
                                                    std::to_string(model.size()));
        return r;
    };
    struct Case {
        const char* what;
        bool leftByEarlierRun;  // the first CUT bytes are on disk before the download starts
        // The answer to the request that carries a Range.
        std::function<vd::test::ScriptedResponse(std::size_t from)> answerRange;
        std::size_t requests;
    };
    // Case one takes a cut transfer and a ranged one. In case two the ranged request is enough. In
    // case three a full 200 answers the range and must replace the partial file: appended, it
    // would give 423,457 bytes. In case four the answer starts one byte late, would leave a gap,
    // and is dropped for a second request that fetches the whole file.
    const Case cases[] = {
        {"cut mid-transfer, continued", false, [&](std::size_t from) { return rest(from, from); }, 2},
        {"left by an earlier run, continued", true, [&](std::size_t from) { return rest(from, from); }, 1},
        {"hub ignores the range", true, [&](std::size_t) { return wholeFile(); }, 1},
        {"hub continues at the wrong byte", true, [&](std::size_t from) { return rest(from + 1, from + 1); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Server and folder are new for each case, so neither requests nor partial files carry
        // over to the next.
        vd::test::HttpTestServer server;
        vd::test::TempDir here;
        server.onRegex("GET", R"(/api/models/.*)", [&](const vd::test::RecordedRequest& request) {
            // The listing is walked one folder at a time: the root, recognized by its path's
            // length, then the variant's folder, then the model folder that holds the file.
            const bool root = request.path.size() == std::string("/api/models/" + kRepo + "/tree/main").size();
            const nlohmann::json listing =
                root ? nlohmann::json::array({{{"type", "directory"}, {"path", "openai_whisper-tiny"}}})
                : request.path.ends_with("openai_whisper-tiny")
                    ? nlohmann::json::array(
                          {{{"type", "directory"}, {"path", "openai_whisper-tiny/AudioEncoder.mlmodelc"}}})
                    : nlohmann::json::array({{{"type", "file"},
                                              {"path", file},
                                              {"size", model.size()},
                                              {"oid", "0"},
                                              {"lfs", {{"oid", vd::crypto::sha256Hex(model)}}}}});
            return vd::test::ScriptedResponse::text(200, listing.dump());
        });
        server.onRegex("GET", R"(/.*/resolve/.*)", [&](const vd::test::RecordedRequest& request) {
            if (const auto range = request.header("Range")) {
                // "bytes=123457-" without its prefix is "123457-", and stoul stops at the dash.
                const std::size_t from = std::stoul(range->substr(std::string("bytes=").size()));
                return c.answerRange(from);
            }
            auto whole = wholeFile();
            // In the first case each request without a Range is cut at the same byte, so the
            // download can finish only by asking for the rest.
            if (!c.leftByEarlierRun) whole.closeAfterBytes = cut;
            return whole;
        });
        const auto target = here / "models" / kRepo / file;
        if (c.leftByEarlierRun) {
            // An ofstream does not create missing folders; without this the partial file would
            // silently not be written.
            std::filesystem::create_directories(target.parent_path());
            // The name must be the one the client gives its own partial files. The temporary
            // stream is flushed and closed at the end of this statement, before the client looks.
            std::ofstream(target.string() + ".incomplete", std::ios::binary) << model.substr(0, cut);
        }
        const HubClient client({.downloadBase = here.path(), .endpoint = server.baseUrl()});
        client.snapshot(kRepo, "main", {"openai_whisper-tiny/*"});

        // Listing requests are left out, so that the counts cover file transfers alone.
        std::vector<vd::test::RecordedRequest> fetches;
        for (const auto& r : server.requests())
            if (r.path.find("/resolve/") != std::string::npos) fetches.push_back(r);
        EXPECT_EQ(fetches.size(), c.requests);
        ASSERT_FALSE(fetches.empty());
        // With a partial file on disk the first request resumes; otherwise the first one is cut
        // and the last one resumes.
        const auto& resumed = c.leftByEarlierRun ? fetches.front() : fetches.back();
        EXPECT_EQ(resumed.header("Range"), "bytes=" + std::to_string(cut) + "-");
        // If-Range needs the ETag from an earlier answer. The partial file written by hand above
        // came with none, so the header is not checked there.
        if (!c.leftByEarlierRun) {
            EXPECT_EQ(resumed.header("If-Range"), "\"v1\"");
        }
        EXPECT_EQ(vd::paths::readFileIfReadable(target).value_or(""), model);
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".incomplete"));
    }
}

// A hub whose bytes are not the files it lists: the same size with other
// bytes (against the large-file SHA-256 and against the git blob id), or a
// body that runs on past the listed size. The snapshot fails naming the
// file at its first answer, keeps none of its bytes and records nothing.
TEST_F(RepositoryTest, BodiesThatAreNotTheListedFilesAreRefused) {
    const std::string large = "openai_whisper-tiny/AudioEncoder.mlmodelc/weights/weight.bin";
    const std::string small = "openai_whisper-tiny/AudioEncoder.mlmodelc/model.mil";
    const std::string model(4096, 'w');
    // Each case replaces the answer for one of the two files, while the listing goes on describing
    // the real one.
    struct Case {
        const char* what;
        std::string path;
        std::function<vd::test::ScriptedResponse()> answer;
        const char* reason;
    };
    // The first two bodies have exactly the listed length ("EVIL!" and "hello" are both five
    // bytes), so the size check passes and the digest has to catch them. The third is caught by
    // size as soon as it runs past five bytes.
    const Case cases[] = {
        {"same size, other bytes, SHA-256", large,
         [&] { return vd::test::ScriptedResponse::text(200, std::string(model.size(), 'E')); },
         "checksum mismatch (expected SHA-256 "},
        {"same size, other bytes, git blob id", small, [] { return vd::test::ScriptedResponse::text(200, "EVIL!"); },
         "checksum mismatch (expected git blob id "},
        {"a body past the listed size", small,
         [] {
             vd::test::ScriptedResponse endless;
             endless.endless = std::make_shared<vd::test::EndlessBody>();
             return endless;
         },
         "size mismatch (expected 5 bytes, got more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopbackHub lying;
        vd::test::TempDir here;
        lying.put(kRepo, large, model);
        lying.put(kRepo, small, "hello");
        // Kept in a variable because the endless body is shared: the copy given to the hub counts
        // its bytes in the same object that is read at the end of the case.
        const auto answer = c.answer();
        lying.serveInstead(kRepo, c.path, answer);
        const HubClient client({.downloadBase = here.path(), .endpoint = lying.baseUrl()});
        try {
            client.snapshot(kRepo, "main", {"openai_whisper-tiny/*"});
            ADD_FAILURE() << "downloaded";
        } catch (const HubError& e) {
            EXPECT_EQ(e.code(), HubError::Code::refused);
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        const auto target = here / "models" / kRepo / c.path;
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".incomplete"));
        const auto fetched = lying.fetchedFiles();
        // Exactly one request: a body that fails its check is not asked for again.
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), c.path), 1);
        EXPECT_FALSE(client.isComplete(kRepo, "main", "openai_whisper-tiny/*"));
        if (answer.endless) {
            // The body is still far from its own stopping point, so it was the client that ended
            // the transfer.
            EXPECT_LT(answer.endless->sent.load(), answer.endless->stopAfter / 4);
        }
    }
}

// Files the listing cannot vouch for: one without a digest is refused
// before it is asked for (it would count as downloaded on every later
// start), and one without a size brings no more than the client's limit.
TEST_F(RepositoryTest, AFileListedWithoutADigestOrASizeIsRefusedNamingIt) {
    const std::string weights = "openai_whisper-tiny/AudioEncoder.mlmodelc/weights/weight.bin";
    const std::string program = "openai_whisper-tiny/AudioEncoder.mlmodelc/model.mil";
    struct Case {
        const char* what;
        test::LoopbackHub::Omit omit;
        const char* reason;
        // How often the weights file is requested: zero where the refusal comes from the listing
        // alone, one where the body has to start arriving first.
        std::size_t fetches;
    };
    const Case cases[] = {
        {"no digest", test::LoopbackHub::Omit::digest, "the listing gives no digest to check it against", 0},
        {"no size", test::LoopbackHub::Omit::size, "it is listed without a size and runs past 64 KB", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopbackHub lying;
        vd::test::TempDir here;
        // This file is listed properly, so the refusal must name the weights file and not merely
        // the repository or the variant.
        lying.put(kRepo, program, "program");
        lying.put(kRepo, weights, std::string(256 * 1024, 'w'));
        lying.omitFromListing(kRepo, weights, c.omit);
        // Set up in both cases. Without a digest the file is not requested, so nothing of this
        // body is sent and the check on the sent bytes holds as well.
        vd::test::ScriptedResponse endless;
        endless.endless = std::make_shared<vd::test::EndlessBody>();
        lying.serveInstead(kRepo, weights, endless);
        HubClient::Config config{.downloadBase = here.path(), .endpoint = lying.baseUrl()};
        // Set low so that the limit is reached quickly; the message reports it as 64 KB.
        config.unlistedSizeLimit = 64 * 1024;
        const HubClient client(config);
        try {
            client.snapshot(kRepo, "main", {"openai_whisper-tiny/*"});
            ADD_FAILURE() << "downloaded";
        } catch (const HubError& e) {
            EXPECT_EQ(e.code(), HubError::Code::refused);
            EXPECT_EQ(e.file(), weights);
            EXPECT_NE(std::string(e.what()).find(weights), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        const auto target = here / "models" / kRepo / weights;
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(target.string() + ".incomplete"));
        const auto fetched = lying.fetchedFiles();
        // std::count returns a signed type; the cast avoids comparing it with an unsigned one.
        EXPECT_EQ(static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), weights)), c.fetches);
        EXPECT_LT(endless.endless->sent.load(), endless.endless->stopAfter / 4) << "the limit did not end the transfer";
        EXPECT_FALSE(client.isComplete(kRepo, "main", "openai_whisper-tiny/*"));
    }
}

// The caller's ceiling for the model (the program's catalogue size) holds a
// file the hub lists without a size: the transfer ends near it, the file is
// refused naming it, and nothing of it is kept.
TEST_F(RepositoryTest, TheModelsCeilingHoldsAFileListedWithoutASize) {
    const std::string weights = "openai_whisper-tiny/AudioEncoder.mlmodelc/weights/weight.bin";
    hub.put(kRepo, "openai_whisper-tiny/AudioEncoder.mlmodelc/model.mil", "program");
    hub.put(kRepo, weights, std::string(256 * 1024, 'w'));
    hub.omitFromListing(kRepo, weights, test::LoopbackHub::Omit::size);
    vd::test::ScriptedResponse endless;
    endless.endless = std::make_shared<vd::test::EndlessBody>();
    hub.serveInstead(kRepo, weights, endless);
    try {
        // The last argument is the ceiling, passed through the facade and not through a client's
        // configuration; the nullptr before it means no progress callback.
        Oremund::download("tiny", base, false, kRepo, std::nullopt, hub.baseUrl(), nullptr, 64 * 1024);
        ADD_FAILURE() << "downloaded";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(weights), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("64 KB"), std::string::npos) << e.what();
    }
    const auto target = base / "models" / kRepo / weights;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".incomplete"));
    EXPECT_LT(endless.endless->sent.load(), endless.endless->stopAfter / 4) << "the ceiling did not end the transfer";
}

// A transfer that brings almost nothing is given up after the watchdog's
// window, naming the file, and not tried again within the download; its
// bytes stay, and the next download continues them.
TEST_F(RepositoryTest, ATrickleIsGivenUpNamingTheFileAndResumedNextTime) {
    const std::string file = "openai_whisper-tiny/AudioEncoder.mlmodelc/weights/weight.bin";
    std::string model(8192, '\0');
    for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 31 + 7);
    test::LoopbackHub trickling;
    vd::test::TempDir here;
    trickling.put(kRepo, file, model);
    vd::test::ScriptedResponse trickle =
        vd::test::ScriptedResponse::text(200, "", {{"ETag", "\"v1\""}, {"Content-Type", "application/octet-stream"}});
    // Announces all 8192 bytes although just 200 are scripted, so the client goes on waiting for
    // more and does not take the short body for the file.
    trickle.announcedLength = model.size();
    // One byte every 20 ms, about four seconds in all. The pieces are the model's first bytes in
    // order, so what is kept is a true beginning of the file and can be continued.
    for (std::size_t i = 0; i < 200; ++i) trickle.pieces.push_back({model.substr(i, 1), std::chrono::milliseconds(20)});
    trickling.serveInstead(kRepo, file, trickle);
    HubClient::Config config{.downloadBase = here.path(), .endpoint = trickling.baseUrl()};
    // In seconds. About 15 bytes arrive in this window, far below 1 KB, and the message gives the
    // window in whole seconds as "0 s".
    config.giveUpWindow = 0.3;
    const auto started = std::chrono::steady_clock::now();
    try {
        // A new client for each download, so the later resume can rest only on what is on disk.
        HubClient(config).snapshot(kRepo, "main", {"openai_whisper-tiny/*"});
        ADD_FAILURE() << "downloaded";
    } catch (const HubError& e) {
        EXPECT_EQ(e.code(), HubError::Code::stalled);
        EXPECT_EQ(e.file(), file);
        // The speech library's downloader words its give-up the same way.
        EXPECT_EQ(std::string(e.what()), "Download of " + file +
                                             " stopped: less than 1 KB arrived in 0 s. What arrived is kept and "
                                             "resumed next time.");
    }
    // Less than the four seconds the whole trickle would take, so the window ended the transfer
    // and not the script running out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    auto fetched = trickling.fetchedFiles();
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), file), 1) << "a dead transfer was tried again";
    const auto partial = here / "models" / kRepo / (file + ".incomplete");
    ASSERT_TRUE(std::filesystem::exists(partial));
    // Read before the next download, which continues this file; the expected Range starts at
    // exactly this size.
    const auto kept = std::filesystem::file_size(partial);
    EXPECT_GT(kept, 0u);

    // The hub answers properly again: the rest is asked for, and the file is whole.
    trickling.serveNormally(kRepo, file);
    HubClient(config).snapshot(kRepo, "main", {"openai_whisper-tiny/*"});
    EXPECT_EQ(vd::paths::readFileIfReadable(here / "models" / kRepo / file).value_or(""), model);
    EXPECT_EQ(trickling.lastRangeOf(file), "bytes=" + std::to_string(kept) + "-");
}

// A transfer that fails on every attempt, after a connection was made,
// names the file and the transport's cause.
TEST_F(RepositoryTest, ATransferThatFailsEveryTimeNamesTheFileAndTheCause) {
    const std::string file = "openai_whisper-tiny/AudioEncoder.mlmodelc/model.mil";
    const std::string program(4096, 'p');
    // The answer is built from the server's address because the redirect needs an absolute URL,
    // known only once the hub of that case is running.
    struct Case {
        const char* what;
        std::function<vd::test::ScriptedResponse(const std::string& base)> answer;
        vd::net::NetErrorCode code;
    };
    // The first answer is cut at 100 of 4096 bytes and is the same for each request, ranged or
    // not, so no attempt can complete the file. The second redirects to the very address that was
    // asked for.
    const Case cases[] = {
        {"cut short every time",
         [&](const std::string&) {
             auto cut = vd::test::ScriptedResponse::text(200, program, {{"ETag", "\"v1\""}});
             cut.closeAfterBytes = 100;
             return cut;
         },
         vd::net::NetErrorCode::connectionLost},
        {"a redirect loop",
         [&](const std::string& base) {
             return vd::test::ScriptedResponse::text(302, "",
                                                     {{"Location", base + "/" + kRepo + "/resolve/main/" + file}});
         },
         vd::net::NetErrorCode::tooManyRedirects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopbackHub failing;
        vd::test::TempDir here;
        failing.put(kRepo, file, program);
        failing.serveInstead(kRepo, file, c.answer(failing.baseUrl()));
        try {
            HubClient({.downloadBase = here.path(), .endpoint = failing.baseUrl()})
                .snapshot(kRepo, "main", {"openai_whisper-tiny/*"});
            ADD_FAILURE() << "downloaded";
        } catch (const HubError& e) {
            EXPECT_EQ(e.code(), HubError::Code::transfer);
            EXPECT_EQ(e.file(), file);
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
            // The transport's error is kept as the cause.
            std::optional<vd::net::NetErrorCode> cause;
            // rethrow_if_nested does nothing when the error carries no cause. The optional then
            // stays empty and the comparison below fails, so a lost cause does not go unnoticed.
            try {
                std::rethrow_if_nested(e);
            } catch (const vd::net::NetError& nested) {
                cause = nested.code();
            }
            EXPECT_EQ(cause, std::optional<vd::net::NetErrorCode>(c.code));
        }
    }
}

TEST_F(RepositoryTest, TheFacadeDownloadsAndLoadsWhenAsked) {
    // Written outside the download base, so the facade cannot find the models there and has to get
    // them from the hub.
    test::writeTinyWhisperModels(dir / "tiny");
    hub.putFolder(kRepo, "openai_whisper-tiny", dir / "tiny");
    OremundConfig config;
    config.model = "tiny";
    config.download = true;
    config.downloadBase = base;
    // Downloading and loading are separate steps: with download alone the model folder is set, but
    // the state stays unloaded.
    const auto unloaded = Oremund::make(config);
    EXPECT_EQ(unloaded->modelState(), ModelState::unloaded);
    EXPECT_EQ(unloaded->modelFolder(), base / "models" / kRepo / "openai_whisper-tiny");
    config.load = true;
    EXPECT_EQ(Oremund::make(config)->modelState(), ModelState::loaded);
    config.model = "nothing";
    // The repository exists but has no such variant. The facade puts its own advice in front of
    // the download's error and keeps that error's text after "Error:".
    try {
        Oremund::make(config);
        FAIL();
    } catch (const WhisperError& e) {
        // rfind with position 0 can match only at the very start, which makes this a check that
        // the message begins with the text.
        EXPECT_EQ(e.message().rfind(
                      "Model not found. Please check the model or repo name and try again.\nError: No models", 0),
                  0u);
    }
}

TEST_F(RepositoryTest, TheTokenizerIsFetchedWhenNoLocalCopyServes) {
    // The tokenizer comes from a repository chosen by the model variant, not from the one that
    // holds the models.
    hub.put("openai/whisper-base", "tokenizer.json", test::tinyTokenizerJson());
    hub.put("openai/whisper-base", "tokenizer_config.json", test::tinyTokenizerConfigJson());
    const auto fetched = ModelUtilities::loadTokenizer(ModelVariant::base, base);
    EXPECT_EQ(fetched->specialTokens().endToken, test::tinyVocabulary().endToken);
    // The tokenizer and its configuration, one fetch each.
    EXPECT_EQ(hub.fetchedFiles().size(), 2u);
    // Now the local copy serves.
    ModelUtilities::loadTokenizer(ModelVariant::base, base);
    EXPECT_EQ(hub.fetchedFiles().size(), 2u);
    // A local copy without its configuration is passed over for the hub.
    vd::test::TempDir other;
    test::writeTinyTokenizer(other / "local");
    // The folder still has its tokenizer.json, so it is the missing configuration alone that rules
    // it out.
    std::filesystem::remove(other / "local" / "tokenizer_config.json");
    test::LogCapture capture;
    ModelUtilities::loadTokenizer(ModelVariant::base, other.path(), {other / "local"});
    EXPECT_TRUE(capture.contains("Tokenizer configuration not found in local config"));
    // Two more than before: the new download base has no copy of its own, so both files are
    // fetched again.
    EXPECT_EQ(hub.fetchedFiles().size(), 4u);
    // With nothing local and no such repository the fetch's error reaches the caller.
    EXPECT_ANY_THROW(ModelUtilities::loadTokenizer(ModelVariant::tinyEn, dir / "none"));
}

}  // namespace
}  // namespace vd::whisper
