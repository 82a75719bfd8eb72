#pragma once

// The related-work section of the review: the search text and the kind
// filter the user chose, over the lookup controller's hits. A search runs
// 350 ms after the text last changed (and once when the section is first
// shown), or at once when the user presses Return. It changes when the
// controller does.

#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class LookupViewModel : public ViewModel {
    Q_OBJECT
public:
    using Hit = meetings::VellumoxLookup::Hit;
    using Filter = VellumoxLookupController::Filter;

    struct Callbacks {
        std::function<void(const std::string& query)> onSearch;
        std::function<void(const Hit& hit)> onOpen;
    };

    static constexpr int debounceMs = 350;
    // Rows listed at most; the count still names every hit.
    static constexpr std::size_t rowLimit = 12;

    LookupViewModel(VellumoxLookupController& lookup, std::optional<std::string> projectName, Callbacks callbacks,
                    QObject* parent = nullptr);

    const VellumoxLookupController& lookup() const { return lookup_; }
    const std::string& query() const { return query_; }
    Filter filter() const { return filter_; }
    const std::optional<std::string>& projectName() const { return projectName_; }

    // The text with spaces and tabs trimmed is a search from 2 characters on.
    bool isSearch() const;
    std::vector<Hit> showing() const;
    std::string emptyText() const;
    // "Related to this meeting" / "Results".
    std::string listTitle() const;
    std::string placeholder() const;
    bool busy() const { return lookup_.checking() || lookup_.searching(); }

    // Starts the first wait (the section is on screen).
    void start();
    // Stops a wait in progress (the section went away).
    void stop();
    void setQuery(std::string query);
    // Return in the search field: searches now, with the text as typed.
    void submit();
    void setFilter(Filter filter);
    void open(const Hit& hit);

    // Row texts: the kind label, the place and "Due <date>", joined by " · ".
    static std::string rowMeta(const Hit& hit);
    static const char* kindLabel(Hit::Kind kind);

private:
    void restartWait();

    VellumoxLookupController& lookup_;
    std::optional<std::string> projectName_;
    Callbacks callbacks_;
    std::string query_;
    Filter filter_ = Filter::all;
    QTimer debounce_;
};

}  // namespace vd::app::workspace
