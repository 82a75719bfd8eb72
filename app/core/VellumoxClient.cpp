/*
 * Carries authenticated JSON calls to the service and keeps the session behind them usable.
 * VellumoxClient's requests go through perform, which asks the terms gate, renews an expiring
 * token, sends, may retry once after a 401 and sorts out failures. The client works on its own
 * copy of the settings under mutex_, while the settings file is where it finds a sign-in or a
 * rotated pair stored by others. mutex_ is released before each HTTP request, and simultaneous
 * refreshes share one through refreshTask_. VellumoxAccountCalls stands apart: it sends through
 * the ServiceRequests it is given and only shapes requests and replies.
 */
#include "app/core/VellumoxClient.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "app/core/AccountInfo.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/Log.hpp"
#include "app/core/ServiceAddress.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/VellumoxAuth.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/Url.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

using vd::json::Json;

// Keeps the order and the first spelling of each term. From " Ann ", "ann" and "X" only "Ann"
// remains: the second repeats it in lower case and the third has fewer than two characters.
std::vector<std::string> cleanTerms(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& term : raw) {
        // Spaces of every kind and tabs are trimmed, not line breaks.
        std::string trimmed = vd::unicode::trimSpacesAndTabs(term);
        if (vd::unicode::characterCount(trimmed) < 2) continue;
        if (!seen.insert(vd::unicode::lowercased(trimmed)).second) continue;
        out.push_back(std::move(trimmed));
    }
    return out;
}

// Accepts the URL alphabet and the standard one, with or without padding. Any other character or
// misplaced padding gives nullopt; an empty piece gives an empty string.
std::optional<std::string> base64UrlDecode(std::string piece) {
    for (auto& c : piece) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (piece.size() % 4 != 0) piece.push_back('=');
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < piece.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = piece[i + k];
            // One byte needs at least two symbols, so padding in the first two places of a group
            // is refused. That also catches impossible lengths: a lone "A" is filled up to "A==="
            // and fails at its second place.
            if (c == '=') {
                // Padding only at the very end.
                if (i + 4 != piece.size() || k < 2) return std::nullopt;
                v[k] = 0;
                ++pad;
            } else {
                // A symbol after padding within the group, as in "AB=C", is malformed.
                if (pad > 0) return std::nullopt;
                v[k] = value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        // Four 6-bit values make 24 bits, or three bytes, and each padding sign takes one byte off
        // the end. "TWE=" gives 19, 22, 4 and 0, hence the two bytes "Ma".
        const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

template <typename T>
T decodeReply(const std::string& body) {
    // Broken JSON and JSON of the wrong shape end in the same error, so callers need not tell
    // parser exceptions from conversion ones.
    try {
        return vd::json::parse(body).get<T>();
    } catch (const std::exception&) {
        throw VellumoxError::unexpectedResponse(replyBodyText(body));
    }
}

// What arrived, for the log, when a reply does not read: its size and its
// start, as text when it is text and as bytes when it is not, so an empty
// or binary answer is told apart from one of the wrong shape. Bounded.
std::string arrivedReply(const std::string& body) {
    if (body.empty()) return "an empty body";
    const std::string size = std::to_string(body.size()) + (body.size() == 1 ? " byte" : " bytes");
    if (vd::text::isValidUtf8(body)) return size + ": " + vd::unicode::firstCharacters(body, 200);
    static const char* digits = "0123456789abcdef";
    std::string start;
    for (std::size_t i = 0; i < std::min<std::size_t>(body.size(), 16); ++i) {
        // The cast keeps bytes of 0x80 and above from turning into negative indexes where char is
        // signed; 0x8B is written as 8b.
        const auto byte = static_cast<unsigned char>(body[i]);
        if (i) start += ' ';
        start += digits[byte >> 4];
        start += digits[byte & 0xF];
    }
    return size + " that are not text, starting " + start;
}

}  // namespace

std::string replyBodyText(const std::string& body) {
    // Binary bodies give an empty string, so the error messages built from this stay text.
    if (!vd::text::isValidUtf8(body)) return {};
    return vd::unicode::firstCharacters(body, 200);
}

VellumoxClient::VellumoxClient(Settings settings, Services services)
    : settings_(std::move(settings)),
      file_(std::move(services.settingsFile)),
      terms_(std::move(services.terms)),
      http_(std::move(services.http)) {
    // The arguments have been moved from by now, so the check has to read the members.
    if (!file_ || !terms_) throw std::invalid_argument("VellumoxClient needs the settings file and the terms gate");
}

Settings VellumoxClient::settings() const {
    // The caller gets a copy, which a refresh on another thread may outdate at once; buildRequest
    // reads the tokens under the lock itself for each request.
    std::lock_guard guard(mutex_);
    return settings_;
}

// Reads the "exp" number from the middle piece of a three-part token. The signature is not
// verified: here the value only decides when to renew. Whatever does not read gives nullopt.
std::optional<double> VellumoxClient::jwtExpiry(const std::string& token) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= token.size()) {
        const auto dot = token.find('.', start);
        const std::string piece = token.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Empty pieces are dropped before the count: "a..c" has two and fails, while "a.b.c."
        // still has three.
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (pieces.size() != 3) return std::nullopt;
    const auto payload = base64UrlDecode(pieces[1]);
    if (!payload) return std::nullopt;
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
    // turns into nullopt.
    const auto json = Json::parse(*payload, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto exp = json.find("exp");
    if (exp == json.end() || !exp->is_number()) return std::nullopt;
    return exp->get<double>();
}

bool VellumoxClient::tokenIsExpiringSoon(const std::string& token, double skewSeconds) {
    const auto expiry = jwtExpiry(token);
    // A token without a readable expiry, an empty one included, counts as expiring, so a renewal
    // is tried when there is a refresh token.
    if (!expiry) return true;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Both sides are seconds since the epoch. With a skew of 120, a token that expires at 1000
    // counts as expiring from 880 on.
    return now + skewSeconds >= *expiry;
}

bool VellumoxClient::sessionExpired() const {
    std::lock_guard guard(mutex_);
    return sessionExpired_;
}

// An empty result tells the caller to go on with settings_, whether or not they were just
// replaced; the one outcome ever returned is sessionExpired.
std::optional<RefreshOutcome> VellumoxClient::takeUpStoredSignIn() {
    // Called with mutex_ held. After a rejected refresh, only a new sign-in
    // (a refresh token in the settings file) ends the expired state. A copy
    // taken before the user signed in (the meetings client's, made at
    // launch, before the keyring was read or the sign-in stored) finds the
    // sign-in there too: it would otherwise never renew that token, and the
    // service would refuse the session once the token ran out.
    if (!sessionExpired_ && !settings_.vellumoxRefreshToken.empty()) return std::nullopt;
    Settings loaded = file_->load();
    if (loaded.vellumoxRefreshToken.empty()) {
        if (sessionExpired_) return RefreshOutcome::sessionExpired;
        return std::nullopt;
    }
    // The whole record is replaced, not just the tokens, so later requests also use the base
    // address found in the file.
    settings_ = std::move(loaded);
    sessionExpired_ = false;
    return std::nullopt;
}

RefreshOutcome VellumoxClient::refreshAccessTokenIfExpiring() {
    {
        std::lock_guard guard(mutex_);
        if (auto r = takeUpStoredSignIn()) return *r;
        // Without a refresh token there is nothing to renew with, so even an expired access token
        // gives notNeeded and perform() sends what it has.
        if (settings_.vellumoxRefreshToken.empty() || !tokenIsExpiringSoon(settings_.vellumoxAccessToken, 120.0)) {
            return RefreshOutcome::notNeeded;
        }
    }
    // Called outside the block above because it takes mutex_ itself. It checks the stored sign-in
    // again, since things may have changed between the two locks.
    return refreshAccessTokenOutcome();
}

// Lets simultaneous callers share one refresh, so the same refresh token is not sent twice side by
// side. The first caller leaves a future in refreshTask_ and does the work; the others copy that
// future under the lock and wait for its outcome.
RefreshOutcome VellumoxClient::refreshAccessTokenOutcome() {
    std::promise<RefreshOutcome> promise;
    std::shared_future<RefreshOutcome> running;
    {
        std::lock_guard guard(mutex_);
        if (auto r = takeUpStoredSignIn()) return *r;
        if (settings_.vellumoxRefreshToken.empty()) return RefreshOutcome::notNeeded;
        if (refreshTask_) {
            running = *refreshTask_;
        } else {
            refreshTask_ = promise.get_future().share();
        }
    }
    // The wait must happen without mutex_: the thread doing the refresh needs it to store the
    // tokens, and both would block forever.
    if (running.valid()) return running.get();

    // This value stands when performRefresh throws a std::exception, for instance while saving the
    // file, so that the waiting callers still get an answer.
    RefreshOutcome outcome = RefreshOutcome::transientFailure;
    try {
        outcome = performRefresh();
    } catch (const std::exception& e) {
        Log::systemLine(std::string("token refresh failed: ") + e.what());
    }
    {
        // Cleared before the promise is fulfilled, so a caller arriving after the outcome is out
        // starts afresh instead of picking up a finished refresh. Those already waiting hold their
        // own copy of the shared future.
        std::lock_guard guard(mutex_);
        refreshTask_.reset();
    }
    promise.set_value(outcome);
    return outcome;
}

// Runs without mutex_ held, on the thread that set refreshTask_. It works from copies and takes
// the lock only briefly to store results, so other threads can read the settings during file and
// network work.
RefreshOutcome VellumoxClient::performRefresh() {
    std::string base, refresh, access;
    {
        std::lock_guard guard(mutex_);
        base = settings_.vellumoxBaseURL;
        refresh = settings_.vellumoxRefreshToken;
        access = settings_.vellumoxAccessToken;
    }

    // The other client of the process (or another process) may have rotated
    // the pair meanwhile: an old refresh token must not be sent.
    const Settings stored = file_->load();
    // Suppose this client holds R1 and the file R2: R2 and its access token are taken over. If
    // that access token is new here and more than 120 seconds from expiry, no request is needed;
    // otherwise R2 is the token sent. An empty stored token replaces nothing.
    if (!stored.vellumoxRefreshToken.empty() && stored.vellumoxRefreshToken != refresh) {
        std::lock_guard guard(mutex_);
        settings_.vellumoxAccessToken = stored.vellumoxAccessToken;
        settings_.vellumoxRefreshToken = stored.vellumoxRefreshToken;
        refresh = stored.vellumoxRefreshToken;
        if (stored.vellumoxAccessToken != access && !tokenIsExpiringSoon(stored.vellumoxAccessToken, 120.0)) {
            return RefreshOutcome::refreshed;
        }
    }

    RefreshedTokens tokens;
    try {
        tokens = VellumoxAuth::refreshedTokens(base, refresh);
    } catch (const VellumoxAuthError& e) {
        // Everything but a rejection may pass, such as a lost connection or a 500, so the pair is
        // kept and a later call can try again.
        if (e.code() != VellumoxAuthError::Code::rejected) {
            Log::systemLine(std::string("token refresh failed: ") + e.what());
            return RefreshOutcome::transientFailure;
        }
        Log::systemLine("refresh token rejected — session over until reconnect");
        // Clear the stored pair only when it is still the one just rejected;
        // a newer sign-in saved meanwhile stays.
        const Settings after = file_->update([&](Settings& s) {
            if (s.vellumoxRefreshToken == refresh) {
                s.vellumoxAccessToken.clear();
                s.vellumoxRefreshToken.clear();
            }
        });
        std::lock_guard guard(mutex_);
        // A different refresh token in the file means that a newer sign-in was stored while the
        // request ran. Taking it over counts as refreshed, so perform() resends with the new pair.
        if (!after.vellumoxRefreshToken.empty() && after.vellumoxRefreshToken != refresh) {
            settings_.vellumoxAccessToken = after.vellumoxAccessToken;
            settings_.vellumoxRefreshToken = after.vellumoxRefreshToken;
            return RefreshOutcome::refreshed;
        }
        // From here on takeUpStoredSignIn answers sessionExpired until the file holds a refresh
        // token again.
        sessionExpired_ = true;
        settings_.vellumoxAccessToken.clear();
        settings_.vellumoxRefreshToken.clear();
        return RefreshOutcome::sessionExpired;
    }

    // Without a new token in the reply, or with an empty one, the refresh token in use stays;
    // overwriting it with an empty string would end the session.
    const bool rotated = tokens.refreshToken && !tokens.refreshToken->empty();
    {
        std::lock_guard guard(mutex_);
        settings_.vellumoxAccessToken = tokens.accessToken;
        if (rotated) settings_.vellumoxRefreshToken = *tokens.refreshToken;
    }
    // Changes only the token fields within the file's own update, so the other settings keep what
    // the file holds and not this client's older copy.
    file_->update([&](Settings& s) {
        s.vellumoxAccessToken = tokens.accessToken;
        if (rotated) s.vellumoxRefreshToken = *tokens.refreshToken;
    });
    return RefreshOutcome::refreshed;
}

// Reads the address and the token afresh on each call. The retry in perform() depends on this: it
// builds the request again to pick up the renewed token.
vd::net::HttpRequest VellumoxClient::buildRequest(const Call& call) {
    std::string base, bearer;
    {
        std::lock_guard guard(mutex_);
        base = settings_.vellumoxBaseURL;
        // A signed-in session goes before vellumoxToken, which serves only without one;
        // requireSignIn accepts the same two.
        bearer = settings_.signedIn() ? settings_.vellumoxAccessToken : settings_.vellumoxToken;
    }
    const std::string address = base + call.path;
    const auto url = vd::net::Url::parse(address);
    if (!url || (url->scheme != "http" && url->scheme != "https")) throw VellumoxError("Bad URL: " + address);
    // A bearer token goes only over https, loopback excepted.
    if (!mayCarryCredentials(*url)) {
        throw VellumoxError("Insecure URL: " + address);
    }
    vd::net::HttpRequest request;
    request.method = call.method;
    request.url = address;
    request.idleTimeoutSeconds = 60.0;
    request.totalTimeoutSeconds = call.totalTimeoutSeconds;
    request.followRedirects = call.followRedirects;
    request.replyLimitBytes = vd::net::replyLimit::serviceJson;
    request.setHeader("Authorization", "Bearer " + bearer);
    request.setHeader("Accept", "application/json");
    if (call.body) {
        request.setHeader("Content-Type", "application/json");
        request.body = *call.body;
    }
    return request;
}

VellumoxClient::Reply VellumoxClient::perform(const Call& call) {
    // Comes first, so that while the terms are held neither a refresh nor the request itself goes
    // out.
    if (terms_->isHolding()) throw VellumoxError(LegalAcceptance::kMessage);
    // The outcome does not stop the call: after a failed renewal the request is still sent, and
    // the service's answer decides.
    const RefreshOutcome preflight = refreshAccessTokenIfExpiring();

    auto response = http_.send(buildRequest(call));
    // Covers a token that looks good here but is refused by the service: with an hour left the
    // preflight says notNeeded, the 401 forces a refresh, and the request is sent once more. If
    // the preflight already renewed or failed to, a second refresh would gain nothing. The second
    // answer stands, so this cannot loop.
    if (response.status == 401 && preflight == RefreshOutcome::notNeeded) {
        if (refreshAccessTokenOutcome() == RefreshOutcome::refreshed) response = http_.send(buildRequest(call));
    }
    if (response.status <= 0) throw VellumoxError("No HTTP response");
    if (!response.isSuccess()) {
        // Told apart before the general failure, so the terms gate learns of it and the user reads
        // the terms message instead of a bare HTTP status.
        if (LegalAcceptance::isRequired(response.status, response.body)) {
            terms_->noteRefusal(settings().webBaseURL());
            throw VellumoxError(LegalAcceptance::kMessage);
        }
        // The body that was sent is written to the log in full, so a call whose body must stay out
        // of the log has to leave logFailure off.
        if (call.logFailure) {
            Log::line(call.method + " " + call.path + " failed " + std::to_string(response.status) +
                      " — sent: " + (call.body ? *call.body : std::string("<none>")));
        }
        throw VellumoxError("HTTP " + std::to_string(response.status) + ": " + replyBodyText(response.body));
    }
    return {response.status, std::move(response.body)};
}

void VellumoxClient::requireSignIn() const {
    std::lock_guard guard(mutex_);
    // Either credential is enough, matching the choice buildRequest makes for the bearer.
    if (settings_.signedIn() || !settings_.vellumoxToken.empty()) return;
    // A request with an empty bearer would go out as if signed in; what
    // is wrong is said in the words of the sign-in's own state instead.
    if (sessionExpired_) throw VellumoxError(VellumoxAuthError::rejected().message());
    throw VellumoxError(kNotConnectedMessage);
}

TodoDraft VellumoxClient::parseTodo(const std::string& text) {
    requireSignIn();
    const Reply reply = perform({"POST", "/todos/parse", Json(TodoParseRequest{text}).dump(), true, false});
    try {
        return decodeReply<TodoDraft>(reply.body);
    } catch (const VellumoxError&) {
        // The error's own text is empty for a binary body, so the log line describes what arrived
        // before the error goes on unchanged.
        Log::line("todo parse reply did not read: " + arrivedReply(reply.body));
        throw;
    }
}

std::string VellumoxClient::createTodo(const TodoDraft& draft) {
    requireSignIn();
    const Reply reply = perform({"POST", "/todos", Json(draft).dump(), true, false});
    // A 2xx answer means the service took the to-do, whatever its body
    // holds: calling that a failure would have the user file it again. A
    // body that does not read, or a title that names nothing, leaves the
    // draft's own title.
    try {
        // perform() has already thrown for every status outside 2xx, so this block can fail only
        // over the reply's contents.
        const auto created = vd::json::parse(reply.body).get<TodoCreateResponse>();
        if (created.todo && created.todo->title && !vd::unicode::trimWhitespace(*created.todo->title).empty())
            return *created.todo->title;
    } catch (const std::exception&) {
        Log::line("todo filed; its reply did not read: " + arrivedReply(reply.body));
    }
    return draft.title;
}

VellumoxClient::OpenTodos VellumoxClient::openTodos(std::optional<double> totalTimeoutSeconds) {
    requireSignIn();
    const Reply reply = perform({"GET", "/todos?completed=false&limit=" + std::to_string(kOpenTodoLimit),
                                 std::nullopt, false, true, totalTimeoutSeconds});
    // Only a list that reads says what the service holds: a reply without
    // one is a failure, never an empty list (which would have the to-do
    // sent again).
    OpenTodos open;
    try {
        const auto json = vd::json::parse(reply.body);
        const auto& todos = json.at("todos");
        if (!todos.is_array()) throw std::runtime_error("not a list");
        for (const auto& todo : todos) {
            // Entries without a text title are skipped, yet they still count towards the length
            // that decides "whole" below.
            if (!todo.is_object()) continue;
            const auto title = todo.find("title");
            if (title == todo.end() || !title->is_string()) continue;
            OpenTodo item{std::nullopt, title->get<std::string>()};
            const auto id = todo.find("id");
            // An integer id is kept as its decimal text, 42 as "42". An id of another type is left
            // out, but the to-do stays in the list.
            if (id != todo.end()) {
                if (id->is_string())
                    item.id = id->get<std::string>();
                else if (id->is_number_integer())
                    item.id = id->dump();
            }
            open.todos.push_back(std::move(item));
        }
        // A list as long as the limit may have been cut off there, so exactly kOpenTodoLimit
        // entries give false and one fewer gives true.
        open.whole = todos.size() < kOpenTodoLimit;
    } catch (const std::exception&) {
        throw VellumoxError::unexpectedResponse(replyBodyText(reply.body));
    }
    return open;
}

// Failures of the call are logged, not thrown: the caller gets the last list fetched, even when it
// asked for a fresh one, or an empty list when there is none. An empty result can therefore also
// mean that the call failed.
std::vector<ProjectItem> VellumoxClient::projects(bool forceRefresh) {
    {
        // The lock covers only the look at the cache. Two callers may thus fetch at the same time,
        // and the list stored last remains.
        std::lock_guard guard(mutex_);
        if (!forceRefresh && projectCache_) return *projectCache_;
    }
    try {
        const Reply reply = perform({"GET", "/projects", std::nullopt, false});
        auto list = decodeReply<ProjectListResponse>(reply.body).projects;
        std::lock_guard guard(mutex_);
        projectCache_ = list;
        return list;
    } catch (const std::exception& e) {
        Log::systemLine(std::string("failed to list projects: ") + userMessage(e));
        std::lock_guard guard(mutex_);
        return projectCache_ ? *projectCache_ : std::vector<ProjectItem>();
    }
}

std::optional<std::vector<std::string>> VellumoxClient::dictationVocabulary(std::size_t maxProjects) {
    {
        std::lock_guard guard(mutex_);
        // Asked up front because projects() would turn the missing sign-in into an empty list only
        // after a request had been tried.
        if (!settings_.signedIn() && settings_.vellumoxToken.empty()) return std::nullopt;
    }
    // Asks for a fresh list, but projects() falls back to its cache, so a failed call can still
    // yield a vocabulary.
    const auto list = projects(true);
    if (list.empty()) return std::nullopt;

    std::vector<std::string> terms;
    for (const auto& p : list) {
        terms.push_back(p.name);
        if (p.code) terms.push_back(*p.code);
    }
    // Names and codes come from all projects, members only from the first maxProjects, because
    // each of those costs a request. With maxProjects 0 no members are fetched.
    for (std::size_t i = 0; i < list.size() && i < maxProjects; ++i) {
        try {
            const Reply reply =
                perform({"GET", "/projects/" + vd::net::percentEncode(list[i].id) + "/members", std::nullopt, false});
            const auto json = vd::json::parse(reply.body);
            if (json.is_null()) continue;
            for (const auto& m : json.get<MemberListResponse>().members) terms.push_back(m.name);
        } catch (const std::exception&) {
            // A project without readable members adds nothing.
        }
    }
    // Someone who belongs to several projects was added once for each; the repeats go here.
    return cleanTerms(terms);
}

CommandResult VellumoxClient::runCommand(const std::string& text) {
    if (vd::text::trimWhitespace(text).empty()) return {"Nothing heard", "No speech was transcribed."};
    return {"Command mode not set up", "Connect Vellumox in Settings to create board items by voice."};
}

AccountInfo VellumoxAccountCalls::account(ServiceRequests& api) {
    return accountFrom(api.perform("GET", accountPath, std::nullopt));
}

bool VellumoxAccountCalls::recordingConsentAcknowledged(ServiceRequests& api) {
    const Json reply = api.perform("GET", "/api/v1/me/recording-consent", std::nullopt);
    // Only a time stamp counts: a reply of false or 0 is no acknowledgement.
    return reply.is_object() && reply.contains("acknowledged_at") && reply["acknowledged_at"].is_string();
}

void VellumoxAccountCalls::acknowledgeRecordingConsent(ServiceRequests& api) {
    api.perform("POST", "/api/v1/me/recording-consent", Json::object());
}

void VellumoxAccountCalls::createTodo(ServiceRequests& api, const std::string& title) {
    api.perform("POST", "/api/v1/todos", Json{{"title", title}});
}

// The user object is required but its fields are optional. A workspace list may be missing or
// null; once present, each entry needs both its id and its name, or the whole reply is refused.
AccountInfo VellumoxAccountCalls::accountFrom(const Json& reply) {
    if (!reply.is_object()) throw std::runtime_error("the user reply is not an object");
    const auto found = reply.find("user");
    if (found == reply.end() || !found->is_object()) throw std::runtime_error("the user reply has no user");
    const Json& user = *found;
    std::optional<std::string> id, name, email, image, currentWorkspace;
    vd::json::optional(user, "id", id);
    vd::json::optional(user, "name", name);
    vd::json::optional(user, "email", email);
    vd::json::optional(user, "image", image);
    vd::json::optional(user, "current_workspace_id", currentWorkspace);
    std::vector<std::pair<std::string, std::string>> workspaces;
    if (auto it = reply.find("workspaces"); it != reply.end() && !it->is_null()) {
        for (const auto& w : vd::json::strictGet<std::vector<Json>>(*it, "workspaces")) {
            std::string wid, wname;
            vd::json::require(w, "workspace_id", wid);
            vd::json::require(w, "workspace_name", wname);
            workspaces.emplace_back(wid, wname);
        }
    }
    AccountInfo info;
    info.id = id;
    // The email stands in for a missing name, and fixed words when both are missing. A name that
    // is present but empty is kept.
    info.name = name ? *name : email ? *email : "Vellumox user";
    info.email = email.value_or("");
    for (const auto& [wid, wname] : workspaces) {
        if (currentWorkspace && wid == *currentWorkspace) info.workspace = wname;
    }
    // Used when no current workspace is named or its id is not in the list: with current id w3 and
    // the workspaces w1 and w2, the name of w1 is taken. An empty list leaves the workspace unset.
    if (!info.workspace && !workspaces.empty()) info.workspace = workspaces.front().second;
    info.imageURL = image;
    return info;
}

}  // namespace vd::app
