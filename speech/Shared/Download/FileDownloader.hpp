#pragma once

// Brings one file of a model repository onto the disk: the body streams
// into a partial file (with a stall watchdog), an interrupted download
// resumes from that file when the server confirms the file is unchanged,
// and bodies that are empty, HTML error pages or of the wrong size are
// refused before anybody caches them. Also fetches small files whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/HttpTypes.hpp"
#include "platform/net/HubDownload.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ProgressReporter.hpp"

namespace vd::speech {

class FileDownloader {
public:
    static const AppLogger& logger();

    // One file to bring onto the disk.
    struct Request {
        // The authorised GET of the file.
        vd::net::HttpRequest request;
        // The file's repository path, for messages.
        std::string path;
        // The listed size; below 1: unknown. A body that would pass it is
        // refused as soon as it does.
        std::int64_t expectedSize = 0;
        // The listed digest: the body is hashed as it arrives and must
        // match at the end (a partial file found complete is hashed too).
        std::optional<RemoteFile::ContentID> contentID;
        // Where the bytes collect; none: a new "<UUID>.partial" in the
        // temporary folder.
        std::optional<std::filesystem::path> partialFile;
        LiveBytesCallback onProgress;
        int maxAttempts = 4;
        double minBackoff = 1.0;
        DownloadConfig config;
        // A connection of its own; none: the hub's shared one.
        std::optional<vd::net::HttpClientConfig> connection;

        static Request defaults() { return Request(); }
    };

    // Downloads into the partial file with up to maxAttempts attempts, and
    // returns that file once it is complete and checked; moving it into
    // place is the caller's task. A body longer than the listed size, or
    // of another digest, removes the partial file and fails at once with
    // DownloadError::refusedArtifact ("size mismatch …", "checksum
    // mismatch …"), without another attempt. The validator file "<partial>.etag" keeps
    // the ETag (or Last-Modified) of the response that began the bytes on
    // disk. A transport failure that outlasts every attempt leaves as
    // DownloadError::downloadFailed naming the file (the transport's error
    // its underlying one); a transfer the give-up watchdog ended, as
    // DownloadError::gaveUp, at once.
    static std::filesystem::path download(const Request& file,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Fetches a small file whole, with the same checks and retries.
    static std::string fetchData(const std::string& url, const std::string& description, int maxAttempts,
                                 double minBackoff,
                                 const std::optional<vd::net::HttpClientConfig>& configuration = std::nullopt,
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Throws DownloadError::invalidArtifact for an HTML content type, an
    // empty file, a body that begins with HTML, or a size other than
    // EXPECTED_SIZE (when that is 1 or more).
    static void validateDownloadedArtifact(const std::filesystem::path& file, const vd::net::HttpResponse* response,
                                           const std::string& path, std::int64_t expectedSize);

private:
    // download's attempts, under the retry policy.
    static std::filesystem::path attempts(const Request& file, const vd::exec::CancelToken& cancel);
    static void clearPartialDownload(const std::filesystem::path& partial);
    static std::optional<std::string> resumeValidator(const vd::net::HttpResponse& response);

    // One transfer of the response body into TO, continuing at
    // RESUME_OFFSET; every attempt runs one. ON_RESPONSE sees the head.
    static vd::net::hub::TransferOutcome streamDownload(
        const Request& file, const vd::net::HttpRequest& request, const std::filesystem::path& to,
        std::int64_t resumeOffset, const std::function<void(const vd::net::HttpResponse&)>& onResponse,
        const vd::exec::CancelToken& cancel);
};

}  // namespace vd::speech
