#pragma once

// The header's two-step confirmation of a destructive action (removing a
// meeting's video, deleting the meeting), drawn in the program's look like
// its other dialogs: the card ground of the window's look, the title and
// the consequence, Cancel (Escape; Return while it has the focus, as it
// has at first) and the action in red.

#include <QDialog>

class QLabel;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace::after {

class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    // Accepted by ACTION, rejected by Cancel, Escape or closing.
    ConfirmDialog(const QString& title, const QString& message, const QString& action, QWidget* parent);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    StudioButton* confirmButton() const { return confirm_; }
    StudioButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* title_;
    QLabel* message_;
    StudioButton* confirm_;
    StudioButton* cancel_;
};

}  // namespace vd::app::workspace::after
