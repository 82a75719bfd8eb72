#pragma once

// The screen of a Wayland desktop, through its screenshot service: the
// Screenshot interface of the freedesktop desktop portals. A Wayland
// compositor hands no client the pixels of other windows; its portal
// backend (xdg-desktop-portal-wlr on sway and other wlroots compositors,
// -kde on KWin, -gnome on GNOME) takes the picture and answers with the
// address of a PNG file it wrote.
//
// The answer and the file are another program's: the address must be a
// local file:// one, the file a regular file of this user's no larger than
// the caller's bound, and its bytes a PNG. The file is removed once read
// only where a backend keeps its pictures for the moment (the temporary
// folder); a picture a backend saved among the user's own files (KDE and
// GNOME may save into Pictures) is the user's and stays.
//
// Threading: any thread but the one its answers come on; one picture is
// asked for at a time (a backend may write every picture to one fixed
// file), a second caller waits for the first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/screen/Screen.hpp"

namespace vd::screen {

class PortalScreen {
public:
    struct Options {
        // How long the desktop may take to answer (it may ask the user
        // first, in a dialog of its own).
        std::chrono::milliseconds answerTime{30000};
        // The largest PNG taken from the desktop.
        std::uintmax_t maxBytes = 256u << 20;
        // How long a portal that the bus starts for this call may take to
        // answer at all (it starts its backends first).
        std::chrono::milliseconds startTime{25000};
    };

    // Connects to the session bus on first use.
    PortalScreen();
    ~PortalScreen();
    PortalScreen(const PortalScreen&) = delete;
    PortalScreen& operator=(const PortalScreen&) = delete;

    // Whether the session's portal offers the Screenshot interface (asks
    // the bus: blocks for as long as the portal takes to start).
    bool available();

    // The PNG bytes of a picture of the whole desktop, taken without
    // asking the user to pick anything. Throws ScreenError: noPortal (no
    // bus, no portal, or a portal without the interface), cancelled (the
    // user said no in the desktop's own dialog), timedOut (the portal did
    // not answer within its start time, or the picture within the answer
    // time), grabFailed (the
    // desktop could not take it), badPicture (the answer or its file is not
    // one this takes).
    std::string wholeDesktop(const Options& options);

private:
    struct Connection;
    std::mutex mutex_;  // one picture at a time
    std::unique_ptr<Connection> connection_;
};

// The local path a file:// address names: "file:///tmp/out.png" and
// "file://localhost/tmp/a%20b.png" (percent escapes decoded); none for
// any other scheme or host, a relative path, a query or fragment, or an
// escape that is not two hex digits or decodes to a NUL.
std::optional<std::filesystem::path> localPathOfUri(const std::string& uri);

// The bytes of the PNG at FILE, as a portal's answer names it. Throws
// ScreenError(badPicture), the message naming the file: it is not a
// regular file (a pipe or device would never end), is a link, is not this
// user's, is larger than MAX_BYTES, cannot be read or is no PNG.
std::string readPortalPicture(const std::filesystem::path& file, std::uintmax_t maxBytes);

// Whether FILE, as a portal's answer names it, lies where backends keep
// pictures for the moment (the temporary folder itself, $TMPDIR or /tmp):
// only such a file is removed once read.
bool portalTemporary(const std::filesystem::path& file);

}  // namespace vd::screen
