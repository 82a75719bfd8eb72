/*
 * Answers hub requests from maps held in memory. The constructor registers two GET routes, one for
 * folder listings handled by tree() and one for file bodies handled by resolve(), and then points
 * HF_ENDPOINT at the server. Tests fill the maps through the put and override methods; both
 * handlers read them under mutex_ and look at overrides before stored bytes. The queries about
 * past requests work from the server's own record instead, so they show what was asked for,
 * whatever the answer was.
 */
#include "tests/whisper/support/LoopbackHub.hpp"

#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace vd::whisper::test {

namespace fs = std::filesystem;

std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        // An empty file inserts no characters, which sets failbit on the string stream, but str()
        // still gives the empty string, so the file keeps its entry.
        bytes << in.rdbuf();
        // Generic form has forward slashes on every platform, so the key can be used as a hub
        // path.
        out[fs::relative(entry.path(), folder).generic_string()] = bytes.str();
    }
    return out;
}

LoopbackHub::LoopbackHub() {
    // The segment after "tree" or "resolve" is the revision. It has to be present but is not
    // looked at: each revision gets the same files.
    server_.onRegex("GET", R"(/api/models/([^/]+/[^/]+)/tree/([^/]+)(/.*)?)",
                    [this](const vd::test::RecordedRequest& r) { return tree(r); });
    server_.onRegex("GET", R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))",
                    [this](const vd::test::RecordedRequest& r) { return resolve(r); });
    // endpoint_ is declared after server_, so it is destroyed first and HF_ENDPOINT is let go
    // before the server is.
    endpoint_ = std::make_unique<vd::test::ScopedEnv>("HF_ENDPOINT", server_.baseUrl().c_str());
}

LoopbackHub::~LoopbackHub() = default;

void LoopbackHub::put(const std::string& repo, const std::string& path, std::string bytes) {
    std::lock_guard guard(mutex_);
    files_[repo][path] = std::move(bytes);
}

void LoopbackHub::putFolder(const std::string& repo, const std::string& prefix, const fs::path& folder) {
    // put() takes the lock once per file, so a request that arrives midway can see part of the
    // folder. An empty PREFIX adds no slash, since a leading one would never match a listing or a
    // fetch.
    for (auto& [path, bytes] : filesBelow(folder)) put(repo, prefix.empty() ? path : prefix + "/" + path, bytes);
}

void LoopbackHub::serveInstead(const std::string& repo, const std::string& path, vd::test::ScriptedResponse answer) {
    std::lock_guard guard(mutex_);
    // The key is "owner/name/path", the same string resolve() puts together from its captures.
    // PATH need not have been put.
    instead_[repo + "/" + path] = std::move(answer);
}

void LoopbackHub::answerListingsWith(const std::string& repo, vd::test::ScriptedResponse answer) {
    std::lock_guard guard(mutex_);
    listingAnswers_[repo] = std::move(answer);
}

void LoopbackHub::omitFromListing(const std::string& repo, const std::string& path, Omit what) {
    std::lock_guard guard(mutex_);
    omitted_[repo + "/" + path] = what;
}

void LoopbackHub::serveNormally(const std::string& repo, const std::string& path) {
    std::lock_guard guard(mutex_);
    instead_.erase(repo + "/" + path);
}

std::optional<std::string> LoopbackHub::lastRangeOf(const std::string& path) const {
    std::optional<std::string> range;
    // Each later match overwrites the earlier one, so a last request without the header gives
    // nullopt even if an earlier one had it. The match is by suffix and ignores the repository:
    // "config.json" also finds "sub/config.json".
    for (const auto& r : server_.requests())
        if (r.path.ends_with("/" + path)) range = r.header("Range");
    return range;
}

void LoopbackHub::putListingOnly(const std::string& repo, const std::string& path) {
    std::lock_guard guard(mutex_);
    listingOnly_[repo].push_back(path);
}

vd::test::ScriptedResponse LoopbackHub::tree(const vd::test::RecordedRequest& request) const {
    static const std::regex pattern(R"(/api/models/([^/]+/[^/]+)/tree/([^/]+)(/.*)?)");
    std::smatch m;
    // The result is not checked, because the route that leads here was registered with the same
    // pattern. The two must be changed together.
    std::regex_match(request.path, m, pattern);
    const std::string repo = m[1];
    // The third group includes its leading slash: "/a/b" becomes "a/b", and no group at all means
    // the repository root.
    std::string folder = m[3].matched ? m[3].str().substr(1) : "";
    std::lock_guard guard(mutex_);
    // Looked up before the 404 below, so a repository without files can have a scripted listing
    // too.
    if (const auto answer = listingAnswers_.find(repo); answer != listingAnswers_.end()) return answer->second;
    const auto found = files_.find(repo);
    if (found == files_.end() && !listingOnly_.contains(repo))
        return vd::test::ScriptedResponse::text(404, "{\"error\":\"no repo\"}");
    nlohmann::json entries = nlohmann::json::array();
    std::set<std::string> folders;
    // The closing slash keeps folder "tiny" from also taking in "tiny2/x".
    const std::string prefix = folder.empty() ? "" : folder + "/";
    auto add = [&](const std::string& path, const std::string& bytes) {
        if (path.rfind(prefix, 0) != 0) return;
        const std::string rest = path.substr(prefix.size());
        const auto slash = rest.find('/');
        // One level per request: in folder "a", "a/c.bin" leaves "c.bin" and is listed as a file,
        // while "a/b/c.bin" leaves "b/c.bin" and only adds the directory "a/b". The blob id of the
        // five bytes "hello" hashes "blob 5", a NUL and the bytes; the NUL is a one-character
        // string because a "\0" literal would append nothing.
        if (slash == std::string::npos) {
            // As the hub lists them: the git blob id, and for larger files
            // the large-file object's SHA-256 too.
            nlohmann::json entry = {
                {"type", "file"},
                {"path", path},
                {"size", bytes.size()},
                {"oid", vd::crypto::sha1Hex("blob " + std::to_string(bytes.size()) + std::string(1, '\0') + bytes)}};
            // A file of 1,023 bytes has only the blob id; from 1,024 on it has the "lfs" object as
            // well.
            if (bytes.size() >= 1024) entry["lfs"] = {{"oid", vd::crypto::sha256Hex(bytes)}, {"size", bytes.size()}};
            if (const auto omit = omitted_.find(repo + "/" + path); omit != omitted_.end()) {
                // The size stands in two places for larger files, so both must go. Leaving out the
                // digests drops the whole "lfs" object but keeps the plain size.
                if (omit->second == Omit::size) {
                    entry.erase("size");
                    if (entry.contains("lfs")) entry["lfs"].erase("size");
                } else {
                    entry.erase("oid");
                    entry.erase("lfs");
                }
            }
            entries.push_back(std::move(entry));
        } else if (folders.insert(prefix + rest.substr(0, slash)).second) {
            // insert() reports true only the first time, so a folder with three files below it is
            // listed once.
            entries.push_back({{"type", "directory"}, {"path", prefix + rest.substr(0, slash)}});
        }
    };
    if (found != files_.end())
        for (const auto& [path, bytes] : found->second) add(path, bytes);
    // These appear in the root listing only, with the path exactly as given, a size of 1 and no
    // digest. No body is stored for them.
    if (auto odd = listingOnly_.find(repo); odd != listingOnly_.end())
        for (const auto& path : odd->second)
            if (folder.empty()) entries.push_back({{"type", "file"}, {"path", path}, {"size", 1}});
    return vd::test::ScriptedResponse::text(200, entries.dump(), {{"Content-Type", "application/json"}});
}

vd::test::ScriptedResponse LoopbackHub::resolve(const vd::test::RecordedRequest& request) const {
    static const std::regex pattern(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))");
    std::smatch m;
    std::regex_match(request.path, m, pattern);
    std::lock_guard guard(mutex_);
    // Comes before the Range handling, so a scripted answer is returned as it stands even when a
    // part was asked for.
    if (const auto it = instead_.find(m[1].str() + "/" + m[3].str()); it != instead_.end()) return it->second;
    const auto repo = files_.find(m[1]);
    if (repo == files_.end()) return vd::test::ScriptedResponse::text(404, "no repo");
    const auto file = repo->second.find(m[3]);
    if (file == repo->second.end()) return vd::test::ScriptedResponse::text(404, "no file");
    if (const auto range = request.header("Range"); range && range->starts_with("bytes=")) {
        // Parsing stops at the dash: "bytes=4-" gives 4, and an end position after the dash is
        // ignored.
        const std::size_t from = std::stoul(range->substr(6));
        // A start at or past the end falls through to the full 200 answer.
        if (from < file->second.size()) {
            auto rest = vd::test::ScriptedResponse::text(206, file->second.substr(from),
                                                         {{"Content-Type", "application/octet-stream"}});
            // The last position is inclusive: a 10-byte file resumed from 4 sends six bytes and
            // says "bytes 4-9/10".
            rest.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                           std::to_string(file->second.size() - 1) + "/" +
                                                           std::to_string(file->second.size()));
            return rest;
        }
    }
    return vd::test::ScriptedResponse::text(200, file->second, {{"Content-Type", "application/octet-stream"}});
}

std::vector<std::string> LoopbackHub::fetchedFiles() const {
    std::vector<std::string> out;
    static const std::regex pattern(R"(/[^/]+/[^/]+/resolve/[^/]+/(.+))");
    for (const auto& r : server_.requests()) {
        std::smatch m;
        // Listing requests do not match. A file asked for twice appears twice, without its
        // repository, and a request that got a 404 counts too.
        if (std::regex_match(r.path, m, pattern)) out.push_back(m[1]);
    }
    return out;
}

}  // namespace vd::whisper::test
