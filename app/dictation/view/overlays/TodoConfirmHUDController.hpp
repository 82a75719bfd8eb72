#pragma once

// The to-do confirm card: a spoken to-do parsed by the service floats at the
// bottom centre of the screen to be filed unchanged ("Add"), edited first
// ("Edit": title, priority, due date, reminder) or dropped ("✕"). The
// confirm face of a fresh draft closes by itself after 15 s; one that carries
// a note (why an earlier filing of the to-do failed) and the edit face wait
// for the user. A third,
// tiny face confirms a filing for 1.6 s. The card files nothing itself:
// confirming hands the draft to onConfirm. UI thread only.

#include <QDateTime>
#include <QPointer>

#include <optional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>

#include "app/DesignSystem/HUDPillView.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/core/VellumoxPayloads.hpp"

namespace vd::app {

class TodoConfirmHUDController : public TodoConfirmCard {
public:
    TodoConfirmHUDController() = default;
    ~TodoConfirmHUDController() override;

    enum class Face { hidden, confirm, edit, flash };

    // Closes whatever shows, stores DRAFT and ON_CONFIRM, shows the confirm face.
    void present(const TodoDraft& draft, std::function<void(const TodoDraft&)> onConfirm);
    // Switches to the edit face; nothing without a draft.
    void beginEditing();

    // TodoConfirmCard
    void dismiss(bool animated) override;
    void setDraft(const TodoDraft& draft) override { draft_ = draft; }
    // Why an earlier filing of the draft failed: shown under it, selectable
    // for copying; a card with a note never closes by itself.
    void setNote(const std::string& note) override { note_ = note; }
    void showConfirmContent() override;
    void showEditContent() override { beginEditing(); }
    void flashAdded(const std::string& title) override;
    bool showsDraft() const override { return face() == Face::confirm || face() == Face::edit; }
    // Whether the key being delivered closed the priority list (Return
    // then chose an entry and Escape left the list, not the card).
    bool listTookKey() const { return listTookKey_; }
    std::optional<TodoDraft> shownDraft() const override;
    void setHandlers(std::function<void(const TodoDraft&)> onConfirm, std::function<void()> onClosed) override {
        onConfirm_ = std::move(onConfirm);
        onClosed_ = std::move(onClosed);
    }

    // The buttons (and Return / Escape).
    void confirmTapped();
    void cancelTapped();

    // Date reading and writing of the card.
    static std::optional<QDateTime> parseDueDate(const std::optional<std::string>& text);
    static std::optional<QDateTime> parseReminder(const std::optional<std::string>& text);
    // The text after "Remind ": the time alone today, "Tomorrow " and the time
    // tomorrow, otherwise the date and the time.
    static std::string reminderDisplay(const QDateTime& reminder, const QDateTime& now);
    // The summary under the title: "Todo · Due … · Remind … · High priority · Category".
    static std::string metaLine(const TodoDraft& draft, const QDateTime& now);
    // One hour from NOW, moved on to the next full hour.
    static QDateTime defaultReminder(const QDateTime& now);
    static std::string dueWireText(const QDate& day);
    static std::string reminderWireText(const QDateTime& moment);

    static constexpr int confirmLifetimeMs = 15000;
    static constexpr int flashMs = 1600;
    // The edit face is 720 wide and 104 high with a one-line title and no
    // note; a longer title or a note grows it, up to these many lines of
    // each, past which they scroll.
    static constexpr int editWidth = 720;
    static constexpr int editHeight = 104;
    static constexpr int titleLinesShown = 4;
    static constexpr int noteLinesShown = 5;

    // For tests.
    Face face() const;
    const std::optional<TodoDraft>& draft() const { return draft_; }
    FloatingPanel* panel() const { return panel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* summaryLabel() const { return summaryLabel_; }
    QTextEdit* titleField() const { return titleField_; }
    QComboBox* priorityPopup() const { return priorityPopup_; }
    QCheckBox* dueCheckbox() const { return dueCheckbox_; }
    QDateEdit* datePicker() const { return datePicker_; }
    QCheckBox* remindCheckbox() const { return remindCheckbox_; }
    QDateTimeEdit* remindPicker() const { return remindPicker_; }
    QLabel* flashLabel() const { return flashLabel_; }
    QLabel* noteLabel() const { return noteLabel_; }
    // The edit face's view of the note, scrolling past its lines.
    QScrollArea* noteView() const { return noteView_; }
    const std::string& note() const { return note_; }
    QTimer* hideTimer() const { return hideTimer_; }

private:
    std::function<void(const TodoDraft&)> onConfirm_;
    std::function<void()> onClosed_;
    void closeNow();
    // Closes whatever shows, as dismiss() does, logging WHY.
    void close(bool animated, const char* why);
    void clearEditControls();
    void scheduleDismissal(int ms);
    // Sizes the edit face to its title and note, its bottom edge kept.
    void fitEditFace();
    // The stored draft with the edit face's fields applied, when it shows.
    TodoDraft withEdits() const;

    QPointer<FloatingPanel> panel_;
    // Tells the log of a hiding the card did not make; on the window on show.
    QPointer<QObject> hidingWatch_;
    QPointer<QTimer> hideTimer_;
    std::optional<TodoDraft> draft_;
    std::string note_;
    Face face_ = Face::hidden;
    QPointer<QLabel> titleLabel_;
    QPointer<QLabel> summaryLabel_;
    QPointer<QLabel> flashLabel_;
    QPointer<QLabel> noteLabel_;
    QPointer<QTextEdit> titleField_;
    QPointer<QFrame> titleBox_;
    QPointer<QScrollArea> noteView_;
    QPointer<QComboBox> priorityPopup_;
    QPointer<QCheckBox> dueCheckbox_;
    QPointer<QDateEdit> datePicker_;
    QPointer<QCheckBox> remindCheckbox_;
    QPointer<QDateTimeEdit> remindPicker_;
    // Whether the user has set the edit face's due date or reminder picker.
    // Set while the key that closed the priority list is still on its way:
    // it chose an entry or left the list, and must not also file or drop
    // the to-do.
    bool listTookKey_ = false;
    bool dueTouched_ = false;
    bool remindTouched_ = false;
};

}  // namespace vd::app
