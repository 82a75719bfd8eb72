#include "platform/x11/X11Connection.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vd::x11 {

namespace {

// Whether each open connection is lost. The exit handler writes its own
// flag through the pointer Xlib hands it; both handlers may run on any
// thread that uses a connection, in the middle of any call, so no Xlib call
// is ever made with the lock held.
struct Loss {
    std::atomic<bool> lost{false};
    // The thread whose call found the loss, set before LOST. Xlib leaves
    // the connection locked to it; until that thread lets go, a call from
    // any other thread (closing included) would wait for ever.
    std::thread::id finder;
    bool released = false;  // under the registry's lock
};

struct Connections {
    std::mutex mutex;
    std::map<Display*, std::unique_ptr<Loss>> lost;
    // The process-wide handler before ours (Xlib's, or the toolkit's).
    XIOErrorHandler previous = nullptr;
};

// Never destroyed: a connection of static lifetime may close after it.
Connections& connections() {
    static auto* all = new Connections;
    return *all;
}

// Xlib first calls the process-wide handler, whose default (and the
// toolkit's) ends the process itself; only when it returns does the
// connection's exit handler run. So ours returns for our own connections
// and hands every other connection to the handler it replaced, which keeps
// their ending as it was.
int ioError(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        Connections& all = connections();
        std::lock_guard guard(all.mutex);
        if (all.lost.count(display)) return 0;
        previous = all.previous;
    }
    return previous ? previous(display) : 0;
}

// Returning, instead of exiting, leaves Xlib's calls on DISPLAY failing.
void noteLoss(Display*, void* data) {
    auto* loss = static_cast<Loss*>(data);
    if (loss->lost.load()) return;
    loss->finder = std::this_thread::get_id();
    loss->lost.store(true);
}

// Lets go of the lock Xlib left to the finder, when this is that thread.
bool lostHere(Display* display) {
    bool release = false;
    bool lost = false;
    {
        Connections& all = connections();
        std::lock_guard guard(all.mutex);
        const auto it = all.lost.find(display);
        if (it == all.lost.end()) return false;
        Loss& loss = *it->second;
        lost = loss.lost.load();
        if (lost && !loss.released && loss.finder == std::this_thread::get_id()) release = loss.released = true;
    }
    if (release) XUnlockDisplay(display);
    return lost;
}

}  // namespace

Display* openDisplay(const char* name) {
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    auto flag = std::make_unique<Loss>();
    XSetIOErrorExitHandler(display, noteLoss, flag.get());
    Connections& all = connections();
    std::lock_guard guard(all.mutex);
    all.lost[display] = std::move(flag);
    // Again at every open: a handler installed since (the toolkit's, when
    // its own connection opened) would otherwise end the process first.
    const XIOErrorHandler before = XSetIOErrorHandler(ioError);
    if (before != ioError) all.previous = before;
    return display;
}

bool connectionLost(Display* display) { return lostHere(display); }

void closeDisplay(Display* display) {
    if (!display) return;
    lostHere(display);
    Connections& all = connections();
    Loss* ours = nullptr;
    {
        std::lock_guard guard(all.mutex);
        if (const auto it = all.lost.find(display); it != all.lost.end()) ours = it->second.get();
    }
    // Closing syncs with a server that may be gone just now: the connection
    // stays known as ours through the call. Once it returns the address may
    // be another open's already, whose entry stays.
    XCloseDisplay(display);
    std::lock_guard guard(all.mutex);
    if (const auto it = all.lost.find(display); it != all.lost.end() && it->second.get() == ours) all.lost.erase(it);
}

}  // namespace vd::x11
