#pragma once

// Plain records of one HTTP exchange. Header names compare without regard
// to case; order and repeated fields are kept as sent or received.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::net {

struct Header {
    std::string name;
    std::string value;
};
using HeaderList = std::vector<Header>;

// Case-insensitive ASCII comparison of two header names.
bool headerNameEquals(std::string_view a, std::string_view b);

// One proxy server, spoken to in plain HTTP (https URLs are tunnelled).
struct ProxyEndpoint {
    std::string host;
    int port = 0;
};

// Which proxy carries which traffic. An absent entry means a direct
// connection for that scheme; the process environment is never consulted.
struct ProxySettings {
    std::optional<ProxyEndpoint> http;   // for http:// URLs
    std::optional<ProxyEndpoint> https;  // for https:// URLs
};

// The reply limits the calls of the program use, by what they read.
namespace replyLimit {
inline constexpr std::size_t kilobyte = 1024;
inline constexpr std::size_t megabyte = 1024 * kilobyte;
// A status or small JSON answer (a token, an upload receipt).
inline constexpr std::size_t smallJson = 1 * megabyte;
// The service's JSON answers: lists of projects, boards, agendas.
inline constexpr std::size_t serviceJson = 16 * megabyte;
// One page of a model hub's listing.
inline constexpr std::size_t listingPage = 32 * megabyte;
// A small file fetched whole (a vocabulary, a configuration, a voice).
inline constexpr std::size_t smallFile = 64 * megabyte;
}  // namespace replyLimit

// "16 MB", "512 KB" or "100 bytes" (binary units).
std::string describeByteCount(std::size_t bytes);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::string body;  // raw bytes; sent when not empty, and always for POST
    // A body read from this file as the transfer goes, never held in memory
    // whole (large uploads). Its size at the start is the Content-Length.
    // Excludes `body`; a file that cannot be opened or read ends the call
    // with NetError(fileUnreadable).
    std::optional<std::filesystem::path> bodyFile;

    // No progress (no byte sent or received) for this long ends the
    // transfer with NetErrorCode::timedOut. Zero or less: no idle limit.
    double idleTimeoutSeconds = 60.0;
    // An overall limit for the whole exchange, when wanted.
    std::optional<double> totalTimeoutSeconds;
    // Replaces the client's proxy settings for this request.
    std::optional<ProxySettings> proxy;
    // Follows up to 10 redirects. Authorization and Cookie headers are not
    // carried to another host or port.
    bool followRedirects = true;
    // The most body bytes HttpClient::send keeps. A reply whose
    // Content-Length is larger, or whose body grows past it, ends the call
    // with NetError(replyTooLarge) at once, naming the URL's path; nothing
    // more is read. Each call sets what fits the reply it reads (see
    // replyLimit). HttpClient::stream hands the body on instead and leaves
    // bounding it to its callbacks.
    std::size_t replyLimitBytes = replyLimit::serviceJson;

    // Replaces every field named NAME by one with VALUE (or appends it).
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);
    // The first field named NAME.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
    int status = 0;
    HeaderList headers;    // of the final response, in arrival order
    std::string finalUrl;  // after redirects
    // Content-Length of the final response, -1 when unknown.
    std::int64_t expectedContentLength = -1;
    std::string body;  // filled by HttpClient::send only

    // All fields named NAME joined with ", " (the combined field value), or
    // nullopt when there is none.
    std::optional<std::string> header(std::string_view name) const;
    // Every field named NAME separately (e.g. Set-Cookie).
    std::vector<std::string> headerValues(std::string_view name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

}  // namespace vd::net
