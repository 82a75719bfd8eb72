// One transfer: the response body streams into the partial file while it
// arrives, and a watchdog on the executor cancels the transfer when it
// writes too little within a window of time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/exec/Executor.hpp"
#include "platform/exec/SerialQueue.hpp"

#include "speech/Shared/Download/FileDownloader.hpp"
#include "speech/Shared/Download/HFClient.hpp"
#include "speech/Shared/Download/StreamingDownloadInternal.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

// Every stall check of every transfer runs on this one queue, one at a time.
vd::exec::SerialQueue& watchdogQueue() {
    static vd::exec::SerialQueue* queue = new vd::exec::SerialQueue();  // lives for the whole process
    return *queue;
}

// Runs TICK on the watchdog queue every INTERVAL until stopped.
class WatchdogTimer : public std::enable_shared_from_this<WatchdogTimer> {
public:
    // Arming is a separate step after construction because weak_from_this yields nothing until a
    // shared_ptr owns the object. The constructor is private so that each timer is made this way.
    static std::shared_ptr<WatchdogTimer> start(std::chrono::milliseconds interval, std::function<void()> tick) {
        auto timer = std::shared_ptr<WatchdogTimer>(new WatchdogTimer(interval, std::move(tick)));
        timer->arm();
        return timer;
    }

    // No tick starts after this returns (one running now may finish).
    void stop() {
        std::lock_guard guard(lock_);
        // Cancelling the pending delay does not reach a fire that is already on the queue; the
        // flag stops that one, and also the arm that follows a running tick.
        stopped_ = true;
        pending_.cancel();
    }

private:
    WatchdogTimer(std::chrono::milliseconds interval, std::function<void()> tick)
        : interval_(interval), tick_(std::move(tick)) {}

    void arm() {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        // The delayed task holds only a weak reference, so a timer that has been dropped is not
        // kept alive by its own schedule.
        pending_ = vd::exec::Executor::shared().postAfter(interval_, [weak = weak_from_this()] {
            if (auto timer = weak.lock()) watchdogQueue().post([timer] { timer->fire(); });
        });
    }

    void fire() {
        {
            std::lock_guard guard(lock_);
            if (stopped_) return;
        }
        // Called without the timer's lock. The tick takes the lock of the transfer state, and
        // streamDownload calls stop while holding that one, so keeping both here could deadlock.
        tick_();
        // The next interval starts after the tick has ended, so ticks of one timer do not overlap.
        arm();
    }

    const std::chrono::milliseconds interval_;
    const std::function<void()> tick_;
    std::mutex lock_;
    bool stopped_ = false;
    vd::exec::Executor::Delayed pending_;
};

// The state of one transfer, shared by the transfer's thread and the
// watchdog; every field is read and written under `lock`.
struct TransferState {
    TransferState(fs::path destination, std::int64_t resumeOffset, std::string path, std::int64_t minStallBytes,
                  double stallWindow)
        : destination(std::move(destination)),
          resumeOffset(resumeOffset),
          path(std::move(path)),
          minStallBytes(minStallBytes),
          stallWindow(stallWindow) {}

    const fs::path destination;
    const std::int64_t resumeOffset;
    const std::string path;
    const std::int64_t minStallBytes;
    const double stallWindow;
    // Separate from the caller's token, so a stall ends this transfer without cancelling the
    // caller's whole operation.
    vd::exec::CancelToken transferCancel;

    std::mutex lock;
    // Stays -1 until a successful response has been accepted and its file is ready, and is -1
    // again after completion.
    int fd = -1;
    // Counts from the start of the file, so a resumed transfer includes the bytes that were there
    // before.
    std::int64_t bytesWritten = 0;
    // Stays -1 while the full size is unknown.
    std::int64_t expectedTotal = -1;
    // Holds the first file error; once it is set, no more data is written.
    std::exception_ptr writeError;
    bool finished = false;
    std::shared_ptr<WatchdogTimer> watchdog;
    std::int64_t bytesAtWindowStart = 0;
    bool stalled = false;

    // Compares the bytes written since the previous check with the minimum, then opens a new
    // window. With a minimum of 1000 and a window that began at 5000 bytes, 6000 now is enough,
    // while 5400 marks the transfer as stalled.
    void checkStall() {
        {
            std::lock_guard guard(lock);
            if (finished || stalled) return;
            const std::int64_t progress = bytesWritten - bytesAtWindowStart;
            bytesAtWindowStart = bytesWritten;
            if (progress >= minStallBytes) return;
            // Set before the cancel, so that streamDownload can tell a stall from a cancel by the
            // caller when the transfer ends.
            stalled = true;
        }
        FileDownloader::logger().warning("Download of " + path + " stalled (<" + std::to_string(minStallBytes) +
                                         " bytes in " + std::to_string(static_cast<long long>(stallWindow)) +
                                         "s); cancelling for retry.");
        // Logging and cancelling happen after the lock is released, so code that runs in response
        // to the cancel does not find it held.
        transferCancel.cancel();
    }
};

// An errno of 0 would make an error code that means success, so EIO takes its place.
std::error_code lastError() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

// "bytes START-END/TOTAL": the START, when present.
std::optional<std::int64_t> rangeStart(const std::optional<std::string>& contentRange) {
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
    // The number has to fill all the text before the dash, so "5x-9" is refused instead of being
    // read as 5.
    if (ec != std::errc() || end != text.data() + dash) return std::nullopt;
    return start;
}

// The last "/"-separated piece of "Content-Range", when it is a whole number.
std::optional<std::int64_t> rangeTotal(const std::optional<std::string>& contentRange) {
    // From "bytes 500-999/1000" this takes 1000; an unknown total, written as "*", gives none.
    // Text without a slash is tried as a whole.
    if (!contentRange) return std::nullopt;
    std::string_view text(*contentRange);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const auto slash = text.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    std::int64_t total = 0;
    const char* first = last.data();
    // from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (*first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last.data() + last.size(), total);
    if (ec != std::errc() || end != last.data() + last.size()) return std::nullopt;
    return total;
}

// A single write may take only part of the data, so the loop goes on with the rest; a call
// interrupted by a signal is repeated. On false, errno still holds the reason, and some of the
// data may already be in the file.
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

}  // namespace

ResumeOffsetMismatch::ResumeOffsetMismatch(std::int64_t expected, std::optional<std::int64_t> actual)
    : std::runtime_error(
          actual ? "server resumed at byte " + std::to_string(*actual) + " instead of " + std::to_string(expected)
                 : "server answered 206 without a usable Content-Range for byte " + std::to_string(expected)),
      expected(expected),
      actual(actual) {}

// Runs the transfer to its end and returns the response head, also for an unsuccessful status.
// File and transport errors are collected along the way and thrown only after the watchdog has
// stopped and the file is closed. The partial file is not removed here on failure.
vd::net::HttpResponse FileDownloader::streamDownload(
    const Request& file, const vd::net::HttpRequest& request, const fs::path& to, std::int64_t resumeOffset,
    const std::function<void(const vd::net::HttpResponse&)>& onResponse, const vd::exec::CancelToken& cancel) {
    const std::string& path = file.path;
    const std::int64_t minStallBytes = file.config.minStallBytes;
    const double stallWindow = file.config.stallWindow;
    const std::optional<vd::net::HttpClientConfig>& configuration = file.connection;
    const LiveBytesCallback& onProgress = file.onProgress;
    auto state = std::make_shared<TransferState>(to, resumeOffset, path, minStallBytes, stallWindow);

    // A cancel from the caller cancels this transfer; a transfer cancelled
    // before it starts sends nothing.
    if (cancel.isCancelled()) throw CancellationError();
    const auto forward = cancel.onCancel([token = state->transferCancel]() mutable { token.cancel(); });

    // A minimum below 1 byte or a window that is not positive switches the stall check off.
    if (minStallBytes >= 1 && stallWindow > 0) {
        // The state owns the timer, so a strong reference inside the tick would form a cycle that
        // keeps both alive.
        std::weak_ptr<TransferState> weak = state;
        // Rounded up, so that a window of 0.0005 s becomes 1 ms and not 0, which would tick
        // without any pause.
        const auto interval = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(stallWindow));
        auto watchdog = WatchdogTimer::start(interval, [weak] {
            if (auto strong = weak.lock()) strong->checkStall();
        });
        std::lock_guard guard(state->lock);
        state->watchdog = std::move(watchdog);
    }

    vd::net::StreamCallbacks callbacks;
    callbacks.onResponse = [&](const vd::net::HttpResponse& head) -> vd::net::Disposition {
        if (onResponse) onResponse(head);
        // No file is opened on this path, so an existing partial file keeps its bytes when the
        // server answers with an error.
        if (!head.isSuccess()) return vd::net::Disposition::allow;  // body dropped; the caller judges the status

        // Stays 0 for any success other than 206: the body is then taken as the whole file, and
        // the old content is cut off below, even if a resume was asked for.
        std::int64_t start = 0;
        if (head.status == 206) {
            // Appending is only sound when the server continues exactly where
            // the partial file ends.
            const auto served = rangeStart(head.header("Content-Range"));
            if (!served || *served != resumeOffset) throw ResumeOffsetMismatch(resumeOffset, served);
            start = resumeOffset;
        }
        // Opened without O_TRUNC because a resumed transfer must keep the existing bytes. A file
        // that has gone missing is created empty, and the size check then refuses any resume
        // offset above 0.
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::exception_ptr failure;
        if (fd < 0) {
            failure = std::make_exception_ptr(fs::filesystem_error("cannot open partial file", to, lastError()));
        } else if (head.status == 206) {
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                failure = std::make_exception_ptr(fs::filesystem_error("cannot read partial file", to, lastError()));
            } else if (info.st_size != resumeOffset) {
                ::close(fd);
                // The local file no longer has the length the request was based on, so appending
                // would leave a gap or duplicate bytes. Here the actual value is the size of the
                // file. The descriptor is not in the shared state yet, so it has to be closed
                // before the throw.
                throw ResumeOffsetMismatch(resumeOffset, static_cast<std::int64_t>(info.st_size));
            } else if (::lseek(fd, 0, SEEK_END) < 0) {
                failure = std::make_exception_ptr(fs::filesystem_error("cannot seek partial file", to, lastError()));
            }
        } else if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
            failure = std::make_exception_ptr(fs::filesystem_error("cannot truncate partial file", to, lastError()));
        }
        if (failure) {
            // The failure was built before this close, which could change errno.
            if (fd >= 0) ::close(fd);
            std::lock_guard guard(state->lock);
            // Kept in the state so that it can be thrown in place of the cancellation this return
            // causes.
            state->writeError = failure;
            return vd::net::Disposition::cancel;
        }

        // The total in Content-Range covers the whole file, while the content length covers only
        // this body. When resuming at 500 with an unknown total and a length of 500, the result is
        // 500 + 500 = 1000.
        std::int64_t expected = -1;
        if (const auto total = rangeTotal(head.header("Content-Range"))) {
            expected = *total;
        } else if (head.expectedContentLength >= 0) {
            expected = start + head.expectedContentLength;
        }
        std::lock_guard guard(state->lock);
        state->fd = fd;
        state->bytesWritten = start;
        state->expectedTotal = expected;
        return vd::net::Disposition::allow;
    };
    callbacks.onData = [&](const std::uint8_t* data, std::size_t size) -> bool {
        // Filled under the lock and passed on after its release, so a slow progress callback does
        // not hold up the stall check.
        std::optional<std::pair<std::int64_t, std::int64_t>> report;
        bool failed = false;
        {
            std::lock_guard guard(state->lock);
            // Data of a response that was not accepted finds no descriptor and is dropped, which
            // does not count as a failure.
            if (state->fd >= 0 && !state->writeError) {
                if (writeAll(state->fd, data, size)) {
                    state->bytesWritten += static_cast<std::int64_t>(size);
                    report.emplace(state->bytesWritten, state->expectedTotal);
                } else {
                    state->writeError =
                        std::make_exception_ptr(fs::filesystem_error("cannot write partial file", to, lastError()));
                }
            }
            failed = !report && state->writeError;
        }
        if (report && onProgress) onProgress(report->first, report->second);
        return !failed;
    };

    std::optional<vd::net::HttpResponse> response;
    std::exception_ptr transportError;
    try {
        const vd::net::HttpClient client = configuration ? vd::net::HttpClient(*configuration) : HFClient::session();
        response = client.stream(request, callbacks, state->transferCancel);
    } catch (...) {
        // Held back so that the cleanup below runs on every outcome.
        transportError = std::current_exception();
    }

    // Completion: the watchdog stops, the file closes, and the first
    // matching reason decides the outcome.
    std::exception_ptr writeError;
    bool stalled = false;
    {
        std::lock_guard guard(state->lock);
        // Stopping does not wait for a check that has already begun; that one needs this lock and
        // then returns because finished is set.
        if (state->watchdog) state->watchdog->stop();
        state->watchdog.reset();
        state->finished = true;
        if (state->fd >= 0) ::close(state->fd);
        state->fd = -1;
        writeError = state->writeError;
        stalled = state->stalled;
    }
    // A stall and a file error both cancel the transfer, so the client may report no more than a
    // cancellation. They are tested first to keep the real cause, and with it the decision whether
    // to retry.
    if (stalled) throw DownloadError::stalled(path, stallWindow);
    if (writeError) std::rethrow_exception(writeError);
    if (transportError) std::rethrow_exception(transportError);
    if (response && response->status > 0) return *response;
    throw DownloadError::invalidResponse();
}

}  // namespace vd::speech
