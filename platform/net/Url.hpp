#pragma once

// Small, strict helpers for the addresses the program builds and follows:
// percent-encoding of components, splitting an absolute URL into its parts,
// origin comparison, loopback detection and resolution of a relative
// reference (a paging "Link" target, a redirect) against a base.

#include <optional>
#include <string>
#include <string_view>

namespace vd::net {

// Percent-encodes every byte except the unreserved characters
// (A-Z a-z 0-9 - . _ ~) and those in KEEP, so without KEEP the result is
// safe as one path segment or one query name or value. Upper-case hex
// digits.
std::string percentEncode(std::string_view text, std::string_view keep = {});

// Percent-encodes each "/"-separated segment of a relative path and keeps
// the slashes, e.g. a repository file path "a b/c.bin" -> "a%20b/c.bin".
std::string percentEncodePath(std::string_view path);

// Decodes %XX escapes. A "%" not followed by two hex digits makes the text
// invalid (nullopt). "+" is left as it is.
std::optional<std::string> percentDecode(std::string_view text);

// An absolute URL split into its parts. Scheme and host are lower-cased;
// the other parts stay as written (no decoding).
struct Url {
    std::string scheme;                   // "https"
    std::string userInfo;                 // text before "@" in the authority, without the "@"
    std::string host;                     // "example.com", "127.0.0.1", "::1" (no brackets)
    int port = -1;                        // explicit port, or -1 when none was written
    std::string path;                     // "/a/b" (may be empty)
    std::optional<std::string> query;     // text after "?", without it
    std::optional<std::string> fragment;  // text after "#", without it

    // Parses an absolute URL with an authority ("scheme://host..."). Fails
    // (nullopt) on a missing scheme or host, a bad port, an unclosed IPv6
    // bracket, and on blanks or control characters anywhere in the text.
    static std::optional<Url> parse(std::string_view text);

    // The explicit port, else 80 for http and 443 for https, else -1.
    int effectivePort() const;

    // "scheme://host[:port]" with the default port left out.
    std::string origin() const;

    // The URL written out again (IPv6 hosts in brackets).
    std::string toString() const;
};

// True when both URLs have the same scheme, host and effective port.
bool sameOrigin(const Url& a, const Url& b);

// "localhost" (also "*.localhost" and with a trailing dot), any address in
// 127.0.0.0/8 written as a dotted quad, and "::1" with or without brackets.
bool isLoopbackHost(std::string_view host);

// Resolves REFERENCE (absolute or relative: "//host/p", "/p", "p", "?q",
// "#f", "../p") against the absolute BASE with dot-segment removal. Returns
// nullopt when BASE is not an absolute URL or the result does not parse.
std::optional<std::string> resolveReference(std::string_view base, std::string_view reference);

}  // namespace vd::net
