#pragma once

// The fixture of the meetings client tests: a private home with an
// in-memory keychain, a loopback service, settings signed in against it,
// and a client created on first use from the settings stored then.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/core/LegalAcceptance.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/core/Settings.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

// Access tokens whose expiry lies far ahead / long past.
inline const std::string kFreshToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDB9.sig";
inline const std::string kExpiredToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9.sig";

class MeetingsTest : public ::testing::Test {
protected:
    MeetingsTest();
    ~MeetingsTest() override;

    // Changes the stored settings (before the client exists, or between calls).
    void configure(const std::function<void(vd::app::Settings&)>& change);
    // The client, made on first use over the stored settings.
    vd::app::meetings::MeetingsAPI& api();

    // Scripts a JSON answer for METHOD and PATH.
    void answer(const std::string& method, const std::string& path, int status, const std::string& body);
    // The refresh endpoint's answer: 200 with NEWACCESS, or STATUS.
    void refreshAnswers(const std::string& newAccess, int status = 200);

    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    // The one request to PATH (fails the test otherwise), its body parsed.
    nlohmann::json onlyBodyTo(const std::string& path) const;

    // The client's wait for a reply (set before its first use).
    double requestIdleSeconds = 15.0;
    // How long one line of a chat answer may take (set before first use).
    double chatLineSeconds = 120.0;
    TempHome home;
    FakeKeychainFile keychain;
    HttpTestServer server;
    std::shared_ptr<vd::app::meetings::CreationMarkers> markers = vd::app::meetings::CreationMarkers::inMemory();
    std::atomic<int> termsPrompts{0};
    // The terms gate's clock (tests move it) and the gate itself.
    std::shared_ptr<vd::app::LegalAcceptance::Clock::time_point> termsNow =
        std::make_shared<vd::app::LegalAcceptance::Clock::time_point>(vd::app::LegalAcceptance::Clock::now());
    std::shared_ptr<vd::app::LegalAcceptance> terms;

    // A token refresher over this fixture's settings and terms gate.
    std::shared_ptr<vd::app::VellumoxClient> makeRefresher();

private:
    std::unique_ptr<vd::app::meetings::MeetingsAPI> api_;
    std::weak_ptr<vd::app::VellumoxClient> refresher_;
};

// Runs F and returns the APIError it throws (fails the test otherwise).
template <typename F>
vd::app::meetings::APIError expectAPIError(F&& f) {
    try {
        f();
    } catch (const vd::app::meetings::APIError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "threw another error: " << other.what();
        return vd::app::meetings::APIError::badURL("<other>");
    }
    ADD_FAILURE() << "no APIError thrown";
    return vd::app::meetings::APIError::badURL("<none>");
}

}  // namespace vd::test
