#pragma once

// One thread that reads the events of one display connection until it is
// stopped or the server goes away (the loop then ends and says so in the
// log, once). A pipe wakes it to stop, or to run work
// queued from other threads on the connection's own thread (Xlib calls on a
// connection stay on one thread).

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace vd::x11 {

class EventLoop {
public:
    using Handler = std::function<void(_XDisplay* display, _XEvent& event)>;

    EventLoop() = default;
    ~EventLoop();  // stops
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs HANDLER for every event of DISPLAY, opened by openDisplay, on a
    // new thread; the loop closes DISPLAY when it ends. WHAT names the
    // connection's use in the log ("the key watcher"). A running loop is
    // stopped first. False when no wake-up pipe can be made (DISPLAY is
    // then closed).
    bool start(_XDisplay* display, Handler handler, std::string what);
    // Once it returns, the handler runs no more. Safe to repeat.
    void stop();
    bool running() const { return running_.load(); }

    // Runs WORK on the loop's thread with the display and waits for it;
    // false when the loop is not running.
    bool run(const std::function<void(_XDisplay*)>& work);

private:
    void wake();
    // Joins the thread and closes the pipe; mutex_ held.
    void end();
    void loop(_XDisplay* display, Handler handler, const std::string& what);

    std::mutex mutex_;  // serialises start and stop
    std::thread thread_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::mutex workMutex_;
    std::vector<std::function<void(_XDisplay*)>> work_;
};

}  // namespace vd::x11
