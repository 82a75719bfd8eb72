#pragma once

// The AI review of a meeting on its page: for a meeting filed under an
// agenda, the service's summary, key points and pending suggestions, each
// with Dismiss, Edit and its accept button; for a meeting kept on this
// computer, a local summary and to-dos to add or drop. It holds no state:
// it draws its controller and reports the user's actions through its
// callbacks; it only opens and closes the edit card through the
// controller's editing draft.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingWorkspace/Assistant/MeetingAssistantController.hpp"
#include "app/MeetingWorkspace/Assistant/view/AIBlockNotice.hpp"

class QVBoxLayout;

namespace vd::app::workspace {

class MeetingAssistantPanel : public QWidget {
    Q_OBJECT
public:
    using Suggestion = MeetingAssistantController::Suggestion;

    struct Agenda {
        std::string projectId;
        std::string agendaId;
        bool operator==(const Agenda&) const = default;
    };

    struct Inputs {
        MeetingAssistantController* controller = nullptr;
        std::optional<Agenda> agenda;  // none: the meeting is kept only here
        bool canSummarizeLocal = false;
        bool connected = false;
        std::function<void()> onScan;
        std::function<void()> onSummarizeLocal;
        std::function<void(const Suggestion&)> onAccept;
        std::function<void(const Suggestion&)> onDismiss;
        std::function<void(const WorkItemDraft&)> onCreateEdited;
        std::function<void(const LocalTodo&)> onAddTodo;
        std::function<void(const LocalTodo&)> onDismissTodo;
        // What the refusal notice's button needs.
        AIBlockNotice::Services notice;
    };

    explicit MeetingAssistantPanel(Inputs inputs, QWidget* parent = nullptr);
    ~MeetingAssistantPanel() override;

    void setAgenda(std::optional<Agenda> agenda);
    void setCanSummarizeLocal(bool can);
    void setConnected(bool connected);

    // The field chips of a suggestion card: (symbol, label), in order.
    static std::vector<FlowChips::Chip> fieldChips(const Suggestion& suggestion,
                                                   const meetings::ProjectReference& reference);
    // The " · "-joined changes a suggestion's display names; empty for none.
    static QString changeLine(const Suggestion& suggestion);
    struct Meta {
        QString symbol;
        QString badge;
        QString accept;
        AdaptiveColor color;
    };
    static Meta meta(const std::string& kind);

    // The edit card's dialog while it is open.
    QDialog* editDialog() const { return editDialog_; }

private:
    void rebuild();
    void syncEditor();
    QWidget* header();
    QWidget* suggestionCard(const Suggestion& suggestion);
    QWidget* todoCard(const LocalTodo& todo);
    void addSummary(QVBoxLayout* into, const std::string& text);
    void addLocalSection(QVBoxLayout* into);
    QWidget* box(const QString& symbol, const QString& title, double titleSize, const QString& text);

    Inputs inputs_;
    QWidget* content_ = nullptr;
    QPointer<QDialog> editDialog_;
};

}  // namespace vd::app::workspace
