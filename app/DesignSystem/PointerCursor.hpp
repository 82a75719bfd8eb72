#pragma once

#include <QObject>

class QWidget;

namespace vd::app {

// Gives the program's ordinary windows the pointing-hand cursor over enabled
// controls, app-wide. It watches pointer movement delivered to the
// application's windows and shows the hand while the widget under the
// pointer is clickable, handing the cursor back when it is not. Floating
// panels that never take focus are left alone, and so are widgets that show
// their own cursor (the design system's controls) and everything inside them.
class PointerCursor : public QObject {
    Q_OBJECT
public:
    static PointerCursor& shared();

    // Starts watching; a second call does nothing.
    void install();
    bool isInstalled() const { return installed_; }
    // Whether this object currently shows the pointing hand.
    bool showingHand() const { return showingHand_; }

    // Whether the cursor over this widget should be the pointing hand:
    // walking up from it, a web view or a text field/editor is not clickable,
    // any other control is clickable when enabled, a widget that shows its own
    // cursor ends the walk as not clickable.
    static bool isClickable(const QWidget* widget);
    // A window shown without activation (a floating panel).
    static bool isNonActivatingPanel(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PointerCursor() = default;
    void update(QObject* window, const QPointF& position, bool leaving);

    bool installed_ = false;
    bool showingHand_ = false;
};

}  // namespace vd::app
