// Every Xlib call of the program's screen capture lives in this file.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/exec/Executor.hpp"
#include "platform/screen/Screen.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11ErrorTrap.hpp"

namespace vd::screen {

namespace {

// Requests about windows that may vanish at any moment run inside a trap.
using x11::ErrorTrap;

// Owns one connection to the X server for as long as it lives. A constructed object has an open
// display, since the constructor throws otherwise, so the code below uses get() without checking
// it. It cannot be copied, because each copy would close the same display.
class Connection {
public:
    Connection() : display_(x11::openDisplay()) {
        if (!display_) throw ScreenError(ScreenError::Code::noDisplay, "No X display is available.");
    }
    ~Connection() { x11::closeDisplay(display_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    // False creates the atom when the server does not know the name yet, so the result can be
    // compared or sent without a check. clientWindows() and stackedClients() pass True instead,
    // where None tells them that nobody has used the property.
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

private:
    Display* display_;
};

// ---- Properties -------------------------------------------------------

// The desktop of a window shown on every desktop (_NET_WM_DESKTOP).
constexpr unsigned long kEveryDesktop = 0xFFFFFFFFul;

// A 32-bit property's items. Xlib hands them over as longs, sign-extended:
// each is cut back to its 32 bits, so "every desktop" reads 0xFFFFFFFF.
std::vector<unsigned long> cardinals(Display* d, Window w, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // The length counts 32-bit units, so the whole property comes in one call. A missing property
    // has format 0 and one of another type yields no items, so callers see an empty list in both
    // cases as well as when the call fails.
    if (XGetWindowProperty(d, w, property, 0, 0x7fffffff, False, type, &actualType, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<std::uint32_t>(items[i]));
    }
    if (data) XFree(data);
    return out;
}

// The raw bytes of an 8-bit property, taken by their count and not converted, so a name in an
// older encoding comes out as stored. The limit of 0x100000 is in 32-bit units, which is 4 MiB. A
// missing property gives none, which lets the caller try another one.
std::optional<std::string> text(Display* d, Window w, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d, w, property, 0, 0x100000, False, type, &actualType, &format, &count, &after, &data) ==
            Success &&
        data && format == 8 && actualType != None) {
        out.emplace(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return out;
}

// The icon whose size is nearest 64 pixels, from _NET_WM_ICON's list of
// (width, height, ARGB pixels).
std::optional<Image> bestIcon(const std::vector<unsigned long>& data) {
    // The index one past the end stands for "no icon found yet"; otherwise best is the index of
    // the chosen icon's width.
    std::size_t best = data.size();
    long bestScore = 0;
    for (std::size_t at = 0; at + 2 <= data.size();) {
        const unsigned long w = data[at], h = data[at + 1];
        // A header that is zero, oversized or longer than the remaining data ends the walk,
        // because the place of the next header follows from this one. Icons found before it still
        // count. The limit of 1024 a side also keeps w * h from overflowing.
        if (w == 0 || h == 0 || w > 1024 || h > 1024 || at + 2 + w * h > data.size()) break;
        // The longer side is compared: icons of 32, 48 and 128 pixels score 32, 16 and 64, so the
        // one of 48 wins. On a tie the icon listed first stays.
        const long score = std::abs(static_cast<long>(std::max(w, h)) - 64);
        if (best == data.size() || score < bestScore) best = at, bestScore = score;
        at += 2 + w * h;
    }
    if (best == data.size()) return std::nullopt;
    Image icon;
    icon.width = static_cast<int>(data[best]);
    icon.height = static_cast<int>(data[best + 1]);
    icon.pixels.resize(static_cast<std::size_t>(icon.width) * icon.height * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(icon.width) * icon.height; ++i) {
        // Each item is one number with alpha in its top byte. Taking it apart by shifts gives the
        // blue, green, red, alpha order of Image whatever the machine's byte order.
        const auto argb = static_cast<std::uint32_t>(data[best + 2 + i]);
        icon.pixels[i * 4 + 0] = static_cast<std::uint8_t>(argb);
        icon.pixels[i * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
        icon.pixels[i * 4 + 2] = static_cast<std::uint8_t>(argb >> 16);
        icon.pixels[i * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
    }
    return icon;
}

// The position in the attributes is relative to the parent, which is often a frame the window
// manager put around the window. Translating the window's own corner gives its place on the root.
// The window may vanish before the request, so callers hold an ErrorTrap.
Rect rootFrame(Display* d, Window w, const XWindowAttributes& attributes) {
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::vector<Window> clientWindows(const Connection& c) {
    Display* d = c.get();
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", True);
    if (clientList != None) {
        const auto ids = cardinals(d, c.root(), clientList, XA_WINDOW);
        // An empty list is treated like a missing one and falls through to the window tree.
        if (!ids.empty()) return {ids.begin(), ids.end()};
    }
    // No window manager keeps a list: the top-level windows that are not
    // override-redirect (menus, tooltips) are the clients.
    std::vector<Window> out;
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, c.root(), &rootReturn, &parent, &children, &count) && children) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a{};
            // One trap for each child: a window that vanishes after the tree was read is left out
            // alone and does not spoil the check of the next one. InputOnly windows are left out
            // too, as they have no pixels.
            ErrorTrap trap(d);
            if (XGetWindowAttributes(d, children[i], &a) && !trap.failed() && a.c_class == InputOutput &&
                !a.override_redirect) {
                out.push_back(children[i]);
            }
        }
        XFree(children);
    }
    return out;
}

// Reads everything known about one window under a single trap, and gives none if the window
// vanished before or during the questions. A caller therefore never gets a half-filled
// description. Without withIcon the icon property, often the largest, is not transferred at all.
std::optional<WindowInfo> describeWindow(const Connection& c, Window w, bool withIcon = true) {
    Display* d = c.get();
    ErrorTrap trap(d);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || trap.failed()) return std::nullopt;
    WindowInfo info;
    info.id = w;
    info.frame = rootFrame(d, w, attributes);
    const Atom utf8 = c.atom("UTF8_STRING");
    // The UTF-8 name set by newer applications comes first; the old WM_NAME, accepted in any type,
    // is read only when that one is missing.
    if (auto name = text(d, w, c.atom("_NET_WM_NAME"), utf8)) {
        info.title = *name;
    } else if (auto legacy = text(d, w, XA_WM_NAME, AnyPropertyType)) {
        info.title = *legacy;
    }
    if (const auto pid = cardinals(d, w, c.atom("_NET_WM_PID"), XA_CARDINAL); !pid.empty()) {
        info.pid = static_cast<std::int64_t>(pid.front());
    }
    XClassHint hint{};
    // Xlib allocates the two strings separately, so each is freed on its own, after the copies
    // into applicationName were made.
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class) info.applicationName = hint.res_class;
        if (info.applicationName.empty() && hint.res_name) info.applicationName = hint.res_name;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    bool hidden = false;
    for (unsigned long state : cardinals(d, w, c.atom("_NET_WM_STATE"), XA_ATOM)) {
        if (state == c.atom("_NET_WM_STATE_HIDDEN")) hidden = true;
        if (state == c.atom("_NET_WM_STATE_SKIP_TASKBAR")) info.inTaskbar = false;
    }
    bool otherDesktop = false;
    const auto desktop = cardinals(d, w, c.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
    const auto current = cardinals(d, c.root(), c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    // A window counts as elsewhere only when both numbers are known and differ: desktop 2 while 0
    // is current is elsewhere, 0xFFFFFFFF is not. Without these properties the window is taken to
    // be on the current desktop.
    if (!desktop.empty() && !current.empty() && desktop.front() != kEveryDesktop && desktop.front() != current.front()) {
        otherDesktop = true;
    }
    info.onScreen = attributes.map_state == IsViewable && !hidden && !otherDesktop;
    const auto types = cardinals(d, w, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    // A window that names no type counts as ordinary. When it lists several, only the first, its
    // preferred one, is looked at.
    info.normalLevel =
        !attributes.override_redirect && (types.empty() || types.front() == c.atom("_NET_WM_WINDOW_TYPE_NORMAL") ||
                                          types.front() == c.atom("_NET_WM_WINDOW_TYPE_DIALOG"));
    if (withIcon) info.icon = bestIcon(cardinals(d, w, c.atom("_NET_WM_ICON"), XA_CARDINAL));
    if (trap.failed()) return std::nullopt;  // it went away while we asked
    return info;
}

std::vector<DisplayInfo> displays(const Connection& c) {
    Display* d = c.get();
    std::vector<DisplayInfo> out;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Monitors came with RandR 1.5, so an older server must not be asked for them and gets the
    // single-screen answer below.
    if (XRRQueryExtension(d, &eventBase, &errorBase) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, c.root(), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            DisplayInfo info;
            // A monitor without outputs gets its place in the list, counted from 1, as its id.
            // That keeps 0 for the fallback screen below.
            info.id = m.noutput > 0 ? static_cast<std::uint32_t>(m.outputs[0]) : static_cast<std::uint32_t>(i + 1);
            if (m.name != None) {
                if (char* name = XGetAtomName(d, m.name)) {
                    info.name = name;
                    XFree(name);
                }
            }
            info.frame = {m.x, m.y, m.width, m.height};
            out.push_back(info);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    if (out.empty()) {
        // Without monitors the whole default X screen stands in as one display with id 0, so
        // callers always have at least one.
        out.push_back({0, "", {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))}});
    }
    return out;
}

// Asks the server afresh at every call, so an id from an earlier listing is not found once its
// monitor has gone.
std::optional<DisplayInfo> findDisplay(const Connection& c, std::uint32_t id) {
    for (const auto& info : displays(c)) {
        if (info.id == id) return info;
    }
    return std::nullopt;
}

ScreenError closedWindow() { return ScreenError(ScreenError::Code::noSuchTarget, "The window was closed."); }

// ---- Grabbing ---------------------------------------------------------

// Grabs frames of one target over its own connection. Not thread-safe: one
// caller at a time.
class Grabber {
public:
    // OPAQUE: frames come out with alpha 255 (stills); frames for an encoder
    // skip that pass, it ignores alpha.
    Grabber(const Target& target, bool showCursor, bool opaque)
        : target_(target), showCursor_(showCursor), opaque_(opaque) {
        Display* d = connection_.get();
        int eventBase = 0, errorBase = 0;
        composite_ = XCompositeQueryExtension(d, &eventBase, &errorBase);
        fixes_ = XFixesQueryExtension(d, &eventBase, &errorBase);
        shm_ = XShmQueryExtension(d);
        if (target.kind == Target::Kind::display) {
            const auto display = findDisplay(connection_, static_cast<std::uint32_t>(target.id));
            if (!display) throw ScreenError(ScreenError::Code::noSuchTarget, "The screen is not connected.");
            displayFrame_ = display->frame;
        } else {
            ErrorTrap trap(d);
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, static_cast<Window>(target.id), &a) || trap.failed()) throw closedWindow();
            // Its contents go to an off-screen image the server keeps up to
            // date, so covered parts are captured as drawn.
            if (composite_) {
                // Automatic redirection leaves the drawing on the screen to the server, so the
                // user sees no change. If the request fails, redirected_ stays false and
                // grabFrame() reads the window's rectangle from the root instead, with whatever
                // covers it.
                XCompositeRedirectWindow(d, static_cast<Window>(target.id), CompositeRedirectAutomatic);
                redirected_ = !trap.failed();
            }
        }
    }

    // A still of AREA of the root window (clipped to it).
    Grabber(const Rect& area, bool opaque) : showCursor_(false), opaque_(opaque) {
        // target_ keeps its default kind, display, so grabFrame() reads displayFrame_ from the
        // root and does not take the window branch.
        Display* d = connection_.get();
        int eventBase = 0, errorBase = 0;
        fixes_ = XFixesQueryExtension(d, &eventBase, &errorBase);
        shm_ = XShmQueryExtension(d);
        XWindowAttributes root{};
        XGetWindowAttributes(d, connection_.root(), &root);
        // The server refuses an image request that reaches outside the root, hence the clipping.
        // On a root of 1920×1080 the area at (-10, 20) of 100×50 becomes (0, 20) of 90×50. If
        // nothing is left, the right edge is not beyond the left one and the constructor throws.
        const int x0 = std::max(area.x, 0);
        const int y0 = std::max(area.y, 0);
        const int x1 = std::min(area.x + area.width, root.width);
        const int y1 = std::min(area.y + area.height, root.height);
        if (x1 <= x0 || y1 <= y0) throw ScreenError(ScreenError::Code::noSuchTarget, "The area is off the screen.");
        displayFrame_ = {x0, y0, x1 - x0, y1 - y0};
    }

    ~Grabber() {
        Display* d = connection_.get();
        // The image and the redirection are given back while the connection is still open:
        // connection_ is a member, so it closes only after this body. The window may be gone by
        // now, hence the trap.
        releaseImage();
        if (redirected_) {
            ErrorTrap trap(d);
            XCompositeUnredirectWindow(d, static_cast<Window>(target_.id), CompositeRedirectAutomatic);
        }
    }

    // One frame; none while a window is not drawn. Throws ScreenError when
    // the target is gone or cannot be grabbed, or the server went away (its
    // calls then fail as if the window had closed: the loss is the reason).
    std::optional<ImageView> grab() {
        const auto lost = [] {
            return ScreenError(ScreenError::Code::noDisplay, "The X server went away.");
        };
        if (x11::connectionLost(connection_.get())) throw lost();
        try {
            auto frame = grabFrame();
            // A connection lost during the calls can look like a window that is not drawn, so it
            // is checked after a normal return too. In the handler below, the loss replaces the
            // error it caused.
            if (x11::connectionLost(connection_.get())) throw lost();
            return frame;
        } catch (const ScreenError&) {
            if (x11::connectionLost(connection_.get())) throw lost();
            throw;
        }
    }

private:
    // Chooses what to read, the window's own pixmap or a part of the root, then lets read() fetch
    // it. origin_, visual_ and depth_ must be set before that: createShmImage() builds the image
    // from the last two, and drawCursor() places the pointer by origin_.
    std::optional<ImageView> grabFrame() {
        Display* d = connection_.get();
        Drawable source = connection_.root();
        Rect area = displayFrame_;
        Pixmap pixmap = None;
        XWindowAttributes a{};
        if (target_.kind == Target::Kind::window) {
            const auto window = static_cast<Window>(target_.id);
            ErrorTrap trap(d);
            if (!XGetWindowAttributes(d, window, &a) || trap.failed()) throw closedWindow();
            if (a.map_state != IsViewable || a.width < 1 || a.height < 1) return std::nullopt;
            const Rect onRoot = rootFrame(d, window, a);
            if (redirected_) {
                // The server gives a window a new pixmap when it is resized or mapped again, so
                // the name is fetched for each frame and not kept. It is freed once the pixels
                // have been read.
                pixmap = XCompositeNameWindowPixmap(d, window);
                if (trap.failed()) {
                    if (pixmap != None) XFreePixmap(d, pixmap);
                    return std::nullopt;
                }
                source = pixmap;
                // The area is relative to the source. For a window of 800×600 at (300, 200) it is
                // (0, 0, 800, 600) in the pixmap, but (300, 200, 800, 600) on the root.
                area = {0, 0, a.width, a.height};
            } else {
                area = onRoot;
            }
            origin_ = {onRoot.x, onRoot.y, a.width, a.height};
            visual_ = a.visual;
            depth_ = a.depth;
        } else {
            origin_ = displayFrame_;
            visual_ = DefaultVisual(d, DefaultScreen(d));
            depth_ = DefaultDepth(d, DefaultScreen(d));
        }
        const bool ok = read(source, area);
        if (pixmap != None) XFreePixmap(d, pixmap);
        if (!ok) {
            if (target_.kind == Target::Kind::window) return std::nullopt;  // it changed under us: try the next tick
            throw ScreenError(ScreenError::Code::grabFailed, "The screen could not be captured.");
        }
        if (opaque_) opaque();
        if (showCursor_ && fixes_) drawCursor();
        // The view points into the shared segment or copy_, both reused by the next grab. A caller
        // that keeps the picture must copy it before then, as stillOf() does.
        return ImageView{frame_, width_, height_, stride_};
    }

private:
    // Reads AREA of SOURCE into frame_.
    bool read(Drawable source, const Rect& area) {
        // Returns false for a failure that may pass, such as a window resized between the question
        // and the read. It throws for a pixel format it cannot handle, because trying again would
        // not help.
        Display* d = connection_.get();
        ErrorTrap trap(d);
        if (shm_) {
            // The shared image is kept from frame to frame and made anew only when the size or
            // depth changes, since setting it up takes several calls to the system and the server.
            if (!image_ || image_->width != area.width || image_->height != area.height || imageDepth_ != depth_) {
                releaseImage();
                // Shared memory is given up for the rest of this Grabber's life, for example when
                // the server runs on another machine and cannot attach. The slower XGetImage below
                // then serves this frame and the later ones.
                if (!createShmImage(area.width, area.height)) shm_ = false;
            }
            if (shm_) {
                if (!XShmGetImage(d, source, image_, area.x, area.y, AllPlanes) || trap.failed()) return false;
                return adopt(image_);
            }
        }
        XImage* image = XGetImage(d, source, area.x, area.y, static_cast<unsigned>(area.width),
                                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
        if (!image || trap.failed()) {
            if (image) XDestroyImage(image);
            return false;
        }
        const bool ok = image->bits_per_pixel == 32;
        if (ok) {
            width_ = image->width;
            height_ = image->height;
            stride_ = width_ * 4;
            // The pixels are copied because the XImage is destroyed before this returns. Rows are
            // packed to width × 4 bytes here, whereas the source rows may carry padding.
            copy_.resize(static_cast<std::size_t>(stride_) * height_);
            for (int y = 0; y < height_; ++y) {
                std::memcpy(copy_.data() + static_cast<std::size_t>(y) * stride_,
                            image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                            static_cast<std::size_t>(stride_));
            }
            frame_ = copy_.data();
        }
        XDestroyImage(image);
        if (!ok) throw ScreenError(ScreenError::Code::grabFailed, "The screen's pixel format is not supported.");
        return true;
    }

    // Takes the shared image as the frame without copying, so opaque() and drawCursor() write
    // straight into the segment. The next XShmGetImage overwrites their changes.
    bool adopt(XImage* image) {
        if (image->bits_per_pixel != 32) {
            throw ScreenError(ScreenError::Code::grabFailed, "The screen's pixel format is not supported.");
        }
        width_ = image->width;
        height_ = image->height;
        stride_ = image->bytes_per_line;
        frame_ = reinterpret_cast<std::uint8_t*>(image->data);
        return true;
    }

    bool createShmImage(int width, int height) {
        Display* d = connection_.get();
        // Makes only the client's description of the image, with no pixels yet. It comes first
        // because the segment's size follows from the bytes_per_line it reports.
        image_ = XShmCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image_) return false;
        segment_.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        // The server writes the pixels into the segment, so it must not attach it read-only.
        segment_.readOnly = False;
        ErrorTrap trap(d);
        const bool attached =
            segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &segment_) && !trap.failed();
        // Marked for removal at once: it goes away with the last detach,
        // even if the process dies.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
            // XDestroyImage would free the data as heap memory, but this is an attached segment,
            // so the pointer is cleared first. releaseImage() does the same.
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        imageDepth_ = depth_;
        return true;
    }

    void releaseImage() {
        if (!image_) return;
        Display* d = connection_.get();
        // The server detaches first and XSync waits until it has done so; only then is the memory
        // unmapped here. As the segment is already marked for removal, the last detach frees it.
        XShmDetach(d, &segment_);
        XSync(d, False);
        shmdt(segment_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    // The X pad byte (or a window's transparency) becomes opaque.
    void opaque() {
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = frame_ + static_cast<std::ptrdiff_t>(y) * stride_;
            for (int x = 0; x < width_; ++x) row[x * 4 + 3] = 255;
        }
    }

    void drawCursor() {
        XFixesCursorImage* cursor = XFixesGetCursorImage(connection_.get());
        if (!cursor) return;
        // The cursor's position is that of its hot spot on the root. With the pointer at (500,
        // 400), a hot spot of (4, 4) and a window at (300, 200), the picture starts at (196, 196)
        // in the frame. Parts outside the frame are skipped below.
        const int left = cursor->x - cursor->xhot - origin_.x;
        const int top = cursor->y - cursor->yhot - origin_.y;
        for (int cy = 0; cy < cursor->height; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= height_) continue;
            for (int cx = 0; cx < cursor->width; ++cx) {
                const int x = left + cx;
                if (x < 0 || x >= width_) continue;
                const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
                const std::uint32_t alpha = argb >> 24;
                if (alpha == 0) continue;
                std::uint8_t* p = frame_ + static_cast<std::ptrdiff_t>(y) * stride_ + x * 4;
                // Premultiplied: source + destination × (1 − alpha).
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t s = (argb >> (8 * k)) & 0xFF;
                    // For example, a source of 64 with alpha 128 over 200 gives 64 + 200 × 127 /
                    // 255 = 64 + 99 = 163. The limit of 255 keeps a colour larger than its alpha
                    // from wrapping round to dark.
                    p[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + p[k] * (255 - alpha) / 255));
                }
            }
        }
        XFree(cursor);
    }

    // Declared first, so it is open before the constructors' bodies use it and closes after the
    // other members are gone.
    Connection connection_;
    Target target_;
    bool showCursor_;
    bool opaque_;
    bool composite_ = false;
    bool fixes_ = false;
    bool shm_ = false;
    bool redirected_ = false;
    // The part of the root to read for a display or an area. It is set once in the constructor, so
    // a monitor that moves later is not followed.
    Rect displayFrame_;
    Rect origin_;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    XImage* image_ = nullptr;
    int imageDepth_ = 0;
    XShmSegmentInfo segment_{};
    std::vector<std::uint8_t> copy_;
    // Not owned: points into image_'s segment or into copy_, whichever read() filled last.
    std::uint8_t* frame_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

}  // namespace

// ---- Queries ----------------------------------------------------------------

bool available() {
    Display* d = x11::openDisplay();
    if (!d) return false;
    x11::closeDisplay(d);
    return true;
}

Content shareableContent() {
    Connection c;
    Content content;
    for (Window w : clientWindows(c)) {
        // A window that closed between the listing and this question is left out, without an
        // error.
        if (auto info = describeWindow(c, w)) content.windows.push_back(std::move(*info));
    }
    content.displays = displays(c);
    return content;
}

std::vector<WindowInfo> listedWindows() {
    Connection c;
    std::vector<WindowInfo> windows;
    for (Window w : clientWindows(c)) {
        if (auto info = describeWindow(c, w, false)) windows.push_back(std::move(*info));
    }
    return windows;
}

Rect targetFrame(const Target& target) {
    Connection c;
    if (target.kind == Target::Kind::display) {
        const auto display = findDisplay(c, static_cast<std::uint32_t>(target.id));
        if (!display) throw ScreenError(ScreenError::Code::noSuchTarget, "The screen is not connected.");
        return display->frame;
    }
    ErrorTrap trap(c.get());
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.get(), static_cast<Window>(target.id), &a) || trap.failed()) throw closedWindow();
    return rootFrame(c.get(), static_cast<Window>(target.id), a);
}

namespace {

// Copies the view into an Image of its own, because the view's memory belongs to the grabber. It
// goes row by row, as the stride may be larger than width × 4. Only a window target yields no
// frame, hence the wording of the error.
Image stillOf(Grabber& grabber) {
    const auto view = grabber.grab();
    if (!view) throw ScreenError(ScreenError::Code::notVisible, "The window is not visible.");
    Image image;
    image.width = view->width;
    image.height = view->height;
    image.pixels.resize(static_cast<std::size_t>(view->width) * view->height * 4);
    for (int y = 0; y < view->height; ++y) {
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * view->width * 4,
                    view->data + static_cast<std::ptrdiff_t>(y) * view->stride,
                    static_cast<std::size_t>(view->width) * 4);
    }
    return image;
}

// The client windows bottom to top: the window manager's stacking list,
// else the root's children in their stacking order.
std::vector<Window> stackedClients(const Connection& c) {
    const Atom stacking = XInternAtom(c.get(), "_NET_CLIENT_LIST_STACKING", True);
    if (stacking != None) {
        const auto ids = cardinals(c.get(), c.root(), stacking, XA_WINDOW);
        if (!ids.empty()) return {ids.begin(), ids.end()};
    }
    const auto clients = clientWindows(c);
    std::vector<Window> out;
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(c.get(), c.root(), &rootReturn, &parent, &children, &count) && children) {
        for (unsigned int i = 0; i < count; ++i) {
            // The root's children come bottom to top, so filtering them by the client list, and
            // not the other way round, keeps the stacking order.
            if (std::find(clients.begin(), clients.end(), children[i]) != clients.end()) out.push_back(children[i]);
        }
        XFree(children);
    }
    return out;
}

}  // namespace

Image screenshot(const Target& target, bool showCursor) {
    Grabber grabber(target, showCursor, true);
    return stillOf(grabber);
}

Image screenshotArea(const Rect& area) {
    Grabber grabber(area, true);
    return stillOf(grabber);
}

void keepOnAllDesktopsAbove(std::uint64_t window) {
    Connection c;
    Display* d = c.get();
    // The EWMH requests: client messages to the root, read by the window
    // manager, which then owns the state (a property set by hand would be
    // overwritten on the next change).
    const auto request = [&](const char* type, long first, long second, long third) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = c.atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        event.xclient.data.l[2] = third;
        event.xclient.data.l[3] = 1;  // an application's request
        XSendEvent(d, c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    };
    ErrorTrap trap(d);
    // Every desktop as a desktop: window managers that keep "sticky" for a
    // scrolling viewport only (Openbox) put the window on every desktop for
    // this one; others take either.
    request("_NET_WM_DESKTOP", static_cast<long>(kEveryDesktop), 1, 0);
    request("_NET_WM_STATE", 1 /* add */, static_cast<long>(c.atom("_NET_WM_STATE_STICKY")),
            static_cast<long>(c.atom("_NET_WM_STATE_ABOVE")));
    // Sends the requests and lets any error arrive while the trap still stands. It does not wait
    // for the window manager, so the new state may show in onEveryDesktop() and windowStates()
    // only a little later.
    XSync(d, False);
}

bool onEveryDesktop(std::uint64_t window) {
    Connection c;
    Display* d = c.get();
    ErrorTrap trap(d);
    // Both signs are checked because a window manager may record either one. A window that is gone
    // has neither property, so the answer is false.
    const auto desktop = cardinals(d, static_cast<Window>(window), c.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
    if (!desktop.empty() && desktop.front() == kEveryDesktop) return true;
    for (unsigned long state : cardinals(d, static_cast<Window>(window), c.atom("_NET_WM_STATE"), XA_ATOM)) {
        if (state == c.atom("_NET_WM_STATE_STICKY")) return true;
    }
    return false;
}

std::vector<std::string> windowStates(std::uint64_t window) {
    Connection c;
    Display* d = c.get();
    ErrorTrap trap(d);
    std::vector<std::string> names;
    for (unsigned long atom : cardinals(d, static_cast<Window>(window), c.atom("_NET_WM_STATE"), XA_ATOM)) {
        if (char* name = XGetAtomName(d, static_cast<Atom>(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::optional<Rect> screenUnderPointer() {
    Connection c;
    Window root = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(c.get(), c.root(), &root, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
    for (const auto& display : displays(c)) {
        const Rect& f = display.frame;
        // The right and bottom edges belong to the next screen: with two screens of 1920 side by
        // side, x = 1919 is on the first and x = 1920 on the second. Where screens overlap, as
        // when mirrored, the first listed wins.
        if (x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height) return f;
    }
    return std::nullopt;
}

std::vector<WindowInfo> pickableWindows() {
    Connection c;
    const auto stacked = stackedClients(c);
    std::vector<WindowInfo> out;
    // The list runs bottom to top, so it is walked backwards to put the front-most window first.
    for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
        auto info = describeWindow(c, *it);
        if (!info || !info->onScreen || !info->normalLevel) continue;
        if (info->frame.width <= 40 || info->frame.height <= 40) continue;
        info->icon.reset();
        out.push_back(std::move(*info));
    }
    return out;
}

// ---- Streams ----------------------------------------------------------------

struct ScreenStream::State {
    // Guards running, inFlight, next, due and missed. The grabber and the handlers are set before
    // the first tick and then used by the running tick without the lock; stop() touches the
    // grabber only once no tick is in flight.
    std::mutex mutex;
    std::condition_variable idle;
    bool running = false;
    // True from the start of a tick until its handlers have returned; stop() waits for it to
    // clear.
    bool inFlight = false;
    vd::exec::Executor::Delayed next;
    std::chrono::steady_clock::time_point due;
    std::chrono::steady_clock::duration period{};
    std::unique_ptr<Grabber> grabber;
    FrameHandler onFrame;
    StopHandler onStop;
    std::function<bool()> wanted;
    std::int64_t missed = 0;

    // One turn of the stream: marks itself in flight, grabs and hands over the frame without the
    // lock, then plans the next turn. As the next one is posted only at the end, two ticks never
    // overlap. The shared pointer keeps the state alive even if the stream object has gone.
    static void tick(const std::shared_ptr<State>& s) {
        {
            std::lock_guard lock(s->mutex);
            // stop() may have come when this timer was already too late to cancel; the tick then
            // ends before it touches the grabber.
            if (!s->running) return;
            s->inFlight = true;
        }
        std::optional<std::string> stopped;
        bool handled = false;
        if (s->wanted && !s->wanted()) {
            std::lock_guard lock(s->mutex);
            s->inFlight = false;
            ++s->missed;
            // This tick was counted just above, so schedule() is told not to add the ones that
            // passed besides.
            if (s->running) s->schedule(false);
            s->idle.notify_all();
            return;
        }
        try {
            if (auto frame = s->grabber->grab()) {
                s->onFrame(*frame);
                handled = true;
            }
        } catch (const ScreenError& e) {
            stopped = e.what();
        } catch (const std::exception&) {
            // A handler's failure ends nothing: the next frame comes all the same.
        }
        // Called without the lock but still marked in flight, so a stop() from another thread
        // returns only after this handler has.
        if (stopped && s->onStop) s->onStop(*stopped);
        std::lock_guard lock(s->mutex);
        s->inFlight = false;
        if (stopped) s->running = false;
        if (s->running) s->schedule(handled);
        s->idle.notify_all();
    }

    // With the mutex held. Ticks that passed while a frame was being
    // handled count as missed; a late timer with nothing to show does not.
    void schedule(bool handledFrame) {
        const auto now = std::chrono::steady_clock::now();
        // Counts from the last due time and not from now, so small delays do not add up. With a
        // period of 33 ms, a tick due at 0 and finished at 100 moves due to 33; behind is 67 / 33
        // + 1 = 3, and the next tick falls at 132, still on the original beat.
        due += period;
        if (due < now) {
            const auto behind = (now - due) / period + 1;
            if (handledFrame) missed += behind;
            due += period * behind;
        }
        // Rounded up, so that the timer does not fire before the tick is due: 5.2 ms becomes 6.
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        auto self = shared();
        next = vd::exec::Executor::shared().postAfter(delay, [self] { tick(self); });
    }

    std::shared_ptr<State> shared();
    // Weak, because a strong pointer to itself would keep the state from ever being freed. start()
    // must set it before the first tick, as schedule() obtains its shared pointer from it.
    std::weak_ptr<State> weakSelf;
};

std::shared_ptr<ScreenStream::State> ScreenStream::State::shared() { return weakSelf.lock(); }

ScreenStream::ScreenStream() = default;

ScreenStream::~ScreenStream() { stop(); }

void ScreenStream::start(const Target& target, Config config, FrameHandler onFrame, StopHandler onStop) {
    // Ends an earlier stream first, so its handlers have finished before the new ones can run.
    stop();
    auto state = std::make_shared<State>();
    state->weakSelf = state;
    // May throw when the display or target cannot be opened. state_ is not set yet, so the stream
    // then simply stays stopped.
    state->grabber = std::make_unique<Grabber>(target, config.showCursor, false);
    state->onFrame = std::move(onFrame);
    state->onStop = std::move(onStop);
    state->wanted = std::move(config.wanted);
    const double fps = config.framesPerSecond > 0 ? config.framesPerSecond : 30;
    state->period =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
    {
        // The first tick may start on another thread before postAfter() returns. Holding the lock
        // makes it wait until next is stored, so it cannot replace next too early.
        std::lock_guard lock(state->mutex);
        state->running = true;
        state->due = std::chrono::steady_clock::now();
        state->next =
            vd::exec::Executor::shared().postAfter(std::chrono::milliseconds(0), [state] { State::tick(state); });
    }
    state_ = state;
}

void ScreenStream::stop() {
    // Moving state_ out leaves it null, so a second call returns at once.
    auto state = std::move(state_);
    if (!state) return;
    std::unique_lock lock(state->mutex);
    state->running = false;
    state->next.cancel();
    // Cancelling does not end a tick that is already running, so this waits for it. A handler that
    // called stop() would wait here for itself, which is why it must not.
    state->idle.wait(lock, [&] { return !state->inFlight; });
    missedBeforeStop_ = state->missed;
    lock.unlock();
    // Closes the X connection here and now, even if a late timer still holds the state; that tick
    // sees running false and leaves the grabber alone.
    state->grabber.reset();
}

std::int64_t ScreenStream::missedFrames() const {
    // A stream that ended by itself keeps its state until stop() or the next start(), so its count
    // is still read from there.
    if (!state_) return missedBeforeStop_;
    std::lock_guard lock(state_->mutex);
    return state_->missed;
}

}  // namespace vd::screen
