/*
 * Lays out the tab's scrolling column and keeps its info block and agenda picker in step with the
 * destination model. Each change of the model runs refresh(), which reads the model afresh and
 * hands new inputs to both children. A choice made in the picker goes the other way, into the
 * model through selectAgenda(). refresh() also tells the page which project is shown, but only
 * while the tab is visible.
 */
#include "app/MeetingWorkspace/Info/view/AgendaTabView.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/Hairline.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaDestinationPicker.hpp"
#include "app/MeetingWorkspace/Info/view/InfoViewKit.hpp"
#include "app/MeetingWorkspace/Info/view/MeetingInfoTabView.hpp"

namespace vd::app::workspace::info {

AgendaTabView::AgendaTabView(MeetingDestinationModel* destination, MeetingInfoController* info, Inputs inputs,
                             QWidget* parent)
    : QWidget(parent), destination_(destination), inputs_(std::move(inputs)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    topics_ = new QVBoxLayout;
    layout->addLayout(topics_);
    infoBlock_ = new MeetingInfoTabView(info, {}, column);
    layout->addWidget(infoBlock_);
    AgendaDestinationPicker::Inputs pickerInputs;
    pickerInputs.locked = true;  // nothing loads before the first refresh
    picker_ = new AgendaDestinationPicker(info, pickerInputs, column);
    layout->addWidget(picker_);
    auto* rule = new Hairline(Qt::Horizontal, column);
    auto* ruleRow = new QVBoxLayout;
    ruleRow->setContentsMargins(16, 6, 16, 6);
    ruleRow->addWidget(rule);
    layout->addLayout(ruleRow);
    voices_ = new QVBoxLayout;
    layout->addLayout(voices_);
    attendees_ = new QVBoxLayout;
    layout->addLayout(attendees_);
    layout->addStretch();
    scroll->setWidget(column);
    // Connected and run last, because refresh() uses the info block and the picker without a null
    // check.
    connect(destination, &ViewModel::changed, this, &AgendaTabView::refresh);
    refresh();
}

// The slot's layout takes the section into the column, and a null section just leaves the slot
// empty. Do not pass the widget already in the slot: it would be hidden and scheduled for deletion
// before being added again.
void AgendaTabView::replaceSlot(QVBoxLayout* slot, QWidget* section) {
    clearLayout(slot);
    if (section) slot->addWidget(section);
}

void AgendaTabView::setTopicsSection(QWidget* section) { replaceSlot(topics_, section); }
void AgendaTabView::setVoicesSection(QWidget* section) { replaceSlot(voices_, section); }
void AgendaTabView::setAttendeesSection(QWidget* section) { replaceSlot(attendees_, section); }

void AgendaTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shownProject_.reset();  // a tab shown anew loads its project again
    refresh();
}

void AgendaTabView::refresh() {
    if (!destination_) return;
    // A missing callback counts as signed out.
    const bool signedIn = inputs_.signedIn && inputs_.signedIn();
    const auto agenda = destination_->selectedAgenda();
    infoBlock_->setInputs({signedIn, destination_->stateLine(), inputs_.onSignIn, agenda});

    const auto facts = destination_->facts();
    AgendaDestinationPicker::Inputs pickerInputs;
    pickerInputs.projectId = destinationProjectId(facts);
    pickerInputs.selected = agenda;
    pickerInputs.locked = destinationLocked(facts);
    // Holds a QPointer copy of the model, so a click after the model is gone does nothing.
    pickerInputs.onSelect = [model = destination_](const std::optional<AgendaDestination>& choice) {
        if (model) model->selectAgenda(choice);
    };
    pickerInputs.webOrigin = facts.stored ? facts.stored->webOrigin : std::nullopt;
    pickerInputs.webBase = inputs_.webBase ? inputs_.webBase() : std::string();
    picker_->setInputs(std::move(pickerInputs));

    // Reports a project once until it changes or the tab is shown again. With "p1" reported,
    // another change with "p1" does nothing; losing the project is remembered but not reported, so
    // a return to "p1" reports it anew.
    if (isVisible() && shownProject_ != std::optional(destinationProjectId(facts))) {
        // Stored before the callback runs, so a refresh set off by the callback finds the project
        // already noted and does not report it twice.
        shownProject_ = destinationProjectId(facts);
        if (*shownProject_ && inputs_.projectShown) inputs_.projectShown(**shownProject_);
    }
}

}  // namespace vd::app::workspace::info
