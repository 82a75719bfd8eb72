// Every call on the Wayland connection runs on the loop's thread, which
// also reads its events; a caller's thread only waits. Reading another
// client's clipboard is the exception: the pipes are read on the caller's
// thread, so a slow writer never holds up the loop.

#include "platform/input/WaylandSeat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/input/XkbKeymaps.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "platform/input/virtual-keyboard-unstable-v1-client-protocol.h"
#include "platform/input/DataControlOffers.hpp"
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

// Names an X11 bridge offers beside the data: they carry none.
bool isMetaTarget(const std::string& type) {
    return type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" || type == "SAVE_TARGETS" ||
           type == "DELETE" || type == "INCR";
}

constexpr auto kWriteTime = std::chrono::milliseconds(2000);
// A paste's fetch counts once its reader has let go of the pipe, which it
// does when it has the text: GTK drops a read still under way when the
// selection changes, and pastes the clip that came back instead. A reader
// that holds on longer than this counts all the same.
constexpr auto kReadEndWait = std::chrono::milliseconds(1000);
constexpr auto kReadEndPoll = std::chrono::milliseconds(5);
constexpr std::uint32_t kLargestKeymap = 4u << 20;

// Whether the descriptor NAME of the process whose /proc folder is FOLDER
// is open for reading.
bool readsFrom(const std::string& folder, const char* name) {
    std::ifstream info(folder + "info/" + name);
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            unsigned long flags = 0;
            info >> std::oct >> flags;
            return (flags & O_ACCMODE) == O_RDONLY;
        }
    }
    return false;
}

// Whether PROCESS holds the reading end of the pipe INODE; nullopt when
// its descriptors cannot be seen.
std::optional<bool> holdsPipeInode(int process, ino_t inode) {
    if (process <= 0) return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    const std::string wanted = "pipe:[" + std::to_string(inode) + "]";
    bool found = false;
    char target[64];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n > 0 && static_cast<std::size_t>(n) == wanted.size() &&
            wanted.compare(0, wanted.size(), target, static_cast<std::size_t>(n)) == 0 &&
            readsFrom(folder, entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&&) = delete;
};

}  // namespace

struct WaylandSeat::Impl : std::enable_shared_from_this<WaylandSeat::Impl> {
    GLibLoop& loop;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_data_control_manager_v1* dataControl = nullptr;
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
    std::string consideredKeymap;    // the last one looked at
    std::set<std::string> ownTexts;  // our uploads, as the compositor writes them back
    std::optional<KeymapBase> base;
    std::optional<Keymap> pasteKeymap;
    // The plain keymap of sendKey() and the state of its modifiers.
    xkb_context* xkbContext = nullptr;
    xkb_keymap* plainKeymap = nullptr;
    xkb_state* plainState = nullptr;

    // The clipboard: the device, the offers it announced, the one that is
    // the selection now, and the source of our own last write.
    zwlr_data_control_device_v1* device = nullptr;
    detail::DataControlOffers offers;
    zwlr_data_control_offer_v1* selection = nullptr;
    zwlr_data_control_offer_v1* primary = nullptr;
    zwlr_data_control_source_v1* ownSource = nullptr;
    ClipboardContents ownContents;
    std::atomic<std::uint64_t> reads{0};
    // Whether ownSource is still the selection, for callers off the loop:
    // its "cancelled" says another client has set one.
    std::atomic<bool> holdsOwn{false};
    // The app the next write is pasted into, and the one the last write
    // is (0: unknown): a fetch by another process is a clipboard manager's,
    // not the paste. The compositor fetches for X11 apps, so its fetches
    // count too.
    std::atomic<int> nextReader{0};
    int reader = 0;
    int compositor = 0;
    // On the loop only.
    std::function<int()> focusedNow;
    // The paste fetches of the last write whose reader still holds its
    // end of the pipe: each counts in reads once it lets go.
    struct Fetch {
        int holder = 0;
        ino_t pipe = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Fetch> fetching;
    unsigned fetchPoll = 0;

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
                       std::uint32_t version) {
        auto* self = static_cast<Impl*>(data);
        self->globals.insert(interface);
        const std::string which = interface;
        if (which == wl_seat_interface.name && !self->seat) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            wl_seat_add_listener(self->seat, &seatListener, self);
        } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
            self->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (which == zwlr_data_control_manager_v1_interface.name) {
            self->dataControl = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, version >= 2 ? 2 : version));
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

    // ---- the clipboard ----
    void dropOffer(zwlr_data_control_offer_v1* offer) { offers.drop(offer); }

    static void deviceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        self->offers.add(offer);
    }
    static void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        if (self->selection != offer) self->dropOffer(self->selection);
        self->selection = offer;
    }
    static void deviceFinished(void* data, zwlr_data_control_device_v1* device) {
        auto* self = static_cast<Impl*>(data);
        zwlr_data_control_device_v1_destroy(device);
        self->device = nullptr;
        self->selection = nullptr;
        self->holdsOwn = false;
    }
    static void devicePrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        if (self->primary != offer) self->dropOffer(self->primary);
        self->primary = offer;
    }
    static constexpr zwlr_data_control_device_v1_listener deviceListener{deviceOffer, deviceSelection, deviceFinished,
                                                                         devicePrimary};

    bool ensureDevice() {
        if (device) return true;
        if (!dataControl || !seat || !alive) return false;
        device = zwlr_data_control_manager_v1_get_data_device(dataControl, seat);
        zwlr_data_control_device_v1_add_listener(device, &deviceListener, this);
        // The current selection arrives before the roundtrip ends.
        return roundtrip();
    }

    static void sourceSend(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
        auto* self = static_cast<Impl*>(data);
        Fd guard(fd);
        if (source != self->ownSource) return;
        // Who fetches is seen before the bytes go: a reader that has them
        // may close its end at once.
        // A history tool that asks only whether to keep it has not pasted.
        struct stat info {};
        const auto pipe = ::fstat(fd, &info) == 0 ? std::optional<ino_t>(info.st_ino) : std::nullopt;
        bool paste = false;
        int holder = 0;
        if (!ClipboardContents::isHint(type)) {
            if (const auto who = self->pasteReader(pipe)) {
                paste = true;
                holder = *who;
            }
        }
        for (const auto& [format, bytes] : self->ownContents.formats) {
            if (format == type) {
                writePipe(fd, bytes, kWriteTime);
                break;
            }
        }
        // The reader sees the end of the text.
        ::close(guard.fd);
        guard.fd = -1;
        if (!paste) return;
        if (holder <= 0) {
            ++self->reads;
            return;
        }
        self->fetching.push_back({holder, *pipe, std::chrono::steady_clock::now()});
        self->watchFetches();
    }

    // Counts each fetch under way once its reader has let go of the pipe
    // (or has held it kReadEndWait).
    void watchFetches() {
        if (fetchPoll) return;
        fetchPoll = loop.after(kReadEndPoll, [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (self) self->countLetGo();
        });
    }
    void countLetGo() {
        fetchPoll = 0;
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(fetching, [&](const Fetch& f) {
            if (holdsPipeInode(f.holder, f.pipe).value_or(false) && now - f.since < kReadEndWait) return false;
            ++reads;
            return true;
        });
        if (!fetching.empty()) watchFetches();
    }
    static void sourceCancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<Impl*>(data);
        if (source == self->ownSource) {
            self->ownSource = nullptr;
            self->ownContents = {};
            self->holdsOwn = false;
        }
        zwlr_data_control_source_v1_destroy(source);
    }
    static constexpr zwlr_data_control_source_v1_listener sourceListener{sourceSend, sourceCancelled};

    // Whether the fetch writing to the pipe PIPE (nothing: unseen) is by
    // the app pasted into, as far as can be seen, and then who reads it
    // (0: unseen). An app that was
    // unknown at the write, or has gone since (a window the desktop had not
    // yet said was replaced), is asked of the desktop again: otherwise a
    // clipboard manager's fetch would count, and the old clip would go back
    // before a slow app's paste fetched.
    std::optional<int> pasteReader(std::optional<ino_t> pipe) {
        if (!vd::sys::processRuns(reader) && focusedNow) {
            const int now = focusedNow();
            if (vd::sys::processRuns(now)) reader = now;
        }
        if (reader <= 0 || !pipe) return 0;
        const auto byReader = holdsPipeInode(reader, *pipe);
        if (!byReader) return 0;
        if (*byReader) return reader;
        if (holdsPipeInode(compositor, *pipe).value_or(false)) return compositor;
        return std::nullopt;
    }

    bool write(const ClipboardContents& contents) {
        if (!ensureDevice()) return false;
        reads = 0;
        fetching.clear();
        reader = nextReader.exchange(0);
        // A sandboxed app (Flatpak) reaches the accessibility bus through
        // a proxy, whose process is what the bus names: the app itself is
        // unknown then.
        if (reader > 0) {
            std::string name;
            std::ifstream("/proc/" + std::to_string(reader) + "/comm") >> name;
            if (name == "xdg-dbus-proxy") reader = 0;
        }
        if (contents.empty()) {
            zwlr_data_control_device_v1_set_selection(device, nullptr);
            if (ownSource) zwlr_data_control_source_v1_destroy(ownSource);
            ownSource = nullptr;
            ownContents = {};
            holdsOwn = false;
            return roundtrip();
        }
        auto* source = zwlr_data_control_manager_v1_create_data_source(dataControl);
        zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
        for (const auto& [format, bytes] : contents.formats) zwlr_data_control_source_v1_offer(source, format.c_str());
        // The old source hears "cancelled" and goes then.
        ownSource = source;
        ownContents = contents;
        holdsOwn = true;
        zwlr_data_control_device_v1_set_selection(device, source);
        return roundtrip();
    }
};

WaylandSeat::WaylandSeat(GLibLoop& loop, const std::string& name) : impl_(std::make_shared<Impl>(loop)) {
    impl_->loop.call([&] {
        impl_->display = wl_display_connect(name.empty() ? nullptr : name.c_str());
        if (!impl_->display) {
            throw InputError(InputError::Code::noDisplay, "no Wayland display \"" + name + "\" could be opened");
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(wl_display_get_fd(impl_->display), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
            impl_->compositor = static_cast<int>(peer.pid);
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
}

WaylandSeat::~WaylandSeat() {
    auto impl = impl_;
    // A clipboard handed out may outlive the seat and its loop: it finds
    // the connection gone.
    impl->alive = false;
    impl->loop.call([impl] {
        impl->loop.remove(impl->watch);
        impl->offers.dropAll();
        if (impl->ownSource) zwlr_data_control_source_v1_destroy(impl->ownSource);
        if (impl->device) zwlr_data_control_device_v1_destroy(impl->device);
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
bool WaylandSeat::hasDataControl() const { return impl_->dataControl != nullptr && impl_->seat != nullptr; }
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

namespace {

class DataControlClipboard : public Clipboard {
public:
    explicit DataControlClipboard(std::shared_ptr<WaylandSeat::Impl> impl) : impl_(std::move(impl)) {}

    std::optional<ClipboardContents> read() override {
        struct Pending {
            std::string type;
            Fd fd;
        };
        std::vector<Pending> pending;
        std::optional<ClipboardContents> own;
        if (!impl_->alive) return std::nullopt;
        const bool ok = impl_->loop.call([&] {
            if (!impl_->alive || !impl_->ensureDevice()) return false;
            if (impl_->ownSource) {
                // Our own offer is read from memory: the loop that would
                // serve the pipe is this one.
                own = impl_->ownContents;
                return true;
            }
            if (!impl_->selection) return true;
            const auto* offered = impl_->offers.typesOf(impl_->selection);
            if (!offered) return true;
            for (const auto& type : *offered) {
                if (isMetaTarget(type)) continue;
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0) continue;
                zwlr_data_control_offer_v1_receive(impl_->selection, type.c_str(), ends[1]);
                ::close(ends[1]);
                pending.push_back({type, Fd(ends[0])});
            }
            impl_->flush();
            return true;
        });
        if (!ok) return std::nullopt;
        if (own) return own;
        ClipboardContents out;
        std::size_t total = 0;
        const auto deadline = Clock::now() + kClipboardReadTime;
        for (auto& p : pending) {
            auto bytes = readPipe(p.fd.fd, std::min(kClipboardFormatLimit, kClipboardTotalLimit - total), deadline);
            // A format that cannot be read whole is left out.
            if (!bytes) continue;
            total += bytes->size();
            out.formats.emplace_back(p.type, std::move(*bytes));
        }
        return out;
    }

    bool write(const ClipboardContents& contents) override {
        if (!impl_->alive) return false;
        return impl_->loop.call([&] { return impl_->alive && impl_->write(contents); });
    }

    std::uint64_t readsOfLastWrite() const override { return impl_->reads.load(); }
    bool holdsLastWrite() const override { return impl_->alive && impl_->holdsOwn.load(); }
    void expectPasteFrom(int process) override { impl_->nextReader = process; }

private:
    std::shared_ptr<WaylandSeat::Impl> impl_;
};

}  // namespace

void WaylandSeat::setFocusedProcess(std::function<int()> focused) {
    impl_->loop.call([&] { impl_->focusedNow = std::move(focused); });
}

std::shared_ptr<Clipboard> WaylandSeat::clipboard() {
    if (!hasDataControl()) return nullptr;
    return std::make_shared<DataControlClipboard>(impl_);
}

}  // namespace detail
}  // namespace vd::input
