#include "speech/Shared/Download/HFTreeLister.hpp"

#include <optional>
#include <set>
#include <utility>

#include "platform/json/Json.hpp"
#include "platform/net/ListingLimits.hpp"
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

// Longer paths cannot be created on disk (PATH_MAX).
constexpr std::size_t kMaxPathBytes = 4096;

// One folder being listed: the page to fetch next, the pages seen, and the
// entries of the page at hand.
struct FolderListing {
    std::string path;
    std::optional<std::string> nextPage;
    std::set<std::string> visited;
    vd::json::Json entries = vd::json::Json::array();
    std::size_t nextEntry = 0;
};

FolderListing folderListing(const std::string& repoRemotePath, const std::string& revision, const std::string& folder) {
    // Each segment is escaped, so names with blanks, "#" or "?" address the
    // folder they name.
    std::string treePath = "tree/" + vd::net::percentEncodePath(revision);
    if (!folder.empty()) treePath += "/" + vd::net::percentEncodePath(folder);
    FolderListing listing;
    listing.path = folder;
    listing.nextPage = ModelRegistry::apiModels(repoRemotePath, treePath);
    return listing;
}

[[noreturn]] void tooLarge(const std::string& repoRemotePath, const std::string& why) {
    listerLogger().warning("Stopped listing " + repoRemotePath + ": " + why);
    throw DownloadError::invalidResponse();
}

}  // namespace

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch) {
    // The folder at the top of the stack is listed; an entered folder is
    // pushed at its entry's place, so its files come before the entries
    // after it (depth first) without recursion. A hub, or a proxy, that
    // nests folders or pages endlessly stops at the limits below.
    std::vector<FolderListing> stack;
    stack.push_back(folderListing(repoRemotePath, revision, startingAt));
    std::vector<RemoteFile> results;
    std::size_t pages = 0;
    std::size_t entries = 0;
    while (!stack.empty()) {
        FolderListing& folder = stack.back();
        if (folder.nextEntry < folder.entries.size()) {
            const vd::json::Json& entry = folder.entries[folder.nextEntry++];
            const auto path = entry.find("path");
            const auto type = entry.find("type");
            if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) continue;
            const std::string entryPath = path->get<std::string>();
            const std::string entryType = type->get<std::string>();
            if (entryType != "directory" && entryType != "file") continue;
            if (entryPath.size() > kMaxPathBytes) {
                listerLogger().warning("Skipping a listed path of " + std::to_string(entryPath.size()) +
                                       " bytes: " + text::excerpt(entryPath, vd::net::listing::quotedPathBytes));
                continue;
            }
            if (!ModelCache::isContainedRelativePath(entryPath)) {
                listerLogger().warning("Skipping listed path outside the repository: " +
                                       text::excerpt(entryPath, vd::net::listing::quotedPathBytes));
                continue;
            }
            if (entryType == "directory") {
                // A folder lies below the one being listed; anything else
                // would make the listing go round in circles.
                if (!folder.path.empty() && !text::startsWith(entryPath, folder.path + "/")) continue;
                if (!include(entryPath, true)) continue;
                if (stack.size() > vd::net::listing::maxFolderDepth)
                    tooLarge(repoRemotePath, "folders nest deeper than " +
                                                 std::to_string(vd::net::listing::maxFolderDepth) + " levels");
                stack.push_back(folderListing(repoRemotePath, revision, entryPath));
            } else {
                if (!include(entryPath, false)) continue;
                results.push_back(RemoteFile{entryPath, sizeOf(entry), contentIDOf(entry)});
            }
            continue;
        }
        if (!folder.nextPage) {
            stack.pop_back();
            continue;
        }
        const std::string page = *std::exchange(folder.nextPage, std::nullopt);
        if (!folder.visited.insert(page).second) {
            listerLogger().warning("Pagination cursor for " +
                                   (folder.path.empty() ? std::string("repo root") : folder.path) + " repeats " + page +
                                   "; stopping after " + std::to_string(folder.visited.size()) + " page(s).");
            stack.pop_back();
            continue;
        }
        if (++pages > vd::net::listing::maxPages)
            tooLarge(repoRemotePath, "it runs to more than " + std::to_string(vd::net::listing::maxPages) + " pages");
        const vd::net::HttpResponse response = fetch(page);
        if (response.status == 429 || response.status == 503) {
            const std::string where = folder.path.empty() ? "listing files" : "listing files in " + folder.path;
            throw DownloadError::rateLimited(
                response.status, "Rate limited while " + where + " (HTTP " + std::to_string(response.status) + ")");
        }
        HFClient::validateJSONResponse(response.body, folder.path);
        vd::json::Json body = vd::json::parse(response.body);
        if (!body.is_array()) throw DownloadError::invalidResponse();
        for (const auto& entry : body) {
            if (!entry.is_object()) throw DownloadError::invalidResponse();
        }
        entries += body.size();
        if (entries > vd::net::listing::maxEntries)
            tooLarge(repoRemotePath, "it lists more than " + std::to_string(vd::net::listing::maxEntries) + " entries");
        folder.entries = std::move(body);
        folder.nextEntry = 0;
        folder.nextPage = HFClient::nextPageURL(response);
    }
    return results;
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
