/*
 * Pins down the URL functions that requests and redirects rest on: percent coding, parsing, origin
 * comparison, loopback hosts and relative references. Parsing yields an empty optional for bad
 * input, and the origin tests build on parsed URLs. The longer tests run tables of inputs and
 * print the input that failed.
 */
#include "platform/net/Url.hpp"

#include <gtest/gtest.h>

namespace {

using vd::net::Url;

// Encoding works on bytes, so the two UTF-8 bytes of one accented letter become two escapes. The
// path variant differs only in leaving slashes alone. Decoding accepts lower-case hex, leaves "+"
// as a plus, and yields nothing at all when an escape is broken or cut short.
TEST(UrlTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(vd::net::percentEncode("a b/c?d=e&f~_.-"), "a%20b%2Fc%3Fd%3De%26f~_.-");
    EXPECT_EQ(vd::net::percentEncode("\xC3\xA9+%"), "%C3%A9%2B%25");
    EXPECT_EQ(vd::net::percentEncodePath("dir one/sub/file+1.bin"), "dir%20one/sub/file%2B1.bin");
    EXPECT_EQ(vd::net::percentDecode("a%20b%2Fc%c3%a9+"), "a b/c\xC3\xA9+");
    EXPECT_EQ(vd::net::percentDecode("bad%zz"), std::nullopt);
    EXPECT_EQ(vd::net::percentDecode("cut%4"), std::nullopt);
}

TEST(UrlTest, ParsesAbsoluteUrls) {
    // Scheme and host are folded to lower case, but the path keeps its case and its escapes
    // undecoded.
    const auto url = Url::parse("HTTPS://Example.COM:8443/a/B%20c?x=1&y#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/B%20c");
    EXPECT_EQ(url->query, "x=1&y");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(url->origin(), "https://example.com:8443");

    const auto ipv6 = Url::parse("http://user:pw@[::1]:8080");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->userInfo, "user:pw");
    // The brackets belong to the URL's syntax, not to the host, so they are dropped here and put
    // back by toString().
    EXPECT_EQ(ipv6->host, "::1");
    EXPECT_EQ(ipv6->port, 8080);
    // A missing path stays empty instead of becoming "/", and a missing query is nullopt, so
    // toString() can give back the same text.
    EXPECT_EQ(ipv6->path, "");
    EXPECT_EQ(ipv6->query, std::nullopt);
    EXPECT_EQ(ipv6->toString(), "http://user:pw@[::1]:8080");

    const auto plain = Url::parse("http://host/");
    ASSERT_TRUE(plain);
    // -1 records that no port was written; effectivePort() then supplies 80 for http, while
    // origin() leaves it out.
    EXPECT_EQ(plain->port, -1);
    EXPECT_EQ(plain->effectivePort(), 80);
    EXPECT_EQ(plain->origin(), "http://host");
}

TEST(UrlTest, RejectsMalformedUrls) {
    // Each text breaks one thing, such as a port above 65535, an unclosed bracket, a bad escape,
    // raw spaces or line breaks, or a scheme with no "//" and host.
    for (const char* text : {"example.com/x", "/relative/path", "http://", "http://host:99999/", "http://host:8x/",
                             "http://ho st/", "http://host/a b", "http://[::1/", "https://host/%zz",
                             "http://host/\r\nX: y", "http://host/<script>", "mailto:someone@example.com"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(UrlTest, ComparesOriginsWithDefaultPorts) {
    // Both results are dereferenced unchecked, so pass only URLs that parse.
    const auto origin = [](const char* a, const char* b) {
        return vd::net::sameOrigin(*Url::parse(a), *Url::parse(b));
    };
    EXPECT_TRUE(origin("https://a.com/x", "https://A.com:443/y?z"));
    EXPECT_TRUE(origin("http://a.com:80", "http://a.com/"));
    EXPECT_FALSE(origin("http://a.com", "https://a.com"));
    EXPECT_FALSE(origin("https://a.com", "https://a.com:8443"));
    EXPECT_FALSE(origin("https://a.com", "https://b.a.com"));
}

TEST(UrlTest, RecognisesLoopbackHosts) {
    for (const char* host : {"localhost", "LOCALHOST.", "api.localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        EXPECT_TRUE(vd::net::isLoopbackHost(host)) << host;
    for (const char* host : {"", "localhost.com", "mylocalhost", "128.0.0.1", "127.0.0.256", "127.0.0", "127.0.0.1.5",
                             "::2", "example.com", "10.0.0.1"})
        EXPECT_FALSE(vd::net::isLoopbackHost(host)) << host;
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
    struct Case {
        const char* reference;
        const char* expected;
    };
    // A relative path replaces what follows the base's last slash, so "g" drops "d;p". "?y" keeps
    // the path, and "#s" keeps the query too. Surplus ".." steps stop at the root: "../../../g"
    // gives "/g". In "g;x=1/../y" the ".." removes the whole segment "g;x=1".
    const Case cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"https://hub.example/api/tree?cursor=abc", "https://hub.example/api/tree?cursor=abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vd::net::resolveReference("http://a/b/c/d;p?q", c.reference), c.expected) << c.reference;

    // The base has no path at all, so the slash between host and reference has to be added.
    EXPECT_EQ(vd::net::resolveReference("https://hub.example", "api/x"), "https://hub.example/api/x");
    EXPECT_EQ(vd::net::resolveReference("not a base", "/x"), std::nullopt);
    EXPECT_EQ(vd::net::resolveReference("https://hub.example/a", "b c"), std::nullopt);
}

}  // namespace
