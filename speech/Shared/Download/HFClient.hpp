#pragma once

// The HTTP rules every request to the model hub follows: the bearer token,
// the shared connection, next-page links, telling HTML error pages from the
// JSON or model bytes asked for, the server's wait hint, and the
// process-wide offline switch.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HttpClient.hpp"
#include "platform/net/HttpTypes.hpp"

namespace vd::speech {

class HFClient {
public:
    // When on, every network entry point of the download code fails with
    // DownloadError::networkDisabled before it sends anything.
    static bool offlineMode();
    static void setOfflineMode(bool on);

    // The shared connection, made on first use with the proxy settings of
    // the environment at that moment; lives until the process ends.
    static const vd::net::HttpClient& session();

    // HF_TOKEN, HUGGING_FACE_HUB_TOKEN, HUGGINGFACEHUB_API_TOKEN: the first
    // one present (even when empty). Read anew on every call.
    static std::optional<std::string> huggingFaceToken();

    // A GET of URL with TIMEOUT as its idle limit and "Authorization:
    // Bearer <token>" when a token exists and URL lies on the hub's base
    // origin (the token never travels to another host).
    static vd::net::HttpRequest authorizedRequest(const std::string& url, double timeout);

    // The target of the "Link" entry with rel next, when it is an absolute URL.
    static std::optional<std::string> nextPageURL(const vd::net::HttpResponse& response);

    // How much of a body the HTML checks look at.
    static constexpr std::size_t sniffBytes = 512;

    // True when the first sniffBytes bytes start like an HTML or XML document.
    static bool looksLikeHTML(std::string_view body);

    // Throws DownloadError::htmlErrorResponse when BODY is not JSON-like;
    // ADDRESS, what was asked, names the host that answered.
    static void validateJSONResponse(std::string_view body, const std::string& path,
                                     const std::string& address = {});

    // Seconds from "Retry-After" (a number or an HTTP date), never negative.
    static std::optional<double> retryAfter(const vd::net::HttpResponse& response);
};

}  // namespace vd::speech
