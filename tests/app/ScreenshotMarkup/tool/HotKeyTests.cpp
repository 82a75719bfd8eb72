// The program's screenshot keys on the private X server, beside a key that
// another client holds as a desktop would. Compiled alone: Xlib's macros
// would break the Qt headers of the files that share a unity batch.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"
#include "app/core/Notifier.hpp"
#include "platform/input/Input.hpp"
#include "platform/x11/X11ErrorTrap.hpp"

namespace vd::app::shots {
namespace {

TEST(ScreenshotHotKeys, TheProgramsOwnKeysAreNotTheDesktopsButAnotherClientsAre) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no private X server";
    // Another client holds Ctrl+Shift+Super+4 before the program asks.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    XGrabKey(other, XKeysymToKeycode(other, XK_4), ControlMask | ShiftMask | Mod4Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto tool = makeScreenshotTool(std::make_shared<DesktopNotifier>());
    tool->setShortcutsEnabled(true);
    EXPECT_EQ(desktopShortcutStates(input::hotKeyHeldElsewhere), (std::vector<bool>{false, false, false, true}));
    EXPECT_TRUE(tool->desktopShortcutsOn());

    // Once the other client lets go, nothing is left to switch off, and
    // the key it held becomes the program's within a second or so.
    XCloseDisplay(other);
    EXPECT_EQ(desktopShortcutStates(input::hotKeyHeldElsewhere), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(tool->desktopShortcutsOn());
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_TRUE(probe);
    const auto ours = [&] {
        x11::ErrorTrap trap(probe);
        XGrabKey(probe, XKeysymToKeycode(probe, XK_4), ControlMask | ShiftMask | Mod4Mask, DefaultRootWindow(probe),
                 False, GrabModeAsync, GrabModeAsync);
        const bool refused = trap.errorCode() == BadAccess;
        XUngrabKey(probe, XKeysymToKeycode(probe, XK_4), ControlMask | ShiftMask | Mod4Mask, DefaultRootWindow(probe));
        XSync(probe, False);
        return refused;
    };
    EXPECT_TRUE(QTest::qWaitFor(ours, 5000));
    XCloseDisplay(probe);
    EXPECT_FALSE(tool->desktopShortcutsOn());
    tool->setShortcutsEnabled(false);
    EXPECT_FALSE(tool->desktopShortcutsOn());
}

}  // namespace
}  // namespace vd::app::shots
