#pragma once

// An open file descriptor, closed on every way out of its owner's scope.

#include <unistd.h>

namespace vd::sys {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Gives the descriptor up, to a caller that closes it itself because the
    // close's own failure matters (a written file's last error).
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace vd::sys
