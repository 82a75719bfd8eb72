#pragma once

// The transcript tab: the search bar, the rows of the transcript (built as
// they scroll into view, each drawn by itself and placed by the list), and
// the footer with the voice count, "Copy all", "Save…" and, for a stored
// meeting, the button that saves the meeting as one file. Only the played
// row follows the player's clock.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptTabModel.hpp"

class QLabel;
class QLineEdit;
class QScrollArea;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace::transcript {

class SpeakerNameControl;
class TranscriptRowView;

class TranscriptTabView : public QWidget {
    Q_OBJECT
public:
    // SPEAKERCOLOR: the page's colour for a speaker; unset: derived from
    // the speaker's name.
    explicit TranscriptTabView(TranscriptTabModel& model,
                               std::function<AdaptiveColor(const std::string& key)> speakerColor = {},
                               QWidget* parent = nullptr);
    ~TranscriptTabView() override;

    QLineEdit* searchField() const { return search_; }
    // The search bar above the list, away where a panel around the list
    // searches it (the meeting's conversation after the recording).
    void setSearchShown(bool shown);
    bool searchShown() const { return !searchBar_->isHidden(); }
    QScrollArea* list() const { return scroll_; }
    QLabel* emptyLabel() const { return empty_; }
    // The line under the last row, shown once every row is built.
    QLabel* endNoteLabel() const { return endNote_; }
    QLabel* countLabel() const { return count_; }
    StudioButton* copyButton() const { return copy_; }
    StudioButton* saveButton() const { return save_; }
    StudioButton* mediaButton() const { return media_; }
    // The rows built so far, in list order, and their block indices.
    std::vector<QWidget*> rows() const;
    std::vector<std::size_t> builtIndices() const;
    // Parts of the row of block INDEX, if built.
    SpeakerNameControl* nameControl(std::size_t index) const;
    StudioButton* nameButton(std::size_t index) const;
    StudioButton* quoteButton(std::size_t index) const;
    QWidget* readAlong(std::size_t index) const;
    // Shows the speakers' colours as the page gives them now: a live
    // meeting's first rows are laid out before the page has coloured their
    // speakers, and a new voice can move another's colour.
    void followColors();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The footer's buttons with their symbols where the row has room for them.
    void fitFooter();
    void render();
    void renderRows(bool rebuild, bool fromTop);
    void buildUpTo(std::size_t count);
    // Near the end of what is built: the next batch. BELOWTOO: also when
    // what is built fills the list already.
    void more(bool belowToo);
    // Puts the empty line, the rows, the end note and the tail under each
    // other at the list's width, and sizes the list's content to them.
    void placeRows();
    // Shows block I in ROW; the row redoes only what changed.
    void fillRow(TranscriptRowView& row, std::size_t i);
    // A row to show block I: a spare one when there is one, else a new one.
    TranscriptRowView* takeRow(std::size_t i);
    void centre(std::size_t index, bool animated);
    void tailCheck();
    AdaptiveColor colorOf(const std::string& key) const;
    TranscriptRowView* rowOf(std::size_t index) const;

    TranscriptTabModel& model_;
    std::function<AdaptiveColor(const std::string&)> speakerColor_;
    QLineEdit* search_;
    QWidget* searchBar_ = nullptr;
    QWidget* searchRule_ = nullptr;
    QScrollArea* scroll_;
    QWidget* content_;
    QLabel* empty_;
    QLabel* endNote_;
    QWidget* tail_;
    QLabel* count_;
    StudioButton* copy_;
    StudioButton* save_;
    StudioButton* media_;
    QWidget* footer_ = nullptr;
    bool fittingFooter_ = false;
    // The rows built, in list order; children of the list's content.
    std::vector<TranscriptRowView*> rows_;
    // Rows out of the list, hidden, kept to show the next blocks that come
    // into view (a search that matches nothing, then everything again).
    std::vector<TranscriptRowView*> spare_;
    std::vector<std::size_t> shownVisible_;
    bool buildBelowPosted_ = false;
    std::size_t shownBlocks_ = 0;
    std::string shownLastText_;
    QString shownQuery_;
};

}  // namespace vd::app::workspace::transcript
