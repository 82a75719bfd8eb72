#pragma once

// Internal to platform/input: sway's IPC (the i3 protocol over the socket
// SWAYSOCK names). Commands and queries go over one connection, answered in
// turn; binding events arrive on a second, subscribed one, read on the
// layer's loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/Input.hpp"

namespace vd::input::detail {

class GLibLoop;

// The focused window in TREE, sway's answer to GET_TREE: its Wayland app
// id or X11 class, and its process where sway names one. None when no
// window has the focus (an empty workspace) or the text is no tree.
std::optional<WindowInfo> focusedWindowIn(const std::string& tree);

// The user's own bindings of KEY alone (no modifier with it) in the default
// mode of CONFIG, sway's answer to GET_CONFIG: each one's command, as the
// config writes it ("exec foo"). bindsym by the key's name (or a variable
// set to it) and bindcode by its code count; an unreadable answer has
// none.
std::vector<std::string> userBindingsOf(const std::string& config, Key key);

class SwayIpc {
public:
    // Connects to the socket at PATH; throws InputError when nobody answers.
    explicit SwayIpc(const std::string& path);
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    // Runs sway commands; true when sway ran every one of them. ERROR gets
    // sway's own message of the first that failed.
    bool run(const std::string& commands, std::string* error = nullptr);
    // The answer to a query (GET_TREE is 4) as JSON text; none when the
    // connection fails.
    std::optional<std::string> query(std::uint32_t type);

    // Reports the command of every binding sway runs, on LOOP, until the
    // object goes (LOOP must outlive it). False when the subscription is
    // refused.
    bool watchBindings(GLibLoop& loop, std::function<void(const std::string& command)> onBinding);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vd::input::detail
