/*
 * Checks the rules for talking to a hub and the folder walk built on its listings. The first tests
 * call the path, token and next-page helpers directly. The walk tests fill a hub::TreeWalk with
 * callbacks in place of a network: walkTree asks for a folder's first page, fetches it, reads its
 * entries and reports files, while tooLarge ends the walk by throwing.
 */
#include "platform/net/HubProtocol.hpp"
#include "platform/net/ListingLimits.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

namespace {

namespace hub = vd::net::hub;

// Contained means the path cannot leave its folder; plain also demands that it is written in its
// simplest form. In the table every plain path is contained, but "a//b" is contained without being
// plain.
TEST(HubProtocolTest, PathRules) {
    struct Case {
        const char* path;
        bool contained;
        bool plain;
    };
    // "a/../b" is refused although it would resolve inside the folder, while the dots in "a..b"
    // are just part of a name.
    const Case cases[] = {
        {"a/b.bin", true, true}, {"a/./b", true, false}, {"a//b", true, false},    {"a\\b", true, false},
        {"a/", true, false},     {"../x", false, false}, {"a/../b", false, false}, {"/abs", false, false},
        {"", false, false},      {"a..b/c", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hub::isContainedRelativePath(c.path), c.contained) << c.path;
        EXPECT_EQ(hub::isPlainRelativePath(c.path), c.plain) << c.path;
    }
    // The explicit length carries the NUL into the view; the table's const char* paths would end
    // at it.
    EXPECT_FALSE(hub::isContainedRelativePath(std::string_view("a\0b", 3)));
}

TEST(HubProtocolTest, TheTokenTravelsOnlyToTheHubsOrigin) {
    // The base spells out port 443 and the first URL leaves it out, so the match depends on
    // default ports being filled in. The other rows each change one part: port, scheme or host.
    const std::string base = "https://hub.example:443";
    const std::pair<const char*, bool> cases[] = {
        {"https://hub.example/api/models/a/b", true},
        {"https://hub.example:8443/api", false},
        {"http://hub.example/api", false},
        {"https://cdn.example/file", false},
    };
    for (const auto& [url, carries] : cases) {
        const auto request = hub::authorizedGet(url, "secret", base, 30);
        EXPECT_EQ(request.header("Authorization").has_value(), carries) << url;
        EXPECT_EQ(request.idleTimeoutSeconds, 30);
    }
    // Without a token there is no header, even on the hub's own origin.
    EXPECT_FALSE(hub::authorizedGet("https://hub.example/x", std::nullopt, base, 30).header("Authorization"));
}

TEST(HubProtocolTest, ARelativeNextPageNeedsABase) {
    vd::net::HttpResponse response;
    response.headers.push_back({"Link", "</api/tree?cursor=2>; rel=\"next\""});
    // A relative link cannot be fetched as it stands, so without a base there is no next page.
    // With one, the link replaces the base's path and brings its own query.
    EXPECT_EQ(hub::nextPageURL(response), std::nullopt);
    EXPECT_EQ(hub::nextPageURL(response, "http://127.0.0.1:9/api/tree"), "http://127.0.0.1:9/api/tree?cursor=2");
}

// Entered folders' files come at the folder's place; a folder not below the
// one listed is never entered; the walk asks the client about each bound.
TEST(HubProtocolTest, WalksDepthFirstInTheHubsOrder) {
    // "/x" has no page here, so entering the stray folder "x" listed under "d" would make pages.at
    // throw and fail the test.
    const std::map<std::string, std::string> pages = {
        {"/", R"([{"path":"a.txt"},{"path":"d","dir":true},{"path":"z.txt"}])"},
        {"/d", R"([{"path":"d/b.txt"},{"path":"x","dir":true},{"path":"d/e","dir":true}])"},
        {"/d/e", R"([{"path":"d/e/c.txt"}])"},
    };
    std::vector<std::string> files, fetched;
    hub::TreeWalk walk;
    // The walk starts with an empty folder name, which makes the root's URL "/".
    walk.firstPage = [](const std::string& folder) { return "/" + folder; };
    walk.fetchPage = [&](const std::string& url, const std::string&, nlohmann::json& entries,
                         std::optional<std::string>& next) -> std::size_t {
        fetched.push_back(url);
        entries = nlohmann::json::parse(pages.at(url));
        next = std::nullopt;
        // The walk adds up these returned sizes for its byte bound, so the callback reports the
        // length of the raw text, not the number of entries.
        return pages.at(url).size();
    };
    walk.readEntry = [](const nlohmann::json& e) -> std::optional<hub::ListedEntry> {
        return hub::ListedEntry{e["path"].get<std::string>(), e.value("dir", false)};
    };
    walk.onFile = [&](const hub::ListedEntry& f) { files.push_back(f.path); };
    walk.tooLarge = [](hub::ListingLimit) { throw std::runtime_error("too large"); };
    hub::walkTree(walk);
    // "z.txt" stands on the same page as "d" yet comes last: the rest of a page waits until the
    // folder entered from it is done.
    EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "d/b.txt", "d/e/c.txt", "z.txt"}));
    EXPECT_EQ(fetched, (std::vector<std::string>{"/", "/d", "/d/e"}));
}

// Pages that each stay within every other bound still end the walk once
// their bytes together pass the listing's byte bound; nothing after that
// page is fetched.
TEST(HubProtocolTest, TheBytesOfAllPagesAreBounded) {
    namespace limits = vd::net::listing;
    // Just over half of what one page may hold, so no single page breaks the page bound and only
    // the sum can.
    const std::size_t pageBytes = limits::maxPageBytes / 2 + 1;
    std::size_t fetched = 0;
    std::optional<hub::ListingLimit> hit;
    hub::TreeWalk walk;
    walk.firstPage = [](const std::string&) { return std::string("/p0"); };
    walk.fetchPage = [&](const std::string&, const std::string&, nlohmann::json& entries,
                         std::optional<std::string>& next) -> std::size_t {
        ++fetched;
        // Each page has one new file and a new link: the first gives "f1" and "/p1", the second
        // "f2" and "/p2". The listing never ends by itself and never repeats a URL.
        entries = nlohmann::json::array({{{"path", "f" + std::to_string(fetched)}}});
        next = "/p" + std::to_string(fetched);
        return pageBytes;
    };
    walk.readEntry = [](const nlohmann::json& e) -> std::optional<hub::ListedEntry> {
        return hub::ListedEntry{e["path"].get<std::string>(), false};
    };
    walk.tooLarge = [&](hub::ListingLimit limit) {
        hit = limit;
        throw std::runtime_error("too large");
    };
    EXPECT_THROW(hub::walkTree(walk), std::runtime_error);
    EXPECT_EQ(hit, hub::ListingLimit::bytes);
    // The division counts the pages that still fit, and one more passes the bound. With a bound of
    // 100 and pages of 30, three pages make 90 and the fourth makes 120, so four are fetched.
    EXPECT_EQ(fetched, limits::maxListingBytes / pageBytes + 1);
}

}  // namespace
