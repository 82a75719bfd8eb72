#pragma once

// A press outside an open popup of the live page's top closes the popup, as
// any popup closes; when the press lands on another control of the top, it
// then reaches that control too, so one click on "Start recording" (or
// "Stop & save") with the project list or the Audio panel open does what the
// button says instead of only closing the popup. A press on the popup's own
// control (the chip or button it hangs from) only closes it: reaching that
// control would open the popup again.

#include <QObject>
#include <QPointer>

class QWidget;

namespace vd::app::workspace::live {

class PopupClickThrough : public QObject {
public:
    // AREA: the controls a press outside a popup may reach.
    explicit PopupClickThrough(QWidget* area);

    // POPUP: a popup window hanging from a control of the area.
    void watchPopup(QWidget* popup);
    // The popups ANCHOR opens under itself, each made when it opens.
    void watchAnchor(QWidget* anchor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressedOutside(QWidget* popup, QEvent* event);

    QPointer<QWidget> area_;
};

}  // namespace vd::app::workspace::live
