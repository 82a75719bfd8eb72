/*
 * Keeps the query and filter of the lookup list and picks what it shows: search results once the
 * query is long enough, related work before that. It runs no search itself; a pause in typing or
 * an explicit submit hands the query to the onSearch callback, and the hits are read from the
 * lookup controller on each call.
 */
#include "app/MeetingWorkspace/Review/LookupViewModel.hpp"

#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {

namespace {

bool keeps(VellumoxLookupController::Filter filter, const meetings::VellumoxLookup::Hit& hit) {
    using Filter = VellumoxLookupController::Filter;
    using Kind = meetings::VellumoxLookup::Hit::Kind;
    switch (filter) {
        case Filter::all: return true;
        case Filter::boardItems: return hit.kind == Kind::boardItem;
        case Filter::tickets: return hit.kind == Kind::ticket;
        case Filter::todos: return hit.kind == Kind::todo;
    }
    return true;
}

}  // namespace

LookupViewModel::LookupViewModel(VellumoxLookupController& lookup, std::optional<std::string> projectName,
                                 Callbacks callbacks, QObject* parent)
    : ViewModel(parent), lookup_(lookup), projectName_(std::move(projectName)), callbacks_(std::move(callbacks)) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMs);
    // Reads the query when the timer fires, so after several quick edits only the last text is
    // sent.
    connect(&debounce_, &QTimer::timeout, this, [this] {
        if (callbacks_.onSearch) callbacks_.onSearch(query_);
    });
    // Lists and texts are read live from the controller, so its changes have to count as changes
    // of this model too.
    connect(&lookup_, &ViewModel::changed, this, &ViewModel::changed);
}

bool LookupViewModel::isSearch() const {
    // Blanks at the ends do not count: " a " is one character and still shows related work, "ab"
    // is a search.
    return vd::unicode::characterCount(vd::unicode::trimSpacesAndTabs(query_)) >= 2;
}

std::vector<LookupViewModel::Hit> LookupViewModel::showing() const {
    const auto& source = isSearch() ? lookup_.results() : lookup_.related();
    std::vector<Hit> out;
    for (const auto& hit : source) {
        if (keeps(filter_, hit)) out.push_back(hit);
    }
    return out;
}

std::string LookupViewModel::emptyText() const {
    if (!isSearch()) {
        return lookup_.checking() ? "Checking Vellumox for work this meeting already touches…"
                                  : "Nothing related turned up yet. Search for a board item, ticket or to-do.";
    }
    return lookup_.searching() ? std::string("Searching…") : "Nothing in Vellumox matches “" + query_ + "”.";
}

std::string LookupViewModel::listTitle() const { return isSearch() ? "Results" : "Related to this meeting"; }

std::string LookupViewModel::placeholder() const {
    return projectName_ ? "Search " + *projectName_ : std::string("Search boards, tickets, to-dos");
}

// Starts the wait even if nothing was typed, so the callback gets the current query, empty or not,
// once the interval is over.
void LookupViewModel::start() { restartWait(); }

// Drops a search still waiting but keeps the query, which a later start() sends.
void LookupViewModel::stop() { debounce_.stop(); }

void LookupViewModel::setQuery(std::string query) {
    // Setting the same text again must not push back a search that is already waiting.
    if (query == query_) return;
    query_ = std::move(query);
    restartWait();
    emit changed();
}

void LookupViewModel::submit() {
    if (callbacks_.onSearch) callbacks_.onSearch(query_);
}

void LookupViewModel::setFilter(Filter filter) { assign(filter_, filter); }

void LookupViewModel::open(const Hit& hit) {
    if (callbacks_.onOpen) callbacks_.onOpen(hit);
}

// Starting a running QTimer begins its interval anew, which is what makes the search wait for a
// pause.
void LookupViewModel::restartWait() { debounce_.start(); }

const char* LookupViewModel::kindLabel(Hit::Kind kind) {
    switch (kind) {
        case Hit::Kind::boardItem: return "Board item";
        case Hit::Kind::ticket: return "Ticket";
        case Hit::Kind::todo: return "To-do";
    }
    return "";
}

std::string LookupViewModel::rowMeta(const Hit& hit) {
    std::string meta = kindLabel(hit.kind);
    if (hit.place) meta += " · " + *hit.place;
    // At most the first ten characters; a shorter value is shown whole.
    if (hit.dueDate) meta += " · Due " + hit.dueDate->substr(0, 10);
    return meta;
}

}  // namespace vd::app::workspace
