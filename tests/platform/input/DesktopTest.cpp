// The choice of an input backend per desktop session, what a session
// missing its pieces says, the virtual keyboard's keymaps, and sway's IPC
// framing against a server of the test's own. The backends at work under
// real compositors are tested with the whole dictation path
// (tests/app/dictation/wayland).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <xkbcommon/xkbcommon.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "platform/input/DBusSupport.hpp"
#include "platform/input/Backends.hpp"
#include "platform/input/Desktop.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/KWinWindows.hpp"
#include "platform/input/RestoreToken.hpp"
#include "platform/input/SwayBindings.hpp"
#include "platform/input/SwayIpc.hpp"
#include "platform/input/WaylandSeat.hpp"
#include "platform/input/XkbKeymaps.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/EmptyBus.hpp"
#include "tests/support/HeadlessSway.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::input::BackendKind;
using vd::input::SessionEnvironment;
using vd::input::SessionOffers;

// chooseBackend is asked with made-up environments and offers, so no desktop has to run. The table
// fixes which of the two wins when they disagree.
TEST(ChooseBackend, EachSessionGetsTheBackendItOffers) {
    struct Case {
        const char* what;
        SessionEnvironment env;
        SessionOffers offers;
        BackendKind expected;
    };
    // The fields stand in the order session type, desktop name, Wayland display, X display and
    // sway's socket.
    const SessionEnvironment x11{"x11", "XFCE", "", ":0", ""};
    const SessionEnvironment sway{"wayland", "sway", "wayland-1", ":1", "/run/user/1000/sway-ipc.sock"};
    const SessionEnvironment kde{"wayland", "KDE", "wayland-0", ":1", ""};
    // The desktop name may be a list parted by colons. GNOME has to be found inside it, because
    // the case with no offers at all still expects the GNOME backend.
    const SessionEnvironment gnome{"wayland", "ubuntu:GNOME", "wayland-0", ":0", ""};
    const SessionEnvironment other{"wayland", "Hyprland", "wayland-1", "", ""};
    SessionOffers wlroots;
    wlroots.virtualKeyboard = wlroots.dataControl = wlroots.swayIpc = true;
    SessionOffers portals;
    portals.globalShortcutsPortal = portals.remoteDesktopPortal = true;
    portals.dataControl = true;
    SessionOffers mutter;
    mutter.mutterRemoteDesktop = true;
    // Starts as a copy of the portal offers, so the two differ in Mutter's remote desktop alone.
    SessionOffers mutterBesideKdePortals = portals;
    mutterBesideKdePortals.mutterRemoteDesktop = true;
    SessionOffers protocolsOnly;
    protocolsOnly.virtualKeyboard = protocolsOnly.dataControl = true;
    // KDE and GNOME keep their backend even when they offer nothing, so that the opened desktop
    // can say which piece is missing. A desktop not known by name gets a backend only from what it
    // offers, and none if that is nothing.
    const Case cases[] = {
        {"an X11 session", x11, {}, BackendKind::x11},
        // A session that says it is X11 stays so, whatever else is set.
        {"an X11 session with a stray WAYLAND_DISPLAY", {"x11", "", "wayland-0", ":0", ""}, wlroots, BackendKind::x11},
        {"no session at all", {"", "", "", "", ""}, {}, BackendKind::none},
        {"sway", sway, wlroots, BackendKind::wlroots},
        {"KDE with both portals", kde, portals, BackendKind::portals},
        {"KDE without its portals", kde, {}, BackendKind::portals},
        {"GNOME", gnome, mutter, BackendKind::gnome},
        // A KDE portal backend installed beside GNOME answers there too.
        {"GNOME beside KDE's portals", gnome, mutterBesideKdePortals, BackendKind::gnome},
        {"GNOME without its remote desktop", gnome, {}, BackendKind::gnome},
        {"a wlroots compositor without sway's IPC", other, protocolsOnly, BackendKind::wlroots},
        {"another desktop with both portals", other, portals, BackendKind::portals},
        {"a Wayland desktop offering nothing", other, {}, BackendKind::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd::input::chooseBackend(c.env, c.offers), c.expected) << c.what;
    }
}

TEST(OpenDesktop, AMissingPortalLeavesDictationOffAndSaysWhatToInstall) {
    if (!vd::test::EmptyBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    vd::test::EmptyBus bus;
    vd::test::TempDir state;
    // No compositor answers under this name either.
    const SessionEnvironment kde{"wayland", "KDE", "vd-wayland-nobody", "", ""};
    // Opening does not fail when the portals are missing: the desktop comes back with the portals
    // backend, and keys() and text() carry the reason.
    auto desktop = vd::input::openDesktop(kde, state.path());
    ASSERT_EQ(desktop->kind(), BackendKind::portals);
    const auto keys = desktop->keys();
    const auto text = desktop->text();
    EXPECT_FALSE(keys.ready);
    EXPECT_FALSE(text.ready);
    EXPECT_NE(keys.problem.find("GlobalShortcuts portal is missing: install xdg-desktop-portal and "
                                "xdg-desktop-portal-kde"),
              std::string::npos)
        << keys.problem;
    EXPECT_NE(text.problem.find("RemoteDesktop portal is missing"), std::string::npos) << text.problem;
    // The backend line names only what runs.
    EXPECT_EQ(desktop->description(), "Wayland (KDE Plasma): no desktop portal is running");
    // Binding fails with the same words, never silently.
    try {
        // Binding must throw. Were it to return, no catch would run and the comparison below would
        // be skipped, so the line after it reports the failure itself.
        desktop->bindKeys({{"dictation-F9", vd::input::Key::f9, "Dictation"}}, [](vd::input::Key, bool) {});
        ADD_FAILURE() << "keys were bound without a portal";
    } catch (const vd::input::InputError& e) {
        EXPECT_EQ(std::string(e.what()), keys.problem);
    }
    // Unlike binding, paste and type report the missing portal by returning false, so a caller has
    // to look at the result.
    EXPECT_FALSE(desktop->paste(vd::input::PasteChord::control));
    EXPECT_FALSE(desktop->type("text"));
    // Nothing reaches the clipboard without a compositor.
    EXPECT_EQ(desktop->clipboard(), nullptr);
    EXPECT_FALSE(desktop->keyTraits().modifierAlone);

    // GNOME without Mutter's remote desktop says so in its own terms.
    const SessionEnvironment gnome{"wayland", "GNOME", "vd-wayland-nobody", "", ""};
    auto onGnome = vd::input::openDesktop(gnome, state.path());
    ASSERT_EQ(onGnome->kind(), BackendKind::gnome);
    EXPECT_NE(onGnome->text().problem.find("org.gnome.Mutter.RemoteDesktop"), std::string::npos)
        << onGnome->text().problem;
    EXPECT_FALSE(onGnome->keyTraits().reportsRelease);
    // With Mutter's remote desktop missing, no way for the text runs, so the description may not
    // name one.
    EXPECT_EQ(onGnome->description().find("the text through"), std::string::npos) << onGnome->description();
}

// Looks up to 500 times with 10 ms between, about five seconds, and once more after the last
// sleep, so that something that came true during it still counts. The condition runs on the
// calling thread and must do its own locking.
bool pollFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// KWin's scripting interface as the test plays it: it records each call
// and the script it was asked to load.
struct FakeKWin {
    // GDBus calls this for each method of the registered object, with the pointer given at
    // registration as data. The test's thread reads the record meanwhile, so all of it is touched
    // under the mutex. Each call gets an answer; without one the caller would wait until its
    // timeout.
    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeKWin*>(data);
        const std::string name = method;
        std::lock_guard guard(self->mutex);
        self->calls.push_back(name);
        if (name == "loadScript") {
            const gchar* path = nullptr;
            const gchar* plugin = nullptr;
            // The & in the format borrows the strings from the parameters instead of copying them.
            // They last no longer than the call, so they are copied into the std::string members.
            g_variant_get(parameters, "(&s&s)", &path, &plugin);
            self->script = path;
            self->plugin = plugin;
            // The reply's type has to match the one declared in the introspection XML, here a
            // single integer, or GDBus does not pass it on.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 7));
        } else if (name == "unloadScript") {
            // False says that no such script was loaded, the usual case on a first start. The
            // order of calls checked in the test shows that loading goes ahead all the same.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
    // Hands out a copy, so the caller can compare it without holding the lock while further calls
    // come in.
    std::vector<std::string> seen() {
        std::lock_guard guard(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string script, plugin;
};

TEST(KWinWindows, OnlyKWinsOwnReportsOfTheActiveWindowAreBelievedAndItsScriptGoesAtTheEnd) {
    if (!vd::test::EmptyBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    using vd::input::detail::callSync;
    vd::test::EmptyBus session;
    vd::test::TempDir folder;
    vd::input::detail::GLibLoop loop;
    // The test has three connections: this one is the program's, the next one plays KWin and the
    // last a stranger. Each has a loop of its own, so a blocking call made on one loop does not
    // hold up the thread that has to answer on another.
    GDBusConnection* bus = loop.call([] { return vd::input::detail::openSessionBus(); });
    ASSERT_NE(bus, nullptr);
    // No KWin on the bus: nothing to ask.
    EXPECT_EQ(vd::input::detail::KWinWindows::start(loop, bus, folder.path()), nullptr);

    vd::input::detail::GLibLoop kwinLoop, otherLoop;
    FakeKWin fake;
    GDBusConnection* kwin = kwinLoop.call([&] {
        GDBusConnection* c = vd::input::detail::openSessionBus();
        static const char* xml =
            "<node><interface name='org.kde.kwin.Scripting'>"
            "<method name='loadScript'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='i' direction='out'/></method>"
            "<method name='unloadScript'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>"
            "<method name='start'/></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeKWin::methodCall, nullptr, nullptr, {}};
        // The object is registered before the name is requested below. Whoever finds KWin's name
        // on the bus then finds its object too.
        g_dbus_connection_register_object(c, "/Scripting", node->interfaces[0], &vtable, &fake, nullptr, nullptr);
        // The registration holds a reference of its own to the interface, so the parsed node can
        // be let go here.
        g_dbus_node_info_unref(node);
        callSync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                 g_variant_new("(su)", "org.kde.KWin", 4u), G_VARIANT_TYPE("(u)"), 2000);
        return c;
    });
    GDBusConnection* other = otherLoop.call([] { return vd::input::detail::openSessionBus(); });
    // The bus gives each connection a unique name. The script has to report to exactly this one,
    // and the reports made below are sent to it.
    const std::string program = g_dbus_connection_get_unique_name(bus);

    auto windows = vd::input::detail::KWinWindows::start(loop, bus, folder.path());
    ASSERT_NE(windows, nullptr);
    // The three calls may still be on their way when start returns, so the test waits for the
    // count before it compares their order.
    ASSERT_TRUE(pollFor([&] { return fake.seen().size() == 3; }));
    // A dead run's script is unloaded before ours is loaded and run.
    EXPECT_EQ(fake.seen(), (std::vector<std::string>{"unloadScript", "loadScript", "start"}));
    std::string script;
    {
        // fake.script is read without the lock. It was stored during loadScript, before the third
        // call was recorded, and seeing three calls through the mutex makes that write visible
        // here.
        std::ifstream in(fake.script);
        script.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(script.find("callDBus(\"" + program + "\""), std::string::npos) << script;
    EXPECT_NE(script.find("workspace.clientActivated.connect"), std::string::npos) << script;
    // Masking with perms::all leaves the plain permission bits, and these must be exactly read and
    // write for the owner: the file names the connection to report to, and others have no business
    // in it.
    EXPECT_EQ(std::filesystem::status(fake.script).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(windows->active()) << "a window before KWin said any";

    // What the script reports, as KWin sends it; and a client that is not
    // KWin, refused.
    auto report = [&](GDBusConnection* from, vd::input::detail::GLibLoop& on, const std::string& pid,
                      const std::string& windowClass) {
        // The call blocks until the program has answered, so a true result means that the report
        // was already handled and active() can be read without polling. A refusal comes back as a
        // D-Bus error, which leaves no reply and gives false.
        return on.call([&] {
            std::string error;
            const bool ok = static_cast<bool>(
                callSync(from, program.c_str(), "/org/vellumox/Dadez/KWinWindows", "org.vellumox.Dadez.KWinWindows",
                         "Activated", g_variant_new("(ss)", pid.c_str(), windowClass.c_str()), nullptr, 2000, &error));
            return ok;
        });
    };
    struct Case {
        std::string pid, windowClass;
        int process;
        std::optional<std::string> app;
    };
    // The process number comes as text and counts only if the whole of it is a positive number
    // that fits an int: 12abc gives 0, not 12, and 99999999999 is above 2147483647. A bad number
    // does not cost the application's name, nor does an overlong or undefined name cost the
    // number.
    const Case cases[] = {
        {"4242", "org.kde.kate", 4242, "org.kde.kate"},
        {"0", "xterm", 0, "xterm"},  // an X11 client that gave no process
        {"12abc", "kate", 0, "kate"},
        {"-3", "kate", 0, "kate"},
        {"99999999999", "kate", 0, "kate"},
        {"77", std::string(1000, 'k'), 77, std::nullopt},
        {"77", "undefined", 77, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid + " " + c.windowClass.substr(0, 20));
        ASSERT_TRUE(report(kwin, kwinLoop, c.pid, c.windowClass));
        const auto active = windows->active();
        ASSERT_TRUE(active.has_value());
        EXPECT_EQ(active->processId, c.process);
        EXPECT_EQ(active->applicationName, c.app);
    }
    ASSERT_TRUE(report(kwin, kwinLoop, "4242", "org.kde.kate"));
    EXPECT_FALSE(report(other, otherLoop, "1", "evil")) << "a stranger's report was taken";
    // The refused report must also leave the last good one as it was.
    EXPECT_EQ(windows->active()->processId, 4242);
    // No active window (the desktop itself).
    ASSERT_TRUE(report(kwin, kwinLoop, "0", ""));
    // No process and no class together mean no window. The class makes the difference: the same 0
    // with xterm was a window above.
    EXPECT_FALSE(windows->active());

    // Ending the watch has three effects, checked in turn: the script is unloaded in KWin, its
    // file is deleted, and the object on the bus is gone, so that even KWin's own report now
    // fails.
    windows.reset();
    ASSERT_TRUE(pollFor([&] { return fake.seen().size() == 4; }));
    EXPECT_EQ(fake.seen().back(), "unloadScript");
    EXPECT_FALSE(std::filesystem::exists(fake.script)) << "the script's file outlived it";
    EXPECT_FALSE(report(kwin, kwinLoop, "4242", "org.kde.kate")) << "the object outlived it";
    // Each connection is released on the loop that opened it, and the program's comes last, after
    // the watch that used it has gone.
    kwinLoop.call([&] { g_object_unref(kwin); });
    otherLoop.call([&] { g_object_unref(other); });
    loop.call([&] { g_object_unref(bus); });
}

// Mutter's remote desktop as the test plays it: one session that takes
// the clipboard, and a reader's fetch whose SelectionWrite it holds
// unanswered, as a Mutter busy at the program's shutdown does.
struct FakeMutter {
    // CreateSession returns this path and the second object is registered under it, so the two
    // must agree.
    static constexpr const char* kSession = "/org/gnome/Mutter/RemoteDesktop/Session/1";
    // Serves both the remote desktop object and its session. All methods but two need no more than
    // an empty reply, which a null value stands for.
    static void methodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeMutter*>(data);
        const std::string name = method;
        std::lock_guard guard(self->mutex);
        self->calls.push_back(name);
        if (name == "CreateSession") {
            // The sender is the unique name of the program's connection. The test needs it twice:
            // to address the transfer signal, and to ask the bus whether that connection still
            // lives.
            self->client = sender;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSession));
        } else if (name == "SelectionWrite") {
            // GDBus hands the invocation to the handler, and it stays alive until it is answered.
            // Keeping the pointer is therefore enough to leave the caller waiting, but each one
            // kept has to be answered in the end to be freed.
            self->held.push_back(invocation);  // answered at the end, if ever
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
    bool saw(const std::string& method) {
        std::lock_guard guard(mutex);
        return std::find(calls.begin(), calls.end(), method) != calls.end();
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string client;
    std::vector<GDBusMethodInvocation*> held;
};

TEST(GnomeClipboard, AFetchMutterLeavesUnansweredAtShutdownLetsTheProgramsBusConnectionGo) {
    if (!vd::test::EmptyBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    using vd::input::detail::callSync;
    vd::test::EmptyBus session;
    vd::test::TempDir state;
    vd::input::detail::GLibLoop mutterLoop;
    FakeMutter fake;
    GDBusConnection* mutter = mutterLoop.call([&] {
        GDBusConnection* c = vd::input::detail::openSessionBus();
        static const char* xml =
            "<node><interface name='org.gnome.Mutter.RemoteDesktop'>"
            "<method name='CreateSession'><arg type='o' direction='out'/></method></interface>"
            "<interface name='org.gnome.Mutter.RemoteDesktop.Session'>"
            "<method name='Start'/><method name='Stop'/>"
            "<method name='EnableClipboard'><arg type='a{sv}' direction='in'/></method>"
            "<method name='DisableClipboard'/>"
            "<method name='SetSelection'><arg type='a{sv}' direction='in'/></method>"
            "<method name='SelectionWrite'><arg type='u' direction='in'/><arg type='h' direction='out'/></method>"
            "<method name='SelectionWriteDone'><arg type='u' direction='in'/><arg type='b' direction='in'/></method>"
            "<method name='NotifyKeyboardKeycode'><arg type='u' direction='in'/><arg type='b' direction='in'/>"
            "</method><signal name='SelectionTransfer'><arg type='s'/><arg type='u'/></signal>"
            "</interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeMutter::methodCall, nullptr, nullptr, {}};
        // The index follows the order of the interfaces in the XML above: 0 is the remote desktop,
        // 1 its session.
        g_dbus_connection_register_object(c, "/org/gnome/Mutter/RemoteDesktop", node->interfaces[0], &vtable, &fake,
                                          nullptr, nullptr);
        g_dbus_connection_register_object(c, FakeMutter::kSession, node->interfaces[1], &vtable, &fake, nullptr,
                                          nullptr);
        g_dbus_node_info_unref(node);
        callSync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                 g_variant_new("(su)", "org.gnome.Mutter.RemoteDesktop", 4u), G_VARIANT_TYPE("(u)"), 2000);
        return c;
    });
    // The bus forgets a unique name as soon as its connection closes, so asking whether the name
    // has an owner tells whether the program is still connected. The question goes over the fake's
    // connection, which stays open throughout.
    auto connected = [&](const std::string& name) {
        return mutterLoop.call([&] {
            const auto reply = callSync(mutter, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                        G_VARIANT_TYPE("(b)"), 2000);
            // g_variant_get writes a gboolean, which is an int, so a bool would be too small to
            // take it.
            gboolean owned = FALSE;
            if (reply) g_variant_get(reply.get(), "(b)", &owned);
            return owned != FALSE;
        });
    };

    const SessionEnvironment gnome{"wayland", "GNOME", "vd-wayland-nobody", "", ""};
    auto desktop = vd::input::openDesktop(gnome, state.path());
    ASSERT_EQ(desktop->kind(), BackendKind::gnome);
    auto clipboard = desktop->clipboard();
    ASSERT_NE(clipboard, nullptr);
    // Offering the text is what makes the desktop claim the selection. The check that follows does
    // not poll, so SetSelection must have reached the fake by the time write returns.
    ASSERT_TRUE(clipboard->write(vd::input::ClipboardContents::text("dictated")));
    ASSERT_TRUE(fake.saw("SetSelection"));
    // Copied under the lock, since the handler that sets it runs on the fake's loop.
    const std::string program = [&] {
        std::lock_guard guard(fake.mutex);
        return fake.client;
    }();
    // A reader's fetch, announced as Mutter does; its write is never answered.
    mutterLoop.call([&] {
        // Sent to the program alone rather than broadcast, with the wanted type and the serial 1.
        // The program is expected to answer with SelectionWrite, which the fake then keeps.
        g_dbus_connection_emit_signal(mutter, program.c_str(), FakeMutter::kSession,
                                      "org.gnome.Mutter.RemoteDesktop.Session", "SelectionTransfer",
                                      g_variant_new("(su)", "text/plain;charset=utf-8", 1u), nullptr);
        // Emitting only queues the signal; the flush waits until it has been written out.
        g_dbus_connection_flush_sync(mutter, nullptr, nullptr);
    });
    ASSERT_TRUE(pollFor([&] { return fake.saw("SelectionWrite"); }));
    // Makes sure the connection is there before shutdown. Without this, the wait for its end below
    // could succeed on a name that was never connected.
    ASSERT_TRUE(connected(program));

    // The test's own handle on the clipboard goes first, so that whatever keeps the connection
    // open after the next line is not held here.
    clipboard.reset();
    desktop.reset();
    // The call's record, and the connection it holds, go with the desktop:
    // a program that opened and closed its desktop kept neither.
    EXPECT_TRUE(pollFor([&] { return !connected(program); })) << "the program's bus connection outlived its desktop";

    // The held calls are answered only now, after the check: an earlier answer would end the very
    // wait the test is about. It also frees the invocations, and must come before the connection
    // is released.
    mutterLoop.call([&] {
        std::lock_guard guard(fake.mutex);
        for (auto* invocation : fake.held)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
        fake.held.clear();
        g_object_unref(mutter);
    });
}

// A layout's keymap as the compositor would hand it to its clients.
std::string layoutText(const char* layout) {
    // This context keeps the default include paths, because a layout is looked up by name in the
    // system's keyboard data.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // A layout that does not compile gives an empty text instead of a crash; the ASSERT on the
    // keymap made from it then stops the test.
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string out = text ? text : "";
    // The string from libxkbcommon belongs to the caller and was allocated with malloc. Freeing
    // null does nothing, so the failed case needs no branch.
    std::free(text);
    if (keymap) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return out;
}

// What a client that compiles KEYMAP's text reads from each of its strokes.
std::map<std::uint32_t, std::uint32_t> readBack(const vd::input::detail::Keymap& keymap) {
    // Without include paths the text has to stand by itself, as it must for a client that is
    // handed nothing else.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb_keymap* compiled = xkb_keymap_new_from_string(context, keymap.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::map<std::uint32_t, std::uint32_t> out;
    if (compiled) {
        xkb_state* state = xkb_state_new(compiled);
        for (const auto& [sym, stroke] : keymap.keys) {
            // Sets the pressed modifiers outright and clears latched and locked ones, so no stroke
            // inherits Shift from the one before.
            xkb_state_update_mask(state, stroke.mods, 0, 0, 0, 0, 0);
            // XKB counts keys from 8 above the kernel's codes: the stroke code 44 is keycode 52.
            // If the text did not compile, the map stays empty and the caller's count check fails.
            out[sym] = xkb_state_key_get_one_sym(state, static_cast<xkb_keycode_t>(stroke.code + 8));
        }
        xkb_state_unref(state);
        xkb_keymap_unref(compiled);
    }
    xkb_context_unref(context);
    return out;
}

TEST(Keymaps, EveryCharacterArrivesWholeOnTheUsersLayout) {
    using vd::input::detail::KeymapBase;
    // Mixes letters both layouts have, an ö that only the German one has, a tick and an emoji that
    // neither has, and a line break, so both existing keys and spare ones are used.
    const std::string text = "Hallo, wörld ✓ 😀 zy\nnext";
    std::vector<std::uint32_t> syms;
    for (const char32_t cp : vd::input::detail::codePoints(text)) syms.push_back(vd::input::detail::keysymFor(cp));
    // Letters repeat in the text; the set lets each be checked once.
    std::set<std::uint32_t> distinct(syms.begin(), syms.end());

    const auto us = KeymapBase::from(vd::input::detail::usKeymapText());
    ASSERT_TRUE(us) << "libxkbcommon found no US layout";
    const auto de = KeymapBase::from(layoutText("de"));
    ASSERT_TRUE(de);
    for (const auto* base : {&*us, &*de}) {
        const auto keymap = base->with(syms);
        ASSERT_TRUE(keymap) << "libxkbcommon refused the keymap";
        // A whole keyboard, not a handful of keys: toolkits look Ctrl+V up
        // in it.
        EXPECT_GT(keymap->text.size(), 10000u);
        const auto read = readBack(*keymap);
        for (const auto sym : distinct) {
            ASSERT_TRUE(read.count(sym)) << "no stroke for keysym " << sym;
            EXPECT_EQ(read.at(sym), sym) << "keysym " << sym << " reads back as " << read.at(sym);
        }
        // Ctrl+V must be Ctrl and one plain key. If V needed a modifier of its own, the chord
        // would reach the application as something else.
        EXPECT_EQ(keymap->v.mods, 0u);
        EXPECT_NE(keymap->shiftMask, keymap->controlMask);
        EXPECT_EQ(keymap->keys.at('H').mods, keymap->shiftMask);
    }
    // The user's layout is kept: German swaps Y and Z, and has Ö of its own.
    EXPECT_EQ(us->with(syms)->keys.at('z').code, 44);
    EXPECT_EQ(de->with(syms)->keys.at('z').code, 21);
    EXPECT_TRUE(de->has(0xf6 /* odiaeresis */));
    EXPECT_FALSE(us->has(0xf6));

    // A layout without Latin letters still pastes: V goes on a spare key.
    const auto ru = KeymapBase::from(layoutText("ru"));
    ASSERT_TRUE(ru);
    EXPECT_FALSE(ru->has('v'));
    // No characters are asked for here, so the V found below was added for pasting alone.
    const auto paste = ru->with({});
    ASSERT_TRUE(paste);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb_keymap* compiled = xkb_keymap_new_from_string(context, paste->text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(compiled, nullptr);
    xkb_state* state = xkb_state_new(compiled);
    // The state is fresh and has no modifier pressed, so this is what the key gives by itself.
    EXPECT_EQ(xkb_state_key_get_one_sym(state, static_cast<xkb_keycode_t>(paste->v.code + 8)), 'v');
    xkb_state_unref(state);
    xkb_keymap_unref(compiled);
    xkb_context_unref(context);

    // More missing characters than spare keys: the typist splits the text.
    std::vector<std::uint32_t> many;
    // Runs until there is one character more than there are spare keys: with 10 spare it makes 11.
    // Chinese characters are on no key of the US layout, so each needs a spare one. Keysyms for
    // such characters are the code point with 0x01000000 added, as in 0x01004E00.
    for (std::uint32_t cp = 0x4E00; many.size() <= us->spare(); ++cp) many.push_back(0x01000000u | cp);
    EXPECT_FALSE(us->with(many));
    // One fewer fits exactly, so the limit is spare() itself and not a number near it.
    many.pop_back();
    EXPECT_TRUE(us->with(many));
    EXPECT_GE(us->spare(), 10u);

    // A keymap that is no keymap is refused, not sent.
    EXPECT_FALSE(KeymapBase::from("xkb_keymap { garbage"));
    // The line break becomes the Return key, not a character of its own.
    EXPECT_EQ(vd::input::detail::keysymFor('\n'), 0xff0du);
    EXPECT_EQ(vd::input::detail::keysymFor(U'😀'), 0x0100'0000u + 0x1F600u);
}

TEST(Keymaps, MalformedTextLosesOnlyItsBrokenBytes) {
    // C3 opens a two-byte character, but b does not continue it: C3 is dropped and b kept. The
    // last two bytes begin a four-byte character that never ends, and both go. The literal is
    // split after C3 because b is a hex digit and would be read as part of the escape.
    const std::string text = std::string("a\xC3") + "b\xE2\x9C\x93" + "\xF0\x9F";
    const auto points = vd::input::detail::codePoints(text);
    EXPECT_EQ(points, (std::vector<char32_t>{U'a', U'b', U'✓'}));
}

// A sway IPC server of the test's own on a socket: it answers what the
// test scripts and can send binding events.
class FakeSway {
public:
    FakeSway() {
        path_ = (dir_ / "ipc.sock").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds. The address was zeroed above, so the
        // path stays terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        // The socket already listens, so a client may connect as soon as the constructor returns.
        // The thread starts in the body rather than the initialiser list, because serve() uses the
        // mutex and the lists declared after it.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes the blocked accept, and serve() then waits for its readers.
    // A reader ends when its client hangs up, so the client has to go before the server: tests
    // declare the FakeSway first. The client descriptors are closed only after the join, when no
    // reader uses them any more.
    ~FakeSway() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        for (const int fd : clients_) ::close(fd);
    }
    const std::string& path() const { return path_; }
    // What the next RUN_COMMAND is answered with.
    void answer(std::string json) {
        std::lock_guard guard(mutex_);
        answer_ = std::move(json);
    }
    std::vector<std::string> commands() {
        std::lock_guard guard(mutex_);
        return commands_;
    }
    // Sends a binding event with COMMAND to every subscriber.
    void bind(const std::string& command) {
        // The command is pasted into the JSON as it is, so it may hold no quote or backslash.
        std::lock_guard guard(mutex_);
        for (const int fd : subscribers_)
            send(fd, 0x80000005u, R"({"change":"run","binding":{"command":")" + command + "\"}}");
    }
    // Sends raw BYTES to every client (a hostile server).
    void raw(const std::string& bytes) {
        // Reaches only the clients accepted so far; one still waiting to be accepted gets nothing.
        std::lock_guard guard(mutex_);
        for (const int fd : clients_) (void)::write(fd, bytes.data(), bytes.size());
    }

    // A message starts with the six letters i3-ipc, then length and type as four bytes each in the
    // machine's own byte order, 14 bytes in all. The length is the caller's to state and may be
    // untrue, which the test of a false reply makes use of.
    static std::string header(std::uint32_t length, std::uint32_t type) {
        std::string m = "i3-ipc";
        m.append(reinterpret_cast<const char*>(&length), 4);
        m.append(reinterpret_cast<const char*>(&type), 4);
        return m;
    }

private:
    // Header and payload go out in one write. Callers hold the mutex, so an answer and an event
    // for the same client cannot mix.
    static void send(int fd, std::uint32_t type, const std::string& payload) {
        const std::string m = header(static_cast<std::uint32_t>(payload.size()), type) + payload;
        (void)::write(fd, m.data(), m.size());
    }

    // Gives each client a reader thread, because a reader blocks on its own connection, and a
    // client that also watches bindings may hold a second one.
    void serve() {
        std::vector<std::thread> readers;
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) break;
            {
                std::lock_guard guard(mutex_);
                clients_.push_back(fd);
            }
            readers.emplace_back([this, fd] { read(fd); });
        }
        for (auto& r : readers) r.join();
    }

    void read(int fd) {
        for (;;) {
            char head[14];
            // Waits for the full header; fewer bytes mean that the client has closed or failed,
            // and the reader ends.
            if (::recv(fd, head, sizeof head, MSG_WAITALL) != sizeof head) return;
            std::uint32_t length = 0, type = 0;
            std::memcpy(&length, head + 6, 4);
            std::memcpy(&type, head + 10, 4);
            std::string payload(length, '\0');
            if (length && ::recv(fd, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return;
            // Taken only once a message is complete. Held during recv, it would block answer(),
            // commands() and bind() for as long as the client is silent.
            std::lock_guard guard(mutex_);
            if (type == 2) {
                // The subscriber is noted before it gets its confirmation, so an event sent right
                // after the client hears back cannot miss it.
                subscribers_.push_back(fd);
                send(fd, 2, R"({"success":true})");
            } else if (type == 0) {
                commands_.push_back(payload);
                send(fd, 0, answer_);
            }
        }
    }

    vd::test::TempDir dir_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string answer_ = R"([{"success":true}])";
    std::vector<std::string> commands_;
    std::vector<int> clients_;
    std::vector<int> subscribers_;
};

TEST(SwayIpc, CommandsAnswersAndBindingEvents) {
    FakeSway sway;
    vd::input::detail::GLibLoop loop;  // outlives the connection it watches for
    vd::input::detail::SwayIpc ipc(sway.path());
    EXPECT_TRUE(ipc.run("bindsym F9 nop x"));
    // Sway answers with one result per command of the line. One failure among them makes the whole
    // run fail, and the error handed back is that of the command that failed.
    sway.answer(R"([{"success":true},{"success":false,"error":"Unknown key 'F99'"}])");
    std::string error;
    EXPECT_FALSE(ipc.run("bindsym F9 nop x; bindsym F99 nop y", &error));
    EXPECT_EQ(error, "Unknown key 'F99'");
    // An answer that cannot be parsed counts as a failure too, not as silence to be passed over.
    sway.answer("not json");
    EXPECT_FALSE(ipc.run("nop", &error));

    std::mutex mutex;
    std::vector<std::string> seen;
    ASSERT_TRUE(ipc.watchBindings(loop, [&](const std::string& command) {
        std::lock_guard guard(mutex);
        seen.push_back(command);
    }));
    sway.bind("nop tag down Alt_R");
    sway.bind("nop tag up Alt_R");
    // Waits up to two seconds for both events. The lock is dropped before each sleep, or the
    // callback could not add to the list.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard guard(mutex);
            if (seen.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard guard(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"nop tag down Alt_R", "nop tag up Alt_R"}));
}

TEST(SwayIpc, AHostileAnswerIsRefusedNotBelieved) {
    FakeSway sway;
    vd::input::detail::SwayIpc ipc(sway.path());
    // A reply claiming 4 GB: the client gives up rather than wait or allocate.
    std::thread liar([&] {
        // The pause lets the server accept the connection and the query start to wait; bytes sent
        // earlier could find no client to go to.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The type matches the query's, so the false length, 16 bytes short of 4 GB, is all that
        // is wrong with the reply.
        sway.raw(FakeSway::header(0xFFFFFFF0u, 4));
    });
    EXPECT_FALSE(ipc.query(4).has_value());
    liar.join();
    EXPECT_THROW(vd::input::detail::SwayIpc("/nonexistent/sway.sock"), vd::input::InputError);
}

TEST(SwayIpc, TheFocusedWindowAndItsProcessAreReadFromTheTree) {
    // Trimmed from sway 1.7's GET_TREE: an output, a workspace, a split
    // holding a native window and an X11 one, and a floating window.
    const auto tree = [](const std::string& focusedOne, const std::string& pid) {
        auto window = [&](const std::string& name, const std::string& body) {
            return R"({"type":"con","focused":)" + std::string(name == focusedOne ? "true" : "false") + "," + body +
                   "}";
        };
        return R"({"type":"root","focused":false,"nodes":[{"type":"output","nodes":[{"type":"workspace","focused":)" +
               std::string(focusedOne == "workspace" ? "true" : "false") +
               R"(,"nodes":[{"type":"con","focused":false,"nodes":[)" +
               window("gtk", R"("app_id":"gtk_field.py","pid":)" + pid) + "," +
               window("x11", R"("app_id":null,"window_properties":{"class":"XTerm","instance":"xterm"},"pid":4100)") +
               R"(]}],"floating_nodes":[)" + window("floating", R"("app_id":"pavucontrol","pid":4200)") + "]}]}]}";
    };
    struct Case {
        std::string focused, pid;
        std::optional<std::string> app;
        int process;
    };
    // The X11 window has no app_id, so its name comes from the window class XTerm and not from the
    // instance xterm. The floating window sits in a list apart from the tiled ones, which has to
    // be searched as well.
    const Case cases[] = {
        {"gtk", "4321", "gtk_field.py", 4321},
        {"x11", "4321", "XTerm", 4100},
        {"floating", "4321", "pavucontrol", 4200},
        // A window whose client sway could not name, or a number that is no
        // process: the app is still known, its process is not.
        {"gtk", "0", "gtk_field.py", 0},
        {"gtk", "-5", "gtk_field.py", 0},
        {"gtk", "99999999999", "gtk_field.py", 0},
        {"gtk", "\"4321\"", "gtk_field.py", 0},
        {"gtk", "43.5", "gtk_field.py", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused + " pid " + c.pid);
        const auto found = vd::input::detail::focusedWindowIn(tree(c.focused, c.pid));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->applicationName, c.app);
        EXPECT_EQ(found->processId, c.process);
    }
    // The window is named as itself: sway's container.
    const auto named = vd::input::detail::focusedWindowIn(
        R"({"type":"root","nodes":[{"type":"con","id":17,"focused":true,"app_id":"foot","pid":4300}]})");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->id, 17u);
    // An empty workspace has the focus: no window. Nor in what is no tree.
    EXPECT_FALSE(vd::input::detail::focusedWindowIn(tree("workspace", "1")));
    // Besides broken text there is valid JSON of the wrong shape, and 100000 open brackets, which
    // a reader that recurses without a bound would answer by running out of stack.
    for (const std::string& hostile :
         std::vector<std::string>{"", "not json", "[]", R"({"nodes":7})", std::string(100000, '[')}) {
        EXPECT_FALSE(vd::input::detail::focusedWindowIn(hostile)) << hostile.substr(0, 20);
    }
    // Nested past any tree of sway's.
    std::string deep;
    // The JSON is well formed and does have a focused window at the bottom, 200 levels down.
    // Finding nothing shows that the search stops at a depth instead of following the input.
    for (int i = 0; i < 200; ++i) deep += R"({"focused":false,"nodes":[)";
    deep += R"({"focused":true,"app_id":"deep","pid":1})";
    for (int i = 0; i < 200; ++i) deep += "]}";
    EXPECT_FALSE(vd::input::detail::focusedWindowIn(deep));
}

}  // namespace

namespace {

TEST(SwayBindings, WhatIsBoundIsWrittenDownAndADeadRunsKeysAreUnboundNextTime) {
    FakeSway sway;
    vd::input::detail::SwayIpc ipc(sway.path());
    vd::test::TempDir state;
    const auto file = state.path() / "sway-bindings";
    auto readBack = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string self = std::to_string(::getpid());
    {
        vd::input::detail::SwayBoundKeys bound(file, sway.path());
        bound.add("a", {"Alt_R", "Alt_L"});
        // The list holds the socket, then the process number, then the keys, one a line in sorted
        // order. The first two tell a later run whose bindings these were.
        EXPECT_EQ(readBack(), sway.path() + "\n" + self + "\nAlt_L\nAlt_R\n");
        bound.add("b", {"F9", "Alt_R"});
        // Alt_R was claimed by both a and b, so it stays after a is removed; only Alt_L, which
        // nobody else holds, goes.
        bound.remove("a");
        EXPECT_EQ(readBack(), sway.path() + "\n" + self + "\nAlt_R\nF9\n");
        bound.remove("b");
        EXPECT_FALSE(std::filesystem::exists(file)) << "nothing bound, nothing written down";
    }
    // A run that died: a process number no process has now.
    const pid_t child = ::fork();
    // The child leaves through _exit, which runs no destructors or exit handlers of the state
    // copied from the test, such as the server's join on a thread the child does not have. Waiting
    // for it below frees its number.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    auto leave = [&](const std::string& socket, const std::string& pid, const std::string& keys) {
        std::ofstream(file) << socket << "\n" << pid << "\n" << keys;
    };
    // Its keys are unbound, both edges; a line that is not a key of ours
    // is never sent to sway.
    leave(sway.path(), dead, "Alt_L\nAlt_R; exec rm -rf ~\nF9\n");
    vd::input::detail::SwayBoundKeys next(file, sway.path());
    next.removeStale(ipc);
    // The line with the semicolon is dropped as a whole, not cut down to Alt_R. The remaining keys
    // go out as one command, each unbound for press and for release.
    EXPECT_EQ(
        sway.commands(),
        std::vector<std::string>{"unbindsym Alt_L; unbindsym --release Alt_L; unbindsym F9; unbindsym --release F9; "});
    EXPECT_FALSE(std::filesystem::exists(file)) << "the dead run's list outlived its clean-up";
    // Another sway's bindings went with it; this process's own are its
    // own; a list that is no list is left alone.
    for (const auto& [socket, pid] : std::vector<std::pair<std::string, std::string>>{
             {"/run/user/1000/sway-ipc.other.sock", dead}, {sway.path(), self}, {sway.path(), "12ab"}}) {
        leave(socket, pid, "Alt_R\n");
        vd::input::detail::SwayBoundKeys again(file, sway.path());
        again.removeStale(ipc);
        // The count stays at the one command from above, so none of these lists made the new run
        // talk to sway: one names another socket, one this living process, and one has a number
        // that is not wholly digits.
        EXPECT_EQ(sway.commands().size(), 1u) << socket << " " << pid;
    }
}

// The keys as a real sway reports them, held on a keyboard of the test's
// own: sway runs a key's release binding only while that key is the last
// one pressed, so the dictation key's release never came once the action
// key went down during the hold, and the recording went on after the user
// let go of both.
TEST(SwayBindings, AHoldEndsOnceTheUserLetsGoAlsoWhenTheOtherKeyWentDownDuringIt) {
    using vd::input::Key;
    vd::test::HeadlessSway sway;
    if (!sway.failure.empty()) GTEST_SKIP() << sway.failure;
    std::string ipcSocket;
    // The IPC socket's name is not known beforehand, so it is looked for by its prefix in the
    // folder that holds the Wayland socket.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(sway.socket).parent_path())) {
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) ipcSocket = entry.path().string();
    }
    ASSERT_FALSE(ipcSocket.empty()) << "sway's IPC socket is not beside its Wayland socket";
    auto loop = std::make_unique<vd::input::detail::GLibLoop>();
    // The seat refers to the loop. Both are moved into the desktop below, but moving a unique_ptr
    // leaves the object where it is, so the reference stays good.
    auto seat = std::make_unique<vd::input::detail::WaylandSeat>(*loop, sway.socket);
    vd::input::detail::GLibLoop keysLoop;
    // A second connection to the same sway, which presses the keys as a user's keyboard would,
    // apart from the one the desktop under test uses. Its loop is declared first and so outlives
    // it.
    vd::input::detail::WaylandSeat keyboard(keysLoop, sway.socket);
    ASSERT_TRUE(keyboard.hasVirtualKeyboard());
    vd::test::TempDir state;
    auto desktop = vd::input::detail::makeWlrootsDesktop(std::move(loop), std::move(seat), ipcSocket, state.path());

    std::mutex mutex;
    std::vector<std::string> heard;
    auto name = [](Key key, bool down) {
        return std::string(key == Key::rightAlt ? "R" : "L") + (down ? " down" : " up");
    };
    // The result is kept until the test ends, as it stands for the bindings. The callback runs
    // while the test's thread reads the list, hence the lock.
    auto binding = desktop->bindKeys(
        {{"dictation-Alt_R", Key::rightAlt, "dictate"}, {"action-Alt_L", Key::leftAlt, "to-do"}}, [&](Key k, bool d) {
            std::lock_guard guard(mutex);
            heard.push_back(name(k, d));
        });
    ASSERT_TRUE(binding);

    struct Case {
        const char* what;
        std::vector<std::pair<Key, bool>> keys;
        std::vector<std::string> expected;
    };
    const Key R = Key::rightAlt, L = Key::leftAlt;
    // In the third case the right Alt is let go first, but its release is expected only after that
    // of the left one. What matters is that it does come once both are up, exactly once.
    const std::vector<Case> cases{
        {"a hold alone", {{R, true}, {R, false}}, {"R down", "R up"}},
        {"the other key tapped during the hold", {{R, true}, {L, true}, {L, false}, {R, false}},
         {"R down", "L down", "L up", "R up"}},
        {"the held key let go first", {{R, true}, {L, true}, {R, false}, {L, false}},
         {"R down", "L down", "L up", "R up"}},
        // What went before leaves nothing owed: a later hold is its own.
        {"a hold after them", {{R, true}, {R, false}}, {"R down", "R up"}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard guard(mutex);
            heard.clear();
        }
        for (const auto& [key, down] : c.keys) {
            ASSERT_TRUE(keyboard.sendKey(key, down)) << c.what;
            // Each edge its own moment, as a hand makes them.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        // Waits up to three seconds for as many edges as expected. Their content is compared only
        // after the extra pause, so a surplus edge fails the case too.
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard guard(mutex);
                if (heard.size() >= c.expected.size()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Anything more (a release told twice) has its moment to come too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard guard(mutex);
        EXPECT_EQ(heard, c.expected) << c.what;
    }
}

TEST(PortalRestoreToken, KeptForTheUserAloneAndReadBack) {
    vd::test::TempDir dir;
    const auto file = dir / "settings" / "remote-desktop-restore-token";
    EXPECT_FALSE(vd::input::detail::readRestoreToken(file)) << "a token read from nothing";
    // The settings folder does not exist yet, so writing has to create it.
    ASSERT_TRUE(vd::input::detail::writeRestoreToken(file, "b6f1c7e2-aa01-4b7e-9a51-0d7d0e6b1f2c"));
    std::ifstream in(file);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The file holds the token and a line break; reading takes the break off again, as the
    // comparison with the bare token shows.
    EXPECT_EQ(bytes, "b6f1c7e2-aa01-4b7e-9a51-0d7d0e6b1f2c\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(vd::input::detail::readRestoreToken(file), "b6f1c7e2-aa01-4b7e-9a51-0d7d0e6b1f2c");

    // What a portal hands out is checked before it reaches the disk.
    EXPECT_FALSE(vd::input::detail::writeRestoreToken(file, "two\nlines"));
    EXPECT_FALSE(vd::input::detail::writeRestoreToken(file, std::string(5000, 'a')));
    EXPECT_FALSE(vd::input::detail::writeRestoreToken(file, ""));
    EXPECT_EQ(vd::input::detail::readRestoreToken(file), "b6f1c7e2-aa01-4b7e-9a51-0d7d0e6b1f2c")
        << "a refused token replaced the kept one";
    // A file grown too large is no token.
    std::ofstream(file) << std::string(10000, 'x');
    EXPECT_FALSE(vd::input::detail::readRestoreToken(file));
}


// A key the user's sway config binds is found however the config writes
// it; one bound only with a modifier, in another mode, or commented out is
// free.
TEST(SwayUserBindings, TheConfigsOwnBindingsOfAKeyAreFound) {
    // Wraps a config text the way sway's answer carries it, and leaves the escaping of quotes and
    // line breaks to the JSON library.
    auto reply = [](const std::string& config) { return nlohmann::json{{"config", config}}.dump(); };
    using vd::input::Key;
    struct Case {
        const char* name;
        std::string config;
        Key key;
        std::vector<std::string> found;
    };
    // Each case expects the commands bound to the key, without flags or key name. X codes are 8
    // above the kernel's, so F9, kernel code 67, is 75 in a bindcode line. The block holds two
    // keys and only the one asked for may be found.
    const Case cases[] = {
        {"bindsym", "bindsym F9 exec foot\n", Key::f9, {"exec foot"}},
        {"flags and case", "bindsym --release --no-repeat f9 exec grim\n", Key::f9, {"exec grim"}},
        {"a variable", "set $talk Alt_R\nbindsym $talk exec x\n", Key::rightAlt, {"exec x"}},
        {"bindcode (F9 is X code 75)", "bindcode 75 exec y\n", Key::f9, {"exec y"}},
        {"a block", "bindsym {\n  F9 exec a\n  F10 exec b\n}\n", Key::f10, {"exec b"}},
        {"a continued line", "bindsym F9 \\\n  exec z\n", Key::f9, {"exec z"}},
        {"with a modifier", "bindsym $mod+F9 exec foot\nbindsym Mod4+F9 exec foot\n", Key::f9, {}},
        {"another mode", "mode \"resize\" {\n  bindsym F9 mode default\n}\n", Key::f9, {}},
        {"commented out", "# bindsym F9 exec foot\n", Key::f9, {}},
        {"another key", "bindsym F10 exec foot\n", Key::f9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vd::input::detail::userBindingsOf(reply(c.config), c.key), c.found);
    }
    // A file the config includes counts; what is no answer of sway's has no
    // bindings.
    const nlohmann::json file = {{"path", "keys"}, {"raw", "bindsym F9 exec q"}};
    // The main text only says include; the binding stands in the raw text of the included file, so
    // an answer read by its config alone would call F9 free.
    const std::string included =
        nlohmann::json{{"config", "include keys"}, {"included_configs", nlohmann::json::array({file})}}.dump();
    EXPECT_EQ(vd::input::detail::userBindingsOf(included, Key::f9), std::vector<std::string>{"exec q"});
    // The last of these is proper JSON whose config is a number, so the type has to be checked
    // before the text is read.
    for (const std::string& hostile : {std::string(), std::string("not json"), std::string("[]"),
                                       std::string(R"({"config":7})")}) {
        EXPECT_TRUE(vd::input::detail::userBindingsOf(hostile, Key::f9).empty());
    }
}

}  // namespace
