#include "speech/Shared/Download/HFTreeLister.hpp"

#include <set>

#include "platform/json/Json.hpp"
#include "platform/net/Url.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "platform/text/Text.hpp"

namespace vd::speech {
namespace {

const AppLogger& listerLogger() {
    static const AppLogger* log = new AppLogger("HFTreeLister");
    return *log;
}

std::optional<RemoteFile::ContentID> contentIDOf(const vd::json::Json& entry) {
    const auto lfs = entry.find("lfs");
    if (lfs != entry.end()) {
        if (!lfs->is_object()) return std::nullopt;
        const auto oid = lfs->find("oid");
        if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
        return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
    }
    const auto oid = entry.find("oid");
    if (oid == entry.end() || !oid->is_string()) return std::nullopt;
    return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
}

std::int64_t sizeOf(const vd::json::Json& entry) {
    const auto size = entry.find("size");
    if (size == entry.end()) return -1;
    if (size->is_number_unsigned()) {
        const auto value = size->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value);
    }
    if (size->is_number_integer()) return size->get<std::int64_t>();
    return -1;
}

}  // namespace

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch) {
    // Each segment is escaped, so names with blanks, "#" or "?" address the
    // folder they name.
    std::string treePath = "tree/" + vd::net::percentEncodePath(revision);
    if (!startingAt.empty()) treePath += "/" + vd::net::percentEncodePath(startingAt);
    std::string page = ModelRegistry::apiModels(repoRemotePath, treePath);

    std::vector<RemoteFile> results;
    std::set<std::string> visited;
    while (true) {
        if (!visited.insert(page).second) {
            listerLogger().warning("Pagination cursor for " + (startingAt.empty() ? std::string("repo root") : startingAt) +
                             " repeats " + page + "; stopping after " + std::to_string(visited.size()) + " page(s).");
            return results;
        }
        const vd::net::HttpResponse response = fetch(page);
        if (response.status == 429 || response.status == 503) {
            const std::string where = startingAt.empty() ? "listing files" : "listing files in " + startingAt;
            throw DownloadError::rateLimited(response.status, "Rate limited while " + where + " (HTTP " +
                                                                  std::to_string(response.status) + ")");
        }
        HFClient::validateJSONResponse(response.body, startingAt);
        const vd::json::Json body = vd::json::parse(response.body);
        if (!body.is_array()) throw DownloadError::invalidResponse();
        for (const auto& entry : body) {
            if (!entry.is_object()) throw DownloadError::invalidResponse();
        }

        for (const auto& entry : body) {
            const auto path = entry.find("path");
            const auto type = entry.find("type");
            if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
            const std::string entryPath = path->get<std::string>();
            const std::string entryType = type->get<std::string>();
            if (entryType != "directory" && entryType != "file") continue;
            if (!ModelCache::isContainedRelativePath(entryPath)) {
                listerLogger().warning("Skipping listed path outside the repository: " + entryPath);
                continue;
            }
            if (entryType == "directory") {
                // A folder lies below the one being listed; anything else
                // would make the listing go round in circles.
                if (!startingAt.empty() && !text::startsWith(entryPath, startingAt + "/")) continue;
                if (!include(entryPath, true)) continue;
                auto nested = listTree(repoRemotePath, revision, entryPath, include, fetch);
                results.insert(results.end(), std::make_move_iterator(nested.begin()),
                               std::make_move_iterator(nested.end()));
            } else {
                if (!include(entryPath, false)) continue;
                results.push_back(RemoteFile{entryPath, sizeOf(entry), contentIDOf(entry)});
            }
        }

        const auto next = HFClient::nextPageURL(response);
        if (!next) return results;
        page = *next;
    }
}

HFTreeLister::Fetch HFTreeLister::fetch(const vd::net::HttpClient& session, const vd::exec::CancelToken& cancel) {
    return [session, cancel](const std::string& url) -> vd::net::HttpResponse {
        if (HFClient::offlineMode()) {
            const auto parsed = vd::net::Url::parse(url);
            throw DownloadError::networkDisabled("listTree(" + (parsed ? parsed->path : url) + ")");
        }
        vd::net::HttpResponse response = session.send(HFClient::authorizedRequest(url, 1800.0), cancel);
        if (response.status <= 0) throw DownloadError::invalidResponse();
        return response;
    };
}

}  // namespace vd::speech
