#include "app/core/LegalAcceptance.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/core/Log.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {
namespace {

using Clock = LegalAcceptance::Clock;

template <typename T>
class LockedState {
public:
    template <typename F>
    auto with(F f) {
        std::lock_guard guard(mutex_);
        return f(value_);
    }

private:
    std::mutex mutex_;
    T value_{};
};

struct State {
    // Absent stands for the distant past.
    std::optional<Clock::time_point> holdUntil;
    std::optional<Clock::time_point> lastPrompt;
};

LockedState<State>& gate() {
    static LockedState<State> g;
    return g;
}

std::mutex& hooksLock() {
    static std::mutex m;
    return m;
}
LegalAcceptance::Presenter& presenter() {
    static LegalAcceptance::Presenter p;
    return p;
}
std::function<Clock::time_point()>& clock() {
    static std::function<Clock::time_point()> c;
    return c;
}

Clock::time_point now() {
    std::function<Clock::time_point()> c;
    {
        std::lock_guard guard(hooksLock());
        c = clock();
    }
    return c ? c() : Clock::now();
}

}  // namespace

bool LegalAcceptance::isRequired(int status, std::string_view body) {
    if (status != 403) return false;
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
    const bool prompt = gate().with([&](State& s) {
        s.holdUntil = t + std::chrono::seconds(60);
        if (!s.lastPrompt || t - *s.lastPrompt >= std::chrono::seconds(600)) {
            s.lastPrompt = t;
            return true;
        }
        return false;
    });
    if (!prompt) return;
    Log::line("Vellumox Terms acceptance required — opening the accept page");
    const auto url = acceptURL(webBaseURL);
    Presenter p;
    {
        std::lock_guard guard(hooksLock());
        p = presenter();
    }
    if (p) {
        p(url);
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

bool LegalAcceptance::isHolding() {
    const auto t = now();
    return gate().with([&](State& s) { return s.holdUntil && *s.holdUntil > t; });
}

void LegalAcceptance::setPresenter(Presenter p) {
    std::lock_guard guard(hooksLock());
    presenter() = std::move(p);
}

void LegalAcceptance::setClockForTesting(std::function<Clock::time_point()> c) {
    std::lock_guard guard(hooksLock());
    clock() = std::move(c);
}

void LegalAcceptance::resetForTesting() {
    gate().with([](State& s) {
        s = State{};
        return 0;
    });
}

}  // namespace vd::app
