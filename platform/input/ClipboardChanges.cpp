// XFixes reports every new owner of the CLIPBOARD selection. A write of our
// own counts once, at the moment it is made, so that a token taken right
// after it stays valid; the server's notice of that same change comes later
// (or has come already) with our owner window, and is never counted. The
// writer names its owner window once it has seen the write take: any
// notice with that owner is an echo of one of our writes. (Taking whatever
// owner the server reports after a write would, after a write the server
// refused, take another client's window for ours and never count its
// copies again.)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/input/Input.hpp"
#include "platform/input/X11Support.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11EventLoop.hpp"

namespace vd::input {

struct ClipboardChanges::Impl {
    std::mutex mutex;
    x11::EventLoop loop;
    std::atomic<std::int64_t> count{0};
    // On the loop's thread only:
    Atom clipboard = None;
    std::set<Window> ownOwners;
    std::map<Window, std::int64_t> countedByOwner;
};

ClipboardChanges::ClipboardChanges() : impl_(std::make_unique<Impl>()) {}

ClipboardChanges::~ClipboardChanges() { stop(); }

bool ClipboardChanges::start() {
    std::lock_guard guard(impl_->mutex);
    if (impl_->loop.running()) return true;
    detail::DisplayPtr display = detail::openDisplay();
    if (!display) return false;
    Display* d = display.get();
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(d, &eventBase, &errorBase)) return false;
    impl_->clipboard = XInternAtom(d, "CLIPBOARD", False);
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), impl_->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    // Lost on this thread, the connection may not move to another.
    if (x11::connectionLost(d)) return false;
    Impl* impl = impl_.get();
    return impl_->loop.start(display.release(), [impl, eventBase](Display*, XEvent& event) {
        if (event.type != eventBase + XFixesSelectionNotify) return;
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notice.selection != impl->clipboard) return;
        if (notice.subtype == XFixesSetSelectionOwnerNotify && impl->ownOwners.count(notice.owner)) return;
        ++impl->countedByOwner[notice.owner];
        ++impl->count;
    }, "the clipboard watch");
}

void ClipboardChanges::stop() {
    std::lock_guard guard(impl_->mutex);
    impl_->loop.stop();
}

std::int64_t ClipboardChanges::count() const { return impl_->count.load(); }

void ClipboardChanges::noteOwnWrite(std::uint32_t owner) {
    ++impl_->count;
    Impl* impl = impl_.get();
    impl_->loop.run([impl, owner](Display*) {
        const Window window = owner;
        if (window == None || !impl->ownOwners.insert(window).second) return;
        // Notices of this owner counted before we knew it were our echoes.
        auto it = impl->countedByOwner.find(window);
        if (it != impl->countedByOwner.end()) {
            impl->count -= it->second;
            impl->countedByOwner.erase(it);
        }
    });
}

}  // namespace vd::input
