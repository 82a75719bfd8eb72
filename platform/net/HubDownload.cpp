/*
 * Fetches a file over HTTP into a partial file in repeated attempts, so that a later attempt can
 * continue what an earlier one wrote. download() loops: planResume() looks at the bytes on disk,
 * applyTo() turns the plan into request headers, streamInto() runs one transfer, and the size and
 * digest are checked before it returns. Within a transfer, the client's callbacks and the watchdog
 * ticks share one TransferState under its lock. A failed attempt surfaces as an exception whose
 * type decides whether the partial file is cleared and whether another attempt follows after a
 * back-off wait.
 */
#include "platform/net/HubDownload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "platform/exec/Executor.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"

namespace fs = std::filesystem;

namespace vd::net::hub {
namespace {

// Every stall check of every transfer runs on this one queue, one at a time.
vd::exec::SerialQueue& watchdogQueue() {
    // Allocated once and never deleted, so no destructor runs at process exit while a late timer
    // may still post to it.
    static vd::exec::SerialQueue* queue = new vd::exec::SerialQueue();  // lives for the whole process
    return *queue;
}

// Runs TICK on the watchdog queue every INTERVAL until stopped.
class WatchdogTimer : public std::enable_shared_from_this<WatchdogTimer> {
public:
    // The constructor is private, so the object is built with new rather than make_shared. Arming
    // comes after construction because weak_from_this() yields an empty pointer until a shared_ptr
    // owns the object.
    static std::shared_ptr<WatchdogTimer> start(std::chrono::milliseconds interval, std::function<void()> tick) {
        auto timer = std::shared_ptr<WatchdogTimer>(new WatchdogTimer(interval, std::move(tick)));
        timer->arm();
        return timer;
    }

    // No tick starts after this returns (one running now may finish).
    void stop() {
        // Taking the lock orders this against arm(): either arm() has stored its delayed task and
        // it is cancelled here, or arm() comes later, sees stopped_ and schedules nothing.
        std::lock_guard guard(lock_);
        stopped_ = true;
        pending_.cancel();
    }

private:
    WatchdogTimer(std::chrono::milliseconds interval, std::function<void()> tick)
        : interval_(interval), tick_(std::move(tick)) {}

    // Schedules a single tick; fire() calls it again afterwards, so the interval counts from the
    // end of one tick and ticks of one timer never overlap.
    void arm() {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        // The delayed task holds only a weak pointer, so a pending tick does not keep a dropped
        // timer alive. Once due, it hops to the watchdog queue with a strong pointer that lasts
        // until fire() returns.
        pending_ = vd::exec::Executor::shared().postAfter(interval_, [weak = weak_from_this()] {
            if (auto timer = weak.lock()) watchdogQueue().post([timer] { timer->fire(); });
        });
    }

    void fire() {
        {
            std::lock_guard guard(lock_);
            if (stopped_) return;
        }
        // Runs without lock_ held. The tick takes the transfer's lock, while streamInto() calls
        // stop() holding that same lock; keeping lock_ here would take the two in opposite orders
        // and could deadlock.
        tick_();
        arm();
    }

    const std::chrono::milliseconds interval_;
    const std::function<void()> tick_;
    std::mutex lock_;
    bool stopped_ = false;
    vd::exec::Executor::Delayed pending_;
};

// One watchdog of a transfer: at each tick of its window, fewer than
// MIN_BYTES received since the last tick ends the transfer.
struct StallWatch {
    std::int64_t minBytes = 0;
    // Value of bytesReceived at the previous tick; the difference to the current value is the
    // progress of the window.
    std::int64_t atWindowStart = 0;
    // A transfer this watch ends is given up rather than retried.
    bool givesUp = false;
    // Length of the window in seconds, kept for the TransferStalled error.
    double window = 0;
    std::shared_ptr<WatchdogTimer> timer;
};

// The state of one transfer, shared by the transfer's thread and the
// watchdogs; every field is read and written under `lock`.
struct TransferState {
    TransferState(std::function<void()> onStall, std::int64_t maxSize)
        : onStall(std::move(onStall)), maxSize(maxSize) {}

    const std::function<void()> onStall;
    const std::int64_t maxSize;
    // The transfer's own token. A stall cancels only this one, so the caller's token still tells a
    // real cancellation from a watchdog's.
    vd::exec::CancelToken transferCancel;

    std::mutex lock;
    // Open only while a 2xx body is being written; at -1 onData() counts the bytes but writes
    // none.
    int fd = -1;
    std::int64_t bytesWritten = 0;
    // Body bytes of this transfer's answers, whatever became of them: what
    // the watchdogs measure (a resumed transfer starts from zero too).
    std::int64_t bytesReceived = 0;
    std::int64_t expectedTotal = -1;
    std::exception_ptr writeError;
    bool finished = false;
    StallWatch watches[2];
    // The watch that ended the transfer; none while it runs.
    const StallWatch* stalledBy = nullptr;
    bool tooLong = false;
    std::optional<std::int64_t> announced;  // a size above the bound, announced
    std::string bodyStart;                  // the first bytes of this answer's body
    std::unique_ptr<ContentHasher> hasher;

    // Measures one window and opens the next. With minBytes 1000 and a window that began at 5000
    // received bytes, 5600 now means a progress of 600 and a stall, while 6200 moves the start to
    // 6200 and lets the transfer run.
    void checkStall(StallWatch& watch) {
        {
            std::lock_guard guard(lock);
            // The first watch to trip keeps the blame, and a tick that was already running when
            // the transfer completed does nothing.
            if (finished || stalledBy) return;
            const std::int64_t progress = bytesReceived - watch.atWindowStart;
            watch.atWindowStart = bytesReceived;
            if (progress >= watch.minBytes) return;
            stalledBy = &watch;
        }
        // Outside the lock, because onStall is the caller's code and the data callback needs the
        // same lock.
        if (onStall) onStall();
        transferCancel.cancel();
    }
};

// Must be called before another system call can change errno. An errno of 0 becomes EIO, so the
// result never reads as success.
std::error_code lastError() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

// write() may take only part of the buffer, so the loop goes on with the rest and repeats a call
// interrupted by a signal. On false, errno holds the cause and some of the bytes may already be in
// the file.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A missing or unreadable file counts as 0 bytes, which planResume() treats as nothing to
// continue.
std::int64_t sizeOnDisk(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

constexpr double kMaxHintSeconds = 30.0;
constexpr std::size_t kBodyStartBytes = 512;
// Longest wait ever scheduled; keeps absurd back-off bases finite.
constexpr double kMaxWaitSeconds = 24.0 * 3600.0;

}  // namespace

std::optional<std::int64_t> contentRangeStart(const std::optional<std::string>& contentRange) {
    if (!contentRange) return std::nullopt;
    std::string_view text(*contentRange);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    text.remove_prefix(space + 1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::int64_t start = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + dash, start);
    // The number must reach right up to the dash, so "40x-999" is refused rather than read as 40.
    if (ec != std::errc() || end != text.data() + dash) return std::nullopt;
    return start;
}

// For "bytes 400-999/1000" the piece after the last slash gives 1000. An unknown total, written
// "*", gives nullopt, and streamInto() then falls back to Content-Length.
std::optional<std::int64_t> contentRangeTotal(const std::optional<std::string>& contentRange) {
    if (!contentRange) return std::nullopt;
    std::string_view text(*contentRange);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const auto slash = text.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    std::int64_t total = 0;
    const char* first = last.data();
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (*first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last.data() + last.size(), total);
    if (ec != std::errc() || end != last.data() + last.size()) return std::nullopt;
    return total;
}

BodyTooLong::BodyTooLong(std::int64_t bound, std::optional<std::int64_t> announced, std::string bodyStart)
    : std::runtime_error("the answer runs past the file's " + std::to_string(bound) + " bytes"),
      bound(bound),
      announced(announced),
      bodyStart(std::move(bodyStart)) {}

// With a bound of 5 and an announced size of 9 this reads "size mismatch (expected 5 bytes, the
// server announced 9)".
std::string BodyTooLong::reason() const {
    return "size mismatch (expected " + std::to_string(bound) + " bytes, " +
           (announced ? "the server announced " + std::to_string(*announced) : std::string("got more")) + ")";
}

ResumeOffsetMismatch::ResumeOffsetMismatch(std::int64_t expected, std::optional<std::int64_t> actual)
    : std::runtime_error(
          actual ? "server resumed at byte " + std::to_string(*actual) + " instead of " + std::to_string(expected)
                 : "server answered 206 without a usable Content-Range for byte " + std::to_string(expected)),
      expected(expected),
      actual(actual) {}

TransferStalled::TransferStalled(std::int64_t minBytes, double window, bool gaveUp)
    : std::runtime_error("transfer stalled"), minBytes(minBytes), window(window), gaveUp(gaveUp) {}

SizeMismatch::SizeMismatch(std::int64_t expected, std::int64_t actual)
    : std::runtime_error("the file has " + std::to_string(actual) + " bytes instead of " + std::to_string(expected)),
      expected(expected),
      actual(actual) {}

HttpStatusFailure::HttpStatusFailure(int status)
    : std::runtime_error("HTTP status " + std::to_string(status)), status(status) {}

// Runs the request with callbacks that fill the shared state, then always passes through one
// completion step that stops the timers and closes the file before any error is thrown. The state
// is shared because a watchdog tick may still hold it when this function returns.
TransferOutcome streamInto(const HttpClient& client, const Transfer& transfer, const CancelToken& cancel) {
    const fs::path& to = transfer.partial;
    const std::int64_t resumeOffset = transfer.resumeOffset;
    auto state = std::make_shared<TransferState>(transfer.onStall, transfer.maxSize);
    // A git blob id hashes the size first; without a size only the finished
    // file can be hashed.
    const bool hashes = transfer.hashAs && (*transfer.hashAs == ContentDigest::Kind::sha256 || transfer.hashSize >= 0);
    // Passes the caller's cancellation on to the transfer's token, the only one the client is
    // given.
    const auto forward = cancel.onCancel([token = state->transferCancel]() mutable { token.cancel(); });

    {
        const std::pair<std::int64_t, double> watched[2] = {{transfer.minStallBytes, transfer.stallWindow},
                                                            {transfer.giveUpBytes, transfer.giveUpWindow}};
        std::lock_guard guard(state->lock);
        for (int i = 0; i < 2; ++i) {
            const auto [bytes, window] = watched[i];
            // Written as a negated comparison so that a NaN window also leaves the watchdog off.
            if (bytes < 1 || !(window > 0)) continue;
            StallWatch& watch = state->watches[i];
            watch.minBytes = bytes;
            watch.window = window;
            watch.givesUp = i == 1;
            // The state owns the timer and the timer owns the tick, so a strong pointer here would
            // form a cycle that keeps both alive. The reference to the watch stays valid because
            // it lies inside the state, which the tick locks first.
            std::weak_ptr<TransferState> weak = state;
            // Rounds up, so a tiny window such as 0.0004 s becomes 1 ms and not a timer of zero
            // length.
            const auto interval = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(window));
            watch.timer = WatchdogTimer::start(interval, [weak, &watch] {
                if (auto strong = weak.lock()) strong->checkStall(watch);
            });
        }
    }

    StreamCallbacks callbacks;
    callbacks.onResponse = [&](const HttpResponse& head) -> Disposition {
        // Runs before the partial file is opened, so a hook that throws to refuse the answer
        // leaves the bytes on disk untouched.
        if (transfer.onResponse) transfer.onResponse(head);
        if (!head.isSuccess()) return Disposition::allow;  // body dropped; the caller judges the status

        std::int64_t start = 0;
        if (head.status == 206) {
            // Appending is only sound when the server continues exactly where
            // the partial file ends.
            const auto served = contentRangeStart(head.header("Content-Range"));
            // A 206 without a readable start is refused as well, since nothing then shows where
            // its bytes belong.
            if (!served || *served != resumeOffset) throw ResumeOffsetMismatch(resumeOffset, served);
            start = resumeOffset;
        }
        std::int64_t expected = -1;
        // The size meant is that of the whole file. Resuming at 400, "bytes 400-999/1000" gives
        // 1000 directly; with an unknown total, a Content-Length of 600 counts only the rest and
        // 400 + 600 gives the same.
        if (const auto total = contentRangeTotal(head.header("Content-Range"))) {
            expected = *total;
        } else if (head.expectedContentLength >= 0) {
            expected = start + head.expectedContentLength;
        }
        // Of an answer larger than the file may be only the start is read
        // (to tell an error page), and the bytes on disk stay as they were.
        if (transfer.maxSize >= 0 && expected > transfer.maxSize) {
            std::lock_guard guard(state->lock);
            state->tooLong = true;
            state->announced = expected;
            return Disposition::allow;
        }
        // Opened without O_TRUNC because a 206 must keep the existing bytes; other 2xx answers
        // truncate in a separate step below.
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::exception_ptr failure;
        if (fd < 0) {
            failure = std::make_exception_ptr(fs::filesystem_error("cannot open partial file", to, lastError()));
        } else if (head.status == 206) {
            // The file may have changed since the offset was measured. One that has vanished was
            // just created empty by the open, and its size of 0 no longer matches a nonzero
            // offset.
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                failure = std::make_exception_ptr(fs::filesystem_error("cannot read partial file", to, lastError()));
            } else if (info.st_size != resumeOffset) {
                ::close(fd);
                throw ResumeOffsetMismatch(resumeOffset, static_cast<std::int64_t>(info.st_size));
            } else if (::lseek(fd, 0, SEEK_END) < 0) {
                failure = std::make_exception_ptr(fs::filesystem_error("cannot seek partial file", to, lastError()));
            }
        } else if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
            failure = std::make_exception_ptr(fs::filesystem_error("cannot truncate partial file", to, lastError()));
        }
        std::unique_ptr<ContentHasher> hasher;
        if (!failure && hashes) {
            try {
                hasher = std::make_unique<ContentHasher>(*transfer.hashAs, transfer.hashSize);
                // The digest covers the whole file, so a continued transfer first feeds the bytes
                // already on disk to the hasher.
                if (start > 0) hasher->updateFromFile(to, start);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            if (fd >= 0) ::close(fd);
            std::lock_guard guard(state->lock);
            // The client learns only that the transfer is cancelled; the recorded error is what
            // streamInto() throws after completion.
            state->writeError = failure;
            return Disposition::cancel;
        }

        std::lock_guard guard(state->lock);
        state->hasher = std::move(hasher);
        state->fd = fd;
        // Starts at the resume offset, so progress reports and the size bound apply to the whole
        // file and not just to this answer.
        state->bytesWritten = start;
        state->expectedTotal = expected;
        return Disposition::allow;
    };
    callbacks.onData = [&](const std::uint8_t* data, std::size_t size) -> bool {
        std::optional<std::pair<std::int64_t, std::int64_t>> report;
        bool failed = false;
        {
            std::lock_guard guard(state->lock);
            // Counted before anything can reject the chunk, so the watchdogs also see the progress
            // of bodies that are dropped.
            state->bytesReceived += static_cast<std::int64_t>(size);
            if (state->bodyStart.size() < kBodyStartBytes) {
                state->bodyStart.append(reinterpret_cast<const char*>(data),
                                        std::min(size, kBodyStartBytes - state->bodyStart.size()));
            }
            // An answer already known to be too long is read on only until the first 512 bytes are
            // collected; returning false then ends it.
            if (state->tooLong) return state->bodyStart.size() < kBodyStartBytes;
            // Compares with the room left instead of adding to bytesWritten, so a huge chunk
            // cannot overflow the sum. With a bound of 1000 and 990 written, a chunk of 20 exceeds
            // the 10 left and is dropped whole.
            if (state->fd >= 0 && !state->writeError && state->maxSize >= 0 &&
                static_cast<std::int64_t>(size) > state->maxSize - state->bytesWritten) {
                // Nothing past the bound reaches the disk.
                state->tooLong = true;
                return false;
            }
            if (state->fd >= 0 && !state->writeError) {
                if (writeAll(state->fd, data, size)) {
                    // Hashed only after the write succeeded, so the digest and bytesWritten
                    // describe the same bytes.
                    if (state->hasher) state->hasher->update(data, size);
                    state->bytesWritten += static_cast<std::int64_t>(size);
                    report.emplace(state->bytesWritten, state->expectedTotal);
                } else {
                    state->writeError =
                        std::make_exception_ptr(fs::filesystem_error("cannot write partial file", to, lastError()));
                }
            }
            failed = !report && state->writeError;
        }
        // Called after the lock is released, so a slow progress callback does not hold up the
        // watchdogs.
        if (report && transfer.onProgress) transfer.onProgress(report->first, report->second);
        return !failed;
    };

    std::optional<HttpResponse> response;
    std::exception_ptr transportError;
    // Whatever is thrown is held back, because the timers must be stopped and the descriptor
    // closed first.
    try {
        response = client.stream(transfer.request, callbacks, state->transferCancel);
    } catch (...) {
        transportError = std::current_exception();
    }

    // Completion: the watchdog stops, the file closes, and the first
    // matching reason decides the outcome.
    std::exception_ptr writeError;
    std::optional<TransferStalled> stalled;
    bool tooLong = false;
    std::optional<std::int64_t> announced;
    std::unique_ptr<ContentHasher> hasher;
    std::string bodyStart;
    int written = -1;
    {
        std::lock_guard guard(state->lock);
        for (StallWatch& watch : state->watches) {
            if (watch.timer) watch.timer->stop();
            watch.timer.reset();
        }
        // stop() does not wait for a tick that is already running; that tick may be blocked on
        // this lock and will return once it sees the flag.
        state->finished = true;
        written = state->fd;
        state->fd = -1;
        writeError = state->writeError;
        if (state->stalledBy)
            stalled.emplace(state->stalledBy->minBytes, state->stalledBy->window, state->stalledBy->givesUp);
        tooLong = state->tooLong;
        announced = state->announced;
        hasher = std::move(state->hasher);
        bodyStart = std::move(state->bodyStart);
    }
    // The bytes reach the disk before the file may be moved into place: a
    // power cut after the move must not leave a model that is there but
    // short. A failure here is a failed write, whatever the transfer said.
    if (written >= 0) {
        int error = 0;
        // An interrupted sync is repeated. EINVAL means the file does not support syncing and is
        // not counted as a failure.
        while (::fsync(written) != 0) {
            if (errno == EINTR) continue;
            if (errno != EINVAL) error = errno;
            break;
        }
        // close() is not repeated: after EINTR the descriptor may already be released, and its
        // number could belong to another thread's file.
        if (::close(written) != 0 && error == 0 && errno != EINTR) error = errno;
        if (error != 0 && !writeError) {
            writeError = std::make_exception_ptr(
                fs::filesystem_error("cannot write partial file", to, std::error_code(error, std::generic_category())));
        }
    }
    // The order matters: exceeding the bound, a stall or a failed write makes this code end the
    // transfer itself, which can also surface as a transport error. The specific reasons are
    // therefore tested before the general one.
    if (tooLong) throw BodyTooLong(transfer.maxSize, announced, std::move(bodyStart));
    if (stalled) throw *stalled;
    if (writeError) std::rethrow_exception(writeError);
    if (transportError) std::rethrow_exception(transportError);
    TransferOutcome outcome{std::move(*response), std::nullopt};
    // A hasher exists only if the file was opened for a 2xx answer; other outcomes carry no
    // digest.
    if (hasher && outcome.response.isSuccess()) outcome.digest = hasher->finalHex();
    return outcome;
}

std::optional<std::string> resumeValidator(const HttpResponse& response) {
    // If-Range requires a strong comparison, so a weak tag, marked by "W/", is passed over in
    // favour of Last-Modified.
    if (auto etag = response.header("ETag"); etag && !text::startsWith(*etag, "W/")) return etag;
    if (auto modified = response.header("Last-Modified")) return modified;
    return std::nullopt;
}

fs::path validatorFileOf(const fs::path& partial) {
    fs::path file = partial;
    // The += operator appends to the file name itself, so "a.part" becomes "a.part.etag"; the /
    // operator would make a path below it.
    file += ".etag";
    return file;
}

void clearPartial(const fs::path& partial) {
    // Errors are dropped because either file may well not exist.
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(validatorFileOf(partial), ignored);
}

// An offset of 400 asks for "bytes=400-", everything from there to the end. If the If-Range
// validator no longer matches, the server answers 200 with the whole file, and streamInto()
// truncates and starts over.
void ResumePlan::applyTo(HttpRequest& request) const {
    if (kind != Kind::resume) return;
    request.setHeader("Range", "bytes=" + std::to_string(offset) + "-");
    if (validator) request.setHeader("If-Range", *validator);
}

// With an expected size of 1000, 400 bytes on disk give a resume from 400, and 1000 or more give
// maybeComplete. With an unknown size, any bytes on disk are resumed.
ResumePlan planResume(const fs::path& partial, std::int64_t expectedSize, bool requireValidator) {
    ResumePlan plan;
    const std::int64_t onDisk = sizeOnDisk(partial);
    if (onDisk == 0) return plan;
    const auto stored = vd::paths::readFileIfReadable(validatorFileOf(partial));
    // A validator file that is blank after trimming counts as no validator.
    if (const auto trimmed = stored ? text::trimmedUtf8(*stored) : std::nullopt; trimmed && !trimmed->empty())
        plan.validator = *trimmed;
    if (!plan.validator && requireValidator) {
        // Bytes nobody can vouch for are never continued.
        clearPartial(partial);
        return plan;
    }
    plan.offset = onDisk;
    plan.kind = expectedSize < 1 || onDisk < expectedSize ? ResumePlan::Kind::resume : ResumePlan::Kind::maybeComplete;
    return plan;
}

// With a minBackoff of 1, attempts 1, 2 and 3 wait 1, 2 and 4 seconds. A server hint of 90 is cut
// to 30 and then wins over those.
double retryDelay(int attempt, double minBackoff, std::optional<double> serverHint) {
    const double exponential = minBackoff * std::pow(2.0, attempt - 1);
    const double hint = serverHint && !std::isnan(*serverHint) ? std::min(*serverHint, kMaxHintSeconds) : 0.0;
    double wait = std::max(exponential, hint);
    // The negated test turns NaN as well as negative values into no wait.
    if (!(wait >= 0)) wait = 0;
    return std::min(wait, kMaxWaitSeconds);
}

bool waitUnlessCancelled(double seconds, const CancelToken& cancel) {
    if (cancel.isCancelled()) return false;
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    // Declared after the mutex and the condition variable that its callback uses, so it is
    // destroyed before them.
    const auto registration = cancel.onCancel([&] {
        std::lock_guard lock(mutex);
        cancelled = true;
        wake.notify_all();
    });
    // SECONDS must be finite and small enough for a 64-bit nanosecond count; the one-day cap in
    // retryDelay() ensures this for download().
    const auto nanos = std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
    std::unique_lock lock(mutex);
    // The predicate ignores spurious wake-ups and also catches a cancellation that came before the
    // wait began.
    wake.wait_for(lock, nanos, [&] { return cancelled; });
    return !cancelled;
}

namespace {

// Rethrows the stored exception to sort it by type. Types not named here, such as a filesystem
// error from a failed write, are not retried.
bool retryableByDefault(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetError& e) {
        // TLS failures are retried even where isTransient() does not count them.
        return e.isTransient() || e.code() == NetErrorCode::tls;
    } catch (const TransferStalled& e) {
        return !e.gaveUp;
    } catch (const ResumeOffsetMismatch&) {
        return true;
    } catch (const SizeMismatch&) {
        return true;
    } catch (const BodyTooLong&) {
        return false;
    } catch (const DigestMismatch&) {
        return false;
    } catch (const HttpStatusFailure& e) {
        // A 416 is worth another attempt because download() has cleared the partial file by then,
        // so the next request carries no Range.
        return e.status >= 500 || e.status == 416 || e.status == 429;
    } catch (...) {
        return false;
    }
}

}  // namespace

void download(const HttpClient& client, const ResumableDownload& file, const CancelToken& cancel) {
    const fs::path validatorFile = validatorFileOf(file.partial);
    // At least one attempt is made, even for a count of zero or less.
    const int maxAttempts = std::max(file.maxAttempts, 1);
    for (int attempt = 1;; ++attempt) {
        if (cancel.isCancelled()) throw NetError(NetErrorCode::cancelled, "cancelled");
        Transfer transfer;
        // Copied afresh for each attempt, so the Range and If-Range of an earlier one are not
        // carried over.
        transfer.request = file.request;
        transfer.partial = file.partial;
        transfer.minStallBytes = file.minStallBytes;
        transfer.stallWindow = file.stallWindow;
        transfer.giveUpBytes = file.giveUpBytes;
        transfer.giveUpWindow = file.giveUpWindow;
        transfer.onProgress = file.onProgress;
        transfer.maxSize = file.maxSize;
        if (file.digest) {
            transfer.hashAs = file.digest->kind;
            // Prefers the bound, where 0 is a real size for an empty file, then a known expected
            // size; -1 means the size is unknown.
            transfer.hashSize = file.maxSize >= 0 ? file.maxSize : file.expectedSize >= 1 ? file.expectedSize : -1;
        }

        // Continue the bytes on disk when they can only be a head of the
        // file asked for; a partial file as long as the whole one cannot
        // be told from a different file of that size, so it starts over.
        const ResumePlan plan = planResume(file.partial, file.expectedSize, !file.resumeWithoutValidator);
        // The plan stays maybeComplete, so applyTo() adds no headers and the offset stays 0: the
        // whole file is requested.
        if (plan.kind == ResumePlan::Kind::maybeComplete) clearPartial(file.partial);
        plan.applyTo(transfer.request);
        if (plan.kind == ResumePlan::Kind::resume) transfer.resumeOffset = plan.offset;
        // Captures by reference, which holds because streamInto() calls it only while this
        // attempt's variables are alive.
        transfer.onResponse = [&](const HttpResponse& head) {
            if (file.judge) {
                file.judge(head);
            } else if (!head.isSuccess()) {
                throw HttpStatusFailure(head.status);
            }
            // The validator belongs to the answer that began the bytes.
            if (head.status == 206 || !head.isSuccess()) return;
            if (const auto value = resumeValidator(head)) {
                try {
                    vd::paths::writeFileAtomically(validatorFile, *value);
                } catch (const std::exception&) {
                    // Without a validator the next attempt is only guarded by the range.
                }
            } else {
                // This answer replaces the bytes on disk, so a validator left from an earlier
                // answer would vouch for the wrong content.
                std::error_code ignored;
                fs::remove(validatorFile, ignored);
            }
        };

        std::exception_ptr error;
        bool final = false;
        try {
            const TransferOutcome outcome = streamInto(client, transfer, cancel);
            const HttpResponse& response = outcome.response;
            // Reached when a judge let a status outside 2xx pass; its body was dropped, so there
            // is no file to accept.
            if (!response.isSuccess()) throw HttpStatusFailure(response.status);
            const std::int64_t size = sizeOnDisk(file.partial);
            if (file.expectedSize >= 1 && size != file.expectedSize) throw SizeMismatch(file.expectedSize, size);
            if (file.digest) {
                std::string actual;
                // The digest taken during the transfer counts only if the size assumed for it was
                // the real one, as a git blob id includes the size. With a bound of 2000 and a
                // file of 1500 bytes, the file is read again and hashed with 1500.
                if (outcome.digest && transfer.hashSize == size) {
                    actual = *outcome.digest;
                } else {
                    ContentHasher whole(file.digest->kind, size);
                    whole.updateFromFile(file.partial);
                    actual = whole.finalHex();
                }
                requireDigest(*file.digest, actual);
            }
            std::error_code ignored;
            // Only the validator goes; the complete partial file stays for the caller to move.
            fs::remove(validatorFile, ignored);
            return;
        } catch (const BodyTooLong&) {
            // A file that is not the one listed: neither kept nor asked again.
            clearPartial(file.partial);
            error = std::current_exception();
            final = true;
        } catch (const DigestMismatch&) {
            clearPartial(file.partial);
            error = std::current_exception();
            final = true;
        } catch (const ResumeOffsetMismatch&) {
            // The bytes on disk cannot be continued; start over.
            clearPartial(file.partial);
            error = std::current_exception();
        } catch (const SizeMismatch& mismatch) {
            // A short body is continued next time; a long one cannot be.
            if (mismatch.actual > mismatch.expected) clearPartial(file.partial);
            error = std::current_exception();
        } catch (const HttpStatusFailure& failure) {
            // The server has nothing at the requested offset, so the bytes on disk cannot be a
            // usable head of its file.
            if (failure.status == 416) clearPartial(file.partial);
            error = std::current_exception();
        } catch (const TransferStalled& stall) {
            // A dead transfer ends the download; its bytes stay for the next.
            error = std::current_exception();
            final = stall.gaveUp;
        } catch (...) {
            error = std::current_exception();
        }
        // Cancelling makes the transfer fail with some error of its own, so the caller's token is
        // checked first and the outcome is reported as cancelled.
        if (cancel.isCancelled()) throw NetError(NetErrorCode::cancelled, "cancelled");
        // A final error is not offered to isRetryable, so a custom rule cannot revive it.
        const bool retryable = !final && (file.isRetryable ? file.isRetryable(error) : retryableByDefault(error));
        // With maxAttempts at 3 there are at most two waits, and the third failure goes to the
        // caller unchanged.
        if (attempt >= maxAttempts || !retryable) std::rethrow_exception(error);
        const double wait = retryDelay(attempt, file.minBackoff);
        if (file.onRetry) file.onRetry(attempt, error, wait);
        if (!waitUnlessCancelled(wait, cancel)) throw NetError(NetErrorCode::cancelled, "cancelled");
    }
}

}  // namespace vd::net::hub
