#pragma once

// A private X server (Xvfb) for one test executable: it picks a free display
// number itself, and DISPLAY names it while the object lives. The server
// dies with the test process even when that crashes.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vd::test {

class XvfbServer {
public:
    // Starts Xvfb with one WIDTH × HEIGHT, 24-bit screen (1280 × 800 unless
    // a test needs a small screen) and waits until it accepts clients;
    // throws on failure.
    explicit XvfbServer(int width = 1280, int height = 800);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool installed();
    // ":N"
    const std::string& display() const { return display_; }

private:
    std::string display_;
    std::string previousDisplay_;
    bool hadPreviousDisplay_ = false;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

}  // namespace vd::test
