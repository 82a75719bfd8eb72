#pragma once

// The screens and windows of the desktop (X11): which windows and screens
// can be recorded, stills of them, and a stream of frames of one of them.
// Windows come from the window manager's client list (EWMH), screens from
// RandR's monitors; a window's contents come through the Composite
// extension, so a covered window is captured as it is drawn, and grabs use
// shared memory (MIT-SHM) where the server offers it. The pointer is drawn
// in from XFixes. Sizes are in pixels (a point is a pixel here).
//
// Threading: the free functions may be called from any thread (each opens
// its own connection). A ScreenStream delivers its frames on the shared
// executor, one at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::screen {

class ScreenError : public std::runtime_error {
public:
    enum class Code {
        noDisplay,     // no X display can be opened
        noSuchTarget,  // the window or screen does not exist (any more)
        notVisible,    // the window is not drawn (minimised, on another desktop)
        grabFailed,    // the server refused the capture
        // The desktop's screenshot portal (PortalScreen.hpp):
        noPortal,    // none answers, or it has no Screenshot interface
        cancelled,   // the user said no in the desktop's own dialog
        timedOut,    // it did not answer in time
        badPicture,  // its answer or the file it names is not one we take
    };
    ScreenError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// 32-bit pixels in memory order blue, green, red, alpha (alpha 255).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows of width × 4 bytes
};

// Pixels owned by someone else, valid during the call that hands them over.
struct ImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

struct WindowInfo {
    std::uint64_t id = 0;
    std::string title;            // as the window names itself (may be empty)
    std::int64_t pid = 0;         // the owning process; 0 when it does not say
    std::string applicationName;  // the window class (WM_CLASS)
    Rect frame;                   // on the root window
    bool onScreen = false;        // shown now: mapped, not minimised, on this desktop
    bool normalLevel = false;     // an ordinary window: not a dock, menu, tooltip, panel or splash
    bool inTaskbar = true;        // the application shows it in task lists
    std::optional<Image> icon;    // the window's icon, the size nearest 64 px
};

struct DisplayInfo {
    std::uint32_t id = 0;  // the monitor's first output
    std::string name;      // the monitor's name ("HDMI-1"); may be empty
    Rect frame;            // on the root window
};

struct Content {
    std::vector<WindowInfo> windows;  // in the window manager's order
    std::vector<DisplayInfo> displays;
};

// Whether an X display can be opened now.
bool available();

// Every window and screen. Throws ScreenError(noDisplay).
Content shareableContent();

// Every window of the client list as shareableContent() describes it, but
// without icons or screens: a cheap look at what runs and what its windows
// are titled. Throws ScreenError(noDisplay).
std::vector<WindowInfo> listedWindows();

struct Target {
    enum class Kind { window, display };
    Kind kind = Kind::display;
    std::uint64_t id = 0;
    bool operator==(const Target&) const = default;
};

// The target's current position and size. Throws ScreenError.
Rect targetFrame(const Target& target);

// One still of the target. Throws ScreenError (notVisible for a window
// that is not drawn).
Image screenshot(const Target& target, bool showCursor);

// A still of AREA of the root window (clipped to it), without the pointer.
// Throws ScreenError (noSuchTarget when the area lies off the screen).
Image screenshotArea(const Rect& area);

// The windows a click may pick for a capture, front-most first: ordinary
// windows that are shown, each side longer than 40 pixels. Throws
// ScreenError(noDisplay).
std::vector<WindowInfo> pickableWindows();

// The frame of the screen under the pointer; none when the pointer is on
// none. Throws ScreenError(noDisplay).
std::optional<Rect> screenUnderPointer();

// Asks the window manager to keep WINDOW (a top-level window of any
// client, mapped) on every desktop and above ordinary windows (desktop
// 0xFFFFFFFF, and _NET_WM_STATE sticky and above). Without a window manager
// nothing changes. Throws ScreenError(noDisplay).
void keepOnAllDesktopsAbove(std::uint64_t window);
// Whether the window manager shows WINDOW on every desktop (its desktop is
// 0xFFFFFFFF, or it is sticky). Throws ScreenError(noDisplay).
bool onEveryDesktop(std::uint64_t window);
// The _NET_WM_STATE atoms of WINDOW by name ("_NET_WM_STATE_STICKY", …);
// empty for a window that is gone. Throws ScreenError(noDisplay).
std::vector<std::string> windowStates(std::uint64_t window);

// Frames of one target, at most framesPerSecond a second, on the shared
// executor. A window that is not drawn yields no frames until it is again.
class ScreenStream {
public:
    struct Config {
        double framesPerSecond = 30;
        bool showCursor = true;
        // Asked before each grab, on the grabbing thread: false skips the
        // tick (counted as missed), so a consumer that is behind costs no
        // grab it would throw away. None: every tick grabs.
        std::function<bool()> wanted;
        static Config defaults() { return Config(); }
    };
    // Called for each frame, one at a time; must not call stop(). The alpha
    // bytes of a frame are undefined.
    using FrameHandler = std::function<void(const ImageView& frame)>;
    // Called once when the stream ends by itself (the target went away or
    // cannot be grabbed any more), with the reason.
    using StopHandler = std::function<void(const std::string& reason)>;

    ScreenStream();
    ~ScreenStream();  // stops
    ScreenStream(const ScreenStream&) = delete;
    ScreenStream& operator=(const ScreenStream&) = delete;

    // Throws ScreenError when the display or the target cannot be opened.
    void start(const Target& target, Config config, FrameHandler onFrame, StopHandler onStop);
    // Returns once no handler runs any more. Safe to repeat.
    void stop();

    // Ticks that passed while a frame was still being handled (of the
    // current stream, or of the last one once stopped).
    std::int64_t missedFrames() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::int64_t missedBeforeStop_ = 0;
};

}  // namespace vd::screen
