/*
 * Decides which spotted terms hold a place on the shelf, which wait and which go. Each settle call
 * first retries the terms left waiting, then the new ones; a term already on show or dismissed is
 * dropped, and one that finds no room waits for the next call. The caller supplies the time and
 * the terms that must stay, and a dismissal lasts as long as this shelf value.
 */
#include "app/MeetingPanel/ChipShelf.hpp"

#include <algorithm>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

namespace {

double ageSeconds(const ChipShelf::Entry& entry, ChipShelf::Clock::time_point now) {
    return std::chrono::duration<double>(now - entry.spottedAt).count();
}

}  // namespace

bool ChipShelf::settle(const std::vector<meetings::SpottedTerm>& adding, const std::set<std::string>& keeping,
                       Clock::time_point now, bool ageing) {
    const auto before = terms;
    std::vector<meetings::SpottedTerm> candidates = std::move(waiting);
    waiting.clear();
    candidates.insert(candidates.end(), adding.begin(), adding.end());

    const auto movable = [&](const Entry& entry) {
        return !keeping.contains(entry.term) && ageSeconds(entry, now) >= kMinimumShowSeconds;
    };
    for (auto& candidate : candidates) {
        const auto sameTerm = [&](const std::string& other) {
            return unicode::equalsIgnoringCase(other, candidate.term);
        };
        if (std::any_of(terms.begin(), terms.end(), [&](const Entry& e) { return sameTerm(e.term); })) continue;
        if (dismissed.contains(unicode::lowercased(candidate.term))) continue;
        if (terms.size() >= kCapacity) {
            // The search runs from the front, so the longest-shown movable entry gives way: with
            // ages of 20, 12, 8 and 3 seconds and the first one kept, the 12-second entry goes.
            const auto giving = std::find_if(terms.begin(), terms.end(), movable);
            if (giving == terms.end()) {
                if (waiting.size() < kWaitingLimit &&
                    std::none_of(waiting.begin(), waiting.end(),
                                 [&](const meetings::SpottedTerm& w) { return sameTerm(w.term); }))
                    waiting.push_back(std::move(candidate));
                continue;
            }
            terms.erase(giving);
        }
        terms.push_back({candidate.term, candidate.context, now, candidate.kind.value_or("concept")});
    }

    // Runs after the placing, so a place freed by age is filled at the next call.
    if (ageing) {
        std::erase_if(terms, [&](const Entry& entry) {
            return !keeping.contains(entry.term) && ageSeconds(entry, now) > kExpirySeconds;
        });
    }
    // A change to the waiting list alone does not count as a change on show.
    return terms != before;
}

void ChipShelf::dismiss(const std::string& term) {
    dismissed.insert(unicode::lowercased(term));
    std::erase_if(terms, [&](const Entry& entry) { return unicode::equalsIgnoringCase(entry.term, term); });
}

std::optional<std::string> ChipShelf::context(const std::string& term) const {
    for (const auto& entry : terms)
        if (entry.term == term) return entry.context;
    return std::nullopt;
}

}  // namespace vd::app::panel
