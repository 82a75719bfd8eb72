#pragma once

// The terms-acceptance gate shared by both service clients. When the service
// refuses a call because the user has not accepted its updated terms, the
// gate holds every further call for 60 seconds and, at most once every ten
// minutes, tells the user and opens the acceptance page. State is kept in
// memory only, in the one gate the wiring makes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vd::app {

class Notifier;

class LegalAcceptance {
public:
    using Clock = std::chrono::system_clock;

    static constexpr const char* kMessage =
        "Vellumox's Terms have been updated. Accept them in Vellumox to keep using Dadez.";
    static constexpr const char* kNotificationTitle = "Accept Vellumox's updated Terms";
    static constexpr const char* kRefusalCode = "LEGAL_ACCEPTANCE_REQUIRED";

    // How the user is prompted; runs on the thread that reported the refusal.
    using Presenter = std::function<void(const std::optional<std::string>& url)>;

    struct Services {
        // The program's posts a notification and opens the page; without one
        // the notification text goes to the system log.
        Presenter presenter;
        // The time now (the system clock when unset).
        std::function<Clock::time_point()> now;
    };

    // One gate for the program, shared by both service clients. Starts with
    // no hold and no prompt.
    explicit LegalAcceptance(Services services = {});

    // The program's presenter: a notification, then the acceptance page.
    static Presenter notifying(std::shared_ptr<Notifier> notifier);

    // Whether this reply is the service's terms refusal: status 403 with a
    // JSON body {"error": {"code": "LEGAL_ACCEPTANCE_REQUIRED", ...}}. Pure.
    static bool isRequired(int status, std::string_view body);

    // The acceptance page below WEBBASEURL, or nothing when not valid.
    static std::optional<std::string> acceptURL(std::string_view webBaseURL);

    // Records a refusal: holds calls for 60 s from now and, when the last
    // prompt is at least 600 s old, logs and calls the presenter with the
    // acceptance page's address. Any thread.
    void noteRefusal(std::string_view webBaseURL);

    // The hold test every client runs before each request: true while calls
    // are held (they must then fail with kMessage and send nothing). Any
    // thread.
    bool isHolding() const;

private:
    Clock::time_point now() const;

    Services services_;
    mutable std::mutex mutex_;
    // Absent stands for the distant past.
    std::optional<Clock::time_point> holdUntil_;
    std::optional<Clock::time_point> lastPrompt_;
};

}  // namespace vd::app
