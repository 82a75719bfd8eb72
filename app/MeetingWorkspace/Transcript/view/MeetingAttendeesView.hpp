#pragma once

// The attendee list of an agenda: the count with "Refresh", one card per
// attendee with its role menu and remove button, and the form that adds a
// member, a contact or a name with an e-mail address. Everything shown
// comes from the controller, which writes every change to the service.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Transcript/MeetingAttendeesController.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vd::app {
class DadezPrimaryButton;
}

namespace vd::app::workspace::transcript {

class MeetingAttendeesView : public QWidget {
    Q_OBJECT
public:
    using Target = MeetingAttendeesController::Target;

    // SCROLLABLE: the view scrolls by itself (false inside a scrolling tab).
    MeetingAttendeesView(MeetingAttendeesController::Services services, QString unavailableMessage, bool scrollable,
                         QWidget* parent = nullptr);

    // The agenda shown; a different one closes the form and loads it.
    void setTarget(const std::optional<Target>& target);
    MeetingAttendeesController& controller() { return controller_; }

    QLabel* titleLabel() const { return title_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* addButton() const { return add_; }
    QWidget* form() const { return form_; }
    QComboBox* sourcePicker() const { return source_; }
    QComboBox* personPicker() const { return person_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* emailField() const { return email_; }
    DadezPrimaryButton* submitButton() const { return submit_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The lines shown above the cards (explanation, loading, errors,
    // "No attendees yet.", the unavailable message), in order.
    std::vector<QString> messages() const;
    // One card per attendee: its name label, role menu, remove button.
    struct Card {
        QLabel* name = nullptr;
        QLabel* email = nullptr;
        QToolButton* role = nullptr;
        QPushButton* remove = nullptr;
    };
    const std::vector<Card>& cards() const { return cards_; }

private:
    void render();
    void renderForm();
    void submit();
    std::string sourceValue() const;

    MeetingAttendeesController controller_;
    QString unavailable_;
    std::optional<Target> target_;
    bool started_ = false;
    QLabel* title_;
    QPushButton* refresh_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    std::vector<QLabel*> messages_;
    std::vector<Card> cards_;
    QPushButton* add_;
    QWidget* form_;
    QComboBox* source_;
    QComboBox* person_;
    QLineEdit* name_;
    QLineEdit* email_;
    QPushButton* cancel_;
    DadezPrimaryButton* submit_;
    bool adding_ = false;
};

}  // namespace vd::app::workspace::transcript
