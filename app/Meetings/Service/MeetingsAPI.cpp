/*
 * Carries the request path that the client's calls share: performRaw asks the terms gate and the
 * refresher first, request builds the call from settings read at that moment, and run sends it. A
 * 401 can lead to one resend, and a reply outside 200 to 299 becomes a logged APIError. Core holds
 * the state the calls have in common, while the helpers around it check ids and bodies and
 * KeyedLocks makes work on one key wait its turn. userMessage stands at the far end and turns
 * whatever was thrown into one sentence.
 */
#include "app/Meetings/Service/MeetingsAPI.hpp"

#include <cmath>

#include "app/Meetings/Service/MeetingsAPICore.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/Log.hpp"
#include "app/core/ServiceAddress.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/Url.hpp"

namespace vd::app::meetings {
namespace {

using vd::json::Json;

// The chat's event stream may pause long while the service thinks.
constexpr double kStreamIdleSeconds = 120.0;

// Descends through arrays and objects, so a NaN inside {"a": [1, NaN]} is found too. It has to run
// before dump, which writes a NaN or an infinity as null without complaint.
void requireFinite(const Json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw APIError::invalidBody("a number is not finite");
    if (value.is_structured())
        for (const auto& element : value) requireFinite(element);
}

}  // namespace

// An empty value passes, as does a single dot: "a.b" is accepted, while "a..b" and "a/b" are not.
bool isSafePathId(std::string_view value) {
    return value.find_first_of("/?#%\\") == std::string_view::npos && value.find("..") == std::string_view::npos;
}

std::string encodeBody(const Json& body) {
    requireFinite(body);
    try {
        // dump throws on a string that is not valid UTF-8; the catch turns that into the same kind
        // of error as a number that is not finite.
        return body.dump();
    } catch (const nlohmann::json::exception& e) {
        throw APIError::invalidBody(e.what());
    }
}

// Trailing slashes go first, or the suffix comparison would miss: "host/api/v1/" becomes
// "host/api/v1" and then "host". Request paths bring their own "/api/v1", which would otherwise
// appear twice.
std::string serviceRoot(const std::string& baseURL) {
    std::string base = baseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    constexpr std::string_view kApiPath = "/api/v1";
    if (base.size() >= kApiPath.size() && base.compare(base.size() - kApiPath.size(), kApiPath.size(), kApiPath) == 0)
        base.erase(base.size() - kApiPath.size());
    return base;
}

KeyedLocks::Held::Held(KeyedLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
    {
        std::lock_guard guard(owner_.mutex_);
        auto& entry = owner_.locks_[key_];
        if (!entry.first) entry.first = std::make_shared<std::mutex>();
        // The count goes up before the wait below, so the holder that leaves meanwhile finds it
        // above zero and keeps the entry. Otherwise a later caller could get a second mutex for
        // the same key.
        ++entry.second;
        mutex_ = entry.first;
    }
    // Taken outside the block above: waiting here with the owner's mutex held would stall every
    // other key, and the current holder could not finish its destructor.
    mutex_->lock();
}

// With two users of a key the count is 2: the first to leave brings it to 1 and the entry stays,
// the second brings it to 0 and erases it, so the map holds only keys in use.
KeyedLocks::Held::~Held() {
    mutex_->unlock();
    std::lock_guard guard(owner_.mutex_);
    const auto it = owner_.locks_.find(key_);
    if (it != owner_.locks_.end() && --it->second.second == 0) owner_.locks_.erase(it);
}

MeetingsAPI::Core::Core(Config config)
    : settingsProvider(std::move(config.settingsProvider)),
      refresher(std::move(config.refresher)),
      http(std::move(config.http)),
      markers(std::move(config.markers)),
      requestIdleSeconds(config.requestIdleSeconds),
      chatLineSeconds(config.chatLineSeconds) {
    // Comes before the next two lines because both reach through the refresher.
    if (!refresher) throw std::invalid_argument("the meetings client needs the token refresher");
    terms = refresher->terms();
    // The lambda keeps the settings file itself and loads it on each call, so nothing is cached
    // here.
    if (!settingsProvider) settingsProvider = [file = refresher->settingsFile()] { return file->load(); };
    if (!markers) markers = CreationMarkers::userDefaults();
}

vd::net::HttpRequest MeetingsAPI::Core::request(const std::string& method, const std::string& path,
                                                const std::optional<std::string>& body, bool stream) const {
    // One snapshot supplies both the address and the token, so a sign-in that happens meanwhile
    // cannot mix old and new within a request.
    const Settings settings = settingsProvider();
    const std::string address = serviceRoot(settings.vellumoxBaseURL) + path;
    const auto url = vd::net::Url::parse(address);
    // The bearer token never crosses a network in the clear.
    if (!url || (url->scheme != "http" && url->scheme != "https") || !mayCarryCredentials(*url))
        throw APIError::badURL(path);

    vd::net::HttpRequest request;
    request.method = method;
    request.url = address;
    request.idleTimeoutSeconds = stream ? kStreamIdleSeconds : requestIdleSeconds;
    request.replyLimitBytes = vd::net::replyLimit::serviceJson;
    // A redirect would carry the bearer token to wherever it points.
    request.followRedirects = false;
    // Both branches name members of the local snapshot, so the reference stays valid until the
    // function returns.
    const std::string& token =
        settings.signedIn() ? settings.vellumoxAccessToken : settings.vellumoxToken;
    request.setHeader("Authorization", "Bearer " + token);
    request.setHeader("Accept", stream ? "text/event-stream" : "application/json");
    if (body) {
        request.setHeader("Content-Type", "application/json");
        request.body = *body;
    }
    return request;
}

// Sends once and returns whatever status came back; the terms gate, token renewal and error
// mapping belong to performRaw.
MeetingsAPI::Core::Reply MeetingsAPI::Core::run(const std::string& method, const std::string& path,
                                                const std::optional<std::string>& body) const {
    const auto request = this->request(method, path, body, false);
    // Without a cancel scope on this thread, a fresh token that nobody else holds stands in.
    auto response = http.send(request, vd::exec::CancelToken::current().value_or(vd::exec::CancelToken()));
    return {response.status, std::move(response.body)};
}

MeetingsAPI::Core::Reply MeetingsAPI::Core::performRaw(const std::string& method, const std::string& path,
                                                       const std::optional<std::string>& body) {
    if (terms->isHolding()) throw APIError::termsHold();
    // Only sessionExpired ends the call here; with the remaining outcomes the request is still
    // sent.
    const RefreshOutcome preflight = refresher->refreshAccessTokenIfExpiring();
    if (preflight == RefreshOutcome::sessionExpired) throw APIError::sessionExpired();

    Reply reply = run(method, path, body);
    // One renewal after a 401, only when the token looked valid before;
    // the resend reads the settings again and so carries the new token.
    if (reply.status == 401 && preflight == RefreshOutcome::notNeeded &&
        refresher->refreshAccessTokenOutcome() == RefreshOutcome::refreshed) {
        // A second 401 is not renewed again; it falls through to the error below.
        reply = run(method, path, body);
    }
    if (reply.status >= 200 && reply.status <= 299) return reply;

    // termsAware replaces serverMessage at most, so the log line still carries the error's own
    // message.
    APIError error = termsAware(APIError::from(reply.status, reply.body));
    Log::line("meetings " + method + " " + path + " failed " + std::to_string(reply.status) + ": " + error.message);
    throw error;
}

// Status and code must both match; an ordinary 403 passes through unchanged. A match is also
// reported to the terms gate, the one performRaw asks before it sends.
APIError MeetingsAPI::Core::termsAware(APIError error) const {
    if (error.status != 403 || error.code != std::string(LegalAcceptance::kRefusalCode)) return error;
    terms->noteRefusal(settingsProvider().webBaseURL());
    error.serverMessage = LegalAcceptance::kMessage;
    return error;
}

// nullopt means nothing is recorded for KEY, which differs from a recorded false.
std::optional<bool> MeetingsAPI::Core::knownFollowUpsSupport(const std::string& key) {
    std::lock_guard guard(followUpsLock);
    const auto it = followUpsSupport.find(key);
    if (it == followUpsSupport.end()) return std::nullopt;
    return it->second;
}

MeetingsAPI::MeetingsAPI(Config config) : core_(std::make_shared<Core>(std::move(config))) {}

MeetingsAPI::~MeetingsAPI() = default;

std::optional<std::string> transportFailureMessage(const std::exception& error) {
    const auto* net = dynamic_cast<const vd::net::NetError*>(&error);
    if (!net) return std::nullopt;
    // The connection is blamed only when it failed: a reply too large to
    // take was received, a service that stopped answering was reached, and a
    // call the user stopped was theirs.
    switch (net->code()) {
        case vd::net::NetErrorCode::replyTooLarge: return std::string(net->what());
        case vd::net::NetErrorCode::timedOut: return std::string(MeetingsAPI::kSlowMessage);
        case vd::net::NetErrorCode::cancelled:
        case vd::net::NetErrorCode::aborted: return std::string(MeetingsAPI::kStoppedMessage);
        default: return std::string("Couldn't reach Vellumox. Check your connection.");
    }
}

// The order decides the text: a server message outranks the status texts, but one that is blank
// after trimming does not count. With neither a server message nor an unreadable reply, 503 reads
// "Vellumox had a problem" and 418 reads "Something went wrong (418)."
std::string MeetingsAPI::userMessage(const std::exception& error) {
    if (const auto* api = dynamic_cast<const APIError*>(&error)) {
        if (api->reason == APIError::Reason::streamTooLong) return api->message;
        if (api->serverMessage) {
            const std::string server = vd::unicode::trimWhitespace(*api->serverMessage);
            if (!server.empty()) return server;
        }
        if (auto unreadable = api->unreadableReplyMessage()) return *unreadable;
        switch (api->status) {
            case 401: return "Your Vellumox session expired. Reconnect in Settings.";
            case 403: return "You don't have access to that in Vellumox.";
            case 404: return "Vellumox couldn't find that.";
            case 429: return "Vellumox is busy. Try again in a moment.";
            default: break;
        }
        if (api->status >= 500) return "Vellumox had a problem. Try again in a moment.";
        return "Something went wrong (" + std::to_string(api->status) + ").";
    }
    if (auto transport = transportFailureMessage(error)) return *transport;
    if (dynamic_cast<const vd::exec::CancelledError*>(&error)) return kStoppedMessage;
    return error.what();
}

std::string MeetingsAPI::userMessage(const std::exception_ptr& error) {
    // rethrow_exception must not be given a null pointer, so no error yields an empty text.
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
        return "Something went wrong.";
    }
}

}  // namespace vd::app::meetings
