#pragma once

// Internal to platform/input: our own clip served to its readers from a
// GLibLoop, each reader's pipe written as it drains, so a slow or stalled
// reader holds up neither the loop (and the dictation's paste on it) nor
// the readers after it. The wlroots data-control client and GNOME's remote
// desktop session both serve through it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/input/Pipes.hpp"

namespace vd::sys {
class Logger;
}

namespace vd::input::detail {

class GLibLoop;

// A reader that takes none of its bytes for this long has stopped reading:
// its pipe is closed. One that goes on reading may take up to this long over
// one format (a large image to a slow reader).
inline constexpr std::chrono::milliseconds kServeStall{2000};
inline constexpr std::chrono::milliseconds kServeTime{30000};
// Readers served at once; one more finds its pipe closed at once. They
// share the clip's bytes: what a reader costs is its pipe.
inline constexpr std::size_t kMaxServes = 32;

class PipeServer {
public:
    // Serves on LOOP; says a reader cut off, or refused, to LOG.
    PipeServer(GLibLoop& loop, const vd::sys::Logger& log);
    // clear() must have run on the loop before the server goes.
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // On the loop: writes BYTES (none: the reader asked for a type we do
    // not hold), which HOLDER keeps alive, to PIPE as it drains, then
    // closes it and calls ON_FINISHED on the loop with whether all of it
    // went. A reader that has gone, stopped reading or taken too long, or
    // one over kMaxServes, has its pipe closed and is not whole. A pipe
    // that takes everything at once finishes before serve() returns.
    void serve(Fd pipe, std::shared_ptr<const void> holder, const std::string* bytes,
               std::function<void(bool whole)> onFinished);

    // On the loop: closes every pipe still served, calling no ON_FINISHED.
    void clear();

    std::size_t serving() const { return serving_.size(); }

private:
    struct Serve {
        Fd pipe;
        std::shared_ptr<const void> holder;  // keeps BYTES
        const std::string* bytes = nullptr;
        std::size_t done = 0;
        std::function<void(bool)> onFinished;
        std::chrono::steady_clock::time_point started, moved;
        unsigned watch = 0;
    };
    void finish(std::map<std::uint64_t, Serve>::iterator it, bool whole);
    static void close(Serve serve, bool whole);
    void sweep();

    GLibLoop& loop_;
    const vd::sys::Logger& log_;
    std::map<std::uint64_t, Serve> serving_;
    std::uint64_t serves_ = 0;
    unsigned sweep_ = 0;
};

}  // namespace vd::input::detail
