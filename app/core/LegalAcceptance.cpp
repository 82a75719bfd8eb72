/*
 * Spots the service's terms refusal in a reply and then keeps callers quiet for a time. Clients
 * are expected to ask isHolding before a request, pass the reply to isRequired, and call
 * noteRefusal when that returns true. The hold ends only by time passing: nothing here clears it
 * on acceptance.
 */
#include "app/core/LegalAcceptance.hpp"

#include <nlohmann/json.hpp>

#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

LegalAcceptance::LegalAcceptance(Services services) : services_(std::move(services)) {}

LegalAcceptance::Presenter LegalAcceptance::notifying(std::shared_ptr<Notifier> notifier) {
    return [notifier = std::move(notifier)](const std::optional<std::string>& url) {
        notifier->post(kNotificationTitle, kMessage);
        if (url) notifier->openWebPage(*url);
    };
}

LegalAcceptance::Clock::time_point LegalAcceptance::now() const {
    return services_.now ? services_.now() : Clock::now();
}

bool LegalAcceptance::isRequired(int status, std::string_view body) {
    if (status != 403) return false;
    // The final false turns exceptions off, so a malformed body yields a discarded value. The type
    // checks below keep find and get to values of the right kind.
    const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    const auto error = parsed.find("error");
    if (error == parsed.end() || !error->is_object()) return false;
    const auto code = error->find("code");
    if (code == error->end() || !code->is_string()) return false;
    return code->get<std::string>() == kRefusalCode;
}

void LegalAcceptance::noteRefusal(std::string_view webBaseURL) {
    const auto t = now();
    bool prompt = false;
    {
        // One lock covers testing and setting lastPrompt_, so of two simultaneous refusals only
        // one prompts. It is released before the presenter runs, which may then call isHolding
        // without a deadlock.
        std::lock_guard guard(mutex_);
        // Each refusal renews the hold: refusals at 0 s and 30 s hold until 90 s, with one prompt.
        holdUntil_ = t + std::chrono::seconds(60);
        if (!lastPrompt_ || t - *lastPrompt_ >= std::chrono::seconds(600)) {
            lastPrompt_ = t;
            prompt = true;
        }
    }
    if (!prompt) return;
    Log::line("Vellumox Terms acceptance required — opening the accept page");
    const auto url = acceptURL(webBaseURL);
    if (services_.presenter) {
        services_.presenter(url);
    } else {
        Log::systemRaw(std::string("Vellumox Dadez: ") + kNotificationTitle + " " + kMessage);
    }
}

std::optional<std::string> LegalAcceptance::acceptURL(std::string_view webBaseURL) {
    std::string s(webBaseURL);
    while (!s.empty() && s.back() == '/') s.pop_back();
    s += "/legal/accept";
    if (!vd::net::Url::parse(s)) return std::nullopt;
    return s;
}

bool LegalAcceptance::isHolding() const {
    const auto t = now();
    std::lock_guard guard(mutex_);
    // The comparison is strict, so the hold is over at exactly 60 s.
    return holdUntil_ && *holdUntil_ > t;
}

}  // namespace vd::app
