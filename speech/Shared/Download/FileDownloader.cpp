/*
 * Downloads a repository file to disk, or a small body into memory, with retries, content checks
 * and, for files, resume. A file download runs its attempts through the retry policy: each one
 * plans from the bytes already on disk, streams the rest, sorts out the HTTP status, then checks
 * shape, size and digest before handing back the path. The attempts share a partial file and a
 * validator file beside it, which tells a later attempt what those bytes belong to. The two must
 * stay in step: bytes that prove wrong are cleared through clearPartialDownload, and a finished
 * file loses its validator. Failures leave as typed errors, and their type and flags say whether
 * the bytes on disk were worth keeping.
 */
#include "speech/Shared/Download/FileDownloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "platform/net/HubDownload.hpp"
#include "platform/net/NetError.hpp"
#include "platform/paths/Paths.hpp"
#include "speech/Shared/Download/DownloadLog.hpp"
#include "speech/Shared/Download/FileUtils.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

// The whole length a 416 answer gives ("Content-Range: bytes */1500").
std::optional<std::int64_t> unsatisfiedRangeLength(const vd::net::HttpResponse& response) {
    const auto range = response.header("Content-Range");
    if (!range || !range->starts_with("bytes */")) return std::nullopt;
    const std::string digits = range->substr(8);
    // Eighteen digits always fit in a 64-bit integer, and the string holds digits alone, so stoll
    // below can neither overflow nor fail to parse.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(digits);
}

// A 429/503 answer as the error to throw, with the server's wait hint when
// it gave a usable one.
[[noreturn]] void throwRateLimited(const vd::net::HttpResponse& response, const std::string& message,
                                   const std::string& address) {
    auto error = DownloadError::rateLimited(response.status, message, address);
    if (const auto hint = HFClient::retryAfter(response)) {
        // The hint wraps the rate limit error rather than replacing it, so both the wait and the
        // original status and message travel to the retry policy. Without a hint the bare error is
        // thrown.
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *hint);
    }
    throw error;
}

// WORK's result; a transport failure that outlived every attempt (a body
// cut short each time, a redirect loop) leaves as downloadFailed naming
// PATH, the transport's error kept as its cause. A cancel stays a cancel.
template <typename Work>
auto namingTheFile(const std::string& path, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const vd::net::NetError& e) {
        // A cancel also arrives as a NetError, so it is let through before the wrapping; otherwise
        // the caller would see its own cancel as a failed download. A DownloadError is not a
        // NetError and passes through untouched.
        if (e.code() == vd::net::NetErrorCode::cancelled) throw;
        throw DownloadError::downloadFailed(path, std::current_exception());
    }
}

// The digest of FILE's SIZE bytes for the listing's kind.
std::string digestOfFile(const fs::path& file, const RemoteFile::ContentID& id, std::int64_t size) {
    // The size goes in up front because a git blob digest covers a header holding the content's
    // length ahead of the content itself. A wrong size therefore gives a wrong digest even when
    // the bytes are right.
    vd::net::hub::ContentHasher hasher(listedDigest(id).kind, size);
    hasher.updateFromFile(file);
    return hasher.finalHex();
}

}  // namespace

const AppLogger& FileDownloader::logger() { return downloadLogger(); }

void FileDownloader::clearPartialDownload(const fs::path& partial) { vd::net::hub::clearPartial(partial); }

std::optional<std::string> FileDownloader::resumeValidator(const vd::net::HttpResponse& response) {
    return vd::net::hub::resumeValidator(response);
}

vd::net::hub::TransferOutcome FileDownloader::streamDownload(
    const Request& file, const vd::net::HttpRequest& request, const fs::path& to, std::int64_t resumeOffset,
    const std::function<void(const vd::net::HttpResponse&)>& onResponse, const vd::exec::CancelToken& cancel) {
    // A transfer cancelled before it starts sends nothing.
    if (cancel.isCancelled()) throw CancellationError();
    vd::net::hub::Transfer transfer;
    transfer.request = request;
    transfer.partial = to;
    // The offset must agree with the range set in the request: attempts passes the plan's offset
    // along with the request that plan was applied to, or 0 with a plain one.
    transfer.resumeOffset = resumeOffset;
    transfer.minStallBytes = file.config.minStallBytes;
    transfer.stallWindow = file.config.stallWindow;
    transfer.giveUpBytes = file.config.giveUpBytes;
    transfer.giveUpWindow = file.config.giveUpWindow;
    std::optional<std::string> lastContentType;
    transfer.onResponse = [&](const vd::net::HttpResponse& head) {
        // The type is kept outside the callback because a transfer that throws returns no outcome,
        // and the handler for an overlong body below still needs it.
        lastContentType = head.header("Content-Type");
        if (onResponse) onResponse(head);
    };
    transfer.onProgress = file.onProgress;
    // A file listed without a size still has a bound: the disk is not the
    // server's to fill.
    const bool unlisted = file.expectedSize < 1;
    // A listed size of 0 or -1 counts as no size. A file listed with 1500 bytes is bounded at
    // 1500; one without a size gets the configured limit, 4 GiB by default, and a limit below 1
    // sets no bound here.
    if (!unlisted) {
        transfer.maxSize = file.expectedSize;
    } else if (file.config.unlistedSizeLimit >= 1) {
        transfer.maxSize = file.config.unlistedSizeLimit;
    }
    if (file.contentID) {
        transfer.hashAs = listedDigest(*file.contentID).kind;
        // The expected size is handed to the running hash, with -1 when the listing gives none. In
        // that case attempts hashes the finished file again with its real size.
        transfer.hashSize = file.expectedSize >= 1 ? file.expectedSize : -1;
    }
    // This callback just logs; the error for the caller is thrown from the TransferStalled handler
    // below.
    transfer.onStall = [&file] {
        logger().warning("Download of " + file.path + " stalled (<" + std::to_string(file.config.minStallBytes) +
                         " bytes in " + std::to_string(static_cast<long long>(file.config.stallWindow)) +
                         "s); cancelling for retry.");
    };
    vd::net::hub::TransferOutcome outcome;
    try {
        // A request with its own connection settings gets a client made from them; the others use
        // the common session.
        outcome = vd::net::hub::streamInto(
            file.connection ? vd::net::HttpClient(*file.connection) : HFClient::session(), transfer, cancel);
    } catch (const vd::net::hub::TransferStalled& stall) {
        // The two stalls leave as different errors: gaveUp reports the limits carried by the
        // exception and is marked as given up, the other reports the configured stall window.
        if (stall.gaveUp) throw DownloadError::gaveUp(file.path, stall.minBytes, stall.window);
        throw DownloadError::stalled(file.path, file.config.stallWindow);
    } catch (const vd::net::hub::BodyTooLong& tooLong) {
        // The bytes are not the listed file's: none of them is kept. An
        // error page in the file's place may pass (a rate limit, a proxy);
        // another file in its place will not.
        clearPartialDownload(to);
        if (lastContentType && text::lowerAscii(*lastContentType).find("text/html") != std::string::npos)
            throw DownloadError::invalidArtifact(file.path,
                                                 "server returned Content-Type: " + text::lowerAscii(*lastContentType));
        // The header may be absent or name another type, so the start of the body is examined too.
        // Both HTML checks precede the refusals: an error page longer than a small listed file
        // would otherwise be refused as the wrong file, which rules out another attempt.
        if (HFClient::looksLikeHTML(tooLong.bodyStart))
            throw DownloadError::invalidArtifact(file.path, "response body begins with HTML markup");
        if (unlisted)
            throw DownloadError::refusedArtifact(
                file.path, "size limit (listed without a size, and larger than " +
                               vd::net::describeByteCount(static_cast<std::size_t>(tooLong.bound)) + ")");
        throw DownloadError::refusedArtifact(file.path, tooLong.reason());
    }
    // An HTTP error status is a normal result here and goes back to the caller, which tells 416,
    // 429 and the rest apart. A status of 0 or less means no HTTP answer came.
    if (outcome.response.status > 0) return outcome;
    throw DownloadError::invalidResponse(0, request.url);
}

// Checks run from type to content to size, and the order matters. With 1000 bytes listed, a
// 300-byte HTML error page must be caught as HTML first; taken as cut short, it would be kept and
// the next attempt would append to it. A null response, used for bytes already on disk, skips the
// header check.
void FileDownloader::validateDownloadedArtifact(const fs::path& file, const vd::net::HttpResponse* response,
                                                const std::string& path, std::int64_t expectedSize) {
    if (response != nullptr) {
        if (const auto type = response->header("Content-Type")) {
            const std::string lowered = text::lowerAscii(*type);
            // A search rather than a comparison, because parameters may follow the type:
            // "Text/HTML; charset=utf-8" is lowered and still found.
            if (lowered.find("text/html") != std::string::npos) {
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
            }
        }
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // The error code is tested first, since the size is meaningless after a failure. A file that
    // is missing or cannot be measured is reported as empty.
    if (error || size == 0) throw DownloadError::invalidArtifact(path, "empty file");

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string head(HFClient::sniffBytes, '\0');
        std::size_t filled = 0;
        // One read may return fewer bytes than asked for, so reading goes on until the buffer is
        // full or the file ends.
        while (filled < head.size()) {
            const ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // A file shorter than the buffer would otherwise be judged together with the zero bytes
        // used as padding.
        head.resize(filled);
        if (HFClient::looksLikeHTML(head)) {
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
        }
    }
    // Fewer bytes than listed, each answer whole in itself: the server
    // stopped early, and what came is the start of the file to continue.
    if (expectedSize >= 1 && size < static_cast<std::uintmax_t>(expectedSize))
        throw DownloadError::cutShort(path, static_cast<std::int64_t>(size), expectedSize);
    // Shorter files have left as cutShort above, so this catches the longer ones: 1200 bytes on
    // disk against 1000 listed.
    if (expectedSize >= 1 && static_cast<std::uintmax_t>(expectedSize) != size) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
}

fs::path FileDownloader::download(const Request& file, const vd::exec::CancelToken& cancel) {
    // The wrapper sits outside the retries, so a transport error reaches the retry policy in its
    // own type and is renamed to downloadFailed only once no attempt is left.
    return namingTheFile(file.path, [&] { return attempts(file, cancel); });
}

fs::path FileDownloader::attempts(const Request& file, const vd::exec::CancelToken& cancel) {
    const vd::net::HttpRequest& request = file.request;
    const std::string& path = file.path;
    const std::int64_t expectedSize = file.expectedSize;
    const std::optional<fs::path>& partialFileURL = file.partialFile;
    const int maxAttempts = file.maxAttempts;
    const double minBackoff = file.minBackoff;
    // The path is chosen once, before the retries, so that all attempts of this call find the same
    // bytes. A caller that passes its own partial file can resume across calls too; a generated
    // name is new each time, so a later call will not find it.
    const fs::path partial =
        partialFileURL ? *partialFileURL : vd::paths::temporaryDirectory() / (files::makeUUID() + ".partial");
    const fs::path validatorFile = vd::net::hub::validatorFileOf(partial);

    return RetryPolicy::withRetry<fs::path>(
        path, maxAttempts, minBackoff, logger(),
        [&](int attempt) -> fs::path {
            // Tested inside the attempt, so going offline while waiting between attempts stops the
            // next one before it touches the network.
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");

            // Each attempt works on a fresh copy, because applyTo changes the request; a range
            // left over from an earlier attempt would not match the bytes now on disk.
            vd::net::HttpRequest prepared = request;
            std::int64_t offset = 0;
            using Plan = vd::net::hub::ResumePlan;
            const Plan plan = vd::net::hub::planResume(partial, expectedSize, true);
            if (plan.kind == Plan::Kind::resume) {
                plan.applyTo(prepared);
                logger().info("Resuming " + path + " from byte " + std::to_string(plan.offset) + " (attempt " +
                              std::to_string(attempt) + ")");
                offset = plan.offset;
            } else if (plan.kind == Plan::Kind::maybeComplete) {
                // Bytes left on disk count only once they pass every check a
                // fresh body does, the digest included.
                bool complete = false;
                try {
                    // There is no response to judge, hence the null. Any exception from these
                    // checks, a cut-short file included, just means the bytes do not count as
                    // complete.
                    validateDownloadedArtifact(partial, nullptr, path, expectedSize);
                    complete = !file.contentID ||
                               vd::net::hub::fileMatches(partial, listedDigest(*file.contentID), expectedSize);
                } catch (const std::exception&) {
                    complete = false;
                }
                if (complete) {
                    std::error_code ignored;
                    fs::remove(validatorFile, ignored);
                    // A file completed earlier is returned without sending a request.
                    return partial;
                }
                // With the old bytes gone, the unchanged request and the offset of 0 fetch the
                // whole file.
                clearPartialDownload(partial);
            }

            const auto keepValidator = [&](const vd::net::HttpResponse& response) {
                // A 206 continues the body whose validator is already stored, and an error answer
                // is not the file at all, so neither may touch it. Another success starts a new
                // body and replaces the validator.
                if (response.status == 206 || !response.isSuccess()) return;
                if (const auto value = resumeValidator(response)) {
                    try {
                        files::writeAtomically(validatorFile, *value);
                    } catch (const std::exception&) {
                        // Without a validator the next attempt simply starts over.
                    }
                } else {
                    std::error_code ignored;
                    // This body offers nothing to resume by. A validator left from an earlier body
                    // would vouch for bytes it does not describe, so it goes.
                    fs::remove(validatorFile, ignored);
                }
            };

            vd::net::hub::TransferOutcome outcome;
            try {
                // The validator is stored from within the transfer, so it can already be on disk
                // when the transfer breaks off and the next attempt wants to resume.
                outcome = streamDownload(file, prepared, partial, offset, keepValidator, cancel);
            } catch (const vd::net::hub::ResumeOffsetMismatch& mismatch) {
                // The bytes on disk cannot be continued; start over next time.
                clearPartialDownload(partial);
                throw DownloadError::invalidArtifact(path, mismatch.what());
            }

            const vd::net::HttpResponse& response = outcome.response;
            // These two are picked out before the general status check, which would turn them into
            // downloadFailed and lose the server's wait hint.
            if (response.status == 429 || response.status == 503) {
                throwRateLimited(response,
                                 "Rate limited while downloading " + path + " (HTTP " +
                                     std::to_string(response.status) + ")",
                                 prepared.url);
            }
            if (response.status == 416) {
                // Asked to go on from the end of what came, the server has
                // nothing further: its file still ends before the listed
                // size, and what came stays for a later try.
                if (const auto length = unsatisfiedRangeLength(response);
                    length && offset > 0 && *length == offset && expectedSize >= 1 && *length < expectedSize)
                    throw DownloadError::cutShort(path, *length, expectedSize);
                clearPartialDownload(partial);
                throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
            }
            if (!response.isSuccess()) {
                // The status travels as the underlying error, so a caller can still tell a 404
                // from a 500 inside a downloadFailed.
                throw DownloadError::downloadFailed(path, std::make_exception_ptr(HttpStatusError(response.status)));
            }
            try {
                validateDownloadedArtifact(partial, &response, path, expectedSize);
            } catch (const DownloadError& e) {
                // The start of the file stays, with its validator, for the
                // next attempt to resume; any other body is not the file.
                if (!e.isCutShort()) clearPartialDownload(partial);
                throw;
            }
            if (file.contentID) {
                try {
                    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(partial));
                    // The digest computed during the transfer is used when the size was listed.
                    // Otherwise the hash ran without knowing the length that a git blob digest
                    // needs, so the file is read again with the size it has now.
                    const std::string actual = outcome.digest && expectedSize >= 1
                                                   ? *outcome.digest
                                                   : digestOfFile(partial, *file.contentID, size);
                    vd::net::hub::requireDigest(listedDigest(*file.contentID), actual);
                } catch (const vd::net::hub::DigestMismatch& mismatch) {
                    clearPartialDownload(partial);
                    // Size and shape were right but the content is not the listed file, so the
                    // bytes are dropped and the error is marked as refused.
                    throw DownloadError::refusedArtifact(path, mismatch.reason());
                }
            }
            std::error_code ignored;
            // The validator exists to resume an unfinished file; after the checks the finished one
            // stands alone.
            fs::remove(validatorFile, ignored);
            return partial;
        },
        cancel);
}

// The body is held in memory and nothing is written to disk, so there is no resume: each attempt
// fetches it from the start. The checks follow those of a file download, less the size and digest,
// since no listing entry is passed in.
std::string FileDownloader::fetchData(const std::string& url, const std::string& description, int maxAttempts,
                                      double minBackoff, const std::optional<vd::net::HttpClientConfig>& configuration,
                                      const vd::exec::CancelToken& cancel) {
    vd::net::HttpRequest request = HFClient::authorizedRequest(url, 1800.0);
    // The reply is capped because the whole body is held in memory.
    request.replyLimitBytes = vd::net::replyLimit::smallFile;
    return namingTheFile(description, [&] {
        return RetryPolicy::withRetry<std::string>(
            description, maxAttempts, minBackoff, logger(),
            [&](int) -> std::string {
                if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
                // The client is picked anew for each attempt, while the request is built once and
                // can be shared because no attempt changes it.
                const vd::net::HttpClient client =
                    configuration ? vd::net::HttpClient(*configuration) : HFClient::session();
                vd::net::HttpResponse response = client.send(request, cancel);
                if (response.status <= 0) throw DownloadError::invalidResponse(0, url);
                if (response.status == 429 || response.status == 503) {
                    throwRateLimited(response,
                                     "Rate limited while fetching " + description + " (HTTP " +
                                         std::to_string(response.status) + ")",
                                     url);
                }
                if (!response.isSuccess()) {
                    throw DownloadError::downloadFailed(description,
                                                        std::make_exception_ptr(HttpStatusError(response.status)));
                }
                if (const auto type = response.header("Content-Type")) {
                    const std::string lowered = text::lowerAscii(*type);
                    if (lowered.find("text/html") != std::string::npos) {
                        throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lowered);
                    }
                }
                // An empty body is an error even with a success status, as it is for a file on
                // disk.
                if (response.body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
                if (HFClient::looksLikeHTML(response.body)) {
                    throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
                }
                // The body is a member of response, and returning a member copies it unless it is
                // moved explicitly.
                return std::move(response.body);
            },
            cancel);
    });
}

}  // namespace vd::speech
