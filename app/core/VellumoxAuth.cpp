/*
 * Runs two exchanges with the service over one shared HTTP client: the device sign-in, which
 * reports a verification page and then polls until approval, expiry or cancellation, and the
 * single call that renews an access token. Both build their requests with makeRequest and send
 * them through perform, which turns transport failures into VellumoxAuthError. The sign-in's calls
 * add the status and JSON checks of send; the refresh does its own, because it needs the status
 * 401 and the reply's cookies. Tokens are only returned, never kept here.
 */
#include "app/core/VellumoxAuth.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/core/Log.hpp"
#include "app/core/ServiceAddress.hpp"
#include "app/core/ServiceWords.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/Url.hpp"
#include "platform/text/Text.hpp"

namespace vd::app {
namespace {

using vd::json::Json;

// One client for every call of this component: no cookie store; cookies are
// sent and read by hand.
const vd::net::HttpClient& http() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& client = *new const vd::net::HttpClient;
    return client;
}

// TEXT reaches the message only for network; the other codes have fixed words, whatever text came
// with them.
std::string messageFor(VellumoxAuthError::Code code, const std::string& text) {
    switch (code) {
        case VellumoxAuthError::Code::network: return text;
        case VellumoxAuthError::Code::timedOut: return "Connection timed out or was declined. Try again.";
        case VellumoxAuthError::Code::badResponse: return "Unexpected response from Vellumox.";
        case VellumoxAuthError::Code::rejected: return "Your Vellumox session expired. Connect again in Settings.";
    }
    return text;
}

// An address this component may call: absolute http(s).
std::optional<vd::net::Url> serviceURL(const std::string& address) {
    auto url = vd::net::Url::parse(address);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    return url;
}

// A page the browser may be sent to: an http(s) address on the service's
// own host or on its web site's, so a tampered answer cannot send the user
// somewhere else to approve the sign-in.
bool onServiceHost(const std::string& address, const std::string& base) {
    const auto page = serviceURL(address);
    if (!page) return false;
    // A throwaway record holding only BASE lets webBaseURL() derive the web site's address, so
    // that rule is not repeated here.
    Settings probe;
    probe.vellumoxBaseURL = base;
    for (const std::string& own : {base, probe.webBaseURL()}) {
        const auto url = vd::net::Url::parse(own);
        // Hosts that differ only in letter case match; scheme and path take no part in the
        // comparison.
        if (url && vd::text::lowerAscii(url->host) == vd::text::lowerAscii(page->host)) return true;
    }
    return false;
}

vd::net::HttpRequest makeRequest(const std::string& address, const char* method) {
    vd::net::HttpRequest request;
    request.method = method;
    request.url = address;
    request.idleTimeoutSeconds = 60.0;
    // Codes and tokens: a few hundred bytes.
    request.replyLimitBytes = vd::net::replyLimit::smallJson;
    request.setHeader("Accept", "application/json");
    return request;
}

vd::net::HttpResponse perform(const vd::net::HttpRequest& request, const vd::exec::CancelToken& cancel) {
    try {
        return http().send(request, cancel);
    } catch (const vd::net::NetError& e) {
        const std::string detail = e.detail().empty() ? e.what() : e.detail();
        // When there are words for this failure, the user sees those and the technical detail goes
        // to the log. Otherwise the detail itself becomes the message.
        if (auto words = netFailureWords(e)) {
            Log::line("sign-in: " + detail);
            throw VellumoxAuthError::network(*words);
        }
        throw VellumoxAuthError::network(detail);
    } catch (const std::invalid_argument&) {
        throw VellumoxAuthError::badResponse();
    }
}

Json decodeBody(const std::string& body) {
    try {
        return vd::json::parse(body);
    } catch (const std::exception&) {
        throw VellumoxAuthError::badResponse();
    }
}

// Performs REQUEST and decodes the JSON reply with DECODE.
template <typename Decode>
auto send(const vd::net::HttpRequest& request, const vd::exec::CancelToken& cancel, Decode decode) {
    const auto response = perform(request, cancel);
    // Checked before the body is parsed, so an HTML error page is reported by its HTTP status and
    // not as an unreadable reply.
    if (!response.isSuccess()) throw VellumoxAuthError::network(VellumoxAuth::statusText(response.status));
    const Json body = decodeBody(response.body);
    try {
        return decode(body);
    } catch (const VellumoxAuthError&) {
        // An error DECODE raised on purpose keeps its code; other exceptions, such as one for a
        // missing field, become badResponse.
        throw;
    } catch (const std::exception&) {
        throw VellumoxAuthError::badResponse();
    }
}

// The first three fields are required by the decoder in connect(); expiresIn counts seconds.
struct InitiateResponse {
    std::string pollToken;
    std::string verificationURL;
    std::int64_t expiresIn = 0;
    std::optional<std::string> userCode;
};

// A user code is shown as it is: only a short run of printable ASCII counts.
std::optional<std::string> readableCode(const std::optional<std::string>& code) {
    // An unreadable code is dropped without failing the sign-in: 32 bytes still pass, 33 give
    // nullopt, and the address is shown alone.
    if (!code || code->empty() || code->size() > 32) return std::nullopt;
    for (const char c : *code) {
        // Bytes above 0x7F fail whether char is signed or not: 0xC3 reads as -61 and fails the
        // first test, or as 195 and fails the second.
        if (c < 0x20 || c > 0x7E) return std::nullopt;
    }
    return code;
}

// The tokens are optional because a reply may carry only a status; connect() insists on both once
// that status is "approved".
struct PollResponse {
    std::string status;
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
};

// Sleeps for INTERVAL unless CANCEL fires first (then throws).
void cancellableSleep(std::chrono::milliseconds interval, const vd::exec::CancelToken& cancel) {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    // The callback refers to the three locals above. The registration is declared after them and
    // is therefore destroyed first.
    auto registration = cancel.onCancel([&] {
        std::lock_guard guard(m);
        woken = true;
        cv.notify_all();
    });
    {
        // The lock ends with this block, before the registration goes, so a callback waiting for
        // the mutex can still finish.
        std::unique_lock lock(m);
        cv.wait_for(lock, interval, [&] { return woken; });
    }
    // The token is asked rather than the flag, so a cancel arriving just as the interval runs out
    // counts too.
    if (cancel.isCancelled()) throw SignInCancelled();
}

// The value of the first "refresh_token" cookie in the Set-Cookie fields.
std::optional<std::string> rotatedRefreshToken(const vd::net::HttpResponse& response) {
    for (const auto& field : response.headerValues("Set-Cookie")) {
        // Attributes follow the first semicolon: refresh_token="abc"; Path=/ leaves the pair
        // refresh_token="abc" and yields abc. Without a semicolon, substr takes the whole field.
        const auto end = field.find(';');
        const std::string pair = field.substr(0, end);
        // Splitting at the first equals sign keeps a value whole when it contains more of them, as
        // base64 padding does.
        const auto eq = pair.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view pairView(pair);
        if (vd::text::trimSpacesAndTabs(pairView.substr(0, eq)) != "refresh_token") continue;
        std::string value(vd::text::trimSpacesAndTabs(pairView.substr(eq + 1)));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // An empty cookie value comes back as an empty string, not nullopt;
        // VellumoxClient::performRefresh treats both as no rotation.
        return value;
    }
    return std::nullopt;
}

}  // namespace

VellumoxAuthError::VellumoxAuthError(Code code, const std::string& text)
    : std::runtime_error(messageFor(code, text)), code_(code) {}

std::string VellumoxAuth::statusText(int status) { return "Vellumox returned HTTP " + std::to_string(status) + "."; }

VellumoxAuthError VellumoxAuth::refreshFailure(int status) {
    // Only 401 ends the session. A 403 or 500 becomes network, on which VellumoxClient keeps its
    // tokens for a later try.
    if (status == 401) return VellumoxAuthError::rejected();
    return VellumoxAuthError::network(statusText(status));
}

DeviceTokens VellumoxAuth::connect(const std::string& base,
                                   const std::function<void(const std::string&)>& onVerification,
                                   const vd::exec::CancelToken& cancel, const SignInOptions& options) {
    // The lambda accepts only a DeviceVerification, which selects the other overload. It may hold
    // ON_VERIFICATION by reference because the call blocks until the sign-in ends.
    return connect(
        base, [&](const DeviceVerification& v) { onVerification(v.url); }, cancel, options);
}

DeviceTokens VellumoxAuth::connect(const std::string& base,
                                   const std::function<void(const DeviceVerification&)>& onVerification,
                                   const vd::exec::CancelToken& cancel, const SignInOptions& options) {
    const std::string initiateAddress = base + "/auth/device/initiate";
    if (!serviceURL(initiateAddress)) throw VellumoxAuthError::badResponse();
    const auto initiate = send(makeRequest(initiateAddress, "POST"), cancel, [](const Json& j) {
        vd::json::requireObject(j);
        InitiateResponse r;
        vd::json::require(j, "poll_token", r.pollToken);
        vd::json::require(j, "verification_url", r.verificationURL);
        vd::json::require(j, "expires_in", r.expiresIn);
        // A user code of another type, such as a number, is ignored, whereas a bad required field
        // ends the sign-in.
        if (j.contains("user_code") && j["user_code"].is_string()) r.userCode = j["user_code"].get<std::string>();
        return r;
    });

    // Only a web page is handed to the browser.
    if (!onServiceHost(initiate.verificationURL, base)) throw VellumoxAuthError::badResponse();
    onVerification(DeviceVerification{initiate.verificationURL, readableCode(initiate.userCode)});

    // The steady clock keeps changes of the system time out of the wait, and counting starts only
    // once onVerification has returned. An expiresIn of 600 with the default 2-second interval
    // allows at most about 300 polls; zero or less allows none and ends in timedOut.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(static_cast<double>(initiate.expiresIn));
    const std::string pollAddress = base + "/auth/device/poll?t=" + vd::net::percentEncode(initiate.pollToken);
    if (!serviceURL(pollAddress)) throw VellumoxAuthError::badResponse();
    while (std::chrono::steady_clock::now() < deadline) {
        // Each poll, the first included, follows a full interval. The deadline is looked at before
        // the sleep, so the last poll may start up to one interval after it.
        cancellableSleep(options.pollInterval, cancel);
        // A failed poll is not retried: what send throws ends the whole sign-in.
        const auto poll = send(makeRequest(pollAddress, "GET"), cancel, [](const Json& j) {
            vd::json::requireObject(j);
            PollResponse r;
            vd::json::require(j, "status", r.status);
            vd::json::optional(j, "access_token", r.accessToken);
            vd::json::optional(j, "refresh_token", r.refreshToken);
            return r;
        });
        if (poll.status == "approved") {
            // An approval without two usable tokens is no sign-in.
            if (!poll.accessToken || !poll.refreshToken || poll.accessToken->empty() || poll.refreshToken->empty()) {
                throw VellumoxAuthError::badResponse();
            }
            return {*poll.accessToken, *poll.refreshToken};
        }
        // Any status besides "approved" and "expired" means keep polling until the deadline.
        if (poll.status == "expired") throw VellumoxAuthError::timedOut();
    }
    throw VellumoxAuthError::timedOut();
}

RefreshedTokens VellumoxAuth::refreshedTokens(const std::string& base, const std::string& refreshToken) {
    const std::string address = base + "/auth/token/refresh";
    const auto url = serviceURL(address);
    if (!url) throw VellumoxAuthError::badResponse();
    // The refresh token travels only over https (loopback excepted, for
    // local development and tests).
    if (!mayCarryCredentials(*url)) {
        // Raised before a request exists. Its code is network, so the caller does not take the
        // session for rejected.
        throw VellumoxAuthError::network("Refusing to send the Vellumox session over an insecure connection.");
    }
    auto request = makeRequest(address, "POST");
    request.setHeader("Cookie", "refresh_token=" + refreshToken);
    const auto response = perform(request, vd::exec::CancelToken());
    // send() would turn a 401 into a network error and keep the response, with its cookies, to
    // itself.
    if (!response.isSuccess()) throw refreshFailure(response.status);
    const Json body = decodeBody(response.body);
    RefreshedTokens tokens;
    try {
        vd::json::requireObject(body);
        vd::json::require(body, "access_token", tokens.accessToken);
    } catch (const std::exception&) {
        throw VellumoxAuthError::badResponse();
    }
    if (tokens.accessToken.empty()) throw VellumoxAuthError::badResponse();
    tokens.refreshToken = rotatedRefreshToken(response);
    return tokens;
}

}  // namespace vd::app
