#pragma once

// A popover: a popup window hanging from a control (the Audio panel, the
// project and folder chooser, a rename card). It is drawn on the card ground
// with a hairline frame, takes the look of the window of its control, and
// opens below the control (above it when there is no room below), kept
// inside that window and the screen: a popover never hangs off the edge of
// the window it belongs to.

#include <QFrame>

namespace vd::app {

class Popover : public QFrame {
    Q_OBJECT
public:
    enum class Align { leading, centre, trailing };

    // Hangs from ANCHOR (its parent); it is not shown yet.
    explicit Popover(QWidget* anchor);

    // Sizes the popover to its content and shows it by its anchor.
    void open(Align align = Align::leading, int gap = 6);
    // Places it again (after its content changed size).
    void place();

    // Where a popover of SIZE goes for an anchor at ANCHOR, inside BOUNDS
    // (global coordinates): below the anchor when it fits, else above, else
    // against the bounds' bottom; never past the bounds' edges, and no
    // taller than the bounds.
    static QRect placement(QSize size, const QRect& anchor, const QRect& bounds, Align align, int gap);
    // The area a popover of ANCHOR stays inside: the anchor's window, or
    // the screen's free area when the window is too small to hold SIZE.
    static QRect boundsFor(const QWidget* anchor, QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* anchor_;
    Align align_ = Align::leading;
    int gap_ = 6;
};

}  // namespace vd::app
