#pragma once

// The agenda tab of the meeting page's rail: one scrolling column of the
// topics (the page's coverage section), the meeting info block, the agenda
// picker, a hairline, the page's voices section and the attendees. The
// info block and the picker follow the destination model; the other three
// are widgets the page places into their slots.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/MeetingWorkspace/Info/MeetingDestinationModel.hpp"

class QVBoxLayout;

namespace vd::app::workspace::info {

class MeetingInfoTabView;
class AgendaDestinationPicker;

class AgendaTabView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::function<bool()> signedIn;
        // Shows the account section of the main window.
        std::function<void()> onSignIn;
        // The current web address of the service (for agenda links).
        std::function<std::string()> webBase;
        // Runs when the tab is shown and whenever the destination project
        // changes, with that project (the assistant's project reference).
        std::function<void(const std::string& projectId)> projectShown;
    };

    AgendaTabView(MeetingDestinationModel* destination, MeetingInfoController* info, Inputs inputs,
                  QWidget* parent = nullptr);

    // The page's sections; each replaces the one before (deleted).
    void setTopicsSection(QWidget* section);
    void setVoicesSection(QWidget* section);
    void setAttendeesSection(QWidget* section);

    MeetingInfoTabView* infoBlock() const { return infoBlock_; }
    AgendaDestinationPicker* picker() const { return picker_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void replaceSlot(QVBoxLayout* slot, QWidget* section);

    QPointer<MeetingDestinationModel> destination_;
    Inputs inputs_;
    QVBoxLayout* topics_;
    QVBoxLayout* voices_;
    QVBoxLayout* attendees_;
    MeetingInfoTabView* infoBlock_;
    AgendaDestinationPicker* picker_;
    std::optional<std::optional<std::string>> shownProject_;
};

}  // namespace vd::app::workspace::info
