#pragma once

// The transcript tab: the search bar, the rows of the transcript (built as
// they scroll into view), and the footer with the voice count, "Copy all",
// "Save…" and, for a stored meeting, the button that saves the meeting as
// one file. Only the played row follows the player's clock.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptTabModel.hpp"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace::transcript {

class SpeakerNameControl;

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
    QScrollArea* list() const { return scroll_; }
    QLabel* emptyLabel() const { return empty_; }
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row;
    void render();
    void renderRows(bool rebuild, bool fromTop);
    void buildUpTo(std::size_t count);
    // Shows block I in ROW, made anew only when its look changed.
    void fillRow(Row& row, std::size_t i);
    // A row to show block I: a spare one when there is one, else a new one.
    std::unique_ptr<Row> takeRow(std::size_t i);
    void centre(std::size_t index, bool animated);
    void tailCheck();
    AdaptiveColor colorOf(const std::string& key) const;
    const Row* rowOf(std::size_t index) const;

    TranscriptTabModel& model_;
    std::function<AdaptiveColor(const std::string&)> speakerColor_;
    QLineEdit* search_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* rowsLayout_;
    QLabel* empty_;
    QWidget* tail_;
    QLabel* count_;
    StudioButton* copy_;
    StudioButton* save_;
    StudioButton* media_;
    std::vector<std::unique_ptr<Row>> rows_;
    // Rows out of the list, hidden, kept to show the next blocks that come
    // into view (a search that matches nothing, then everything again).
    std::vector<std::unique_ptr<Row>> spare_;
    std::vector<std::size_t> shownVisible_;
    std::size_t shownBlocks_ = 0;
    std::string shownLastText_;
    QString shownQuery_;
};

}  // namespace vd::app::workspace::transcript
