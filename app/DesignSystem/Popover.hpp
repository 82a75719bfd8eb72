#pragma once

// A popover: a popup window hanging from a control (the Audio panel, the
// project and folder chooser, a rename card). It is drawn on the card ground
// with a hairline frame, takes the look of the window of its control, and
// opens below the control (above it when there is no room below), kept
// inside that window and the screen: a popover never hangs off the edge of
// the window it belongs to.
//
// A press outside an open popover closes it and also reaches what it landed
// on in the popover's window, so one click on a button elsewhere does what
// the button says: the toolkit on X11 spends that press on closing the
// popup, and the user had to click twice. A press on the popover's own
// control only closes it (reaching the control would open it again), and a
// press outside every window of the program only closes it. Menus keep the
// usual way, where a press outside only closes them.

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

    // Sets POPUP (a popup window hanging from ANCHOR) up as a popover is:
    // a press outside it closes it and reaches the control it landed on in
    // ANCHOR's window, once, unless that control is ANCHOR or lies inside
    // it. Every popover is set up so as it is made; a popup window built
    // some other way takes this once, when it is made.
    static void passPressesOutside(QWidget* popup, QWidget* anchor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* anchor_;
    Align align_ = Align::leading;
    int gap_ = 6;
};

}  // namespace vd::app
