// Without any bus, or without an accessibility bus, the accessibility layer
// finds nothing and says so; the path through a real tree is tested with a
// live application in the dictation tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/a11y/Accessibility.hpp"
#include "tests/support/EmptyBus.hpp"
#include "tests/support/TempHome.hpp"

namespace {

TEST(AccessibilityTest, WithoutABusThereIsNoFocusedElement) {
    vd::test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    vd::test::ScopedEnv a11y("AT_SPI_BUS_ADDRESS", nullptr);
    EXPECT_FALSE(vd::a11y::available());
    EXPECT_FALSE(vd::a11y::focusedElement());
}

// A desktop with a session bus but no accessibility bus (a bare window
// manager, a container): every later look, after the first has failed,
// finds nothing too, and the process goes on. A second look had aborted it
// in libdbus. Run in a child process, as libatspi's state is the process's.
TEST(AccessibilityTest, WithoutAnAccessibilityBusEveryLookFindsNothing) {
    if (!vd::test::EmptyBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vd::test::EmptyBus bus;
            vd::test::ScopedEnv a11y("AT_SPI_BUS_ADDRESS", nullptr);
            bool found = vd::a11y::focusedElement().has_value();
            // Other buses to ask: the layer tries again at once.
            vd::test::ScopedEnv elsewhere("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi-bus");
            found = found || vd::a11y::available() || vd::a11y::focusedElement().has_value();
            std::exit(found ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
