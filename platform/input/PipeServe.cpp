/*
 * Writes a clip to several pipes side by side on one loop: serve() puts in what fits at once, and
 * only a pipe that fills up is kept in the map with a writability watch. The watch then moves the
 * bytes on, while a sweep timer ends the readers that stall or run out of time. Every served pipe
 * but those dropped by clear() ends in close(), which reports the result. The map, the timer and
 * the id counter carry no lock, so all of it belongs on the loop's thread.
 */
#include "platform/input/PipeServe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/input/GLibLoop.hpp"
#include "platform/sys/Logger.hpp"

namespace vd::input::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kServeSweep = std::chrono::milliseconds(250);

}  // namespace

PipeServer::PipeServer(GLibLoop& loop, const vd::sys::Logger& log) : loop_(loop), log_(log) {}

PipeServer::~PipeServer() = default;

void PipeServer::serve(Fd pipe, std::shared_ptr<const void> holder, const std::string* bytes,
                       std::function<void(bool)> onFinished) {
    Serve serve{std::move(pipe)};
    serve.holder = std::move(holder);
    serve.bytes = bytes;
    serve.onFinished = std::move(onFinished);
    if (!serve.bytes) return close(std::move(serve), false);
    if (serving_.size() >= kMaxServes) {
        log_.write(vd::sys::LogType::defaultType, "clipboard: " + std::to_string(kMaxServes) +
                                                      " readers are being served already; one more is refused");
        return close(std::move(serve), false);
    }
    const int flags = ::fcntl(serve.pipe.fd, F_GETFL);
    if (flags >= 0) ::fcntl(serve.pipe.fd, F_SETFL, flags | O_NONBLOCK);
    const PipeWrite first = writeAvailable(serve.pipe.fd, *serve.bytes, serve.done);
    if (first != PipeWrite::waiting) return close(std::move(serve), first == PipeWrite::whole);
    serve.started = serve.moved = Clock::now();
    // The watch keeps this id, not an iterator: once the entry is erased the lookup fails and the
    // watch ends itself.
    const std::uint64_t id = ++serves_;
    serve.watch = loop_.watchFdWritable(serve.pipe.fd, [this, id](bool hungUp) {
        const auto it = serving_.find(id);
        if (it == serving_.end()) return false;
        Serve& s = it->second;
        const std::size_t before = s.done;
        const PipeWrite r = hungUp ? PipeWrite::closed : writeAvailable(s.pipe.fd, *s.bytes, s.done);
        if (r == PipeWrite::waiting) {
            if (s.done != before) s.moved = Clock::now();
            return true;
        }
        // Zeroed so that finish() does not remove a watch which the false below already ends.
        s.watch = 0;  // gone with this answer
        finish(it, r == PipeWrite::whole);
        return false;
    });
    serving_.emplace(id, std::move(serve));
    if (!sweep_) sweep_ = loop_.after(kServeSweep, [this] { sweep(); });
}

void PipeServer::finish(std::map<std::uint64_t, Serve>::iterator it, bool whole) {
    if (it->second.watch) loop_.remove(it->second.watch);
    // Taken out of the map before close() runs onFinished, so a callback that calls serve() finds
    // the slot free.
    Serve serve = std::move(it->second);
    serving_.erase(it);
    close(std::move(serve), whole);
}

void PipeServer::close(Serve serve, bool whole) {
    // The reader sees the end of the bytes before it is told of them.
    ::close(serve.pipe.fd);
    // Keeps Fd's destructor from closing the same number again, when it may already belong to
    // another file.
    serve.pipe.fd = -1;
    if (serve.onFinished) serve.onFinished(whole);
}

void PipeServer::sweep() {
    sweep_ = 0;
    const auto now = Clock::now();
    for (auto it = serving_.begin(); it != serving_.end();) {
        // finish() erases the current entry, which leaves a std::map's other iterators valid.
        const auto next = std::next(it);
        const Serve& s = it->second;
        if (now - s.moved >= kServeStall || now - s.started >= kServeTime) {
            log_.write(vd::sys::LogType::defaultType,
                       "clipboard: a reader took " + std::to_string(s.done) + " of " +
                           std::to_string(s.bytes->size()) + " bytes and " +
                           (now - s.moved >= kServeStall ? "stopped reading" : "took too long") +
                           "; its pipe is closed");
            finish(it, false);
        }
        it = next;
    }
    // Armed again only while a reader is left, so an idle server has no timer.
    if (!serving_.empty()) sweep_ = loop_.after(kServeSweep, [this] { sweep(); });
}

void PipeServer::clear() {
    for (auto& [id, serve] : serving_) {
        if (serve.watch) loop_.remove(serve.watch);
    }
    serving_.clear();
    if (sweep_) loop_.remove(sweep_);
    sweep_ = 0;
}

}  // namespace vd::input::detail
