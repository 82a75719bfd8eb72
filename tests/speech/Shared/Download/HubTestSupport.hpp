/*
 * A test builds a FakeHub first and a HubEnvironment from it second, since the environment reads
 * the hub's base URL while it is being constructed. Each request then reaches the hub through one
 * of two regex routes, where a scripted answer queued for that path is used up before the stored
 * files are consulted. The scripts and files sit behind one mutex, because the test fills them
 * while the server reads them. LogCapture and InstantRetries work through static hooks that hold a
 * pointer to the object, so one of each may be alive at a time, and their destructors take the
 * hooks out again.
 */
#pragma once

// A loopback model hub for the download tests: it serves tree listings
// (optionally paged with "Link" headers) and file bodies (with ETag, Range
// and If-Range) from an in-memory repository, and lets a test script the
// next answers for any path (cut-off bodies, stalls, HTML pages, 429s).
// The fixture points the registry at it, sets a token, makes retry waits
// instant and records log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "platform/net/Url.hpp"
#include "platform/sys/SystemLog.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one checks for existence as well.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes on return, so a read that follows sees the
// bytes.
inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The pattern repeats every 23 bytes, from 'a' to 'w' with the default seed. Since 23 shares no
// factor with round block sizes, a body joined at the wrong offset shows up: index 1024 holds 'm'
// (1024 % 23 = 12), not another 'a'.
inline std::string bytesOf(std::size_t size, char seed = 'a') {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return out;
}

// Git hashes a header before the bytes: "payload" is hashed as "blob 7", a zero byte, then
// "payload". The zero is built as a one-character string because a "\0" literal would append
// nothing.
inline std::string gitBlobId(const std::string& content) {
    return vd::crypto::sha1Hex("blob " + std::to_string(content.size()) + std::string(1, '\0') + content);
}

// Log records observed while alive.
class LogCapture {
public:
    // Owns its text, since the observer receives the message as a view and the record has to
    // outlive that call.
    struct Line {
        std::string category;
        vd::sys::LogType type;
        std::string message;
    };

    LogCapture() {
        vd::speech::AppLogger::setMirrorsToConsole(false);
        // The lock lets one thread log while the test reads from another.
        vd::sys::SystemLog::setObserverForTesting([this](const vd::sys::SystemLog& log, vd::sys::LogType type,
                                                         std::string_view message) {
            std::lock_guard guard(lock_);
            lines_.push_back({log.category(), type, std::string(message)});
        });
    }
    // The observer goes first, while lines_ still exists. It is cleared rather than handed back to
    // an earlier one, so a capture nested in another would leave the outer one deaf.
    ~LogCapture() {
        vd::sys::SystemLog::setObserverForTesting(nullptr);
        vd::speech::AppLogger::setMirrorsToConsole(true);
    }

    std::vector<Line> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Goes through lines(), which takes the lock and copies. Holding lock_ here as well would
    // deadlock, because std::mutex is not recursive.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) out.push_back(line.message);
        return out;
    }
    bool contains(const std::string& message) const {
        // One named copy, because begin() and end() must come from the same vector and each call
        // to messages() returns a new one.
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    bool containsPrefix(const std::string& prefix) const {
        for (const auto& m : messages()) {
            // rfind with position 0 tests the start of the string and searches no further. An
            // empty prefix matches any line.
            if (m.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    std::size_t count(const std::string& message) const {
        const auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }

private:
    mutable std::mutex lock_;
    std::vector<Line> lines_;
};

// The retry loop's waits, recorded instead of slept.
class InstantRetries {
public:
    InstantRetries() {
        // The cancel token is ignored: the wait is noted and the loop goes straight on, so waits()
        // gives the requested delays in the order they were asked for.
        vd::speech::RetryPolicy::setSleeperForTesting([this](double seconds, const vd::net::CancelToken&) {
            std::lock_guard guard(lock_);
            waits_.push_back(seconds);
        });
    }
    ~InstantRetries() { vd::speech::RetryPolicy::setSleeperForTesting({}); }
    std::vector<double> waits() const {
        std::lock_guard guard(lock_);
        return waits_;
    }

private:
    mutable std::mutex lock_;
    std::vector<double> waits_;
};

// One repository served by the loopback hub.
class FakeHub {
public:
    struct File {
        // Every argument has a default because files_[path] builds an empty File before the
        // assignment in put().
        File(std::string content = {}, bool lfs = true, std::optional<std::int64_t> listedSize = std::nullopt,
             std::string etag = "\"etag-1\"")
            : content(std::move(content)), lfs(lfs), listedSize(listedSize), etag(std::move(etag)) {}
        std::string content;
        bool lfs;                                // listed with an "lfs" object (SHA-256) or a git blob id
        std::optional<std::int64_t> listedSize;  // overrides the listed size
        std::string etag;
    };

    explicit FakeHub(std::string repo) : repo_(std::move(repo)) {
        // The repository name goes into a pattern, so its special characters are escaped:
        // "org/v1.5" becomes "org/v1\.5", and the dot no longer matches any character.
        const std::string escaped = std::regex_replace(repo_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        server_.onRegex("GET", "/api/models/" + escaped + "/tree/([^/]+)(/.*)?",
                        [this](const RecordedRequest& request) { return tree(request); });
        server_.onRegex("GET", "/" + escaped + "/resolve/([^/]+)/(.+)",
                        [this](const RecordedRequest& request) { return resolve(request); });
    }

    HttpTestServer& server() { return server_; }
    std::string baseUrl() const { return server_.baseUrl(); }

    // Replaces an earlier file at the same path, so a test can change the repository between two
    // requests.
    void put(const std::string& path, File file) {
        std::lock_guard guard(lock_);
        files_[path] = std::move(file);
    }
    // Files added this way are listed as LFS and share the default ETag. To make an If-Range check
    // fail after a change, pass a File with a different tag.
    void put(const std::string& path, const std::string& content) { put(path, File{content}); }

    // Entries per tree page; pages after the first are linked with "Link".
    void setPageSize(std::size_t size) { pageSize_ = size; }

    // The next answers for a file path or a tree folder ("" = root), used
    // before the repository's own.
    void scriptFile(const std::string& path, ScriptedResponse response) {
        std::lock_guard guard(lock_);
        // Answers queue in order and serve one request each. The key is the decoded path, without
        // a leading slash.
        fileScripts_[path].push_back(std::move(response));
    }
    void scriptTree(const std::string& folder, ScriptedResponse response) {
        std::lock_guard guard(lock_);
        treeScripts_[folder].push_back(std::move(response));
    }

    // Requests whose raw path begins with PREFIX.
    std::vector<RecordedRequest> requestsTo(const std::string& prefix) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server_.requests()) {
            if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
        }
        return out;
    }
    // The prefix stops before the revision, so requests for any revision are included.
    std::vector<RecordedRequest> fileRequests() const { return requestsTo("/" + repo_ + "/resolve/"); }
    std::vector<RecordedRequest> treeRequests() const { return requestsTo("/api/models/" + repo_ + "/tree/"); }
    std::string treePath(const std::string& folder = "") const {
        return "/api/models/" + repo_ + "/tree/main" + (folder.empty() ? "" : "/" + folder);
    }
    // Joins the path as given. Recorded paths are raw, so a name with special characters must be
    // passed already percent-encoded to match.
    std::string filePath(const std::string& path) const { return "/" + repo_ + "/resolve/main/" + path; }

    nlohmann::json entryFor(const std::string& path, const File& file) const {
        nlohmann::json entry = {{"type", "file"}, {"path", path}};
        // The override changes this size alone; the one inside "lfs" stays that of the real
        // content, so the two can disagree.
        entry["size"] = file.listedSize ? *file.listedSize : static_cast<std::int64_t>(file.content.size());
        entry["oid"] = gitBlobId(file.content);
        if (file.lfs) entry["lfs"] = {{"oid", vd::crypto::sha256Hex(file.content)}, {"size", file.content.size()}};
        return entry;
    }

private:
    ScriptedResponse tree(const RecordedRequest& request) {
        static const std::regex pattern(R"(/api/models/.+?/tree/([^/]+)(/(.*))?)");
        std::smatch match;
        std::regex_match(request.path, match, pattern);
        // Group 3 is empty for the root, which gives the "" key. Text that does not decode is used
        // raw.
        const std::string folder = vd::net::percentDecode(match[3].str()).value_or(match[3].str());
        std::lock_guard guard(lock_);
        // Once its queue has run empty, a path falls through to the repository again.
        if (auto it = treeScripts_.find(folder); it != treeScripts_.end() && !it->second.empty()) {
            auto response = it->second.front();
            it->second.pop_front();
            return response;
        }
        // Direct children of FOLDER.
        const std::string prefix = folder.empty() ? "" : folder + "/";
        nlohmann::json entries = nlohmann::json::array();
        std::vector<std::string> seenFolders;
        for (const auto& [path, file] : files_) {
            if (path.rfind(prefix, 0) != 0) continue;
            // For folder "a", the file "a/d.bin" leaves "d.bin" and is listed as a file, while
            // "a/b/c.bin" leaves "b/c.bin" and yields the directory "a/b".
            const std::string rest = path.substr(prefix.size());
            const auto slash = rest.find('/');
            if (slash == std::string::npos) {
                entries.push_back(entryFor(path, file));
            } else {
                const std::string child = prefix + rest.substr(0, slash);
                // Several files below one subfolder must give a single directory entry.
                if (std::find(seenFolders.begin(), seenFolders.end(), child) != seenFolders.end()) continue;
                seenFolders.push_back(child);
                entries.push_back({{"type", "directory"}, {"path", child}, {"oid", "0"}, {"size", 0}});
            }
        }
        std::size_t page = 0;
        // Takes the number after the first '=' whatever the parameter is called, so the query has
        // to be the cursor written into the Link header below.
        if (!request.query.empty()) page = std::stoul(request.query.substr(request.query.find('=') + 1));
        ScriptedResponse response;
        response.status = 200;
        response.headers = {{"Content-Type", "application/json"}};
        if (pageSize_ == 0) {
            response.body = entries.dump();
            return response;
        }
        nlohmann::json slice = nlohmann::json::array();
        for (std::size_t i = page * pageSize_; i < entries.size() && i < (page + 1) * pageSize_; ++i) {
            slice.push_back(entries[i]);
        }
        // With five entries and a page size of 2, pages 0 and 1 carry a link and page 2 holds the
        // last entry without one. Four entries end at page 1 (4 < 4 is false), so no empty page
        // follows.
        if ((page + 1) * pageSize_ < entries.size()) {
            // Reuses the raw request path, which keeps an encoded folder name encoded in the next
            // URL.
            response.headers.emplace_back("Link", "<" + server_.baseUrl() + request.path + "?cursor=" +
                                                      std::to_string(page + 1) + ">; rel=\"next\"");
        }
        response.body = slice.dump();
        return response;
    }

    ScriptedResponse resolve(const RecordedRequest& request) {
        static const std::regex pattern(R"(/.+?/resolve/([^/]+)/(.+))");
        std::smatch match;
        std::regex_match(request.path, match, pattern);
        const std::string path = vd::net::percentDecode(match[2].str()).value_or(match[2].str());
        std::lock_guard guard(lock_);
        // Checked before the lookup, so a scripted path need not exist in the repository.
        if (auto it = fileScripts_.find(path); it != fileScripts_.end() && !it->second.empty()) {
            auto response = it->second.front();
            it->second.pop_front();
            return response;
        }
        const auto found = files_.find(path);
        if (found == files_.end()) return ScriptedResponse::text(404, "{\"error\":\"Entry not found\"}");
        const File& file = found->second;
        const auto range = request.header("Range");
        const auto ifRange = request.header("If-Range");
        // A tag that no longer matches falls through to the whole body with status 200, which
        // tells the client to start over.
        if (range && (!ifRange || *ifRange == file.etag)) {
            // For "bytes=400-" the parse stops at the dash and gives 400. An end position is not
            // read: the answer runs to the end of the file.
            const std::size_t start = std::stoul(range->substr(range->find('=') + 1));
            // A start equal to the size is already out of range, as when a client holds all 1000
            // bytes and asks for "bytes=1000-".
            if (start >= file.content.size()) {
                return ScriptedResponse::text(416, "", {{"Content-Range", "bytes */" + std::to_string(file.content.size())}});
            }
            ScriptedResponse partial;
            partial.status = 206;
            partial.body = file.content.substr(start);
            // The last position is inclusive: 1000 bytes resumed at 400 give "bytes 400-999/1000"
            // and a 600-byte body.
            partial.headers = {{"ETag", file.etag},
                               {"Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(file.content.size() - 1) + "/" +
                                                     std::to_string(file.content.size())}};
            return partial;
        }
        ScriptedResponse whole;
        whole.status = 200;
        whole.body = file.content;
        whole.headers = {{"ETag", file.etag}};
        return whole;
    }

    std::string repo_;
    HttpTestServer server_;
    mutable std::mutex lock_;
    std::map<std::string, File> files_;
    std::map<std::string, std::deque<ScriptedResponse>> fileScripts_;
    std::map<std::string, std::deque<ScriptedResponse>> treeScripts_;
    // Zero turns paging off. It is written without lock_, so set it before requests start.
    std::size_t pageSize_ = 0;
};

// A fresh home, the registry pointed at HUB, the token "abc", instant retries
// and a log capture.
class HubEnvironment {
public:
    explicit HubEnvironment(const FakeHub& hub)
        : registry_("REGISTRY_URL", hub.baseUrl().c_str()),
          modelRegistry_("MODEL_REGISTRY_URL", nullptr),
          token_("HF_TOKEN", "abc"),
          token2_("HUGGING_FACE_HUB_TOKEN", nullptr),
          token3_("HUGGINGFACEHUB_API_TOKEN", nullptr) {
        // Runs after the member initialisers, so the variables are in place by the time the
        // registry is reset.
        vd::speech::ModelRegistry::resetForTesting();
        vd::speech::HFClient::setOfflineMode(false);
    }
    // Offline mode is a static setting; clearing it here as well keeps a test that turned it on
    // from affecting the next one.
    ~HubEnvironment() { vd::speech::HFClient::setOfflineMode(false); }

    const LogCapture& log() const { return log_; }
    const InstantRetries& retries() const { return retries_; }
    const fs::path& home() const { return home_.path(); }

private:
    // Declared first and so destroyed last, after the hooks are removed and the variables' guards
    // are gone.
    TempHome home_;
    ScopedEnv registry_;
    ScopedEnv modelRegistry_;
    ScopedEnv token_;
    ScopedEnv token2_;
    ScopedEnv token3_;
    LogCapture log_;
    InstantRetries retries_;
};

}  // namespace vd::test
