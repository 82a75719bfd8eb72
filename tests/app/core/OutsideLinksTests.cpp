/*
 * Feeds tables of links to a recording notifier, to both overloads of opensOutside and to
 * isWorkspaceLink, and compares each verdict with the table. The tables let http, https and mailto
 * links open when they name a host or a recipient, whatever the case of the scheme. A workspace
 * link must also agree with the base address in scheme, host and port.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "app/core/OutsideLinks.hpp"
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
        // A fresh recorder for each link keeps the page count at 0 or 1, so a refused link is
        // shown to record nothing as well as to return false.
        vd::test::RecordingNotifier notifier;
        EXPECT_EQ(notifier.openLink(c.url), c.opens) << c.url;
        EXPECT_EQ(notifier.pages().size(), c.opens ? 1u : 0u) << c.url;
    }
}

TEST(OutsideLinks, OnlyWebAndMailLinksLeaveAndWorkspaceLinksMatchByHost) {
    const struct {
        const char* url;
        bool opens;
    } outside[] = {
        {"https://example.com/a", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
        {"file:///etc/passwd", false},   {"vellumox-seek:5", false},   {"javascript:alert(1)", false},
        {"x-custom:run", false},         {"/relative/path", false},    {"https:", false},
    };
    for (const auto& c : outside) {
        EXPECT_EQ(opensOutside(std::string_view(c.url)), c.opens) << c.url;
        EXPECT_EQ(opensOutside(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
    }

    const std::string base = "https://app.example.com";
    const struct {
        const char* url;
        bool workspace;
    } links[] = {
        {"https://app.example.com/projects/1", true},
        {"https://APP.example.com:443/x", true},
        {"https://app.example.com.evil.tld/", false},
        {"https://app.example.com@evil.tld/", false},
        {"http://app.example.com/x", false},
        {"https://app.example.com:8443/x", false},
        {"https://example.com/x", false},
        {"not a url", false},
    };
    for (const auto& c : links) EXPECT_EQ(isWorkspaceLink(c.url, base), c.workspace) << c.url;
    EXPECT_TRUE(isWorkspaceLink("http://127.0.0.1:8080/p", "http://127.0.0.1:8080"));
}

}  // namespace
}  // namespace vd::app
