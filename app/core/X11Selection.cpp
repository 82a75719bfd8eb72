/*
 * Asks the X server which window holds a named selection and whether that window belongs to the
 * toolkit. The name is first turned into an atom, then the owner is requested; each step waits for
 * its reply, and a missing one ends in nullopt.
 */
#include "app/core/X11Selection.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>

#include <xcb/xcb.h>

namespace vd::app {

std::optional<X11SelectionOwner> x11SelectionOwner(const std::string& name) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return std::nullopt;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return std::nullopt;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply) return std::nullopt;
    X11SelectionOwner owner;
    owner.window = reply->owner;
    std::free(reply);
    // The toolkit's windows are those whose numbers lie in its connection's
    // range.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // With base 0x04600000 and mask 0x001fffff, window 0x04600007 masks to 0x04600000 and is ours.
    // A window made on another connection is not, even within this process.
    owner.ours = owner.window != XCB_NONE && (owner.window & ~setup->resource_id_mask) == setup->resource_id_base;
    return owner;
}

}  // namespace vd::app
