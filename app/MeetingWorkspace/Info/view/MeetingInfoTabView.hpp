#pragma once

// The "Meeting info" block of the agenda tab: where the meeting stands (a
// sentence the page builds), the progress and failure of the destination
// controller's push or move with "Retry", and, signed out, a note that
// leads to the account settings instead.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/Info/MeetingInfoController.hpp"

class QVBoxLayout;
class QLabel;

namespace vd::app::workspace::info {

class MeetingInfoTabView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        bool signedIn = false;
        std::string stateLine;
        std::function<void()> onSignIn;
        std::optional<AgendaDestination> existingAgenda;
    };

    MeetingInfoTabView(MeetingInfoController* controller, Inputs inputs, QWidget* parent = nullptr);
    void setInputs(Inputs inputs);

    // For tests.
    QLabel* stateLabel() const { return stateLabel_; }
    QWidget* retryButton() const { return retry_; }

private:
    void rebuild();

    QPointer<MeetingInfoController> controller_;
    Inputs inputs_;
    QVBoxLayout* body_;
    QLabel* stateLabel_ = nullptr;
    QWidget* retry_ = nullptr;
};

}  // namespace vd::app::workspace::info
