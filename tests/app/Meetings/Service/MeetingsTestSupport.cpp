/*
 * Builds a signed-in meetings client over a loopback server and takes it down once its background
 * work has ended. The constructor sets up the terms gate and the stored settings, and the first
 * api() call creates the client, copying the timeouts and markers as they are then. The destructor
 * drops the client and waits for its refresher to go.
 */
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

#include "app/core/LegalAcceptance.hpp"
#include "app/core/VellumoxClient.hpp"

namespace vd::test {

using vd::app::LegalAcceptance;
using vd::app::Settings;

MeetingsTest::MeetingsTest() {
    LegalAcceptance::Services termsServices;
    termsServices.presenter = [this](const std::optional<std::string>&) { ++termsPrompts; };
    // Captures the shared pointer, not the time, so a test that changes *termsNow moves the gate's
    // clock.
    termsServices.now = [now = termsNow] { return *now; };
    terms = std::make_shared<LegalAcceptance>(std::move(termsServices));
    configure([&](Settings& s) {
        s.vellumoxBaseURL = server.baseUrl() + "/api/v1";
        s.vellumoxAccessToken = "A1";
    });
}

MeetingsTest::~MeetingsTest() {
    api_.reset();
    // Work the client left on the executor (a chat stream's producer, a
    // stop request) holds its core, and with it the refresher, and reads
    // this fixture's settings and keychain: wait until the last of it ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // An empty weak pointer counts as expired, so a test that never called api() does not wait.
    while (!refresher_.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(refresher_.expired()) << "the client's work outlived the test";
}

void MeetingsTest::configure(const std::function<void(Settings&)>& change) { keychain.update(change); }

std::shared_ptr<vd::app::VellumoxClient> MeetingsTest::makeRefresher() {
    return std::make_shared<vd::app::VellumoxClient>(keychain.load(),
                                                     vd::app::VellumoxClient::Services{keychain.file, terms});
}

vd::app::meetings::MeetingsAPI& MeetingsTest::api() {
    if (!api_) {
        vd::app::meetings::MeetingsAPI::Config config;
        config.refresher = makeRefresher();
        // Kept weak, as a strong reference here would hold the refresher alive and make the
        // destructor wait out its 30 seconds.
        refresher_ = config.refresher;
        config.markers = markers;
        config.requestIdleSeconds = requestIdleSeconds;
        config.chatLineSeconds = chatLineSeconds;
        api_ = std::make_unique<vd::app::meetings::MeetingsAPI>(std::move(config));
    }
    return *api_;
}

void MeetingsTest::answer(const std::string& method, const std::string& path, int status, const std::string& body) {
    server.on(method, path, ScriptedResponse::text(status, body, {{"Content-Type", "application/json"}}));
}

void MeetingsTest::refreshAnswers(const std::string& newAccess, int status) {
    answer("POST", "/api/v1/auth/token/refresh", status,
           status == 200 ? nlohmann::json{{"access_token", newAccess}}.dump() : std::string("{}"));
}

// Matches the path exactly; the query is a separate field of the request.
std::vector<RecordedRequest> MeetingsTest::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : server.requests())
        if (r.path == path) out.push_back(r);
    return out;
}

nlohmann::json MeetingsTest::onlyBodyTo(const std::string& path) const {
    const auto requests = requestsTo(path);
    if (requests.size() != 1) {
        ADD_FAILURE() << requests.size() << " requests to " << path;
        return nullptr;
    }
    // The last argument turns exceptions off, so a malformed body gives a discarded value instead
    // of throwing.
    return nlohmann::json::parse(requests[0].body, nullptr, false);
}

}  // namespace vd::test
