#pragma once

// The package's model-repository client: lists the files of a repository
// on the model hub at a revision and downloads matching files into the
// local copy of the repository ("<download base>/models/<owner>/<name>",
// each file at its repository path). Listed paths that are absolute, name
// a parent folder or have empty parts are refused, and a snapshot counts
// as complete only when every listed file is on disk.
//
// A finished snapshot records, per glob, the files it brought. Offline,
// listings answer from those records (a glob whose record is missing or
// whose files are not all on disk lists nothing) and snapshots download
// nothing. Errors: vd::net::NetError for transport failures, HubError for
// answers of the hub that cannot be used.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/HubIntegrity.hpp"
#include "platform/net/HubProgress.hpp"

namespace vd::whisper {

class HubError : public std::runtime_error {
public:
    // refused: a file's body is not the one listed (longer than its listed
    // size, or of another digest), or the listing gives no digest to check
    // it against; it is removed and not asked again. transfer: a file's
    // transfer failed on every attempt (the transport's error is nested in
    // it). stalled: a file's transfer brought almost nothing for the
    // watchdog's window; what arrived is kept for the next download.
    // incomplete: a file whose body ended before its listed size on every
    // attempt (reason cutShortReason; what arrived is kept and continued by
    // the next download), or whose resumed answer did not continue the
    // bytes on disk, or a listed file missing at the end.
    enum class Code { notFound, unauthorized, badResponse, incomplete, offline, refused, transfer, stalled };
    HubError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // An answer of the hub with HTTP STATUS that cannot be used.
    HubError(Code code, const std::string& message, int status)
        : std::runtime_error(message), code_(code), status_(status) {}
    // A refused file: FILE and the short REASON ("checksum mismatch").
    HubError(Code code, const std::string& message, std::string file, std::string reason)
        : std::runtime_error(message), code_(code), file_(std::move(file)), reason_(std::move(reason)) {}
    Code code() const noexcept { return code_; }
    const std::string& file() const noexcept { return file_; }
    const std::string& reason() const noexcept { return reason_; }
    // The HTTP status of the answer; 0 when the error is not one.
    int status() const noexcept { return status_; }

private:
    Code code_;
    int status_ = 0;
    std::string file_;
    std::string reason_;
};

// The reason of HubError(incomplete) for a body the hub stopped sending
// before the file's end.
inline constexpr const char* cutShortReason = "cut short";

// Where a file's bytes collect until the file is whole: "<file>.incomplete"
// beside it. A download under way, or one a quit or a failure stopped,
// leaves such a file.
std::filesystem::path partialFileOf(const std::filesystem::path& file);
bool isPartialFile(const std::filesystem::path& path);

// Bytes and files of a snapshot done out of those listed.
using HubProgress = vd::net::hub::TransferProgress;

class HubClient {
public:
    struct Config {
        std::optional<std::filesystem::path> downloadBase;
        std::optional<std::string> token;
        // Base address of the hub, e.g. "https://huggingface.co".
        std::string endpoint;
        bool useBackgroundSession = false;
        std::optional<bool> offlineMode;
        // A transfer that brings fewer than GIVE_UP_BYTES within
        // GIVE_UP_WINDOW seconds ends the download (HubError(stalled)).
        std::int64_t giveUpBytes = 1024;
        double giveUpWindow = 60.0;
        // The most bytes a file listed without a size may bring.
        std::int64_t unlistedSizeLimit = std::int64_t(4) << 30;
    };

    explicit HubClient(Config config);

    const Config& config() const { return config_; }
    // Where the repository's files are kept locally; nothing is fetched.
    std::filesystem::path localRepoFolder(const std::string& repo) const;
    // "Repo(id: \"owner/name\", type: model)".
    static std::string describe(const std::string& repo);

    // Repository-relative paths at REVISION matching any of GLOBS
    // (whole-path filename matching without flags), in the hub's order
    // with each folder's files at the folder's place.
    // Only folders below the one listed are entered and a repeated page
    // ends its folder; a listing whose folders nest deeper than 64 levels,
    // or that lists more than 100,000 entries or runs to more than 2,000
    // pages, fails with HubError(badResponse).
    std::vector<std::string> listFileNames(const std::string& repo, const std::string& revision,
                                           const std::vector<std::string>& globs) const;

    // Downloads the files matching GLOBS (skipping those already complete)
    // and returns the local repository folder. A body longer than the
    // file's listed size (or than unlistedSizeLimit when none is listed),
    // or whose digest is not the listed one (the large-file SHA-256, or the
    // git blob id), is refused with HubError(refused) naming the file, and
    // its bytes are removed; a file listed without a digest is refused
    // before it is asked for. A file's bytes collect in partialFileOf(file);
    // an interrupted transfer, in this call or an earlier one, is continued
    // from the bytes on disk (up to three attempts per file, none after a
    // transfer the give-up watchdog ended). Every failure names the file.
    // PROGRESS, when given, hears about every piece; it runs on the calling
    // thread.
    std::filesystem::path snapshot(const std::string& repo, const std::string& revision,
                                   const std::vector<std::string>& globs,
                                   const std::function<void(const HubProgress&)>& progress = nullptr) const;

    // Whether a listed path may be written below the local folder.
    static bool isSafeRelativePath(const std::string& path);

    // Whether a finished snapshot of GLOB at REVISION is on disk in full
    // (in the repository's local folder, or in REPO_FOLDER).
    bool isComplete(const std::string& repo, const std::string& revision, const std::string& glob) const;
    static bool isCompleteAt(const std::filesystem::path& repoFolder, const std::string& revision,
                             const std::string& glob);

private:
    struct Listed {
        std::string path;
        std::optional<std::int64_t> size;
        std::optional<vd::net::hub::ContentDigest> digest;
    };
    std::vector<Listed> listMatching(const std::string& repo, const std::string& revision,
                                     const std::vector<std::string>& globs) const;
    static std::filesystem::path recordOf(const std::filesystem::path& repoFolder, const std::string& revision,
                                          const std::string& glob);
    static std::optional<std::vector<std::string>> recordedFiles(const std::filesystem::path& repoFolder,
                                                                 const std::string& revision, const std::string& glob);
    Config config_;
};

}  // namespace vd::whisper
