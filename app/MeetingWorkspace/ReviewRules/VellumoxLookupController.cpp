/*
 * Matches proposed items against existing work and runs the user's free search, two flows that
 * share one cache of open to-dos. lookUp hands its unseen probes to nextProbe, which gathers
 * candidates for the first one, has settleProbe record them and then calls itself for the rest.
 * Requests carry the scope or search counter they began with, and a reply whose counter has moved
 * on changes no matches, related work or results.
 */
#include "app/MeetingWorkspace/ReviewRules/VellumoxLookupController.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/core/UiDispatch.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {
namespace {

using Lookup = meetings::VellumoxLookup;

// Whether every query word begins some word of TITLE.
bool coversQuery(const std::vector<std::string>& queryWords, const std::string& title) {
    // all_of is true for an empty range, so without this test a query with no words would cover
    // every title.
    if (queryWords.empty()) return false;
    const auto words = Lookup::words(title);
    // Order does not matter and two query words may meet in one title word: {"bud", "rev"} covers
    // {"review", "budget"}, while {"bud", "x"} does not.
    return std::all_of(queryWords.begin(), queryWords.end(), [&](const std::string& query) {
        return std::any_of(words.begin(), words.end(),
                           [&](const std::string& word) { return word.starts_with(query); });
    });
}

}  // namespace

const std::vector<VellumoxLookupController::Filter>& VellumoxLookupController::filters() {
    static const std::vector<Filter> all = {Filter::all, Filter::boardItems, Filter::tickets, Filter::todos};
    return all;
}

const char* VellumoxLookupController::rawValue(Filter filter) {
    switch (filter) {
        case Filter::all: return "All";
        case Filter::boardItems: return "Board items";
        case Filter::tickets: return "Tickets";
        case Filter::todos: return "To-dos";
    }
    return "All";
}

// The comparison is exact and case-sensitive: "Tickets" is found, "tickets" gives none.
std::optional<VellumoxLookupController::Filter> VellumoxLookupController::filterNamed(const std::string& raw) {
    for (const Filter filter : filters()) {
        if (raw == rawValue(filter)) return filter;
    }
    return std::nullopt;
}

VellumoxLookupController::VellumoxLookupController(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {}

// Call this after lookUp has entered the scope: a lookUp that starts a new scope, the first one
// included, clears the declines.
void VellumoxLookupController::setDeclined(std::set<std::string> declined) { assign(declined_, std::move(declined)); }

void VellumoxLookupController::lookUp(const std::vector<Probe>& probes, const std::optional<std::string>& projectId) {
    // The outer optional is empty until the first lookup and the inner one means no project, so a
    // first call without a project still starts a scope.
    if (!scope_ || *scope_ != projectId) {
        scope_ = projectId;
        // Lookups still running for the old scope drop what they find.
        ++scopeGeneration_;
        // Forgetting the probes lets the same items be looked up again in the new scope. The to-do
        // cache stays, as its fetch takes no project id.
        probed_.clear();
        matches_.clear();
        related_.clear();
        declined_.clear();
        emit changed();
    }
    std::vector<Probe> fresh;
    for (const auto& probe : probes) {
        // The whole probe is the key, so an item whose title was edited is looked up again, while
        // an unchanged or repeated one is skipped.
        if (probed_.insert(probe).second) fresh.push_back(probe);
    }
    if (fresh.empty()) return;
    // Counts chains of probes, not probes: if a second call starts while the first chain runs, the
    // count goes 2, 1, 0 and checking_ falls at 0.
    ++runningLookups_;
    assign(checking_, true);
    nextProbe(std::move(fresh), scopeGeneration_);
}

void VellumoxLookupController::nextProbe(std::vector<Probe> remaining, std::uint64_t scope) {
    // A chain ends here once, finished or stale, which keeps the count balanced.
    if (remaining.empty() || scope != scopeGeneration_) {
        if (--runningLookups_ == 0) assign(checking_, false);
        return;
    }
    const Probe probe = remaining.front();
    remaining.erase(remaining.begin());
    // Holds its own copy of the remaining probes. With a stale scope it drops the candidates, and
    // nextProbe then ends the chain.
    auto settleAndGoOn = [this, probe, remaining, scope](const std::vector<Hit>& candidates) {
        if (scope == scopeGeneration_) settleProbe(probe, candidates);
        nextProbe(remaining, scope);
    };
    if (probe.isTodo) {
        withOpenTodos(std::move(settleAndGoOn));
        return;
    }
    const auto queries = Lookup::queries(probe.title);
    if (queries.empty()) {
        settleAndGoOn({});
        return;
    }
    // The scope check above means scope_ is still the one this chain began with.
    const auto projectId = scope_ ? *scope_ : std::nullopt;
    runOffUi(
        this,
        [search = services_.search, queries, projectId] {
            // The first search with hits gives the candidates; a failed one
            // passes to the next.
            for (const auto& query : queries) {
                try {
                    auto hits = search(query, projectId);
                    if (!hits.empty()) return hits;
                } catch (...) {
                }
            }
            return std::vector<Hit>{};
        },
        [settleAndGoOn = std::move(settleAndGoOn)](Outcome<std::vector<Hit>> outcome) {
            settleAndGoOn(outcome.value.value_or(std::vector<Hit>{}));
        });
}

void VellumoxLookupController::settleProbe(const Probe& probe, const std::vector<Hit>& candidates) {
    if (auto best = Lookup::bestMatch(probe.title, candidates)) matches_[probe.id] = *best;
    // Starts with the ids already listed, so an item met by several probes, or twice in one
    // answer, is listed once.
    std::unordered_set<std::string> seen;
    for (const auto& hit : related_) seen.insert(hit.id);
    const auto match = matches_.find(probe.id);
    for (const auto& candidate : candidates) {
        if (match != matches_.end() && candidate.id == match->second.id) continue;
        // A to-do probe's candidates are the whole open list, which would otherwise flood the
        // related work.
        if (candidate.kind == Hit::Kind::todo) continue;
        if (!seen.insert(candidate.id).second) continue;
        related_.push_back(candidate);
    }
    emit changed();
}

void VellumoxLookupController::search(const std::string& query, const std::optional<std::string>& projectId) {
    const std::string trimmed = vd::unicode::trimWhitespace(query);
    // A newer query makes every reply still on its way stale.
    const std::uint64_t generation = ++searchGeneration_;
    // One character clears the results without asking the service; two are enough to search.
    if (vd::unicode::characterCount(trimmed) < 2) {
        results_.clear();
        searchError_.reset();
        // No search of this query runs: one still on its way no longer counts.
        searching_ = false;
        emit changed();
        return;
    }
    searching_ = true;
    searchError_.reset();
    emit changed();
    runOffUi(
        this, [search = services_.search, trimmed, projectId] { return search(trimmed, projectId); },
        [this, generation, trimmed](Outcome<std::vector<Hit>> outcome) {
            if (generation != searchGeneration_) return;
            if (!outcome.ok()) {
                results_.clear();
                searchError_ = services_.userMessage ? services_.userMessage(outcome.error) : outcome.message();
                searching_ = false;
                emit changed();
                return;
            }
            withOpenTodos([this, generation, trimmed, hits = std::move(*outcome.value)](const std::vector<Hit>& todos) {
                // Checked again because a newer query may have started while the to-dos were being
                // fetched.
                if (generation != searchGeneration_) return;
                const auto words = Lookup::words(trimmed);
                results_ = hits;
                for (const auto& todo : todos) {
                    if (coversQuery(words, todo.title)) results_.push_back(todo);
                }
                searching_ = false;
                emit changed();
            });
        });
}

void VellumoxLookupController::withOpenTodos(std::function<void(const std::vector<Hit>&)> done) {
    // With a filled cache DONE runs before this call returns, so callers must be ready for that.
    if (todoCache_) {
        done(*todoCache_);
        return;
    }
    todoWaiters_.push_back(std::move(done));
    if (fetchingTodos_) return;
    fetchingTodos_ = true;
    runOffUi(
        this, [todos = services_.todos] { return todos(); },
        [this](Outcome<std::vector<Hit>> outcome) {
            // Cleared before the waiters run, since one of them may need to start another fetch.
            fetchingTodos_ = false;
            // Only an answer is kept: a failed fetch is asked again next time,
            // so filing never recreates a to-do that exists.
            if (outcome.ok()) todoCache_ = std::move(*outcome.value);
            const std::vector<Hit> todos = todoCache_.value_or(std::vector<Hit>{});
            auto waiters = std::move(todoWaiters_);
            todoWaiters_.clear();
            for (auto& waiter : waiters) waiter(todos);
        });
}

}  // namespace vd::app::workspace
