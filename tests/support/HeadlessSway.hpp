#pragma once

// A headless sway for the tests that need a wlroots compositor: sway
// refuses to run as root, so as root it runs as an unprivileged user of
// the tests' own, with a runtime folder of its own that user owns.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vd::test {

// The user sway runs as: this one, or as root the tests' own unprivileged
// user (made on first use); none, WHY then saying why.
std::optional<uid_t> swayUser(std::string* why);

// The command that runs SWAY with CONFIG, headless with the pixman
// renderer and no input devices, its XDG_RUNTIME_DIR RUNTIME and its HOME
// HOME, as swayUser(); and the environment to start it with.
std::vector<std::string> swayCommand(const std::string& sway, const std::filesystem::path& config,
                                     const std::filesystem::path& runtime, const std::filesystem::path& home);
std::vector<std::string> swayEnvironment(const std::filesystem::path& runtime);

// The smallest session: sway alone, without Xwayland or a bus, in a
// folder of its own that goes with it. SOCKET is its Wayland socket's full
// path once it runs; FAILURE says why it does not.
struct HeadlessSway {
    std::filesystem::path dir;
    pid_t pid = 0;
    std::string socket;
    std::string failure;

    HeadlessSway();
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;
};

}  // namespace vd::test
