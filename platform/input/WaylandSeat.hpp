#pragma once

// Internal to platform/input: the layer's own connection to the Wayland
// compositor (Qt keeps its connection to itself), on the layer's loop
// thread. It offers what a Wayland desktop lets a client without a focused
// window do with the first seat: a virtual keyboard (zwp_virtual_keyboard
// _manager_v1) that types and pastes, and the clipboard through the
// data-control protocol (zwlr_data_control_manager_v1), which is the
// process's one data-control client's (DataControl.hpp), shared with the
// screenshots' copy.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/input/Desktop.hpp"

namespace vd::input::detail {

class GLibLoop;

class WaylandSeat {
public:
    // Connects to DISPLAY (a WAYLAND_DISPLAY name or path) and reads the
    // compositor's globals; throws InputError when it cannot.
    WaylandSeat(GLibLoop& loop, const std::string& display);
    ~WaylandSeat();
    WaylandSeat(const WaylandSeat&) = delete;
    WaylandSeat& operator=(const WaylandSeat&) = delete;

    // The interface names the compositor offers.
    const std::set<std::string>& globals() const;
    bool hasVirtualKeyboard() const;
    bool hasDataControl() const;
    // Whether the connection still stands (the compositor may go away).
    bool connected() const;

    // The virtual keyboard's work; false without a virtual keyboard or
    // connection. Each new keymap is woken by a tap of Shift first, or the
    // compositor would drop its first key.
    bool paste(PasteChord chord);
    bool type(const std::string& utf8);
    // One key down or up with a plain keymap (US, with the modifiers and
    // function keys), the modifier state kept as a real keyboard's would be.
    bool sendKey(Key key, bool down);
    // The keysyms of KEYSYMS that no key of the layout the seat's keyboard
    // has told gives, each once: a desktop that types keysyms on a keyboard
    // of its own (the RemoteDesktop portal's, Mutter's) drops those. None
    // when the seat has told no layout.
    std::vector<std::uint32_t> missingFromLayout(const std::vector<std::uint32_t>& keysyms);

    // The clipboard through the process's data-control client; null
    // without it. It may outlive the seat.
    std::shared_ptr<Clipboard> clipboard();

    // The desktop's word on the focused window's process now (0: none, or
    // a window of this program's), asked on the loop at a fetch of the
    // clipboard when the app pasted into was not known at the write or has
    // gone since: a desktop that reports activations as they happen (KWin)
    // may name the field only after the key's release. Null clears it; it
    // must not be called after that returns (nor after the seat has gone).
    void setFocusedProcess(std::function<int()> focused);

    struct Impl;  // WaylandSeat.cpp's own

private:
    std::shared_ptr<Impl> impl_;
};

// Whether every keysym KEYS presses is on the layout SEAT (may be null)
// has told; a text that is not is logged with what it lacks, and is not
// typed: a desktop that types on the user's layout would drop those
// characters and leave the rest, a text the user never said.
bool typeableOnLayout(WaylandSeat* seat, const std::vector<std::pair<std::uint32_t, bool>>& keys);

}  // namespace vd::input::detail
