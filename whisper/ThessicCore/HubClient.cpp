#include "whisper/ThessicCore/HubClient.hpp"

#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/HubLayout.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/ListingLimits.hpp"
#include "platform/net/Url.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <set>

namespace vd::whisper {

namespace fs = std::filesystem;

double HubProgress::fractionCompleted() const {
    if (totalBytes > 0) return std::min(1.0, static_cast<double>(completedBytes) / static_cast<double>(totalBytes));
    if (totalFiles > 0) return static_cast<double>(completedFiles) / static_cast<double>(totalFiles);
    return 0.0;
}

namespace {

const vd::net::HttpClient& session() {
    static const vd::net::HttpClient client;
    return client;
}

vd::net::CancelToken currentToken() { return vd::exec::CancelToken::current().value_or(vd::exec::CancelToken()); }

std::string trimSlash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool matchesAny(const std::string& path, const std::vector<std::string>& globs) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return globMatches(g, path); });
}

std::string hexHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace

HubClient::HubClient(Config config) : config_(std::move(config)) { config_.endpoint = trimSlash(config_.endpoint); }

fs::path HubClient::localRepoFolder(const std::string& repo) const {
    return HubLayout::localRepoFolder(config_.downloadBase, repo);
}

std::string HubClient::describe(const std::string& repo) { return "Repo(id: \"" + repo + "\", type: model)"; }

bool HubClient::isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

std::vector<HubClient::Listed> HubClient::listMatching(const std::string& repo, const std::string& revision,
                                                       const std::vector<std::string>& globs) const {
    std::vector<Listed> files;
    if (config_.offlineMode.value_or(false)) {
        std::set<std::string> seen;
        for (const auto& glob : globs) {
            const auto recorded = recordedFiles(localRepoFolder(repo), revision, glob);
            if (!recorded) continue;
            for (const auto& path : *recorded)
                if (seen.insert(path).second) files.push_back({path, std::nullopt});
        }
        return files;
    }
    const auto origin = vd::net::Url::parse(config_.endpoint);
    // A hub, or a proxy, that nests folders or pages endlessly (or lists a
    // folder inside itself) must not keep the listing going for ever.
    const auto tooLarge = [&](const std::string& why) {
        return HubError(HubError::Code::badResponse, "The model hub's listing of " + repo + " " + why);
    };
    struct Folder {
        std::string path;
        std::size_t depth = 0;
    };
    std::deque<Folder> folders{Folder{}};
    std::size_t pages = 0, entryCount = 0;
    while (!folders.empty()) {
        const Folder folder = folders.front();
        folders.pop_front();
        std::optional<std::string> url =
            config_.endpoint + "/api/models/" + repo + "/tree/" + vd::net::percentEncode(revision) +
            (folder.path.empty() ? std::string() : "/" + vd::net::percentEncodePath(folder.path));
        std::set<std::string> visited;
        while (url && visited.insert(*url).second) {
            if (++pages > vd::net::listing::maxPages)
                throw tooLarge("runs to more than " + std::to_string(vd::net::listing::maxPages) + " pages");
            vd::net::HttpRequest request;
            request.url = *url;
            request.idleTimeoutSeconds = 60;
            const auto target = vd::net::Url::parse(*url);
            if (config_.token && origin && target && vd::net::sameOrigin(*origin, *target))
                request.setHeader("Authorization", "Bearer " + *config_.token);
            vd::net::HttpResponse response;
            try {
                response = session().send(request, currentToken());
            } catch (const vd::net::NetError& e) {
                if (e.code() == vd::net::NetErrorCode::cancelled) throw vd::exec::CancelledError();
                throw;
            }
            if (response.status == 401 || response.status == 403)
                throw HubError(HubError::Code::unauthorized, "The model hub refused access to " + repo);
            if (response.status == 404)
                throw HubError(HubError::Code::notFound, "The model hub has no repository " + repo);
            if (!response.isSuccess())
                throw HubError(HubError::Code::badResponse,
                               "The model hub answered " + std::to_string(response.status) + " listing " + repo);
            nlohmann::json entries;
            try {
                entries = nlohmann::json::parse(response.body);
            } catch (const std::exception&) {
                throw HubError(HubError::Code::badResponse, "The model hub's listing of " + repo + " is not JSON");
            }
            if (!entries.is_array())
                throw HubError(HubError::Code::badResponse, "The model hub's listing of " + repo + " is not a list");
            entryCount += entries.size();
            if (entryCount > vd::net::listing::maxEntries)
                throw tooLarge("lists more than " + std::to_string(vd::net::listing::maxEntries) + " entries");
            for (const auto& entry : entries) {
                if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
                const std::string path = entry["path"].get<std::string>();
                if (!isSafeRelativePath(path)) {
                    // Quoted short: a listing may name anything.
                    Logging::error("Refusing the listed path \"" +
                                   vd::text::excerpt(path, vd::net::listing::quotedPathBytes) + "\" of " + repo);
                    continue;
                }
                const std::string type = entry.value("type", "file");
                if (type == "directory") {
                    // Only a folder below the one listed; anything else
                    // would go round in circles.
                    if (!folder.path.empty() && path.rfind(folder.path + "/", 0) != 0) continue;
                    if (folder.depth + 1 > vd::net::listing::maxFolderDepth)
                        throw tooLarge("nests folders deeper than " + std::to_string(vd::net::listing::maxFolderDepth) +
                                       " levels");
                    folders.push_back({path, folder.depth + 1});
                } else if (matchesAny(path, globs)) {
                    std::optional<std::int64_t> size;
                    if (entry.contains("size") && entry["size"].is_number_integer())
                        size = entry["size"].get<std::int64_t>();
                    files.push_back({path, size});
                }
            }
            url.reset();
            if (const auto link = response.header("Link")) {
                const auto next = link->find("rel=\"next\"");
                if (next != std::string::npos) {
                    const auto open = link->rfind('<', next), close = link->rfind('>', next);
                    if (open != std::string::npos && close != std::string::npos && close > open)
                        url = vd::net::resolveReference(request.url, link->substr(open + 1, close - open - 1));
                }
            }
        }
    }
    return files;
}

std::vector<std::string> HubClient::listFileNames(const std::string& repo, const std::string& revision,
                                                  const std::vector<std::string>& globs) const {
    std::vector<std::string> names;
    for (const auto& file : listMatching(repo, revision, globs)) names.push_back(file.path);
    return names;
}

fs::path HubClient::snapshot(const std::string& repo, const std::string& revision,
                             const std::vector<std::string>& globs,
                             const std::function<void(const HubProgress&)>& progress) const {
    const fs::path folder = localRepoFolder(repo);
    if (config_.offlineMode.value_or(false)) return folder;
    const auto files = listMatching(repo, revision, globs);
    HubProgress state;
    state.totalFiles = files.size();
    for (const auto& file : files) state.totalBytes += file.size.value_or(0);
    if (progress) progress(state);
    const auto origin = vd::net::Url::parse(config_.endpoint);
    for (const auto& file : files) {
        vd::exec::checkCurrent();
        const fs::path target = folder / file.path;
        std::error_code error;
        const bool present = fs::is_regular_file(target, error) &&
                             (!file.size || static_cast<std::int64_t>(fs::file_size(target, error)) == *file.size);
        if (present) {
            state.completedBytes += file.size.value_or(0);
            ++state.completedFiles;
            if (progress) progress(state);
            continue;
        }
        fs::create_directories(target.parent_path());
        const fs::path partial = target.string() + ".incomplete";
        vd::net::HttpRequest request;
        request.url = config_.endpoint + "/" + repo + "/resolve/" + vd::net::percentEncode(revision) + "/" +
                      vd::net::percentEncodePath(file.path);
        request.idleTimeoutSeconds = 60;
        const auto url = vd::net::Url::parse(request.url);
        if (config_.token && origin && url && vd::net::sameOrigin(*origin, *url))
            request.setHeader("Authorization", "Bearer " + *config_.token);
        const std::int64_t before = state.completedBytes;
        int attempts = 0;
        while (true) {
            ++attempts;
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            if (!out) throw fs::filesystem_error("Cannot write", partial, std::make_error_code(std::errc::io_error));
            state.completedBytes = before;
            int status = 0;
            vd::net::StreamCallbacks callbacks;
            callbacks.onResponse = [&](const vd::net::HttpResponse& head) {
                status = head.status;
                return head.isSuccess() ? vd::net::Disposition::allow : vd::net::Disposition::cancel;
            };
            callbacks.onData = [&](const std::uint8_t* data, std::size_t size) {
                out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
                state.completedBytes += static_cast<std::int64_t>(size);
                if (progress) progress(state);
                return static_cast<bool>(out);
            };
            try {
                session().stream(request, callbacks, currentToken());
                out.close();
                if (!out)
                    throw fs::filesystem_error("Cannot write", partial, std::make_error_code(std::errc::io_error));
                break;
            } catch (const vd::net::NetError& e) {
                out.close();
                if (status == 401 || status == 403)
                    throw HubError(HubError::Code::unauthorized, "The model hub refused " + file.path + " of " + repo);
                if (status == 404) throw HubError(HubError::Code::notFound, "The model hub has no file " + file.path);
                if (e.code() == vd::net::NetErrorCode::cancelled) throw vd::exec::CancelledError();
                if (status >= 400 && (status < 500 || attempts >= 3))
                    throw HubError(HubError::Code::badResponse,
                                   "The model hub answered " + std::to_string(status) + " for " + file.path);
                if (attempts >= 3) throw;
                Logging::debug("Retrying " + file.path + " after: " + e.what());
            }
        }
        fs::rename(partial, target);
        ++state.completedFiles;
        if (progress) progress(state);
    }
    // Nothing counts as downloaded unless every listed file is on disk.
    for (const auto& file : files) {
        std::error_code error;
        if (!fs::is_regular_file(folder / file.path, error))
            throw HubError(HubError::Code::incomplete, "The download of " + repo + " lacks " + file.path);
    }
    for (const auto& glob : globs) {
        nlohmann::json record{{"revision", revision}, {"glob", glob}, {"files", nlohmann::json::array()}};
        for (const auto& file : files)
            if (globMatches(glob, file.path)) record["files"].push_back(file.path);
        const fs::path path = recordOf(folder, revision, glob);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << record.dump();
    }
    return folder;
}

fs::path HubClient::recordOf(const fs::path& repoFolder, const std::string& revision, const std::string& glob) {
    return repoFolder / ".cache" / "snapshots" / (hexHash(revision + "\n" + glob) + ".json");
}

std::optional<std::vector<std::string>> HubClient::recordedFiles(const fs::path& repoFolder,
                                                                 const std::string& revision, const std::string& glob) {
    std::ifstream in(recordOf(repoFolder, revision, glob), std::ios::binary);
    if (!in) return std::nullopt;
    try {
        const auto record = nlohmann::json::parse(in);
        std::vector<std::string> files;
        for (const auto& entry : record.at("files")) {
            const auto path = entry.get<std::string>();
            std::error_code error;
            if (!isSafeRelativePath(path) || !fs::is_regular_file(repoFolder / path, error)) return std::nullopt;
            files.push_back(path);
        }
        return files;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool HubClient::isComplete(const std::string& repo, const std::string& revision, const std::string& glob) const {
    return isCompleteAt(localRepoFolder(repo), revision, glob);
}

bool HubClient::isCompleteAt(const fs::path& repoFolder, const std::string& revision, const std::string& glob) {
    return recordedFiles(repoFolder, revision, glob).has_value();
}

}  // namespace vd::whisper
