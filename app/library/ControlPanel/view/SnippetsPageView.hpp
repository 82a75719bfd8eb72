/*
 * Declares the page that edits a list of snippets, keeping one row of widgets for each snippet, in
 * the model's order.
 */
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/library/ControlPanel/SnippetsPageModel.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace vd::app::controlpanel {

// The snippets page over its own model, made afresh each time it is shown.
class SnippetsPageView : public StudioPage {
    Q_OBJECT
public:
    explicit SnippetsPageView(SnippetsPageModel::Services services, QWidget* parent = nullptr);

    SnippetsPageModel& model() { return *model_; }
    // The id ties the widgets to their snippet: render compares ids in order and rebuilds all rows
    // when one is added, removed or moved, while a text change keeps them.
    struct Row {
        std::string id;
        QLineEdit* trigger;
        QPlainTextEdit* expansion;
        QAbstractButton* remove;
    };
    // References into this list go stale at such a rebuild, so fetch rows again after adding or
    // removing.
    const std::vector<Row>& rows() const { return rows_; }
    QWidget* hint() const { return hint_; }
    QAbstractButton* addButton() const { return add_; }
    QAbstractButton* saveButton() const { return save_; }
    SaveStatusPill* statusPill() const { return status_; }

private:
    void render();

    SnippetsPageModel* model_;
    QWidget* hint_;
    QVBoxLayout* list_;
    std::vector<Row> rows_;
    QAbstractButton* add_;
    QAbstractButton* save_;
    SaveStatusPill* status_;
};

}  // namespace vd::app::controlpanel
