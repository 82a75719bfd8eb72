#include <gtest/gtest.h>

#include "tests/app/core/CoreTestSupport.hpp"

namespace vd::app {
namespace {

TEST(NotifierLinks, OnlyWebAndMailLinksOpen) {
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/a?b=1", true},
        {"http://example.com", true},
        {"mailto:ana@example.com", true},
        {"MAILTO:ana@example.com", true},
        {"mailto:", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"vellumox-seek:83000", false},
        {"smb://server/share", false},
        {"not a link", false},
    };
    for (const Case& c : cases) {
        vd::test::RecordingNotifier notifier;
        EXPECT_EQ(notifier.openLink(c.url), c.opens) << c.url;
        EXPECT_EQ(notifier.pages().size(), c.opens ? 1u : 0u) << c.url;
    }
}

}  // namespace
}  // namespace vd::app
