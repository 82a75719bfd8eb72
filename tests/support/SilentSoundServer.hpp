#pragma once

// A sound server that takes connections and never answers them, as a
// PulseAudio server stopped with SIGSTOP does: the client's connection is
// made, and libpulse then waits for the server's reply without end. Put
// PULSE_SERVER at address() while it lives. Letting it go closes every
// connection it took, so whoever still waits on it is let go too.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempHome.hpp"

namespace vd::test {

class SilentSoundServer {
public:
    SilentSoundServer() : SilentSoundServer(std::string()) {}
    // Listening at SOCKET_PATH (free), as a server that came back stuck at
    // the address of one that went away; empty: a fresh folder of its own.
    explicit SilentSoundServer(const std::string& socketPath) {
        path_ = socketPath.empty() ? (dir_ / "native").string() : socketPath;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (listener_ < 0 || path_.size() >= sizeof(address.sun_path))
            throw std::runtime_error("cannot make the silent sound server's socket");
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 64) != 0)
            throw std::runtime_error("cannot listen on " + path_);
        acceptor_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{listener_, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0) continue;
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::lock_guard guard(lock_);
                taken_.push_back(fd);
            }
        });
    }

    ~SilentSoundServer() {
        stop_ = true;
        acceptor_.join();
        ::close(listener_);
        std::lock_guard guard(lock_);
        for (int fd : taken_) ::close(fd);
    }

    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    std::string address() const { return "unix:" + path_; }

    // How many connections were made to it so far.
    int connections() const {
        std::lock_guard guard(lock_);
        return static_cast<int>(taken_.size());
    }

private:
    TempDir dir_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::vector<int> taken_;
};

}  // namespace vd::test
