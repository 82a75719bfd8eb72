#pragma once

// The notes pane of the meeting page: the notes card (an error line, the
// live co-editing status, the notes editor with the empty-notes hint over
// it, and the footer with the save status and the follow-ups) and, in the
// after stage, the meeting's screen recording, which can take the card's
// place. The card is hidden, never removed, while the video shows, so the
// editor keeps its page and unsaved state.

#include <QWidget>

#include <optional>

#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace vd::app::workspace::notes_pane {

class LiveNotesStatusRow;

class NotesCard : public QWidget {
    Q_OBJECT
public:
    explicit NotesCard(QWidget* parent = nullptr);

    // The notes editor; the card takes it.
    void setEditor(QWidget* editor);
    // The editor's error; none hides the line.
    void setError(const std::optional<QString>& error);
    // Whether co-editing exists for this page: without it the status row is
    // never shown.
    LiveNotesStatusRow* statusRow() const { return statusRow_; }
    void setEmptyHintShown(bool shown);
    void setStatus(const Status& status);
    void setFollowUps(const std::optional<QString>& line);

    QLabel* errorLabel() const { return error_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* followUpsLabel() const { return followUps_; }
    QWidget* emptyHint() const { return hint_; }
    const Status& status() const { return shownStatus_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Symbol;
    QVBoxLayout* column_;
    TokenLabel* error_;
    LiveNotesStatusRow* statusRow_;
    QWidget* editorArea_;
    QWidget* editor_ = nullptr;
    QWidget* hint_;
    Symbol* symbol_;
    TokenLabel* status_;
    TokenLabel* followUps_;
    Status shownStatus_;
};

class NotesStack : public QWidget {
    Q_OBJECT
public:
    explicit NotesStack(QWidget* parent = nullptr);

    NotesCard* card() const { return card_; }
    // The screen-recording player the after stage offers; the stack takes it.
    void setVideo(QWidget* video);
    // Shows the video in the card's place (when there is one), or the card.
    void showVideo(bool shown);
    bool showsVideo() const;

private:
    NotesCard* card_;
    QWidget* videoFrame_;
    QWidget* video_ = nullptr;
    QStackedLayout* layers_;
};

}  // namespace vd::app::workspace::notes_pane
