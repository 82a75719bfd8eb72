#pragma once

// The meetings library's widgets: the talk-print tile, a meeting row, the
// delete confirmation's question and the library view that holds the hero, its
// notices, the filter row, the list or the search results, and the pager.

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/DesignSystem/ConfirmCard.hpp"
#include "app/library/MeetingsLibraryModel.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::library {

// Who spoke when: one lane per speaker, bars where they spoke; a waveform
// symbol when there is nothing to draw.
class TalkPrintTile : public QWidget {
    Q_OBJECT
public:
    TalkPrintTile(TalkPrint print, std::map<std::string, std::string> hex, QWidget* parent = nullptr);
    // The lane height for an area HEIGHT high: 3 … 9 points.
    static double laneHeight(double height, int lanes);
    const TalkPrint& print() const { return print_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TalkPrint print_;
    std::map<std::string, std::string> hex_;
};

// One stored meeting in the list.
class LibraryMeetingRow : public QWidget {
    Q_OBJECT
public:
    LibraryMeetingRow(MeetingsLibraryModel& model, const StoredMeeting& meeting, QWidget* parent = nullptr);
    const StoredMeeting& meeting() const { return meeting_; }
    QWidget* thumbnail() const { return thumbnail_; }
    // Its play button says again whether the meeting plays, and its
    // progress follows the player once the meeting is the one loaded.
    void showPlayback();
    QAbstractButton* checkBox() const { return checkBox_; }
    QWidget* openInVellumoxButton() const { return vellumoxButton_; }
    QMenu* menu() const { return menu_; }
    QString quoteText() const;
    QString metaNames() const;
    bool hovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Rows are reached with Tab and the arrows; Return opens (or, while
    // meetings are selected, selects) like a click.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updateHover();
    void activate();

    MeetingsLibraryModel& model_;
    StoredMeeting meeting_;
    bool hovering_ = false;
    QWidget* dateColumn_ = nullptr;
    QAbstractButton* checkBox_ = nullptr;
    QWidget* thumbnail_ = nullptr;
    QWidget* trailing_ = nullptr;
    QWidget* vellumoxButton_ = nullptr;
    QLabel* quote_ = nullptr;
    QLabel* names_ = nullptr;
    QMenu* menu_ = nullptr;
};

// A meeting whose record could not be read: said so, dated by when the
// record was last written, with a button that shows it (beside the
// meeting's audio and notes) in the file manager.
class UnreadableMeetingRow : public QWidget {
    Q_OBJECT
public:
    UnreadableMeetingRow(MeetingsLibraryModel& model, const UnreadableRecord& record, QWidget* parent = nullptr);
    const UnreadableRecord& record() const { return record_; }
    QAbstractButton* revealButton() const { return reveal_; }

private:
    UnreadableRecord record_;
    QAbstractButton* reveal_ = nullptr;
};

// The question the delete confirmation asks about MEETINGS (one or more):
// "Delete N meetings?", what will be lost, the one meeting's title under
// the question, and Delete (Return) against Cancel (Escape).
ConfirmCard::Question deleteQuestion(const std::vector<StoredMeeting>& meetings);

// The meetings section of the main window.
class MeetingsLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit MeetingsLibraryView(MeetingsLibraryModel& model, QWidget* parent = nullptr);
    ~MeetingsLibraryView() override;

    MeetingsLibraryModel& model() const { return model_; }
    QLineEdit* searchField() const { return search_; }
    QLabel* statsLabel() const { return stats_; }
    QAbstractButton* recordButton() const;
    // The list card's current content: made again only when what it shows
    // changes, and never while a press on it is held.
    QWidget* listContent() const { return content_; }
    QScrollArea* listScroll() const { return scroll_; }
    // Search cards made so far (a batch at a time as the list scrolls).
    std::size_t searchCardCount() const { return content_ == searchBox_ ? shownGroups_ : 0; }
    std::vector<LibraryMeetingRow*> rows() const;
    std::vector<UnreadableMeetingRow*> unreadableRows() const;
    std::map<Filter, QAbstractButton*> filterPills() const { return pills_; }
    QLabel* selectionLabel() const { return selectionLabel_; }
    QAbstractButton* deleteSelectionButton() const { return deleteSelection_; }
    QWidget* selectionBar() const { return selectionBar_; }
    QWidget* detectionBanner() const { return banner_; }
    QWidget* savedNotice() const { return saved_; }
    // In the saved notice's place when the stopped meeting could not be filed.
    QLabel* saveFailedNotice() const { return saveFailedText_; }
    QWidget* meetingAudioCard() const { return audioCard_; }
    // Why the file manager could not show a meeting's files.
    QLabel* revealNotice() const { return revealText_; }
    // Which meetings of a deletion stayed, and why.
    QWidget* deleteFailedCard() const { return deleteFailedCard_; }
    QLabel* deleteFailedNotice() const { return deleteFailedText_; }
    // The empty library's own record button, while it shows.
    QAbstractButton* emptyLibraryRecordButton() const;
    ConfirmCard* deleteCard() const { return deleteCard_; }
    // The texts of the list card's labels, in order (what a reader hears).
    QStringList listTexts() const;
    // Finds a button of the list card by its accessible name.
    QAbstractButton* listButton(const QString& accessibleName) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The counts line is fitted again whenever the hero gives it another width.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the list card shows, to tell a change that needs it made again.
    struct ShownList;
    // GROUPS gets the search results it was made from.
    ShownList describeList(std::vector<SearchGroup>& groups) const;
    void render();
    void renderHero();
    // The empty library's record button: off, and saying why, while a
    // recording runs.
    void renderEmptyRecord();
    void renderList();
    // What changes on the rows already shown: which meeting is loaded and
    // playing.
    void updateRowsInPlace();
    // Presses on the list's buttons and rows are watched: the list is not
    // made again under a held press, or its release would find the
    // pressed button gone.
    void watchPresses(QWidget* root);
    void presentDelete();
    QWidget* buildRows();
    void addUnreadableRows(QVBoxLayout* column, QWidget* box, bool first);
    QWidget* buildSearch(std::vector<SearchGroup> groups);
    void appendSearchCards();
    void moreSearchCardsIfNear();
    QWidget* buildEmptyLibrary();
    // In place of the empty library while a stopped recording is finished.
    QWidget* buildSavingMeeting();
    // In place of the empty library while the folder cannot be listed.
    QWidget* buildListingFailed();
    QWidget* buildEmptyMatches();

    MeetingsLibraryModel& model_;
    QLabel* stats_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* clearSearch_ = nullptr;
    StudioButton* record_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerTitle_ = nullptr;
    QWidget* saved_ = nullptr;
    QWidget* saveFailed_ = nullptr;
    QLabel* saveFailedText_ = nullptr;
    QWidget* audioCard_ = nullptr;
    QWidget* revealCard_ = nullptr;
    QLabel* revealText_ = nullptr;
    QWidget* deleteFailedCard_ = nullptr;
    QLabel* deleteFailedText_ = nullptr;
    QPointer<StudioButton> emptyRecord_;
    std::map<Filter, QAbstractButton*> pills_;
    QWidget* selectionBar_ = nullptr;
    QLabel* selectionLabel_ = nullptr;
    QAbstractButton* deleteSelection_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    ConfirmCard* deleteCard_ = nullptr;
    std::uint64_t shownDelete_ = 0;
    // The search results: the groups found, how many have cards so far.
    static constexpr std::size_t kSearchBatch = 3;
    std::vector<SearchGroup> pendingGroups_;
    std::size_t shownGroups_ = 0;
    QWidget* searchBox_ = nullptr;
    QVBoxLayout* searchColumn_ = nullptr;
    std::unique_ptr<ShownList> shownList_;
    bool pressHeld_ = false;
    QPointer<QWidget> pressedOn_;
    bool listOwed_ = false;
};

}  // namespace vd::app::library
