#pragma once

// How the notes look: fonts from each run's block, marks and size token,
// colours from its classes (through the palette, for the light or the dark
// appearance) and its block. Applied when a line is laid out, never stored
// in the text, so the appearance can change and the text keeps only what
// it means.

#include <QFont>
#include <QSyntaxHighlighter>

#include <functional>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingWorkspace/Notes/NotesText.hpp"

namespace vd::app::notes {

// The font of a run at the base size.
QFont notesFont(Block block, Inline marks, double base, std::optional<double> sizeToken);
// The font of a task or decision line's label ("TASK", "DECISION").
QFont chipFont();

class NotesLook : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // APPEARANCE tells which look to draw in, asked on every line laid out.
    NotesLook(QTextDocument* document, std::function<Appearance()> appearance);

    // The fill of a table cell's paragraphs, none for no fill.
    std::optional<QColor> cellFill(const TableCellRef& cell) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    std::function<Appearance()> appearance_;
};

}  // namespace vd::app::notes
