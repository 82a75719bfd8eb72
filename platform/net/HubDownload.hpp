#pragma once

// Bringing one file of a model hub onto the disk so that an interruption
// costs only what was not yet written: the body streams into a partial
// file, a later attempt asks for the rest with "Range" (and "If-Range" with
// the validator of the answer that began the bytes on disk), a watchdog
// cancels a transfer that stalls, and bytes that do not continue exactly
// where the partial file ends are never appended.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/net/CancelToken.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/HttpTypes.hpp"
#include "platform/net/HubIntegrity.hpp"

namespace vd::net::hub {

// "bytes START-END/TOTAL": START, when present.
std::optional<std::int64_t> contentRangeStart(const std::optional<std::string>& contentRange);
// The last "/"-separated piece of "Content-Range", when it is a whole number.
std::optional<std::int64_t> contentRangeTotal(const std::optional<std::string>& contentRange);

// A 206 answer that does not continue at the end of the partial file (or
// does not say where it starts). Its bytes must never be appended.
class ResumeOffsetMismatch : public std::runtime_error {
public:
    ResumeOffsetMismatch(std::int64_t expected, std::optional<std::int64_t> actual);
    std::int64_t expected;
    std::optional<std::int64_t> actual;
};

// A 2xx answer that announced, or brought, more bytes than the file may
// have. Nothing past the bound was written.
class BodyTooLong : public std::runtime_error {
public:
    // ANNOUNCED: the size the answer announced, when that was the reason.
    BodyTooLong(std::int64_t bound, std::optional<std::int64_t> announced, std::string bodyStart = {});
    std::int64_t bound;
    std::optional<std::int64_t> announced;
    // The first bytes of the body (at most 512), to tell an error page
    // sent in the file's place from a file that is simply too long.
    std::string bodyStart;
    // "size mismatch (expected 5 bytes, got more)".
    std::string reason() const;
};

// A watchdog ended a transfer that brought too little within its window.
class TransferStalled : public std::runtime_error {
public:
    TransferStalled(std::int64_t minBytes = 0, double window = 0, bool gaveUp = false);
    // The watchdog's bound: fewer than MIN_BYTES within WINDOW seconds.
    std::int64_t minBytes;
    double window;
    // The give-up watchdog's: the download ends instead of trying again.
    bool gaveUp;
};

// One transfer of a response body into a partial file.
struct Transfer {
    // The GET, with "Range" already set when continuing RESUME_OFFSET.
    HttpRequest request;
    std::filesystem::path partial;
    // Bytes on disk a 206 answer must continue; a 2xx other than 206
    // starts the file over.
    std::int64_t resumeOffset = 0;
    // Fewer than MIN_STALL_BYTES received within STALL_WINDOW seconds ends
    // the transfer (TransferStalled); either at zero: no watchdog.
    std::int64_t minStallBytes = 0;
    double stallWindow = 0;
    // A second watchdog for a transfer that is dead rather than slow: fewer
    // than GIVE_UP_BYTES within GIVE_UP_WINDOW seconds ends it with
    // TransferStalled::gaveUp set. Either at zero: none.
    std::int64_t giveUpBytes = 0;
    double giveUpWindow = 0;
    // Sees the head of the final answer before any byte is written.
    std::function<void(const HttpResponse& head)> onResponse;
    // Bytes now in the partial file and the whole file's size (-1: unknown).
    std::function<void(std::int64_t written, std::int64_t total)> onProgress;
    // Hears a stall just before the transfer is cancelled for it.
    std::function<void()> onStall;
    // The most bytes the whole file may have (the listed size); below 0: no
    // bound. A 2xx answer that announces more, or whose body runs past it,
    // ends the transfer at once with BodyTooLong.
    std::int64_t maxSize = -1;
    // Hashes the file as it is written, for this kind of digest: the bytes
    // a 206 answer continues are read back from the partial file first.
    // HASH_SIZE is the whole file's size (a git blob id needs it first).
    std::optional<ContentDigest::Kind> hashAs;
    std::int64_t hashSize = -1;
};

struct TransferOutcome {
    // The final answer (empty body); its status is the caller's to judge.
    HttpResponse response;
    // The digest of the whole file, for a 2xx answer of a hashed transfer.
    std::optional<std::string> digest;
};

// Runs TRANSFER on CLIENT; the body of an answer other than 2xx is
// dropped. Throws TransferStalled, ResumeOffsetMismatch, BodyTooLong,
// std::filesystem::filesystem_error when the partial file cannot be
// written, and NetError.
TransferOutcome streamInto(const HttpClient& client, const Transfer& transfer,
                           const CancelToken& cancel = CancelToken());

// The validator a later "If-Range" may quote: a strong ETag, else
// Last-Modified.
std::optional<std::string> resumeValidator(const HttpResponse& response);

// Where the validator of PARTIAL's bytes is kept: "<partial>.etag".
std::filesystem::path validatorFileOf(const std::filesystem::path& partial);

// Removes PARTIAL and its validator file.
void clearPartial(const std::filesystem::path& partial);

// What to do with the bytes a partial file already holds.
struct ResumePlan {
    enum class Kind {
        fresh,         // nothing usable on disk: ask for the whole file
        resume,        // ask for the rest from OFFSET
        maybeComplete  // as long as the listed size or longer: the caller checks it
    };
    Kind kind = Kind::fresh;
    std::int64_t offset = 0;
    // The validator kept for the bytes on disk, for "If-Range".
    std::optional<std::string> validator;

    // Sets "Range" (and "If-Range" when there is a validator) on REQUEST
    // for a resume; leaves it alone otherwise.
    void applyTo(HttpRequest& request) const;
};

// Decides from PARTIAL, its validator file and EXPECTED_SIZE (below 1:
// unknown). Bytes without a validator are removed when REQUIRE_VALIDATOR
// is set, and kept for a resume otherwise.
ResumePlan planResume(const std::filesystem::path& partial, std::int64_t expectedSize, bool requireValidator);

// Exponential back-off: MIN_BACKOFF × 2^(attempt − 1) seconds, or the
// server's hint capped at 30 s when that is longer; never negative, at
// most a day.
double retryDelay(int attempt, double minBackoff, std::optional<double> serverHint = std::nullopt);

// The wait between attempts; returns false at once when CANCEL fires.
bool waitUnlessCancelled(double seconds, const CancelToken& cancel);

// One file to bring onto the disk with resumption and retries.
struct ResumableDownload {
    HttpRequest request;  // the GET of the file
    std::filesystem::path partial;
    // The listed size; below 1: unknown. A partial file of at least this
    // size is not continued but started over.
    std::int64_t expectedSize = 0;
    // The most bytes the file may have (below 0: no bound; 0 for a file
    // listed as empty). A body that passes it ends the download at once with
    // BodyTooLong, not retried, and the partial file goes.
    std::int64_t maxSize = -1;
    // The listed digest: the body is hashed as it arrives and a mismatch
    // ends the download with DigestMismatch, not retried, and the partial
    // file goes. A listed digest of no usable shape never matches.
    std::optional<ContentDigest> digest;
    // Continue bytes on disk even when no validator was kept for them (the
    // size check and a 206 that starts at the right byte guard them).
    bool resumeWithoutValidator = true;
    int maxAttempts = 3;
    double minBackoff = 1.0;
    std::int64_t minStallBytes = 0;
    double stallWindow = 0;
    // A transfer that brings fewer than GIVE_UP_BYTES within GIVE_UP_WINDOW
    // seconds ends the download at once (TransferStalled::gaveUp), not
    // retried; its bytes stay in the partial file for the next download.
    std::int64_t giveUpBytes = 0;
    double giveUpWindow = 0;
    std::function<void(std::int64_t written, std::int64_t total)> onProgress;
    // Judges the head of each answer (throws the client's error for a
    // status it will not take); none: any 2xx is taken, others throw
    // HttpStatusFailure.
    std::function<void(const HttpResponse& head)> judge;
    // Whether an attempt's error is worth another; none: transient
    // transport errors, stalls, 5xx and an unusable resume (never a body
    // that is too long or has the wrong digest, nor a transfer given up).
    std::function<bool(const std::exception_ptr& error)> isRetryable;
    // Hears each failed attempt that will be retried, with the wait.
    std::function<void(int attempt, const std::exception_ptr& error, double wait)> onRetry;
};

// A body that ended before (or ran past) the listed size.
class SizeMismatch : public std::runtime_error {
public:
    SizeMismatch(std::int64_t expected, std::int64_t actual);
    std::int64_t expected;
    std::int64_t actual;
};

// An answer with a status the download does not take.
class HttpStatusFailure : public std::runtime_error {
public:
    explicit HttpStatusFailure(int status);
    int status;
};

// Downloads into the partial file and returns once it holds the whole
// body; moving it into place is the caller's task. The last attempt's
// error reaches the caller; cancelling CANCEL ends with NetError(cancelled).
void download(const HttpClient& client, const ResumableDownload& file, const CancelToken& cancel = CancelToken());

}  // namespace vd::net::hub
