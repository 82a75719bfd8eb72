// Every call on the Wayland connection runs on the loop's thread, which
// also reads its events; a caller's thread only waits. The clipboard is
// the process's one data-control client's (DataControl.hpp), on a
// connection and loop of its own, which the screenshots' copy shares.

#include "platform/input/WaylandSeat.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/DataControl.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/input/XkbKeymaps.hpp"
#include "platform/sys/Logger.hpp"
#include "platform/input/virtual-keyboard-unstable-v1-client-protocol.h"
#include "platform/input/wlr-data-control-unstable-v1-client-protocol.h"

namespace vd::input {

ClipboardContents ClipboardContents::text(const std::string& utf8) {
    ClipboardContents out;
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"}) {
        out.formats.emplace_back(type, utf8);
    }
    return out;
}

ClipboardContents ClipboardContents::secretText(const std::string& utf8) {
    ClipboardContents out = text(utf8);
    out.formats.emplace_back(kSecretHintType, "secret");
    return out;
}

bool ClipboardContents::isHint(const std::string& type) { return type == kSecretHintType; }

namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t nowMs() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

constexpr std::uint32_t kLargestKeymap = 4u << 20;

}  // namespace

struct WaylandSeat::Impl : std::enable_shared_from_this<WaylandSeat::Impl> {
    GLibLoop& loop;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    std::set<std::string> globals;
    unsigned watch = 0;
    std::atomic<bool> alive{true};

    // The virtual keyboard and the keymap it holds now.
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    std::string uploadedKeymap;
    // The seat's own keyboard, whose keymap is the user's layout: the
    // keymaps the virtual keyboard uploads are made from it (US English
    // where the seat has no keyboard). The compositor hands our own uploads
    // back to it too, as they become the seat's active keymap: those are
    // told by their text and passed over.
    wl_keyboard* seatKeyboard = nullptr;
    std::string heardKeymap;         // the last keymap the seat sent
    // That keymap as read for missingFromLayout(), the very text it was.
    std::string toldKeymap;
    std::optional<KeymapBase> told;
    std::string consideredKeymap;    // the last one looked at
    std::set<std::string> ownTexts;  // our uploads, as the compositor writes them back
    std::optional<KeymapBase> base;
    std::optional<Keymap> pasteKeymap;
    // The plain keymap of sendKey() and the state of its modifiers.
    xkb_context* xkbContext = nullptr;
    xkb_keymap* plainKeymap = nullptr;
    xkb_state* plainState = nullptr;

    // The process's data-control client, where the compositor has one:
    // set as the seat is made, before any other thread sees it.
    std::shared_ptr<DataControlClient> dataControl;

    explicit Impl(GLibLoop& l) : loop(l) {}

    ~Impl() {
        // On the loop: the objects go with the connection.
        if (plainState) xkb_state_unref(plainState);
        if (plainKeymap) xkb_keymap_unref(plainKeymap);
        if (xkbContext) xkb_context_unref(xkbContext);
    }

    void flush() {
        if (display && wl_display_flush(display) < 0 && errno != EAGAIN) alive = false;
    }

    bool roundtrip() {
        if (!display || !alive) return false;
        if (wl_display_roundtrip(display) < 0) {
            alive = false;
            return false;
        }
        return true;
    }

    // ---- globals ----
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t) {
        auto* self = static_cast<Impl*>(data);
        self->globals.insert(interface);
        const std::string which = interface;
        if (which == wl_seat_interface.name && !self->seat) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(self->seat, &seatListener, self);
        } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
            self->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    // ---- the keyboard ----
    static void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* self = static_cast<Impl*>(data);
        if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->seatKeyboard) {
            self->seatKeyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->seatKeyboard, &keyboardListener, self);
        }
    }
    static void seatName(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener seatListener{seatCapabilities, seatName};

    static void keyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
        auto* self = static_cast<Impl*>(data);
        Fd guard(fd);
        // A keymap is some tens of kilobytes; one far larger is no layout.
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0 || size > kLargestKeymap) return;
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) return;
        const char* text = static_cast<const char*>(map);
        self->heardKeymap.assign(text, ::strnlen(text, size));
        ::munmap(map, size);
    }
    static void keyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void keyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void keyboardKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void keyboardModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) {}
    static void keyboardRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
    static constexpr wl_keyboard_listener keyboardListener{keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                           keyboardKey,    keyboardModifiers, keyboardRepeat};

    // The layout the keymaps are made from: the user's when the seat has
    // sent one that is not our own, else US English.
    const KeymapBase* layout() {
        if (heardKeymap != consideredKeymap) {
            consideredKeymap = heardKeymap;
            auto heard = KeymapBase::from(heardKeymap);
            if (heard && !ownTexts.count(heard->text()) && (!base || heard->text() != base->text())) {
                base = std::move(heard);
                pasteKeymap.reset();
            }
        }
        if (!base) base = KeymapBase::from(usKeymapText());
        return base ? &*base : nullptr;
    }

    bool ensureKeyboard() {
        if (keyboard) return true;
        if (!keyboards || !seat || !alive) return false;
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat);
        return keyboard != nullptr;
    }

    bool upload(const std::string& text) {
        if (text == uploadedKeymap) return true;
        const int fd = ::memfd_create("vellumox-keymap", MFD_CLOEXEC);
        if (fd < 0) return false;
        Fd guard(fd);
        const std::size_t size = text.size() + 1;
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
        void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return false;
        std::memcpy(map, text.c_str(), size);
        ::munmap(map, size);
        // The request duplicates the descriptor as it is made.
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, static_cast<std::uint32_t>(fd),
                                       static_cast<std::uint32_t>(size));
        uploadedKeymap = text;
        // How the compositor will hand it back to the seat's clients.
        if (const auto echoed = KeymapBase::from(text)) {
            if (ownTexts.size() > 16) ownTexts.clear();
            ownTexts.insert(echoed->text());
        }
        return true;
    }

    void key(int code, bool down) {
        zwp_virtual_keyboard_v1_key(keyboard, nowMs(), static_cast<std::uint32_t>(code),
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    void mods(std::uint32_t depressed) { zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, 0, 0); }

    // Loads KEYMAP; a new one is woken with a tap of Shift, which the
    // compositor takes in place of the first key it would otherwise drop.
    bool use(const Keymap& keymap) {
        const bool fresh = keymap.text != uploadedKeymap;
        if (!upload(keymap.text)) return false;
        if (plainState) {
            // sendKey()'s keymap is gone: its state starts afresh next time.
            xkb_state_unref(plainState);
            plainState = nullptr;
        }
        if (fresh) {
            mods(0);
            key(keymap.shift.code, true);
            mods(keymap.shiftMask);
            key(keymap.shift.code, false);
            mods(0);
        }
        return true;
    }

    const Keymap* pasting() {
        const KeymapBase* from = layout();
        if (!from) return nullptr;
        if (!pasteKeymap) pasteKeymap = from->with({});
        return pasteKeymap ? &*pasteKeymap : nullptr;
    }

    bool paste(PasteChord chord) {
        // The PRIMARY selection is X11's; the program does not offer it here.
        if (chord == PasteChord::shiftInsert) return false;
        if (!ensureKeyboard()) return false;
        const Keymap* keymap = pasting();
        if (!keymap || !use(*keymap)) return false;
        std::uint32_t held = keymap->controlMask;
        mods(0);
        key(keymap->control.code, true);
        mods(held);
        if (chord == PasteChord::controlShift) {
            key(keymap->shift.code, true);
            held |= keymap->shiftMask;
            mods(held);
        }
        mods(held | keymap->v.mods);
        key(keymap->v.code, true);
        key(keymap->v.code, false);
        mods(held);
        if (chord == PasteChord::controlShift) {
            key(keymap->shift.code, false);
            mods(keymap->controlMask);
        }
        key(keymap->control.code, false);
        mods(0);
        return roundtrip();
    }

    bool type(const std::string& utf8) {
        if (!ensureKeyboard()) return false;
        const KeymapBase* from = layout();
        if (!from) return false;
        const auto points = codePoints(utf8);
        std::size_t i = 0;
        while (i < points.size()) {
            // As many characters as one keymap holds: the layout's own keys
            // and, for the characters it lacks, its spare ones.
            std::vector<std::uint32_t> syms;
            std::set<std::uint32_t> extra;
            std::size_t end = i;
            while (end < points.size()) {
                const auto sym = keysymFor(points[end]);
                if (!from->has(sym) && !extra.count(sym)) {
                    if (extra.size() == from->spare()) break;
                    extra.insert(sym);
                }
                syms.push_back(sym);
                ++end;
            }
            if (end == i) return false;  // a layout without a single spare key
            const auto keymap = from->with(syms);
            if (!keymap || !use(*keymap)) return false;
            for (const auto sym : syms) {
                const Stroke stroke = keymap->keys.at(sym);
                mods(stroke.mods);
                key(stroke.code, true);
                key(stroke.code, false);
            }
            mods(0);
            flush();
            i = end;
        }
        return roundtrip();
    }

    bool sendKey(Key which, bool down) {
        if (!ensureKeyboard()) return false;
        if (!xkbContext) xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!xkbContext) return false;
        if (!plainKeymap) {
            const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
            plainKeymap = xkb_keymap_new_from_names(xkbContext, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (!plainKeymap) return false;
        }
        char* text = xkb_keymap_get_as_string(plainKeymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (!text) return false;
        const std::string keymapText = text;
        std::free(text);
        if (keymapText != uploadedKeymap || !plainState) {
            if (!upload(keymapText)) return false;
            if (plainState) xkb_state_unref(plainState);
            plainState = xkb_state_new(plainKeymap);
            // The wake-up tap, as for the typing keymaps.
            key(42, true);
            key(42, false);
            mods(0);
        }
        const int code = evdevCode(which);
        key(code, down);
        xkb_state_update_key(plainState, static_cast<xkb_keycode_t>(code + 8), down ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(plainState, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(plainState, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(plainState, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(plainState, XKB_STATE_LAYOUT_EFFECTIVE));
        return roundtrip();
    }

};

WaylandSeat::WaylandSeat(GLibLoop& loop, const std::string& name) : impl_(std::make_shared<Impl>(loop)) {
    impl_->loop.call([&] {
        impl_->display = wl_display_connect(name.empty() ? nullptr : name.c_str());
        if (!impl_->display) {
            throw InputError(InputError::Code::noDisplay, "no Wayland display \"" + name + "\" could be opened");
        }
        impl_->registry = wl_display_get_registry(impl_->display);
        wl_registry_add_listener(impl_->registry, &Impl::registryListener, impl_.get());
        if (!impl_->roundtrip()) {
            throw InputError(InputError::Code::failed, "the Wayland compositor did not answer");
        }
        // The seat's capabilities, then its keyboard's keymap: the user's
        // layout, read before our own keyboard joins the seat.
        impl_->roundtrip();
        impl_->roundtrip();
        // The keyboard is made at once: its arrival gives a seat without a
        // keyboard the keyboard capability, and clients bind their keyboard
        // only then; keys sent at the same moment would reach none of them.
        if (impl_->ensureKeyboard()) {
            if (const Keymap* keymap = impl_->pasting(); keymap && impl_->use(*keymap)) impl_->roundtrip();
        }
        std::weak_ptr<Impl> weak = impl_;
        impl_->watch = impl_->loop.watchFd(wl_display_get_fd(impl_->display), [weak](bool hungUp) {
            const auto self = weak.lock();
            if (!self) return false;
            if (hungUp || wl_display_dispatch(self->display) < 0) {
                self->alive = false;
                return false;
            }
            self->flush();
            return true;
        });
    });
    // Off the seat's loop: the client has a loop of its own.
    if (hasDataControl()) impl_->dataControl = DataControlClient::shared(name);
}

WaylandSeat::~WaylandSeat() {
    auto impl = impl_;
    impl->alive = false;
    // The clipboard may outlive the seat (the screenshots' copy holds it
    // too): the desktop's word it was given goes with the seat.
    if (impl->dataControl) impl->dataControl->setFocusedProcess(impl.get(), nullptr);
    impl->loop.call([impl] {
        impl->loop.remove(impl->watch);
        if (impl->keyboard) zwp_virtual_keyboard_v1_destroy(impl->keyboard);
        if (impl->seatKeyboard) wl_keyboard_destroy(impl->seatKeyboard);
        if (impl->display) {
            wl_display_flush(impl->display);
            wl_display_disconnect(impl->display);
        }
        impl->display = nullptr;
    });
}

const std::set<std::string>& WaylandSeat::globals() const { return impl_->globals; }
bool WaylandSeat::hasVirtualKeyboard() const { return impl_->keyboards != nullptr && impl_->seat != nullptr; }
bool WaylandSeat::hasDataControl() const {
    return impl_->globals.count(zwlr_data_control_manager_v1_interface.name) && impl_->seat != nullptr;
}
bool WaylandSeat::connected() const { return impl_->alive.load(); }

bool WaylandSeat::paste(PasteChord chord) {
    if (!impl_->alive) return false;
    return impl_->loop.call([&] { return impl_->alive && impl_->paste(chord); });
}

bool WaylandSeat::type(const std::string& utf8) {
    if (!impl_->alive) return false;
    return impl_->loop.call([&] { return impl_->alive && impl_->type(utf8); });
}

bool WaylandSeat::sendKey(Key key, bool down) {
    if (!impl_->alive) return false;
    return impl_->loop.call([&] { return impl_->alive && impl_->sendKey(key, down); });
}

std::vector<std::uint32_t> WaylandSeat::missingFromLayout(const std::vector<std::uint32_t>& keysyms) {
    return impl_->loop.call([&] {
        std::vector<std::uint32_t> missing;
        if (impl_->heardKeymap.empty()) return missing;
        if (impl_->toldKeymap != impl_->heardKeymap) {
            impl_->toldKeymap = impl_->heardKeymap;
            impl_->told = KeymapBase::from(impl_->heardKeymap);
        }
        if (!impl_->told) return missing;
        for (const auto sym : keysyms) {
            if (!impl_->told->has(sym) && std::find(missing.begin(), missing.end(), sym) == missing.end())
                missing.push_back(sym);
        }
        return missing;
    });
}

void WaylandSeat::setFocusedProcess(std::function<int()> focused) {
    if (impl_->dataControl) impl_->dataControl->setFocusedProcess(impl_.get(), std::move(focused));
}

std::shared_ptr<Clipboard> WaylandSeat::clipboard() { return clipboardOf(impl_->dataControl); }

bool typeableOnLayout(WaylandSeat* seat, const std::vector<std::pair<std::uint32_t, bool>>& keys) {
    if (!seat) return true;
    std::vector<std::uint32_t> syms;
    for (const auto& [sym, down] : keys) {
        if (down) syms.push_back(sym);
    }
    const auto missing = seat->missingFromLayout(syms);
    if (missing.empty()) return true;
    std::string names;
    for (const auto sym : missing) {
        char name[64] = {};
        xkb_keysym_get_name(sym, name, sizeof name);
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    static const vd::sys::Logger log("input", "typing");
    log.write(vd::sys::LogType::error, "input: the keyboard layout has no key for " + names +
                                           ": the text is not typed, as the desktop would drop those characters");
    return false;
}

}  // namespace detail
}  // namespace vd::input
