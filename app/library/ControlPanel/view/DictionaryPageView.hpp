/*
 * Declares the dictionary page, which owns its model and holds pointers to the widgets it builds
 * from it. The accessors hand out those same widgets, and the ones for words, fixes and
 * suggestions last only until their list is rebuilt.
 */
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/library/ControlPanel/DictionaryPageModel.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"

class QGridLayout;
class QLineEdit;
class QVBoxLayout;

namespace vd::app::controlpanel {

// The dictionary page over its own model, made afresh each time the page
// is shown (so it reads the files again and drops unsaved edits).
class DictionaryPageView : public StudioPage {
    Q_OBJECT
public:
    explicit DictionaryPageView(DictionaryPageModel::Services services, QWidget* parent = nullptr);

    DictionaryPageModel& model() { return *model_; }
    const std::vector<QLineEdit*>& wordFields() const { return wordFields_; }
    // The widgets of one fix, with the id that tells render whether the row still belongs to the
    // fix at its position.
    struct FixRow {
        std::string id;
        QLineEdit* from;
        QLineEdit* to;
        QAbstractButton* remove;
    };
    const std::vector<FixRow>& fixRows() const { return fixRows_; }
    const std::vector<QAbstractButton*>& wordRemoveButtons() const { return wordRemoves_; }
    StudioGroup* suggestionsGroup() const { return suggestions_; }
    QAbstractButton* addWordButton() const { return addWord_; }
    QAbstractButton* addFixButton() const { return addFix_; }
    QAbstractButton* saveButton() const { return save_; }
    SaveStatusPill* statusPill() const { return status_; }
    // The "Add" and "Dismiss" buttons of a suggested word, when shown.
    QAbstractButton* suggestionButton(const std::string& word, bool add) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void renderSuggestions();
    void renderWords();
    void renderFixes();
    void layOutWords();

    DictionaryPageModel* model_;
    StudioGroup* suggestions_;
    QVBoxLayout* suggestionRows_;
    // The suggestions the present rows were made from; while the model's list equals it, the rows
    // are left alone.
    std::vector<std::string> shownPending_;
    TokenLabel* wordHint_;
    QGridLayout* wordGrid_;
    // Runs parallel to wordRemoves_ and wordCells_: entry i of each belongs to word i of the
    // model, so the three are cleared and filled together.
    std::vector<QLineEdit*> wordFields_;
    std::vector<QAbstractButton*> wordRemoves_;
    std::vector<QWidget*> wordCells_;
    // The columns the cells are laid out in now; 0 asks layOutWords to place them again.
    int wordColumns_ = 0;
    TokenLabel* fixHint_;
    QVBoxLayout* fixList_;
    std::vector<FixRow> fixRows_;
    QAbstractButton* addWord_;
    QAbstractButton* addFix_;
    QAbstractButton* save_;
    SaveStatusPill* status_;
};

}  // namespace vd::app::controlpanel
