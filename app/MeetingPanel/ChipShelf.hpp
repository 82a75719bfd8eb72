#pragma once

// Which spotted terms are on show as chips: a few at a time, none pushed
// off before it had a few seconds on show, none offered twice, none the
// user turned down, and stale ones retired. A plain value; the caller
// passes the time.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/Service/ServiceInterfaces.hpp"

namespace vd::app::panel {

struct ChipShelf {
    using Clock = std::chrono::system_clock;

    static constexpr std::size_t kCapacity = 4;
    static constexpr std::size_t kWaitingLimit = 8;
    static constexpr double kMinimumShowSeconds = 7;
    static constexpr double kExpirySeconds = 300;

    struct Entry {
        std::string term;
        std::string context;
        Clock::time_point spottedAt;  // when it was placed on the shelf
        std::string kind = "concept";
        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> terms;  // oldest first
    std::vector<meetings::SpottedTerm> waiting;
    std::set<std::string> dismissed;  // lower-cased

    // Places ADDING (after the terms still waiting), evicting entries shown
    // long enough and not in KEEPING (exact terms); with AGEING retires the
    // stale ones. True when the terms on show changed.
    bool settle(const std::vector<meetings::SpottedTerm>& adding, const std::set<std::string>& keeping,
                Clock::time_point now, bool ageing);
    // The user turned TERM down, in any letter case, for good.
    void dismiss(const std::string& term);
    // The context of the entry whose term is exactly TERM.
    std::optional<std::string> context(const std::string& term) const;

    bool operator==(const ChipShelf&) const = default;
};

}  // namespace vd::app::panel
