/*
 * Shows where the meeting is being saved, or an invitation to sign in. rebuild() draws the whole
 * body anew from two sources: the inputs set by the owner and the controller's progress and
 * errors. It runs on setInputs() and on each change of the controller, so the buttons need no
 * separate updating.
 */
#include "app/MeetingWorkspace/Info/view/MeetingInfoTabView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Info/view/InfoViewKit.hpp"

namespace vd::app::workspace::info {

MeetingInfoTabView::MeetingInfoTabView(MeetingInfoController* controller, Inputs inputs, QWidget* parent)
    : QWidget(parent), controller_(controller), inputs_(std::move(inputs)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = infoText("Meeting info", 13, this, &Studio::ink, 600);
    header->setContentsMargins(14, 12, 14, 12);
    outer->addWidget(header);
    body_ = new QVBoxLayout;
    body_->setContentsMargins(14, 0, 14, 14);
    body_->setSpacing(14);
    outer->addLayout(body_);
    // Aligned to the top and only as tall as its content: in the agenda
    // tab's column the room left over goes below the attendees, not here.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    connect(controller, &ViewModel::changed, this, &MeetingInfoTabView::rebuild);
    rebuild();
}

void MeetingInfoTabView::setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    rebuild();
}

void MeetingInfoTabView::rebuild() {
    clearLayout(body_);
    // The widgets these point to have just been scheduled for deletion by clearLayout(). They stay
    // null unless this pass builds new ones, as when signed out or without an error to retry.
    stateLabel_ = nullptr;
    retry_ = nullptr;
    if (!controller_) return;
    // Signed out, the note replaces the rest of the body: state line, progress and errors are left
    // out until a rebuild finds the user signed in.
    if (!inputs_.signedIn) {
        auto* note = infoCard(this);
        auto* column = new QVBoxLayout(note);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(10);
        column->addWidget(infoText("Not signed in", 12, note, nullptr, 500));
        column->addWidget(
            infoText("Sign in to Vellumox to choose the project this meeting saves to. It stays safe on "
                     "this computer either way.",
                     11.5, note));
        auto* open = infoButton("Open settings", note);
        connect(open, &QPushButton::clicked, this, [this] {
            if (inputs_.onSignIn) inputs_.onSignIn();
        });
        column->addWidget(open, 0, Qt::AlignLeft);
        body_->addWidget(note);
        return;
    }
    auto* state = infoCard(this);
    auto* rows = new QVBoxLayout(state);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(8);
    stateLabel_ = infoText(qs(inputs_.stateLine), 11.5, state);
    rows->addWidget(stateLabel_);
    // The state line above stays in place while work runs; the spinner row is added beneath it.
    if (const auto& line = controller_->busyLine()) {
        auto* busy = spinnerRow(qs(*line), state);
        rows->addWidget(busy);
    }
    if (const auto& error = controller_->actionError()) {
        // The accessible name repeats the message without the warning sign, so a screen reader
        // speaks just the text.
        auto* label = infoText(QString::fromUtf8("\u26A0 ") + qs(*error), 11, state, &DadezTheme::amber);
        label->setAccessibleName(qs(*error));
        rows->addWidget(label);
        // Retry is offered only beside an error, and only when the controller has something to run
        // again. It is disabled while the controller is busy, so a retry is not started on top of
        // running work.
        if (controller_->hasRetry()) {
            auto* retry = infoButton("Retry", state);
            retry->setEnabled(!controller_->busy());
            // The controller is checked again at the click, because it may have been deleted since
            // the button was made.
            connect(retry, &QPushButton::clicked, this, [this] {
                if (controller_) controller_->runRetry();
            });
            rows->addWidget(retry, 0, Qt::AlignLeft);
            retry_ = retry;
        }
    }
    body_->addWidget(state);
    // Stands below the card and only in the signed-in view, since the signed-out branch has
    // already returned.
    if (inputs_.existingAgenda)
        body_->addWidget(infoText(
            qs("Recording for " + inputs_.existingAgenda->title + ". Its folder and project are managed in Vellumox."),
            11, this));
}

}  // namespace vd::app::workspace::info
