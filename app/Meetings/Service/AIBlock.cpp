/*
 * Turns a caught service error into the notice shown for refused AI work, or into nothing when it
 * is no such refusal. The exception_ptr overload rethrows its error to reach a std::exception and
 * passes that to the other overload, which compares the error's code with the code lists and one
 * single code. The matching group fixes the kind, the fallback message and the action.
 */
#include "app/Meetings/Service/AIBlock.hpp"

#include <array>
#include <string_view>

#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::meetings {
namespace {

constexpr std::array<std::string_view, 8> kTurnedOffCodes = {
    "AI_DISABLED_IN_WORKSPACE",  "AI_OFF_IN_PROJECT", "AI_OFF_FOR_MEMBER",
    "AI_OFF_FOR_PERSONAL_CHATS", "AI_MODEL_OFF",      "AI_PROVIDER_NOT_FOR_YOU",
    "AI_DISABLED_FOR_API_KEY",   "AI_WORKSPACE_GUEST"};
constexpr std::array<std::string_view, 5> kPlanCodes = {"AI_REQUIRES_PAID", "SUBSCRIPTION_PAST_DUE",
                                                        "SUBSCRIPTION_REQUIRED", "AI_BUDGET_EXCEEDED",
                                                        "AI_PROVIDER_OUT_OF_CREDIT"};
constexpr std::array<std::string_view, 3> kUnavailableCodes = {"AI_ACCESS_UNAVAILABLE", "AI_BUDGET_CHECK_FAILED",
                                                               "AI_MODEL_UNAVAILABLE"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view code) {
    for (const auto member : set)
        if (member == code) return true;
    return false;
}

}  // namespace

std::optional<AIBlock> AIBlock::from(const std::exception& error) {
    // Other exception types give a null pointer here; together with the check for a missing code
    // this lets the code be dereferenced below.
    const auto* api = dynamic_cast<const APIError*>(&error);
    if (api == nullptr || !api->code) return std::nullopt;
    // A message of nothing but white space trims to empty and counts as absent, so the fallback
    // text is used instead.
    const std::string serverText =
        api->serverMessage ? vd::unicode::trimWhitespace(*api->serverMessage) : std::string();
    const auto block = [&](Kind kind, const char* fallback, std::optional<Action> action = std::nullopt) {
        return AIBlock{kind, serverText.empty() ? std::string(fallback) : serverText, std::move(action)};
    };

    const std::string& code = *api->code;
    if (contains(kTurnedOffCodes, code))
        return block(Kind::turnedOff, "AI is turned off here. A workspace admin decides this.");
    if (code == "AI_KEY_REQUIRED")
        return block(Kind::needsSetup, "Connect your AI to use this.", Action{"Open My AI", "/profile/ai"});
    if (contains(kPlanCodes, code)) {
        std::optional<Action> billing;
        // The path needs the workspace's id, so without one the notice carries no action. Id "w1"
        // gives "/workspaces/w1/settings/billing".
        if (api->billingWorkspaceId)
            billing = Action{"Open billing", "/workspaces/" + *api->billingWorkspaceId + "/settings/billing"};
        return block(Kind::needsPlan, "Your plan doesn't include AI right now.", std::move(billing));
    }
    if (contains(kUnavailableCodes, code))
        return block(Kind::unavailable, "AI is unavailable right now. Try again in a moment.");
    return std::nullopt;
}

std::optional<AIBlock> AIBlock::from(const std::exception_ptr& error) {
    // std::rethrow_exception must not be given a null pointer, so an empty one is answered first.
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return from(e);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vd::app::meetings
