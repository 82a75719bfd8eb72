/*
 * Takes URI text apart, checks it and joins it again, working on strings alone. Two layers share
 * the work: split and compose turn text into raw Parts and back without judging it, while
 * Url::parse refuses forbidden characters, splits, lower-cases scheme and host and checks the
 * port. resolveReference merges the raw parts of base and reference, and runs Url::parse on the
 * base before and on the result after. effectivePort and sameOrigin compare names exactly, so they
 * rely on the lower-casing that parse does. Bad input is reported as nullopt or false.
 */
#include "platform/net/Url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace vd::net {
namespace {

// Takes an unsigned char because std::isalnum is undefined for the negative values a plain char
// can hold.
bool isUnreserved(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~'; }

// Gives 0 to 15, or -1 for a character that is no hex digit; the callers test for the negative
// value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The first character must be a letter, so split finds no scheme in "1a:b" and leaves the whole
// text in the path.
bool isSchemeText(std::string_view text) {
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; });
}

// The five parts of a URI reference, each of which may be absent.
struct Parts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    // Empty and absent differ: "p?" holds an empty query and "p" holds none. compose writes the
    // "?" back for the first, and resolveReference lets it replace the base's query.
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Parts split(std::string_view text) {
    Parts parts;
    // A colon ends a scheme only when no "/", "?" or "#" stands before it: "a/b:c" is a path,
    // while "host:80" reads as scheme "host" with path "80".
    const auto firstDelimiter = text.find_first_of(":/?#");
    if (firstDelimiter != std::string_view::npos && text[firstDelimiter] == ':' &&
        isSchemeText(text.substr(0, firstDelimiter))) {
        parts.scheme = std::string(text.substr(0, firstDelimiter));
        text.remove_prefix(firstDelimiter + 1);
    }
    // The fragment is cut off first because it may contain "?". Cutting the query first would turn
    // "p#a?b" into a query "b" and a fragment "a".
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    // Query and fragment are gone by now, so the authority runs to the next "/" or to the end:
    // "//h?q" gives "h".
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        parts.authority = std::string(text.substr(0, slash));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = std::string(text);
    return parts;
}

// Writes the delimiter of a part that is present even when it is empty, so composing what split
// returned gives the same text again.
std::string compose(const Parts& parts) {
    std::string out;
    if (parts.scheme) out += *parts.scheme + ":";
    if (parts.authority) out += "//" + *parts.authority;
    out += parts.path;
    if (parts.query) out += "?" + *parts.query;
    if (parts.fragment) out += "#" + *parts.fragment;
    return out;
}

// Moves one segment at a time from input to output and drops the last output segment on "..".
// "/a/b/../c" builds "/a/b", falls back to "/a" and ends as "/a/c".
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            // The slash after the dots stays in the input to start the next segment, so "/a/b/.."
            // ends as "/a/". At the root the output is already empty and the erase removes
            // nothing.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto lastSlash = output.rfind('/');
            output.erase(lastSlash == std::string::npos ? 0 : lastSlash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A leading slash is taken along with its segment. Searching from 0 would find that
            // same slash, move nothing and loop forever.
            const auto next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input = next == std::string_view::npos ? std::string_view() : input.substr(next);
        }
    }
    return output;
}

// Five digits at most keep the value within an int, so from_chars cannot overflow before the range
// check. PORT is written only on success; "0" and "00080" are accepted.
bool parsePort(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return false;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return false;
    port = value;
    return true;
}

// Blanks, controls, non-ASCII bytes, characters a URI never holds raw, and
// broken percent escapes.
bool hasForbiddenCharacters(std::string_view text) {
    static constexpr std::string_view kForbidden = "\"<>\\^`{|}";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return true;
        if (c == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)) return true;
    }
    return false;
}

}  // namespace

std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            // c is unsigned, so the shift gives an index from 0 to 15 for bytes above 0x7F too:
            // byte 0xC3 becomes "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string percentEncodePath(std::string_view path) {
    std::string out;
    size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        // Without a further slash the count is huge and substr clamps it to the rest of the text.
        // Empty segments survive, so "a//b" stays "a//b".
        out += percentEncode(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after the "%", so "%4" fails here before anything is read
        // past the end.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<Url> Url::parse(std::string_view text) {
    // Done before splitting, so the parts below are printable ASCII with complete percent escapes.
    if (hasForbiddenCharacters(text)) return std::nullopt;
    const Parts parts = split(text);
    // "mailto:x" fails for want of an authority, "//host/p" for want of a scheme.
    if (!parts.scheme || !parts.authority) return std::nullopt;

    Url url;
    url.scheme = lowered(*parts.scheme);
    std::string_view authority = *parts.authority;
    // The last "@" ends the user info, so in "a@b@host" the host is "host" and the user info
    // "a@b".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.userInfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:8080" the bracket closes at 4, which makes this "::1" and leaves ":8080" as
        // the rest. The characters are checked, not the structure of the address.
        const auto inside = authority.substr(1, close - 1);
        const bool ipv6Text = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](unsigned char c) {
            return std::isxdigit(c) != 0 || c == ':' || c == '.';
        });
        if (!ipv6Text) return std::nullopt;
        url.host = lowered(inside);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        // The first colon ends the host, so "a:b:80" yields the port text "b:80", which parsePort
        // rejects.
        const auto colon = authority.find(':');
        url.host = lowered(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
        if (url.host.find_first_of("[]") != std::string::npos) return std::nullopt;
    }
    if (url.host.empty()) return std::nullopt;
    // "host:" with nothing after the colon means the default port.
    if (hasPort && !portText.empty() && !parsePort(portText, url.port)) return std::nullopt;

    url.path = parts.path;
    url.query = parts.query;
    url.fragment = parts.fragment;
    return url;
}

int Url::effectivePort() const {
    // Port 0 counts as written, since -1 alone marks a missing port.
    if (port >= 0) return port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return -1;
}

std::string Url::origin() const {
    std::string out = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    const int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : -1;
    if (port >= 0 && port != defaultPort) out += ":" + std::to_string(port);
    return out;
}

std::string Url::toString() const {
    std::string out = scheme + "://";
    if (!userInfo.empty()) out += userInfo + "@";
    out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port >= 0) out += ":" + std::to_string(port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

bool sameOrigin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effectivePort() == b.effectivePort();
}

bool isLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string name = lowered(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    // ".localhost" is 10 characters long, so the size test asks for at least one character before
    // it.
    if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
    if (name == "::1") return true;

    // A dotted quad whose first number is 127.
    std::vector<int> numbers;
    std::string_view rest = name;
    while (true) {
        const auto dot = rest.find('.');
        const auto piece = rest.substr(0, dot);
        // Three digits at most keep the value below 1000. A name such as "example.com" leaves the
        // function here at its first piece.
        if (piece.empty() || piece.size() > 3 ||
            !std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        int value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (value > 255) return false;
        numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Shortened forms do not count: "127.1" gives two numbers and returns false.
    return numbers.size() == 4 && numbers[0] == 127;
}

std::optional<std::string> resolveReference(std::string_view base, std::string_view reference) {
    if (!Url::parse(base)) return std::nullopt;
    const Parts b = split(base);
    const Parts r = split(reference);
    Parts t;
    if (r.scheme) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        t.scheme = b.scheme;
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            t.authority = b.authority;
            // An empty reference path stays on the base's document: "#f" keeps the base's query,
            // "?q" replaces it.
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.query ? r.query : b.query;
            } else {
                if (r.path.front() == '/') {
                    t.path = removeDotSegments(r.path);
                } else if (b.authority && b.path.empty()) {
                    t.path = removeDotSegments("/" + r.path);
                } else {
                    // The base's last segment gives way to the reference: "/a/b" with "../c"
                    // merges to "/a/../c", which becomes "/c".
                    const auto lastSlash = b.path.rfind('/');
                    const std::string merged =
                        (lastSlash == std::string::npos ? std::string() : b.path.substr(0, lastSlash + 1)) + r.path;
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
        }
    }
    // The base's fragment is dropped in every case, even for an empty reference.
    t.fragment = r.fragment;
    std::string result = compose(t);
    // REFERENCE was not checked on its own, so its blanks, bad ports or missing authority
    // ("mailto:x") are caught here.
    if (!Url::parse(result)) return std::nullopt;
    return result;
}

}  // namespace vd::net
