// Reading what another client offers on the CLIPBOARD, as the selection
// protocol has it: ask the owner to convert the selection into a property
// of a window of ours, then read that property, or, when the owner sends it
// in pieces (INCR), each piece as it comes. The owner is any program at
// all: every wait has the one deadline, and the bytes kept have one bound.
// An owner that goes away, or gives the CLIPBOARD up to another, will not
// answer: the read ends as soon as the server says so (XFixes), as what
// is on the CLIPBOARD now is another change, to be read afresh.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>

#include "platform/input/Input.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/input/X11Support.hpp"
#include "platform/x11/X11Connection.hpp"

namespace vd::input {

namespace {

using Clock = std::chrono::steady_clock;

class Reader {
public:
    // OWNER_NOTICES: the event code of XFixes' selection notices (0:
    // none), selected for the CLIPBOARD before its owner was asked.
    Reader(Display* display, Clock::time_point deadline, int ownerNotices, Atom clipboard)
        : d_(display), deadline_(deadline), ownerNotices_(ownerNotices), clipboard_(clipboard) {}

    // Waits for an event MATCH accepts; false at the deadline, when the
    // connection is gone, or when the CLIPBOARD's owner has changed.
    template <typename Match>
    bool waitFor(XEvent& event, Match match) {
        for (;;) {
            while (XPending(d_) > 0) {
                XNextEvent(d_, &event);
                if (match(event)) return true;
                if (ownerNotices_ != 0 && event.type == ownerNotices_ &&
                    reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).selection == clipboard_) {
                    ownerChanged_ = true;
                    return false;
                }
            }
            if (x11::connectionLost(d_)) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
        }
    }

    struct Property {
        Atom type = None;
        int format = 0;
        std::size_t size = 0;  // in bytes
    };

    // The property's type and size, without its value.
    Property describe(Window window, Atom property) {
        Property p;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(d_, window, property, 0, 0, False, AnyPropertyType, &p.type, &p.format, &items,
                               &after, &value) != Success) {
            p.type = None;
        }
        if (value) XFree(value);
        p.size = after;
        return p;
    }

    // The property's whole value as bytes (8-bit items), deleting it.
    std::optional<std::string> take(Window window, Atom property, std::size_t size) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        const long words = static_cast<long>((size + 3) / 4);
        if (XGetWindowProperty(d_, window, property, 0, words, True, AnyPropertyType, &type, &format, &items, &after,
                               &value) != Success) {
            return std::nullopt;
        }
        std::optional<std::string> bytes;
        if (format == 8 && value) bytes.emplace(reinterpret_cast<const char*>(value), items);
        if (value) XFree(value);
        return bytes;
    }

    bool ownerChanged() const { return ownerChanged_; }

private:
    Display* d_;
    Clock::time_point deadline_;
    int ownerNotices_;
    Atom clipboard_;
    bool ownerChanged_ = false;
};

}  // namespace

ClipboardRead readClipboard(const std::string& target, std::size_t maxBytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    detail::DisplayPtr display = detail::openDisplay();
    if (!display) return {};
    Display* d = display.get();
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    // Selected before the owner is asked: no change after that is missed.
    int fixesEvents = 0, fixesErrors = 0;
    int ownerNotices = 0;
    if (XFixesQueryExtension(d, &fixesEvents, &fixesErrors)) {
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        ownerNotices = fixesEvents + XFixesSelectionNotify;
    }
    if (XGetSelectionOwner(d, clipboard) == None) return {};
    const Atom type = XInternAtom(d, target.c_str(), False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom property = XInternAtom(d, "VD_CLIPBOARD_READ", False);
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    XConvertSelection(d, clipboard, type, property, window, CurrentTime);
    XFlush(d);

    Reader reader(d, deadline, ownerNotices, clipboard);
    const std::string tooLarge = "the clipboard's " + target + " is larger than " + detail::sizeText(maxBytes);
    XEvent event;
    if (!reader.waitFor(event, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == clipboard;
        })) {
        if (reader.ownerChanged()) return {};
        return {std::nullopt, "the clipboard's owner did not answer within " + detail::timeText(timeout)};
    }
    if (event.xselection.property == None) return {};  // not offered as TARGET

    const auto first = reader.describe(window, property);
    if (first.type == None) return {};
    if (first.type != incr) {
        if (first.size > maxBytes) {
            XDeleteProperty(d, window, property);
            XFlush(d);
            return {std::nullopt, tooLarge};
        }
        auto bytes = reader.take(window, property, first.size);
        if (!bytes) return {std::nullopt, "the clipboard's owner sent its " + target + " in a form that is not bytes"};
        return {std::move(bytes), {}};
    }

    // In pieces: the owner states a lower bound of the size, then puts each
    // piece in the property once we have deleted the one before; an empty
    // piece ends it.
    {
        unsigned long items = 0, after = 0;
        Atom actual = None;
        int format = 0;
        unsigned char* value = nullptr;
        std::size_t announced = 0;
        if (XGetWindowProperty(d, window, property, 0, 1, True, incr, &actual, &format, &items, &after, &value) ==
                Success &&
            value && format == 32 && items == 1) {
            announced = static_cast<std::size_t>(*reinterpret_cast<unsigned long*>(value));
        }
        if (value) XFree(value);
        XFlush(d);
        if (announced > maxBytes) return {std::nullopt, tooLarge};
    }
    std::string data;
    for (;;) {
        if (!reader.waitFor(event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            })) {
            if (reader.ownerChanged()) return {};
            return {std::nullopt, "the clipboard's owner did not send its " + target + " within " + detail::timeText(timeout)};
        }
        const auto piece = reader.describe(window, property);
        if (piece.size > maxBytes - data.size()) {
            XDeleteProperty(d, window, property);
            XFlush(d);
            return {std::nullopt, tooLarge};
        }
        auto bytes = reader.take(window, property, piece.size);
        XFlush(d);
        if (!bytes) return {std::nullopt, "the clipboard's owner sent its " + target + " in a form that is not bytes"};
        if (bytes->empty()) return {std::move(data), {}};
        data += *bytes;
    }
}

}  // namespace vd::input
