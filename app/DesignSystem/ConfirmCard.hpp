#pragma once

// The program's one confirmation of an action that loses something
// (deleting meetings, removing a meeting's video): a card in the window's
// look, 420 points wide, with a badge, the question, an optional one-line
// subject under it (the meeting being deleted), the consequence, Cancel and
// the action. It does nothing itself: accepted by the action, rejected by
// Cancel, Escape or closing, and its opener acts on the answer.

#include <QDialog>

class QLabel;

namespace vd::app {

class StudioButton;

class ConfirmCard : public QDialog {
    Q_OBJECT
public:
    // What the action looks like and which answer Return gives at first.
    enum class Action {
        // Red; the focus (and so Return) starts on Cancel, and the action
        // wants a press of its own.
        destructive,
        // The filled primary button; the focus starts on it, so Return acts.
        primary,
    };

    struct Question {
        QString title;
        QString message;
        QString action;
        // One line under the title, cut short with an ellipsis when long;
        // none when empty.
        QString subject = {};
        Action kind = Action::destructive;
    };

    explicit ConfirmCard(const Question& question, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    // Null without a subject.
    QLabel* subjectLabel() const { return subject_; }
    StudioButton* actionButton() const { return action_; }
    StudioButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Action kind_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* subject_ = nullptr;
    StudioButton* action_ = nullptr;
    StudioButton* cancel_ = nullptr;
};

}  // namespace vd::app
