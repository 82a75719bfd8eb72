// A Wayland compositor's clipboard through the data-control protocol, on a
// connection and a loop thread of its own. A toolkit's copy on Wayland
// names the serial of the last input event its window had, and the
// compositor drops a copy whose serial is older than the selection's, or
// was never given, without a word to the client. A data-control source
// needs no serial; and the compositor tells every data-control client of
// each new selection, so a write is known to have taken when the device
// hears of a selection with our types and our source has not been
// cancelled since. The same device counts other clients' copies and reads
// them, which a toolkit hears of only while one of its windows has the
// keyboard.

#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/Input.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/input/DataControlOffers.hpp"
#include "platform/input/wlr-data-control-unstable-v1-client-protocol.h"

namespace vd::input {

namespace {

// How long a reader may take over one format of our clip.
constexpr auto kServeTime = std::chrono::milliseconds(2000);

}  // namespace

struct WaylandClipboard::Impl {
    detail::GLibLoop loop;
    // On the loop only:
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    detail::DataControlOffers offers;
    zwlr_data_control_offer_v1* selection = nullptr;
    std::uint64_t selections = 0;  // selection events heard
    bool opened = false;           // the first (the selection of then) heard
    bool writing = false;          // inside write(): its selection is ours
    std::uint64_t duringWrite = 0;
    zwlr_data_control_source_v1* source = nullptr;
    std::vector<std::pair<std::string, std::string>> served;
    unsigned watch = 0;
    // For any thread:
    std::atomic<bool> alive{true};
    std::atomic<bool> holds{false};
    std::atomic<std::int64_t> changes{0};  // by other clients, since open

    bool roundtrip() {
        if (!display || !alive) return false;
        if (wl_display_roundtrip(display) < 0) alive = false;
        return alive;
    }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Impl*>(data);
        const std::string which = interface;
        if (which == wl_seat_interface.name && !self->seat) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (which == zwlr_data_control_manager_v1_interface.name && !self->manager) {
            self->manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, version >= 2 ? 2 : 1));
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    void dropOffer(zwlr_data_control_offer_v1* offer) { offers.drop(offer); }
    static void deviceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        self->offers.add(offer);
    }
    static void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        if (self->selection != offer) self->dropOffer(self->selection);
        self->selection = offer;
        ++self->selections;
        if (self->writing) {
            ++self->duringWrite;
        } else if (self->opened) {
            ++self->changes;
        }
    }
    static void deviceFinished(void* data, zwlr_data_control_device_v1* device) {
        auto* self = static_cast<Impl*>(data);
        zwlr_data_control_device_v1_destroy(device);
        self->device = nullptr;
        self->holds = false;
    }
    static void devicePrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        // Not this clipboard's: the offer is only let go.
        static_cast<Impl*>(data)->dropOffer(offer);
    }
    static constexpr zwlr_data_control_device_v1_listener deviceListener{deviceOffer, deviceSelection, deviceFinished,
                                                                         devicePrimary};

    static void sourceSend(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
        auto* self = static_cast<Impl*>(data);
        if (source == self->source) {
            for (const auto& [format, bytes] : self->served) {
                if (format == type) {
                    detail::writePipe(fd, bytes, kServeTime);
                    break;
                }
            }
        }
        ::close(fd);
    }
    static void sourceCancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<Impl*>(data);
        if (source == self->source) {
            self->source = nullptr;
            self->served.clear();
            self->holds = false;
        }
        zwlr_data_control_source_v1_destroy(source);
    }
    static constexpr zwlr_data_control_source_v1_listener sourceListener{sourceSend, sourceCancelled};

    bool write(std::vector<std::pair<std::string, std::string>> formats) {
        if (!alive || !device) return false;
        std::vector<std::string> types;
        for (const auto& format : formats) types.push_back(format.first);
        auto* next = zwlr_data_control_manager_v1_create_data_source(manager);
        zwlr_data_control_source_v1_add_listener(next, &sourceListener, this);
        for (const auto& type : types) zwlr_data_control_source_v1_offer(next, type.c_str());
        // The source before hears "cancelled" and goes then.
        source = next;
        served = std::move(formats);
        holds = true;
        const std::uint64_t before = selections;
        zwlr_data_control_device_v1_set_selection(device, next);
        writing = true;
        duringWrite = 0;
        const bool answered = roundtrip();
        writing = false;
        // Ours is the one the compositor made for our source, when it took;
        // any other was another client's copy.
        const bool took = answered && source == next && selections != before && selection;
        changes += static_cast<std::int64_t>(duringWrite) - (took ? 1 : 0);
        if (!took) {
            holds = false;
            return false;
        }
        // Our types, in whatever order the compositor lists them.
        const auto* heard = offers.typesOf(selection);
        if (!heard || std::set<std::string>(heard->begin(), heard->end()) !=
                std::set<std::string>(types.begin(), types.end())) {
            holds = false;
            return false;
        }
        return true;
    }
};

std::unique_ptr<WaylandClipboard> WaylandClipboard::open(const std::string& display) {
    std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard);
    Impl* impl = clipboard->impl_.get();
    const bool ready = impl->loop.call([&] {
        impl->display = wl_display_connect(display.empty() ? nullptr : display.c_str());
        if (!impl->display) return false;
        impl->registry = wl_display_get_registry(impl->display);
        wl_registry_add_listener(impl->registry, &Impl::registryListener, impl);
        if (!impl->roundtrip() || !impl->manager || !impl->seat) return false;
        impl->device = zwlr_data_control_manager_v1_get_data_device(impl->manager, impl->seat);
        zwlr_data_control_device_v1_add_listener(impl->device, &Impl::deviceListener, impl);
        // The selection of now arrives before the roundtrip ends.
        if (!impl->roundtrip()) return false;
        impl->opened = true;
        impl->watch = impl->loop.watchFd(wl_display_get_fd(impl->display), [impl](bool hungUp) {
            if (hungUp || wl_display_dispatch(impl->display) < 0 ||
                (wl_display_flush(impl->display) < 0 && errno != EAGAIN)) {
                impl->alive = false;
                impl->holds = false;
                impl->watch = 0;  // gone with this answer
                return false;
            }
            return true;
        });
        return true;
    });
    if (!ready) return nullptr;
    return clipboard;
}

WaylandClipboard::WaylandClipboard() : impl_(std::make_unique<Impl>()) {}

WaylandClipboard::~WaylandClipboard() {
    Impl* impl = impl_.get();
    impl->loop.call([impl] {
        if (impl->watch) impl->loop.remove(impl->watch);
        if (!impl->display) return;
        impl->offers.dropAll();
        if (impl->source) zwlr_data_control_source_v1_destroy(impl->source);
        if (impl->device) zwlr_data_control_device_v1_destroy(impl->device);
        if (impl->manager) zwlr_data_control_manager_v1_destroy(impl->manager);
        if (impl->seat) wl_seat_destroy(impl->seat);
        if (impl->registry) wl_registry_destroy(impl->registry);
        wl_display_flush(impl->display);
        wl_display_disconnect(impl->display);
        impl->display = nullptr;
    });
}

bool WaylandClipboard::write(std::vector<std::pair<std::string, std::string>> formats) {
    if (formats.empty() || !impl_->alive) return false;
    Impl* impl = impl_.get();
    return impl->loop.call([&] { return impl->write(std::move(formats)); });
}

bool WaylandClipboard::holdsLastWrite() const { return impl_->holds.load(); }

std::int64_t WaylandClipboard::changes() const { return impl_->changes.load(); }

ClipboardRead WaylandClipboard::read(const std::string& type, std::size_t maxBytes,
                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!impl_->alive) return {};
    Impl* impl = impl_.get();
    // Asked on the loop; the bytes are read here, as the owner (our own
    // loop, when the clip is ours) writes them.
    const int fd = impl->loop.call([&]() -> int {
        if (!impl->alive || !impl->selection) return -1;
        const auto* offered = impl->offers.typesOf(impl->selection);
        if (!offered || std::find(offered->begin(), offered->end(), type) == offered->end()) return -1;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(impl->selection, type.c_str(), fds[1]);
        if (wl_display_flush(impl->display) < 0 && errno != EAGAIN) impl->alive = false;
        ::close(fds[1]);
        return fds[0];
    });
    if (fd < 0) return {};
    auto r = detail::readPipeSaying(fd, maxBytes, deadline);
    ::close(fd);
    switch (r.end) {
        case detail::PipeRead::End::whole: return {std::move(r.bytes), {}};
        case detail::PipeRead::End::tooLarge:
            return {std::nullopt, "the clipboard's " + type + " is larger than " + detail::sizeText(maxBytes)};
        case detail::PipeRead::End::late:
            return {std::nullopt,
                    "the clipboard's owner did not send its " + type + " within " + detail::timeText(timeout)};
        case detail::PipeRead::End::failed: break;
    }
    return {std::nullopt, "the clipboard's " + type + " could not be read"};
}

}  // namespace vd::input
