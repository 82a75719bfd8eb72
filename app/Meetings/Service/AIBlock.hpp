#pragma once

// The service's refusals of AI work, recognised by the code of its error
// body: AI switched off, a personal AI key missing, the plan or budget
// exhausted, or AI briefly unavailable. A refusal becomes a notice with a
// message and, where the user can fix the cause on the service's web site,
// an action leading there.

#include <exception>
#include <optional>
#include <string>

namespace vd::app::meetings {

struct AIBlock {
    enum class Kind { turnedOff, needsSetup, needsPlan, unavailable };

    struct Action {
        std::string title;  // the button's label
        std::string path;   // below the service's web address, beginning "/"
        bool operator==(const Action&) const = default;
    };

    Kind kind = Kind::unavailable;
    std::string message;
    std::optional<Action> action;

    // The block ERROR stands for; none when it is no AI refusal.
    static std::optional<AIBlock> from(const std::exception& error);
    static std::optional<AIBlock> from(const std::exception_ptr& error);

    bool operator==(const AIBlock&) const = default;
};

}  // namespace vd::app::meetings
