#pragma once

// The editor card of a marker's task fields, in a modal dialog over the
// page while the review has a marker draft open: Save writes the draft
// back into its marker, cancelling or closing the dialog forgets it (and a
// marker made by hand with it).

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace vd::app::workspace {

class ReviewModel;
class WorkItemEditCard;

class MarkerEditorHost : public QObject {
    Q_OBJECT
public:
    MarkerEditorHost(ReviewModel& model, QWidget* dialogParent);
    ~MarkerEditorHost() override;

    QDialog* dialog() const { return dialog_; }
    WorkItemEditCard* card() const { return card_; }

private:
    void sync();

    ReviewModel& model_;
    QPointer<QWidget> dialogParent_;
    QPointer<QDialog> dialog_;
    WorkItemEditCard* card_ = nullptr;
    bool closing_ = false;
};

}  // namespace vd::app::workspace
