#pragma once

// A surface above every window that never takes the keyboard focus, for
// what the program shows while the user dictates into another app (the
// dictation pill, its cards and notices): a layer surface of the layer
// shell (zwlr_layer_shell_v1, which sway and KWin offer) on an overlay
// layer, with no keyboard interactivity. On Wayland a toolkit's own window
// is a toplevel the compositor gives the focus to when it maps; the layer
// shell is the one way a client has to float without it. The layer opens
// its own connection to the compositor (WAYLAND_DISPLAY), whichever
// display the toolkit draws on (Xwayland too), on a thread of its own.
//
// The caller draws: each frame is premultiplied ARGB32 pixels (the byte
// order of QImage's Format_ARGB32_Premultiplied on this machine, which is
// wl_shm's ARGB8888). Pointer events on a surface that takes clicks come
// back through a callback, on the layer's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vd::input {

class FloatingSurface {
public:
    // Which edge of the output the surface keeps its distance from.
    enum class Edge { top, bottom };

    struct Frame {
        int width = 0;  // logical size
        int height = 0;
        int scale = 1;  // pixels per logical unit
        Edge edge = Edge::bottom;
        int fromEdge = 0;  // distance from that edge
        int fromLeft = 0;  // distance from the output's left edge
        // width × scale by height × scale pixels, row after row.
        std::vector<std::uint32_t> pixels;
    };

    struct PointerEvent {
        enum class Kind { enter, motion, leave, press, release };
        Kind kind = Kind::motion;
        double x = 0;  // surface-local, logical
        double y = 0;
        int button = 0;  // evdev code (BTN_LEFT 0x110) for press and release
    };
    using PointerHandler = std::function<void(const PointerEvent&)>;

    // Whether this session's compositor offers such surfaces; connects on
    // the first call and keeps the answer while the connection stands.
    static bool available();
    // "layer shell", or why there is none ("no Wayland compositor", "the
    // compositor offers no layer shell"), for the log.
    static std::string describe();

    // A surface that lets clicks through (TAKES_CLICKS false) or takes
    // them, reporting each pointer event to ON_POINTER. None when
    // available() is false.
    static std::unique_ptr<FloatingSurface> create(bool takesClicks, PointerHandler onPointer = {});

    virtual ~FloatingSurface() = default;
    // Shows FRAME, or replaces the one shown; returns at once.
    virtual void present(Frame frame) = 0;
    // Unmaps the surface; the next present() maps it again.
    virtual void hide() = 0;
    // The pointer's image while it is over the surface: a cursor theme's
    // name ("default", "pointer").
    virtual void setCursor(const std::string& name) = 0;
    // Whether the compositor shows a frame now (mapped and not taken away).
    virtual bool shown() const = 0;
};

}  // namespace vd::input
