#pragma once

// A task the shared executor runs every interval, one run at a time, until
// the beat is stopped or goes: a periodic poll that needs no thread of its
// own and wakes no event loop.

#include <chrono>
#include <functional>
#include <memory>

namespace vd::exec {

class Beat {
public:
    Beat() = default;
    ~Beat();
    Beat(const Beat&) = delete;
    Beat& operator=(const Beat&) = delete;

    // Runs TICK on the executor INTERVAL from now, then INTERVAL after each
    // run ends; a beat already running is left as it is.
    void start(std::chrono::milliseconds interval, std::function<void()> tick);
    // No run starts after this returns (one under way may finish).
    void stop();
    bool running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vd::exec
