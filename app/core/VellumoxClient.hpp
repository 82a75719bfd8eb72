#pragma once

// The REST client of the Vellumox service for the dictation features:
// to-do parsing and filing, projects and members for the workspace
// vocabulary, and the shared token refresh. Every request carries a bearer
// token; the access token is renewed shortly before it expires and once
// after a 401, with one refresh in flight per client however many calls
// wait for it. Failures of its own are VellumoxError with a message for the
// user; transport failures (vd::net::NetError) pass through unchanged.
//
// Calls block their thread and may come from any number of threads at
// once; run them off the UI thread.

#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Settings.hpp"
#include "app/core/VellumoxPayloads.hpp"
#include "platform/net/HttpClient.hpp"

namespace vd::app {

struct AccountInfo;
class LegalAcceptance;
class ServiceRequests;
class SettingsFile;

// What a to-do call says without a sign-in, in the words the action key
// uses for a press while signed out.
inline constexpr const char* kNotConnectedMessage = "Not connected to Vellumox \u2014 connect in Settings";

enum class RefreshOutcome { notNeeded, refreshed, sessionExpired, transientFailure };

struct CommandResult {
    std::string title;
    std::string body;
};

class VellumoxClient {
public:
    struct Services {
        // Where renewed tokens are saved and newer ones looked for (other
        // processes renew them too).
        std::shared_ptr<SettingsFile> settingsFile;
        // The program's one terms gate, shared with the meetings client.
        std::shared_ptr<LegalAcceptance> terms;
        vd::net::HttpClient http = vd::net::HttpClient();
    };

    // SETTINGS is the record to start from; both shared services are
    // required (std::invalid_argument otherwise).
    VellumoxClient(Settings settings, Services services);

    TodoDraft parseTodo(const std::string& text);
    // The created to-do's title (the draft's own when the reply has none).
    std::string createTodo(const TodoDraft& draft);
    // The account's open to-dos as the service lists them (a hundred at
    // most): what a filing whose answer may be lost is compared against.
    struct OpenTodo {
        std::optional<std::string> id;  // absent when the listing gives none
        std::string title;
    };
    struct OpenTodos {
        std::vector<OpenTodo> todos;
        // Fewer than the hundred asked for: the list holds every open to-do.
        bool whole = false;
    };
    static constexpr std::size_t kOpenTodoLimit = 100;
    // TOTAL_TIMEOUT, when given, bounds the whole call, in seconds.
    OpenTodos openTodos(std::optional<double> totalTimeoutSeconds = std::nullopt);
    // Project names and codes and member names, cleaned; absent without a
    // token or without projects. Never throws.
    std::optional<std::vector<std::string>> dictationVocabulary(std::size_t maxProjects);
    CommandResult runCommand(const std::string& text);

    RefreshOutcome refreshAccessTokenIfExpiring();
    // The service turned the last renewal down; a new sign-in clears it.
    bool sessionExpired() const;
    RefreshOutcome refreshAccessTokenOutcome();

    // The expiry ("exp", seconds since 1970) of a JWT, when readable.
    static std::optional<double> jwtExpiry(const std::string& token);
    // True when the token has no readable expiry or expires within SKEW
    // seconds of now.
    static bool tokenIsExpiringSoon(const std::string& token, double skewSeconds);

    // A copy of the client's settings record (for tests and diagnostics).
    Settings settings() const;
    const std::shared_ptr<SettingsFile>& settingsFile() const { return file_; }
    const std::shared_ptr<LegalAcceptance>& terms() const { return terms_; }

private:
    struct Reply {
        int status = 0;
        std::string body;
    };
    struct Call {
        std::string method;
        std::string path;
        std::optional<std::string> body;  // JSON text
        bool logFailure = false;          // the record-body form logs a failed status
        // A to-do's calls answer where they were sent: a redirect would turn
        // the POST into a GET of another page, whose answer is no filing.
        bool followRedirects = true;
        // The whole exchange's bound, where it has one.
        std::optional<double> totalTimeoutSeconds;
    };

    Reply perform(const Call& call);
    vd::net::HttpRequest buildRequest(const Call& call);
    std::vector<ProjectItem> projects(bool forceRefresh);
    RefreshOutcome performRefresh();
    // Takes up the sign-in the settings file holds while this client's copy
    // holds none (made before the sign-in, or emptied by a rejected refresh).
    std::optional<RefreshOutcome> takeUpStoredSignIn();

    mutable std::mutex mutex_;
    Settings settings_;
    std::shared_ptr<SettingsFile> file_;
    std::shared_ptr<LegalAcceptance> terms_;
    vd::net::HttpClient http_;
    std::optional<std::vector<ProjectItem>> projectCache_;
    std::optional<std::shared_future<RefreshOutcome>> refreshTask_;
    bool sessionExpired_ = false;
    // Throws the not-connected error, naming an ended session as such,
    // when there is no token to send: the to-do calls send nothing then.
    void requireSignIn() const;
};

// The calls the shell makes over the meetings service client, which holds
// the session and sends paths below the service's own base ("/api/v1/…"):
// the signed-in account, the recording-consent acknowledgement and a to-do
// with only a title. They block; errors are the client's (ServiceRequestError)
// or, for a reply that cannot be read, std::runtime_error.
class VellumoxAccountCalls {
public:
    // Where account() reads the account (a GET), as the log names it.
    static constexpr const char* accountPath = "/api/v1/users/me";
    static AccountInfo account(ServiceRequests& api);
    // Whether the account has acknowledged the recording-consent notice.
    static bool recordingConsentAcknowledged(ServiceRequests& api);
    static void acknowledgeRecordingConsent(ServiceRequests& api);
    static void createTodo(ServiceRequests& api, const std::string& title);

    // The account in a "users/me" reply: the name falls back to the e-mail
    // address, then "Vellumox user"; the workspace is the current one, else
    // the first listed.
    static AccountInfo accountFrom(const nlohmann::json& reply);
};

// The reply's body as shown in messages: UTF-8 (empty when not valid), cut
// to its first 200 user-perceived characters.
std::string replyBodyText(const std::string& body);

}  // namespace vd::app
