#pragma once

// The related-work section of the review: the work in Vellumox the meeting
// touches, a search field (searching 350 ms after typing stops, or at once
// on Return), chips narrowing the list by kind, and an icon opening a hit
// in the web app. It renders a LookupViewModel; the search starts waiting
// when the section is shown and stops when it is hidden.

#include <QWidget>

#include "app/MeetingWorkspace/Review/LookupViewModel.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vd::app {
class Spinner;
class VXTicketList;
}  // namespace vd::app

namespace vd::app::workspace {

class LookupView : public QWidget {
    Q_OBJECT
public:
    explicit LookupView(LookupViewModel& model, QWidget* parent = nullptr);

    LookupViewModel& model() const { return model_; }

    // Parts for tests (null while not shown).
    QLineEdit* searchField() const { return field_; }
    Spinner* spinner() const { return spinner_; }
    QAbstractButton* chip(VellumoxLookupController::Filter filter) const;
    QLabel* errorLabel() const { return error_; }
    QLabel* emptyLabel() const { return empty_; }
    VXTicketList* list() const { return list_; }
    // The rows shown, in order.
    QList<QWidget*> rows() const { return rows_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    // The filter chips' colours, in the look the view is drawn in.
    void styleChips();
    QWidget* row(const LookupViewModel::Hit& hit, bool isLast, QWidget* parent);

    LookupViewModel& model_;
    QLineEdit* field_;
    Spinner* spinner_;
    std::vector<QAbstractButton*> chips_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* empty_ = nullptr;
    VXTicketList* list_ = nullptr;
    QList<QWidget*> rows_;
};

}  // namespace vd::app::workspace
