#pragma once

// The dictation history page's state: the search, the application filter,
// the chosen and hovered rows and the copied mark, over the history the
// dictation status model holds. Figures are derived from the history on
// each call; nothing of it is kept here.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/ViewModel.hpp"
#include "app/library/History/HistoryFigures.hpp"

namespace vd::app {
class DictationStatusModel;
}

namespace vd::app::history {

class RecentHistoryModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // Holds the history, newest first; its changed() redraws the page.
        DictationStatusModel* dictation = nullptr;
        // Puts TEXT on the clipboard and answers whether the clipboard now
        // holds it; the copied mark shows only then.
        std::function<bool(const std::string& text)> copyText;
        // Runs WORK once after DELAY on the UI thread; unset: a Qt timer.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;
        std::function<TimePoint()> now = std::chrono::system_clock::now;
        unicode::CalendarZone zone;
    };

    static constexpr std::chrono::milliseconds copiedMarkTime{1300};

    explicit RecentHistoryModel(Services services, QObject* parent = nullptr);

    const std::vector<DictationEntry>& history() const;
    // The empty page's hint: how to dictate, with the dictation key named
    // as the texts name it.
    std::string emptyHint() const;

    const std::string& query() const { return query_; }
    void setQuery(std::string query) { assign(query_, std::move(query)); }
    const std::optional<std::string>& app() const { return app_; }
    // An application chip or summary row: on, or off again when it was on.
    void toggleApp(const std::string& name);
    void showAllApps() { assign(app_, std::nullopt); }

    const std::optional<std::string>& selection() const { return selection_; }
    // A click on a row: chooses it, or lets it go when it was chosen.
    void clickRow(const std::string& id);
    void closeDetail() { assign(selection_, std::nullopt); }
    // The chosen entry while it is still in the history.
    const DictationEntry* selected() const { return entryWithId(history(), selection_); }

    const std::optional<std::string>& hovered() const { return hovered_; }
    void pointerEntered(const std::string& id) { assign(hovered_, id); }
    // A late leave of a row the pointer has already left for another keeps
    // the newer row lit.
    void pointerLeft(const std::string& id);

    const std::optional<std::string>& copiedID() const { return copiedID_; }
    // Copies the entry's text; the mark shows only when the clipboard took
    // it, and clears 1.3 s after this copy unless another entry was copied
    // since. Returns whether the clipboard took it.
    bool copy(const DictationEntry& entry);

    std::vector<const DictationEntry*> filtered() const { return filterHistory(history(), query_, app_); }
    std::vector<DayGroup> days() const { return groupByDay(filtered(), services_.zone); }
    std::vector<AppCount> apps() const { return topApps(history()); }
    TodaySummary today() const { return todaySummary(history(), services_.now(), services_.zone); }
    std::string titleOfDay(TimePoint day) const { return dayTitle(day, services_.now(), services_.zone); }
    // What the list says when nothing passes the search and the filter.
    std::string emptyListMessage() const;
    const unicode::CalendarZone& zone() const { return services_.zone; }
    std::string timeText(TimePoint t) const { return unicode::formatShortTime(t, services_.zone); }

private:
    Services services_;
    std::string query_;
    std::optional<std::string> app_;
    std::optional<std::string> selection_;
    std::optional<std::string> hovered_;
    std::optional<std::string> copiedID_;
    // Counts copies, so a reset knows whether its copy was the latest.
    unsigned long copies_ = 0;
};

}  // namespace vd::app::history
