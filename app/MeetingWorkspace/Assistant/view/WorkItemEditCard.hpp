#pragma once

// The form in which the user reviews one work-item draft before it is
// created: a ticket's fields, or a task's board and that board's own
// fields. It edits its own copy of the draft and hands it to onCreate; it
// calls no service.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/MeetingWorkspace/WorkItems/WorkItemsInterfaces.hpp"

class QAbstractButton;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class Spinner;
}

namespace vd::app::workspace {

class WorkItemEditCard : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        WorkItemDraft draft;
        meetings::ProjectReference reference;
        bool referenceLoading = false;
        std::optional<std::string> referenceError;
        std::optional<std::string> createLabel;  // none: "Create ticket" / "Create board item"
        std::string subtitle;
        std::function<void(const WorkItemDraft&)> onCreate;
        std::function<void()> onCancel;
    };

    explicit WorkItemEditCard(Inputs inputs, QWidget* parent = nullptr);

    // The reference data as it arrives; the edited draft stays.
    void setReference(meetings::ProjectReference reference, bool loading, std::optional<std::string> error);

    const WorkItemDraft& draft() const { return draft_; }
    // Whether the draft may be created: valid and, for a task, on a board.
    static bool canCreate(const WorkItemDraft& draft);
    // The create button's caption.
    static QString createCaption(const WorkItemDraft& draft, const std::optional<std::string>& createLabel);
    // The requester line: the problem, or the hint for the e-mail given.
    static QString requesterLine(const WorkItemDraft& draft);

    QAbstractButton* createButton() const { return create_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QLineEdit* titleEdit() const { return title_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // Shows the card in a modal dialog over PARENT; the dialog closes after
    // either callback. Escape cancels, Return creates while allowed.
    static QDialog* openDialog(Inputs inputs, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildFields();
    void relayout();
    void fitHeight();
    void changed();
    void buildTicketFields(QVBoxLayout* into);
    void buildBoardSection(QVBoxLayout* into);
    QWidget* field(const QString& label, QWidget* control);
    QWidget* assigneeMenu();
    QWidget* optionMenu(std::optional<std::string> WorkItemDraft::*selection,
                        const std::vector<meetings::RefOption>& options);
    QWidget* queueMenu();
    QWidget* tagField();
    QWidget* dateControl(std::optional<std::chrono::sys_days> WorkItemDraft::*selection, const QString& empty,
                         const QString& set);
    QWidget* requesterFields();

    WorkItemDraft draft_;
    meetings::ProjectReference reference_;
    bool referenceLoading_ = false;
    std::optional<std::string> referenceError_;
    std::optional<std::string> createLabel_;
    std::function<void(const WorkItemDraft&)> onCreate_;
    std::function<void()> onCancel_;

    Spinner* spinner_ = nullptr;
    QLabel* note_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLineEdit* title_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    QWidget* fieldsHost_ = nullptr;
    QLabel* requesterLine_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* create_ = nullptr;
};

}  // namespace vd::app::workspace
