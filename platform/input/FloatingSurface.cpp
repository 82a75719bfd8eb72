// One connection to the compositor for every floating surface, on a loop
// thread of its own that reads its events; the callers' threads only post
// work to it. Each surface is a wl_surface with the layer role, mapped on
// its first frame and unmapped by hide(); frames go through shared-memory
// buffers, a few per surface, reused once the compositor releases them.

#include "platform/input/FloatingSurface.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/wlr-layer-shell-unstable-v1-client-protocol.h"
#include "platform/sys/Logger.hpp"

namespace vd::input {
namespace {

using detail::GLibLoop;

const vd::sys::Logger& floatingLog() {
    static const vd::sys::Logger log("input", "floating");
    return log;
}

// Buffers a surface keeps: one on screen, one being drawn, one spare for a
// compositor that holds the last a little longer.
constexpr std::size_t kBuffersPerSurface = 3;
// The largest frame taken, in pixels (a 4K output's width by a card's
// height, twice over for scale).
constexpr std::size_t kLargestFrame = std::size_t(8192) * 2048;

// One wl_buffer and the shared memory behind it. Width and height are in pixels, with the scale
// already applied, and size is the mapped length munmap() needs. busy holds from the commit until
// the compositor's release event; writing to the memory in between could show on screen half
// drawn.
struct Buffer {
    wl_buffer* buffer = nullptr;
    void* data = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    bool busy = false;
};

// Only named here: SurfaceState holds a reference, and its methods that call into Host are defined
// below, once Host is complete.
class Host;

// One surface's state, on the loop thread only.
struct SurfaceState {
    Host& host;
    bool clicks;
    FloatingSurface::PointerHandler onPointer;
    // surface and layer are made and destroyed together. A null surface is what tells present() to
    // map anew.
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    // False from mapping or a size change until the compositor's next configure; draw() attaches
    // nothing meanwhile, since a buffer committed before the first configure is a protocol error.
    bool configured = false;
    int width = 0, height = 0;  // the size asked of the compositor
    FloatingSurface::Edge edge = FloatingSurface::Edge::bottom;
    int fromEdge = 0, fromLeft = 0;
    // The newest frame not yet drawn. A later present() replaces it, so at most one waits, for a
    // configure or for a free buffer; both events call draw() again.
    std::optional<FloatingSurface::Frame> pending;
    std::vector<Buffer> buffers;
    // Atomic because shown() reads it from the caller's thread.
    std::atomic<bool> visible{false};

    SurfaceState(Host& h, bool c, FloatingSurface::PointerHandler p) : host(h), clicks(c), onPointer(std::move(p)) {}

    void present(FloatingSurface::Frame frame);
    void unmap();
    void draw();
    void setPlace(const FloatingSurface::Frame& frame);
    Buffer* freeBuffer(int width, int height);
    void dropBuffers();

    // The size the compositor proposes is ignored: the frame keeps its own. The acknowledgement
    // has to come before the commit that draw() makes in answer to it.
    static void configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t,
                          std::uint32_t) {
        auto* self = static_cast<SurfaceState*>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        self->configured = true;
        self->draw();
    }
    static void closed(void* data, zwlr_layer_surface_v1*) {
        // The output went away: the next frame maps the surface anew.
        static_cast<SurfaceState*>(data)->unmap();
    }
    // libwayland keeps the address of a listener table and does not copy it, so this one and those
    // below are static.
    static constexpr zwlr_layer_surface_v1_listener layerListener{configure, closed};

    static void released(void* data, wl_buffer* buffer);
    static constexpr wl_buffer_listener bufferListener{released};
};

// Holds the connection, the globals bound on it and the pointer. Pointer events name a wl_surface,
// or rely on the last one entered, and Host finds the SurfaceState registered for it through
// track().
class Host {
public:
    // Connects on the first call, from whichever thread makes it. A Host that could not connect is
    // kept and returned just the same, so callers have to ask available().
    static Host* shared() {
        static std::once_flag once;
        static std::unique_ptr<Host> host;
        std::call_once(once, [] {
            host.reset(new Host);
            floatingLog().write(vd::sys::LogType::info, "floating surfaces: " + host->describe());
        });
        return host.get();
    }

    ~Host() {
        if (!loop_) return;
        loop_->call([this] {
            // The watch goes first, so that no dispatch can run on a closed display. If it already
            // ended itself after a lost connection, remove() finds nothing to do.
            loop_->remove(watch_);
            if (cursorSurface_) wl_surface_destroy(cursorSurface_);
            if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
            if (pointer_) wl_pointer_destroy(pointer_);
            if (display_) {
                // Requests sit in a buffer on the client's side until a flush, so the destroy
                // requests above are sent before the connection closes.
                wl_display_flush(display_);
                wl_display_disconnect(display_);
            }
            display_ = nullptr;
        });
    }

    // loop_ is tested first, being null without WAYLAND_DISPLAY. alive_ is never set back to true,
    // so a lost connection stays lost for the life of the process.
    bool available() const { return loop_ && display_ && alive_ && layerShell_ && compositor_ && shm_; }
    std::string describe() const {
        // reason_ is written only while connecting; a connection that breaks later shows through
        // alive_ alone.
        if (!reason_.empty()) return reason_;
        if (!alive_) return "the connection to the Wayland compositor was lost";
        return "layer shell";
    }

    GLibLoop& loop() { return *loop_; }
    wl_compositor* compositor() const { return compositor_; }
    wl_shm* shm() const { return shm_; }
    zwlr_layer_shell_v1* layerShell() const { return layerShell_; }

    void flush() {
        // EAGAIN means the socket is full for now: the rest stays queued for the next flush. Other
        // errors count as a lost connection.
        if (display_ && wl_display_flush(display_) < 0 && errno != EAGAIN) alive_ = false;
    }

    // The map keeps a weak_ptr, so an entry does not keep a surface's state alive.
    void track(wl_surface* surface, std::shared_ptr<SurfaceState> state) { surfaces_[surface] = state; }
    void untrack(wl_surface* surface) {
        surfaces_.erase(surface);
        // The wl_surface is about to be freed and its address may be given to a new one, so a
        // focus left behind could send events to the wrong surface.
        if (pointerFocus_ == surface) pointerFocus_ = nullptr;
    }

    // On the loop: the pointer image over our surfaces.
    void setCursor(const std::string& name) {
        // Stored even while the pointer is elsewhere, when applyCursor() does nothing: the next
        // enter applies it.
        cursorName_ = name;
        applyCursor();
    }

private:
    Host() {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        if (!name || !*name) {
            reason_ = "no Wayland compositor";
            return;
        }
        loop_ = std::make_unique<GLibLoop>();
        loop_->call([&] {
            display_ = wl_display_connect(name);
            if (!display_) {
                reason_ = std::string("no Wayland display \"") + name + "\" could be opened";
                return;
            }
            registry_ = wl_display_get_registry(display_);
            wl_registry_add_listener(registry_, &registryListener, this);
            // The globals, then the seat's capabilities.
            if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
                reason_ = "the Wayland compositor did not answer";
                alive_ = false;
                return;
            }
            if (!layerShell_) reason_ = "the compositor offers no layer shell";
            // wl_display_dispatch() blocks when nothing has arrived, so it is called only once the
            // socket is readable. The listeners run inside it and queue requests of their own,
            // such as an acknowledgement or a commit, which the flush then sends. Returning false
            // ends the watch.
            watch_ = loop_->watchFd(wl_display_get_fd(display_), [this](bool hungUp) {
                if (hungUp || wl_display_dispatch(display_) < 0) {
                    alive_ = false;
                    return false;
                }
                flush();
                return true;
            });
        });
    }

    // Called for each global the compositor announces. The null checks keep the first of each
    // kind, so with two seats only the first one's pointer is followed.
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Host*>(data);
        const std::string which = interface;
        // draw() sets a buffer scale on each frame, a request wl_surface has from version 3 on,
        // and surfaces take their version from the compositor object that creates them.
        if (which == wl_compositor_interface.name && !self->compositor_ && version >= 3) {
            self->compositor_ =
                static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 3));
        } else if (which == wl_shm_interface.name && !self->shm_) {
            self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (which == wl_seat_interface.name && !self->seat_) {
            // The pointer inherits version 1 from the seat, which limits it to the five events
            // pointerListener has handlers for.
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(self->seat_, &seatListener, self);
        } else if (which == zwlr_layer_shell_v1_interface.name && !self->layerShell_) {
            self->layerShell_ =
                static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
        }
    }
    // Does nothing but has to be there: libwayland aborts when an event arrives for a null entry
    // in the listener table.
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
        auto* self = static_cast<Host*>(data);
        // The event comes again whenever the seat changes, so a pointer already held is not asked
        // for twice.
        if ((caps & WL_SEAT_CAPABILITY_POINTER) && !self->pointer_) {
            self->pointer_ = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(self->pointer_, &pointerListener, self);
        }
    }
    static void seatName(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener seatListener{capabilities, seatName};

    // Null for a surface that was not tracked and for one whose state is gone; report() then drops
    // the event.
    std::shared_ptr<SurfaceState> stateOf(wl_surface* surface) {
        const auto it = surfaces_.find(surface);
        return it == surfaces_.end() ? nullptr : it->second.lock();
    }
    void report(wl_surface* surface, FloatingSurface::PointerEvent event) {
        // This shared_ptr keeps the state alive while its handler runs.
        const auto state = stateOf(surface);
        if (state && state->onPointer) state->onPointer(event);
    }

    static void enter(void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        auto* self = static_cast<Host*>(data);
        // Focus and serial are stored before applyCursor(), which needs both: the compositor
        // ignores a cursor request that does not carry the serial of the latest enter.
        self->pointerFocus_ = surface;
        self->enterSerial_ = serial;
        self->applyCursor();
        self->report(surface,
                     {FloatingSurface::PointerEvent::Kind::enter, wl_fixed_to_double(x), wl_fixed_to_double(y), 0});
    }
    static void leave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
        auto* self = static_cast<Host*>(data);
        // The surface can be null here if it was destroyed on this side while the event was on its
        // way; report() then finds no state.
        if (self->pointerFocus_ == surface) self->pointerFocus_ = nullptr;
        self->report(surface, {FloatingSurface::PointerEvent::Kind::leave, 0, 0, 0});
    }
    static void motion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto* self = static_cast<Host*>(data);
        // wl_fixed_t counts in 1/256, so 640 becomes 2.5. The position is kept because button
        // events carry none.
        self->lastX_ = wl_fixed_to_double(x);
        self->lastY_ = wl_fixed_to_double(y);
        if (self->pointerFocus_) {
            self->report(self->pointerFocus_,
                         {FloatingSurface::PointerEvent::Kind::motion, self->lastX_, self->lastY_, 0});
        }
    }
    static void button(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                       std::uint32_t state) {
        auto* self = static_cast<Host*>(data);
        if (!self->pointerFocus_) return;
        self->report(self->pointerFocus_,
                     {state == WL_POINTER_BUTTON_STATE_PRESSED ? FloatingSurface::PointerEvent::Kind::press
                                                               : FloatingSurface::PointerEvent::Kind::release,
                      self->lastX_, self->lastY_, static_cast<int>(button)});
    }
    static void axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
    static constexpr wl_pointer_listener pointerListener{enter, leave, motion, button, axis};

    // Puts the image for cursorName_ on the cursor surface, loading the theme on first use. It
    // runs on each enter and on each change of name, and returns early unless the pointer is over
    // one of our surfaces.
    void applyCursor() {
        if (!pointer_ || !pointerFocus_ || !compositor_ || !shm_) return;
        if (!cursorTheme_ && !cursorTried_) {
            // Set before loading, so a theme that fails to load is not searched for again on each
            // enter.
            cursorTried_ = true;
            const char* size = std::getenv("XCURSOR_SIZE");
            // "32" gives 32 pixels; an unset variable, "0" or a word that is no number gives 24.
            const int pixels = size && std::atoi(size) > 0 ? std::atoi(size) : 24;
            cursorTheme_ = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), pixels, shm_);
            if (cursorTheme_) cursorSurface_ = wl_compositor_create_surface(compositor_);
        }
        // Without a theme the compositor's image stays.
        if (!cursorTheme_ || !cursorSurface_) return;
        // Themes name the pointing hand in more than one way.
        std::vector<std::string> names{cursorName_};
        if (cursorName_ == "pointer") names.insert(names.end(), {"hand2", "hand1"});
        names.insert(names.end(), {"default", "left_ptr"});
        wl_cursor* cursor = nullptr;
        // The first name the theme knows wins. For "pointer" the order is pointer, hand2, hand1,
        // default, left_ptr.
        for (const auto& n : names) {
            if (!cursor) cursor = wl_cursor_theme_get_cursor(cursorTheme_, n.c_str());
        }
        if (!cursor || cursor->image_count == 0) return;
        // Only the first image is used, so an animated cursor stands still. The buffer belongs to
        // the theme and must not be destroyed here.
        wl_cursor_image* image = cursor->images[0];
        wl_buffer* buffer = wl_cursor_image_get_buffer(image);
        if (!buffer) return;
        wl_pointer_set_cursor(pointer_, enterSerial_, cursorSurface_, static_cast<std::int32_t>(image->hotspot_x),
                              static_cast<std::int32_t>(image->hotspot_y));
        wl_surface_attach(cursorSurface_, buffer, 0, 0);
        wl_surface_damage(cursorSurface_, 0, 0, static_cast<std::int32_t>(image->width),
                          static_cast<std::int32_t>(image->height));
        wl_surface_commit(cursorSurface_);
        flush();
    }

    std::unique_ptr<GLibLoop> loop_;  // only where there is a compositor to talk to
    // 0 while no watch is set, which remove() ignores.
    unsigned watch_ = 0;
    std::atomic<bool> alive_{true};
    std::string reason_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    std::map<wl_surface*, std::weak_ptr<SurfaceState>> surfaces_;
    wl_surface* pointerFocus_ = nullptr;
    std::uint32_t enterSerial_ = 0;
    double lastX_ = 0, lastY_ = 0;
    std::string cursorName_ = "default";
    bool cursorTried_ = false;
    wl_cursor_theme* cursorTheme_ = nullptr;
    wl_surface* cursorSurface_ = nullptr;
};

void SurfaceState::released(void* data, wl_buffer* buffer) {
    auto* self = static_cast<SurfaceState*>(data);
    // The listener's data is the SurfaceState and not the Buffer, because entries move when the
    // vector grows or shrinks; the wl_buffer handle finds the right one.
    for (auto& b : self->buffers) {
        if (b.buffer == buffer) b.busy = false;
    }
    // A frame may have been left pending while all buffers were in use; without one, draw()
    // returns at once.
    self->draw();
}

// Anchors the surface to the left and to one horizontal edge. Margins go in the order top, right,
// bottom, left: bottom edge, fromEdge 40 and fromLeft 100 give 0, 0, 40, 100. They take effect
// with the next commit of the surface, which the caller or draw() has to make.
void SurfaceState::setPlace(const FloatingSurface::Frame& frame) {
    edge = frame.edge;
    fromEdge = frame.fromEdge;
    fromLeft = frame.fromLeft;
    const std::uint32_t vertical =
        edge == FloatingSurface::Edge::top ? ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP : ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM;
    zwlr_layer_surface_v1_set_anchor(layer, vertical | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    const bool top = edge == FloatingSurface::Edge::top;
    zwlr_layer_surface_v1_set_margin(layer, top ? fromEdge : 0, 0, top ? 0 : fromEdge, fromLeft);
}

// Maps the surface if there is none, or applies a new size or place, then leaves the frame to
// draw(). With the connection lost the frame is dropped.
void SurfaceState::present(FloatingSurface::Frame frame) {
    if (!host.available()) return;
    if (!surface) {
        surface = wl_compositor_create_surface(host.compositor());
        if (!clicks) {
            // An empty input region: clicks fall through to the window below.
            wl_region* none = wl_compositor_create_region(host.compositor());
            // The compositor copies the region, so it can be destroyed right after.
            wl_surface_set_input_region(surface, none);
            wl_region_destroy(none);
        }
        // The null output lets the compositor choose the screen.
        layer = zwlr_layer_shell_v1_get_layer_surface(host.layerShell(), surface, nullptr,
                                                      ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "vellumox-dadez");
        zwlr_layer_surface_v1_add_listener(layer, &layerListener, this);
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        width = frame.width;
        height = frame.height;
        zwlr_layer_surface_v1_set_size(layer, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        setPlace(frame);
        configured = false;
        // The first commit has no buffer: the compositor answers with its
        // configure, and the frame follows.
        wl_surface_commit(surface);
        visible = true;
    } else {
        // A new size is committed without a buffer, and the frame waits for the configure that
        // answers it; the old picture stays up until then.
        if (frame.width != width || frame.height != height) {
            width = frame.width;
            height = frame.height;
            zwlr_layer_surface_v1_set_size(layer, static_cast<std::uint32_t>(width),
                                           static_cast<std::uint32_t>(height));
            configured = false;
            setPlace(frame);
            wl_surface_commit(surface);
        } else if (frame.edge != edge || frame.fromEdge != fromEdge || frame.fromLeft != fromLeft) {
            // No commit here: the one in draw() brings the new place and the new picture on screen
            // together.
            setPlace(frame);
        }
    }
    pending = std::move(frame);
    draw();
    host.flush();
}

// Returns an idle buffer of w by h pixels, making one while there are fewer than
// kBuffersPerSurface. Null means that all are taken or that memory could not be had. The pointer
// is into the vector, so it holds only until buffers next changes.
Buffer* SurfaceState::freeBuffer(int w, int h) {
    // Buffers of another size are of no use any more once idle.
    for (auto it = buffers.begin(); it != buffers.end();) {
        if (!it->busy && (it->width != w || it->height != h)) {
            wl_buffer_destroy(it->buffer);
            ::munmap(it->data, it->size);
            it = buffers.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& b : buffers) {
        if (!b.busy && b.width == w && b.height == h) return &b;
    }
    if (buffers.size() >= kBuffersPerSurface) return nullptr;
    // Four bytes a pixel with no padding: 600 by 120 gives a stride of 2400 and 288000 bytes.
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    const std::size_t size = stride * static_cast<std::size_t>(h);
    const int fd = ::memfd_create("vellumox-floating", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // draw() admits at most 16777216 pixels, or 67108864 bytes, so the size fits the 32-bit
    // argument. The pool and the descriptor can go once the buffer exists: the buffer and the
    // mapping keep the memory.
    wl_shm_pool* pool = wl_shm_create_pool(host.shm(), fd, static_cast<std::int32_t>(size));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, w, h, static_cast<std::int32_t>(stride), WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_buffer_add_listener(buffer, &bufferListener, this);
    buffers.push_back({buffer, data, size, w, h, false});
    return &buffers.back();
}

// Reached from present(), configure() and released(). It goes on only when there is a surface, an
// acknowledged configure and a waiting frame, whichever came last.
void SurfaceState::draw() {
    if (!surface || !configured || !pending) return;
    const int scale = std::max(pending->scale, 1);
    const int w = pending->width * scale;
    const int h = pending->height * scale;
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // memcpy() below reads exactly this many pixels, so a frame whose vector has another length is
    // dropped. A 300 by 60 frame at scale 2 must bring 600 × 120 = 72000.
    if (w <= 0 || h <= 0 || pixels > kLargestFrame || pending->pixels.size() != pixels) {
        pending.reset();
        return;
    }
    Buffer* buffer = freeBuffer(w, h);
    // All in use: this frame goes when the compositor gives one back.
    if (!buffer) return;
    std::memcpy(buffer->data, pending->pixels.data(), pixels * 4);
    buffer->busy = true;
    pending.reset();
    wl_surface_set_buffer_scale(surface, scale);
    wl_surface_attach(surface, buffer->buffer, 0, 0);
    // Damage is in logical units, hence the surface's width and height and not the buffer's w and
    // h.
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);
    host.flush();
}

// Destroys busy buffers as well, so it is called only after the surface that showed them is gone.
void SurfaceState::dropBuffers() {
    for (auto& b : buffers) {
        wl_buffer_destroy(b.buffer);
        ::munmap(b.data, b.size);
    }
    buffers.clear();
}

// Harmless on a surface that is not mapped. The layer object is destroyed before the wl_surface it
// gives the role to, and untrack() runs while the handle is still valid.
void SurfaceState::unmap() {
    pending.reset();
    if (layer) zwlr_layer_surface_v1_destroy(layer);
    if (surface) {
        host.untrack(surface);
        wl_surface_destroy(surface);
    }
    layer = nullptr;
    surface = nullptr;
    configured = false;
    visible = false;
    // The compositor may not give back what a destroyed surface held.
    dropBuffers();
    host.flush();
}

// The caller's handle. Its methods copy what they need into a task for the loop thread, and the
// tasks that use the state share ownership of it, so one still queued does not dangle when the
// handle is destroyed.
class LayerSurface : public FloatingSurface {
public:
    LayerSurface(Host& host, bool clicks, PointerHandler onPointer)
        : host_(host), state_(std::make_shared<SurfaceState>(host, clicks, std::move(onPointer))) {}
    ~LayerSurface() override {
        auto state = state_;
        host_.loop().call([state] {
            state->unmap();
            // Frees whatever the handler captured and stops further reports to it, even if the
            // state lives on a little longer.
            state->onPointer = nullptr;
        });
    }

    void present(Frame frame) override {
        auto state = state_;
        Host* host = &host_;
        host_.loop().post([state, host, frame = std::move(frame)]() mutable {
            // Read before present(), which sets surface. Tracking is done here because
            // SurfaceState has no shared_ptr to itself, and is skipped if the lost connection left
            // surface null.
            const bool mapping = !state->surface;
            state->present(std::move(frame));
            if (mapping && state->surface) host->track(state->surface, state);
        });
    }
    void hide() override {
        auto state = state_;
        host_.loop().post([state] { state->unmap(); });
    }
    void setCursor(const std::string& name) override {
        Host* host = &host_;
        host_.loop().post([host, name] { host->setCursor(name); });
    }
    bool shown() const override { return state_->visible.load(); }

private:
    Host& host_;
    std::shared_ptr<SurfaceState> state_;
};

}  // namespace

bool FloatingSurface::available() { return Host::shared()->available(); }

std::string FloatingSurface::describe() { return Host::shared()->describe(); }

std::unique_ptr<FloatingSurface> FloatingSurface::create(bool takesClicks, PointerHandler onPointer) {
    Host* host = Host::shared();
    // Nothing is created on the compositor's side yet; that waits for the first present().
    if (!host->available()) return nullptr;
    return std::make_unique<LayerSurface>(*host, takesClicks, std::move(onPointer));
}

}  // namespace vd::input
