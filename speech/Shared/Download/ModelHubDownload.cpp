// Repository and subdirectory downloads, the listing rules they use, and
// the hub's one-shot fetches.

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/exec/TaskGroup.hpp"

#include "platform/net/Url.hpp"
#include "speech/Shared/Download/DownloadLog.hpp"
#include "speech/Shared/Download/FileDownloader.hpp"
#include "speech/Shared/Download/FileUtils.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/ProgressReporter.hpp"
#include "speech/Shared/Download/RepositoryFolderLock.hpp"
#include "platform/text/Text.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

using text::endsWith;
using text::startsWith;

// True for a bundle folder itself and for anything inside one: both "Enc.mlmodelc" and
// "Enc.mlmodelc/weights/w.bin" match. The listing rules use it to hold bundle contents to the
// required prefixes, whatever their extension.
bool isBundleLike(const std::string& path) {
    return endsWith(path, ".mlmodelc") || endsWith(path, ".mlpackage") ||
           path.find(".mlmodelc/") != std::string::npos || path.find(".mlpackage/") != std::string::npos;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's address on the hub; every path segment is escaped.
std::string fileAddress(Repo repo, const std::string& revision, const std::string& path) {
    const std::string address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repo.remotePath()) +
                                "/resolve/" + revision + "/" + vd::net::percentEncodePath(path);
    // Parsed only as a check, so that a malformed base address or revision ends here with the
    // address in the error and no request is made.
    if (!vd::net::Url::parse(address)) throw ModelRegistry::Error(address);
    return address;
}

// Something (a file, a folder, even a dangling link) is at PATH.
bool itemExists(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself, which is why a dangling one counts as present. A
    // path whose status can't be read counts as absent, since the error code is dropped.
    return fs::exists(fs::symlink_status(path, error));
}

// A file already at PATH counts as fetched when it has the listed size
// (any file, when the hub lists none); anything else is fetched again. A
// file cut short, or left over from another version of the repository,
// would otherwise be kept for good.
bool presentAsListed(const fs::path& path, std::int64_t listedSize) {
    if (!itemExists(path)) return false;
    // A negative size means the hub gave none, so there is nothing to compare. Returning here also
    // keeps the cast to an unsigned type below from ever seeing a negative number.
    if (listedSize < 0) return true;
    std::error_code error;
    // The status is again taken without following links, so a link to a file of the right size is
    // not accepted, and neither is a folder. Both are fetched again and replaced by moveIntoPlace.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
    const auto size = fs::file_size(path, error);
    return !error && size == static_cast<std::uintmax_t>(listedSize);
}

// Listed files of size 0 are made locally and never pass through fetchInto, so they need neither a
// request nor a digest.
void createEmptyFile(const fs::path& path) {
    // A link in the file's place is replaced, never followed.
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(path, error))) fs::remove(path, error);
    // trunc empties a longer file left at this path, so the result has length 0 whether or not
    // something was there before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        // A stream need not set errno when opening fails. EIO stands in for 0, because an error
        // code of 0 would read as success in the exception.
        throw fs::filesystem_error("cannot create empty file", path,
                                   std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
}

// Replaces whatever is at DESTINATION by the finished file; both lie in the
// same folder, so the rename is atomic.
void moveIntoPlace(const fs::path& finished, const fs::path& destination) {
    std::error_code error;
    // A rename can't put a file in place of a folder, so a folder has to go first. A link to a
    // folder is not matched here, and the rename replaces the link without touching its target.
    if (itemExists(destination) && fs::is_directory(fs::symlink_status(destination, error))) {
        fs::remove_all(destination, error);
    }
    // This overload throws. If remove_all above failed, its ignored error surfaces here as a
    // failed rename, and the finished file stays where it was.
    fs::rename(finished, destination);
}

// Fetches FILE of the repository into DESTINATION through a partial file
// beside it.
void fetchInto(Repo repo, const std::string& revision, const RemoteFile& file, const fs::path& destination,
               const LiveBytesCallback& live, const DownloadConfig& config,
               const std::optional<vd::net::HttpClientConfig>& connection, const vd::exec::CancelToken& cancel) {
    // A file goes into the cache only once its bytes match the listing's
    // digest: one listed without a digest could be anything, and would be
    // trusted from then on.
    if (!file.contentID) throw DownloadError::refusedArtifact(file.path, "no digest listed to check it against");
    const std::string address = fileAddress(repo, revision, file.path);
    fs::path finished;
    try {
        finished = FileDownloader::download({.request = HFClient::authorizedRequest(address, config.timeout),
                                             .path = file.path,
                                             .expectedSize = file.size,
                                             .contentID = file.contentID,
                                             .partialFile = files::withSuffix(destination, ".partial"),
                                             .onProgress = live,
                                             .config = config,
                                             .connection = connection},
                                            cancel);
    } catch (DownloadError& e) {
        // A refused file is said with the repository the hub refused.
        e.inRepository(ModelRegistry::mapRepoPath(repo.remotePath()));
        // The bare throw passes on the same exception object, with the repository added through
        // the reference and its dynamic type kept.
        throw;
    }
    // Reached only when the download returned normally. After a failure or a cancellation,
    // whatever was at the destination before is still there.
    moveIntoPlace(finished, destination);
}

std::string fileCountLine(std::size_t done, std::size_t total) {
    return "Downloaded " + std::to_string(done) + "/" + std::to_string(total) + " files";
}

}  // namespace

bool ModelHub::offlineMode() { return HFClient::offlineMode(); }

void ModelHub::setOfflineMode(bool on) { HFClient::setOfflineMode(on); }

const vd::net::HttpClient& ModelHub::session() { return HFClient::session(); }

const AppLogger& ModelHub::logger() { return downloadLogger(); }

vd::net::HttpResponse ModelHub::fetchWithAuth(const std::string& url, const vd::exec::CancelToken& cancel) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
    // Callers page through listings with it.
    vd::net::HttpRequest request = HFClient::authorizedRequest(url, 1800.0);
    // The reply is capped at the size allowed for a listing page, so this call suits listings and
    // small replies, not model files.
    request.replyLimitBytes = vd::net::replyLimit::listingPage;
    return HFClient::session().send(request, cancel);
}

std::string ModelHub::fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                double minBackoff, const vd::exec::CancelToken& cancel) {
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, cancel);
}

// The prefixes are expected to end in "/", as download() builds them, and the comparisons below
// rely on that. An empty list means no restriction by name.
HFTreeLister::Include ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                const std::vector<std::string>& patterns, bool sweepsRootMetadata) {
    // The arguments are captured by copy because the returned rule outlives this call.
    return [subPath, patterns, sweepsRootMetadata](const std::string& path, bool isFolder) {
        const auto beginsWithPrefix = [&](const std::string& p) {
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const std::string& r) { return startsWith(p, r); });
        };
        // Tells whether a folder must be entered to reach something required. The added slash
        // makes whole names match: "Enc" leads to "Enc/a.mlmodelc/" but not to
        // "Encoder.mlmodelc/".
        const auto leadsToPrefix = [&](const std::string& p) {
            const std::string folder = p + "/";
            return std::any_of(patterns.begin(), patterns.end(),
                               [&](const std::string& r) { return startsWith(r, folder); });
        };
        if (isFolder) {
            if (!subPath) return patterns.empty() || beginsWithPrefix(path) || leadsToPrefix(path);
            // Must come before the general test below, which accepts every folder under the
            // sub-folder and would enter bundles nobody asked for. With the prefix
            // "v2/Enc.mlmodelc/", the folder "v2/Enc.mlmodelc" passes once its slash is added,
            // while "v2/Dec.mlmodelc" is refused.
            if (isBundleLike(path) && !patterns.empty()) return beginsWithPrefix(path + "/") || leadsToPrefix(path);
            return path == *subPath || startsWith(path, *subPath + "/") || beginsWithPrefix(path) ||
                   leadsToPrefix(path);
        }
        if (!subPath) {
            if (patterns.empty() || beginsWithPrefix(path)) return true;
            // A required plain file arrives as a prefix with a slash too: "vocab.json" is in the
            // list as "vocab.json/". The prefix test can't match it, so the path is compared with
            // its slash added.
            if (std::find(patterns.begin(), patterns.end(), path + "/") != patterns.end()) return true;
            return sweepsRootMetadata && (endsWith(path, ".json") || endsWith(path, ".txt"));
        }
        // With a sub-folder set, files outside it are refused here even when required. download()
        // looks for those at the repository root in a second listing.
        if (!startsWith(path, *subPath + "/")) return false;
        // Decided before the extension test, so that "v2/Dec.mlmodelc/metadata.json" is not kept
        // merely for ending in ".json" when that bundle isn't required.
        if (isBundleLike(path)) return patterns.empty() || beginsWithPrefix(path);
        return patterns.empty() || beginsWithPrefix(path) || endsWith(path, ".json") || endsWith(path, ".model") ||
               endsWith(path, ".bin");
    };
}

std::vector<RemoteFile> ModelHub::filesForLegacyAdoption(const std::vector<RemoteFile>& files, const fs::path& at,
                                                         Repo repo, const std::string& revision,
                                                         const std::optional<std::string>& subPath,
                                                         bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch) {
    // Without legacy contents no request is made.
    const auto legacy = ModelCache::legacyCacheContents(at, revision);
    if (!legacy) return files;

    // Legacy names are relative to the cache folder, while listed paths start at the repository
    // root. With the sub-folder "v2", "v2/Enc.mlmodelc/model.mil" becomes
    // "Enc.mlmodelc/model.mil"; a path outside the sub-folder is left as it is.
    const auto relativeOf = [&](const std::string& path) {
        if (subPath && startsWith(path, *subPath + "/")) return path.substr(subPath->size() + 1);
        return path;
    };
    const auto legacyRule = [&](const std::string& path, bool isFolder) {
        const std::string q = relativeOf(path);
        for (const auto& b : legacy->bundles) {
            // Accepts the bundle itself, everything inside it, and the folders on the way to it.
            // An empty bundle name accepts every path.
            if (b.empty() || b == q || startsWith(q, b + "/") || (isFolder && startsWith(b, q + "/"))) return true;
        }
        if (legacy->files.count(q)) return true;
        // A folder is entered when a legacy file lies somewhere below it; otherwise the listing
        // would stop short of that file.
        if (isFolder) {
            for (const auto& f : legacy->files) {
                if (startsWith(f, q + "/")) return true;
            }
        }
        return false;
    };
    std::vector<RemoteFile> found =
        HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), legacyRule, fetch);

    // A file from the repository root may lie in the cache folder beside those of the sub-folder,
    // where the listing above can't find it. Only names without a slash are candidates.
    if (includeRepoRootFiles && subPath) {
        std::set<std::string> rootNames;
        for (const auto& f : legacy->files) {
            if (f.find('/') == std::string::npos) rootNames.insert(f);
        }
        // Names already covered by either list are struck out, so the root is listed only when
        // some name is still unexplained.
        for (const auto& f : files) rootNames.erase(relativeOf(f.path));
        for (const auto& f : found) rootNames.erase(relativeOf(f.path));
        if (!rootNames.empty()) {
            auto rootFiles = HFTreeLister::listTree(
                repo.remotePath(), revision, "",
                [&](const std::string& path, bool isFolder) { return !isFolder && rootNames.count(path) > 0; }, fetch);
            found.insert(found.end(), rootFiles.begin(), rootFiles.end());
        }
    }

    std::vector<RemoteFile> merged = files;
    std::set<std::string> seen;
    for (const auto& f : files) seen.insert(f.path);
    for (const auto& f : found) {
        // insert reports true only for a path not seen before. The caller's entries went in first,
        // so they keep their order and win over duplicates.
        if (seen.insert(f.path).second) merged.push_back(f);
    }
    return merged;
}

fs::path ModelHub::download(const ModelLocation& at, VariantText variant, const NameSet& additionalModelNames,
                            const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                            const std::optional<vd::net::HttpClientConfig>& configuration,
                            const vd::exec::CancelToken& cancel) {
    const Repo repo = at.family.repo;
    const fs::path& to = at.root;
    const std::string folderName = at.family.folderName();
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + ")");
    logger().info("Downloading " + folderName + " from HuggingFace...");

    const vd::net::HttpClient listingSession =
        configuration ? vd::net::HttpClient(*configuration) : HFClient::session();
    const HFTreeLister::Fetch fetch = HFTreeLister::fetch(listingSession, cancel);

    const fs::path repoFolder = at.folder();
    // Taken before the folder is inspected and held until the function returns, so no other
    // download of this folder can change it between the presence checks and the writes.
    const RepositoryFolderLock folderLock(repoFolder, cancel);
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    NameSet required = at.family.required(variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const auto subPath = repo.subPath();
    std::vector<std::string> prefixes;
    // The closing slash keeps one name from matching a longer one. With the sub-folder "v2",
    // "Enc.mlmodelc" gives "v2/Enc.mlmodelc/". If nothing is required the list stays empty, and
    // repoIncludeRule then keeps all files of the listed tree.
    for (const auto& name : required) prefixes.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");

    if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhase::listing()});

    std::vector<RemoteFile> fileList =
        HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""),
                               repoIncludeRule(subPath, prefixes, at.family.sweepsRootMetadata), fetch);

    if (subPath) {
        // Required plain files that sit at the repository root instead of
        // inside the sub-folder.
        std::set<std::string> listedNames;
        for (const auto& f : fileList) listedNames.insert(lastComponent(f.path));
        std::set<std::string> missingLoose;
        for (const auto& name : required) {
            // Bundles are folders and never appear as a listed file name, so without this skip
            // each would look missing and set off a needless listing of the root.
            if (endsWith(name, ".mlmodelc") || endsWith(name, ".mlpackage")) continue;
            if (!listedNames.count(lastComponent(name))) missingLoose.insert(lastComponent(name));
        }
        if (!missingLoose.empty()) {
            auto loose = HFTreeLister::listTree(
                repo.remotePath(), revision, "",
                [&](const std::string& path, bool isFolder) {
                    // Refusing every folder keeps this listing to the files directly at the root.
                    return !isFolder && missingLoose.count(lastComponent(path)) > 0;
                },
                fetch);
            fileList.insert(fileList.end(), loose.begin(), loose.end());
        }
    }

    // Paths that would leave the repository folder are never fetched.
    std::vector<std::pair<RemoteFile, std::string>> work;
    std::vector<RemoteFile> kept;
    for (const auto& f : fileList) {
        if (auto relative = ModelCache::relativePath(f.path, subPath)) {
            // Both paths are needed: the listed one forms the address, the relative one the place
            // under the repository folder.
            work.emplace_back(f, *relative);
            kept.push_back(f);
        }
    }

    // Files found only through the legacy contents go to the adoption step alone. The loop below
    // runs over the work list, so they are never downloaded.
    const auto adoption = filesForLegacyAdoption(kept, repoFolder, repo, revision, subPath, true, fetch);
    ModelCache::adoptLegacyCache(repoFolder, revision, adoption, subPath);
    ModelCache::prepareForDownload(repoFolder, revision);

    const std::size_t count = work.size();
    logger().info("Found " + std::to_string(count) + " files to download");
    std::int64_t totalBytes = 0;
    // An unlisted size is negative and counts as 0, here and in the completed bytes, so it can't
    // lower the total.
    for (const auto& [f, relative] : work) totalBytes += std::max<std::int64_t>(f.size, 0);
    std::int64_t completedBytes = 0;

    for (std::size_t i = 0; i < count; ++i) {
        const RemoteFile& file = work[i].first;
        const fs::path destination = repoFolder / work[i].second;
        LiveBytesCallback live;
        if (progressHandler) {
            // Built anew for each file, because it starts from the bytes completed so far. The 0.5
            // scales the report to this function's half of the whole progress.
            live = ProgressReporter{progressHandler, 0.5}.liveBytesCallback(
                completedBytes, totalBytes, static_cast<int>(i), static_cast<int>(count));
        }
        if (presentAsListed(destination, file.size)) {
            // A file already present still moves the byte count on, so after a resumed download
            // the next report starts from the right place.
            completedBytes += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        ModelCache::createDirectoryRobustly(destination.parent_path(), to);
        if (file.size == 0) {
            createEmptyFile(destination);
            continue;
        }
        fetchInto(repo, revision, file, destination, live, config, configuration, cancel);
        completedBytes += std::max<std::int64_t>(file.size, 0);

        // The number is the position in the list, so files found present count too. With 23 files,
        // the positions that can log are 10, 20 and 23.
        if ((i + 1) % 10 == 0 || i + 1 == count) logger().info(fileCountLine(i + 1, count));
        if (progressHandler) {
            const double fraction =
                vd::net::hub::TransferProgress{completedBytes, totalBytes, i + 1, count}.fractionCompleted();
            progressHandler(DownloadProgress{
                0.5 * fraction, DownloadPhase::downloading(static_cast<int>(i + 1), static_cast<int>(count))});
        }
    }

    // Catches a required name the hub never listed: the loop can finish without an error and the
    // set still be incomplete. Only the first missing name is reported.
    const auto missing = ModelCache::missingModels(repoFolder, required);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + folderName);
    return repoFolder;
}

void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& to,
                                    const SubdirectoryDownload& options, const vd::exec::CancelToken& cancel) {
    const DownloadConfig& config = options.config;
    const DownloadProgressHandler& progressHandler = options.progressHandler;
    const SkipPredicate& shouldSkip = options.shouldSkip;
    const std::optional<vd::net::HttpClientConfig>& configuration = options.connection;
    const std::string operation = "download(" + repo.folderName() + "/" + subdirectory + ")";
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);

    const vd::net::HttpClient listingSession =
        configuration ? vd::net::HttpClient(*configuration) : HFClient::session();
    const HFTreeLister::Fetch fetch = HFTreeLister::fetch(listingSession, cancel);
    if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhase::listing()});

    const std::string remotePath = repo.remotePath();
    const std::string revision = ModelRegistry::mapRevision(remotePath, repo.revision());
    // Listed paths already include the subdirectory, so joining them to the target root below
    // places the files inside this folder.
    const fs::path cacheFolder = to / subdirectory;
    const RepositoryFolderLock folderLock(cacheFolder, cancel);

    // The skip predicate is asked about folders as well as files, so refusing a folder leaves out
    // what lies below it.
    const auto listed = HFTreeLister::listTree(
        remotePath, revision, subdirectory,
        [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); }, fetch);
    std::set<std::string> listedPaths;
    for (const auto& f : listed) listedPaths.insert(f.path);

    std::vector<RemoteFile> adoption = listed;
    if (ModelCache::legacyCacheContents(cacheFolder, revision)) {
        adoption = filesForLegacyAdoption(listed, cacheFolder, repo, revision, subdirectory, false, fetch);
    }
    ModelCache::adoptLegacyCache(cacheFolder, revision, adoption, subdirectory);
    ModelCache::prepareForDownload(cacheFolder, revision);

    std::vector<RemoteFile> work;
    for (const auto& f : adoption) {
        // The adoption list can hold legacy files that the skip predicate refused. Only paths from
        // the first listing are downloaded, and only those that stay inside the target root.
        if (listedPaths.count(f.path) && ModelCache::isContainedRelativePath(f.path)) work.push_back(f);
    }
    const int n = static_cast<int>(work.size());
    logger().info("Found " + std::to_string(n) + " files in " + subdirectory);
    std::int64_t totalBytes = 0;
    for (const auto& f : work) totalBytes += std::max<std::int64_t>(f.size, 0);
    if (progressHandler) {
        // With nothing to fetch no file will ever report, so completion is announced at once.
        progressHandler(DownloadProgress{n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n)});
    }
    ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, n);

    // Files start in list order; a new one starts as soon as a running one
    // ends. The first failure cancels the others.
    vd::exec::TaskGroup<int> group(
        {.width = static_cast<std::size_t>(std::max(config.maxConcurrentFiles, 1)), .parent = cancel});
    const vd::exec::CancelToken& groupCancel = group.token();

    const auto runFile = [&](int index) {
        const RemoteFile& file = work[static_cast<std::size_t>(index)];
        const fs::path destination = to / file.path;
        LiveBytesCallback live;
        if (file.size > 0 && progressHandler) live = progress.liveBytesCallback(index);
        if (presentAsListed(destination, file.size)) {
            // A file already present is reported as completed too, otherwise neither the byte
            // total nor the file count could reach its end.
            progress.fileCompleted(index, file.size);
            return;
        }
        // Tasks may create the same parent folder at once; a folder that already exists is not an
        // error for this call.
        fs::create_directories(destination.parent_path());
        if (file.size != 0) {
            // Uses the group's token, not the caller's, so that the failure of another file also
            // stops this transfer.
            fetchInto(repo, revision, file, destination, live, config, configuration, groupCancel);
        } else {
            createEmptyFile(destination);
        }
        // The count follows the order in which files finish, not their index. With 12 files, the
        // counts that can log are 5, 10 and 12.
        const int k = progress.fileCompleted(index, file.size);
        if (k % 5 == 0 || k == n) {
            logger().info("Downloaded " + std::to_string(k) + "/" + std::to_string(n) + " " + subdirectory + " files");
        }
    };
    for (int index = 0; index < n; ++index) {
        // The index is copied because the loop variable changes while tasks wait for their turn.
        group.spawn([&runFile, &groupCancel, index] {
            try {
                runFile(index);
            } catch (...) {
                // Cancelled here, before the group starts the next file in
                // this one's place; cancelled by the caller it could start.
                groupCancel.cancel();
                // Passed on so that the group learns of the failure; cancelling the token alone
                // would lose its cause.
                throw;
            }
            return index;
        });
    }
    // The tasks use this function's locals by reference, so they must have ended before it returns
    // and the folder lock is released.
    group.collect();

    logger().info("Downloaded " + subdirectory + " from " + repo.folderName());
}

}  // namespace vd::speech
