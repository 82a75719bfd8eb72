#pragma once

// The review's related-work lookup: for each proposed action item, the
// existing work in Vellumox that already covers it (its match) and the
// other items met on the way; and the user's own search for existing work.
// It reaches the service only through its Services, off the UI thread; its
// state changes on the UI thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class VellumoxLookupController : public ViewModel {
    Q_OBJECT
public:
    using Hit = meetings::VellumoxLookup::Hit;

    // One proposed item to look up: its key (also the key of matches), the
    // text matched against existing work, and whether it is matched against
    // the user's open to-dos rather than searched for.
    struct Probe {
        std::string id;
        std::string title;
        bool isTodo = false;
        bool operator==(const Probe&) const = default;
        auto operator<=>(const Probe&) const = default;
    };

    // Blocking calls, run off the UI thread; each may throw.
    struct Services {
        std::function<std::vector<Hit>(const std::string& query, const std::optional<std::string>& projectId)> search;
        std::function<std::vector<Hit>()> todos;
        // Links existing work to the meeting with a note; filing calls it.
        std::function<void(const Hit& hit, const std::string& note)> link;
        // The sentence shown for a failed call.
        std::function<std::string(const std::exception_ptr&)> userMessage;
    };

    // The related-work view's kinds; the raw value is the label.
    enum class Filter { all, boardItems, tickets, todos };
    static const std::vector<Filter>& filters();
    static const char* rawValue(Filter filter);
    static std::optional<Filter> filterNamed(const std::string& raw);

    explicit VellumoxLookupController(Services services, QObject* parent = nullptr);

    const Services& services() const { return services_; }
    const std::map<std::string, Hit>& matches() const { return matches_; }
    const std::set<std::string>& declined() const { return declined_; }
    const std::vector<Hit>& related() const { return related_; }
    bool checking() const { return checking_; }
    const std::vector<Hit>& results() const { return results_; }
    bool searching() const { return searching_; }
    const std::optional<std::string>& searchError() const { return searchError_; }

    // The review page records a rejected match.
    void setDeclined(std::set<std::string> declined);

    // Looks up the probes not seen yet in PROJECTID's scope, one after
    // another; another project id starts a new scope and forgets the old
    // one's matches, related work and declines.
    void lookUp(const std::vector<Probe>& probes, const std::optional<std::string>& projectId);
    // The user's search: the service's hits, then the open to-dos whose
    // title has a word beginning with each query word.
    void search(const std::string& query, const std::optional<std::string>& projectId);

private:
    void nextProbe(std::vector<Probe> remaining, std::uint64_t scope);
    void settleProbe(const Probe& probe, const std::vector<Hit>& candidates);
    // Runs DONE with the open to-dos, fetching them on first use; a failed
    // fetch gives none now and is asked again next time.
    void withOpenTodos(std::function<void(const std::vector<Hit>&)> done);

    Services services_;
    std::map<std::string, Hit> matches_;
    std::set<std::string> declined_;
    std::vector<Hit> related_;
    bool checking_ = false;
    std::vector<Hit> results_;
    bool searching_ = false;
    std::optional<std::string> searchError_;

    std::set<Probe> probed_;
    std::optional<std::optional<std::string>> scope_;
    std::uint64_t scopeGeneration_ = 0;
    int runningLookups_ = 0;
    std::uint64_t searchGeneration_ = 0;
    std::optional<std::vector<Hit>> todoCache_;
    bool fetchingTodos_ = false;
    std::vector<std::function<void(const std::vector<Hit>&)>> todoWaiters_;
};

}  // namespace vd::app::workspace
