// Without any bus the accessibility layer finds nothing and says so; the
// path through a real tree is tested with a live application in the
// dictation tests.
#include <gtest/gtest.h>

#include "platform/a11y/Accessibility.hpp"
#include "tests/support/TempHome.hpp"

namespace {

TEST(AccessibilityTest, WithoutABusThereIsNoFocusedElement) {
    vd::test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    vd::test::ScopedEnv a11y("AT_SPI_BUS_ADDRESS", nullptr);
    EXPECT_FALSE(vd::a11y::available());
    EXPECT_FALSE(vd::a11y::focusedElement());
}

}  // namespace
