/*
 * Runs a thread that alternates between queued work, pending X events and a poll on both the
 * connection and a non-blocking pipe. Other threads change the shared state first and then write a
 * byte to the pipe, so the loop finds the change when it wakes. Starting and stopping share one
 * lock and one teardown, while the work queue has a lock of its own.
 */
#include "platform/x11/X11EventLoop.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/sys/Logger.hpp"
#include "platform/x11/X11Connection.hpp"

namespace vd::x11 {

namespace {

const vd::sys::Logger& logger() {
    static const vd::sys::Logger log("x11", "connection");
    return log;
}

void noteLost(const std::string& what) {
    logger().write(vd::sys::LogType::error, "the X server went away; " + what + " stopped");
}

}  // namespace

EventLoop::~EventLoop() { stop(); }

void EventLoop::wake() {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wakeWrite_, &byte, 1);
}

void EventLoop::end() {
    // A loop that ended by itself is still joinable and is joined here too. The pipe closes only
    // afterwards, because the thread polls and reads it.
    if (thread_.joinable()) {
        stopping_ = true;
        wake();
        thread_.join();
    }
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    running_ = false;
}

bool EventLoop::start(Display* display, Handler handler, std::string what) {
    std::lock_guard guard(mutex_);
    end();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        closeDisplay(display);
        return false;
    }
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this, display, handler = std::move(handler), what = std::move(what)]() mutable {
        loop(display, std::move(handler), what);
        closeDisplay(display);
        // Falls only after the display is closed, so a false value also means the thread is done
        // with the connection.
        running_ = false;
    });
    return true;
}

void EventLoop::stop() {
    std::lock_guard guard(mutex_);
    end();
}

bool EventLoop::run(const std::function<void(Display*)>& work) {
    if (!running_) return false;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    {
        std::lock_guard guard(workMutex_);
        work_.push_back([&work, done](Display* d) {
            work(d);
            done->set_value();
        });
    }
    wake();
    // The loop may end before it takes the work: give up then.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (!running_) {
            std::lock_guard guard(workMutex_);
            work_.clear();
            // The work may have finished just before the loop ended; asking once more tells done
            // from dropped.
            return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }
    }
    return true;
}

void EventLoop::loop(Display* display, Handler handler, const std::string& what) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // Once the server is gone every call on DISPLAY fails at once: nothing
    // more is asked of it, and the thread ends.
    const auto lost = [&] {
        if (!connectionLost(display)) return false;
        noteLost(what);
        return true;
    };
    for (;;) {
        std::vector<std::function<void(Display*)>> work;
        {
            std::lock_guard guard(workMutex_);
            // Swapped out so that the lock is free while the work runs; anything queued meanwhile
            // waits for the next round.
            work.swap(work_);
        }
        for (auto& w : work) w(display);
        if (lost()) return;
        // Drained before polling: events Xlib has already read into its own queue would not make
        // the socket readable.
        while (XPending(display) > 0) {
            // XPending may itself be the call that finds the loss, hence the check before
            // XNextEvent.
            if (lost()) return;
            XEvent event;
            XNextEvent(display, &event);
            try {
                handler(display, event);
            } catch (...) {
                // A receiver's failure must not end the loop.
            }
        }
        if (lost()) return;
        if (stopping_) return;
        fds[0].revents = fds[1].revents = 0;
        // A failed poll, such as one interrupted by a signal, starts the round over.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) {
            char buffer[64];
            // Reads until the pipe is empty, so several wakes cost one round and the next poll can
            // sleep.
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            noteLost(what);
            return;
        }
    }
}

}  // namespace vd::x11
