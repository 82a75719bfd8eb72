#pragma once

// One line at the top of the notes card telling whether the notes are
// co-edited live with the agenda in the service; nothing while co-editing
// is off.

#include <QWidget>

#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"

class QLabel;

namespace vd::app::workspace::notes_pane {

class LiveNotesStatusRow : public QWidget {
    Q_OBJECT
public:
    // The co-editing sync's own status.
    using Status = webnotes::NotesLiveSync::Status;

    explicit LiveNotesStatusRow(QWidget* parent = nullptr);

    void setStatus(Status status);
    Status status() const { return status_; }
    QLabel* label() const { return label_; }
    static QString text(Status status);

private:
    class Dot;
    Status status_ = Status::off;
    Dot* dot_;
    QLabel* label_;
};

// Styles the label of the page's project chip: a chip on the dark header
// bar, or plain heading text.
void styleProjectChip(QWidget* label, bool barChip);

}  // namespace vd::app::workspace::notes_pane
