/*
 * Lists a model hub repository, downloads the files that match a set of globs and records what a
 * finished download held. A snapshot first walks the remote tree, then skips, resumes or fetches
 * each file in turn, and writes its records last. Those records are what the completeness checks
 * and the offline listing read later, so they must not be written before the files are in place.
 * Cancellation leaves as CancelledError, apart from the failures reported as HubError.
 */
#include "whisper/ThessicCore/HubClient.hpp"

#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/HubLayout.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/HubDownload.hpp"
#include "platform/net/HubProtocol.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/ListingLimits.hpp"
#include "platform/net/Url.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace vd::whisper {

namespace fs = std::filesystem;

namespace {

// One HTTP client, created on first use, serves every HubClient in the process.
const vd::net::HttpClient& session() {
    static const vd::net::HttpClient client;
    return client;
}

// Work that runs without a token gets a default one, so the callers can pass a token in either
// case.
vd::net::CancelToken currentToken() { return vd::exec::CancelToken::current().value_or(vd::exec::CancelToken()); }

std::string trimSlash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// An empty glob list matches nothing, so a listing made with it comes back empty.
bool matchesAny(const std::string& path, const std::vector<std::string>& globs) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return globMatches(g, path); });
}

// The digest the hub lists for a file entry: the large-file object's
// SHA-256 when there is an "lfs" object, else the git blob id.
std::optional<vd::net::hub::ContentDigest> listedDigest(const nlohmann::json& entry) {
    using Kind = vd::net::hub::ContentDigest::Kind;
    // An entry with an "lfs" member never falls back to its git id: for a large file that id
    // covers the small pointer file, not the content. A malformed member therefore gives no
    // digest, and snapshot refuses to download such a file.
    if (const auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (!lfs->is_object()) return std::nullopt;
        const auto oid = lfs->find("oid");
        if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
        return vd::net::hub::ContentDigest{Kind::sha256, oid->get<std::string>()};
    }
    const auto oid = entry.find("oid");
    if (oid == entry.end() || !oid->is_string()) return std::nullopt;
    return vd::net::hub::ContentDigest{Kind::gitBlobSha1, oid->get<std::string>()};
}

// Turns text of any length into 16 hex digits, leading zeros included, so that a revision or glob
// with slashes or stars can still serve as a file name.
std::string hexHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

constexpr std::string_view kPartialSuffix = ".incomplete";

}  // namespace

// Appends to the name without adding a separator: "a/model.bin" becomes "a/model.bin.incomplete".
// Being in the same folder, it can later be renamed onto the target without a copy.
fs::path partialFileOf(const fs::path& file) {
    fs::path partial = file;
    partial += kPartialSuffix;
    return partial;
}

bool isPartialFile(const fs::path& path) { return path.filename().string().ends_with(kPartialSuffix); }

// Request addresses are built by appending "/api/..." or "/" and the repository, so an ending
// slash would be doubled.
HubClient::HubClient(Config config) : config_(std::move(config)) { config_.endpoint = trimSlash(config_.endpoint); }

fs::path HubClient::localRepoFolder(const std::string& repo) const {
    return HubLayout::localRepoFolder(config_.downloadBase, repo);
}

std::string HubClient::describe(const std::string& repo) { return "Repo(id: \"" + repo + "\", type: model)"; }

// The same rule covers paths from the hub's listing and paths read back from a record, since both
// are appended to the repository folder.
bool HubClient::isSafeRelativePath(const std::string& path) { return vd::net::hub::isPlainRelativePath(path); }

std::vector<HubClient::Listed> HubClient::listMatching(const std::string& repo, const std::string& revision,
                                                       const std::vector<std::string>& globs) const {
    std::vector<Listed> files;
    if (config_.offlineMode.value_or(false)) {
        // A file recorded under two globs is returned once, at its first place.
        std::set<std::string> seen;
        for (const auto& glob : globs) {
            const auto recorded = recordedFiles(localRepoFolder(repo), revision, glob);
            // Offline, a glob without a usable record adds nothing and raises no error; the caller
            // sees only a shorter list.
            if (!recorded) continue;
            for (const auto& path : *recorded)
                if (seen.insert(path).second) files.push_back({path, std::nullopt});
        }
        return files;
    }
    namespace hub = vd::net::hub;
    namespace limits = vd::net::listing;
    hub::TreeWalk walk;
    // For revision "main" the top folder gives ".../tree/main", and the folder "sub" gives
    // ".../tree/main/sub".
    walk.firstPage = [&](const std::string& folder) {
        return config_.endpoint + "/api/models/" + repo + "/tree/" + vd::net::percentEncode(revision) +
               (folder.empty() ? std::string() : "/" + vd::net::percentEncodePath(folder));
    };
    walk.fetchPage = [&](const std::string& url, const std::string&, nlohmann::json& entries,
                         std::optional<std::string>& next) -> std::size_t {
        auto request = hub::authorizedGet(url, config_.token, config_.endpoint, 60);
        request.replyLimitBytes = limits::maxPageBytes;
        vd::net::HttpResponse response;
        try {
            response = session().send(request, currentToken());
        } catch (const vd::net::NetError& e) {
            // Callers watch for the program's own cancellation type; any other network error
            // passes through unchanged as a NetError.
            if (e.code() == vd::net::NetErrorCode::cancelled) throw vd::exec::CancelledError();
            throw;
        }
        // The status is settled before the body is parsed, so an error page is reported by its
        // status rather than as bad JSON.
        if (response.status == 401 || response.status == 403)
            throw HubError(HubError::Code::unauthorized, "The model hub refused access to " + repo, response.status);
        if (response.status == 404) throw HubError(HubError::Code::notFound, "The model hub has no repository " + repo);
        if (!response.isSuccess())
            throw HubError(HubError::Code::badResponse,
                           "The model hub answered HTTP " + std::to_string(response.status) + " for " + repo,
                           response.status);
        try {
            entries = nlohmann::json::parse(response.body);
        } catch (const std::exception&) {
            throw HubError(HubError::Code::badResponse, "The model hub's listing of " + repo + " is not JSON");
        }
        if (!entries.is_array())
            throw HubError(HubError::Code::badResponse, "The model hub's listing of " + repo + " is not a list");
        next = hub::nextPageURL(response, url);
        return response.body.size();
    };
    walk.readEntry = [&](const nlohmann::json& entry) -> std::optional<hub::ListedEntry> {
        // The member must be known to exist before it is indexed, because operator[] on a const
        // JSON object has no defined result for a missing key. An entry without a text path is
        // skipped and the listing goes on.
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) return std::nullopt;
        std::string path = entry["path"].get<std::string>();
        if (!isSafeRelativePath(path)) {
            // Quoted short: a listing may name anything.
            Logging::error("Refusing the listed path \"" + vd::text::excerpt(path, limits::quotedPathBytes) + "\" of " +
                           repo);
            return std::nullopt;
        }
        // An entry that names no type counts as a file.
        const bool folder = entry.value("type", "file") == "directory";
        return hub::ListedEntry{std::move(path), folder};
    };
    walk.onFile = [&](const hub::ListedEntry& file) {
        if (!matchesAny(file.path, globs)) return;
        std::optional<std::int64_t> size;
        const auto& entry = *file.fields;
        if (entry.contains("size") && entry["size"].is_number_integer()) size = entry["size"].get<std::int64_t>();
        // A negative size is treated as not listed, so it cannot lower the total and snapshot can
        // rely on listed sizes being zero or more.
        if (size && *size < 0) size.reset();
        files.push_back({file.path, size, listedDigest(entry)});
    };
    // A hub, or a proxy, that nests folders or pages endlessly (or lists a
    // folder inside itself) must not keep the listing going for ever.
    walk.tooLarge = [&](hub::ListingLimit limit) {
        std::string why;
        switch (limit) {
            case hub::ListingLimit::folderDepth:
                why = "nests folders deeper than " + std::to_string(limits::maxFolderDepth) + " levels";
                break;
            case hub::ListingLimit::pages:
                why = "runs to more than " + std::to_string(limits::maxPages) + " pages";
                break;
            case hub::ListingLimit::entries:
                why = "lists more than " + std::to_string(limits::maxEntries) + " entries";
                break;
            case hub::ListingLimit::bytes:
                why = "holds more than " + vd::net::describeByteCount(limits::maxListingBytes);
                break;
        }
        // Throwing ends the walk, and the entries gathered so far are dropped: a listing that is
        // too large gives an error, not a partial result.
        throw HubError(HubError::Code::badResponse, "The model hub's listing of " + repo + " " + why);
    };
    hub::walkTree(walk);
    return files;
}

std::vector<std::string> HubClient::listFileNames(const std::string& repo, const std::string& revision,
                                                  const std::vector<std::string>& globs) const {
    std::vector<std::string> names;
    for (const auto& file : listMatching(repo, revision, globs)) names.push_back(file.path);
    return names;
}

// Brings the matching files into the repository folder and returns that folder. Files are handled
// one after another; the first failure ends the run, but files already finished stay and are
// skipped next time.
fs::path HubClient::snapshot(const std::string& repo, const std::string& revision,
                             const std::vector<std::string>& globs,
                             const std::function<void(const HubProgress&)>& progress) const {
    const fs::path folder = localRepoFolder(repo);
    // Offline, the folder is returned without looking at what it holds; isComplete answers that
    // question.
    if (config_.offlineMode.value_or(false)) return folder;
    const auto files = listMatching(repo, revision, globs);
    std::int64_t totalBytes = 0;
    // Files without a listed size add 0, so the total can be lower than what is really
    // transferred.
    for (const auto& file : files) totalBytes += file.size.value_or(0);
    vd::net::hub::TransferTally tally(totalBytes, files.size(), progress);
    // Reports once before the first file, so the caller learns the totals even when there is
    // nothing to fetch.
    if (progress) progress(tally.current());
    const auto origin = vd::net::Url::parse(config_.endpoint);
    for (std::size_t index = 0; index < files.size(); ++index) {
        const Listed& file = files[index];
        // Also stops a run that is only skipping files already present.
        vd::exec::checkCurrent();
        const fs::path target = folder / file.path;
        std::error_code error;
        // Presence is judged by file type and size, without computing a digest: for a listed size
        // of 100, a file of 100 bytes is skipped and one of 60 is fetched again. Without a listed
        // size, existing is enough. A failed size query becomes -1 in the cast, which no listed
        // size equals.
        const bool present = fs::is_regular_file(target, error) &&
                             (!file.size || static_cast<std::int64_t>(fs::file_size(target, error)) == *file.size);
        if (present) {
            tally.fileCompleted(index, file.size.value_or(0));
            continue;
        }
        // Nothing is kept that no digest vouches for: it would count as
        // downloaded on every later start.
        if (!file.digest)
            throw HubError(HubError::Code::refused,
                           "The download of " + file.path + " from " + repo +
                               " was refused: the listing gives no digest to check it against",
                           file.path, "no digest listed");
        fs::create_directories(target.parent_path());
        // Bytes of an interrupted attempt, or of an earlier run, stay in the
        // partial file and are continued rather than fetched again.
        vd::net::hub::ResumableDownload job;
        job.partial = partialFileOf(target);
        job.request =
            vd::net::hub::authorizedGet(config_.endpoint + "/" + repo + "/resolve/" + vd::net::percentEncode(revision) +
                                            "/" + vd::net::percentEncodePath(file.path),
                                        config_.token, config_.endpoint, 60);
        job.expectedSize = file.size.value_or(0);
        // A listed size is its own upper bound. Otherwise the configured limit applies if it is at
        // least 1, else -1 is passed: listed 500 gives 500, unlisted with a limit of 1000 gives
        // 1000, unlisted with a limit of 0 gives -1.
        job.maxSize = file.size.value_or(config_.unlistedSizeLimit >= 1 ? config_.unlistedSizeLimit : -1);
        job.giveUpBytes = config_.giveUpBytes;
        job.giveUpWindow = config_.giveUpWindow;
        job.digest = file.digest;
        job.maxAttempts = 3;
        job.minBackoff = 0.5;
        // The callbacks hold references to this iteration's locals, which is sound because the
        // download finishes, or throws, before the iteration ends.
        job.onProgress = [&](std::int64_t written, std::int64_t) { tally.fileBytes(index, written); };
        // Sorts replies by status. Refused access, a missing file and the other 4xx codes become a
        // HubError at once; 416, 5xx and whatever else is not a success become HttpStatusFailure,
        // which the handlers below translate if it ends the download.
        job.judge = [&](const vd::net::HttpResponse& head) {
            const int status = head.status;
            if (head.isSuccess()) return;
            if (status == 401 || status == 403)
                throw HubError(HubError::Code::unauthorized,
                               "The model hub refused access to " + file.path + " of " + repo, status);
            if (status == 404) throw HubError(HubError::Code::notFound, "The model hub has no file " + file.path);
            // A range the hub will not serve: the partial file goes and the
            // next attempt starts over.
            if (status >= 400 && status < 500 && status != 416)
                throw HubError(HubError::Code::badResponse,
                               "The model hub answered HTTP " + std::to_string(status) + " for " + file.path +
                                   " of " + repo,
                               status);
            throw vd::net::hub::HttpStatusFailure(status);
        };
        job.onRetry = [&](int, const std::exception_ptr& error, double) {
            try {
                // An exception_ptr can only be read by throwing it again, hence the throw and
                // catch just to log a message.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                Logging::debug("Retrying " + file.path + " after: " + e.what());
            }
        };
        try {
            vd::net::hub::download(session(), job, currentToken());
        } catch (const vd::net::NetError& e) {
            if (e.code() == vd::net::NetErrorCode::cancelled) throw vd::exec::CancelledError();
            // The network error stays nested inside the HubError, so a caller can still unwrap the
            // cause.
            std::throw_with_nested(HubError(HubError::Code::transfer,
                                            "The download of " + file.path + " from " + repo + " failed: " + e.what(),
                                            file.path, vd::net::describe(e.code())));
        } catch (const vd::net::hub::TransferStalled& e) {
            // Worded as the speech library words its own give-up.
            throw HubError(HubError::Code::stalled,
                           "Download of " + file.path + " stopped: less than " +
                               vd::net::describeByteCount(static_cast<std::size_t>(e.minBytes)) + " arrived in " +
                               std::to_string(static_cast<long long>(e.window)) +
                               " s. What arrived is kept and resumed next time.",
                           file.path, "stalled");
        } catch (const vd::net::hub::HttpStatusFailure& e) {
            throw HubError(HubError::Code::badResponse,
                           "The model hub answered HTTP " + std::to_string(e.status) + " for " + file.path + " of " +
                               repo,
                           e.status);
        } catch (const vd::net::hub::BodyTooLong& e) {
            // The bound that was passed differs by case: with no listed size it was the configured
            // limit, otherwise the listed size itself. The two need different messages.
            if (!file.size)
                throw HubError(HubError::Code::refused,
                               "The download of " + file.path + " from " + repo +
                                   " was refused: it is listed without a size and runs past " +
                                   vd::net::describeByteCount(static_cast<std::size_t>(e.bound)),
                               file.path, "size limit");
            throw HubError(HubError::Code::refused,
                           "The download of " + file.path + " from " + repo + " was refused: " + e.reason(), file.path,
                           "size mismatch");
        } catch (const vd::net::hub::DigestMismatch& e) {
            throw HubError(HubError::Code::refused,
                           "The download of " + file.path + " from " + repo + " was refused: " + e.reason(), file.path,
                           "checksum mismatch");
        } catch (const vd::net::hub::SizeMismatch& e) {
            // Too few bytes and too many get different reasons: 60 of 100 is reported as cut
            // short, 120 of 100 as a size mismatch.
            throw HubError(HubError::Code::incomplete,
                           "The download of " + file.path + " from " + repo + " is incomplete: " + e.what(), file.path,
                           e.actual < e.expected ? cutShortReason : "size mismatch");
        } catch (const vd::net::hub::ResumeOffsetMismatch& e) {
            throw HubError(HubError::Code::incomplete,
                           "The download of " + file.path + " from " + repo + " could not be resumed: " + e.what(),
                           file.path, "incomplete");
        }
        // Reached only when the download returned without throwing. The rename replaces any older
        // file in one step, so the target's name leads to the old file or the complete new one.
        fs::rename(job.partial, target);
        std::error_code sizeError;
        const auto size = fs::file_size(target, sizeError);
        // Counts the size found on disk, since the listing may have given none; if it cannot be
        // read, the file still counts as completed with 0 bytes.
        tally.fileCompleted(index, sizeError ? 0 : static_cast<std::int64_t>(size));
    }
    // Nothing counts as downloaded unless every listed file is on disk.
    for (const auto& file : files) {
        // This pass includes the files skipped as present. A path that cannot be examined counts
        // as missing.
        std::error_code error;
        if (!fs::is_regular_file(folder / file.path, error))
            throw HubError(HubError::Code::incomplete, "The download of " + repo + " lacks " + file.path);
    }
    // One record is written per glob, so each glob can be asked about alone later; a file that
    // matches two globs appears in both. A glob that matched nothing still gets a record with an
    // empty list, which counts as complete.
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

// The line feed keeps the two parts apart: without it, revision "ab" with glob "c" and revision
// "a" with glob "bc" would share one file. Any change to this naming makes existing records
// unfindable.
fs::path HubClient::recordOf(const fs::path& repoFolder, const std::string& revision, const std::string& glob) {
    return repoFolder / ".cache" / "snapshots" / (hexHash(revision + "\n" + glob) + ".json");
}

// None means there is no usable record, while an empty list means a finished download that matched
// no file; isCompleteAt depends on the difference.
std::optional<std::vector<std::string>> HubClient::recordedFiles(const fs::path& repoFolder,
                                                                 const std::string& revision, const std::string& glob) {
    std::ifstream in(recordOf(repoFolder, revision, glob), std::ios::binary);
    if (!in) return std::nullopt;
    try {
        const auto record = nlohmann::json::parse(in);
        std::vector<std::string> files;
        // A missing "files" member or an entry that is not text throws here, and the handler below
        // then treats the damaged record as if there were none.
        for (const auto& entry : record.at("files")) {
            const auto path = entry.get<std::string>();
            std::error_code error;
            // The folder may have changed since the record was written, so each path is checked
            // again. A single missing file voids the whole record; sizes and digests are not
            // compared.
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

// Needs no client and no network, only the folder; isComplete is the same test below the
// configured download base.
bool HubClient::isCompleteAt(const fs::path& repoFolder, const std::string& revision, const std::string& glob) {
    return recordedFiles(repoFolder, revision, glob).has_value();
}

}  // namespace vd::whisper
