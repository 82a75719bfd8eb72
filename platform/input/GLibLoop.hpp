#pragma once

// Internal to platform/input: the one thread the Wayland desktops' input
// runs on. GDBus hands its signals to the main context that was the
// thread's default when they were subscribed, and a Wayland connection's
// events are read by one thread: both live on this loop, and every call
// that touches them is run here (call() waits for it, post() does not).

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace vd::input::detail {

class GLibLoop {
public:
    GLibLoop();
    ~GLibLoop();  // quits the loop and joins its thread
    GLibLoop(const GLibLoop&) = delete;
    GLibLoop& operator=(const GLibLoop&) = delete;

    GMainContext* context() const { return context_; }
    bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs WORK on the loop's thread (at once when already on it).
    void post(std::function<void()> work);

    // Runs WORK on the loop's thread and returns its result; rethrows what
    // it throws.
    template <typename F>
    auto call(F&& work) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (onLoopThread()) return work();
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post([promise, &work] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    promise->set_value();
                } else {
                    promise->set_value(work());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    // Calls ON_READY on the loop whenever FD is readable (or hung up); it
    // returns false to stop watching. The number removes the watch.
    unsigned watchFd(int fd, std::function<bool(bool hungUp)> onReady);
    // The same whenever FD takes more to write (or its reader has gone).
    unsigned watchFdWritable(int fd, std::function<bool(bool hungUp)> onReady);
    // Calls WORK on the loop after DELAY, once.
    unsigned after(std::chrono::milliseconds delay, std::function<void()> work);
    // Removes a watch or a delayed call that has not run; on the loop.
    void remove(unsigned source);

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace vd::input::detail
