#pragma once

// Word from the sound server that its sources changed: a source (an input
// device or a sink's monitor) appeared or went, or the server's defaults
// changed. The server pushes these over a connection of the watch's own, so
// nothing polls. What changed is not said: the listener reads the lists
// again (PulseClient).

#include <functional>
#include <memory>

namespace vd::audio {

class SourceWatch {
public:
    // Connects and subscribes; throws AudioError(noServer) when no server
    // runs, and an AudioError whose serverTimedOut() holds when it does not
    // answer within three seconds. ON_CHANGE is called on the watch's own
    // audio thread, once per change, and once more when the server goes
    // away (its sources are gone with it). The watch then connects again,
    // a quarter of a second later and then at growing pauses of at most
    // two seconds, one connection at a time (a try the server leaves
    // unanswered for three seconds is let go); once a server answers
    // again (restarted, or another on the same address) it listens there
    // and calls ON_CHANGE, since anything may have changed meanwhile.
    // ON_CHANGE must return quickly and must not destroy the watch.
    explicit SourceWatch(std::function<void()> onChange);
    // Once it returns, ON_CHANGE runs no more.
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Whether the watch listens now: false from the server's going until it
    // listens again.
    bool connected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::audio
