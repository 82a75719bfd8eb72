#include "app/MeetingWorkspace/Review/view/MarkerEditorHost.hpp"

#include <QDialog>
#include <QVBoxLayout>

#include "app/MeetingWorkspace/Review/ReviewModel.hpp"

namespace vd::app::workspace {
namespace {

// Why the page has no boards to offer, when the service was never asked:
// the user is signed out, or the meeting has no space yet. Otherwise (and
// whenever boards read earlier are there to choose from) the assistant's
// own loading error, if any.
std::optional<std::string> referenceNote(const ReviewModel& model) {
    const auto& page = model.page();
    if (!model.assistant().reference().boards.empty()) return model.assistant().referenceError();
    if (!page.connected) return std::string(ReviewModel::kSignInForBoard);
    if (!page.destinationProjectId) return std::string(ReviewModel::kChooseProjectForBoard);
    return model.assistant().referenceError();
}

}  // namespace

MarkerEditorHost::MarkerEditorHost(ReviewModel& model, QWidget* dialogParent)
    : QObject(dialogParent), model_(model), dialogParent_(dialogParent) {
    connect(&model_, &ViewModel::changed, this, &MarkerEditorHost::sync);
    sync();
}

MarkerEditorHost::~MarkerEditorHost() {
    closing_ = true;
    delete dialog_.data();
}

void MarkerEditorHost::sync() {
    const auto& draft = model_.editingMarkerDraft();
    if (!draft) {
        if (dialog_) {
            closing_ = true;
            dialog_->close();  // deletes it: WA_DeleteOnClose
            closing_ = false;
        }
        card_ = nullptr;
        return;
    }
    auto& assistant = model_.assistant();
    if (dialog_) {
        card_->setReference(assistant.reference(), assistant.referenceLoading(), referenceNote(model_));
        return;
    }
    dialog_ = new QDialog(dialogParent_);
    dialog_->setModal(true);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    WorkItemEditCard::Inputs inputs;
    inputs.draft = *draft;
    inputs.reference = assistant.reference();
    inputs.referenceLoading = assistant.referenceLoading();
    inputs.referenceError = referenceNote(model_);
    inputs.createLabel = "Save";
    inputs.subtitle = "Approved items are sent when you save the meeting to Vellumox.";
    inputs.onCreate = [this](const WorkItemDraft& d) { model_.commitMarkerDraft(d); };
    inputs.onCancel = [this] { model_.cancelMarkerDraft(); };
    card_ = new WorkItemEditCard(std::move(inputs), dialog_);
    layout->addWidget(card_);
    // Closing the dialog by the window manager or Escape cancels too.
    connect(dialog_, &QDialog::finished, this, [this] {
        if (!closing_ && model_.editingMarkerDraft()) model_.cancelMarkerDraft();
    });
    dialog_->open();
    // "Create a board …, then reopen this editor": an editor opened without
    // boards reads them again (the card follows as they arrive).
    const auto& page = model_.page();
    if (page.connected && page.destinationProjectId && assistant.reference().boards.empty() &&
        !assistant.referenceLoading())
        assistant.reloadReference(*page.destinationProjectId);
}

}  // namespace vd::app::workspace
