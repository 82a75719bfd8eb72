#pragma once

// The plain types every step of a model download shares: its settings, the
// progress value handed to callers, one listed file of a repository, and
// the one error type of the download path with its fixed messages.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/net/HubIntegrity.hpp"

namespace vd::speech {

struct DownloadConfig {
    // Timeout of each file request, seconds.
    double timeout = 1800.0;
    // A transfer must write at least this many bytes per stall window; zero
    // or less switches the stall watchdog off.
    std::int64_t minStallBytes = 1048576;
    // Seconds per stall window; zero or less switches the watchdog off.
    double stallWindow = 120.0;
    // Files the subdirectory download fetches at once.
    int maxConcurrentFiles = 4;
    // A transfer that brings fewer than GIVE_UP_BYTES within GIVE_UP_WINDOW
    // seconds is dead rather than slow: the download ends at once with
    // DownloadError::gaveUp naming the file, and the bytes that arrived
    // stay to be resumed by the next download. Zero or less: no such check.
    std::int64_t giveUpBytes = 1024;
    double giveUpWindow = 60.0;
    // The most bytes a file may bring when the listing gives it no size;
    // the caller may raise it (the largest size it knows for the model).
    std::int64_t unlistedSizeLimit = std::int64_t(4) << 30;

    static DownloadConfig defaults() { return DownloadConfig(); }
    static DownloadConfig defaultConfig() { return defaults(); }
    bool operator==(const DownloadConfig&) const = default;
};

// What a model download is doing.
struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };
    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading only
    int totalFiles = 0;      // downloading only
    std::string modelName;   // compiling only

    static DownloadPhase listing() { return {}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0.0;  // 0…1 of the whole operation
    DownloadPhase phase;
    bool operator==(const DownloadProgress&) const = default;
};

// May be called from any thread, also from a transfer's network callbacks.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

// One file of a repository as the hub lists it.
struct RemoteFile {
    // The digest the file's content must have.
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind = Kind::lfsSHA256;
        std::string value;  // hexadecimal

        static ContentID lfsSHA256(std::string hex) { return {Kind::lfsSHA256, std::move(hex)}; }
        static ContentID gitBlobSHA1(std::string hex) { return {Kind::gitBlobSHA1, std::move(hex)}; }
        bool operator==(const ContentID&) const = default;
    };

    std::string path;        // from the repository root, "/"-separated
    std::int64_t size = -1;  // -1 when the hub reports none
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile&) const = default;
};

// The content id as the hub protocol's digest, which every check of a
// file against its listing takes.
vd::net::hub::ContentDigest listedDigest(const RemoteFile::ContentID& id);

// The error type of the whole download path. what() is the fixed English
// description of the case.
class DownloadError : public std::runtime_error {
public:
    enum class Code {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    // ADDRESS: what was asked; its host is named as the one that limited
    // ("the model hub" when none is given).
    static DownloadError rateLimited(int statusCode, std::string message, const std::string& address = {});
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    // ADDRESS: what was asked; its host is named as the one that answered.
    static DownloadError htmlErrorResponse(std::string path, std::string snippet, const std::string& address = {});
    static DownloadError invalidArtifact(std::string path, std::string reason);
    // An invalidArtifact (same text) for a body that is not the file the
    // listing names: longer than its listed size, or of another digest.
    // Another attempt would fetch the same bytes, so none is made.
    static DownloadError refusedArtifact(std::string path, std::string reason);
    // An invalidArtifact for a file the server ended, each answer whole in
    // itself, before the size the listing gives it: RECEIVED of EXPECTED
    // bytes. What arrived is kept; another attempt, or the next download,
    // continues it.
    static DownloadError cutShort(std::string path, std::int64_t received, std::int64_t expected);
    static DownloadError stalled(std::string path, double window);
    // A stalled case for a transfer that brought fewer than MIN_BYTES in
    // WINDOW seconds and is given up, not retried ("Download of a.bin
    // stopped: less than 1 KB arrived in 60s. …").
    static DownloadError gaveUp(std::string path, std::int64_t minBytes, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    // STATUS: the HTTP status of the answer that could not be used (0 when
    // none), so callers can tell a repository that is gone from a garbled one.
    // ADDRESS: what was asked; its host is named as the one that answered
    // (the hub may be any host the registry points at), "the model hub"
    // when none is given.
    static DownloadError invalidResponse(int statusCode = 0, const std::string& address = {});

    // The repository the failed request was for, when it names none yet
    // (the listing and the repository download add it on the way out, so
    // a refusal can say whose files were refused).
    DownloadError& inRepository(const std::string& repo);

    Code code() const { return code_; }
    int statusCode() const { return statusCode_; }
    const std::string& path() const { return path_; }
    const std::string& message() const { return message_; }
    const std::string& snippet() const { return snippet_; }
    const std::string& reason() const { return reason_; }
    double window() const { return window_; }
    const std::string& operation() const { return operation_; }
    const std::string& repo() const { return repo_; }
    const std::vector<std::string>& missing() const { return missing_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    // True for refusedArtifact.
    bool isRefused() const { return refused_; }
    // True for gaveUp.
    bool isGivenUp() const { return gaveUp_; }
    // True for cutShort.
    bool isCutShort() const { return cutShort_; }

    const char* errorDescription() const { return what(); }

private:
    DownloadError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

    Code code_;
    int statusCode_ = 0;
    std::string path_;
    std::string message_;
    std::string snippet_;
    std::string reason_;
    double window_ = 0;
    std::string operation_;
    std::string repo_;
    std::vector<std::string> missing_;
    std::exception_ptr underlying_;
    bool refused_ = false;
    bool gaveUp_ = false;
    bool cutShort_ = false;
};

// A non-success HTTP status as an error in its own right (the underlying
// error of DownloadError::downloadFailed).
class HttpStatusError : public std::runtime_error {
public:
    explicit HttpStatusError(int statusCode);
    int statusCode() const { return statusCode_; }

private:
    int statusCode_;
};

// The caller gave up: the speech package's name for the project's one
// cancellation error ("The operation was cancelled."), thrown when a cancel
// token fires while an operation waits between attempts, before it starts a
// transfer, or between the steps of a recognition.
using CancellationError = vd::exec::CancelledError;

// The error's own description ("unknown error" for a non-standard exception).
std::string localizedDescription(const std::exception_ptr& error);

// True when MATCHES holds for ERROR or for any error it was raised from
// (the std::nested_exception chain).
bool anyInErrorChain(const std::exception_ptr& error, const std::function<bool(const std::exception_ptr&)>& matches);

}  // namespace vd::speech
