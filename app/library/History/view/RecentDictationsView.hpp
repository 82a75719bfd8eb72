#pragma once

// The Recent section of the control panel: the dictation history under a
// search field and application chips, grouped by day, each row copyable
// and choosable; beside it, on a window wide enough, today's summary or the
// whole chosen dictation. An empty history shows a hint instead.

#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/library/History/RecentHistoryModel.hpp"

class QAbstractButton;
class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace vd::app {
class SpeechModelStatus;
class StudioButton;
class TokenLabel;
}  // namespace vd::app

namespace vd::app::history {

class FilterChip;
class HistoryRow;

// Puts TEXT on the desktop's clipboard and answers whether the clipboard
// then holds it.
bool copyToClipboard(const std::string& text);

class RecentDictationsView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        // copyText unset: the desktop's clipboard.
        RecentHistoryModel::Services model;
        // The cards above the history: the speech model's card while the
        // model is not ready, the permissions card while dictation cannot
        // run (a missing grant or a model not ready). Each shows only when
        // its factory is set; READINESS's changed() re-evaluates both.
        SpeechModelStatus* speechModel = nullptr;
        std::function<bool()> allReady;
        ViewModel* readiness = nullptr;
        std::function<QWidget*()> modelStatusCard;
        std::function<QWidget*()> permissionsCard;
    };
    // The side column shows from this content width on.
    static constexpr int sideColumnFrom = 960;

    explicit RecentDictationsView(Inputs inputs, QWidget* parent = nullptr);

    RecentHistoryModel& model() { return *model_; }
    QLineEdit* searchField() const { return search_; }
    QWidget* emptyState() const { return empty_; }
    QWidget* modelStatusCard() const { return modelCard_; }
    QWidget* permissionsCard() const { return permissionsCard_; }
    QWidget* sideColumn() const { return side_; }
    // The side column's face: the detail pane, else the summary.
    bool showsDetail() const { return detailShown_; }
    // Rows shown, in list order.
    std::vector<HistoryRow*> visibleRows() const;
    HistoryRow* row(const std::string& id) const;
    std::vector<FilterChip*> chips() const { return chips_; }
    // The day headers shown: title upper-cased and count.
    std::vector<std::pair<QString, QString>> dayHeaders() const;
    QString listMessage() const;
    // The figures of the summary ("dictations", "words", "saved") as shown.
    QString summaryValue(const QString& label) const;
    // The caption under the figure of KEY ("dictations", "words", "saved").
    QString summaryLabel(const QString& key) const;
    std::vector<QAbstractButton*> summaryApps() const { return summaryApps_; }
    StudioButton* detailCopyButton() const { return detailCopy_; }
    QAbstractButton* detailCloseButton() const { return detailClose_; }
    std::vector<QString> detailPills() const { return detailPills_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static RecentHistoryModel::Services withClipboard(RecentHistoryModel::Services services);
    void render();
    void rebuildRows();
    void rebuildChips();
    void rebuildSide();
    void placeSide();
    QWidget* makeSummary();
    QWidget* makeDetail(const DictationEntry& entry);

    void placeCards();

    Inputs inputs_;
    RecentHistoryModel* model_;
    QWidget* modelCard_ = nullptr;
    QWidget* permissionsCard_ = nullptr;
    QWidget* empty_;
    QWidget* filler_;
    TokenLabel* emptyHint_;
    QWidget* content_;
    QLineEdit* search_;
    QAbstractButton* clear_;
    QHBoxLayout* chipRow_;
    std::vector<FilterChip*> chips_;
    std::vector<AppCount> chipApps_;
    TokenLabel* message_;
    QScrollArea* scroll_;
    QVBoxLayout* rows_;
    struct Day {
        TimePoint day;
        QWidget* header;
        TokenLabel* title;
        TokenLabel* count;
        std::vector<std::pair<std::string, HistoryRow*>> rows;
    };
    // Rows are made in order: the first screenful before the page is first
    // drawn, the rest a batch at a time on the turns of the event loop that
    // follow (at once when a search or filter needs them all).
    struct Waiting {
        TimePoint day;
        std::string title;
        std::string id;
    };
    void makeRows(std::size_t count);
    void makeRemainingRows() const;
    void applyFilter();
    std::vector<Day> days_;
    std::map<std::string, HistoryRow*> rowById_;
    std::vector<std::string> builtIds_;
    std::vector<Waiting> waiting_;
    std::size_t nextWaiting_ = 0;
    bool batchQueued_ = false;
    QScrollArea* side_;
    QWidget* sideFace_ = nullptr;
    std::string sideKey_;
    bool detailShown_ = false;
    std::map<QString, TokenLabel*> summaryValues_;
    std::map<QString, TokenLabel*> summaryLabels_;
    std::vector<QAbstractButton*> summaryApps_;
    StudioButton* detailCopy_ = nullptr;
    QAbstractButton* detailClose_ = nullptr;
    std::vector<QString> detailPills_;
};

}  // namespace vd::app::history
