/*
 * Answers two kinds of GET request from in-memory maps: a folder listing, and a file body, for
 * which a scripted answer goes before the stored bytes. Tests fill the maps while server handlers
 * read them, so one mutex guards both. The hub has to exist before the environment, which reads
 * its address once, on construction. The log capture is independent of the two; like the
 * environment, it changes process-wide settings and on destruction puts back fixed defaults, not
 * the values it found.
 */
#pragma once

// A model hub on 127.0.0.1 serving repositories from memory (tree listings
// and file bodies), with the registry pointed at it for the life of the
// environment, instant retry waits and a capture of the speech package's
// log lines.

#include "platform/crypto/Digest.hpp"
#include "platform/net/Url.hpp"
#include "platform/sys/SystemLog.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vd::speech::test {

class LoopbackHub {
public:
    LoopbackHub()
    {
        // The folder part is optional, and a path without it lists the repository root. The
        // handlers match the path again themselves, because they receive the recorded request and
        // not these groups.
        server_.onRegex("GET", R"(/api/models/([^/]+/[^/]+)/tree/([^/]+)(/.*)?)",
                        [this](const vd::test::RecordedRequest& r) { return tree(r); });
        server_.onRegex("GET", R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))",
                        [this](const vd::test::RecordedRequest& r) { return resolve(r); });
    }

    std::string baseUrl() const { return server_.baseUrl(); }

    // REPO is "owner/name"; PATH is relative to the repository root.
    void put(const std::string& repo, const std::string& path, const std::string& bytes)
    {
        std::lock_guard lock(mutex_);
        // The first file creates the repository; putting the same path again replaces its bytes.
        files_[repo][path] = bytes;
    }
    void putAll(const std::string& repo, const std::map<std::string, std::string>& files)
    {
        // Each put takes the lock on its own, so a request arriving midway would see a partly
        // filled repository. Fill the hub before starting a download.
        for (const auto& [path, bytes] : files) put(repo, path, bytes);
    }
    void remove(const std::string& repo, const std::string& path)
    {
        std::lock_guard lock(mutex_);
        // A repository whose last file is removed stays known: its listing is then an empty array,
        // not a 404. Answers already scripted for the path are kept.
        files_[repo].erase(path);
    }
    // The next answer for a file, served before (and even without) a listed one.
    void script(const std::string& repo, const std::string& path, vd::test::ScriptedResponse response)
    {
        std::lock_guard lock(mutex_);
        // Answers queue up per file and each serves one request, in order. When the queue is
        // empty, the stored file or a 404 follows.
        scripts_[repo + "/" + path].push_back(std::move(response));
    }

    std::vector<vd::test::RecordedRequest> requests() const { return server_.requests(); }
    std::size_t requestCount() const { return server_.requestCount(); }
    // Paths of the file bodies fetched, in order.
    std::vector<std::string> fetchedFiles() const
    {
        std::vector<std::string> out;
        static const std::regex pattern(R"(/[^/]+/[^/]+/resolve/[^/]+/(.+))");
        for (const auto& r : server_.requests()) {
            std::smatch m;
            // An entry stands for a request, whatever its answer, so a retried or resumed file
            // appears again. Text that cannot be percent-decoded is kept as it was sent.
            if (std::regex_match(r.path, m, pattern)) out.push_back(vd::net::percentDecode(m[1].str()).value_or(m[1]));
        }
        return out;
    }

private:
    vd::test::ScriptedResponse tree(const vd::test::RecordedRequest& request)
    {
        static const std::regex pattern(R"(/api/models/([^/]+/[^/]+)/tree/([^/]+)(?:/(.*))?)");
        std::smatch m;
        // The result goes unchecked because the route lets through only paths of this shape.
        std::regex_match(request.path, m, pattern);
        const std::string repo = m[1].str();
        const std::string folder = vd::net::percentDecode(m[3].str()).value_or(m[3].str());
        std::lock_guard lock(mutex_);
        auto found = files_.find(repo);
        if (found == files_.end()) return vd::test::ScriptedResponse::text(404, R"({"error":"Repository not found"})");
        // The trailing slash keeps a listing of "Encoder" from also taking in
        // "EncoderFp32/model.pt".
        const std::string prefix = folder.empty() ? "" : folder + "/";
        nlohmann::json entries = nlohmann::json::array();
        std::set<std::string> folders;
        for (const auto& [path, bytes] : found->second) {
            if (path.rfind(prefix, 0) != 0) continue;
            const std::string rest = path.substr(prefix.size());
            const auto slash = rest.find('/');
            // Only one level is listed. For the root, "Encoder.mlmodelc/model.pt" yields the
            // directory "Encoder.mlmodelc", entered once however many files it holds; a client
            // must ask for that folder to see them.
            if (slash != std::string::npos) {
                const std::string child = prefix + rest.substr(0, slash);
                if (folders.insert(child).second) {
                    entries.push_back({{"type", "directory"}, {"path", child}, {"oid", "0"}, {"size", 0}});
                }
                continue;
            }
            // The outer oid is a Git blob hash: SHA-1 over "blob ", the size, a zero byte and the
            // content. The zero byte is built as a one-character string because the literal "\0"
            // would be read as empty. The lfs oid is the plain SHA-256 of the content.
            entries.push_back({{"type", "file"},
                               {"path", path},
                               {"size", bytes.size()},
                               {"oid", vd::crypto::sha1Hex("blob " + std::to_string(bytes.size()) +
                                                           std::string(1, '\0') + bytes)},
                               {"lfs", {{"oid", vd::crypto::sha256Hex(bytes)}, {"size", bytes.size()}}}});
        }
        return vd::test::ScriptedResponse::text(200, entries.dump(), {{"Content-Type", "application/json"}});
    }

    vd::test::ScriptedResponse resolve(const vd::test::RecordedRequest& request)
    {
        static const std::regex pattern(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))");
        std::smatch m;
        std::regex_match(request.path, m, pattern);
        const std::string repo = m[1].str();
        const std::string path = vd::net::percentDecode(m[3].str()).value_or(m[3].str());
        std::lock_guard lock(mutex_);
        // Looked up before the repository, so a script also works for a file or repository the hub
        // does not hold.
        if (auto s = scripts_.find(repo + "/" + path); s != scripts_.end() && !s->second.empty()) {
            auto response = s->second.front();
            s->second.pop_front();
            return response;
        }
        auto found = files_.find(repo);
        if (found == files_.end() || !found->second.count(path)) {
            return vd::test::ScriptedResponse::text(404, R"({"error":"Entry not found"})");
        }
        const std::string& bytes = found->second.at(path);
        std::size_t start = 0;
        // For "bytes=100-" the text after the equals sign is "100-", and the conversion stops at
        // the dash with 100. An end position is ignored: the body always runs to the end of the
        // file.
        if (const auto range = request.header("Range")) start = std::stoul(range->substr(range->find('=') + 1));
        vd::test::ScriptedResponse response;
        response.headers = {{"ETag", "\"tiny\""}};
        response.status = start > 0 ? 206 : 200;
        // A start beyond the end gives an empty body; without the limit substr would throw.
        response.body = bytes.substr(std::min(start, bytes.size()));
        // Resuming 10 bytes at 4 answers 206 with "bytes 4-9/10". A range starting at 0 counts as
        // a whole download with status 200.
        if (start > 0) {
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                               std::to_string(bytes.size() - 1) + "/" +
                                                               std::to_string(bytes.size()));
        }
        return response;
    }

    vd::test::HttpTestServer server_;
    mutable std::mutex mutex_;
    // Repository, then path, then bytes. The sorted map makes listings come out in the same path
    // order each time.
    std::map<std::string, std::map<std::string, std::string>> files_;
    std::map<std::string, std::deque<vd::test::ScriptedResponse>> scripts_;
};

// Log lines of the speech package while alive.
class CapturedLog {
public:
    CapturedLog()
    {
        AppLogger::setMirrorsToConsole(false);
        vd::sys::SystemLog::setObserverForTesting(
            [this](const vd::sys::SystemLog&, vd::sys::LogType, std::string_view message) {
                // Messages may arrive from several threads, hence the lock. The text is copied
                // because a view need not outlive the call.
                std::lock_guard lock(mutex_);
                lines_.emplace_back(message);
            });
    }
    ~CapturedLog()
    {
        // The observer holds this object's address, so it has to be removed before the lines and
        // the mutex are destroyed.
        vd::sys::SystemLog::setObserverForTesting(nullptr);
        AppLogger::setMirrorsToConsole(true);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const
    {
        // Keeps one copy in a local, since two calls to lines() would give begin and end of
        // different vectors.
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool containsPrefix(const std::string& prefix) const
    {
        for (const auto& line : lines())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The lines beginning with PREFIX, in order.
    std::vector<std::string> withPrefix(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A private home, the registry at the hub, no token, instant retry waits.
class HubEnvironment {
public:
    explicit HubEnvironment(const LoopbackHub& hub)
        : registry_("REGISTRY_URL", hub.baseUrl().c_str()),
          modelRegistry_("MODEL_REGISTRY_URL", nullptr),
          token_("HF_TOKEN", nullptr),
          token2_("HUGGING_FACE_HUB_TOKEN", nullptr),
          token3_("HUGGINGFACEHUB_API_TOKEN", nullptr)
    {
        // Members are built before this body runs, so the reset happens with the home and the
        // variables already in place.
        ModelRegistry::resetForTesting();
        HFClient::setOfflineMode(false);
        // The replacement ignores the delay and returns at once, so retries follow each other
        // without waiting.
        RetryPolicy::setSleeperForTesting([](double, const vd::net::CancelToken&) {});
    }
    ~HubEnvironment()
    {
        RetryPolicy::setSleeperForTesting({});
        ModelRegistry::resetForTesting();
    }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    vd::test::TempHome home_;
    vd::test::ScopedEnv registry_;
    vd::test::ScopedEnv modelRegistry_;
    vd::test::ScopedEnv token_;
    vd::test::ScopedEnv token2_;
    vd::test::ScopedEnv token3_;
};

}  // namespace vd::speech::test
