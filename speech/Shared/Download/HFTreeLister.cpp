/*
 * Turns the hub's paged folder listings into one flat vector of files. listTree fills a walk with
 * callbacks and hands it to hub::walkTree, which drives them: pages are fetched and checked,
 * entries read and filtered, and accepted files appended to a local vector. A refused page or a
 * passed limit throws, so nothing gathered up to then is returned, while an unusable entry is
 * merely dropped. The fetcher is passed in separately, and fetch() builds the one that uses a real
 * connection.
 */
#include "speech/Shared/Download/HFTreeLister.hpp"

#include <optional>

#include "platform/json/Json.hpp"
#include "platform/net/HubProtocol.hpp"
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

// For a file in LFS the outer "oid" is the Git hash of the small pointer file, not of the content.
// So once "lfs" is present, a missing or malformed digest inside it gives no digest at all;
// falling back to the outer one would make a correct download fail its check.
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

// Returns -1 for a size that is missing, not an integer or too large; the downloader takes
// anything below 1 as unknown.
std::int64_t sizeOf(const vd::json::Json& entry) {
    const auto size = entry.find("size");
    if (size == entry.end()) return -1;
    if (size->is_number_unsigned()) {
        const auto value = size->get<std::uint64_t>();
        // Compared before the cast, which could otherwise turn a huge value negative:
        // 9223372036854775808 is one above INT64_MAX and gives -1.
        return value > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value);
    }
    if (size->is_number_integer()) return size->get<std::int64_t>();
    return -1;
}

// Longer paths cannot be created on disk (PATH_MAX).
constexpr std::size_t kMaxPathBytes = 4096;

std::string treePage(const std::string& repoRemotePath, const std::string& revision, const std::string& folder) {
    // Each segment is escaped, so names with blanks, "#" or "?" address the
    // folder they name.
    std::string treePath = "tree/" + vd::net::percentEncodePath(revision);
    // The root has no folder part, so revision "main" gives just "tree/main", without a trailing
    // slash.
    if (!folder.empty()) treePath += "/" + vd::net::percentEncodePath(folder);
    return ModelRegistry::apiModels(repoRemotePath, treePath);
}

// The cause goes to the log because the exception carries only status 0 and the hub's address.
// Being noreturn, it also lets the switch in listTree do without breaks.
[[noreturn]] void tooLarge(const std::string& repoRemotePath, const std::string& why) {
    listerLogger().warning("Stopped listing " + repoRemotePath + ": " + why);
    throw DownloadError::invalidResponse(0, ModelRegistry::baseURL())
        .inRepository(ModelRegistry::mapRepoPath(repoRemotePath));
}

}  // namespace

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& revision,
                                               const std::string& startingAt, const Include& include,
                                               const Fetch& fetch) {
    namespace hub = vd::net::hub;
    namespace limits = vd::net::listing;
    std::vector<RemoteFile> results;
    hub::TreeWalk walk;
    walk.firstPage = [&](const std::string& folder) { return treePage(repoRemotePath, revision, folder); };
    // Fills ENTRIES and NEXT only after the whole page has passed its checks, and returns the
    // length of the body in bytes.
    walk.fetchPage = [&](const std::string& page, const std::string& folder, vd::json::Json& entries,
                         std::optional<std::string>& next) -> std::size_t {
        // Every answer that cannot be used names the repository listed,
        // as the hub was asked for it.
        try {
            const vd::net::HttpResponse response = fetch(page);
            // Must come before the general status check, which would report these two as an
            // ordinary invalid response and lose the fact that the hub asked for a slower pace.
            if (response.status == 429 || response.status == 503) {
                const std::string where = folder.empty() ? "listing files" : "listing files in " + folder;
                throw DownloadError::rateLimited(
                    response.status, "Rate limited while " + where + " (HTTP " + std::to_string(response.status) + ")",
                    page);
            }
            // A refusal (a proxy's "403 Forbidden" in plain text, a gated
            // model) is said by its status, not by the body it came with.
            if (!response.isSuccess()) throw DownloadError::invalidResponse(response.status, page);
            // Runs before the parser so that an HTML page sent with a success status is reported
            // as such and not as broken JSON.
            HFClient::validateJSONResponse(response.body, folder, page);
            vd::json::Json body = vd::json::parse(response.body);
            if (!body.is_array()) throw DownloadError::invalidResponse(response.status, page);
            // readEntry looks up keys in each entry without testing its type, so one element that
            // is not an object refuses the page.
            for (const auto& entry : body) {
                if (!entry.is_object()) throw DownloadError::invalidResponse(0, page);
            }
            entries = std::move(body);
            next = HFClient::nextPageURL(response);
            return response.body.size();
        } catch (DownloadError& e) {
            // The exception is caught by reference and rethrown with a bare throw, so the
            // repository name added here stays on it. This covers errors thrown by the fetcher
            // too.
            e.inRepository(ModelRegistry::mapRepoPath(repoRemotePath));
            throw;
        }
    };
    // Returning nullopt drops the entry: one without a string path and type, of a type other than
    // file or directory, or with a path that fails the checks below.
    walk.readEntry = [&](const vd::json::Json& entry) -> std::optional<hub::ListedEntry> {
        const auto path = entry.find("path");
        const auto type = entry.find("type");
        if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) return std::nullopt;
        std::string entryPath = path->get<std::string>();
        const std::string entryType = type->get<std::string>();
        if (entryType != "directory" && entryType != "file") return std::nullopt;
        if (entryPath.size() > kMaxPathBytes) {
            // The path is quoted only as an excerpt, since its length is set by the server and
            // could flood the log.
            listerLogger().warning("Skipping a listed path of " + std::to_string(entryPath.size()) +
                                   " bytes: " + text::excerpt(entryPath, limits::quotedPathBytes));
            return std::nullopt;
        }
        if (!ModelCache::isContainedRelativePath(entryPath)) {
            listerLogger().warning("Skipping listed path outside the repository: " +
                                   text::excerpt(entryPath, limits::quotedPathBytes));
            return std::nullopt;
        }
        // Only the path and the folder flag are set here. onFile reads the size and digest through
        // the entry's fields pointer, so the walk has to set that before it calls onFile.
        return hub::ListedEntry{std::move(entryPath), entryType == "directory"};
    };
    walk.enterFolder = [&](const hub::ListedEntry& folder) { return include(folder.path, true); };
    walk.onFile = [&](const hub::ListedEntry& file) {
        if (include(file.path, false))
            results.push_back(RemoteFile{file.path, sizeOf(*file.fields), contentIDOf(*file.fields)});
    };
    // Each case ends in tooLarge, which throws, so no case runs on into the next.
    walk.tooLarge = [&](hub::ListingLimit limit) {
        switch (limit) {
            case hub::ListingLimit::folderDepth:
                tooLarge(repoRemotePath,
                         "folders nest deeper than " + std::to_string(limits::maxFolderDepth) + " levels");
            case hub::ListingLimit::pages:
                tooLarge(repoRemotePath, "it runs to more than " + std::to_string(limits::maxPages) + " pages");
            case hub::ListingLimit::entries:
                tooLarge(repoRemotePath, "it lists more than " + std::to_string(limits::maxEntries) + " entries");
            case hub::ListingLimit::bytes:
                tooLarge(repoRemotePath,
                         "its pages hold more than " + vd::net::describeByteCount(limits::maxListingBytes));
        }
    };
    // Only logs: a page link that leads back to a page already seen is not treated as an error
    // here, and files already gathered stay in the results.
    walk.onRepeatedPage = [&](const std::string& folder, const std::string& page, std::size_t pagesSeen) {
        listerLogger().warning("Pagination cursor for " + (folder.empty() ? std::string("repo root") : folder) +
                               " repeats " + page + "; stopping after " + std::to_string(pagesSeen) + " page(s).");
    };
    // The callbacks hold references to this function's locals and parameters, so the walk must not
    // be kept beyond this call.
    hub::walkTree(walk, startingAt);
    return results;
}

HFTreeLister::Fetch HFTreeLister::fetch(const vd::net::HttpClient& session, const vd::exec::CancelToken& cancel) {
    // Captures copies of the client and the token, so the returned function does not refer back to
    // the caller's variables.
    return [session, cancel](const std::string& url) -> vd::net::HttpResponse {
        // Tested on each page, not once per listing, so switching offline mode on midway stops the
        // next request.
        if (HFClient::offlineMode()) {
            const auto parsed = vd::net::Url::parse(url);
            throw DownloadError::networkDisabled("listTree(" + (parsed ? parsed->path : url) + ")");
        }
        vd::net::HttpRequest request = HFClient::authorizedRequest(url, 1800.0);
        // Caps what a single page may bring in; the limit on the whole listing is handled apart,
        // through the walk's tooLarge callback.
        request.replyLimitBytes = vd::net::listing::maxPageBytes;
        vd::net::HttpResponse response = session.send(request, cancel);
        // Zero or less is no HTTP status. Real ones, errors included, are returned for listTree to
        // judge.
        if (response.status <= 0) throw DownloadError::invalidResponse(0, url);
        return response;
    };
}

}  // namespace vd::speech
