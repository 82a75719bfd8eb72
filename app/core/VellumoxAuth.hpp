#pragma once

// Device-code sign-in to the Vellumox service and renewal of the access
// token with the refresh token. The service hands out a verification
// address, the user approves the device in the browser, and the program
// polls until it gets an access and a refresh token. Calls block the
// calling thread; run them on a worker thread.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/exec/CancelToken.hpp"

namespace vd::app {

struct DeviceTokens {
    std::string accessToken;
    std::string refreshToken;
};

// Where the user approves the sign-in: the verification page and, when the
// service gives one, the code the page asks for.
struct DeviceVerification {
    std::string url;
    std::optional<std::string> userCode;
};

struct RefreshedTokens {
    std::string accessToken;
    // The rotated refresh token, when the service sent one as a cookie.
    std::optional<std::string> refreshToken;
};

class VellumoxAuthError : public std::runtime_error {
public:
    enum class Code { network, timedOut, badResponse, rejected };

    static VellumoxAuthError network(const std::string& text) { return {Code::network, text}; }
    static VellumoxAuthError timedOut() { return {Code::timedOut, ""}; }
    static VellumoxAuthError badResponse() { return {Code::badResponse, ""}; }
    static VellumoxAuthError rejected() { return {Code::rejected, ""}; }

    Code code() const { return code_; }
    // What the sign-in screens show.
    std::string message() const { return what(); }

private:
    VellumoxAuthError(Code code, const std::string& text);
    Code code_;
};

// The sign-in was cancelled while it waited between polls; shown as
// "Couldn't connect.".
class SignInCancelled : public std::runtime_error {
public:
    SignInCancelled() : std::runtime_error("Couldn't connect.") {}
};

struct SignInOptions {
    // The wait between polls.
    std::chrono::milliseconds pollInterval{2000};
};

class VellumoxAuth {
public:
    // Runs the whole device sign-in below the API base BASE. ON_VERIFICATION
    // gets the verification address once (an http or https address) with the
    // user code when the service sends a readable one ("user_code"), on the
    // calling thread; the caller opens it in the browser. Throws
    // VellumoxAuthError, or SignInCancelled when CANCEL fires between polls
    // (a cancellation during a request arrives as VellumoxAuthError network).
    static DeviceTokens connect(const std::string& base,
                                const std::function<void(const DeviceVerification&)>& onVerification,
                                const vd::exec::CancelToken& cancel = vd::exec::CancelToken(),
                                const SignInOptions& options = {});
    // The same, for callers that only want the address.
    static DeviceTokens connect(const std::string& base,
                                const std::function<void(const std::string& url)>& onVerification,
                                const vd::exec::CancelToken& cancel = vd::exec::CancelToken(),
                                const SignInOptions& options = {});

    // One refresh call. Throws VellumoxAuthError (rejected for status 401).
    static RefreshedTokens refreshedTokens(const std::string& base, const std::string& refreshToken);

    // rejected for 401, network with the status text otherwise.
    static VellumoxAuthError refreshFailure(int status);

    // "Vellumox returned HTTP <status>."
    static std::string statusText(int status);
};

}  // namespace vd::app
