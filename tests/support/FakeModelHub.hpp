#pragma once

// A model hub on 127.0.0.1 for the tests of the speech package's downloads
// and of everything that loads models through them. It serves any number
// of repositories from memory: tree listings (optionally paged with "Link"
// headers) and file bodies (with ETag, Range and If-Range), and lets a test
// script the next answers for a file or a listed folder (cut-off bodies,
// stalls, HTML pages, 429s). HubEnvironment points the registry at it for
// its lifetime, sets a token, makes retry waits instant and records the
// speech package's log lines.
//
// Header-only: the test executables that use it link the speech library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "platform/net/Url.hpp"
#include "platform/paths/Files.hpp"
#include "platform/sys/SystemLog.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    return vd::paths::readFileIfReadable(path).value_or(std::string());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every file below FOLDER, by its path relative to FOLDER with PREFIX and
// "/" before it (none without a prefix), to its bytes: a model folder
// written by a test, served as repository files.
inline std::map<std::string, std::string> repositoryFiles(const std::filesystem::path& folder,
                                                          const std::string& prefix = {}) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
        files[prefix.empty() ? relative : prefix + "/" + relative] = readFile(entry.path());
    }
    return files;
}

// SIZE bytes of a repeating pattern that starts at SEED.
inline std::string bytesOf(std::size_t size, char seed = 'a') {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return out;
}

// The hub's object id of a file kept outside large-file storage.
inline std::string gitBlobId(const std::string& content) {
    return vd::crypto::sha1Hex("blob " + std::to_string(content.size()) + std::string(1, '\0') + content);
}

// The log records while alive (a LogCapture), with the speech loggers'
// console mirror kept quiet meanwhile.
class SpeechLogCapture : public LogCapture {
public:
    SpeechLogCapture() { vd::speech::AppLogger::setMirrorsToConsole(false); }
    ~SpeechLogCapture() { vd::speech::AppLogger::setMirrorsToConsole(true); }

    // How many messages are exactly MESSAGE.
    std::size_t count(std::string_view message) const {
        const auto all = messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }
    // The messages beginning with PREFIX, in order.
    std::vector<std::string> withPrefix(std::string_view prefix) const {
        std::vector<std::string> out;
        for (auto& m : messages()) {
            if (m.starts_with(prefix)) out.push_back(std::move(m));
        }
        return out;
    }
    bool containsPrefix(std::string_view prefix) const { return !withPrefix(prefix).empty(); }
};

// The retry loop's waits, recorded instead of slept.
class InstantRetries {
public:
    InstantRetries() {
        vd::speech::RetryPolicy::setSleeperForTesting([this](double seconds, const vd::exec::CancelToken&) {
            std::lock_guard guard(lock_);
            waits_.push_back(seconds);
        });
    }
    ~InstantRetries() { vd::speech::RetryPolicy::setSleeperForTesting({}); }
    InstantRetries(const InstantRetries&) = delete;
    InstantRetries& operator=(const InstantRetries&) = delete;

    std::vector<double> waits() const {
        std::lock_guard guard(lock_);
        return waits_;
    }

private:
    mutable std::mutex lock_;
    std::vector<double> waits_;
};

class FakeModelHub {
public:
    struct File {
        File(std::string content = {}, bool lfs = true, std::optional<std::int64_t> listedSize = std::nullopt,
             std::string etag = "\"etag-1\"")
            : content(std::move(content)), lfs(lfs), listedSize(listedSize), etag(std::move(etag)) {}
        std::string content;
        bool lfs;                                // listed with an "lfs" object (SHA-256) or a git blob id
        std::optional<std::int64_t> listedSize;  // overrides the listed size
        std::string etag;
        // Listed without a size, or without any digest (a hub or proxy that
        // leaves them out).
        bool listedWithSize = true;
        bool listedWithDigest = true;
    };

    // REPO ("owner/name") is the repository of every call below that names
    // none; without it those calls need a repository.
    explicit FakeModelHub(std::string repo = {}) : repo_(std::move(repo)) {
        server_.onRegex("GET", R"(/api/models/([^/]+/[^/]+)/tree/([^/]+)(/.*)?)",
                        [this](const RecordedRequest& request) { return tree(request); });
        server_.onRegex("GET", R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))",
                        [this](const RecordedRequest& request) { return resolve(request); });
    }
    // The server's thread answers through this object's members, which go
    // before the server member would stop it: stop it first.
    ~FakeModelHub() { server_.stop(); }
    FakeModelHub(const FakeModelHub&) = delete;
    FakeModelHub& operator=(const FakeModelHub&) = delete;

    HttpTestServer& server() { return server_; }
    std::string baseUrl() const { return server_.baseUrl(); }

    // PATH is relative to the repository root.
    void put(const std::string& repo, const std::string& path, File file) {
        std::lock_guard guard(lock_);
        files_[repo][path] = std::move(file);
    }
    void put(const std::string& repo, const std::string& path, const std::string& content) {
        put(repo, path, File{content});
    }
    void put(const std::string& path, File file) { put(repo_, path, std::move(file)); }
    void put(const std::string& path, const std::string& content) { put(repo_, path, File{content}); }
    void putAll(const std::string& repo, const std::map<std::string, std::string>& files) {
        for (const auto& [path, bytes] : files) put(repo, path, bytes);
    }
    // Every file below FOLDER (a model set written by a test), at PREFIX +
    // its path from FOLDER.
    void putFolder(const std::string& repo, const std::string& prefix, const std::filesystem::path& folder) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            put(repo, prefix + std::filesystem::relative(entry.path(), folder).generic_string(),
                std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    void remove(const std::string& repo, const std::string& path) {
        std::lock_guard guard(lock_);
        files_[repo].erase(path);
    }

    // Entries per tree page; pages after the first are linked with "Link".
    void setPageSize(std::size_t size) {
        std::lock_guard guard(lock_);
        pageSize_ = size;
    }

    // The next answers for a file path or a tree folder ("" = root), used
    // before (and even without) the repository's own.
    void scriptFile(const std::string& repo, const std::string& path, ScriptedResponse response) {
        std::lock_guard guard(lock_);
        fileScripts_[repo + "/" + path].push_back(std::move(response));
    }
    void scriptFile(const std::string& path, ScriptedResponse response) {
        scriptFile(repo_, path, std::move(response));
    }
    void scriptTree(const std::string& folder, ScriptedResponse response) {
        std::lock_guard guard(lock_);
        treeScripts_[repo_ + "/" + folder].push_back(std::move(response));
    }

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::size_t requestCount() const { return server_.requestCount(); }
    // Requests whose raw path begins with PREFIX.
    std::vector<RecordedRequest> requestsTo(const std::string& prefix) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server_.requests()) {
            if (r.path.starts_with(prefix)) out.push_back(r);
        }
        return out;
    }
    std::vector<RecordedRequest> fileRequests() const { return requestsTo("/" + repo_ + "/resolve/"); }
    std::vector<RecordedRequest> treeRequests() const { return requestsTo("/api/models/" + repo_ + "/tree/"); }
    std::string treePath(const std::string& folder = "") const {
        return "/api/models/" + repo_ + "/tree/main" + (folder.empty() ? "" : "/" + folder);
    }
    std::string filePath(const std::string& path) const { return "/" + repo_ + "/resolve/main/" + path; }
    // Paths of the file bodies fetched from any repository, in order.
    std::vector<std::string> fetchedFiles() const {
        std::vector<std::string> out;
        static const std::regex pattern(R"(/[^/]+/[^/]+/resolve/[^/]+/(.+))");
        for (const auto& r : server_.requests()) {
            std::smatch m;
            if (std::regex_match(r.path, m, pattern)) out.push_back(vd::net::percentDecode(m[1].str()).value_or(m[1]));
        }
        return out;
    }

    nlohmann::json entryFor(const std::string& path, const File& file) const {
        nlohmann::json entry = {{"type", "file"}, {"path", path}};
        if (file.listedWithSize)
            entry["size"] = file.listedSize ? *file.listedSize : static_cast<std::int64_t>(file.content.size());
        if (!file.listedWithDigest) return entry;
        entry["oid"] = gitBlobId(file.content);
        if (file.lfs) {
            entry["lfs"] = {{"oid", vd::crypto::sha256Hex(file.content)}};
            if (file.listedWithSize) entry["lfs"]["size"] = file.content.size();
        }
        return entry;
    }

private:
    ScriptedResponse tree(const RecordedRequest& request) {
        static const std::regex pattern(R"(/api/models/([^/]+/[^/]+)/tree/([^/]+)(?:/(.*))?)");
        std::smatch match;
        std::regex_match(request.path, match, pattern);
        const std::string repo = match[1].str();
        const std::string folder = vd::net::percentDecode(match[3].str()).value_or(match[3].str());
        std::lock_guard guard(lock_);
        if (auto it = treeScripts_.find(repo + "/" + folder); it != treeScripts_.end() && !it->second.empty()) {
            auto response = it->second.front();
            it->second.pop_front();
            return response;
        }
        const auto found = files_.find(repo);
        if (found == files_.end()) return ScriptedResponse::text(404, R"({"error":"Repository not found"})");
        // Direct children of FOLDER.
        const std::string prefix = folder.empty() ? "" : folder + "/";
        nlohmann::json entries = nlohmann::json::array();
        std::vector<std::string> seenFolders;
        for (const auto& [path, file] : found->second) {
            if (!path.starts_with(prefix)) continue;
            const std::string rest = path.substr(prefix.size());
            const auto slash = rest.find('/');
            if (slash == std::string::npos) {
                entries.push_back(entryFor(path, file));
            } else {
                const std::string child = prefix + rest.substr(0, slash);
                if (std::find(seenFolders.begin(), seenFolders.end(), child) != seenFolders.end()) continue;
                seenFolders.push_back(child);
                entries.push_back({{"type", "directory"}, {"path", child}, {"oid", "0"}, {"size", 0}});
            }
        }
        std::size_t page = 0;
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
        if ((page + 1) * pageSize_ < entries.size()) {
            response.headers.emplace_back("Link", "<" + server_.baseUrl() + request.path +
                                                      "?cursor=" + std::to_string(page + 1) + ">; rel=\"next\"");
        }
        response.body = slice.dump();
        return response;
    }

    ScriptedResponse resolve(const RecordedRequest& request) {
        static const std::regex pattern(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))");
        std::smatch match;
        std::regex_match(request.path, match, pattern);
        const std::string repo = match[1].str();
        const std::string path = vd::net::percentDecode(match[3].str()).value_or(match[3].str());
        std::lock_guard guard(lock_);
        if (auto it = fileScripts_.find(repo + "/" + path); it != fileScripts_.end() && !it->second.empty()) {
            auto response = it->second.front();
            it->second.pop_front();
            return response;
        }
        const auto repository = files_.find(repo);
        if (repository == files_.end() || !repository->second.count(path)) {
            return ScriptedResponse::text(404, R"({"error":"Entry not found"})");
        }
        const File& file = repository->second.at(path);
        const auto range = request.header("Range");
        const auto ifRange = request.header("If-Range");
        if (range && (!ifRange || *ifRange == file.etag)) {
            const std::size_t start = std::stoul(range->substr(range->find('=') + 1));
            if (start >= file.content.size()) {
                return ScriptedResponse::text(416, "",
                                              {{"Content-Range", "bytes */" + std::to_string(file.content.size())}});
            }
            ScriptedResponse partial;
            partial.status = 206;
            partial.body = file.content.substr(start);
            partial.headers = {
                {"ETag", file.etag},
                {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(file.content.size() - 1) +
                                      "/" + std::to_string(file.content.size())}};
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
    std::map<std::string, std::map<std::string, File>> files_;
    std::map<std::string, std::deque<ScriptedResponse>> fileScripts_;
    std::map<std::string, std::deque<ScriptedResponse>> treeScripts_;
    std::size_t pageSize_ = 0;
};

// A fresh home, the registry pointed at HUB, the token "abc", instant
// retries and a log capture, for the life of the object.
class HubEnvironment {
public:
    explicit HubEnvironment(const FakeModelHub& hub)
        : registry_("REGISTRY_URL", hub.baseUrl().c_str()),
          modelRegistry_("MODEL_REGISTRY_URL", nullptr),
          token_("HF_TOKEN", "abc"),
          token2_("HUGGING_FACE_HUB_TOKEN", nullptr),
          token3_("HUGGINGFACEHUB_API_TOKEN", nullptr) {
        vd::speech::ModelRegistry::resetForTesting();
        vd::speech::HFClient::setOfflineMode(false);
    }
    ~HubEnvironment() {
        vd::speech::HFClient::setOfflineMode(false);
        vd::speech::ModelRegistry::resetForTesting();
    }
    HubEnvironment(const HubEnvironment&) = delete;
    HubEnvironment& operator=(const HubEnvironment&) = delete;

    const SpeechLogCapture& log() const { return log_; }
    const InstantRetries& retries() const { return retries_; }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    TempHome home_;
    ScopedEnv registry_;
    ScopedEnv modelRegistry_;
    ScopedEnv token_;
    ScopedEnv token2_;
    ScopedEnv token3_;
    SpeechLogCapture log_;
    InstantRetries retries_;
};

}  // namespace vd::test
