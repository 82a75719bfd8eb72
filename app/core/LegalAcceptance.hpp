#pragma once

// The terms-acceptance gate shared by both service clients. When the service
// refuses a call because the user has not accepted its updated terms, the
// gate holds every further call for 60 seconds and, at most once every ten
// minutes, tells the user and opens the acceptance page. State is kept in
// memory only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::app {

class LegalAcceptance {
public:
    using Clock = std::chrono::system_clock;

    static constexpr const char* kMessage =
        "Vellumox's Terms have been updated. Accept them in Vellumox to keep using Dadez.";
    static constexpr const char* kNotificationTitle = "Accept Vellumox's updated Terms";
    static constexpr const char* kRefusalCode = "LEGAL_ACCEPTANCE_REQUIRED";

    // Whether this reply is the service's terms refusal: status 403 with a
    // JSON body {"error": {"code": "LEGAL_ACCEPTANCE_REQUIRED", ...}}. Pure.
    static bool isRequired(int status, std::string_view body);

    // Records a refusal: holds calls for 60 s from now and, when the last
    // prompt is at least 600 s old, logs and calls the presenter with the
    // acceptance page's address.
    static void noteRefusal(std::string_view webBaseURL);

    // The acceptance page below WEBBASEURL, or nothing when not valid.
    static std::optional<std::string> acceptURL(std::string_view webBaseURL);

    // The hold test every client runs before each request: true while calls
    // are held (they must then fail with kMessage and send nothing).
    static bool isHolding();

    // How the user is prompted; runs on the thread that reported the refusal.
    // The application installs one that posts a notification and opens the
    // page; without one the notification text goes to the system log.
    using Presenter = std::function<void(const std::optional<std::string>& url)>;
    static void setPresenter(Presenter presenter);

    // For tests: a fixed clock, and a fresh state (no hold, no prompt).
    static void setClockForTesting(std::function<Clock::time_point()> now);
    static void resetForTesting();
};

}  // namespace vd::app
